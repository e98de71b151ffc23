/*
 * Draws random JSON values for the properties of an OpenAPI description's schemas and judges the
 * values a server reads back against them. Writable lists the properties a client may send, Body
 * picks some and draws each through Value, and ObjectText joins them into a request body.
 * Difference compares a value read back as JSON; V1Difference compares one read back as text from
 * the first API. A string with a pattern is drawn by parsing the pattern with TPatternReader into
 * a TNode tree and walking that tree with TPatternWriter. Every draw comes from FRandom, seeded in
 * the constructor, so one seed and one order of calls repeat a run.
 */
#include "support/schema_values.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// ---- A generator of texts a regular expression matches ----
// The patterns of a description are written in a small part of ECMA-262's
// syntax: literals and escapes, classes of ranges, groups with alternatives,
// and the quantifiers ? * + {n} {m,n}. Anything else is refused, so that a
// pattern the generator cannot follow fails the test instead of being passed over.

struct TRange {
  // Inclusive bounds in code points: [a-c] is {'a','c'}, and a single character has From equal to
  // To.
  uint32_t From, To;
};

// Declared ahead so that TSequence, a list of nodes, can be a member of TNode itself.
struct TNode;
using TSequence = std::vector<TNode>;

// The reader fills only one of Set and Choices, and the node is repeated between Min and Max
// times. A plain letter is a one-range Set with Min and Max of 1.
struct TNode {
  std::vector<TRange> Set;          // a character of these ranges, or
  std::vector<TSequence> Choices;   // one of these sequences
  size_t Min = 1, Max = 1;          // how many times; SIZE_MAX for no bound
};

class TPatternReader {
 public:
  explicit TPatternReader(const std::string& APattern) : FText(APattern) {}

  // Alternatives stops at a ')' that has no '(', so text left over here means an unbalanced ')'.
  TSequence Read() {
    TSequence sequence = Alternatives();
    if (FAt != FText.size()) Fail("unexpected \"" + FText.substr(FAt, 1) + "\"");
    return sequence;
  }

 private:
  [[noreturn]] void Fail(const std::string& AWhy) const {
    throw std::runtime_error("pattern " + FText + ": " + AWhy);
  }
  bool More() const { return FAt < FText.size(); }
  char Peek() const { return FText[FAt]; }

  // A sequence, or a group of one choice holding each alternative.
  TSequence Alternatives() {
    // Starts with one empty choice and each '|' opens another, so "a|" gives two choices, the
    // second of which draws the empty text.
    std::vector<TSequence> choices(1);
    while (More() && Peek() != ')') {
      if (Peek() == '|') {
        ++FAt;
        choices.emplace_back();
        continue;
      }
      // Anchors are dropped wherever they stand, because each drawn text is already the whole
      // match.
      if (Peek() == '^' || Peek() == '$') {
        ++FAt;
        continue;
      }
      TNode node = Atom();
      Quantifier(node);
      choices.back().push_back(std::move(node));
    }
    // Without a '|' the sequence itself is returned, so "abc" stays three plain nodes instead of a
    // one-choice group.
    if (choices.size() == 1) return std::move(choices.front());
    TNode group;
    group.Choices = std::move(choices);
    return {group};
  }

