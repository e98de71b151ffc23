/*
 * Turns a REST request on one business object type into a script of object-layer commands. The
 * setters parse the query's attribute, sort and filter lists and the body's records. RefusalText
 * reports the first reason to refuse what was parsed, and one of the four Build*Script methods
 * writes the script. Filter and body values are not inlined but bound by name in FScriptValues,
 * which StartScript empties, so each build starts there and binds as it writes. The fragment
 * methods give the XML, JSON or CSV wrapping by FFormat, and the script sets RESPONSECODE,
 * RESPONSEBODY and errmsg for the answer.
 */
#include "rest/abstract_rest_bo.h"

#include <charconv>

#include "common/cp1252.h"
#include "common/ks_common.h"
#include "common/logging.h"
#include "common/serializer.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/column_value.h"
#include "dataaccess/rda2/rda2.h"
#include "rest/column_domains.h"
#include "rest/name_tables.h"
#include "rest/rest_bo_decorator.h"
#include "rest/script_values.h"

namespace tarvex::rest {

using common::LogMsg;
using common::TAcceptType;
using common::UpperCase;

namespace {

// The script of one operation is built in one go; this is room for most.
constexpr size_t kScriptCapacity = 16384;

// Splits at every ADelimiter; a field that begins with a double quote is read
// up to its closing quote, a doubled quote inside standing for one. Text after
// a closing quote starts the next field, as the query lists have always been
// read. The empty text gives no field; a delimiter at the end gives a last,
// empty field. AUnclosed, when given, tells whether a quote was left open.
std::vector<std::string> SplitQuoted(std::string_view AText, char ADelimiter, bool* AUnclosed = nullptr) {
  // The flag starts false so it reports only this call; it turns true once any quoted field
  // reaches the end without its closing quote.
  if (AUnclosed) *AUnclosed = false;
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < AText.size()) {
    std::string field;
    // Quoted fields: "a""b",c gives a"b and c, and "ab"cd,e gives ab, cd and e, because the text
    // after the closing quote is read as its own field.
    if (AText[i] == '"') {
      ++i;
      bool closed = false;
      while (i < AText.size()) {
        if (AText[i] == '"') {
          if (i + 1 < AText.size() && AText[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += AText[i++];
      }
      if (!closed && AUnclosed) *AUnclosed = true;
    } else {
      size_t end = AText.find(ADelimiter, i);
      if (end == std::string_view::npos) end = AText.size();
      field.assign(AText.substr(i, end - i));
      i = end;
    }
    fields.push_back(std::move(field));
    // A delimiter that ends the text leaves nothing more for the loop to read, so the empty last
    // field is added here: "a," gives a and an empty field, and "," gives two empty fields.
    if (i < AText.size() && AText[i] == ADelimiter) {
      ++i;
      if (i == AText.size()) fields.emplace_back();
    }
  }
  return fields;
}

// Splits at every ADelimiter without quoting; the empty text gives no item.
std::vector<std::string> SplitItems(std::string_view AText, char ADelimiter) {
  if (AText.empty()) return {};
  return common::SplitText(AText, ADelimiter);
}

// Values may hold a backslash; only CR, LF and a double quote make them unfit.
bool HoldsLineBreakOrQuote(std::string_view AText) {
  return AText.find_first_of("\r\n\"") != std::string_view::npos;
}

// A filter's value as the request wrote it.
std::string FilterText(const TFilterDescription& AFilter) {
  return common::VariantToTextAsIs(AFilter.Value);
}

// Names get the stricter check: a backslash also makes them unfit, besides CR, LF and a double
// quote.
bool UnfitName(std::string_view AText) {
  return AText.find_first_of("\r\n\"\\") != std::string_view::npos;
}

// Two record ids name the same record when their texts agree, or both are
// the same whole number (a client may write "010" for 10).
bool SameRecordID(const std::string& A, const std::string& B) {
  // Surrounding space is ignored first, so " 7 " and "7" agree by text; texts that differ agree
  // only when both parse as 64-bit integers of equal value.
  const std::string a = common::Trim(A);
  const std::string b = common::Trim(B);
  if (a == b) return true;
  int64_t x = 0;
  int64_t y = 0;
  return common::TryParseInt64(a, x) && common::TryParseInt64(b, y) && x == y;
}

}  // namespace

bool IsSubsidiaryColumn(std::string_view AAttribute) {
  // Each name is bounded by dots so only whole names match: "sbs_no" becomes ".SBS_NO." and is
  // found, while "SBS" becomes ".SBS." and is not.
  static constexpr std::string_view kSubsidiaryColumns = ".SBSNO.SBS_NO.SBS NO.SUBSIDIARY NUMBER.";
  return kSubsidiaryColumns.find("." + UpperCase(AAttribute) + ".") != std::string_view::npos;
}

TAbstractRESTBO::TAbstractRESTBO(int32_t ABOType)
    : FBOName(common::EntityTypeName(ABOType)), FBOType(ABOType) {}

TAbstractRESTBO::~TAbstractRESTBO() {
  // The lists own plain values only; a failure here has nothing to report.
  try {
    ResetLists();
  } catch (...) {
  }
}

void TAbstractRESTBO::ResetLists() {
  // The setters, run on empty specs, also reset FFilterProblem, which none of the clears below
  // touch. FBOType becomes -1, the number AppendPrologue would then write.
  SetFilterList("");
  SetSortList("");
  SetAttributeList("");
  FAttributes.clear();
  FValues.clear();
  FSorts.clear();
  FFilters.clear();
  FFormat = TAcceptType::atXML;
  FAuthentication = nullptr;
  FBOType = -1;
}

// ---- Setters ----

void TAbstractRESTBO::SetAttributeList(std::string_view ASpec) {
  // Values pair with attributes by index, so a new attribute list drops the old values rather than
  // leave them paired with other names.
  FValues.clear();
  FAttributes = SplitQuoted(ASpec, ',');
}

void TAbstractRESTBO::SetSortList(std::string_view ASpec) {
  FSorts.clear();
  // Each item is column[,direction]; only a direction that begins with DESC after trimming and
  // upper-casing sorts descending: "Name,desc;Qty" sorts Name descending and Qty ascending. An
  // empty item parses to no field and is skipped.
  for (const std::string& item : SplitItems(ASpec, ';')) {
    std::vector<std::string> fields = SplitQuoted(item, ',');
    if (fields.empty()) continue;
    bool ascending = fields.size() < 2 || !UpperCase(common::Trim(fields[1])).starts_with("DESC");
    FSorts.push_back(std::make_unique<TSortDescription>(fields[0], ascending));
  }
}

void TAbstractRESTBO::SetFilterList(std::string_view ASpec) {
  const std::string area = std::string(ClassName()) + ".SetFilterList";
  const std::string prefix = std::string(ClassName()) + ".SetFilters: ";
  LogMsg(9, std::string(ClassName()) + ".SetFilterLists: BEGIN", common::kLogInfo, area);
  LogMsg(9, prefix + "Filter spec = [" + std::string(ASpec) + "]", common::kLogInfo, area);
  // EndLog writes END from its destructor, so every return below, the early one for a complex
  // filter too, is closed in the log.
  struct EndLog {
    const std::string& area;
    const std::string& prefix;
    ~EndLog() { LogMsg(9, prefix + "END", common::kLogInfo, area); }
  } endLog{area, prefix};

  FFilters.clear();
  FFilterProblem.clear();
  // Any opening parenthesis marks the spec as complex: no filter is parsed and FFilters stays
  // empty.
  if (ASpec.find('(') != std::string_view::npos) {
    LogMsg(9, prefix + "Complex filter detected -- Not yet supported", common::kLogInfo, area);
    // Passing it over would answer every record as if it matched.
    FFilterProblem = "Invalid request: the filter \"" + std::string(ASpec) + "\" is a complex filter, which is not supported";
    return;
  }
  std::vector<std::string> items = SplitItems(ASpec, ';');
  LogMsg(9, prefix + std::to_string(items.size()) + " filter specs parsed", common::kLogInfo, area);
  // The first fault found is the one the refusal names.
  auto refuse = [this](std::string AWhy) {
    if (FFilterProblem.empty()) FFilterProblem = "Invalid request: " + std::move(AWhy);
  };
  // An item with a fault is still added when it has a column and an operator, so FFilters may hold
  // filters of a spec that RefusalText refuses; only empty items and items without an operator are
  // left out.
  for (size_t i = 0; i < items.size(); ++i) {
    LogMsg(9, prefix + "     Filter #" + std::to_string(i) + " = [" + items[i] + "]", common::kLogInfo, area);
    if (common::Trim(items[i]).empty()) {
      refuse("filter " + std::to_string(i + 1) + " of \"" + std::string(ASpec) +
             "\" is empty (filters are separated by \";\")");
      continue;
    }
    bool unclosed = false;
    std::vector<std::string> fields = SplitQuoted(items[i], ',', &unclosed);
    if (unclosed) refuse("the filter \"" + items[i] + "\" has a double quote that is not closed");
    if (fields.size() < 2) {
      refuse("the filter \"" + items[i] + "\" names no operator (a filter is column,operator,value)");
      continue;
    }
    if (common::Trim(fields[0]).empty()) refuse("the filter \"" + items[i] + "\" names no column");
    // A name the lookup does not know gives 0. That, and any code FilterOpIsEvaluated rejects, is
    // refused only when no earlier fault is recorded.
    const int32_t op = FilterOpNameToCode(fields[1]);
    if (FFilterProblem.empty()) {
      if (op == 0)
        FFilterProblem = "Invalid request: the filter \"" + items[i] + "\" names no known operator";
      else if (!FilterOpIsEvaluated(op))
        FFilterProblem = "Invalid request: the filter \"" + items[i] + "\" uses the operator " +
                         UpperCase(fields[1]) + ", which is not supported";
    }
    std::string value;
    // Codes 1 to 8 and 14 take a value only from exactly three fields, so a four-field item keeps
    // an empty value; codes 17 and 19 join every field from the third on with kFilterValueJoiner;
    // any other code keeps the empty value.
    if ((op >= 1 && op <= 8) || op == 14) {
      if (fields.size() == 3) value = fields[2];
    } else if (op == 17 || op == 19) {
      for (size_t f = 2; f < fields.size(); ++f) {
        if (f > 2) value += kFilterValueJoiner;
        value += fields[f];
      }
    }
    // The object sets no filter whose value begins with "[": without it the request
    // would reach records the filter keeps out.
    if (!value.empty() && value[0] == '[')
      refuse("the filter \"" + items[i] + "\" cannot be set: a value that begins with \"[\" is not supported");
    LogMsg(9,
           prefix + "     Parsed filter = Attr:" + fields[0] + " Op:" + fields[1] + " Value:[" + value + "]",
           common::kLogInfo, area);
    // The column keeps its case and spaces as written: FindFilter compares it exactly,
    // RecordIDFilter ignores case.
    FFilters.push_back(std::make_unique<TFilterDescription>(fields[0], op, std::move(value)));
  }
}

void TAbstractRESTBO::SetStart(std::string_view ASpec) {
  // Text that does not parse as a 32-bit integer leaves the previous start unchanged.
  if (int32_t value = 0; common::TryParseInt32(ASpec, value)) FStart = value;
}

void TAbstractRESTBO::SetLimit(std::string_view ASpec) {
  // As with the start, unparsable text keeps the previous limit.
  if (int32_t value = 0; common::TryParseInt32(ASpec, value)) FLimit = value;
}

void TAbstractRESTBO::ReadBodyRecord(common::TDeserializer& ADeserializer, std::vector<std::string>& AAttributes,
                                     std::vector<std::string>& AValues) {
  AAttributes.clear();
  AValues.clear();
  std::string name;
  common::Variant value;
  while (!ADeserializer.EndOfRecord()) {
    ADeserializer.GetNameAndValue(name, value);
    // A nameless entry is dropped with its value, keeping both lists the same length and paired by
    // index.
    if (name.empty()) continue;
    AAttributes.push_back(name);
    // A text as it was sent: a text column keeps it as it is, and every other
    // column reads it by its own type (a short date too). A JSON true or false
    // is the text TRUE or FALSE.
    AValues.push_back(common::VariantToTextAsIs(value));
  }
}

void TAbstractRESTBO::SetAttributeValues(common::TDeserializer& ADeserializer) {
  ReadBodyRecord(ADeserializer, FAttributes, FValues);
}

void TAbstractRESTBO::SetAttributeValues(std::vector<std::string> AAttributes, std::vector<std::string> AValues) {
  // No length check is made here; BindBodyValue and ValueProblem allow for fewer values than
  // attributes.
  FAttributes = std::move(AAttributes);
  FValues = std::move(AValues);
}

// ---- Fragments ----

void TAbstractRESTBO::Line(std::string& ABuilder, std::string_view AText) {
  // Every script line ends with CR LF; callers put the indent inside AText.
  ABuilder.append(AText);
  ABuilder.append("\r\n");
}

std::string TAbstractRESTBO::CollectionHeader() const {
  switch (FFormat) {
    case TAcceptType::atXML:
      return "<" + PluralName() + ">";
    case TAcceptType::atJSON:
      return SingularName() + ":[";
    // CSV's header line is the quoted attribute names joined by commas, each quote written with a
    // backslash before it: attributes A and B give \"A\",\"B\".
    case TAcceptType::atCSV: {
      std::string header;
      for (size_t i = 0; i < FAttributes.size(); ++i) {
        if (i > 0) header += ',';
        header += "\\\"" + FAttributes[i] + "\\\"";
      }
      return header;
    }
    default:
      return "";
  }
}

std::string TAbstractRESTBO::RecordHeader() const {
  switch (FFormat) {
    case TAcceptType::atXML:
      return "<" + SingularName() + ">";
    case TAcceptType::atJSON:
      return "{";
    default:
      return "";
  }
}

std::string TAbstractRESTBO::RecordFooter() const {
  switch (FFormat) {
    case TAcceptType::atXML:
      return "</" + SingularName() + ">";
    case TAcceptType::atJSON:
      return "}";
    default:
      return "";
  }
}

std::string TAbstractRESTBO::CollectionFooter() const {
  switch (FFormat) {
    case TAcceptType::atXML:
      return "</" + PluralName() + ">";
    case TAcceptType::atJSON:
      return "]";
    default:
      return "";
  }
}

std::string TAbstractRESTBO::IDHeader() const {
  switch (FFormat) {
    case TAcceptType::atXML:
      // With IDFooter this wraps the ID value in AppendRecordAnswer: XML gives <ATT
      // id='ID'>value</ATT>, JSON gives "ID":"value" with each quote preceded by a backslash, ID
      // being RecordIDColumn().
      return "<ATT id='" + RecordIDColumn() + "'>";
    case TAcceptType::atJSON:
      return "\\\"" + RecordIDColumn() + "\\\":\\\"";
    default:
      return "";
  }
}

std::string TAbstractRESTBO::IDFooter() const {
  switch (FFormat) {
    case TAcceptType::atXML:
      return "</ATT>";
    case TAcceptType::atJSON:
      return "\\\"";
    default:
      return "";
  }
}

// ---- Script building blocks ----

std::string TAbstractRESTBO::BindFilterValue(size_t AIndex) {
  // A name is bound once: the read script binds each filter for SetFilter and then the record ID
  // filter again for Locate, and that second call returns the existing binding.
  std::string name = FilterValueName(AIndex);
  for (const TScriptValue& v : FScriptValues)
    if (v.Name == name) return name;
  FScriptValues.push_back({name, FilterText(*FFilters.at(AIndex))});
  return name;
}

std::string TAbstractRESTBO::BindBodyValue(size_t AIndex) {
  // No reuse check: AppendSetValue binds each body index once per script. An index past FValues
  // binds the empty text.
  std::string name = BodyValueName(AIndex);
  FScriptValues.push_back({name, AIndex < FValues.size() ? FValues[AIndex] : std::string()});
  return name;
}

// Exact, case-sensitive match; the first matching filter wins and AIndex is written only on a
// match.
const TFilterDescription* TAbstractRESTBO::FindFilter(std::string_view AName, size_t* AIndex) const {
  for (size_t i = 0; i < FFilters.size(); ++i) {
    if (FFilters[i]->AttributeName == AName) {
      if (AIndex) *AIndex = i;
      return FFilters[i].get();
    }
  }
  return nullptr;
}

const TFilterDescription* TAbstractRESTBO::RecordIDFilter(size_t* AIndex) const {
  // Only operator code 1 counts, the one WriteTargetProblem's message calls EQ; names compare
  // upper-cased, and a class without a record ID column has no such filter.
  const std::string id = UpperCase(RecordIDColumn());
  if (id.empty()) return nullptr;
  for (size_t i = 0; i < FFilters.size(); ++i) {
    if (FFilters[i]->Op == 1 && UpperCase(FFilters[i]->AttributeName) == id) {
      if (AIndex) *AIndex = i;
      return FFilters[i].get();
    }
  }
  return nullptr;
}

void TAbstractRESTBO::StartScript(std::string& ABuilder) {
  // Must come first in every build: it drops the previous script's text and bindings, whose names
  // would otherwise repeat in FScriptValues.
  ABuilder.clear();
  ABuilder.reserve(kScriptCapacity);
  FScriptValues.clear();
}

void TAbstractRESTBO::AppendPrologue(std::string& ABuilder) {
  Line(ABuilder, "SET BOHandle = CreateBO( " + std::to_string(FBOType) + " )");
}

void TAbstractRESTBO::AppendEpilogue(std::string& ABuilder) {
  Line(ABuilder, "SET rstat = Close( BOHandle )");
  Line(ABuilder, "SET rstat = ClearIncluded( BOHandle )");
}

// Writes nothing and returns false. Callers pair a true return with AppendAfterPostEnd, which
// writes the ELSE and ENDIF for the IF that the step left open.
bool TAbstractRESTBO::AppendAfterPost(std::string&, std::string_view) {
  return false;
}

void TAbstractRESTBO::AppendAfterPostEnd(std::string& ABuilder, const std::string& AIndent) {
  Line(ABuilder, AIndent + "ELSE");
  AppendFailure(ABuilder, AIndent + "  ", "500", "Unable to post the parent BO. Post status = ", "rstat");
  Line(ABuilder, AIndent + "ENDIF");
}

void TAbstractRESTBO::AppendFailure(std::string& ABuilder, const std::string& AIndent, std::string_view ACode,
                                    std::string_view AMessage, std::string_view AStatus) {
  // A command that refused for the request's reason set RESPONSECODE to the
  // refusal's status and answered the reason: that is the answer.
  Line(ABuilder, AIndent + "IF RESPONSECODE = \"200\" THEN");
  // An empty ACode leaves RESPONSECODE at 200; the create script's final block then turns it into
  // 400.
  if (!ACode.empty()) Line(ABuilder, AIndent + "  SET RESPONSECODE = \"" + std::string(ACode) + "\"");
  Line(ABuilder, AIndent + "  SET errmsg = \"" + std::string(AMessage) + "\" + " + std::string(AStatus));
  // In this branch a command has already set its own code, so its status alone becomes the
  // message.
  Line(ABuilder, AIndent + "ELSE");
  Line(ABuilder, AIndent + "  SET errmsg = " + std::string(AStatus));
  Line(ABuilder, AIndent + "ENDIF");
}

bool TAbstractRESTBO::AppendLocate(std::string& ABuilder) {
  // The Locate is indented for the body of the IF that follows Open. Without a record ID filter
  // nothing is written and callers test EOF instead.
  size_t index = 0;
  const TFilterDescription* filter = RecordIDFilter(&index);
  if (!filter) return false;
  Line(ABuilder,
       "  SET rstat = Locate( BOHandle, \"" + filter->AttributeName + "\", " + BindFilterValue(index) + " )");
  return true;
}

bool TAbstractRESTBO::AppendLocateOrFirst(std::string& ABuilder) {
  if (AppendLocate(ABuilder)) return true;
  // With no locate but a record ID column, the cursor moves to the first record; the result stays
  // false, so the delete script tests EOF and then deletes that first record of the filtered set.
  if (!RecordIDColumn().empty()) Line(ABuilder, "  SET rstat = First( BOHandle )");
  return false;
}

void TAbstractRESTBO::AppendFilterLines(std::string& ABuilder) {
  // Unlike the read script, these lines never add the FALSE argument for subsidiary columns.
  for (size_t i = 0; i < FFilters.size(); ++i) {
    const TFilterDescription& f = *FFilters[i];
    Line(ABuilder, "SET rstat = SetFilter( BOHandle, \"" + f.AttributeName + "\", " + std::to_string(f.Op) +
                       ", " + BindFilterValue(i) + " )");
  }
}

// ---- The four scripts ----

void TAbstractRESTBO::BuildReadScript(std::string& ABuilder) {
  StartScript(ABuilder);
  const bool json = FFormat == TAcceptType::atJSON;
  const bool csv = FFormat == TAcceptType::atCSV;

  AppendPrologue(ABuilder);
  Line(ABuilder, "SET rstat = ClearIncluded( BOHandle )");
  for (size_t i = 0; i < FFilters.size(); ++i) {
    const TFilterDescription& f = *FFilters[i];
    // A subsidiary column's filter gets a fourth argument, FALSE.
    Line(ABuilder, "SET rstat = SetFilter( BOHandle, \"" + f.AttributeName + "\", " + std::to_string(f.Op) +
                       ", " + BindFilterValue(i) + (IsSubsidiaryColumn(f.AttributeName) ? ", FALSE" : "") +
                       " )");
  }
  std::string include = "SET rstat = IncludeWithAlias( BOHandle, ";
  // Each attribute is included under an alias by its list position: A and B give
  // "A=ATT0","B=ATT1".
  for (size_t i = 0; i < FAttributes.size(); ++i) {
    if (i > 0) include += ',';
    include += "\"" + FAttributes[i] + "=ATT" + std::to_string(i) + "\"";
  }
  Line(ABuilder, include + ")");
  Line(ABuilder, "SET rstat = Open( BOHandle )");
  Line(ABuilder, "IF rstat = \"SUCCESS\" THEN");
  Line(ABuilder, "  SET RESPONSEBODY = \"" + CollectionHeader() + "\"");
  // first tells the record loop whether a comma must precede the record.
  if (json) Line(ABuilder, "  SET first = \"TRUE\"");
  // FIELDS is still unset here: this only ends the header line.
  if (csv) Line(ABuilder, "  SET RESPONSEBODY = RESPONSEBODY + FIELDS + CHR(13) + CHR(10)");

  // With a record ID filter only the located record is answered and start and limit are not
  // applied; otherwise records are walked until EOF.
  const bool located = AppendLocate(ABuilder);
  if (located) {
    Line(ABuilder, "  IF rstat = \"SUCCESS\" THEN");
  } else {
    Line(ABuilder, "  SET rstat = EOF( BOHandle )");
    Line(ABuilder, "  SET rowcnt = 1");
    // Trace for start 3: two Next calls raise rowcnt to 2 and 3, where rstat becomes TRUE and the
    // walk stops on record 3; EOF is read again and rowcnt reset to 1 so the limit counts from
    // there. A start past the last record ends at EOF and the main loop never runs.
    if (FStart > 1) {
      // Walks to the record numbered start (1-based) of the filtered set.
      Line(ABuilder, "  WHILE rstat = \"FALSE\" DO");
      Line(ABuilder, "    SET rstat = Next( BOHandle )");
      Line(ABuilder, "    SET rstat = EOF( BOHandle )");
      Line(ABuilder, "    IF rstat = \"FALSE\" THEN");
      Line(ABuilder, "      SET rowcnt = IncValue( rowcnt )");
      Line(ABuilder, "      IF rowcnt = " + std::to_string(FStart) + " THEN");
      Line(ABuilder, "        SET rstat = \"TRUE\"");
      Line(ABuilder, "      ENDIF");
      Line(ABuilder, "    ENDIF");
      Line(ABuilder, "  ENDWHILE");
      Line(ABuilder, "  SET rstat = EOF( BOHandle )");
      Line(ABuilder, "  SET rowcnt = 1");
    }
    Line(ABuilder, "  WHILE rstat = \"FALSE\" DO");
  }
  if (json) {
    Line(ABuilder, "    IF first = \"TRUE\" THEN");
    Line(ABuilder, "      SET first = \"FALSE\"");
    Line(ABuilder, "    ELSE");
    Line(ABuilder, "      SET RESPONSEBODY = RESPONSEBODY + \",\"");
    Line(ABuilder, "    ENDIF");
  }
  // A representation without a record format leaves the call without its
  // argument and the line without its end, so the command fails.
  ABuilder.append("    SET FIELDS = GetIncludedAttributesXMLWithIDs( BOHandle, ");
  const std::string formatName = FormatCodeToName(FFormat);
  if (!formatName.empty()) Line(ABuilder, "\"" + formatName + "\" )");
  // CSV writes each record's FIELDS as one line; XML and JSON wrap it in the record header and
  // footer.
  if (csv)
    Line(ABuilder, "    SET RESPONSEBODY = RESPONSEBODY + FIELDS + CHR(13) + CHR(10)");
  else
    Line(ABuilder, "    SET RESPONSEBODY = RESPONSEBODY + \"" + RecordHeader() + "\" + FIELDS + \"" +
                       RecordFooter() + "\"");
  if (located) {
    Line(ABuilder, "  ENDIF");
  } else {
    Line(ABuilder, "    SET rstat = Next( BOHandle )");
    Line(ABuilder, "    SET rstat = EOF( BOHandle )");
    Line(ABuilder, "    SET rowcnt = IncValue( rowcnt )");
    // Trace for limit 2: rowcnt is 2 after the first record and 3 after the second, equal to 2 +
    // 1, so the loop ends. A limit of 0 or less writes no check and reads every remaining record.
    if (FLimit > 0) {
      // 64 bits: the largest limit plus one does not fit the limit's own type.
      Line(ABuilder, "    IF rowcnt = " + std::to_string(int64_t{FLimit} + 1) + " THEN");
      Line(ABuilder, "      SET rstat = \"TRUE\"");
      Line(ABuilder, "    ENDIF");
    }
    Line(ABuilder, "  ENDWHILE");
  }
  // Written even when no record matched, giving an empty collection.
  Line(ABuilder, "  SET RESPONSEBODY = RESPONSEBODY + \"" + CollectionFooter() + "\"");
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET errmsg = \"Unable to open BO.  Open status = \" + rstat");
  Line(ABuilder, "ENDIF");
  Line(ABuilder, "SET rstat = ClearIncluded( BOHandle )");
  AppendEpilogue(ABuilder);
  // The empty THEN branch keeps the answer built above; an errmsg, set here only by a failed Open,
  // replaces it with a 400 answer.
  Line(ABuilder, "IF errmsg = \"\" THEN");
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET RESPONSECODE = \"400\"");
  Line(ABuilder, "  SET RESPONSEBODY = errmsg");
  Line(ABuilder, "ENDIF");
}

void TAbstractRESTBO::BuildCreateScript(std::string& ABuilder) {
  StartScript(ABuilder);
  AppendPrologue(ABuilder);
  AppendFilterLines(ABuilder);
  // Blank names are skipped here and in the SetValue loop, yet the index i still pairs each name
  // with its own body value.
  for (const std::string& col : FAttributes)
    if (!common::Trim(col).empty()) Line(ABuilder, "SET rstat = Include( BOHandle, \"" + col + "\" )");
  Line(ABuilder, "SET rstat = Open( BOHandle )");
  Line(ABuilder, "IF rstat = \"SUCCESS\" THEN");
  Line(ABuilder, "  SET rstat = PushEventResponse( BOHandle, 0, TRUE )");
  Line(ABuilder, "  SET insertstatus = Insert( BOHandle )");
  Line(ABuilder, "  IF insertstatus = \"SUCCESS\" THEN");
  for (size_t i = 0; i < FAttributes.size(); ++i) {
    if (common::Trim(FAttributes[i]).empty()) continue;
    AppendSetValue(ABuilder, "    ", i);
  }
  // A record that sets nothing the resource knows would be stored blank.
  Line(ABuilder, "    IF valueset = \"YES\" THEN");
  Line(ABuilder, "      SET poststatus = Post( BOHandle )");
  Line(ABuilder, "      IF poststatus = \"SUCCESS\" THEN");
  // When AppendAfterPost opens an IF, the answer is written inside it, two spaces deeper.
  const bool parentPosted = AppendAfterPost(ABuilder, "      ");
  AppendRecordAnswer(ABuilder, "        ");
  if (parentPosted) AppendAfterPostEnd(ABuilder, "      ");
  Line(ABuilder, "      ELSE");
  // The store failed (a full disk, say): the server's fault, not the request's.
  AppendFailure(ABuilder, "        ", "500", "Unable to post to primary BO. Post status = ", "poststatus");
  Line(ABuilder, "      ENDIF");
  Line(ABuilder, "    ELSE");
  AppendNothingSet(ABuilder, "      ");
  Line(ABuilder, "    ENDIF");
  Line(ABuilder, "  ELSE");
  // The empty code keeps 200 unless the refusing command changed it, so a failed Insert ends as
  // 400 in the final block.
  AppendFailure(ABuilder, "    ", "", "Unable to put BO in insert mode.  Insert status = ", "insertstatus");
  Line(ABuilder, "  ENDIF");
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET errmsg = \"Unable to open BO.  Open status = \" + rstat");
  Line(ABuilder, "ENDIF");
  AppendEpilogue(ABuilder);
  Line(ABuilder, "IF errmsg = \"\" THEN");
  Line(ABuilder, "ELSE");
  // Only a code still at 200 becomes 400; a 500 from a failed post and a code set by a refusing
  // command are kept.
  Line(ABuilder, "  IF RESPONSECODE = \"200\" THEN");
  Line(ABuilder, "    SET RESPONSECODE = \"400\"");
  Line(ABuilder, "  ENDIF");
  Line(ABuilder, "  SET RESPONSEBODY = errmsg");
  Line(ABuilder, "ENDIF");
}

