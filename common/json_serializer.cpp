/*
 * Writes records as a JSON object holding one array named by the plural name, each row an object.
 * Calls must nest as StartCollection, then StartRow, SetNameAndValue calls and EndRow for each
 * row, then EndCollection. Two flags put a comma before every row and member except the first.
 */
#include "common/json_serializer.h"

#include "common/serializer_text.h"

namespace tarvex::common {

TJSONSerializer::TJSONSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName)
    : TSerializer(AStream, std::move(APluralName), std::move(ASingularName)) {}

void TJSONSerializer::StartCollection(int) {
  FStream << '{' << QuoteJSON(FPluralName) << ":[";
  FFirstRow = true;
}

void TJSONSerializer::StartRow(int) {
  if (!FFirstRow) FStream << ',';
  FStream << '{';
  FFirstRow = false;
  FFirstValue = true;
}

void TJSONSerializer::SetNameAndValue(const std::string& AName, const Variant& AValue) {
  if (!FFirstValue) FStream << ',';
  FFirstValue = false;
  FStream << QuoteJSON(AName) << ':';
  // Booleans and numbers go out bare so that they read back as JSON types; everything else is
  // quoted text.
  if (AValue.IsBoolean())
    FStream << (AValue.BoolValue() ? "true" : "false");
  else if (AValue.IsInteger() || AValue.IsFloat())
    FStream << ValueText(AValue);
  else
    FStream << QuoteJSON(ValueText(AValue));
}

void TJSONSerializer::EndRow() {
  FStream << '}';
}

void TJSONSerializer::EndCollection(int) {
  FStream << "]}";
}

}  // namespace tarvex::common