  uint32_t Hex(size_t ADigits) {
    if (FAt + ADigits > FText.size()) Fail("a short escape");
    uint32_t value = 0;
    for (size_t i = 0; i < ADigits; ++i) {
      const char c = FText[FAt++];
      value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                             : std::tolower(c) - 'a' + 10);
    }
    return value;
  }

  // The character an escape stands for, or the class of \d.
  std::vector<TRange> Escape() {
    // Letter or digit escapes other than d, t, n, r, u and x are refused, so \w, \s and \b fail.
    // Any other escaped character stands for itself, as \. for a dot.
    if (!More()) Fail("a pattern ends in \\");
    const char c = FText[FAt++];
    switch (c) {
      case 'd':
        return {{'0', '9'}};
      case 't':
        return {{'\t', '\t'}};
      case 'n':
        return {{'\n', '\n'}};
      case 'r':
        return {{'\r', '\r'}};
      case 'u': {
        const uint32_t code = Hex(4);
        return {{code, code}};
      }
      case 'x': {
        const uint32_t code = Hex(2);
        return {{code, code}};
      }
      default:
        if (std::isalnum(static_cast<unsigned char>(c))) Fail(std::string("the escape \\") + c);
        return {{static_cast<unsigned char>(c), static_cast<unsigned char>(c)}};
    }
  }

  // One character of the pattern as a code point (the pattern is UTF-8).
  uint32_t CodePoint() {
    const auto lead = static_cast<unsigned char>(FText[FAt++]);
    if (lead < 0x80) return lead;
    // The lead byte gives the count of continuation bytes, and the mask keeps its payload bits.
    // For C3 A9: extra is 1, the mask is 0x1F, and (0x03 << 6) | 0x29 = 0xE9.
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    uint32_t code = lead & (0x3F >> extra);
    // A sequence cut short by the end of the pattern yields the bits read so far.
    for (int i = 0; i < extra && More(); ++i) code = (code << 6) | (static_cast<unsigned char>(FText[FAt++]) & 0x3F);
    return code;
  }

  std::vector<TRange> Class() {
    std::vector<TRange> set;
    // The writer only draws from the ranges listed, so it cannot draw from a complement, and a
    // negated class is refused.
    if (More() && Peek() == '^') Fail("a negated class");
    while (More() && Peek() != ']') {
      std::vector<TRange> first;
      if (Peek() == '\\') {
        ++FAt;
        first = Escape();
      } else {
        const uint32_t code = CodePoint();
        first = {{code, code}};
      }
      // Only a single character can start a range, and only when a '-' follows that is not the
      // class's last character. In "[a-z]" the dash joins, in "[a-]" it is literal, and after \d
      // it is literal too.
      if (first.size() == 1 && first[0].From == first[0].To && FAt + 1 < FText.size() && Peek() == '-' &&
          FText[FAt + 1] != ']') {
        ++FAt;
        uint32_t last = 0;
        if (Peek() == '\\') {
          ++FAt;
          // An escape that ends a range contributes its first character.
          last = Escape().front().From;
        } else {
          last = CodePoint();
        }
        set.push_back({first[0].From, last});
      } else {
        set.insert(set.end(), first.begin(), first.end());
      }
    }
    if (!More()) Fail("a class is not closed");
    ++FAt;
    return set;
  }

  TNode Atom() {
    TNode node;
    const char c = Peek();
    if (c == '(') {
      ++FAt;
      // "(?:...)" is read like "(...)", since nothing is captured either way.
      if (FText.compare(FAt, 2, "?:") == 0) FAt += 2;
      TSequence inner = Alternatives();
      if (!More() || Peek() != ')') Fail("a group is not closed");
      ++FAt;
      // A group becomes a node with one choice holding the inner sequence, so a quantifier after
      // ')' repeats the whole group.
      node.Choices.push_back(std::move(inner));
      return node;
    }
    if (c == '[') {
      ++FAt;
      node.Set = Class();
      return node;
    }
    if (c == '\\') {
      ++FAt;
      node.Set = Escape();
      return node;
    }
    // A quantifier with nothing before it, a lazy suffix such as "+?", or a dot reaches here and
    // is refused.
    if (c == '.' || c == '*' || c == '+' || c == '?' || c == '{') Fail(std::string("\"") + c + "\" where a character stands");
    const uint32_t code = CodePoint();
    node.Set = {{code, code}};
    return node;
  }

  size_t Number() {
    size_t value = 0;
    // Digits only, so "{,3}" fails for want of its first number.
    if (!More() || !std::isdigit(static_cast<unsigned char>(Peek()))) Fail("a quantifier without its number");
    while (More() && std::isdigit(static_cast<unsigned char>(Peek()))) value = value * 10 + (FText[FAt++] - '0');
    return value;
  }

  void Quantifier(TNode& ANode) {
    if (!More()) return;
    switch (Peek()) {
      case '?':
        ++FAt;
        ANode.Min = 0;
        ANode.Max = 1;
        return;
      case '*':
        ++FAt;
        ANode.Min = 0;
        ANode.Max = SIZE_MAX;
        return;
      case '+':
        ++FAt;
        ANode.Min = 1;
        ANode.Max = SIZE_MAX;
        return;
      case '{':
        ++FAt;
        // "{n}" fixes the count, "{2,}" leaves Max open and "{2,5}" bounds it.
        ANode.Min = ANode.Max = Number();
        if (More() && Peek() == ',') {
          ++FAt;
          ANode.Max = More() && Peek() == '}' ? SIZE_MAX : Number();
        }
        if (!More() || Peek() != '}') Fail("a quantifier is not closed");
        ++FAt;
        return;
      default:
        return;
    }
  }

  // A reference to the caller's pattern, which must outlive the reader.
  const std::string& FText;
  // Cursor into FText; each method moves it past what it consumes.
  size_t FAt = 0;
};

