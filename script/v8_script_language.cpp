#include "script/v8_script_language.h"

#include "common/ks_common.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/documents/held_work.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/sent_filter.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "script/command_exceptions.h"
#include "script/parser.h"
#include "script/result_codes.h"
#include "script/tokenizer.h"

#include <algorithm>
#include <cmath>

namespace tarvex::script {

using tarvex::common::LogDebug;
using tarvex::common::Trim;
using tarvex::common::UpperCase;
using tarvex::common::Variant;
using tarvex::common::VariantToText;
using tarvex::common::VarType;
using tarvex::dataaccess::TDataObjectState;

namespace {

constexpr const char* kDebugArea = "V8ScrLang";

std::string Quoted(std::string_view AText) {
  return QuoteAnswer(AText);
}
std::string QuotedBool(bool AValue) {
  return Quoted(AValue ? "TRUE" : "FALSE");
}

// The commands that run an operation of the object and answer its result, one
// row each: the code answered when the operation fails and the object recorded
// no error of its own, and whether the command needs an open object (on a
// closed one a move or a post would answer for a record the script never
// opened). Close, Clear and Cancel answer false by design at some layers: for
// them the object's own last error stands (-1).
struct TOperationRow {
  TScriptCommand Command;
  int32_t FailureCode;
  bool NeedsOpenObject;
};
// clang-format off
constexpr TOperationRow kOperations[] = {
    {TScriptCommand::Open,          8,  false},  // UNABLETOOPEN
    {TScriptCommand::Close,         -1, false},
    {TScriptCommand::Clear,         -1, false},
    {TScriptCommand::Edit,          11, false},  // UNABLETOEDIT
    {TScriptCommand::Delete,        13, false},  // UNABLETODELETE
    {TScriptCommand::Cancel,        -1, false},
    {TScriptCommand::Insert,        12, false},  // UNABLETOINSERT
    {TScriptCommand::First,         18, true},   // UNABLETOREADFIRSTROW
    {TScriptCommand::Next,          19, true},   // UNABLETOREADNEXTROW
    {TScriptCommand::Prior,         20, true},   // UNABLETOREADPRIORROW
    {TScriptCommand::Last,          42, true},   // UNABLETOREADLASTROW
    {TScriptCommand::Refresh,       17, false},  // UNABLETOREFRESH
    {TScriptCommand::RefreshRecord, 26, false},  // UNABLETOREFRESHRECORD
    {TScriptCommand::Post,          14, true},   // UNABLETOPOST
    {TScriptCommand::SetValue,      2,  false},  // UNABLETOSETATTRIBUTEVALUE
    {TScriptCommand::SetActive,     8,  false},  // UNABLETOOPEN (a close fails only with a code)
};
// clang-format on

const TOperationRow* OperationOf(TScriptCommand ACommand) {
  for (const auto& row : kOperations)
    if (row.Command == ACommand) return &row;
  return nullptr;
}

int32_t FailureCode(TScriptCommand ACommand, const TTarvexV8ScrLang::TDAO& ADAO) {
  const TOperationRow* operation = OperationOf(ACommand);
  if (ADAO.LastErrorCode() != kScriptResultSuccess || !operation) return ADAO.LastErrorCode();
  return operation->FailureCode;
}

bool InsertingOrEditing(const TTarvexV8ScrLang::TDAO& ADAO) {
  const auto state = ADAO.DataObjectState();
  return state.Contains(TDataObjectState::dosInsert) || state.Contains(TDataObjectState::dosEdit);
}

int32_t ToInteger(const std::string& AText) {
  int32_t value;
  if (!tarvex::common::TryParseInt32(Trim(AText), value))
    throw EConvertError("'" + AText + "' is not a valid integer value");
  return value;
}

const std::string& Param(const std::vector<std::string>& AParams, size_t AIndex) {
  if (AIndex >= AParams.size())
    throw EStringListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return AParams[AIndex];
}

// A property id written as a number or as a property name.
int32_t PropertyID(const std::string& AText) {
  int32_t id;
  if (tarvex::common::TryParseInt32(Trim(AText), id)) return id;
  return TTarvexScriptLanguageCommon::AttributePropertyNameToID(AText);
}

// A property value as the integer GETATTRIBUTEPROEPRTIES keeps.
int32_t PropertyToInteger(const Variant& AValue) {
  if (AValue.IsEmpty()) return 0;
  if (AValue.IsNull()) throw EConvertError("Could not convert variant of type (Null) into type (Integer)");
  if (AValue.IsInteger()) return static_cast<int32_t>(AValue.IntValue());
  if (AValue.IsBoolean()) return AValue.BoolValue() ? -1 : 0;
  if (AValue.IsFloat() || AValue.IsDate()) return static_cast<int32_t>(std::nearbyint(AValue.FloatValue()));
  return ToInteger(AValue.TextValue());
}

const char* DataTypeName(const Variant& AValue) {
  switch (AValue.Type()) {
    case VarType::Int16:
    case VarType::Int32:
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::Int64:
    case VarType::UInt64:
      return "integer";
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
      return "float";
    case VarType::Date:
      return "datetime";
    case VarType::Boolean:
      return "boolean";
    case VarType::AnsiString:
    case VarType::UnicodeString:
      return "string";
    default:
      return "undefined";
  }
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view AText) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = AText.size();
  auto blank = [&](size_t at) { return static_cast<unsigned char>(AText[at]) <= ' '; };
  while (i < n && blank(i)) ++i;
  while (i < n) {
    std::string item;
    if (AText[i] == '"') {
      ++i;
      while (i < n) {
        if (AText[i] == '"') {
          if (i + 1 < n && AText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      while (i < n && !blank(i) && AText[i] != ',') item += AText[i++];
    }
    out.push_back(std::move(item));
    while (i < n && blank(i)) ++i;
    if (i < n && AText[i] == ',') {
      if (i + 1 == n) out.emplace_back();
      ++i;
      while (i < n && blank(i)) ++i;
    }
  }
  return out;
}

std::string BuildValueElement(const std::string& ATag, const std::vector<Variant>& AValues,
                              const std::vector<std::string>& ANames) {
  std::string text = "<" + ATag + ">";
  for (size_t i = 0; i < AValues.size(); ++i) {
    const std::string name =
        i < ANames.size() && !ANames[i].empty() ? ANames[i] : "field" + std::to_string(i);
    const Variant& value = AValues[i];
    if (value.IsNull())
      text += "<" + name + "/>";
    else
      text += "<" + name + " datatype=\"" + DataTypeName(value) + "\">" + VariantToText(value) + "</" + name +
              ">";
  }
  // Quoted as every answer is: the expression reader then takes it as one
  // literal, whatever "+" or quotes the values hold.
  return QuoteAnswer(text + "</" + ATag + ">");
}

// ---- Life cycle ----

TTarvexV8ScrLang::TTarvexV8ScrLang(tarvex::dataaccess::TRdaDBWrapper* AAdapter) : FAdapter(AAdapter) {}

TTarvexV8ScrLang::~TTarvexV8ScrLang() {
  if (!FAdapter) return;
  try {
    FAdapter->ClearAll();
  } catch (const std::exception& e) {
    tarvex::common::LogException(e, std::string(ClassName()) + ".Destroy");
  }
}

void TTarvexV8ScrLang::Execute(bool Reset_All_Values) {
  if (!FAdapter) {
    TTarvexScriptLanguageCommon::Execute(Reset_All_Values);
    return;
  }
  // The whole run is one request on the connection, and it runs on the
  // connection's thread: a script makes thousands of data calls per page, and
  // handing each over to that thread would cost more than the calls themselves.
  std::unique_lock<std::recursive_mutex> request = FAdapter->LockRequest();
  // The held documents the run changes are written once, when it has ended
  // well; a run that raises or ends on an error writes none of them.
  tarvex::dataaccess::documents::THeldWork work(*FAdapter);
  // The run ends as its request's would, on the connection's thread too.
  FAdapter->Host([&, source = tarvex::common::CurrentRunCancelSource()] {
    const tarvex::common::TRunCancelScope scope(source);
    TTarvexScriptLanguageCommon::Execute(Reset_All_Values);
  });
  if (ErrorCode() != 0 || !ErrorMessage().empty()) {
    work.Abandon();
    return;
  }
  if (const std::optional<tarvex::dataaccess::documents::THeldWork::TFailure> failure = work.Complete()) {
    // The answer may not promise what is not written.
    ScriptVars().SetValue("RESPONSECODE", std::to_string(failure->Status));
    ScriptVars().SetValue("RESPONSEBODY", failure->Message);
  }
}

void TTarvexV8ScrLang::FatalError(const std::string& Msg) {
  throw EScriptLanguageException("FATAL!  " + Msg + "\rLines=" + std::to_string(Lines()) +
                                 "\rCommand=" + Command());
}

void TTarvexV8ScrLang::Show_Form_Error(const std::string& Msg) {
  LogDebug("ERROR: " + Msg, "V8SCRLANG");
  throw ETarvexInternalScriptError(Msg);
}

void TTarvexV8ScrLang::AddPermissions(const std::string&, std::string&) {}

// ---- Handles and answers ----

TTarvexV8ScrLang::TDAO* TTarvexV8ScrLang::ResolveHandle(std::string_view AText) {
  std::string_view text = tarvex::dataaccess::TrimmedName(AText);
  std::string value, next;
  for (int conversion = 0; conversion < 5; ++conversion) {
    int32_t handle;
    if (tarvex::common::TryParseInt32(text, handle)) {
      if (handle < 0 || !FAdapter) return nullptr;
      return FAdapter->HandleToDAO(handle);
    }
    // Only a variable's value, never an expression: a value such as
    // Delete( 19 ) must not run a command.
    if (text.empty() || text.find_first_of("(.") != std::string_view::npos) return nullptr;
    // Handle names are short: upper-cased on the stack.
    char upper[64];
    std::string longName;
    std::string_view name;
    if (text.size() <= sizeof upper) {
      for (size_t i = 0; i < text.size(); ++i)
        upper[i] = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 32) : text[i];
      name = std::string_view(upper, text.size());
    } else {
      longName = UpperCase(text);
      name = longName;
    }
    if (!ResolveUserVar(name, next)) return nullptr;
    value.swap(next);
    text = tarvex::dataaccess::TrimmedName(value);
  }
  return nullptr;
}

std::string TTarvexV8ScrLang::ResultFromDAO(TDAO* ADAO, bool AOk) {
  if (AOk) return "\"SUCCESS\"";
  return FailureText(ADAO->LastErrorCode(), ADAO->LastErrorMessage());
}

std::string TTarvexV8ScrLang::FailureText(int32_t ACode, const std::string& AMessage) {
  if (!ScriptResultCodeToName(ACode)) return AMessage;
  std::string name;
  CodeToStr(ACode, name);
  return name;
}

std::optional<std::string> TTarvexV8ScrLang::RefusalAnswer(const TDAO& ADAO) {
  const int32_t code = ADAO.LastErrorCode();
  if (code != tarvex::dataaccess::kDAORefusedValue && code != tarvex::dataaccess::kDAOConflict &&
      code != tarvex::dataaccess::kDAOLimit && code != tarvex::dataaccess::kDAOUnavailable)
    return std::nullopt;
  // The run answers the refusal's status unless the script decides otherwise,
  // and the command answers its reason.
  ScriptVars().SetValue("RESPONSECODE", std::to_string(code));
  return Quoted(ADAO.LastErrorMessage());
}

std::string TTarvexV8ScrLang::QuotedCodeName(int32_t ACode) {
  std::string name;
  CodeToStr(ACode, name);
  return Quoted(name);
}

// ---- Dispatch ----

void TTarvexV8ScrLang::RunCommand(TScriptCommand ACommand, const std::string& AArgs, std::string& AResult) {
  using C = TScriptCommand;
  switch (ACommand) {
    case C::Open:
    case C::Clear:
    case C::Close:
    case C::Edit:
    case C::Insert:
    case C::Delete:
    case C::Cancel:
    case C::Refresh:
    case C::First:
    case C::Next:
    case C::Prior:
    case C::Last:
    case C::Bof:
    case C::Eof:
    case C::IsEmpty:
    case C::RefreshRecord:
    case C::Post:
    case C::GetModified:
    case C::GetInstanceActive:
    case C::GetActive:
    case C::ClearIncluded:
    case C::ClearLastError:
    case C::GetAttributeNameList:
    case C::GetAttributeNamesIncluded:
      AResult = ObjectCommand(ACommand, AArgs);
      break;
    case C::GetValue:
    case C::SetValue:
    case C::Include:
    case C::IncludeInstance:
    case C::Exclude:
    case C::IsAttributeInInstance:
      AResult = AttributeCommand(ACommand, AArgs);
      break;
    case C::CreateBO:
      AResult = Process_CreateBOByID(AArgs);
      break;
    case C::PostAll:
      AResult = Process_PostAll(AArgs);
      break;
    case C::SetActive:
      AResult = Process_SetActive(AArgs);
      break;
    case C::GetValues:
      AResult = Process_GetValues(AArgs);
      break;
    case C::GetAttributeProperty:
      AResult = Process_GetAttributeProperty(AArgs);
      break;
    case C::GetAttributeProperties:
      AResult = Process_GetAttributeProperties(AArgs);
      break;
    case C::GetReferenceBO:
      AResult = Process_GetReferenceBO(AArgs);
      break;
    case C::SetAliases:
      AResult = Process_SetAliases(AArgs);
      break;
    case C::IncludeWithAlias:
      AResult = IncludeWithAliases(AArgs, true);
      break;
    case C::SetFilter:
      AResult = Process_SetFilter(AArgs);
      break;
    case C::Sort:
      AResult = Process_Sort(AArgs);
      break;
    case C::Locate:
      AResult = Process_Locate(AArgs);
      break;
    case C::GetPosition:
      AResult = Process_GetPosition(AArgs);
      break;
    case C::LocatePosition:
      AResult = Process_LocatePosition(AArgs);
      break;
    case C::GetBOPref: {
      const auto params = ParseScriptParams(AArgs, 2, "Process_BOGetPref");
      AResult = Quoted(tarvex::dataaccess::RetailProPreferenceValue(params[1]));
      break;
    }
    case C::Connect:
      ParseScriptParams(AArgs, 3, "Process_Connect");
      // The processor is connected through its wrapper and makes no connection of its own.
      AResult = QuotedBool(FAdapter != nullptr);
      break;
    case C::ScriptErrorCode:
      AResult = Quoted(std::to_string(ErrorCode()));
      break;
    case C::ScriptErrorMessage:
      AResult = Quoted(ErrorMessage());
      break;
    case C::ScriptErrorLine:
      AResult = Quoted(std::to_string(ErrorLine()));
      break;
    // No operation of this system records a process-wide last error.
    case C::GetLastErrorCode:
      AResult = Quoted("0");
      break;
    case C::GetLastErrorMessage:
    case C::GetLastErrorFunction:
      AResult = Quoted("");
      break;
    case C::GetStatus:
      AResult = Quoted(
          "TarvexV8 v3.1\r\nAPIVersion 001.000.000\r\nEnabled            = TRUE\r\nLastErrorCode      = 0\r\n"
          "LastErrorFunction  = \r\nLastErrorMessage   = ");
      break;
    case C::GetAllAttributesXML:
      AResult = Process_GetAllAttributesXML(AArgs);
      break;
    case C::GetIncludedAttributesXML:
      AResult = Process_GetIncludedAttributesXML(AArgs);
      break;
    case C::GetIncludedAttributesXMLWithIDs:
      AResult = Process_GetIncludedAttributesXMLWithIDs(AArgs);
      break;
    case C::GetItemAndPrices:
      AResult = Process_GetItemAndPrices(AArgs);
      break;
    case C::GetLayout:
      AResult = Process_GetLayout(AArgs);
      break;
    case C::CacheList:
      AResult = Process_CacheList(AArgs);
      break;
    case C::ListAndClearModified:
      AResult = Process_ListAndClearModified(AArgs);
      break;
    case C::Log:
    case C::LogEvent:
      AResult = Process_Log(AArgs);
      break;
    case C::Print:
      AResult = Process_BOPrint(AArgs);
      break;
    case C::GetDeviceConfiguration:
      AResult = Process_GetDeviceConfiguration(AArgs);
      break;
    case C::SpreadGlobalDiscount:
      AResult = Process_SpreadGlobalDiscount(AArgs);
      break;
    case C::ForceCommit:
      AResult = Process_ForceCommit(AArgs);
      break;
    // No command of this set pushes an event response, and states are not kept.
    case C::SaveState:
    case C::RestoreState:
    case C::PushEventResponse:
    case C::PopEventResponse:
    case C::ClearEventResponsesForHandle:
    case C::ClearEventResponses:
      AResult.clear();
      break;
    default:
      TTarvexScriptLanguageCommon::RunCommand(ACommand, AArgs, AResult);
      break;
  }
}

// ---- Whole objects and record positions ----

std::string TTarvexV8ScrLang::ObjectCommand(TScriptCommand ACommand, const std::string& AArgs) {
  using C = TScriptCommand;
  // REFRESHRECORD and POST read their parameters; the others take the whole text as the handle.
  std::string_view handle = AArgs;
  TCallParams scratch;
  if (ACommand == C::RefreshRecord) {
    handle = CallParams(AArgs, 3, "Process_BORefreshRecord", scratch).Values[0];
  } else if (ACommand == C::Post) {
    const auto& params = CallParams(AArgs, -1, "Process_BOPost", scratch).Values;
    handle = params.empty() ? std::string_view() : std::string_view(params[0]);
  }
  return ObjectAnswer(ACommand, ResolveHandle(handle));
}

std::string TTarvexV8ScrLang::ObjectAnswer(TScriptCommand ACommand, TDAO* dao) {
  using C = TScriptCommand;
  if (!dao) {
    switch (ACommand) {
      case C::Open:
      case C::Close:
      case C::Clear:
      case C::Edit:
      case C::Delete:
      case C::Cancel:
      case C::Post:
      case C::Bof:
      case C::Eof:
      case C::GetAttributeNameList:
      case C::GetAttributeNamesIncluded:
        return Quoted(kRcInvalidBOHandle);
      case C::GetModified:
      case C::GetInstanceActive:
      case C::GetActive:
      case C::ClearLastError:
        return {};
      default:
        return Quoted(kRcInvalidHandle);
    }
  }
  // Each command answers for its own operation, never for an earlier failure.
  if (const TOperationRow* operation = OperationOf(ACommand)) {
    dao->ClearError();
    if (operation->NeedsOpenObject && !dao->DataObjectState().Contains(TDataObjectState::dosActive))
      return QuotedCodeName(operation->FailureCode);
  }
  // The answer of the operations that answer SUCCESS or the failure's name.
  auto successOrName = [&](bool ok) { return ok ? Quoted(kRcSuccess) : OperationFailure(ACommand, *dao); };
  // Those that answer ResultFromDAO in quotes either way; a message in place of
  // a name is quoted as every answer is.
  auto fromDAO = [&](bool ok) {
    if (ok) return "\"" + ResultFromDAO(dao, true) + "\"";
    if (std::optional<std::string> refusal = RefusalAnswer(*dao)) return *refusal;
    return Quoted(FailureText(FailureCode(ACommand, *dao), dao->LastErrorMessage()));
  };
  switch (ACommand) {
    case C::Open:
      return successOrName(dao->Open());
    case C::Close:
      return fromDAO(dao->Close());
    case C::Clear:
      return fromDAO(dao->Clear());
    case C::Edit:
      return fromDAO(dao->Edit());
    case C::Delete:
      return fromDAO(dao->Delete());
    case C::Cancel:
      return fromDAO(dao->Cancel());
    case C::Insert:
      return successOrName(dao->Insert());
    case C::First:
      return successOrName(dao->First());
    case C::Next:
      return successOrName(dao->Next());
    case C::Prior:
      return successOrName(dao->Prior());
    case C::Last:
      return successOrName(dao->Last());
    case C::Refresh:
      return successOrName(dao->Refresh(false));
    case C::RefreshRecord:
      return successOrName(dao->Refresh(true));
    case C::Post:
      return successOrName(dao->Post(false));
    case C::Bof:
      return QuotedBool(dao->Bof());
    case C::Eof:
      return QuotedBool(dao->Eof());
    case C::IsEmpty:
      return QuotedBool(dao->Bof() && dao->Eof());
    case C::GetModified:
      return QuotedBool(dao->Modified());
    case C::GetInstanceActive:
      return QuotedBool(InsertingOrEditing(*dao));
    case C::GetActive:
      return fromDAO(InsertingOrEditing(*dao));
    case C::ClearIncluded:
      dao->ClearColumns();
      return Quoted(kRcSuccess);
    case C::ClearLastError:
      dao->ClearError();
      return {};
    case C::GetAttributeNameList: {
      std::vector<std::string> names;
      dao->GetAttributeNameList(names);
      return Quoted(tarvex::common::JoinText(names, ","));
    }
    case C::GetAttributeNamesIncluded: {
      std::string names;
      for (const std::string& column : dao->Columns()) names += column + ",";
      return Quoted(names);
    }
    default:
      return {};
  }
}

std::string TTarvexV8ScrLang::OperationFailure(TScriptCommand ACommand, TDAO& ADAO) {
  if (std::optional<std::string> refusal = RefusalAnswer(ADAO)) return *refusal;
  return QuotedCodeName(FailureCode(ACommand, ADAO));
}

// ---- Attribute values and included attributes ----

std::string TTarvexV8ScrLang::AttributeCommand(TScriptCommand ACommand, const std::string& AArgs) {
  using C = TScriptCommand;
  struct TParamsRow {
    TScriptCommand Command;
    int Count;
    const char* Name;
  };
  static const TParamsRow kParams[] = {
      {C::GetValue, 2, "Process_BOGetAttributeValueByName"},
      {C::SetValue, 3, "Process_BOSetAttributeValueByName"},
      {C::IncludeInstance, 4, "Process_BOAttrIntoInstance"},
      {C::IsAttributeInInstance, 2, "Process_BOIsAttributeInInstance/List"},
      {C::None, 2, "Process_BOIncludeAttrForced"},
  };
  const TParamsRow* row = &kParams[std::size(kParams) - 1];
  for (const TParamsRow& r : kParams)
    if (r.Command == ACommand) row = &r;
  TCallParams scratch;
  const TCallParams& call = CallParams(AArgs, row->Count, row->Name, scratch);
  const std::vector<std::string>& params = call.Values;
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(ACommand == C::GetValue ? kRcInvalidBOHandle : kRcInvalidHandle);
  const std::string& attribute = params[1];
  switch (ACommand) {
    case C::GetValue: {
      Variant value;
      // Most names are written without blanks around them: read as they stand.
      if (tarvex::dataaccess::TrimmedName(attribute).size() == attribute.size())
        dao->GetColumnValue(attribute, value);
      else
        dao->GetColumnValue(Trim(attribute), value);
      if (value.IsNull() && ScriptDebugLogged()) LogDebug("      result = ", kDebugArea);
      return Quoted(VariantToText(value));
    }
    case C::SetValue: {
      // The value as written in the call (or as the host supplies it); it is not evaluated.
      const std::string text = ResolveValueParam(params[2], call.Quoted[2]).value_or(params[2]);
      const Variant value = text.empty() ? Variant() : Variant(text);
      dao->ClearError();
      if (dao->SetColumnValue(attribute, value)) return Quoted(kRcSuccess);
      if (std::optional<std::string> refusal = RefusalAnswer(*dao)) return *refusal;
      return QuotedCodeName(FailureCode(ACommand, *dao));
    }
    case C::Include:
    case C::IncludeInstance:
      dao->AddColumn(attribute);
      return Quoted(kRcSuccess);
    case C::Exclude:
      dao->RemoveColumn(attribute);
      return Quoted(kRcSuccess);
    case C::IsAttributeInInstance: {
      const std::string wanted = UpperCase(Trim(attribute));
      const auto& columns = dao->Columns();
      return QuotedBool(std::find(columns.begin(), columns.end(), wanted) != columns.end());
    }
    default:
      return {};
  }
}

namespace {

// What a command line keeps from one turn to the next: the number its handle
// stands for (written as a number, or held by the handle's variable while the
// variable holds the same text), and the object that number gave while the
// connection's slots have not changed since; and for GETVALUE the object it
// read and the field of its column, taken again while the handle gives the
// same object.
struct TKeptCall : TPreparedExpression {
  std::string HandleName;   // the handle's variable, upper-cased; empty for a number
  std::string HandleValue;  // what that variable held
  size_t HandlePlace = SIZE_MAX;
  // The number the handle stands for; -1 when it has none to keep.
  int32_t Handle = -1;
  // The object HandleToDAO gave for Handle, at the slots' version DAOVersion.
  bool DAOKept = false;
  uint64_t DAOVersion = 0;
  TTarvexV8ScrLang::TDAO* DAO = nullptr;
  const TTarvexV8ScrLang::TDAO* Object = nullptr;
  int32_t DatasetID = 0;
  // The column as GetColumnValue is given it, and its field (-1: read by name)
  // with the reader of that field.
  std::string Column;
  int32_t FieldID = -1;
  std::unique_ptr<tarvex::dataaccess::TPlainFieldReader> Reader;
};

// A handle argument that is a number.
bool HandleNumber(std::string_view AText, int32_t& AHandle) {
  return tarvex::common::TryParseInt32(tarvex::dataaccess::TrimmedName(AText), AHandle);
}

}  // namespace

TTarvexV8ScrLang::TDAO* TTarvexV8ScrLang::ResolveKeptHandle(TPreparedExpression& AKept, std::string_view AText) {
  auto& kept = static_cast<TKeptCall&>(AKept);
  if (!kept.HandleName.empty()) {
    // The variable as ResolveUserVar reads it, found at its place.
    const std::string* value = ScriptVars().Find(kept.HandleName, kept.HandlePlace);
    if (!value || kept.Handle < 0 || *value != kept.HandleValue) [[unlikely]]
      return ResolveHandleAgain(AKept, AText);
  } else if (kept.Handle < 0) {
    return ResolveHandle(AText);
  }
  // The number is the one ResolveHandle reads from the text: its object, as
  // HandleToDAO gives it (a number without a slot raises there every time).
  const uint64_t version = FAdapter->SlotsVersion();
  if (!kept.DAOKept || kept.DAOVersion != version) [[unlikely]] {
    kept.DAO = FAdapter->HandleToDAO(kept.Handle);
    kept.DAOVersion = version;
    kept.DAOKept = true;
  }
  return kept.DAO;
}

TTarvexV8ScrLang::TDAO* TTarvexV8ScrLang::ResolveHandleAgain(TPreparedExpression& AKept, std::string_view AText) {
  // ResolveHandle follows the variable; only one that holds a number is kept.
  auto& kept = static_cast<TKeptCall&>(AKept);
  kept.Handle = -1;
  kept.DAOKept = false;
  TDAO* dao = ResolveHandle(AText);
  int32_t number;
  if (dao && ResolveUserVar(kept.HandleName, kept.HandleValue) && HandleNumber(kept.HandleValue, number) &&
      number >= 0)
    kept.Handle = number;
  return dao;
}

bool TTarvexV8ScrLang::ObjectValue(TScriptCommand ACommand, TDAO* ADAO, std::string& AValue) {
  using C = TScriptCommand;
  // The answers of a found object that the expression reader would only
  // unquote: given as they read.
  if (ADAO && ACommand == C::Eof) {
    AValue = ADAO->Eof() ? "TRUE" : "FALSE";
    return true;
  }
  if (ADAO && ACommand == C::Next && ADAO->DataObjectState().Contains(TDataObjectState::dosActive)) {
    ADAO->ClearError();
    if (ADAO->Next()) {
      AValue = kRcSuccess;
      return true;
    }
    ReadExpressionText(OperationFailure(ACommand, *ADAO), AValue);
    return true;
  }
  ReadExpressionText(ObjectAnswer(ACommand, ADAO), AValue);
  return true;
}

bool TTarvexV8ScrLang::RunCommandValue(TScriptCommand ACommand, const std::string& AArgs, std::string& AValue) {
  using C = TScriptCommand;
  if (ACommand != C::GetValue && ACommand != C::Eof && ACommand != C::Next)
    return TTarvexScriptLanguageCommon::RunCommandValue(ACommand, AArgs, AValue);
  TCallParams* call = KeptCallParams(AArgs);
  if (!call || !FAdapter) return false;
  if (!call->Kept) [[unlikely]]
    KeepCall(ACommand, AArgs, *call);
  auto& kept = static_cast<TKeptCall&>(*call->Kept);
  // The handle: GETVALUE's first parameter; EOF and NEXT take the whole text.
  TDAO* dao = ResolveKeptHandle(kept, ACommand == C::GetValue ? std::string_view(call->Values[0]) : AArgs);
  AValue.clear();
  if (ACommand != C::GetValue) return ObjectValue(ACommand, dao, AValue);
  if (!dao) {
    AValue = kRcInvalidBOHandle;
    return true;
  }
  if (kept.Object != dao || kept.DatasetID != dao->DatasetID()) [[unlikely]]
    KeepColumn(kept, *dao, call->Values[1]);
  return ReadKeptValue(kept, *dao, AValue);
}

void TTarvexV8ScrLang::KeepCall(TScriptCommand ACommand, const std::string& AArgs, TCallParams& ACall) {
  std::string_view handleText = AArgs;
  if (ACommand == TScriptCommand::GetValue) {
    // Read once for the line, the count checked: the parameters of a line do not change.
    TCallParams scratch;
    handleText = CallParams(AArgs, 2, "Process_BOGetAttributeValueByName", scratch).Values[0];
  }
  auto kept = std::make_unique<TKeptCall>();
  if (!HandleNumber(handleText, kept->Handle)) {
    kept->Handle = -1;
    kept->HandleName = UpperCase(tarvex::dataaccess::TrimmedName(handleText));
  } else if (kept->Handle < 0) {
    kept->Handle = -1;
  }
  ACall.Kept = std::move(kept);
}

void TTarvexV8ScrLang::KeepColumn(TPreparedExpression& AKept, TDAO& ADAO, const std::string& AAttribute) {
  auto& kept = static_cast<TKeptCall&>(AKept);
  // Most names are written without blanks around them: read as they stand.
  kept.Column =
      tarvex::dataaccess::TrimmedName(AAttribute).size() == AAttribute.size() ? AAttribute : Trim(AAttribute);
  auto* fields = dynamic_cast<tarvex::dataaccess::TTarvexV8DataAccessObject*>(&ADAO);
  kept.FieldID = fields ? fields->PlainColumnFieldID(kept.Column) : -1;
  kept.Reader.reset();
  if (kept.FieldID >= 0) {
    kept.Reader = std::make_unique<tarvex::dataaccess::TPlainFieldReader>(*fields);
    kept.Reader->Add(kept.FieldID);
  }
  kept.Object = &ADAO;
  kept.DatasetID = ADAO.DatasetID();
}

bool TTarvexV8ScrLang::ReadKeptValue(TPreparedExpression& AKept, TDAO& ADAO, std::string& AValue) {
  auto& kept = static_cast<TKeptCall&>(AKept);
  Variant value;
  if (kept.FieldID >= 0) {
    std::string_view text;
    bool isText = false;
    kept.Reader->Read(0, value, text, isText);
    // A stored text is answered as it stands, unless VariantToText would write it otherwise.
    if (isText && !tarvex::common::TextMayReadAsDate(text)) {
      AppendAnswerText(AValue, text);
      return true;
    }
    if (isText) value = Variant::Text(std::string(text), tarvex::common::VarType::OleStr);
  } else {
    ADAO.GetColumnValue(kept.Column, value);
  }
  if (value.IsNull() && ScriptDebugLogged()) LogDebug("      result = ", kDebugArea);
  AppendAnswerText(AValue, VariantToText(value));
  return true;
}

std::string TTarvexV8ScrLang::Process_CreateBOByID(const std::string& AArgs) {
  TCallParams scratch;
  const auto& params = CallParams(AArgs, -1, "Process_CreateBOByID", scratch).Values;
  const int32_t type = ToInteger(Param(params, 0));
  if (ScriptDebugLogged()) LogDebug("      Script BO type = \"" + std::to_string(type) + "\"", kDebugArea);
  const int32_t tableID = tarvex::dataaccess::TRdaDBWrapper::ScriptBOIDToV8TableID(type);
  if (tableID == 0) throw ETarvexResourceNotSupported(std::to_string(type));
  if (FAdapter) {
    // The connection keeps its objects from one request to the next: one left
    // open is closed, so that the script opens it afresh.
    TDAO* dao = FAdapter->V8TableIDToDAO(tableID);
    if (dao && !dao->DataObjectState().Empty()) {
      LogDebug("      closing open handle", kDebugArea);
      const bool ok = dao->Close();
      LogDebug("      close status: " + ResultFromDAO(dao, ok), kDebugArea);
    }
  }
  const std::string answer = Quoted(std::to_string(tableID));
  LogDebug("      result = " + answer, kDebugArea);
  return answer;
}

std::string TTarvexV8ScrLang::Process_PostAll(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, -1, "Process_BOPostAll");
  TDAO* dao = params.empty() ? nullptr : ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidHandle);
  const bool postChildren = params.size() < 2 || tarvex::common::IsTrueTextDef(params[1], true);
  return QuotedBool(dao->PostFromParent(postChildren));
}

std::string TTarvexV8ScrLang::Process_SetActive(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, 2, "Process_BOSetActive");
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidHandle);
  dao->ClearError();
  const bool ok = tarvex::common::TextToBool(params[1]) ? dao->Open() : dao->Close();
  return ok ? Quoted(kRcSuccess) : QuotedCodeName(FailureCode(TScriptCommand::SetActive, *dao));
}