void TAbstractRESTBO::AppendRecordAnswer(std::string& ABuilder, const std::string& AIndent) {
  // ATTR0 is read from the record after Post, so the answer carries the ID as stored.
  Line(ABuilder, AIndent + "SET ATTR0 = GetValue( BOHandle, \"" + RecordIDColumn() + "\" )");
  // CSV answers the ID alone; XML and JSON nest it in the collection, record and ID fragments, as
  // one record of a collection.
  if (FFormat == TAcceptType::atCSV)
    Line(ABuilder, AIndent + "SET RESPONSEBODY = ATTR0 + CHR(13) + CHR(10)");
  else
    Line(ABuilder, AIndent + "SET RESPONSEBODY = \"" + CollectionHeader() + RecordHeader() + IDHeader() +
                       "\" + ATTR0 + \"" + IDFooter() + RecordFooter() + CollectionFooter() + "\"");
  Line(ABuilder, AIndent + "SET RESPONSECODE=\"200\"");
}

void TAbstractRESTBO::AppendSetValue(std::string& ABuilder, const std::string& AIndent, size_t AIndex) {
  // The value goes in by its bound name, never as literal text; any SetValue that succeeds sets
  // valueset to YES, which the caller tests before Post.
  Line(ABuilder, AIndent + "SET rstat = SetValue( BOHandle, \"" + FAttributes[AIndex] + "\", " +
                     BindBodyValue(AIndex) + " )");
  Line(ABuilder, AIndent + "IF rstat = \"SUCCESS\" THEN");
  Line(ABuilder, AIndent + "  SET valueset = \"YES\"");
  Line(ABuilder, AIndent + "ENDIF");
}