// Encodes a code point as one to four UTF-8 bytes: 0xE9 gives C3 A9.
void AppendUtf8(std::string& AOut, uint32_t ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

// Counts the bytes that are not of the 10xxxxxx continuation form, which is the code-point count
// of valid UTF-8.
size_t CodePoints(const std::string& AText) {
  size_t count = 0;
  for (const char c : AText) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

class TPatternWriter {
 public:
  // FLeft is the budget of code points still allowed; SIZE_MAX means no budget.
  TPatternWriter(std::mt19937_64& ARandom, size_t AMaxLength) : FRandom(ARandom), FLeft(AMaxLength) {}

  void Write(const TSequence& ASequence, std::string& AOut) {
    for (const TNode& node : ASequence) {
      // A fixed Max is used as it is. An open Max is capped at the smaller of the budget and 24,
      // but never below Min.
      size_t max = node.Max == SIZE_MAX ? std::max(node.Min, std::min<size_t>(FLeft, 24)) : node.Max;
      // An open repetition spreads its length over the whole range, the bound included.
      if (node.Max == SIZE_MAX && FLeft != SIZE_MAX && Draw(4) == 0) max = std::max(node.Min, FLeft);
      // For "a+" with 40 left, max is usually 24 and the count 1 to 24; one draw in four max
      // becomes 40 and the count 1 to 40. The budget is only read when a node starts, so a text
      // can still run over it, which FromPattern checks.
      const size_t count = node.Min + Draw(max - node.Min + 1);
      for (size_t i = 0; i < count; ++i) One(node, AOut);
    }
  }

 private:
  // A uniform index below ABound; a bound of 0 or 1 gives 0 without using the generator.
  size_t Draw(size_t ABound) { return ABound <= 1 ? 0 : std::uniform_int_distribution<size_t>(0, ABound - 1)(FRandom); }

  void One(const TNode& ANode, std::string& AOut) {
    if (!ANode.Choices.empty()) {
      // Each alternative is equally likely and is written through the same budget.
      Write(ANode.Choices[Draw(ANode.Choices.size())], AOut);
      return;
    }
    uint64_t total = 0;
    // Every code point of every range is equally likely. For {a-c, x} the total is 4, and a pick
    // of 3 passes a-c, which is 3 wide, and lands on x.
    for (const TRange& range : ANode.Set) total += range.To - range.From + 1;
    uint64_t pick = std::uniform_int_distribution<uint64_t>(0, total - 1)(FRandom);
    for (const TRange& range : ANode.Set) {
      if (pick <= range.To - range.From) {
        AppendUtf8(AOut, range.From + static_cast<uint32_t>(pick));
        break;
      }
      pick -= range.To - range.From + 1;
    }
    // Only written characters spend the budget, which stops at 0.
    if (FLeft != SIZE_MAX && FLeft > 0) --FLeft;
  }

  std::mt19937_64& FRandom;
  size_t FLeft;
};

// ---- JSON texts ----

void AppendJSONString(std::string& AOut, const std::string& AText) {
  AOut += '"';
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      AOut += '\\';
      AOut += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      AOut += escape;
    } else {
      AOut += c;
    }
  }
  AOut += '"';
}