std::string TTarvexV8ScrLang::Process_GetValues(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, 2, "Process_BOGetAttributeValues");
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidBOHandle);
  const std::vector<std::string> names = SplitCommaText(params[1]);
  std::vector<Variant> values;
  for (const std::string& name : names) {
    Variant value;
    dao->GetColumnValue(name, value);
    values.emplace_back(VariantToText(value));
  }
  return BuildValueElement(dao->DatasetName(), values, names);
}

// ---- Attribute information ----

std::string TTarvexV8ScrLang::Process_GetAttributeProperty(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, 3, "Process_BOGetAttrPropVal");
  const int32_t id = PropertyID(params[2]);
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidBOHandle);
  if (id == -1) return {};
  Variant value;
  if (dao->GetColumnProperty(params[1], id, value) && !value.IsNull()) return Quoted(VariantToText(value));
  return {};
}

std::string TTarvexV8ScrLang::Process_GetAttributeProperties(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, 3, "Process_BOGetAttributeValues");
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidBOHandle);
  const std::vector<std::string> entries = SplitCommaText(params[2]);
  std::vector<Variant> values;
  for (const std::string& entry : entries) {
    int32_t number = 0;
    const int32_t id = PropertyID(entry);
    Variant value;
    if (id != -1 && dao->GetColumnProperty(params[1], id, value)) number = PropertyToInteger(value);
    values.emplace_back(number);
  }
  return BuildValueElement("properties", values, entries);
}

