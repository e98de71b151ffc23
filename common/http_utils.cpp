#include "common/http_utils.h"

namespace tarvex::common {

TAcceptType AcceptHeaderToType(std::string_view header) {
  auto has = [&](std::string_view part) { return header.find(part) != std::string_view::npos; };
  if (has("text/html")) return TAcceptType::atHTML;
  if (has("text/xml") || has("application/xml")) return TAcceptType::atXML;
  if (has("text/json") || has("application/json")) return TAcceptType::atJSON;
  if (has("application/csv") || has("text/csv")) return TAcceptType::atCSV;
  return TAcceptType::atNone;
}

}  // namespace tarvex::common