void TAbstractRESTBO::AppendNothingSet(std::string& ABuilder, const std::string& AIndent) {
  // The record put in insert or edit mode is cancelled before the 400 answer.
  Line(ABuilder, AIndent + "SET rstat = Cancel( BOHandle )");
  Line(ABuilder, AIndent + "SET RESPONSECODE = \"400\"");
  Line(ABuilder, AIndent + "SET errmsg = \"Invalid request: the record sets no attribute of the resource\"");
}

void TAbstractRESTBO::BuildUpdateScript(std::string& ABuilder) {
  StartScript(ABuilder);
  AppendPrologue(ABuilder);
  AppendFilterLines(ABuilder);
  // Unlike create, blank attribute names are included and set as well.
  for (const std::string& col : FAttributes)
    Line(ABuilder, "SET rstat = Include( BOHandle, \"" + col + "\" )");
  Line(ABuilder, "SET rstat = Open( BOHandle )");
  Line(ABuilder, "IF rstat = \"SUCCESS\" THEN");
  // Without a record ID filter, the record the cursor is on after Open is edited, provided it is
  // not at EOF.
  if (AppendLocate(ABuilder)) {
    Line(ABuilder, "  IF rstat = \"SUCCESS\" THEN");
  } else {
    Line(ABuilder, "  SET rstat = EOF( BOHandle )");
    Line(ABuilder, "  IF rstat = \"FALSE\" THEN");
  }
  Line(ABuilder, "    SET editstatus = Edit( BOHandle )");
  Line(ABuilder, "    IF editstatus = \"SUCCESS\" THEN");
  for (size_t i = 0; i < FAttributes.size(); ++i) AppendSetValue(ABuilder, "      ", i);
  Line(ABuilder, "      IF valueset = \"YES\" THEN");
  Line(ABuilder, "        SET poststatus = Post( BOHandle )");
  Line(ABuilder, "        IF poststatus = \"SUCCESS\" THEN");
  const bool parentPosted = AppendAfterPost(ABuilder, "          ");
  AppendRecordAnswer(ABuilder, "          ");
  if (parentPosted) AppendAfterPostEnd(ABuilder, "          ");
  Line(ABuilder, "        ELSE");
  AppendFailure(ABuilder, "          ", "500", "Unable to post to primary BO. Post status = ", "poststatus");
  Line(ABuilder, "        ENDIF");
  Line(ABuilder, "      ELSE");
  AppendNothingSet(ABuilder, "        ");
  Line(ABuilder, "      ENDIF");
  Line(ABuilder, "    ELSE");
  AppendFailure(ABuilder, "      ", "500", "Unable to put BO in edit mode.  Edit status = ", "editstatus");
  Line(ABuilder, "    ENDIF");
  Line(ABuilder, "  ELSE");
  // A locate refused for its reason (a document finalised meanwhile) answers that.
  Line(ABuilder, "    IF RESPONSECODE = \"200\" THEN");
  Line(ABuilder, "      SET RESPONSECODE=\"404\"");
  Line(ABuilder, "      SET errmsg = \"Matching record not found\"");
  Line(ABuilder, "    ELSE");
  Line(ABuilder, "      SET errmsg = rstat");
  Line(ABuilder, "    ENDIF");
  Line(ABuilder, "  ENDIF");
  Line(ABuilder, "ELSE");
  // A failed Open is answered 500 here, so the final block only moves errmsg into the body.
  Line(ABuilder, "  SET RESPONSECODE = \"500\"");
  Line(ABuilder, "  SET errmsg = \"Unable to open BO.  Open status = \" + rstat");
  Line(ABuilder, "ENDIF");
  AppendEpilogue(ABuilder);
  Line(ABuilder, "IF errmsg = \"\" THEN");
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET RESPONSEBODY = errmsg");
  Line(ABuilder, "ENDIF");
}

