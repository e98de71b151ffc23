#pragma once

#include "common/serializer.h"

namespace tarvex::common {

// Writes <plural><singular><ATT0 id="name">value</ATT0>...</singular>...</plural>,
// the shape the test client sends and TXMLDeserializer reads.
class TXMLSerializer : public TSerializer {
 public:
  TXMLSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName);

  void StartCollection(int AOp) override;
  void StartRow(int AOp) override;
  void SetNameAndValue(const std::string& AName, const Variant& AValue) override;
  void EndRow() override;
  void EndCollection(int AOp) override;

 private:
  int FField = 0;
};

}  // namespace tarvex::common