Poco::Dynamic::Var ParseValue(const std::string& AJSON) {
  Poco::JSON::Parser parser;
  // Wrapping the text in brackets lets a bare scalar such as 3 or null parse as an array element.
  // The callers test the result with isEmpty() for null.
  return parser.parse("[" + AJSON + "]").extract<Array::Ptr>()->get(0);
}

std::vector<std::string> TypesOf(const Object::Ptr& ASchema) {
  // The "type" keyword as a list: a string gives one entry, an array gives its entries, and an
  // absent keyword gives an empty list.
  std::vector<std::string> types;
  const Poco::Dynamic::Var type = ASchema->get("type");
  if (type.isString()) {
    types.push_back(type.extract<std::string>());
  } else if (!type.isEmpty()) {
    const Array::Ptr list = type.extract<Array::Ptr>();
    for (size_t i = 0; i < list->size(); ++i) types.push_back(list->getElement<std::string>(static_cast<unsigned>(i)));
  }
  return types;
}

std::string MainType(const Object::Ptr& ASchema) {
  // The first type other than "null": ["null","integer"] gives "integer". A schema with only null
  // or no type gives an empty text.
  for (const std::string& type : TypesOf(ASchema))
    if (type != "null") return type;
  return "";
}

std::string Base64(const std::string& ABytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // A line length of 0 keeps the text on one line, and close() writes the final padding.
  encoder.rdbuf()->setLineLength(0);
  encoder << ABytes;
  encoder.close();
  return out.str();
}

std::optional<std::string> Unbase64(const std::string& AText) {
  // A decoding exception becomes nullopt, so an undecodable text never compares equal.
  try {
    std::istringstream in(AText);
    Poco::Base64Decoder decoder(in);
    std::string bytes((std::istreambuf_iterator<char>(decoder)), std::istreambuf_iterator<char>());
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t DaysFromCivil(int64_t AYear, unsigned AMonth, unsigned ADay) {
  // Days since the epoch, counting 400-year eras of years that start in March so the leap day
  // comes last. For year 1970, month 1, day 1: the year becomes 1969, era 4, yoe 369, doy 306 and
  // doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  AYear -= AMonth <= 2;
  const int64_t era = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(AYear - era * 400);
  const unsigned doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int AYear) {
  return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0;
}

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // AMonth must be 1 to 12; February has 29 days in leap years.
  return AMonth == 2 && LeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

}  // namespace

std::optional<int64_t> InstantOf(const std::string& AText) {
  // Seconds since the epoch in UTC for a date-time with a zone, or nullopt.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char rest[16] = {};
  // Fewer than seven fields, as in a text with no zone after the seconds, is not an instant.
  if (std::sscanf(AText.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &year, &month, &day, &hour, &minute, &second, rest) < 7)
    return std::nullopt;
  std::string zone = rest;
  // A fraction of zeros only, such as ".000Z", is dropped, leaving the zone.
  if (!zone.empty() && zone[0] == '.') {
    const size_t end = zone.find_first_not_of("0123456789", 1);
    if (zone.find_first_not_of('0', 1) < end) return std::nullopt;  // a fraction that is not 0 is another instant
    zone = end == std::string::npos ? "" : zone.substr(end);
  }
  int64_t offset = 0;
  // Either Z or ±hh:mm. For example, +05:30 gives (5 × 60 + 30) × 60 = 19800 seconds, which are
  // subtracted to reach UTC.
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    offset = (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(4, 2))) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second - offset;
}

std::string DecimalOf(const std::string& ANumber) {
  // Rewrites a decimal as digits without leading or trailing zeros plus a power of ten, so equal
  // values compare equal however they are spelled. "12.50" and "1.25e1" both give "125e-1".
  std::string text = ANumber;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.erase(0, 1);
  }
  int64_t exponent = 0;
  const size_t e = text.find_first_of("eE");
  if (e != std::string::npos) {
    exponent = std::stoll(text.substr(e + 1));
    text.erase(e);
  }
  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    exponent -= static_cast<int64_t>(text.size() - dot - 1);
    text.erase(dot, 1);
  }
  // Nothing left, or anything but digits, gives an empty text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return "";
  const size_t first = text.find_first_not_of('0');
  // Zero of any sign or spelling is "0".
  if (first == std::string::npos) return "0";
  text.erase(0, first);
  while (text.size() > 1 && text.back() == '0') {
    text.pop_back();
    ++exponent;
  }
  return std::string(negative ? "-" : "") + text + "e" + std::to_string(exponent);
}

