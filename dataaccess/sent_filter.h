#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dataaccess/dao_types.h"

namespace tarvex::dataaccess {

// The filter of a value a request sent as text. Its value is typed as the
// text reads (a number, an ISO or a short date) for the columns of those types; a text column
// compares with the text exactly as it was sent ("01234", "1e3", "12.50" stay
// themselves). An empty text is no value. A value that is data (AData: a
// client's, not a script's own literal) is never the null keyword: "null"
// stays that text.
std::unique_ptr<TFilter> SentTextFilter(std::string AColumn, int32_t AOperation, const std::string& AText, bool AData);

}  // namespace tarvex::dataaccess
