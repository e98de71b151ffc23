/*
 * Reads a CSV body record by record, on top of TStringDeserializer's read position FPosition.
 * First reads the header into FNames and then the first data record. Next replaces FValues with
 * the next record that is not empty. GetNameAndValue pairs values with names by column index
 * through FCurrCol. First must therefore come before the other calls.
 */
#include "common/csv_deserializer.h"

namespace tarvex::common {

TCSVDeserializer::TCSVDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName)
    : TStringDeserializer(AStream, std::move(APluralName), std::move(ASingularName), "CSV") {}

TCSVDeserializer::~TCSVDeserializer() = default;

void TCSVDeserializer::ReadRecord(size_t AMaxLength, std::vector<std::string>& AFields) {
  AFields.clear();
  // The record's start position is kept to measure its length against AMaxLength.
  const size_t start = FPosition;
  if (EndOfStream()) return;
  // A CR LF at the start of a record is an empty line and gives no fields at all, not one empty
  // field.
  if (LookingAt("\r\n")) {
    FPosition += 2;
    return;
  }
  std::string field;
  bool fieldStart = true;
  for (;;) {
    int c = Peek();
    // A quote opens a quoted field only as the field's first character;
    // elsewhere it is kept as written.
    if (c == '"' && fieldStart) {
      fieldStart = false;
      // A quoted section runs to the quote that is not doubled.
      const size_t opened = FPosition;
      ++FPosition;
      for (;;) {
        int q = Peek();
        if (q == -1)
          throw ESerializerSyntaxError("The quote at position " + std::to_string(opened) +
                                       " opens a CSV field that is never closed");
        ++FPosition;
        if (q != '"') {
          field += static_cast<char>(q);
        } else if (Peek() == '"') {
          field += '"';
          ++FPosition;
        } else {
          break;
        }
      }
      // Characters after the closing quote are added to the same field unquoted: "ab"c gives abc.
      continue;
    }
    bool lineEnd = LookingAt("\r\n");
    // Only CR LF ends a line. A lone LF or CR is kept as part of the field.
    if (c == -1 || c == ',' || lineEnd) {
      AFields.push_back(std::move(field));
      field.clear();
      if (c == ',') {
        ++FPosition;
        fieldStart = true;
        continue;
      }
      // The length is checked once the record ends, before its CR LF is consumed. Quotes, commas
      // and quoted line breaks all count toward it.
      if (FPosition - start > AMaxLength)
        throw ESerializerSyntaxError("The CSV line at position " + std::to_string(start) +
                                     " is longer than " + std::to_string(AMaxLength) + " characters");
      if (lineEnd) FPosition += 2;
      return;
    }
    field += static_cast<char>(c);
    fieldStart = false;
    ++FPosition;
  }
}

void TCSVDeserializer::First() {
  FPosition = 0;
  FNames.clear();
  FValues.clear();
  FCurrCol = 0;
  ReadRecord(kMaxHeaderLength, FNames);
  if (FNames.empty())
    throw ESerializerSyntaxError("The first line in the CSV must contains the column names");
  // Next loads the first data record, so the reader stands on it once First returns.
  Next();
}

void TCSVDeserializer::Next() {
  FCurrCol = 0;
  // Empty lines give empty FValues and are skipped. At the end of the stream, FValues stays empty
  // and EndOfRecord holds.
  do {
    ReadRecord(kMaxRecordLength, FValues);
  } while (FValues.empty() && !EndOfStream());
}

bool TCSVDeserializer::EndOfRecord() {
  return FCurrCol >= FValues.size();
}

bool TCSVDeserializer::EndOfCollection() {
  return EndOfStream() && EndOfRecord();
}

void TCSVDeserializer::GetNameAndValue(std::string& AName, Variant& AValue) {
  if (FCurrCol >= FValues.size()) throw ESerializerSyntaxError("The CSV record has no further value");
  if (FCurrCol >= FNames.size())
    throw ESerializerSyntaxError("Value " + std::to_string(FCurrCol + 1) +
                                 " of the CSV record has no column name");
  AName = FNames[FCurrCol];
  // Every value is passed on as text, whatever it looks like.
  AValue = Variant(FValues[FCurrCol]);
  ++FCurrCol;
}

}  // namespace tarvex::common
