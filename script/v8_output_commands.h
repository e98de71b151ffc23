#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace tarvex::dataaccess {
class TTarvexAbstractDataAccessObject;
class TPlainFieldReader;
}

// How the record output commands write one value in each record format, so
// that a standard reader of the format gets the value back as it was.
namespace tarvex::script {

// Element text: & < > as entities, and a carriage return as a character
// reference, since XML readers turn a bare one into a line feed.
std::string XMLRecordText(std::string_view AValue);
void AppendXMLRecordText(std::string& AOut, std::string_view AValue);
// An attribute value (in double quotes): as element text, and " as &quot;.
std::string XMLRecordAttribute(std::string_view AValue);
// One CSV field: in double quotes, with its quotes doubled, when it holds a
// comma, a quote or a line break; otherwise as it is.
std::string CSVRecordField(std::string_view AValue);
void AppendCSVRecordField(std::string& AOut, std::string_view AValue);

// The largest print layout GETLAYOUT sends.
inline constexpr uintmax_t kMaxLayoutFileSize = 4u << 20;

// How the records of one object are written in one format under one alias
// list: the columns written and the texts around their values, worked out
// once and used for every record while the object, its columns, the alias
// list and the format stay the same. A column that the object reads as a
// plain field is read by its field id, through a reader of those fields made
// with the writer (TPlainFieldReader).
class TRecordWriter {
 public:
  using TDAO = tarvex::dataaccess::TTarvexAbstractDataAccessObject;
  enum class TKind { XML, JSON, CSV, Other };

  // AList is the object's own column list, or another list of names of which
  // only the included columns are written. AFormat is compared exactly.
  TRecordWriter(const std::vector<std::string>& AAliases, TDAO& ADAO, const std::string& AFormat, bool AWithIDs,
                const std::vector<std::string>& AList);
  ~TRecordWriter();

  bool Fits(const std::vector<std::string>& AAliases, const TDAO& ADAO, const std::string& AFormat, bool AWithIDs,
            const std::vector<std::string>& AList) const;
  TKind Kind() const { return FKind; }
  // Appends the text of the object's current record.
  void Write(std::string& AOut);

 private:
  // One column written: the texts around its value.
  struct TColumn {
    std::string Name;
    std::string Open;   // XML: the element's start; JSON: the name and its ":"
    std::string Empty;  // XML: the element of an empty value
    std::string Close;  // XML: the element's end
    int32_t FieldID;    // the field read for it, -1 when the object reads it by name
    size_t ReaderIndex; // the field's index in FReader
  };
  // Reads the column's value as GetColumnValue does, and gives its text as
  // VariantToText writes it: a view of the record's own text where that is the
  // same, else of FText. Valid until the next read.
  bool Read(const TColumn& AColumn, std::string_view& AText);

  TDAO* FDAO;
  int32_t FDatasetID;
  std::vector<std::string> FAliases;
  std::vector<std::string> FColumns;
  std::vector<std::string> FList;
  bool FListIsColumns;
  std::string FFormat;
  bool FWithIDs;
  TKind FKind;
  std::vector<TColumn> FWritten;
  std::unique_ptr<tarvex::dataaccess::TPlainFieldReader> FReader;
  // Scratch of Write, kept so that a record costs no allocation of its own.
  tarvex::common::Variant FValue;
  std::string FText;
};

}  // namespace tarvex::script
