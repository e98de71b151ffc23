/*
 * Writes each row as an XML element under one collection element, each field as an element named
 * ATT plus its position in the row, with the field name escaped into its id attribute. StartRow
 * resets the counter that SetNameAndValue advances.
 */
#include "common/xml_serializer.h"

#include "common/serializer_text.h"

namespace tarvex::common {

TXMLSerializer::TXMLSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName)
    : TSerializer(AStream, std::move(APluralName), std::move(ASingularName)) {}

void TXMLSerializer::StartCollection(int) {
  FStream << '<' << FPluralName << '>';
}

void TXMLSerializer::StartRow(int) {
  FStream << '<' << FSingularName << '>';
  FField = 0;
}

void TXMLSerializer::SetNameAndValue(const std::string& AName, const Variant& AValue) {
  // Numbering restarts in each row, so the second field of every row is ATT1.
  std::string element = "ATT" + std::to_string(FField++);
  FStream << '<' << element << " id=\"" << EscapeXMLAttribute(AName) << "\">"
          << EscapeXMLText(ValueText(AValue)) << "</" << element << '>';
}

void TXMLSerializer::EndRow() {
  FStream << "</" << FSingularName << '>';
}

void TXMLSerializer::EndCollection(int) {
  FStream << "</" << FPluralName << '>';
}

}  // namespace tarvex::common
