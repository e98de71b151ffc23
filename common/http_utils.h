#pragma once

#include <string_view>

namespace tarvex::common {

// The representation a client asks for in its Accept header.
enum class TAcceptType { atNone = 0, atHTML = 1, atXML = 2, atJSON = 3, atCSV = 4 };

// Case-sensitive substring tests in a fixed order; the first match wins.
TAcceptType AcceptHeaderToType(std::string_view header);

// The first of XML, JSON and CSV, in that order, whose media type the header
// holds, compared with or without regard to letter case; atNone when it holds
// none of them. Unlike AcceptHeaderToType, "text/html" shadows nothing.
TAcceptType NamedRecordRepresentation(std::string_view header, bool ignoreCase);

}  // namespace tarvex::common
