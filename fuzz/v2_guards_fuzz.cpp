// Feeds arbitrary bytes to what guards the second REST API's writes: the
// If-Match list a change must meet, the Idempotency-Key a write is kept by,
// and the note file a held write with a key leaves beside its held files
// (read back at the next start). The bytes are read as each; what each says
// of them must hold together:
// - a list holding a record's tag (among anything else, or "*") is met, and
//   its weak form alone is not;
// - a key is refused exactly when it is too long or not printable ASCII, and
//   every key, kept or not, names a note file of its own form;
// - a note file that reads writes back to bytes that read as the same note.
#include "dataaccess/rda2/kept_answers.h"
#include "rest/v2/v2_representation.h"
#include "server/v2_preconditions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);

  rest::v2::TRecord record;
  const std::string tag = rest::v2::EntityTag(record);
  server::IfMatchMet(bytes, tag);
  if (!server::IfMatchMet(bytes + "," + tag, tag) || !server::IfMatchMet(tag + "," + bytes, tag)) std::abort();
  if (!server::IfMatchMet("*", tag) || server::IfMatchMet("W/" + tag, tag)) std::abort();

  const size_t longest = ASize == 0 ? 0 : AData[0];
  const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
  if (server::IdempotencyKeyProblem(bytes, longest).empty() != (bytes.size() <= longest && printable)) std::abort();
  if (!rda2::IsKeptAnswerFileName(rda2::KeptAnswerFileName(bytes, bytes))) std::abort();

  if (const std::optional<rda2::KeptAnswerNote> note = rda2::ReadKeptAnswerFile(bytes)) {
    const std::optional<rda2::KeptAnswerNote> again = rda2::ReadKeptAnswerFile(rda2::KeptAnswerFileBytes(*note));
    if (!again || again->owner != note->owner || again->key != note->key || again->request != note->request ||
        again->id != note->id || again->stored != note->stored)
      std::abort();
  }
  return 0;
}