std::string TTarvexV8ScrLang::Process_GetReferenceBO(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, 2, "Process_GetReferenceBOForAttribute");
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidHandle);
  LogDebug("      parent handle = \"" + params[0] + "\"", kDebugArea);
  if (TDAO* child = dao->GetReferenceDAOForAttribute(params[1])) {
    const int32_t handle = FAdapter ? FAdapter->DAOToHandle(child) : -1;
    LogDebug("      reference DAO handle = " + std::to_string(handle), kDebugArea);
    return Quoted(std::to_string(handle));
  }
  LogDebug("      error retrieving reference DAO handle for attribute " + params[1], kDebugArea);
  return Quoted(kRcAttributeNotRef);
}

// ---- Aliases ----

std::string TTarvexV8ScrLang::Process_SetAliases(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, -1, "Process_SetAliases");
  if (params.empty() || !ResolveHandle(params[0])) return Quoted(kRcInvalidHandle);
  AliasesFor(params[0]).assign(params.begin() + 1, params.end());
  return Quoted(kRcSuccess);
}

std::string TTarvexV8ScrLang::IncludeWithAliases(const std::string& AArgs, bool AInclude) {
  TCallParams scratch;
  const auto& params = CallParams(AArgs, -1, "Process_IncludeWithAlias", scratch).Values;
  TDAO* dao = params.empty() ? nullptr : ResolveHandle(params[0]);
  // Without an object nothing is included, so success would be a false answer.
  if (!dao) return Quoted(kRcInvalidHandle);
  AliasesFor(params[0]) = params;
  if (AInclude) {
    for (size_t i = 1; i < params.size(); ++i) {
      const size_t eq = params[i].find('=');
      const std::string name = eq == std::string::npos ? std::string() : params[i].substr(0, eq);
      LogDebug("      include attribute \"" + name + "\" on handle = \"" + params[0] + "\"", kDebugArea);
      // An entry without a name includes nothing; as a column it would add an
      // empty field to every CSV line.
      if (!Trim(name).empty()) dao->AddColumn(name);
    }
  }
  return Quoted(kRcSuccess);
}

