/*
 * Turns the serializer's row calls into CSV lines. StartRow empties the name and value lists, and
 * each SetNameAndValue appends one pair, with the value formatted by ValueText. EndRow writes the
 * names as a header once per collection, then writes the values.
 */
#include "common/csv_serializer.h"

namespace tarvex::common {

TCSVSerializer::TCSVSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName)
    : TSerializer(AStream, std::move(APluralName), std::move(ASingularName)) {}

void TCSVSerializer::StartCollection(int) {
  FHeaderWritten = false;
}

void TCSVSerializer::StartRow(int) {
  FNames.clear();
  FValues.clear();
}

void TCSVSerializer::SetNameAndValue(const std::string& AName, const Variant& AValue) {
  FNames.push_back(AName);
  FValues.push_back(ValueText(AValue));
}

void TCSVSerializer::EndRow() {
  if (!FHeaderWritten) WriteLine(FNames);
  FHeaderWritten = true;
  WriteLine(FValues);
}

void TCSVSerializer::EndCollection(int) {}

void TCSVSerializer::WriteLine(const std::vector<std::string>& AFields) {
  for (size_t i = 0; i < AFields.size(); ++i) {
    const std::string& field = AFields[i];
    if (i > 0) FStream << ',';
    // A field with no comma, quote, CR or LF is written bare. Any other field is quoted and its
    // quotes are doubled, so a,"b is written as "a,""b".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      FStream << field;
      continue;
    }
    FStream << '"';
    for (char c : field) {
      if (c == '"') FStream << '"';
      FStream << c;
    }
    FStream << '"';
  }
  FStream << "\r\n";
}

}  // namespace tarvex::common
