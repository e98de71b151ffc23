// Feeds arbitrary bytes to the listener's request reading, as the gate does:
// the head (its length, its lines, the body's framing, the request info) and
// a chunked body after it. The body is taken whole and again in parts split
// where the first byte says; both ways must end alike.
#include "server/http_connection.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tarvex::server;

namespace {

constexpr int64_t kMaxBody = 1 << 16;

struct TTaken {
  TChunkedBody::TResult Result = TChunkedBody::TResult::NeedMore;
  std::string Body;
};

// The chunks of AInput, given APartSize bytes at a time (0: all at once).
TTaken TakeChunks(std::string_view AInput, size_t APartSize) {
  TTaken taken;
  TChunkedBody chunks;
  std::string input;
  size_t given = 0;
  do {
    const size_t part = APartSize == 0 ? AInput.size() : std::min(APartSize, AInput.size() - given);
    input.append(AInput.substr(given, part));
    given += part;
    taken.Result = chunks.Take(input, taken.Body, kMaxBody);
    if (taken.Result != TChunkedBody::TResult::NeedMore) break;
  } while (given < AInput.size());
  if (taken.Body.size() > static_cast<size_t>(kMaxBody)) std::abort();
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t partSize = 1 + data[0] % 37;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  DropLeadingLineEnds(input);
  const size_t length = HeadLength(input);
  // Searched in steps as the gate does, the head ends at the same place.
  size_t searched = 0;
  size_t stepped = std::string::npos;
  for (size_t end = 0; stepped == std::string::npos; end += partSize) {
    const size_t arrived = std::min(end, input.size());
    stepped = HeadLength(std::string_view(input).substr(0, arrived), searched);
    searched = arrived > 2 ? arrived - 2 : 0;
    if (arrived == input.size()) break;
  }
  if (stepped != length) std::abort();

  std::string_view body = input;
  if (length != std::string::npos) {
    THttpHead head;
    if (ParseHead(std::string_view(input).substr(0, length), 100, head) == 0) {
      const TBodyFraming framing = BodyFramingOf(head, kMaxBody);
      if (framing.Refusal == 0 && framing.Length > kMaxBody) std::abort();
      THttpRequestInfo info = RequestInfoOf(head, "127.0.0.1");
      (void)WantsKeepAlive(info);
      if (info.URI.empty() && !info.Document.empty()) std::abort();
      if (!framing.Chunked) return 0;
    }
    body = std::string_view(input).substr(length);
  }

  // However the network splits a chunked body, it ends alike.
  const TTaken whole = TakeChunks(body, 0);
  const TTaken parts = TakeChunks(body, partSize);
  const TTaken bytes = TakeChunks(body, 1);
  if (parts.Result != whole.Result || bytes.Result != whole.Result) std::abort();
  if (whole.Result == TChunkedBody::TResult::Complete && (parts.Body != whole.Body || bytes.Body != whole.Body))
    std::abort();
  return 0;
}
