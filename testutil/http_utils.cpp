#include "testutil/http_utils.h"

#include "common/cp1252.h"
#include "common/text.h"

#include <array>

namespace tarvex::testclient {
namespace {

// The order matters only for "%", which must go first.
constexpr std::pair<char, const char*> kTextEscapes[] = {
    {'%', "%25"}, {' ', "%20"},  {'!', "%21"}, {'"', "%22"}, {'#', "%23"}, {'$', "%24"},
    {'&', "%26"}, {'\'', "%27"}, {'(', "%28"}, {')', "%29"}, {'*', "%2A"}, {'+', "%2B"},
    {',', "%2C"}, {'-', "%2D"},  {'.', "%2E"}, {'/', "%2F"}, {':', "%3A"}, {';', "%3B"},
    {'<', "%3C"}, {'=', "%3D"},  {'>', "%3E"}, {'?', "%3F"}, {'@', "%40"},
};

// The query keys the REST server reads; an "&" followed by one of them and "="
// separates two parameters, any other "&" is data.
constexpr std::array<std::string_view, 5> kQueryKeys{"cols", "filters", "sorts", "start", "limit"};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool StartsQueryKey(std::string_view rest) {
  for (std::string_view key : kQueryKeys)
    if (rest.size() > key.size() && common::StartsText(key, rest) && rest[key.size()] == '=') return true;
  return false;
}

// Characters a query may carry as they are (RFC 3986 pchar, "/" and "?"),
// apart from "&", "=" and "%", which are decided by their context.
bool IsQuerySafe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string UrlEncodeText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    bool escaped = false;
    for (const auto& [from, to] : kTextEscapes) {
      if (c == from) {
        result += to;
        escaped = true;
        break;
      }
    }
    if (!escaped) result += c;
  }
  return result;
}

std::string EncodeQueryForSending(std::string_view url) {
  size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string result(url.substr(0, question + 1));
  std::string_view query = url.substr(question + 1);
  // Inside one parameter the first "=" separates the key from its value.
  bool inValue = false;
  for (size_t i = 0; i < query.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(query[i]);
    if (c == '&' && StartsQueryKey(query.substr(i + 1))) {
      result += '&';
      inValue = false;
    } else if (c == '=' && !inValue) {
      result += '=';
      inValue = true;
    } else if (c == '%' && i + 2 < query.size() && IsHexDigit(query[i + 1]) && IsHexDigit(query[i + 2])) {
      result += '%';
    } else if (IsQuerySafe(c)) {
      result += static_cast<char>(c);
    } else if (c >= 0x80) {
      // The server reads the query as UTF-8.
      const uint16_t cp = common::CP1252ToCodePoint(c);
      if (cp < 0x800) {
        AppendEscape(result, static_cast<unsigned char>(0xC0 | cp >> 6));
      } else {
        AppendEscape(result, static_cast<unsigned char>(0xE0 | cp >> 12));
        AppendEscape(result, static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
      }
      AppendEscape(result, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
      AppendEscape(result, c);
    }
  }
  return result;
}

}  // namespace tarvex::testclient