void TAbstractRESTBO::BuildDeleteScript(std::string& ABuilder) {
  StartScript(ABuilder);
  AppendPrologue(ABuilder);
  AppendFilterLines(ABuilder);
  for (const std::string& col : FAttributes)
    Line(ABuilder, "SET rstat = Include( BOHandle, \"" + col + "\" )");
  Line(ABuilder, "SET rstat = Open( BOHandle )");
  Line(ABuilder, "IF rstat = \"SUCCESS\" THEN");
  if (AppendLocateOrFirst(ABuilder)) {
    Line(ABuilder, "  IF rstat = \"SUCCESS\" THEN");
  } else {
    Line(ABuilder, "  SET rstat = EOF( BOHandle )");
    Line(ABuilder, "  IF rstat = \"FALSE\" THEN");
  }
  Line(ABuilder, "    SET rstat = Delete( BOHandle )");
  Line(ABuilder, "    IF rstat = \"SUCCESS\" THEN");
  const bool parentPosted = AppendAfterPost(ABuilder, "      ");
  // Inside an IF opened by AppendAfterPost the line sits two spaces deeper.
  Line(ABuilder, parentPosted ? "        SET RESPONSECODE=\"200\"" : "      SET RESPONSECODE=\"200\"");
  if (parentPosted) AppendAfterPostEnd(ABuilder, "      ");
  Line(ABuilder, "    ELSE");
  // A refused Delete answers 409, with rstat appended to the message.
  Line(ABuilder, "      SET RESPONSECODE=\"409\"");
  Line(ABuilder, "      SET errmsg = \"Conflict, record could not be deleted. \"");
  Line(ABuilder, "      SET errmsg = errmsg + rstat");
  Line(ABuilder, "    ENDIF");
  Line(ABuilder, "  ELSE");
  Line(ABuilder, "    SET RESPONSECODE=\"404\"");
  Line(ABuilder, "    SET errmsg = \"Row not found\"");
  Line(ABuilder, "    SET errmsg = errmsg + rstat");
  Line(ABuilder, "  ENDIF");
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET RESPONSECODE=\"500\"");
  Line(ABuilder, "  SET errmsg = \"Unable to open BO.  Open status = \"");
  Line(ABuilder, "  SET errmsg = errmsg + rstat");
  Line(ABuilder, "ENDIF");
  AppendEpilogue(ABuilder);
  Line(ABuilder, "IF errmsg = \"\" THEN");
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET RESPONSEBODY = errmsg");
  Line(ABuilder, "ENDIF");
}