// FRandom is seeded from ASeed, so the same seed and the same calls repeat every value.
TSchemaValues::TSchemaValues(Object::Ptr ADescription, uint64_t ASeed)
    : FDescription(std::move(ADescription)), FRandom(ASeed) {}

size_t TSchemaValues::Below(size_t ABound) {
  // Uniform below ABound; a bound of 0 or 1 gives 0 without a draw.
  return ABound <= 1 ? 0 : std::uniform_int_distribution<size_t>(0, ABound - 1)(FRandom);
}

Object::Ptr TSchemaValues::Resolve(Object::Ptr ASchema) const {
  // Follows $ref chains within #/components/schemas until it reaches a schema without $ref. A null
  // schema is returned unchanged.
  while (ASchema && ASchema->has("$ref")) {
    std::string ref = ASchema->getValue<std::string>("$ref");
    const std::string prefix = "#/components/schemas/";
    if (ref.rfind(prefix, 0) != 0) throw std::runtime_error("a $ref outside the schemas: " + ref);
    ASchema = FDescription->getObject("components")->getObject("schemas")->getObject(ref.substr(prefix.size()));
  }
  return ASchema;
}

std::vector<std::pair<std::string, Object::Ptr>> TSchemaValues::Writable(const std::string& AName) const {
  std::vector<std::pair<std::string, Object::Ptr>> writable;
  const Object::Ptr schema = Resolve(FDescription->getObject("components")->getObject("schemas")->getObject(AName));
  // A missing schema name throws; a schema without properties yields an empty list.
  if (!schema) throw std::runtime_error("no schema " + AName);
  const Object::Ptr properties = schema->getObject("properties");
  if (!properties) return writable;
  // getNames() sorts; the description's order is kept by the object's own iteration only
  // when it preserves it, which a sorted order serves as well for a seeded draw.
  for (const std::string& name : properties->getNames()) {
    const Object::Ptr property = Resolve(properties->getObject(name));
    // Properties the server fills are left out of request bodies.
    if (property->has("readOnly") && property->getValue<bool>("readOnly")) continue;
    // A key names a record of the store (an inventory item): no value drawn at random names one.
    if (property->has("x-tvx-lookup") && property->getValue<bool>("x-tvx-lookup")) continue;
    writable.emplace_back(name, property);
  }
  return writable;
}

std::vector<TSentValue> TSchemaValues::Body(const std::vector<std::pair<std::string, Object::Ptr>>& AProperties,
                                            size_t ACount) {
  // Takes a random subset of ACount properties: shuffle the indexes, keep the first ACount, then
  // sort them so the body follows AProperties' order. With five properties and ACount 2, the
  // shuffle 3,1,4,0,2 keeps 1 and 3. An ACount above the size takes all of them.
  std::vector<size_t> order(AProperties.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), FRandom);
  order.resize(std::min(ACount, order.size()));
  std::sort(order.begin(), order.end());
  std::vector<TSentValue> body;
  // Each entry keeps the name, the drawn JSON text and the schema that Difference later judges it
  // by.
  for (const size_t i : order) body.push_back({AProperties[i].first, Value(AProperties[i].second), AProperties[i].second});
  return body;
}