// ---- Filters, sorts and search ----

std::string TTarvexV8ScrLang::Process_SetFilter(const std::string& AArgs) {
  TCallParams scratch;
  const TCallParams& call = CallParams(AArgs, -1, "SetFilter", scratch);
  const std::vector<std::string>& params = call.Values;
  const std::vector<bool>& quoted = call.Quoted;
  if (params.size() < 4) throw ETooFewParamsException("Too few parameters in call to SetFilter");
  if (params.size() > 5)
    throw EInvalidParamException("Invalid parameter \"" + params[5] + "\" in call to SetFilter");
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidHandle);
  CheckFilterColumn(*dao, params[1]);
  int32_t operation;
  if (!tarvex::common::TryParseInt32(Trim(params[2]), operation))
    return FilterNotSet(params[1], "\"\"INVALIDOP\"\"");
  const std::optional<std::string> hostValue = ResolveValueParam(params[3], quoted[3]);
  const std::string& value = hostValue ? *hostValue : params[3];
  if (!value.empty() && value[0] == '[') return FilterNotSet(params[1], Quoted(kRcNotYetImplemented));
  // A value the host supplies is data: a text such as "null" stays that text.
  dao->AddFilter(tarvex::dataaccess::SentTextFilter(params[1], operation, value, hostValue.has_value()));
  return {};
}

