#pragma once

#include "common/serializer.h"

namespace tarvex::common {

// Writes {"<plural>":[{"<name>":<value>,...},...]}: Booleans as true or false,
// numbers as written, every other value as a string of its text.
class TJSONSerializer : public TSerializer {
 public:
  TJSONSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName);

  void StartCollection(int AOp) override;
  void StartRow(int AOp) override;
  void SetNameAndValue(const std::string& AName, const Variant& AValue) override;
  void EndRow() override;
  void EndCollection(int AOp) override;

 private:
  bool FFirstRow = true;
  bool FFirstValue = true;
};

}  // namespace tarvex::common
