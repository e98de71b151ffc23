#pragma once

#include <string>
#include <vector>

#include "common/serializer.h"

namespace tarvex::common {

// Reads a CSV body (RFC 4180): records end with CR LF, fields are separated by
// "," and may be quoted with '"', a doubled quote standing for one; a quoted
// field may hold commas and line breaks; blanks are kept. The first record
// holds the column names, each further one a record; empty lines are passed
// over. Values arrive as text.
class TCSVDeserializer : public TStringDeserializer {
 public:
  // The longest header and record, in bytes, line end excluded.
  static constexpr size_t kMaxHeaderLength = 4096;
  static constexpr size_t kMaxRecordLength = 1048576;

  TCSVDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName);
  ~TCSVDeserializer() override;

  void First() override;
  void Next() override;
  void GetNameAndValue(std::string& AName, Variant& AValue) override;
  bool EndOfRecord() override;
  bool EndOfCollection() override;

 private:
  // Reads the record at the read position and its CR LF into AFields; an empty
  // line gives no fields.
  void ReadRecord(size_t AMaxLength, std::vector<std::string>& AFields);

  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
  size_t FCurrCol = 0;
};

}  // namespace tarvex::common