std::string TSchemaValues::Value(const Object::Ptr& ASchema) {
  const std::vector<std::string> types = TypesOf(ASchema);
  const bool nullable = std::find(types.begin(), types.end(), "null") != types.end();
  // A nullable schema gives null one time in ten, before enum or type are looked at.
  if (nullable && Below(10) == 0) return "null";
  if (ASchema->has("enum")) {
    const Array::Ptr values = ASchema->getArray("enum");
    std::ostringstream out;
    // An enum member is drawn uniformly and written back as JSON, so a string member keeps its
    // quotes.
    Poco::JSON::Stringifier::stringify(values->get(static_cast<unsigned>(Below(values->size()))), out);
    return out.str();
  }
  const std::string type = MainType(ASchema);
  if (type == "boolean") return Below(2) ? "true" : "false";
  if (type == "integer") {
    // Without bounds, the range is that of a 32-bit int.
    int64_t low = ASchema->has("minimum") ? ASchema->getValue<int64_t>("minimum") : std::numeric_limits<int32_t>::min();
    int64_t high = ASchema->has("maximum") ? ASchema->getValue<int64_t>("maximum") : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    // One draw in four is uniform over the range and one in four is a bound. The other half is a
    // small value from -1000 to 1000 clamped into range, so with minimum 5 and maximum 8, -300
    // becomes 5.
    switch (Below(4)) {
      case 0:
        value = std::uniform_int_distribution<int64_t>(low, high)(FRandom);
        break;
      case 1:
        value = Below(2) ? low : high;
        break;
      default:
        value = std::clamp<int64_t>(std::uniform_int_distribution<int64_t>(-1000, 1000)(FRandom), low, high);
    }
    return std::to_string(value);
  }
  if (type == "number") {
    // A decimal of up to 15 significant digits, which a double keeps exactly as written.
    const size_t digits = 1 + Below(15);
    std::string mantissa;
    for (size_t i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + Below(10));
    // The exponent runs from -10 to 10, and a sign comes one time in four.
    const int exponent = static_cast<int>(Below(21)) - 10;
    std::string text = (Below(4) == 0 ? "-" : "") + mantissa;
    // A third of the numbers get the exponent, a third a decimal point, and a third stay whole.
    switch (Below(3)) {
      case 0:
        text += "e" + std::to_string(exponent);
        break;
      case 1:
        // The point goes after at least one digit and before the last one: for "123" it lands at 1
        // or 2, giving 1.23 or 12.3.
        if (digits > 1) text.insert(text.size() - 1 - Below(digits - 1), ".");
        break;
      default:
        break;
    }
    if (text.find('.') != std::string::npos && text[text.find('.') - 1] == '-') text.insert(text.find('.'), "0");
    if (text.find('.') == 0) text.insert(0, "0");
    // No leading zeros: JSON does not take them.
    const size_t sign = text[0] == '-' ? 1 : 0;
    // "007" becomes "7", "00.5" becomes "0.5" and "-0012e3" becomes "-12e3"; a lone "0" stays.
    while (text.size() > sign + 1 && text[sign] == '0' && std::isdigit(static_cast<unsigned char>(text[sign + 1])))
      text.erase(sign, 1);
    return text;
  }
  if (type == "string") {
    std::string text;
    if (ASchema->has("format") && ASchema->getValue<std::string>("format") == "date-time")
      text = DateTime(ASchema);
    else if (ASchema->has("contentEncoding") && ASchema->getValue<std::string>("contentEncoding") == "base64") {
      std::string bytes;
      // An empty byte string one time in six, otherwise 1 to 300 random bytes.
      const size_t size = Below(6) == 0 ? 0 : 1 + Below(300);
      for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(Below(256));
      text = Base64(bytes);
    } else {
      text = Text(ASchema);
    }
    std::string json;
    AppendJSONString(json, text);
    return json;
  }
  // Objects, arrays and schemas with no type throw here.
  throw std::runtime_error("a schema of no type the generator makes values of");
}

std::string TSchemaValues::Text(const Object::Ptr& ASchema) {
  // Without maxLength the limit is 40 characters.
  const size_t maxLength = ASchema->has("maxLength") ? ASchema->getValue<size_t>("maxLength") : 40;
  if (ASchema->has("pattern")) return FromPattern(ASchema->getValue<std::string>("pattern"), maxLength);
  std::string text;
  // 0 to maxLength characters taken from the 95 printable ASCII ones, space through tilde.
  const size_t length = Below(maxLength + 1);
  for (size_t i = 0; i < length; ++i) text += static_cast<char>(' ' + Below(95));
  return text;
}

