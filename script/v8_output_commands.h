#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How the record output commands write one value in each record format, so
// that a standard reader of the format gets the value back as it was.
namespace tarvex::script {

// Element text: & < > as entities, and a carriage return as a character
// reference, since XML readers turn a bare one into a line feed.
std::string XMLRecordText(std::string_view AValue);
// An attribute value (in double quotes): as element text, and " as &quot;.
std::string XMLRecordAttribute(std::string_view AValue);
// One CSV field: in double quotes, with its quotes doubled, when it holds a
// comma, a quote or a line break; otherwise as it is.
std::string CSVRecordField(std::string_view AValue);

// The largest print layout GETLAYOUT sends.
inline constexpr uintmax_t kMaxLayoutFileSize = 4u << 20;

}  // namespace tarvex::script
