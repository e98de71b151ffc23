#include "dataaccess/documents/held_file_text.h"

#include "common/cp1252.h"
#include "common/variant_utils.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/attributes.h"
#include "dataaccess/dao_exceptions.h"
#include "dataaccess/dao_types.h"
#include "dataaccess/list_dao.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>

namespace tarvex::dataaccess::documents {

namespace {

using common::Variant;

void AppendStartTag(std::string& AText, const std::string& AName) {
  if (!IsXmlName(AName)) throw EDataAccessObjectException("Invalid XML element name \"" + AName + "\"");
  AText += '<';
  AText += AName;
}

// Text content as the image has it: up to a NUL, with &, < and > as entities
// and the other control characters but tab, line feed and carriage return as
// character references.
void AppendEscaped(std::string& AText, std::string_view AValue) {
  if (const size_t nul = AValue.find('\0'); nul != std::string_view::npos) AValue = AValue.substr(0, nul);
  for (char c : AValue) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      AText += "&amp;";
    } else if (c == '<') {
      AText += "&lt;";
    } else if (c == '>') {
      AText += "&gt;";
    } else if (u < 32 && c != '\t' && c != '\n' && c != '\r') {
      AText += "&#";
      AText += static_cast<char>('0' + u / 10);
      AText += static_cast<char>('0' + u % 10);
      AText += ';';
    } else {
      AText += c;
    }
  }
}

// An element holding a value's text, empty for Null and for a value without text.
void AppendValueElement(std::string& AText, const std::string& AName, const Variant& AValue) {
  AppendStartTag(AText, AName);
  std::string text;
  if (!AValue.IsNull()) {
    try {
      text = common::VariantToTextAsIs(AValue);  // a text as it was given
    } catch (const std::exception&) {
      text.clear();  // a value that does not convert leaves its element empty
    }
  }
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (text.empty()) {
    AText += "/>";
    return;
  }
  AText += '>';
  AppendEscaped(AText, text);
  AText += "</";
  AText += AName;
  AText += '>';
}

// CP1252 text appended as UTF-16LE code units, as Cp1252ToUtf16LE converts it.
void AppendUtf16(std::string& ABytes, std::string_view AText) {
  const size_t at = ABytes.size();
  ABytes.resize(at + AText.size() * 2);
  char* out = ABytes.data() + at;
  for (char c : AText) {
    const auto u = static_cast<unsigned char>(c);
    const uint16_t unit = u < 0x80 || u >= 0xA0 ? u : common::CP1252ToCodePoint(u);
    *out++ = static_cast<char>(unit & 0xFF);
    *out++ = static_cast<char>(unit >> 8);
  }
}

// The same value for the image: same kind, and a float of the same bits
// (0 and -0 are written apart).
bool SameValue(const Variant& A, const Variant& B) {
  if (A.Type() != B.Type()) return false;
  if (A.IsFloat() || A.IsDate())
    return std::bit_cast<uint64_t>(A.FloatValue()) == std::bit_cast<uint64_t>(B.FloatValue());
  return A == B;
}

using TColumn = THeldFileText::TColumn;

std::atomic<size_t> gBudget{size_t{256} << 20};
std::atomic<size_t> gKept{0};

// What a kept line takes: its bytes and the values it was made from.
size_t LineSize(const std::vector<Variant>& AValues, const std::string& ABytes) {
  size_t size =
      sizeof(std::pair<const TRow*, int>) + ABytes.capacity() + AValues.capacity() * sizeof(Variant);
  for (const Variant& value : AValues)
    if (value.IsText()) size += value.TextValue().size();
  return size;
}

std::vector<TColumn> ColumnsOf(TTarvexAbstractDataAccessObject& ADAO) {
  std::vector<std::string> names;
  std::vector<std::string> aliases;
  ADAO.GetAttributeNameList(names);
  ADAO.GetAttributeAliasList(aliases);
  const std::shared_ptr<TAttributes>& attributes = ADAO.Attributes();
  std::vector<TColumn> columns;
  columns.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const TAttributeProperties* props = nullptr;
    if (attributes) {
      const auto index = static_cast<int32_t>(i);
      props = index < attributes->Count() && attributes->Names(index) == name
                  ? attributes->Items(index)
                  : attributes->AttributeByName(name);
    }
    if (props && !props->Persisted) continue;
    columns.push_back(
        {name, i < aliases.size() ? aliases[i] : std::string(), ADAO.GetReferenceDAOForAttribute(name)});
  }
  return columns;
}

}  // namespace

// The file's bytes: CP1252 text gathered, then converted, before each kept line.
class THeldFileText::TOutput {
 public:
  std::string& Text() { return FText; }
  void AppendBytes(const std::string& ABytes) {
    Flush();
    FBytes += ABytes;
  }
  std::string Take() {
    Flush();
    return std::move(FBytes);
  }

 private:
  void Flush() {
    if (FText.empty()) return;
    AppendUtf16(FBytes, FText);
    FText.clear();
  }
  std::string FText;
  std::string FBytes;
};

THeldFileText::~THeldFileText() {
  Clear();
}

void THeldFileText::Clear() {
  FLines.clear();
  gKept -= FKept;
  FKept = 0;
}

void THeldFileText::SetBudget(size_t ABytes) {
  gBudget = ABytes;
}

