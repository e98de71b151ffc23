/*
 * Picks the record representation a header names by plain substring search. The table below fixes
 * the test order, XML then JSON then CSV, with two media-type spellings for each.
 * AcceptHeaderToType first lets text/html take precedence over everything, then runs the same
 * table search case-sensitively.
 */
#include "common/http_utils.h"

#include "common/text.h"

namespace tarvex::common {
namespace {

// The media types that name each record representation, in the order they are tested.
struct TRepresentationNames {
  TAcceptType Type;
  std::string_view Names[2];
};
constexpr TRepresentationNames kRepresentationNames[] = {
    {TAcceptType::atXML, {"text/xml", "application/xml"}},
    {TAcceptType::atJSON, {"text/json", "application/json"}},
    {TAcceptType::atCSV, {"application/csv", "text/csv"}},
};

}  // namespace

TAcceptType AcceptHeaderToType(std::string_view header) {
  if (header.find("text/html") != std::string_view::npos) return TAcceptType::atHTML;
  return NamedRecordRepresentation(header, false);
}

TAcceptType NamedRecordRepresentation(std::string_view header, bool ignoreCase) {
  // lowered must outlive text, because text views it when case is ignored.
  const std::string lowered = ignoreCase ? LowerCase(header) : std::string();
  const std::string_view text = ignoreCase ? std::string_view(lowered) : header;
  for (const TRepresentationNames& row : kRepresentationNames)
    for (std::string_view name : row.Names)
      if (text.find(name) != std::string_view::npos) return row.Type;
  return TAcceptType::atNone;
}

}  // namespace tarvex::common