std::string TSchemaValues::FromPattern(const std::string& APattern, size_t AMaxLength) {
  // The pattern is parsed once and drawn up to 100 times. A text longer than AMaxLength code
  // points is thrown away.
  const TSequence sequence = TPatternReader(APattern).Read();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string text;
    TPatternWriter(FRandom, AMaxLength).Write(sequence, text);
    if (CodePoints(text) <= AMaxLength) return text;
  }
  throw std::runtime_error("no text of the pattern " + APattern + " within " + std::to_string(AMaxLength));
}

std::string TSchemaValues::DateTime(const Object::Ptr& ASchema) {
  const std::string pattern = ASchema->has("pattern") ? ASchema->getValue<std::string>("pattern") : "";
  // A drawn date-time must match the whole pattern; without a pattern, every text matches.
  const std::regex matcher(pattern.empty() ? ".*" : pattern, std::regex::ECMAScript);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // A third of the years fall anywhere from 1900 to 9999, the rest from 1990 to 2049.
    const int year = Below(3) == 0 ? 1900 + static_cast<int>(Below(8100)) : 1990 + static_cast<int>(Below(60));
    const int month = 1 + static_cast<int>(Below(12));
    // The day is drawn within the month's real length, so the leap day only appears in leap years.
    const int day = 1 + static_cast<int>(Below(static_cast<size_t>(DaysInMonth(year, month))));
    std::string offset = "Z";
    // Half the texts carry a ±hh:mm offset, with hours 0 to 14 and minutes 00, 30 or 45; the rest
    // end in Z.
    if (Below(2)) {
      static constexpr const char* kMinutes[] = {"00", "30", "45"};
      char text[8];
      std::snprintf(text, sizeof text, "%c%02d:%s", Below(2) ? '+' : '-', static_cast<int>(Below(15)),
                    kMinutes[Below(3)]);
      offset = text;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", year, month, day, static_cast<int>(Below(24)),
                  static_cast<int>(Below(60)), static_cast<int>(Below(60)), offset.c_str());
    if (std::regex_match(text, matcher)) return text;
  }
  throw std::runtime_error("no date-time of the pattern " + pattern);
}

std::string TSchemaValues::Difference(const TSentValue& ASent, const Poco::Dynamic::Var& AValue) {
  // Returns an empty text when AValue equals what ASent sent, and otherwise a message showing
  // both.
  const Poco::Dynamic::Var sent = ParseValue(ASent.JSON);
  const std::string shown = AValue.isEmpty() ? "null" : AValue.toString();
  auto differs = [&] { return "sent " + ASent.JSON + ", read back " + (AValue.isString() ? "\"" + shown + "\"" : shown); };
  // A sent null or empty string must come back as null.
  if (sent.isEmpty() || (sent.isString() && sent.extract<std::string>().empty()))
    return AValue.isEmpty() ? "" : differs();
  if (AValue.isEmpty()) return differs();
  const std::string type = MainType(ASent.Schema);
  if (type == "boolean") return AValue.isBoolean() && AValue.extract<bool>() == sent.extract<bool>() ? "" : differs();
  if (type == "integer" || type == "number") {
    // A boolean read back does not pass for a number.
    if (!AValue.isNumeric() || AValue.isBoolean()) return differs();
    char buffer[40];
    const double read = AValue.convert<double>();
    // The shortest digits of the double read, never its binary value's whole expansion.
    const std::string readText(buffer,
                               std::to_chars(buffer, buffer + sizeof buffer, read, std::chars_format::scientific).ptr);
    // Both sides go through DecimalOf. Sent 1.5e1 and read 15 both give "15e0". A read 0.1 prints
    // as 1e-01 and gives "1e-1", as a sent 0.1 does.
    const std::string readDecimal = AValue.isInteger() ? DecimalOf(AValue.toString()) : DecimalOf(readText);
    return readDecimal == DecimalOf(ASent.JSON) ? "" : differs();
  }
  if (!AValue.isString()) return differs();
  const std::string read = AValue.extract<std::string>();
  const std::string text = sent.extract<std::string>();
  if (ASent.Schema->has("format") && ASent.Schema->getValue<std::string>("format") == "date-time") {
    const std::optional<int64_t> instant = InstantOf(read);
    // Instants are compared, so the same moment written in another zone still matches.
    return instant && instant == InstantOf(text) ? "" : differs();
  }
  if (ASent.Schema->has("contentEncoding")) {
    const std::optional<std::string> bytes = Unbase64(read);
    // Texts are compared by their decoded bytes, and an undecodable text differs.
    return bytes && bytes == Unbase64(text) ? "" : differs();
  }
  return read == text ? "" : differs();
}

