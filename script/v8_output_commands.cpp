/*
 * Writes the current record of a data access object as XML, JSON or CSV text for the script's
 * record commands, and answers a few service commands: item lookup, print layouts, cache lists,
 * row lists and logging. A TRecordWriter works out, once, which columns it writes and the texts
 * around each value. TTarvexV8ScrLang::RecordWriter keeps that writer in FRecordWriter and builds
 * a new one only when Fits rejects the current call. Write then reads every column through Read
 * and escapes each value with the Append helpers, which add to the caller's buffer.
 */
#include "script/v8_output_commands.h"

#include "common/byte_scan.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/serializer_text.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/nested_table_dao.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "script/command_settings.h"
#include "script/parser.h"
#include "script/result_codes.h"
#include "script/tokenizer.h"
#include "script/v8_script_language.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvex::script {

using tarvex::common::LogDebug;
using tarvex::common::SameText;
using tarvex::common::Trim;
using tarvex::common::UpperCase;
using tarvex::common::Variant;
using tarvex::common::VariantToText;

namespace {

constexpr const char* kDebugArea = "V8SCRLANG";

// Copies the text and turns each carriage return into "&#13;": "a\rb" becomes "a&#13;b". It runs
// after EscapeXMLAttribute, so an attribute value keeps its carriage returns.
std::string ReplaceCarriageReturns(std::string AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

std::string ReplaceAll(std::string AText, std::string_view AFrom, std::string_view ATo) {
  size_t at = 0;
  while ((at = AText.find(AFrom, at)) != std::string::npos) {
    AText.replace(at, AFrom.size(), ATo);
    // Scanning resumes after the inserted text, so a replacement is never searched again.
    // Replacing "<" with "&LT;" in "<<" therefore gives "&LT;&LT;" and stops.
    at += ATo.size();
  }
  return AText;
}

// The name=value entry for the name, compared without regard to case; nullptr when there is none.
const std::string* EntryOfName(const std::vector<std::string>& AEntries, std::string_view AName) {
  // Entries without '=' are skipped. When two entries share a name, the first one wins.
  for (const std::string& entry : AEntries) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && SameText(std::string_view(entry).substr(0, eq), AName)) return &entry;
  }
  return nullptr;
}

// Keeps only ASCII letters and digits, so "Item Sid" gives "ItemSid". The result serves as the
// alias of a column that has no alias text.
std::string LettersAndDigits(std::string_view AText) {
  std::string out;
  for (char c : AText)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Bounds-checked access: a missing parameter raises EStringListError carrying the index, instead
// of reading past the vector.
const std::string& Param(const std::vector<std::string>& AParams, size_t AIndex) {
  if (AIndex >= AParams.size())
    throw EStringListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return AParams[AIndex];
}

}  // namespace

std::string XMLRecordText(std::string_view AValue) {
  std::string out;
  // The escaped text is at least as long as the input.
  out.reserve(AValue.size());
  AppendXMLRecordText(out, AValue);
  return out;
}

