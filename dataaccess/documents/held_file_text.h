#pragma once

#include "common/variant.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex::dataaccess {
class TTarvexAbstractDataAccessObject;
class TRow;
}  // namespace tarvex::dataaccess

// The bytes of a held document's file, as the record's XML image
// (GetAsString) converted to UTF-16LE, built without formatting again the
// lines that did not change since the last build: the element of each line is
// kept with the values it was made from, and made again only when one of
// them differs.
namespace tarvex::dataaccess::documents {

// The kept lines of all documents together are bounded (SetBudget): a build
// that would keep more than is left keeps none, and the document's next build
// formats every line again. What is kept only saves work; it is never needed.
class THeldFileText {
 public:
  THeldFileText() = default;
  THeldFileText(const THeldFileText&) = delete;
  THeldFileText& operator=(const THeldFileText&) = delete;
  ~THeldFileText();

  // The file's bytes for the current record of ADocument, which begin with
  // ADeclaration (the XML declaration and the list header).
  std::string Build(TTarvexAbstractDataAccessObject& ADocument, std::string_view ADeclaration);
  // Forgets the kept lines.
  void Clear();

  // The bytes all documents may keep of their lines' text (a setting; 256 MiB
  // unless set, 0 keeps none), and what they keep now.
  static void SetBudget(size_t ABytes);
  static size_t Budget();
  static size_t KeptBytes();

  // What an object writes of its record: each persisted attribute by name and
  // element name, and whether it holds rows of a child object.
  struct TColumn {
    std::string Name;
    std::string Element;
    TTarvexAbstractDataAccessObject* Child = nullptr;
  };

 private:
  // A line's element (UTF-16LE) and the values it was made from.
  struct TLine {
    std::vector<common::Variant> Values;
    std::string Bytes;
    // What the line takes of the budget.
    size_t Size = 0;
  };
  // Kept lines by list object and row; a build keeps only the rows it wrote.
  using TLines = std::unordered_map<const TRow*, TLine>;

  class TOutput;
  // What the object writes, found once: an object's attributes and its
  // children do not change while it lives, and the file text lives with it.
  const std::vector<TColumn>& Columns(TTarvexAbstractDataAccessObject& ADAO);
  void AppendRecord(TTarvexAbstractDataAccessObject& ADAO, TOutput& AOutput);
  void AppendLine(TTarvexAbstractDataAccessObject& AList, const std::vector<TColumn>& AColumns,
                  const TRow* ARow, TLines& AKept, TLines& AWritten, TOutput& AOutput);

  std::unordered_map<const TTarvexAbstractDataAccessObject*, std::vector<TColumn>> FColumns;
  std::unordered_map<const TTarvexAbstractDataAccessObject*, TLines> FLines;
  std::unordered_map<const TTarvexAbstractDataAccessObject*, TLines> FWritten;
  // What FLines takes of the budget.
  size_t FKept = 0;
};

}  // namespace tarvex::dataaccess::documents
