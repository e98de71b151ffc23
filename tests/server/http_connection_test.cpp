// The request reading of the listener without a socket: a chunked body taken
// as its bytes arrive, in whatever parts the network splits them.
#include "server/http_connection.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::server {
namespace {

struct TTaken {
  TChunkedBody::TResult Result;
  std::string Body;
};

// The outcome of AInput given in two parts, split at ASplit.
TTaken TakeInTwoParts(const std::string& AInput, size_t ASplit, int64_t AMaxBody) {
  TChunkedBody chunks;
  TTaken taken{TChunkedBody::TResult::NeedMore, ""};
  std::string input = AInput.substr(0, ASplit);
  taken.Result = chunks.Take(input, taken.Body, AMaxBody);
  if (taken.Result != TChunkedBody::TResult::NeedMore) return taken;
  input += AInput.substr(ASplit);
  taken.Result = chunks.Take(input, taken.Body, AMaxBody);
  return taken;
}

TEST(ChunkedBodyTest, TheOutcomeDoesNotDependOnWhereTheBytesAreSplit) {
  using TResult = TChunkedBody::TResult;
  // A framing line of exactly 1,024 characters (without its line end) is the longest taken.
  const auto sizeLine = [](size_t ALength) { return "5;" + std::string(ALength - 2, 'e') + "\r\n"; };
  struct Case {
    const char* Name;
    std::string Input;
    TResult Result;
  } cases[] = {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", TResult::Complete},
      {"a size line of 1,024 characters", sizeLine(1024) + "hello\r\n0\r\n\r\n", TResult::Complete},
      {"a size line of 1,025 characters", sizeLine(1025) + "hello\r\n0\r\n\r\n", TResult::Broken},
      {"a size line of 1,024 characters ended by LF alone", "5;" + std::string(1022, 'e') + "\nhello\n0\n\n",
       TResult::Complete},
      {"a trailer line of 1,024 characters", "5\r\nhello\r\n0\r\nX-T: " + std::string(1019, 't') + "\r\n\r\n",
       TResult::Complete},
      {"a trailer line of 1,025 characters", "5\r\nhello\r\n0\r\nX-T: " + std::string(1020, 't') + "\r\n\r\n",
       TResult::Broken},
      {"data longer than its size", "5\r\nhelloXY\r\n0\r\n\r\n", TResult::Broken},
      {"a size that is no number", "5x\r\nhello\r\n0\r\n\r\n", TResult::Broken},
      {"chunks beyond the limit", "5\r\nhello\r\n7\r\n world!\r\n0\r\n\r\n", TResult::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTaken whole = TakeInTwoParts(c.Input, c.Input.size(), 11);
    EXPECT_EQ(whole.Result, c.Result);
    for (size_t split = 0; split <= c.Input.size(); ++split) {
      const TTaken parts = TakeInTwoParts(c.Input, split, 11);
      ASSERT_EQ(parts.Result, whole.Result) << "split at " << split;
      if (whole.Result == TResult::Complete) {
        ASSERT_EQ(parts.Body, whole.Body) << "split at " << split;
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::server
