// Which RESPONSECODE of a script goes out as the status of its answer.
#include "script/response_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvex::script {
namespace {

TEST(ScriptResponseStatus, OnlyStatusesAnAnswerWithABodyCanCarryGoOut) {
  struct Case {
    const char* Code;
    std::optional<int32_t> Status;  // nullopt: answered 500 as invalid
  };
  // clang-format off
  const Case cases[] = {
      {"200", 200},          {"201", 201},          {"204", 204},          {"304", 304},
      {"404", 404},          {"599", 599},          {"", 200},             {"abc", 200},
      {"99", std::nullopt},  {"0", std::nullopt},   {"-5", std::nullopt},  {"100", std::nullopt},
      {"101", std::nullopt}, {"199", std::nullopt}, {"600", std::nullopt}, {"1000", std::nullopt},
      {"99999999999", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ScriptResponseStatus(c.Code), c.Status);
  }
  EXPECT_EQ(InvalidResponseCodeText("99"),
            "The script set an invalid response code: \"99\" (a response code is a number from 200 to 599)");
}

}  // namespace
}  // namespace tarvex::script
