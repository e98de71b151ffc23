#pragma once

#include <string>
#include <vector>

#include "common/serializer.h"

namespace tarvex::common {

// Writes a header line with the first row's names, then one line per row,
// lines ending with CR LF; a field holding a comma, a quote or a line break is
// quoted, its quotes doubled.
class TCSVSerializer : public TSerializer {
 public:
  TCSVSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName);

  void StartCollection(int AOp) override;
  void StartRow(int AOp) override;
  void SetNameAndValue(const std::string& AName, const Variant& AValue) override;
  void EndRow() override;
  void EndCollection(int AOp) override;

 private:
  void WriteLine(const std::vector<std::string>& AFields);

  bool FHeaderWritten = false;
  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
};

}  // namespace tarvex::common
