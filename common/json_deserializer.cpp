/*
 * Pulls records out of a JSON body held in FData, moving one cursor, FPosition; a Peek of -1 means
 * the end of the text. First walks the outer object to the first member whose value is an array
 * and enters its first record. GetNameAndValue then reads one member at a time, and Next consumes
 * what is left of the record and enters the next one. When the array or object ends, FRest and
 * FRestAt record how and where, so RequireWholeBody can check the remaining text later.
 */
#include "common/json_deserializer.h"

#include <vector>

#include "common/cp1252.h"
#include "common/serializer_text.h"

namespace tarvex::common {

namespace {

bool IsJSONBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kInvalidEscape[] = "Invalid escape character found while deserializing";
const char kInvalidQuote[] = "Invalid double quote character found while deserializing";

}  // namespace

TJSONDeserializer::TJSONDeserializer(std::istream& AStream, std::string APluralName,
                                     std::string ASingularName)
    : TStringDeserializer(AStream, std::move(APluralName), std::move(ASingularName), "JSON") {}

void TJSONDeserializer::SkipBlanks() {
  while (IsJSONBlank(Peek())) ++FPosition;
}

// A backslash outside a string has its own message; anything else misplaced
// is an invalid character.
void TJSONDeserializer::RaiseMisplaced(size_t APosition) const {
  // A backslash can only mean something inside a string, so finding one here gives the escape
  // message instead of the invalid-character one.
  if (APosition < FData.size() && FData[APosition] == '\\') throw ESEInvalidCharacter(kInvalidEscape);
  RaiseInvalidCharacter(APosition);
}

void TJSONDeserializer::First() {
  FPosition = 0;
  FInCollection = false;
  FRest = TRest::Whole;
  SkipBlanks();
  // Blank or empty input returns with FInCollection false, so EndOfCollection is true at once.
  if (EndOfStream()) return;  // an empty body holds no records
  if (Peek() != '{') RaiseMisplaced(FPosition);
  ++FPosition;
  // Members before the first array-valued one are passed over.
  for (;;) {
    SkipBlanks();
    // An object with no array-valued member holds no records, and FRestAt points just past its
    // closing brace.
    if (Peek() == '}') {
      FRest = TRest::AfterObject;
      FRestAt = FPosition + 1;
      return;
    }
    if (Peek() != '"') RaiseMisplaced(FPosition);
    ReadString();
    SkipBlanks();
    if (Peek() != ':') RaiseMisplaced(FPosition);
    ++FPosition;
    SkipBlanks();
    if (Peek() == '[') {
      ++FPosition;
      FInCollection = true;
      EnterRecord();
      return;
    }
    // Any value that is not an array is stepped over, for example "count": 3 before "items":
    // [...].
    SkipValue();
    SkipBlanks();
    if (Peek() == ',') ++FPosition;
  }
}

void TJSONDeserializer::EnterRecord() {
  SkipBlanks();
  int c = Peek();
  // Reaching the end of text inside the array is Cut, which RequireWholeBody reports as an
  // unexpected end. A ] is AfterArray, with FRestAt just past it, where the outer object's
  // remaining members begin.
  if (c == -1 || c == ']') {
    FInCollection = false;
    FRest = c == -1 ? TRest::Cut : TRest::AfterArray;
    FRestAt = FPosition + 1;
    return;
  }
  if (c != '{') RaiseMisplaced(FPosition);
  ++FPosition;
}

void TJSONDeserializer::Next() {
  // Once the collection has ended, Next does nothing, so extra calls change nothing.
  if (!FInCollection) return;
  std::string name;
  Variant value;
  while (!EndOfRecord()) GetNameAndValue(name, value);
  ++FPosition;  // the record's "}"
  SkipBlanks();
  if (Peek() == ',') ++FPosition;
  EnterRecord();
}

// A second array would hold records that are never read, and text after the body
// object is no part of a JSON body: a caller that stores the records refuses both
// rather than pass them over.
void TJSONDeserializer::RequireWholeBody() {
  if (FRest == TRest::Whole) return;
  if (FRest == TRest::Cut) RaiseUnexpectedEnd();
  // Scanning resumes where the collection ended. For {"a":[{}],"b":[]}, the cursor lands on the
  // comma after ], and the array-valued "b" raises an error naming the position of its opening
  // quote.
  FPosition = FRestAt;
  if (FRest == TRest::AfterArray) {
    for (;;) {
      SkipBlanks();
      if (Peek() == '}') break;
      if (Peek() != ',') RaiseMisplaced(FPosition);
      ++FPosition;
      SkipBlanks();
      if (Peek() != '"') RaiseMisplaced(FPosition);
      const size_t member = FPosition;
      ReadString();
      SkipBlanks();
      if (Peek() != ':') RaiseMisplaced(FPosition);
      ++FPosition;
      SkipBlanks();
      if (Peek() == '[')
        throw ESerializerSyntaxError("A second array of records at position " + std::to_string(member) +
                                     " (a body holds one)");
      SkipValue();
    }
    // Steps over the outer object's closing brace, so only blanks may follow.
    ++FPosition;
  }
  SkipBlanks();
  if (!EndOfStream())
    throw ESerializerSyntaxError("Text after the end of the body at position " + std::to_string(FPosition));
}

bool TJSONDeserializer::EndOfRecord() {
  if (!FInCollection) return true;
  SkipBlanks();
  // Text that ends inside a record is an error, never a quiet end of the record.
  if (EndOfStream()) RaiseUnexpectedEnd();
  return Peek() == '}';
}

bool TJSONDeserializer::EndOfCollection() {
  return !FInCollection;
}

void TJSONDeserializer::GetNameAndValue(std::string& AName, Variant& AValue) {
  SkipBlanks();
  if (Peek() != '"') RaiseMisplaced(FPosition);
  AName = ReadString();
  SkipBlanks();
  if (Peek() != ':') RaiseMisplaced(FPosition);
  ++FPosition;
  SkipBlanks();
  int c = Peek();
  if (c == '"') {
    AValue = Variant(ReadString());
  } else if (c == '-' || IsDigit(c)) {
    // Numbers are kept as their text, so -12.5e3 becomes the string -12.5e3.
    AValue = Variant(ReadWord());
  } else if (c == 't' || c == 'f') {
    // Only the exact word true gives true; false, or any other word starting with t or f, gives
    // false.
    AValue = Variant(ReadWord() == "true");
  } else if (c == '[' || c == '{') {
    // A nested array or object becomes its raw JSON text, brackets included.
    AValue = Variant(ReadNested());
  } else {
    RaiseMisplaced(FPosition);
  }
  SkipBlanks();
  if (Peek() == ',') ++FPosition;
}

std::string TJSONDeserializer::ReadString() {
  std::string text;
  ++FPosition;  // the opening quote
  for (;;) {
    int c = Peek();
    if (c == -1) RaiseUnexpectedEnd();
    ++FPosition;
    if (c == '"') return text;
    if (c != '\\') {
      text += static_cast<char>(c);
      continue;
    }
    int e = Peek();
    if (e == -1) RaiseUnexpectedEnd();
    ++FPosition;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        text += static_cast<char>(e);
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        auto readUnit = [this]() {
          uint32_t unit = 0;
          for (int i = 0; i < 4; ++i) {
            if (EndOfStream()) RaiseUnexpectedEnd();
            int h = HexValue(Peek());
            if (h < 0) throw ESEInvalidCharacter(kInvalidEscape);
            unit = unit * 16 + static_cast<uint32_t>(h);
            ++FPosition;
          }
          return unit;
        };
        uint32_t codePoint = readUnit();
        // A surrogate pair names one code point beyond the basic plane.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && LookingAt("\\u")) {
          size_t pairStart = FPosition;
          FPosition += 2;
          uint32_t low = readUnit();
          if (low >= 0xDC00 && low <= 0xDFFF)
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
          else
            FPosition = pairStart;
        }
        if (!FUtf8) {
          text += CodePointToCP1252(codePoint);
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
          // Half of a pair names no character.
          throw ESerializerSyntaxError("The escape at position " + std::to_string(FPosition - 6) +
                                       " is half of a surrogate pair");
        } else {
          AppendUtf8(text, codePoint);
        }
        break;
      }
      default:
        throw ESEInvalidCharacter(kInvalidEscape);
    }
  }
}

