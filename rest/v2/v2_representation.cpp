/*
 * Turns records of the second REST API into JSON, XML and CSV and reads them back. Answers go out
 * through WriteCollection, WriteRecord or the streaming TJSONPageWriter, which all show each value
 * by its attribute's type through AppendJSONValue and PlainValue and turn CP1252 store text into
 * UTF-8. Bodies come in through ReadRecordBody: it checks the UTF-8, parses the format, passes
 * each name and value through AddWritten and WrittenValue, and refuses any problem with a 400
 * EStoreRefusal. NegotiateAnswer and BodyFormat match the Accept and Content-Type headers against
 * the three media types served.
 */
#include "rest/v2/v2_representation.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <set>

#include "common/byte_scan.h"
#include "common/cp1252.h"
#include "common/non_visual_utils.h"
#include "common/serializer_text.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/value_conversion.h"
#include "rest/v2/v2_dates.h"
#include "script/v8_output_commands.h"

namespace tarvex::rest::v2 {
namespace {

// The media types served, in the order ServedFormats lists them. MediaTypeOf, NegotiateAnswer and
// BodyFormat all read this one table.
constexpr TServedFormat kServed[] = {
    {TFormat::JSON, "application/json"},
    {TFormat::XML, "application/xml"},
    {TFormat::CSV, "text/csv"},
};

std::string Utf8(std::string_view AText) {
  return common::Cp1252ToUtf8(AText);
}

void AppendInteger(std::string& AOut, int64_t AValue) {
  char buffer[24];
  // to_chars writes at most a sign and 19 digits, which fit the 24-byte buffer. The digits are
  // appended without a terminator.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, AValue).ptr;
  AOut.append(buffer, end);
}

// The shortest decimal that reads back as the number, written as a JSON
// number: digits without an exponent from 1e-6 to 1e15 (zeros after the
// digits a whole number needs, never the binary value's own expansion), with
// one beyond them, so that no reader takes it for a whole number it cannot hold.
std::string NumberText(double AValue) {
  // Zero, including -0.0, is written "0" at once.
  if (AValue == 0) return "0";
  char buffer[40];
  // Scientific form gives the shortest digits that read back as the number: 1234.5 gives
  // "1.2345e+03" and 0.00012 gives "1.2e-04".
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  const size_t e = scientific.find('e');
  std::string digits;
  // Only the significant digits are kept, without sign or point: "1.2345" gives "12345".
  for (const char c : scientific.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  int exponent = 0;
  // The exponent is read after the 'e', skipping a '+' because from_chars takes no leading plus.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  // For example, 1234.5 has exponent 3, so point is 4 and count is 5.
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  std::string out = AValue < 0 ? "-" : "";
  // A whole number of up to 15 digits is padded with zeros: 1.5e+10 (digits "15", point 11) gives
  // "15" plus nine zeros.
  if (count <= point && point <= 15) {
    out += digits + std::string(static_cast<size_t>(point - count), '0');
  } else if (0 < point && point <= 15) {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  } else if (-6 < point && point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    out += (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
  }
  return out;
}

// A text value: empty is null.
void AppendJSONText(std::string& AOut, std::string_view AText) {
  // The store's empty text becomes null, so an empty text and a missing value read the same to a
  // client.
  if (AText.empty())
    AOut += "null";
  else
    AppendJSONString(AOut, AText);
}

// Whether a value read is none: null, or an empty text (what the store keeps of none).
bool NoValue(const common::Variant& AValue) {
  // The second test catches a text variant of length zero.
  return AValue.IsNullOrEmpty() || (AValue.IsText() && AValue.TextValue().empty());
}

// A value as its attribute's type shows it, appended as JSON text; null for
// an empty value or one the type cannot show.
void AppendJSONValue(std::string& AOut, const TAttribute& AAttribute, const common::Variant& AValue) {
  if (NoValue(AValue)) {
    AOut += "null";
    return;
  }
  switch (AAttribute.Type) {
    case TValueType::Integer: {
      int64_t number = 0;
      if (AValue.IsInteger()) {
        AppendInteger(AOut, AValue.IntValue());
      } else if (AValue.IsFloat() && std::isfinite(AValue.FloatValue())) {
        // A float in an Integer attribute is rounded to the nearest whole number, with halves away
        // from zero (2.5 gives 3). A non-finite float falls through to the text branch.
        AOut += std::to_string(std::llround(AValue.FloatValue()));
      } else if (common::TryParseInt64(common::Trim(common::VariantToText(AValue)), number)) {
        AOut += std::to_string(number);
      } else {
        AOut += "null";
      }
      return;
    }
    case TValueType::Number: {
      double number = 0;
      // Integers pass through FloatValue as well, so a Number attribute always shows NumberText's
      // form.
      if (AValue.IsInteger() || AValue.IsFloat()) {
        number = AValue.FloatValue();
      } else if (!common::TryParseDouble(common::Trim(common::VariantToText(AValue)), number)) {
        AOut += "null";
        return;
      }
      if (!std::isfinite(number)) {
        AOut += "null";
        return;
      }
      AOut += NumberText(number);
      return;
    }
    case TValueType::DateTime: {
      double date = 0;
      // A date or float variant is already a day count. Anything else is read as the data server's
      // date text, and null if it does not read.
      if (AValue.IsDate() || AValue.IsFloat()) {
        date = AValue.FloatValue();
      } else if (!rda2::ParseRdaDate(common::Trim(common::VariantToText(AValue)), date)) {
        AOut += "null";
        return;
      }
      AOut += '"';
      AOut += DateTimeText(date);
      AOut += '"';
      return;
    }
    case TValueType::Boolean: {
      bool truth = false;
      // Booleans are shown as they are and integers by whether they are non-zero. Texts are true
      // when IsTrueText accepts them or they are "1"; any other non-empty text is false.
      if (AValue.IsBoolean()) {
        truth = AValue.BoolValue();
      } else if (AValue.IsInteger()) {
        truth = AValue.IntValue() != 0;
      } else {
        const std::string text = common::Trim(common::VariantToText(AValue));
        if (text.empty()) {
          AOut += "null";
          return;
        }
        truth = common::IsTrueText(text) || text == "1";
      }
      AOut += truth ? "true" : "false";
      return;
    }
    case TValueType::Text:
      break;
  }
  // From here on the attribute is Text. A text variant is shown as it is.
  if (AValue.IsText()) {
    AppendJSONText(AOut, AValue.TextValue());
    return;
  }
  // A record id: its digits as a text.
  if (AValue.IsInteger()) {
    AOut += '"';
    AppendInteger(AOut, AValue.IntValue());
    AOut += '"';
    return;
  }
  // Other variants under a Text attribute (dates, floats, booleans) are shown by their text form.
  AppendJSONText(AOut, common::VariantToText(AValue));
}

std::string JSONValue(const TAttribute& AAttribute, const common::Variant& AValue) {
  std::string out;
  AppendJSONValue(out, AAttribute, AValue);
  return out;
}

// The same value as text (XML, CSV): the JSON value without its quotes; "" for null.
std::string PlainValue(const TAttribute& AAttribute, const common::Variant& AValue) {
  // A Text attribute takes the store text as it is, converted to UTF-8, without the JSON escaping
  // that would have to be undone.
  if (AAttribute.Type == TValueType::Text) return Utf8(common::VariantToTextAsIs(AValue));
  std::string json = JSONValue(AAttribute, AValue);
  if (json == "null") return "";
  // A Text attribute returned above, so only a DateTime value is quoted here. Taking off its
  // quotes leaves the date text, which holds nothing escaped.
  if (json.front() == '"') return json.substr(1, json.size() - 2);
  return json;
}

void AppendJSONRecord(std::string& AOut, const TRecord& ARecord) {
  AOut += '{';
  bool first = true;
  // Values are written in the record's own order, so the JSON names follow the order in which the
  // record was built.
  for (const auto& [attribute, value] : ARecord.Values) {
    if (!first) AOut += ',';
    first = false;
    AppendJSONString(AOut, attribute->Name);
    AOut += ':';
    AppendJSONValue(AOut, *attribute, value);
  }
  AOut += '}';
}

// A record as its element with an attribute element per value. Element text
// writes a carriage return as a character reference, as the first API does:
// an XML reader turns a bare one into a line feed.
void AppendXMLRecord(std::string& AOut, const TResource& AResource, const TRecord& ARecord) {
  // The record element is the resource's singular name, the same name ReadXMLRecord requires of a
  // body's root.
  const std::string element = SingularName(AResource);
  AOut += '<' + element + '>';
  for (const auto& [attribute, value] : ARecord.Values) {
    AOut += "<attribute name=\"" + script::XMLRecordAttribute(Utf8(attribute->Name)) + '"';
    // What JSON answers as null.
    if (NoValue(value) || (attribute->Type != TValueType::Text && JSONValue(*attribute, value) == "null")) {
      AOut += " null=\"true\"/>";
      continue;
    }
    AOut += '>';
    // The text is PlainValue's, escaped for element content by AppendXMLRecordText.
    script::AppendXMLRecordText(AOut, PlainValue(*attribute, value));
    AOut += "</attribute>";
  }
  AOut += "</" + element + '>';
}

constexpr const char* kXMLDeclaration = "<?xml version=\"1.0\"?>";

void AppendCSVField(std::string& AOut, const std::string& AText) {
  // A field is quoted only when it holds a comma, a quote, a CR or an LF. A quote inside is
  // doubled, so a"b becomes "a""b".
  if (AText.find_first_of(",\"\r\n") == std::string::npos) {
    AOut += AText;
    return;
  }
  AOut += '"';
  for (const char c : AText) {
    if (c == '"') AOut += '"';
    AOut += c;
  }
  AOut += '"';
}

void AppendCSVLine(std::string& AOut, const std::vector<std::string>& AFields) {
  for (size_t i = 0; i < AFields.size(); ++i) {
    if (i > 0) AOut += ',';
    AppendCSVField(AOut, AFields[i]);
  }
  // Every line, the last one included, ends with CRLF.
  AOut += "\r\n";
}

// The lines of an RFC 4180 text, each a list of fields.
std::vector<std::vector<std::string>> ReadCSV(std::string_view AText) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> line;
  std::string field;
  bool quoted = false;
  bool closed = false;  // a quoted field ended: only its end may follow
  // any is set once the current line has begun (a field character, a comma or a quote), so an
  // empty quoted field "" still makes a line.
  bool any = false;
  auto refuse = [] {
    throw EStoreRefusal(400, "unreadable-body",
                        "Invalid request: the body cannot be read as CSV (a quote within a field that is not quoted, "
                        "or after a quoted field's end; a field with a quote is quoted and doubles it)");
  };
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote and both are skipped. A CR or LF here
      // belongs to the field.
      if (c == '"' && i + 1 < AText.size() && AText[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
        closed = true;
      } else {
        field += c;
      }
    } else if (closed && c != ',' && c != '\r' && c != '\n') {
      refuse();
    } else if (c == '"') {
      // A field opens quoted only at its start. A quote after other text, as in ab"c, is refused.
      if (!field.empty()) refuse();
      quoted = true;
      any = true;
    } else if (c == ',') {
      line.push_back(std::move(field));
      field.clear();
      closed = false;
      any = true;
    } else if (c == '\r' || c == '\n') {
      closed = false;
      // CRLF counts as one line end. A lone CR or a lone LF also ends a line.
      if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
      // A line end with nothing read since the last one makes no line, so "a\r\n\r\nb" gives two
      // lines.
      if (any || !field.empty()) {
        line.push_back(std::move(field));
        lines.push_back(std::move(line));
      }
      line.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  // A body that ends inside an open quote is refused.
  if (quoted) throw EStoreRefusal(400, "unreadable-body", "Invalid request: the body cannot be read as CSV (a quote is not closed)");
  // A last line without its line break is still taken.
  if (any || !field.empty()) {
    line.push_back(std::move(field));
    lines.push_back(std::move(line));
  }
  return lines;
}

// The parser's own handler, which keeps the last of two values of one name
// without a word; this one notes the first name an object gives twice.
class TDuplicateNoting : public Poco::JSON::ParseHandler {
 public:
  // Everything is cleared, so the handler starts fresh on a new parse.
  void reset() override {
    Poco::JSON::ParseHandler::reset();
    FNames.clear();
    Duplicate.reset();
  }
  void startObject() override {
    Poco::JSON::ParseHandler::startObject();
    // Each object opened gets its own set of names, so the same name in two nested objects is no
    // duplicate. endObject drops the set again.
    FNames.emplace_back();
  }
  void endObject() override {
    Poco::JSON::ParseHandler::endObject();
    if (!FNames.empty()) FNames.pop_back();
  }
  void key(const std::string& AName) override {
    Poco::JSON::ParseHandler::key(AName);
    // Only the first repeated name is kept. The base handler has already stored the value.
    if (!FNames.empty() && !FNames.back().insert(AName).second && !Duplicate) Duplicate = AName;
  }
  std::optional<std::string> Duplicate;

 private:
  std::vector<std::set<std::string>> FNames;
};

// Refusals through here are 400s with a kind and a text that begins "Invalid request: ".
[[noreturn]] void Refuse(const std::string& AKind, const std::string& ADetail) {
  throw EStoreRefusal(400, AKind, "Invalid request: " + ADetail);
}

[[noreturn]] void RefuseRange(const std::string& AName, const std::string& AText, const std::string& ARange) {
  Refuse("invalid-value", "the value of " + AName + " (" + AText + ") is outside the range of the attribute (" + ARange + ")");
}

// Whether the text is a whole number as written: digits after an optional sign.
bool WholeNumberText(std::string_view AText) {
  // One leading sign is allowed: "+12" and "-0" pass, while "", "-", "1.0" and " 1" do not.
  if (!AText.empty() && (AText.front() == '-' || AText.front() == '+')) AText.remove_prefix(1);
  return !AText.empty() && AText.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether two values sent for one field are the same value.
bool SameWrittenValue(const common::Variant& A, const common::Variant& B) {
  // Null against null is the same, and null against a value is not. Two texts compare byte for
  // byte; other pairs compare by their text forms.
  if (A.IsNullOrEmpty() || B.IsNullOrEmpty()) return A.IsNullOrEmpty() == B.IsNullOrEmpty();
  if (A.IsText() && B.IsText()) return A.TextValue() == B.TextValue();
  return common::VariantToText(A) == common::VariantToText(B);
}

// A value sent for an attribute, as the store is given it. AText: the value
// came as text (XML, CSV), to be read by the attribute's type.
common::Variant WrittenValue(const TAttribute& AAttribute, const Poco::Dynamic::Var& AValue, bool AText) {
  // The attribute's name in quotes, for the refusal texts.
  const std::string name = "\"" + AAttribute.Name + "\"";
  // An empty Var (a JSON null, or null="true" in XML) clears the field.
  if (AValue.isEmpty()) return common::Variant::Null();
  // From XML or CSV, an empty text is null for every non-Text type. A Text attribute goes on to
  // its own checks and ends null as well when its text is empty.
  if (AText && AValue.isString() && AValue.extract<std::string>().empty() && AAttribute.Type != TValueType::Text)
    return common::Variant::Null();
  // Only values sent as text are read from their trimmed text. JSON values keep their types, so a
  // JSON "5" for an Integer is refused while a CSV " 5 " gives 5.
  const std::string sent = AText ? common::Trim(AValue.convert<std::string>()) : "";
  switch (AAttribute.Type) {
    case TValueType::Integer: {
      static const std::string kRange = std::to_string(std::numeric_limits<int32_t>::min()) + " to " +
                                        std::to_string(std::numeric_limits<int32_t>::max());
      int64_t number = 0;
      // A JSON true or false is never taken as a number here.
      if (!AText && AValue.isInteger() && !AValue.isBoolean()) {
        // A JSON number beyond 64 bits comes as an unsigned one.
        if (AValue.type() == typeid(Poco::UInt64) && AValue.extract<Poco::UInt64>() > Poco::UInt64(INT64_MAX))
          RefuseRange(name, AValue.convert<std::string>(), kRange);
        number = AValue.convert<int64_t>();
      } else if (!AText && AValue.isNumeric() && !AValue.isBoolean() &&
                 std::trunc(AValue.convert<double>()) == AValue.convert<double>() &&
                 std::fabs(AValue.convert<double>()) < 1e18) {
        // 5.0 is the integer 5 in JSON.
        number = static_cast<int64_t>(AValue.convert<double>());
      } else if (AText && WholeNumberText(sent)) {
        // Digits that overflow 64 bits are refused as out of range, not as a non-integer.
        if (!common::TryParseInt64(sent, number)) RefuseRange(name, sent, kRange);
      } else {
        Refuse("invalid-value", "the value of " + name + " is not an integer");
      }
      // The store keeps 32 bits: a value beyond them would be kept as another.
      if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        RefuseRange(name, std::to_string(number), kRange);
      // For example, 2147483647 is kept and 3000000000 was refused above.
      return common::Variant(number);
    }
    case TValueType::Number: {
      double number = 0;
      if (!AText && AValue.isInteger() && !AValue.isBoolean()) {
        // A whole number beyond 2^53 has neighbours a double does not tell apart.
        const bool huge = AValue.type() == typeid(Poco::UInt64)
                              ? AValue.extract<Poco::UInt64>() > (Poco::UInt64(1) << 53)
                              : std::llabs(AValue.convert<int64_t>()) > (int64_t{1} << 53);
        if (huge)
          Refuse("invalid-value", "the value of " + name + " (" + AValue.convert<std::string>() +
                                      ") has more digits than a number keeps (15 significant digits)");
        number = AValue.convert<double>();
      } else if (!AText && AValue.isNumeric() && !AValue.isBoolean())
        number = AValue.convert<double>();
      else if (!AText || !common::TryParseDouble(sent, number))
        Refuse("invalid-value", "the value of " + name + " is not a number" +
                                    (AText && !sent.empty() ? " (\"" + common::Utf8ToCp1252(sent) + "\")" : ""));
      if (!std::isfinite(number)) Refuse("invalid-value", "the value of " + name + " is not a finite number");
      // The store reads the number from this text whole; a double would reach it cut to 15 digits.
      return common::Variant(NumberText(number));
    }
    case TValueType::Boolean: {
      // Only a JSON boolean, or the words true and false in any case sent as text, are taken. "1"
      // and "yes" are refused.
      if (AValue.isBoolean()) return common::Variant(AValue.extract<bool>());
      const std::string text = common::LowerCase(sent);
      if (AText && text == "true") return common::Variant(true);
      if (AText && text == "false") return common::Variant(false);
      Refuse("invalid-value", "the value of " + name + " is not true or false");
    }
    case TValueType::DateTime: {
      if (AValue.isString()) {
        const std::string text = AText ? sent : AValue.extract<std::string>();
        // JSON strings and text values both go through ReadDateTime. A non-string JSON value, such
        // as a number, is refused.
        if (std::optional<double> date = ReadDateTime(text)) {
          // A date that reads but would not be kept as sent (a fraction of a second, or an hour
          // the clock shows twice) is refused with its reason.
          if (const std::string why = UnkeptDateTimeReason(text); !why.empty())
            Refuse("invalid-value", "the value of " + name + " (\"" + common::Utf8ToCp1252(text) + "\") " + why);
          return common::Variant::DateTime(*date);
        }
      }
      Refuse("invalid-value", "the value of " + name +
                                  " is not a date and time of RFC 3339 with its offset "
                                  "(\"2024-03-01T10:00:00+01:00\", \"2024-03-01T09:00:00Z\") nor a day (\"2024-03-01\")");
    }
    case TValueType::Text:
      break;
  }
  // From JSON a Text attribute takes only strings; numbers and booleans are refused rather than
  // converted.
  if (!AValue.isString() && !AText) Refuse("invalid-value", "the value of " + name + " is not a text");
  const std::string utf8 = AValue.convert<std::string>();
  // The checks run on the UTF-8 text before it is converted: invalid bytes first, then control
  // characters that XML cannot carry, then whatever UnkeepableUtf8Text finds.
  if (const size_t bad = common::FindInvalidUtf8(utf8); bad != std::string::npos)
    Refuse("invalid-value", "the value of " + name + " is not UTF-8");
  if (const size_t bad = common::FindXmlForbiddenChar(utf8); bad != std::string::npos)
    Refuse("invalid-value", "the value of " + name + " holds the control character " +
                                common::ByteText(static_cast<unsigned char>(utf8[bad])));
  if (std::string why = common::UnkeepableUtf8Text(utf8); !why.empty())
    Refuse("invalid-value", "the value of " + name + " holds " + why);
  // A LargeInteger attribute takes whole digits within 64 bits and passes them on as the text
  // sent, so "-0012" reaches the store as written.
  if (AAttribute.LargeInteger) {
    int64_t number = 0;
    const std::string text = AText ? sent : utf8;
    if (text.empty()) return common::Variant::Null();
    if (!WholeNumberText(text))
      Refuse("invalid-value", "the value of " + name + " (\"" + common::Utf8ToCp1252(text) + "\") is not a whole number");
    if (!common::TryParseInt64(text, number))
      RefuseRange(name, text, std::to_string(INT64_MIN) + " to " + std::to_string(INT64_MAX));
    return common::Variant(text);
  }
  std::string text = common::Utf8ToCp1252(utf8);
  // The limit counts CP1252 bytes, that is characters after conversion: "é" counts as one though
  // it is two UTF-8 bytes. A Size of 0 sets no limit.
  if (AAttribute.Size > 0 && static_cast<int32_t>(text.size()) > AAttribute.Size)
    Refuse("invalid-value", "the value of " + name + " is longer than " + std::to_string(AAttribute.Size) + " characters");
  // An empty text clears the field.
  return text.empty() ? common::Variant::Null() : common::Variant(std::move(text));
}

// Why a client cannot write the attribute; "" when it can.
std::string ReadOnlyReason(const TAttribute& AAttribute) {
  // An attribute with an Owner is another name of that attribute, so the client is told to write
  // the owner.
  if (AAttribute.Owner)
    return "is another name of \"" + AAttribute.Owner->Name + "\" (they are one value): write \"" +
           AAttribute.Owner->Name + "\"";
  // Client and Key attributes are writable. Store breaks out to the last line.
  switch (AAttribute.Write) {
    case TWrite::Client:
    case TWrite::Key:
      return "";
    case TWrite::Computed:
      return "is worked out by the store and cannot be written";
    case TWrite::Unkept:
      return "is kept by no field of the store and cannot be written";
    case TWrite::Store:
      break;
  }
  return "is set by the store and cannot be written";
}

void AddWritten(TWrittenValues& AValues, const TResource& AResource, const std::string& AName,
                const Poco::Dynamic::Var& AValue, bool AText, const std::string& AIDValue) {
  // The raw name is checked as request text before it is converted and looked up.
  if (std::string problem = common::RequestTextProblem(AName, "an attribute name of the body"); !problem.empty())
    throw EStoreRefusal(400, "unknown-field", problem);
  const std::string name = common::Utf8ToCp1252(AName);
  const TAttribute* attribute = FindAttribute(AResource, name);
  // Nested attributes cannot be written in a flat body and count as unknown.
  if (!attribute || attribute->Nested) Refuse("unknown-field", "\"" + name + "\" is not an attribute of the resource");
  // Attributes are compared, not spellings, so two names that FindAttribute maps to one attribute
  // are refused as well.
  for (const auto& written : AValues)
    if (written.first == attribute) Refuse("invalid-body", "the body names \"" + name + "\" twice");
  // The id column is passed over only when the value's text equals AIDValue exactly. The value is
  // then dropped, not written.
  if (attribute->ReadOnly) {
    // A record read back and sent again repeats its id and what the store set.
    if (common::SameText(attribute->Name, RecordIDColumn(AResource)) && !AIDValue.empty() && !AValue.isEmpty() &&
        AValue.convert<std::string>() == AIDValue)
      return;
    // Another name of a value the body gives as well, and as the same value, is that value.
    if (attribute->Owner) {
      // The value is kept so that TakeOtherNames can compare it with its owner's and drop it.
      AValues.emplace_back(attribute, WrittenValue(*attribute, AValue, AText));
      return;
    }
    Refuse("read-only-field", "\"" + name + "\" " + ReadOnlyReason(*attribute));
  }
  common::Variant value = WrittenValue(*attribute, AValue, AText);
  // For example, an empty CSV field for an Integer attribute that is not Nullable is refused here.
  if (value.IsNull() && !attribute->Nullable)
    Refuse("invalid-value", "\"" + name + "\" always holds a value, which cannot be cleared (null)");
  AValues.emplace_back(attribute, std::move(value));
}

// The other names of a value in a body: each stands only beside its value's own
// name with the same value, and is then dropped (the store is given the value once).
void TakeOtherNames(TWrittenValues& AValues) {
  // For example, a body that gives an owner X=5 and its other name Y=5 keeps only X. Y=6 is
  // refused as a conflict, and Y alone as read-only.
  TWrittenValues kept;
  for (const auto& [attribute, value] : AValues) {
    if (!attribute->Owner) {
      kept.emplace_back(attribute, value);
      continue;
    }
    const TAttribute* owner = attribute->Owner;
    const auto own = std::find_if(AValues.begin(), AValues.end(),
                                  [owner](const auto& AWritten) { return AWritten.first == owner; });
    if (own == AValues.end())
      Refuse("read-only-field", "\"" + attribute->Name + "\" " + ReadOnlyReason(*attribute));
    if (!SameWrittenValue(own->second, value))
      Refuse("invalid-value", "\"" + attribute->Name + "\" and \"" + own->first->Name +
                                  "\" are one value, and the body gives them different values");
  }
  AValues = std::move(kept);
}

void ReadJSONRecord(TWrittenValues& AValues, const TResource& AResource, const std::string& ABody,
                    const std::string& AIDValue) {
  Poco::Dynamic::Var parsed;
  std::optional<std::string> duplicate;
  try {
    // ParseJSON also reports the first name that an object repeats. Both the parse and the
    // duplicate are checked below.
    parsed = ParseJSON(ABody, duplicate);
  } catch (const Poco::Exception& e) {
    Refuse("unreadable-body", "the body cannot be read as JSON (" + e.message() + ")");
  }
  // Which of the two values a peer before the server took is not known.
  if (duplicate) Refuse("invalid-body", "the body names \"" + common::Utf8ToCp1252(*duplicate) + "\" twice");
  Poco::JSON::Object::Ptr object;
  try {
    // extract throws for anything that is not an object, such as an array or a number. That leaves
    // object null, and the body is refused.
    object = parsed.extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
  }
  if (!object) Refuse("unreadable-body", "the body is not a JSON object");
  for (const std::string& name : object->getNames()) {
    const Poco::Dynamic::Var value = object->get(name);
    // Nested objects and arrays are refused, since each attribute takes one value.
    if (value.type() == typeid(Poco::JSON::Object::Ptr) || value.type() == typeid(Poco::JSON::Array::Ptr))
      Refuse("invalid-value", "the value of \"" + common::Utf8ToCp1252(name) + "\" is not a single value");
    // The values go in with AText false, so they are checked by their JSON types.
    AddWritten(AValues, AResource, name, value, false, AIDValue);
  }
}

[[noreturn]] void RefuseXML(const std::string& AFault) {
  Refuse("unreadable-body", "the body cannot be read as XML (" + AFault + ")");
}

// Text of the body as XML gives it: the five named entities and character
// references resolved; any other reference (an entity no document declares
// here, a bare "&") is a fault, not text.
std::string XMLText(std::string_view ARaw, const std::string& AWhere) {
  // FindUnresolvedReference finds the first "&" that begins none of the references taken.
  if (const size_t amp = common::FindUnresolvedReference(ARaw); amp != std::string_view::npos) {
    const size_t semi = ARaw.find(';', amp);
    // The reference is quoted up to its ";" when that lies within 12 bytes, otherwise as the bare
    // "&", which keeps the refusal text short.
    const std::string reference(ARaw.substr(amp, semi == std::string_view::npos || semi - amp > 12 ? 1 : semi - amp + 1));
    RefuseXML(AWhere + " holds \"" + reference + "\", which is no character: only &amp; &lt; &gt; &quot; &apos; and "
                       "character references are taken");
  }
  return common::DecodeXMLEntities(ARaw, true);
}

// A record sent as XML: one root, the resource's record element, whose
// children are <attribute name="..."> elements (null="true" for no value),
// each holding text only. Whatever else the body holds is refused rather
// than passed over, so that nothing the client sent is dropped unseen.
void ReadXMLRecord(TWrittenValues& AValues, const TResource& AResource, const std::string& ABody,
                   const std::string& AIDValue) {
  // The references are resolved here, with the first API's decoder; a fragment
  // keeps what lies beside the root, which a document would drop.
  const unsigned flags = (pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata | pugi::parse_fragment) &
                         ~pugi::parse_escapes;
  pugi::xml_document document;
  // The buffer is read as UTF-8, without conversion; ReadRecordBody has already checked that it is
  // valid UTF-8.
  const pugi::xml_parse_result parsed = document.load_buffer(ABody.data(), ABody.size(), flags, pugi::encoding_utf8);
  // A parse fault reports pugixml's description and its byte offset.
  if (!parsed)
    RefuseXML(std::string(parsed.description()) + " at position " + std::to_string(parsed.offset));
  const std::string recordName = SingularName(AResource);
  pugi::xml_node record;
  // Only the top-level nodes are walked: one element is kept, blank text and any other node kind
  // are passed over, and a doctype, a second element or non-blank text is refused.
  for (pugi::xml_node node : document.children()) {
    switch (node.type()) {
      case pugi::node_doctype:
        // RefuseXML does not return, so no case runs into the next.
        RefuseXML("a document type declaration is not taken");
      case pugi::node_element:
        if (record) RefuseXML("a second root element <" + std::string(node.name()) + "> (a body holds one record)");
        record = node;
        break;
      case pugi::node_pcdata:
        // parse_ws_pcdata keeps blank text beside the root, and it is passed over here.
        if (common::Trim(node.value()).empty()) break;
        [[fallthrough]];
      case pugi::node_cdata:
        RefuseXML("text outside the root element");
      default:
        break;
    }
  }
  if (!record) RefuseXML("it holds no element");
  if (record.name() != recordName)
    Refuse("invalid-body", "the root element <" + common::Utf8ToCp1252(record.name()) + "> is not <" + recordName + ">");
  // The record element itself takes no XML attributes.
  if (record.first_attribute())
    Refuse("invalid-body", "<" + recordName + "> has the XML attribute " + common::Utf8ToCp1252(record.first_attribute().name()) +
                               ", which is not taken");
  for (pugi::xml_node field : record.children()) {
    // Whitespace between the <attribute> elements is allowed; any other node inside the record is
    // refused.
    if (field.type() == pugi::node_pcdata && common::Trim(field.value()).empty()) continue;
    if (field.type() != pugi::node_element)
      Refuse("invalid-body", "<" + recordName + "> holds text outside its <attribute> elements");
    if (std::string_view(field.name()) != "attribute")
      Refuse("invalid-body", "<" + recordName + "> holds the element <" + common::Utf8ToCp1252(field.name()) +
                                 ">; a value is an <attribute name=\"...\"> element");
    std::optional<std::string> name;
    bool isNull = false;
    for (pugi::xml_attribute property : field.attributes()) {
      const std::string_view what = property.name();
      // A second name attribute falls to the refusal below, and so does null with any value other
      // than true or false.
      if (what == "name" && !name) {
        // With parse_escapes off, attribute values come raw, so their references are resolved
        // through XMLText.
        name = XMLText(property.value(), "an attribute's name");
      } else if (what == "null" && (std::string_view(property.value()) == "true" || std::string_view(property.value()) == "false")) {
        isNull = std::string_view(property.value()) == "true";
      } else {
        Refuse("invalid-body", "an <attribute> element has the XML attribute " + common::Utf8ToCp1252(what) + "=\"" +
                                   common::Utf8ToCp1252(property.value()) + "\"; it takes name and null=\"true\" or \"false\"");
      }
    }
    if (!name) Refuse("invalid-body", "an <attribute> element has no name");
    const std::string quoted = "the value of \"" + common::Utf8ToCp1252(*name) + "\"";
    std::string value;
    // The value joins all text and CDATA children. CDATA is taken as it is, without resolving
    // references.
    for (pugi::xml_node part : field.children()) {
      if (part.type() == pugi::node_pcdata)
        value += XMLText(part.value(), quoted);
      else if (part.type() == pugi::node_cdata)
        value += part.value();
      else
        Refuse("invalid-value", quoted + " holds the element <" + common::Utf8ToCp1252(part.name()) + ">, not text");
    }
    if (isNull && !value.empty()) Refuse("invalid-value", quoted + " is null=\"true\" and holds text");
    // The value goes in as text (AText true), so it is read by the attribute's type. null="true"
    // gives an empty Var.
    AddWritten(AValues, AResource, *name, isNull ? Poco::Dynamic::Var() : Poco::Dynamic::Var(value), true, AIDValue);
  }
}

}  // namespace

Poco::Dynamic::Var ParseJSON(const std::string& AText, std::optional<std::string>& ADuplicate) {
  // A fresh handler for each parse, so Duplicate holds only this text's first repeated name.
  Poco::SharedPtr<TDuplicateNoting> handler = new TDuplicateNoting();
  Poco::JSON::Parser parser(handler);
  // parse throws Poco exceptions for text that is not JSON, and ADuplicate is set only when the
  // parse succeeds.
  Poco::Dynamic::Var parsed = parser.parse(AText);
  ADuplicate = handler->Duplicate;
  return parsed;
}

std::span<const TServedFormat> ServedFormats() {
  return kServed;
}

const char* MediaTypeOf(TFormat AFormat) {
  for (const TServedFormat& served : kServed)
    if (served.Format == AFormat) return served.MediaType;
  // A format that is not in the table is answered as JSON.
  return "application/json";
}

std::optional<TFormat> NegotiateAnswer(std::string_view AAccept) {
  // A missing or blank Accept header takes JSON.
  if (common::Trim(AAccept).empty()) return TFormat::JSON;
  std::optional<TFormat> best;
  double bestQuality = 0;
  for (const std::string& range : common::SplitText(std::string(AAccept), ',')) {
    const size_t semicolon = range.find(';');
    const std::string type = common::LowerCase(common::Trim(range.substr(0, semicolon)));
    double quality = 1;
    if (semicolon != std::string::npos) {
      for (const std::string& param : common::SplitText(range.substr(semicolon + 1), ';')) {
        const std::string p = common::LowerCase(common::Trim(param));
        if (p.rfind("q=", 0) != 0) continue;
        const std::string value = common::Trim(p.substr(2));
        // A q value that does not read as a number gives 0, which drops the range. For example,
        // "text/csv;q=0.5, application/json;q=0.9" picks JSON.
        if (std::from_chars(value.data(), value.data() + value.size(), quality).ec != std::errc()) quality = 0;
      }
    }
    // q=0 means not acceptable, so the range is skipped.
    if (quality <= 0) continue;
    std::optional<TFormat> format;
    // application/problem+json is the form of a fault, no representation of a
    // record: a header that takes it alone takes none of them (406).
    if (type == "*/*" || type == "application/*") format = TFormat::JSON;
    for (const TServedFormat& served : kServed)
      if (type == served.MediaType) format = served.Format;
    if (type == "text/*") format = TFormat::CSV;
    // Only a strictly higher quality replaces the best, so on a tie the range listed first wins:
    // "text/csv, application/json" gives CSV.
    if (format && quality > bestQuality) {
      best = format;
      bestQuality = quality;
    }
  }
  return best;
}

std::optional<TFormat> BodyFormat(std::string_view AContentType) {
  // Parameters after ";", such as a charset, are ignored. The type is matched exactly apart from
  // case, and an unknown type gives nullopt.
  const std::string type = common::LowerCase(common::Trim(AContentType.substr(0, AContentType.find(';'))));
  for (const TServedFormat& served : kServed)
    if (type == served.MediaType) return served.Format;
  return std::nullopt;
}

void AppendJSONString(std::string& AOut, std::string_view AText) {
  static constexpr char kHex[] = "0123456789abcdef";
  AOut += '"';
  // Runs of plain ASCII go over as they stand; CP1252 bytes above it become UTF-8.
  using namespace common::byte_scan;
  // next tests 64-bit words for the first byte that needs work: a control byte below 0x20, a byte
  // with its high bit set, a quote or a backslash.
  const auto next = [&](size_t AFrom) {
    return FindFirst(AText, AFrom,
                     [](uint64_t w) { return HasBelow(w, 0x20) | HasHigh(w) | HasByte(w, '"') | HasByte(w, '\\'); });
  };
  size_t plain = 0;
  for (size_t i = next(0); i != std::string_view::npos; i = next(i + 1)) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    // The plain bytes since the last special byte are appended as one run.
    AOut.append(AText.data() + plain, i - plain);
    plain = i + 1;
    // A byte above 0x7F is one CP1252 character and is written as its UTF-8 form.
    if (c >= 0x80) {
      common::AppendCp1252AsUtf8(AOut, AText.substr(i, 1));
    } else if (c == '"' || c == '\\') {
      AOut += '\\';
      AOut += static_cast<char>(c);
    } else {
      AOut += "\\u00";
      AOut += kHex[c >> 4];
      AOut += kHex[c & 15];
    }
  }
  // The plain tail after the last special byte.
  AOut.append(AText.data() + plain, AText.size() - plain);
  AOut += '"';
}

std::string WriteCollection(TFormat AFormat, const TResource& AResource,
                            const std::vector<const TAttribute*>& AFields, const std::vector<TRecord>& ARecords,
                            const std::string& ANext) {
  std::string out;
  switch (AFormat) {
    case TFormat::JSON: {
      // The reserve guesses 24 bytes per value, only to cut down on reallocations.
      out.reserve(64 + ARecords.size() * AFields.size() * 24);
      out += "{\"data\":[";
      for (size_t i = 0; i < ARecords.size(); ++i) {
        if (i > 0) out += ',';
        AppendJSONRecord(out, ARecords[i]);
      }
      out += "],\"next\":";
      // next is null when there is no further page.
      if (ANext.empty())
        out += "null";
      else
        AppendJSONString(out, ANext);
      out += '}';
      return out;
    }
    case TFormat::XML: {
      const std::string collection = PluralName(AResource);
      out = kXMLDeclaration;
      out += '<' + collection;
      // The next page's link is carried as an attribute of the collection element.
      if (!ANext.empty()) out += " next=\"" + script::XMLRecordAttribute(Utf8(ANext)) + '"';
      // An empty collection is written as a self-closing element.
      if (ARecords.empty()) return out + "/>";
      out += '>';
      for (const TRecord& record : ARecords) AppendXMLRecord(out, AResource, record);
      return out + "</" + collection + '>';
    }
    case TFormat::CSV: {
      std::vector<std::string> header;
      // The header is built from AFields and each line from its record's values, so the records
      // are expected to hold those fields in the same order.
      for (const TAttribute* field : AFields) header.push_back(Utf8(field->Name));
      AppendCSVLine(out, header);
      for (const TRecord& record : ARecords) {
        std::vector<std::string> line;
        for (const auto& [attribute, value] : record.Values) line.push_back(PlainValue(*attribute, value));
        AppendCSVLine(out, line);
      }
      return out;
    }
  }
  return out;
}

std::string WriteRecord(TFormat AFormat, const TResource& AResource, const TRecord& ARecord) {
  std::string out;
  switch (AFormat) {
    case TFormat::JSON:
      AppendJSONRecord(out, ARecord);
      return out;
    case TFormat::XML:
      out = kXMLDeclaration;
      AppendXMLRecord(out, AResource, ARecord);
      return out;
    case TFormat::CSV: {
      std::vector<const TAttribute*> fields;
      for (const auto& value : ARecord.Values) fields.push_back(value.first);
      // A single record in CSV is a header line and one record line, the shape ReadRecordBody
      // takes as a CSV body.
      return WriteCollection(TFormat::CSV, AResource, fields, {ARecord}, "");
    }
  }
  return out;
}

std::string EntityTag(const TRecord& ARecord) {
  std::string json;
  // The tag is hashed from the record's JSON form, so it covers every name and value in order.
  AppendJSONRecord(json, ARecord);
  // FNV-1a: a change of any value changes the tag.
  uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : json) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char buffer[24];
  // The hash is written as 16 hex digits inside quotes, as an HTTP entity tag is quoted.
  std::snprintf(buffer, sizeof buffer, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return buffer;
}

TWrittenValues ReadRecordBody(TFormat AFormat, const TResource& AResource, const std::string& ABody,
                              const std::string& AIDValue) {
  // A body is UTF-8, whatever its representation, as the first API reads it.
  if (const size_t bad = common::FindInvalidUtf8(ABody); bad != std::string::npos)
    Refuse("unreadable-body", "the body is not UTF-8 (byte " + common::ByteText(static_cast<unsigned char>(ABody[bad])) +
                                  " at position " + std::to_string(bad) + ")");
  TWrittenValues values;
  switch (AFormat) {
    case TFormat::JSON:
      ReadJSONRecord(values, AResource, ABody, AIDValue);
      break;
    case TFormat::XML:
      ReadXMLRecord(values, AResource, ABody, AIDValue);
      break;
    case TFormat::CSV: {
      const std::vector<std::vector<std::string>> lines = ReadCSV(ABody);
      // ReadCSV skips blank lines, so a trailing line break still leaves exactly two lines.
      if (lines.size() != 2) Refuse("unreadable-body", "a CSV body is a header line and one record line");
      if (lines[0].size() != lines[1].size()) Refuse("unreadable-body", "the CSV record line has not as many fields as its header");
      for (size_t i = 0; i < lines[0].size(); ++i)
        AddWritten(values, AResource, lines[0][i], Poco::Dynamic::Var(lines[1][i]), true, AIDValue);
      break;
    }
  }
  // Other names are resolved only after the whole body is read, because an owner may come after
  // its other name.
  TakeOtherNames(values);
  // A body whose only values were dropped (a repeated id, other names) also sets nothing and is
  // refused.
  if (values.empty()) Refuse("invalid-body", "the body sets no attribute of the resource");
  // The store shows such records by the month of that date: one of a month it
  // does not show could not be read again once stored.
  if (ReadByMonth(AResource))
    for (const auto& [attribute, value] : values)
      if (common::SameText(attribute->Name, kPeriodAttribute) && !value.IsNull() && !InStoreMonths(value.FloatValue()))
        Refuse("invalid-value", "the value of \"" + attribute->Name + "\" is not a date from 1900 to 9999");
  return values;
}

void StoreFilterValues(const TResource& AResource, std::vector<TFilterTerm>& ATerms) {
  for (TFilterTerm& term : ATerms) {
    const TAttribute* attribute = FindAttribute(AResource, term.Column);
    // Only DateTime columns whose value is an instant with an offset are rewritten as the local
    // store text; a bare day stays as sent. On a server at UTC+1, "2024-03-01T09:00:00Z" becomes
    // "2024-03-01T10:00:00".
    if (!attribute || attribute->Type != TValueType::DateTime || !IsInstantText(term.Value)) continue;
    term.Value = StoreDateTimeText(*ReadDateTime(term.Value));
  }
}

// Each field's name is escaped once here, with its colon, and reused for every record.
TJSONPageWriter::TJSONPageWriter(const std::vector<const TAttribute*>& AFields) : FFields(AFields) {
  FOut.reserve(16384);
  FOut = "{\"data\":[";
  for (const TAttribute* field : AFields) {
    std::string name;
    AppendJSONString(name, field->Name);
    FNames.push_back(name + ':');
  }
}

void TJSONPageWriter::Add(TRecordReader& AReader) {
  if (!FFirst) FOut += ',';
  FFirst = false;
  FOut += '{';
  common::Variant value;
  std::string_view text;
  bool isText = false;
  for (size_t i = 0; i < FFields.size(); ++i) {
    if (i > 0) FOut += ',';
    FOut += FNames[i];
    // The reader gives either a variant or a text view, and isText tells which.
    AReader.Value(i, value, text, isText);
    if (!isText)
      AppendJSONValue(FOut, *FFields[i], value);
    else if (FFields[i]->Type == TValueType::Text)
      AppendJSONText(FOut, text);
    else
      AppendJSONValue(FOut, *FFields[i], common::Variant(std::string(text)));
  }
  FOut += '}';
}

std::string TJSONPageWriter::Finish(const std::string& ANext) {
  FOut += "],\"next\":";
  if (ANext.empty())
    FOut += "null";
  else
    AppendJSONString(FOut, ANext);
  FOut += '}';
  // FOut is moved out, so the page is finished with this call.
  return std::move(FOut);
}

}  // namespace tarvex::rest::v2
