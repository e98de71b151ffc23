#pragma once

#include <string>
#include <string_view>

namespace tarvex::testclient {

// Percent-encodes the characters a column name must not carry raw into a query:
// "%" first (so it is never encoded twice), then the blank and the punctuation
// from "!" to "@". Letters, digits, "_", brackets and bytes above 127 stay.
std::string UrlEncodeText(std::string_view text);

// The URL as it goes on the wire. The window shows filters and key values as
// typed; here the query is made safe to send without changing what the server
// reads after it decodes the query once: an "&" or "=" that does not start a
// query key, a "#", "+", blank, double quote, control or non-ASCII byte, and a
// "%" that does not begin an escape, become percent escapes. Escapes already
// present (the encoded column names) and the "&" before each query key stay.
std::string EncodeQueryForSending(std::string_view url);

}  // namespace tarvex::testclient