std::optional<std::string> TTarvexV8ScrLang::ResolveValueParam(const std::string&, bool) {
  return std::nullopt;
}

void TTarvexV8ScrLang::CheckFilterColumn(TDAO&, const std::string&) {}

std::string TTarvexV8ScrLang::FilterNotSet(const std::string&, std::string AAnswer) {
  return AAnswer;
}

std::string TTarvexV8ScrLang::Process_Sort(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, -1, "Process_BOSort");
  if (params.size() <= 2) return Quoted(kRcMissingParameters);
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidHandle);
  if (params[1].empty()) return Quoted(kRcMissingParameters);
  const uint8_t direction = static_cast<uint8_t>(tarvex::common::StrToIntDef(params[2], 0) & 0xFF);
  if (direction == 0) return Quoted(kRcInvalidOp);
  dao->AddSort(std::make_unique<tarvex::dataaccess::TSort>(
      params[1], static_cast<tarvex::dataaccess::TSortDirection>(direction)));
  return Quoted(kRcSuccess);
}

std::string TTarvexV8ScrLang::Process_Locate(const std::string& AArgs) {
  TCallParams scratch;
  const TCallParams& call = CallParams(AArgs, 3, "Process_BOLocateByAttributes", scratch);
  const std::vector<std::string>& params = call.Values;
  const std::vector<bool>& quoted = call.Quoted;
  TDAO* dao = ResolveHandle(params[0]);
  if (!dao) return Quoted(kRcInvalidHandle);
  // The value is taken as written, or as the value of the variable that an
  // unquoted value names; it is never evaluated, so no command runs from it.
  std::string value = params[2];
  std::string variable;
  if (!quoted[2] && value.find_first_of("(.") == std::string::npos &&
      ResolveUserVar(UpperCase(value), variable))
    value = variable;
  try {
    dao->ClearError();
    if (dao->Locate(params[1], Variant(value))) return Quoted(kRcSuccess);
    if (std::optional<std::string> refusal = RefusalAnswer(*dao)) return *refusal;
    return std::string();
  } catch (const std::exception& e) {
    throw tarvex::common::Exception(std::string(tarvex::common::ExceptionClassName(e)) +
                                    " while : " + e.what());
  }
}