std::optional<std::string> TSchemaValues::V1Text(const TSentValue& AValue) {
  // Gives the text a sent value is expected as in the first API, or nullopt when the value is not
  // compared.
  const Poco::Dynamic::Var sent = ParseValue(AValue.JSON);
  // The first API has no null: an empty value of a number (a record id's text too), a
  // date or a truth is its zero there, as its peers read it; a text's is its empty text.
  if (sent.isEmpty()) {
    const bool text = MainType(AValue.Schema) == "string" && !AValue.Schema->has("format") &&
                      (!AValue.Schema->has("pattern") ||
                       std::regex_match("", std::regex(AValue.Schema->getValue<std::string>("pattern"), std::regex::ECMAScript)));
    // A null is compared only for plain strings whose pattern, if there is one, accepts the empty
    // text.
    return text ? std::optional<std::string>("") : std::nullopt;
  }
  // Binary values are not compared against the first API.
  if (AValue.Schema->has("contentEncoding")) return std::nullopt;
  if (sent.isBoolean()) return std::string(sent.extract<bool>() ? "true" : "false");
  // Numbers keep their JSON text, and V1Difference compares them by DecimalOf.
  if (!sent.isString()) return AValue.JSON;
  const std::string text = sent.extract<std::string>();
  if (AValue.Schema->has("format") && AValue.Schema->getValue<std::string>("format") == "date-time") {
    const std::optional<int64_t> instant = InstantOf(text);
    // A date-time that does not parse is expected exactly as sent.
    if (!instant) return text;
    // Floor division, so one second before the epoch is day -1 at second 86399.
    const int64_t days = *instant >= 0 ? *instant / 86400 : (*instant - 86399) / 86400;
    const int64_t seconds = *instant - days * 86400;
    // The civil date of a day count (days since 1970-01-01).
    const int64_t z = days + 719468;
    // Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year
    // 1970: the inverse of DaysFromCivil.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
    char local[48];
    // Written in UTC to the second, without a zone or fraction.
    std::snprintf(local, sizeof local, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(year), month, day,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return std::string(local);
  }
  return text;
}

std::string TSchemaValues::V1Difference(const TSentValue& ASent, const std::string& ARead) {
  const std::optional<std::string> sent = V1Text(ASent);
  // Values that V1Text does not compare never differ.
  if (!sent) return "";
  const std::string differs = "sent " + ASent.JSON + " (as \"" + *sent + "\"), read back \"" + ARead + "\"";
  if (sent->empty()) return ARead.empty() ? "" : differs;
  const std::string type = MainType(ASent.Schema);
  if (type == "boolean") {
    std::string read = ARead;
    std::transform(read.begin(), read.end(), read.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool truth = *sent == "true";
    // Case is ignored; true reads as true, 1 or -1, and false as false or 0.
    return (truth ? read == "true" || read == "1" || read == "-1" : read == "false" || read == "0") ? "" : differs;
  }
  // A read 15.0 and a sent 1.5e1 both give "15e0".
  if (type == "integer" || type == "number") return DecimalOf(ARead) == DecimalOf(*sent) ? "" : differs;
  if (ASent.Schema->has("format") && ASent.Schema->getValue<std::string>("format") == "date-time")
    return ARead.substr(0, 19) == *sent ? "" : differs;
  return ARead == *sent ? "" : differs;
}

std::string TSchemaValues::ObjectText(const std::vector<TSentValue>& AValues) {
  // Joins the values in order into a JSON object. Names are escaped, values are already JSON, and
  // no values give "{}".
  std::string text = "{";
  for (const TSentValue& value : AValues) {
    if (text.size() > 1) text += ',';
    AppendJSONString(text, value.Name);
    text += ':' + value.JSON;
  }
  return text + "}";
}

}  // namespace tarvex::server::testing