// ---- Checks before a script is written ----

std::string TAbstractRESTBO::RequireRecordIDColumn() const {
  // Throws ENoRecordIDColumn when the class names no record ID column.
  std::string id = RecordIDColumn();
  if (id.empty()) throw ENoRecordIDColumn(std::string(ClassName()) + " has no record ID column");
  return id;
}

bool TAbstractRESTBO::RequestTextsFit() const {
  // Attribute and filter column names are written inside the script's double-quoted literals; any
  // name with CR, LF, a double quote or a backslash, or any body or filter value with CR, LF or a
  // double quote, fails the whole request.
  for (const std::string& a : FAttributes)
    if (UnfitName(a)) return false;
  for (const std::string& v : FValues)
    if (HoldsLineBreakOrQuote(v)) return false;
  for (const auto& f : FFilters)
    if (UnfitName(f->AttributeName) || HoldsLineBreakOrQuote(FilterText(*f))) return false;
  return true;
}

std::string TAbstractRESTBO::RecordIDValueProblem() const {
  // Applies only with a record ID filter: every body attribute naming the ID column, compared
  // trimmed and upper-cased, must hold the located ID, so filter 10 with body 010 passes and with
  // body 11 is refused. An attribute without a value compares as the empty text.
  const TFilterDescription* filter = RecordIDFilter();
  if (!filter) return "";
  const std::string id = UpperCase(common::Trim(RecordIDColumn()));
  const std::string located = FilterText(*filter);
  for (size_t i = 0; i < FAttributes.size(); ++i) {
    if (UpperCase(common::Trim(FAttributes[i])) != id) continue;
    const std::string& value = i < FValues.size() ? FValues[i] : std::string();
    if (!SameRecordID(value, located))
      return "Invalid request: the body's " + RecordIDColumn() + " \"" + value +
             "\" is not the one of the record the filter locates (\"" + located + "\")";
  }
  return "";
}