size_t THeldFileText::Budget() {
  return gBudget;
}

size_t THeldFileText::KeptBytes() {
  return gKept;
}

const std::vector<TColumn>& THeldFileText::Columns(TTarvexAbstractDataAccessObject& ADAO) {
  const auto found = FColumns.find(&ADAO);
  if (found != FColumns.end()) return found->second;
  return FColumns.emplace(&ADAO, ColumnsOf(ADAO)).first->second;
}

std::string THeldFileText::Build(TTarvexAbstractDataAccessObject& ADocument, std::string_view ADeclaration) {
  TOutput output;
  output.Text() += ADeclaration;
  const std::string plural = ADocument.DatasetPluralName();
  const std::string record = ADocument.DatasetName();
  AppendStartTag(output.Text(), plural);
  output.Text() += '>';
  FWritten.clear();
  try {
    AppendStartTag(output.Text(), record);
    AppendRecord(ADocument, output);
    output.Text() += "</" + plural + '>';
  } catch (...) {
    FWritten.clear();
    Clear();
    throw;
  }
  // Only the lines of this build are kept: a line gone from the document goes from here.
  Clear();
  size_t size = 0;
  for (const auto& [list, lines] : FWritten)
    for (const auto& [row, line] : lines) size += line.Size;
  // Kept only within what the budget has left.
  size_t kept = gKept.load();
  bool fits = false;
  while (kept + size <= gBudget.load() && !(fits = gKept.compare_exchange_weak(kept, kept + size))) {
  }
  if (fits) {
    FLines = std::move(FWritten);
    FKept = size;
  }
  FWritten.clear();
  return output.Take();
}

// After the start tag of the record's element: its attributes and its end.
void THeldFileText::AppendRecord(TTarvexAbstractDataAccessObject& ADAO, TOutput& AOutput) {
  const std::string element = ADAO.DatasetName();
  bool content = false;
  auto open = [&] {
    if (!content) AOutput.Text() += '>';
    content = true;
  };
  for (const TColumn& column : Columns(ADAO)) {
    open();
    if (TTarvexAbstractDataAccessObject* child = column.Child) {
      const std::string rows = child->DatasetPluralName();
      AppendStartTag(AOutput.Text(), rows);
      auto* list = dynamic_cast<TTarvexV8ListDAO*>(child);
      TLines& kept = FLines[child];
      TLines& written = FWritten[child];
      // What a line writes is the same for every line of the list.
      const std::vector<TColumn>& columns = Columns(*child);
      bool any = false;
      child->First();
      while (!child->Eof()) {
        if (!any) AOutput.Text() += '>';
        any = true;
        const TRow* row = list && list->RowTable() && list->CurrentPos() >= 0 &&
                                  list->CurrentPos() < list->RowTable()->Rows().Count()
                              ? list->RowTable()->Rows().Items(list->CurrentPos())
                              : nullptr;
        AppendLine(*child, columns, row, kept, written, AOutput);
        child->Next();
      }
      AOutput.Text() += any ? "</" + rows + '>' : std::string("/>");
      continue;
    }
    Variant value;
    if (!ADAO.GetColumnValue(column.Name, value)) value = Variant::Null();
    AppendValueElement(AOutput.Text(), column.Element, value);
  }
  AOutput.Text() += content ? "</" + element + '>' : std::string("/>");
}

// A row of a list: its element as kept when its values are the same.
void THeldFileText::AppendLine(TTarvexAbstractDataAccessObject& AList, const std::vector<TColumn>& AColumns,
                               const TRow* ARow, TLines& AKept, TLines& AWritten, TOutput& AOutput) {
  bool plain = ARow != nullptr;
  for (const TColumn& column : AColumns)
    if (column.Child) plain = false;
  if (!plain) {
    // A line with rows of its own is written whole.
    AppendStartTag(AOutput.Text(), AList.DatasetName());
    AppendRecord(AList, AOutput);
    return;
  }
  std::vector<Variant> values(AColumns.size());
  for (size_t i = 0; i < AColumns.size(); ++i)
    if (!AList.GetColumnValue(AColumns[i].Name, values[i])) values[i] = Variant::Null();

  const auto kept = AKept.find(ARow);
  if (kept != AKept.end() && kept->second.Values.size() == values.size()) {
    bool same = true;
    for (size_t i = 0; same && i < values.size(); ++i) same = SameValue(values[i], kept->second.Values[i]);
    if (same) {
      AOutput.AppendBytes(kept->second.Bytes);
      AWritten[ARow] = std::move(kept->second);
      AKept.erase(kept);
      return;
    }
  }
  const std::string element = AList.DatasetName();
  std::string text;
  AppendStartTag(text, element);
  if (AColumns.empty()) {
    text += "/>";
  } else {
    text += '>';
    for (size_t i = 0; i < AColumns.size(); ++i) AppendValueElement(text, AColumns[i].Element, values[i]);
    text += "</" + element + '>';
  }
  TLine line{std::move(values), {}};
  AppendUtf16(line.Bytes, text);
  line.Size = LineSize(line.Values, line.Bytes);
  AOutput.AppendBytes(line.Bytes);
  AWritten[ARow] = std::move(line);
}

}  // namespace tarvex::dataaccess::documents