void AppendXMLRecordText(std::string& AOut, std::string_view AValue) {
  using namespace tarvex::common::byte_scan;
  // Finds the first position at or after AFrom that holds &, <, > or a carriage return, testing a
  // 64-bit word at a time; it gives npos when there is none.
  const auto next = [&](size_t AFrom) {
    return FindFirst(AValue, AFrom, [](uint64_t w) {
      return HasByte(w, '&') | HasByte(w, '<') | HasByte(w, '>') | HasByte(w, '\r');
    });
  };
  size_t plain = 0;  // start of the run of characters written as they are
  for (size_t i = next(0); i != std::string_view::npos; i = next(i + 1)) {
    const char* entity;
    switch (AValue[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      // next stops only on the four bytes above, so the only case left here is the carriage
      // return.
      default:
        entity = "&#13;";
        break;
    }
    // Copies the run of plain characters before the special one. For "a<b": i is 1, so "a" is
    // written, then "&lt;", and plain moves to 2.
    AOut.append(AValue, plain, i - plain);
    AOut += entity;
    plain = i + 1;
  }
  // Writes the tail after the last special character, or the whole value when there was none
  // ("a<b" ends with "b").
  AOut.append(AValue, plain, AValue.size() - plain);
}

std::string XMLRecordAttribute(std::string_view AValue) {
  return ReplaceCarriageReturns(tarvex::common::EscapeXMLAttribute(AValue));
}

std::string CSVRecordField(std::string_view AValue) {
  std::string out;
  AppendCSVRecordField(out, AValue);
  return out;
}

void AppendCSVRecordField(std::string& AOut, std::string_view AValue) {
  using namespace tarvex::common::byte_scan;
  // When the value holds no comma, quote, carriage return or line feed, it is appended unchanged
  // with no quoting.
  const size_t special = FindFirst(
      AValue, 0, [](uint64_t w) { return HasByte(w, ',') | HasByte(w, '"') | HasByte(w, '\r') | HasByte(w, '\n'); });
  if (special == std::string_view::npos) {
    AOut.append(AValue);
    return;
  }
  AOut += '"';
  for (char c : AValue) {
    // Each quote is doubled inside the surrounding quotes: say "hi" becomes "say ""hi""".
    if (c == '"') AOut += '"';
    AOut += c;
  }
  AOut += '"';
}

// ---- The record writer ----

TRecordWriter::TRecordWriter(const std::vector<std::string>& AAliases, TDAO& ADAO, const std::string& AFormat,
                             bool AWithIDs, const std::vector<std::string>& AList)
    : FDAO(&ADAO),
      FDatasetID(ADAO.DatasetID()),
      FAliases(AAliases),
      FColumns(ADAO.Columns()),
      FListIsColumns(&AList == &ADAO.Columns()),
      FFormat(AFormat),
      FWithIDs(AWithIDs),
      FKind(AFormat == "XML"    ? TKind::XML
            : AFormat == "JSON" ? TKind::JSON
            : AFormat == "CSV"  ? TKind::CSV
                                : TKind::Other) {
  // FList is kept only for a foreign list; for the object's own column list, Fits compares
  // FColumns instead.
  if (!FListIsColumns) FList = AList;
  // Only a TTarvexV8DataAccessObject can give plain field ids. For any other object, fields is
  // null and every column is read by name.
  auto* fields = dynamic_cast<tarvex::dataaccess::TTarvexV8DataAccessObject*>(FDAO);
  for (const std::string& name : AList) {
    // Names from a foreign list that are not included columns (compared without case) are not
    // written.
    if (!FListIsColumns) {
      bool included = false;
      for (const std::string& column : FColumns) included = included || SameText(column, name);
      if (!included) continue;
    }
    // The column list holds the names upper-cased; records name their attributes
    // as the script wrote them in its alias list.
    const std::string* entry = EntryOfName(AAliases, name);
    // With the entry "Item Sid=sid", writtenName is "Item Sid" and alias is "sid". Without an
    // entry, both come from the list name itself.
    const std::string writtenName = entry ? entry->substr(0, entry->find('=')) : name;
    std::string alias = entry ? entry->substr(entry->find('=') + 1) : std::string();
    if (alias.empty()) alias = LettersAndDigits(name);
    TColumn column{name, {}, {}, {}, fields ? fields->PlainColumnFieldID(name) : -1, 0};
    // A single reader serves every plain column. It is made at the first one, and ReaderIndex is
    // the position that Add gave that column's field.
    if (column.FieldID >= 0) {
      if (!FReader) FReader = std::make_unique<tarvex::dataaccess::TPlainFieldReader>(*fields);
      column.ReaderIndex = FReader->Add(column.FieldID);
    }
    if (FKind == TKind::XML) {
      const std::string tag = UpperCase(alias);
      // With ids and tag SID, open is <SID id="Item Sid">. Empty is then <SID id="Item Sid"/> and
      // Close is </SID>.
      const std::string open =
          AWithIDs ? "<" + tag + " id=\"" + XMLRecordAttribute(writtenName) + "\"" : "<" + tag;
      column.Open = open + ">";
      column.Empty = open + "/>";
      column.Close = "</" + tag + ">";
    } else if (FKind == TKind::JSON) {
      // CSV and Other need no texts around the value; JSON needs only the quoted name and its
      // colon.
      column.Open = tarvex::common::QuoteJSON(writtenName) + ":";
    }
    FWritten.push_back(std::move(column));
  }
}

TRecordWriter::~TRecordWriter() = default;

bool TRecordWriter::Fits(const std::vector<std::string>& AAliases, const TDAO& ADAO, const std::string& AFormat,
                         bool AWithIDs, const std::vector<std::string>& AList) const {
  // The caller's list counts as the column list only when it is that very vector, which matches
  // the constructor's test.
  const bool listIsColumns = &AList == &ADAO.Columns();
  // An object freed and another made at its place is told apart by its dataset.
  return FDAO == &ADAO && FDatasetID == ADAO.DatasetID() && FWithIDs == AWithIDs && FListIsColumns == listIsColumns && FFormat == AFormat &&
         FAliases == AAliases && FColumns == ADAO.Columns() && (listIsColumns || FList == AList);
}

bool TRecordWriter::Read(const TColumn& AColumn, std::string_view& AText) {
  // A plain field's read sets the value itself.
  if (AColumn.FieldID < 0) FValue = Variant();
  bool isText = false;
  const bool read =
      AColumn.FieldID >= 0 ? FReader->Read(AColumn.ReaderIndex, FValue, AText, isText)
                           : FDAO->GetColumnValue(AColumn.Name, FValue);
  // A stored text is written as it stands, unless VariantToText would write it otherwise.
  if (read && isText && !tarvex::common::TextMayReadAsDate(AText)) return true;
  // The text is wrapped as an OleStr variant, so VariantToText writes it as it would a value from
  // GetColumnValue.
  if (isText) FValue = Variant::Text(std::string(AText), tarvex::common::VarType::OleStr);
  // A failed read gives empty text. Write still uses that text for a CSV field.
  FText = read ? VariantToText(FValue) : std::string();
  // AText now views FText, which the next Read overwrites.
  AText = FText;
  return read;
}

void TRecordWriter::Write(std::string& AOut) {
  // first turns false only after a column is written, so a skipped first column does not leave a
  // leading comma.
  bool first = true;
  for (const TColumn& column : FWritten) {
    std::string_view valueText;
    const bool read = Read(column, valueText);
    // A CSV line keeps a field for every column, or the later values would
    // stand under the wrong headers.
    if (!read && FKind != TKind::CSV) continue;
    switch (FKind) {
      case TKind::XML:
        // An empty or unread value is written as the self-closing element built in the
        // constructor.
        if (valueText.empty()) {
          AOut += column.Empty;
        } else {
          AOut += column.Open;
          AppendXMLRecordText(AOut, valueText);
          AOut += column.Close;
        }
        break;
      case TKind::JSON:
        if (!first) AOut += ',';
        AOut += column.Open;
        tarvex::common::AppendQuotedJSON(AOut, valueText);
        break;
      case TKind::CSV:
        if (!first) AOut += ',';
        AppendCSVRecordField(AOut, valueText);
        break;
      // Other writes nothing, though each column is still read.
      case TKind::Other:
        break;
    }
    first = false;
  }
}

// ---- The record output commands ----

std::string TTarvexV8ScrLang::FormatAttributes(const std::string& AHandle, TDAO* ADAO,
                                               const std::string& AFormat, bool AWithIDs,
                                               const std::vector<std::string>& AList) {
  const std::vector<std::string>* aliases = FindAliases(AHandle);
  // A handle with no aliases recorded answers empty quoted text, without building a writer.
  if (!aliases) return "\"\"";
  return QuoteAnswer(FormatRecord(*aliases, ADAO, AFormat, AWithIDs, AList));
}

TRecordWriter& TTarvexV8ScrLang::RecordWriter(const std::vector<std::string>& AAliases, TDAO* ADAO,
                                              const std::string& AFormat, bool AWithIDs,
                                              const std::vector<std::string>& AList) {
  // The same writer is reused while the object, its dataset, columns, aliases, format, id flag and
  // list stay the same. Any change builds a new writer that replaces the old one.
  if (!FRecordWriter || !FRecordWriter->Fits(AAliases, *ADAO, AFormat, AWithIDs, AList))
    FRecordWriter = std::make_unique<TRecordWriter>(AAliases, *ADAO, AFormat, AWithIDs, AList);
  return *FRecordWriter;
}

std::string TTarvexV8ScrLang::FormatRecord(const std::vector<std::string>& AAliases, TDAO* ADAO,
                                           const std::string& AFormat, bool AWithIDs,
                                           const std::vector<std::string>& AList) {
  std::string text;
  RecordWriter(AAliases, ADAO, AFormat, AWithIDs, AList).Write(text);
  return text;
}

std::string TTarvexV8ScrLang::Process_GetAllAttributesXML(const std::string& AArgs) {
  TDAO* dao = ResolveHandle(AArgs);
  if (!dao) return QuoteAnswer(kRcInvalidHandle);
  std::vector<std::string> names;
  // This list holds every attribute name, but the writer writes only those among the included
  // columns.
  dao->GetAttributeNameList(names);
  return FormatAttributes(AArgs, dao, "XML", false, names);
}

std::string TTarvexV8ScrLang::Process_GetIncludedAttributesXML(const std::string& AArgs) {
  TDAO* dao = ResolveHandle(AArgs);
  if (!dao) return QuoteAnswer(kRcInvalidHandle);
  // The column list is passed as the object's own vector, so the writer takes it as its column
  // list.
  return FormatAttributes(AArgs, dao, "XML", false, dao->Columns());
}

std::string TTarvexV8ScrLang::Process_GetIncludedAttributesXMLWithIDs(const std::string& AArgs) {
  TCallParams scratch;
  // Two parameters: the handle and the format. The format is upper-cased before use, so "xml"
  // matches "XML".
  const auto& params = CallParams(AArgs, 2, "Process_GetIncludedAttributesXMLWithIDs", scratch).Values;
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return QuoteAnswer(kRcInvalidHandle);
  if (ScriptDebugLogged())
    LogDebug("      Collecting all included attributes, with attribute names as IDs, for handle = \"" +
                 params[0] + "\"",
             kDebugArea);
  return FormatAttributes(params[0], dao, UpperCase(params[1]), true, dao->Columns());
}

// ---- Service commands ----

std::string TTarvexV8ScrLang::Process_GetItemAndPrices(const std::string& AArgs) {
  TDAO* dao = FAdapter ? FAdapter->V8TableIDToDAO(4) : nullptr;
  // Without an adapter or without that object, the answer is empty.
  if (!dao) return {};
  const auto params = ParseScriptParams(AArgs, 3, "Process_GetItemAndPrices");
  const std::string number = Trim(params[0]);
  const std::string kind = UpperCase(Trim(params[1]));
  std::string value = Trim(params[2]);
  int32_t unused;
  if (!tarvex::common::TryParseInt32(number, unused) || kind.empty() ||
      std::string_view(".UPC.ALU.SID.").find("." + kind + ".") == std::string_view::npos || value.empty())
    return QuoteAnswer(kRcInvalidParameter);
  // An object that does not open gives an empty answer.
  if (!dao->Open()) return {};

  std::string text = "<INVENTORYITEMS>";
  try {
    // A UPC is left-padded with zeros to 13 characters: "12345" becomes "0000000012345".
    if (kind == "UPC") value = tarvex::common::LPad(value, 13, '0');
    // The inventory names its SID attribute "Item Sid".
    const std::string attribute = kind == "SID" ? "Item Sid" : kind;
    // When no item matches, the answer is just the empty INVENTORYITEMS element.
    if (dao->Locate(attribute, Variant(value))) {
      auto read = [&](const char* AColumn) {
        Variant v;
        dao->GetColumnValue(AColumn, v);
        // Each value is escaped as element text before it goes into the item's XML.
        return XMLRecordText(VariantToText(v));
      };
      const std::string upc = read("UPC");
      text += "<INVENTORYITEM><UPC>" + upc + "</UPC><LOOKUPUPC>" + upc + "</LOOKUPUPC><ITEMSID>" +
              read("Item Sid") + "</ITEMSID><ALU>" + read("ALU") + "</ALU><DESCRIPTION1>" +
              read("Description1") + "</DESCRIPTION1><DESCRIPTION2>" + read("Description2") +
              "</DESCRIPTION2><DESCRIPTION3>" + read("Description3") + "</DESCRIPTION3><DESCRIPTION4>" +
              read("Description4") + "</DESCRIPTION4><ATTR>" + read("Attr") + "</ATTR><SIZE>" + read("Size") +
              "</SIZE><EXTFLAG></EXTFLAG><PRICES><PRICE><IPPRICELVL>1</IPPRICELVL><IPPRICE>" +
              read("Base Price_") +
              "</IPPRICE><IPQTYREQ>0</IPQTYREQ><IPSEASONID>0</IPSEASONID></PRICE></PRICES></INVENTORYITEM>";
    }
  } catch (...) {
    // Closes the object before re-raising, so a failed lookup does not leave it open. The normal
    // path closes it below.
    dao->Close();
    throw;
  }
  dao->Close();
  return QuoteAnswer(text + "</INVENTORYITEMS>");
}

std::string TTarvexV8ScrLang::Process_GetLayout(const std::string& AArgs) {
  // Only a file of the layouts folder itself: scripts come from devices, and a
  // path of their choosing would read any file of the server.
  if (!IsBareFileName(AArgs)) {
    tarvex::common::LogError("Refused print layout name \"" + AArgs + "\"",
                             std::string(ClassName()) + ".Process_GetLayout");
    return "\"\"";
  }
  const std::string path = CommandLayoutsDir(CommandSettings()) + AArgs;
  std::error_code ec;
  // A missing path, or one that is not a regular file, answers empty quoted text.
  if (!std::filesystem::is_regular_file(path, ec)) return "\"\"";
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // kMaxLayoutFileSize is 4u << 20, which is 4194304 bytes. A larger file, or one whose size
  // cannot be read, is logged and answers empty text.
  if (ec || size > kMaxLayoutFileSize) {
    tarvex::common::LogError(
        "Print layout \"" + AArgs + "\" is larger than " + std::to_string(kMaxLayoutFileSize) + " bytes",
        std::string(ClassName()) + ".Process_GetLayout");
    return "\"\"";
  }
  std::ifstream file(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // None of the replacement texts holds a character replaced by a later step, so the four steps do
  // not disturb each other. "&" is left as it is.
  content = ReplaceAll(std::move(content), "<", "&LT;");
  content = ReplaceAll(std::move(content), ">", "&GT;");
  content = ReplaceAll(std::move(content), "\"", "&DQUOT;");
  content = ReplaceAll(std::move(content), "'", "&SQUOT;");
  return QuoteAnswer(content);
}

std::string TTarvexV8ScrLang::Process_CacheList(const std::string& AArgs) {
  try {
    auto params = ParseScriptParams(AArgs, -1, "");
    // An empty parameter list raises here. The exception is caught, logged, and answered as an
    // invalid handle.
    const std::string handle = Param(params, 0);
    // Every parameter after the handle goes to CacheList.
    params.erase(params.begin());
    if (TDAO* dao = ResolveHandle(handle)) return QuoteAnswer(dao->CacheList(params));
  } catch (const std::exception& e) {
    tarvex::common::LogException(e, "Process_CacheList");
  }
  return QuoteAnswer(kRcInvalidHandle);
}

std::string TTarvexV8ScrLang::Process_ListAndClearModified(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, -1, "Process_ListAndClearModified");
  // The name parameter is required. Fewer than two parameters raise before the handle is even
  // checked.
  const std::string& name = Param(params, 1);
  std::string answer;
  // Only the rows of a document (a nested-table object) make a list.
  if (auto* dao = dynamic_cast<tarvex::dataaccess::TTarvexV8NestedTableDAO*>(ResolveHandle(params[0]))) {
    const std::vector<std::string>* aliases = FindAliases(params[0]);
    const std::vector<std::string> none;
    std::string list;
    // An object without a row table lists no rows.
    const int32_t rows = dao->RowTable() ? dao->RowTable()->Rows().Count() : 0;
    for (int32_t i = 0; i < rows; ++i) {
      // Moves the object to each row before FormatRecord reads it. The writer built for the first
      // row is reused for the rest.
      dao->SetCurrentPos(i);
      list += "<" + name + ">" +
              (aliases ? FormatRecord(*aliases, dao, "XML", false, dao->Columns()) : std::string()) + "</" +
              name + ">";
    }
    // A handle that is not a nested-table object leaves the answer as an empty string.
    answer = QuoteAnswer(list);
  }
  LogDebug("      result = " + answer, kDebugArea);
  return answer;
}

std::string TTarvexV8ScrLang::Process_Log(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, -1, "Process_Log");
  // A level that is not an integer becomes 1. The message is required, the fourth parameter is the
  // area, and the third is not used.
  const int32_t level = tarvex::common::StrToIntDef(Param(params, 0), 1);
  const std::string& message = Param(params, 1);
  const std::string area = params.size() > 3 ? params[3] : std::string();
  tarvex::common::LogMsg(level, message, tarvex::common::kLogInfo, area);
  return {};
}

std::string TTarvexV8ScrLang::Process_BOPrint(const std::string& AArgs) {
  // Only checks that there are three parameters, then answers empty.
  ParseScriptParams(AArgs, 3, "Process_BOPrint");
  return {};
}

}  // namespace tarvex::script