std::string TAbstractRESTBO::BodyRecordProblem(const std::vector<std::string>& AAttributes,
                                               const std::vector<std::string>& AValues, size_t ANumber) const {
  const std::string id = UpperCase(common::Trim(RecordIDColumn()));
  // Checked only when the class has a record ID column and RecordIDIsStoreNumber holds.
  if (id.empty() || !RecordIDIsStoreNumber()) return "";
  for (size_t i = 0; i < AAttributes.size(); ++i) {
    if (UpperCase(common::Trim(AAttributes[i])) != id) continue;
    const std::string value = i < AValues.size() ? common::Trim(AValues[i]) : std::string();
    // No value: the store gives the record its number.
    if (value.empty()) continue;
    int64_t number = 0;
    // Digits only, so a sign, an inner space or a decimal point fails; from_chars then fails on
    // int64 overflow, and the number must lie in 1 to rda2::kChosenNumberLimit: "0", "-3" and
    // "1.5" are refused. The message quotes the untrimmed value and names the record by ANumber.
    const bool digits = value.find_first_not_of("0123456789") == std::string::npos;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (!digits || error != std::errc() || end != value.data() + value.size() || number < 1 ||
        number > rda2::kChosenNumberLimit)
      return "Invalid request: the " + RecordIDColumn() + " \"" + AValues[i] + "\" of record " +
             std::to_string(ANumber) + " is not a record id (a whole number from 1 to " +
             std::to_string(rda2::kChosenNumberLimit) + ")";
  }
  return "";
}