std::string TJSONDeserializer::ReadWord() {
  size_t start = FPosition;
  // A word ends at a blank, a comma, a closing bracket or the end of the text.
  for (int c = Peek(); c != -1 && !IsJSONBlank(c) && c != ',' && c != '}' && c != ']'; c = Peek()) {
    if (c == '"') throw ESEInvalidCharacter(kInvalidQuote);
    if (c == '\\') throw ESEInvalidCharacter(kInvalidEscape);
    ++FPosition;
  }
  return std::string(FData.substr(start, FPosition - start));
}

std::string TJSONDeserializer::ReadNested() {
  size_t start = FPosition;
  std::vector<char> closers;
  do {
    int c = Peek();
    if (c == -1) RaiseUnexpectedEnd();
    if (c == '"') {
      // Strings are kept as written; only their end matters here.
      ++FPosition;
      for (int s = Peek(); s != '"'; s = Peek()) {
        if (s == -1) RaiseUnexpectedEnd();
        // A backslash also skips the character after it, so an escaped quote does not end the
        // string.
        FPosition += s == '\\' ? 2 : 1;
      }
    } else if (c == '[' || c == '{') {
      closers.push_back(c == '[' ? ']' : '}');
    } else if (c == ']' || c == '}') {
      // Each closer must match the most recent opener, so [} raises at the brace.
      if (c != closers.back()) RaiseInvalidCharacter(FPosition);
      closers.pop_back();
    }
    ++FPosition;
  } while (!closers.empty());
  return std::string(FData.substr(start, FPosition - start));
}

void TJSONDeserializer::SkipValue() {
  int c = Peek();
  if (c == '"')
    ReadString();
  else if (c == '[' || c == '{')
    ReadNested();
  else if (c == '-' || IsDigit(c) || (c >= 'a' && c <= 'z'))
    ReadWord();
  else
    RaiseMisplaced(FPosition);
}

}  // namespace tarvex::common