// ---- Position in the table ----

std::string TTarvexV8ScrLang::Process_GetPosition(const std::string& AArgs) {
  auto* dao = dynamic_cast<tarvex::dataaccess::TTarvexV8DataAccessObject*>(ResolveHandle(AArgs));
  if (!dao || !FAdapter) return {};
  Variant position;
  FAdapter->RunInThread([&] {
    if (const auto& table = dao->Table()) position = table->Position();
  });
  return Quoted(VariantToText(position));
}

std::string TTarvexV8ScrLang::Process_LocatePosition(const std::string& AArgs) {
  const auto params = ParseScriptParams(AArgs, 2, "Process_BOGetAttributeValueByName");
  TDAO* found = ResolveHandle(params[0]);
  if (!found) return Quoted(kRcInvalidBOHandle);
  auto* dao = dynamic_cast<tarvex::dataaccess::TTarvexV8DataAccessObject*>(found);
  const Variant position(
      VariantToText(tarvex::common::TextToVariant(Trim(params[1]), tarvex::common::kDetectVarType)));
  std::string failure;
  auto setPosition = [&] {
    try {
      if (!dao || !dao->Table())
        throw tarvex::dataaccess::EV8DAOTableAndDocumentAreNil("The object has no open table");
      dao->Table()->SetPosition(position);
    } catch (const std::exception& e) {
      failure =
          std::string(tarvex::common::ExceptionClassName(e)) + " in Process_BOLocatePosition: " + e.what();
    }
  };
  if (FAdapter)
    FAdapter->RunInThread(setPosition);
  else
    setPosition();
  if (!failure.empty()) throw tarvex::common::Exception(failure);
  return Quoted(*ScriptResultCodeToName(kScriptResultSuccess));
}

// The commands of the device configuration and the invoices are in v8_device_commands.cpp.

// ---- Factory ----

std::unique_ptr<TSimpleScriptLanguageEngine> TTarvexV8ScrLangFactory::GetInstance() {
  return std::make_unique<TTarvexV8ScrLang>(nullptr);
}

std::unique_ptr<TTarvexV8ScrLang> TTarvexV8ScrLangFactory::GetInstance(
    tarvex::dataaccess::TRdaDBWrapper* AAdapter) {
  return std::make_unique<TTarvexV8ScrLang>(AAdapter);
}

}  // namespace tarvex::script