std::string TAbstractRESTBO::BodyRecordToCodePage(std::vector<std::string>& AAttributes,
                                                  std::vector<std::string>& AValues, size_t ANumber) {
  const std::string record = "record " + std::to_string(ANumber);
  // Each name, then its value, is checked and converted in place; at the first text
  // UnkeepableUtf8Text refuses, the refusal is returned and earlier entries stay converted.
  for (size_t i = 0; i < AAttributes.size(); ++i) {
    // The refusal quotes the name as the answer writes it: in the code page too.
    if (std::string why = common::UnkeepableUtf8Text(AAttributes[i]); !why.empty())
      return "Invalid request: an attribute name of " + record + " (\"" + common::Utf8ToCp1252(AAttributes[i]) +
             "\") holds " + why;
    AAttributes[i] = common::Utf8ToCp1252(AAttributes[i]);
    // A name past the end of the values has no value to convert.
    if (i >= AValues.size()) continue;
    if (std::string why = common::UnkeepableUtf8Text(AValues[i]); !why.empty())
      return "Invalid request: the value of \"" + AAttributes[i] + "\" in " + record + " holds " + why;
    AValues[i] = common::Utf8ToCp1252(AValues[i]);
  }
  return "";
}

std::string TAbstractRESTBO::ValueProblem() const {
  // Pairs only up to the shorter list and skips blank names; each value is checked against its
  // column's domain for this object type, and the first refusal is returned unchanged.
  for (size_t i = 0; i < FAttributes.size() && i < FValues.size(); ++i) {
    if (common::Trim(FAttributes[i]).empty()) continue;
    const int32_t domain = ResourceColumnDomain(FBOType, FAttributes[i]);
    if (std::string refusal = dataaccess::ColumnValueRefusal(domain, FAttributes[i], FValues[i]); !refusal.empty())
      return refusal;
  }
  return "";
}

