#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvex::script {

// The command operations whose answer a command set computes. Commands with a
// fixed answer have no operation of their own: the table gives their answer.
enum class TScriptCommand : uint8_t {
  None,
  SetValue,
  GetValue,
  GetValues,
  GetInstanceActive,
  GetActive,
  SetActive,
  GetModified,
  IsAttributeInInstance,
  ClearIncluded,
  Open,
  Clear,
  Close,
  Edit,
  Insert,
  Delete,
  Cancel,
  Refresh,
  First,
  Next,
  Prior,
  Last,
  Bof,
  Eof,
  IsEmpty,
  RefreshRecord,
  PostAll,
  GetPosition,
  LocatePosition,
  Connect,
  CreateBO,
  GetAttributeNameList,
  GetBOPref,
  GetReferenceBO,
  IncludeInstance,
  Locate,
  GetAttributeProperty,
  GetAttributeProperties,
  Sort,
  ClearLastError,
  Print,
  LogEvent,
  GetAttributeNamesIncluded,
  GetStatus,
  SetAliases,
  GetAllAttributesXML,
  GetIncludedAttributesXML,
  ScriptErrorCode,
  ScriptErrorMessage,
  ScriptErrorLine,
  Post,
  Include,
  Exclude,
  SetFilter,
  GetDeviceConfiguration,
  Log,
  GetLayout,
  GetItemAndPrices,
  SaveState,
  RestoreState,
  PushEventResponse,
  PopEventResponse,
  ClearEventResponsesForHandle,
  ClearEventResponses,
  Email,
  CacheList,
  ListAndClearModified,
  SpreadGlobalDiscount,
  ForceCommit,
  GetIncludedAttributesXMLWithIDs,
  IncludeWithAlias,
  GetLastErrorMessage,
  GetLastErrorCode,
  GetLastErrorFunction,
  IncValue,
  DecValue,
};

enum class TCommandKind : uint8_t {
  Fixed,        // answers Answer
  Operation,    // answers what the command set's operation for Command computes
  NoOperation,  // a keyword without an operation: the empty text
};

struct TCommandRow {
  std::string_view Keyword;  // upper case, with its "("
  TCommandKind Kind;
  TScriptCommand Command;   // Operation rows only
  std::string_view Answer;  // Fixed rows only; quoted, or empty for no answer
};

// Every command keyword, in the order of the command operations.
std::span<const TCommandRow> CommandTable();

// The row of an upper-cased call name such as "CREATEBO("; nullptr when it names no command.
const TCommandRow* FindCommand(std::string_view AUpperName);

}  // namespace tarvex::script