std::string TAbstractRESTBO::WriteTargetProblem() const {
  // Update and delete need a record ID filter to aim at one record.
  if (RecordIDFilter()) return "";
  return "Invalid request: an EQ filter on " + RecordIDColumn() + " is required";
}

std::string TAbstractRESTBO::RefusalText(TOperation AOperation) const {
  // Checks run in a fixed order and the first fault is the answer: unfit texts, the filter list's
  // parse fault, the operation's own checks, and only when all pass UnappliedFilterProblem.
  if (!RequestTextsFit())
    return "Invalid request: a column name, filter or value holds a line break or a double quote, "
           "or a name holds a backslash";
  if (!FFilterProblem.empty()) return FFilterProblem;
  std::string problem;
  switch (AOperation) {
    case TOperation::Update:
      // Update checks its target, then that the body keeps the record's ID, then the values.
      problem = WriteTargetProblem();
      if (problem.empty()) problem = RecordIDValueProblem();
      if (problem.empty()) problem = ValueProblem();
      break;
    case TOperation::Delete:
      problem = WriteTargetProblem();
      break;
    case TOperation::Create:
      // Create checks its insert target, then the values; read adds no check of its own.
      problem = InsertTargetProblem();
      if (problem.empty()) problem = ValueProblem();
      break;
    case TOperation::Read:
      break;
  }
  return problem.empty() ? UnappliedFilterProblem() : problem;
}

}  // namespace tarvex::rest
