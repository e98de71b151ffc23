#pragma once

#include "common/variant.h"
#include "script/script_language_common.h"
#include "script/v8_output_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::dataaccess {
class TRdaDBWrapper;
class TTarvexAbstractDataAccessObject;
}  // namespace tarvex::dataaccess

namespace tarvex::script {

// The Retail Pro 8 script processor: the command layer bound to one RDA2
// connection, whose commands act on the data-access objects of that
// connection through integer handles.
class TTarvexV8ScrLang : public TTarvexScriptLanguageCommon {
 public:
  using TDAO = tarvex::dataaccess::TTarvexAbstractDataAccessObject;

  // AAdapter is not owned and must outlive the processor; without one every
  // handle gives no object.
  explicit TTarvexV8ScrLang(tarvex::dataaccess::TRdaDBWrapper* AAdapter);
  // Clears the columns, filters and sorts of the connection's objects; the
  // objects stay with the connection for the next processor.
  ~TTarvexV8ScrLang() override;

  const char* ClassName() const override { return "TTarvexV8ScrLang"; }
  tarvex::dataaccess::TRdaDBWrapper* Adapter() const { return FAdapter; }

  // A run holds the connection's request lock, so that no other request's
  // operations come between the operations of one script.
  void Execute(bool Reset_All_Values) override;
  void FatalError(const std::string& Msg) override;
  void Show_Form_Error(const std::string& Msg) override;
  void AddPermissions(const std::string& buff, std::string& result) override;
  void RunCommand(TScriptCommand ACommand, const std::string& AArgs, std::string& AResult) override;
  // GETVALUE, EOF and NEXT of a line run before: the handle's object and
  // GETVALUE's field are kept from the first turn, and the value is given
  // without an answer around it.
  bool RunCommandValue(TScriptCommand ACommand, const std::string& AArgs, std::string& AValue) override;

  // The object of a handle argument: a number, or the name of a variable that
  // holds one (followed through at most five variables). The text is never
  // evaluated as an expression, so no command runs from it.
  TDAO* ResolveHandle(std::string_view AText);
  // The answer of an operation on an object, before its outer quotes.
  std::string ResultFromDAO(TDAO* ADAO, bool AOk);

 protected:
  // ---- The record output commands ----
  std::string FormatAttributes(const std::string& AHandle, TDAO* ADAO, const std::string& AFormat,
                               bool AWithIDs, const std::vector<std::string>& AList);
  // The record's text in the format, before its answer quotes.
  std::string FormatRecord(const std::vector<std::string>& AAliases, TDAO* ADAO, const std::string& AFormat,
                           bool AWithIDs, const std::vector<std::string>& AList);
  // The writer of FormatRecord for this object, these lists and this format,
  // made anew when one of them changes.
  TRecordWriter& RecordWriter(const std::vector<std::string>& AAliases, TDAO* ADAO, const std::string& AFormat,
                              bool AWithIDs, const std::vector<std::string>& AList);

  std::string Process_GetAllAttributesXML(const std::string& AArgs);
  std::string Process_GetIncludedAttributesXML(const std::string& AArgs);
  std::string Process_GetIncludedAttributesXMLWithIDs(const std::string& AArgs);
  std::string Process_GetItemAndPrices(const std::string& AArgs);
  std::string Process_GetLayout(const std::string& AArgs);
  std::string Process_CacheList(const std::string& AArgs);
  std::string Process_ListAndClearModified(const std::string& AArgs);
  std::string Process_Log(const std::string& AArgs);
  std::string Process_BOPrint(const std::string& AArgs);

  // The value that the value parameter of SETVALUE or SETFILTER stands for when
  // the host supplies it; none (the default) takes the parameter as written.
  virtual std::optional<std::string> ResolveValueParam(const std::string& AParam, bool AQuoted);
  // Called by SETFILTER before the filter is added. A script may filter on any
  // name (one the object lacks passes every record), so nothing here.
  virtual void CheckFilterColumn(TDAO& ADAO, const std::string& AColumn);
  // The answer of a SETFILTER that adds no filter (AAnswer says why); a script
  // reads it and goes on without the filter.
  virtual std::string FilterNotSet(const std::string& AColumn, std::string AAnswer);

  // ---- The device-configuration and invoice commands ----
  virtual std::string Process_GetDeviceConfiguration(const std::string& AArgs);
  virtual std::string Process_SpreadGlobalDiscount(const std::string& AArgs);
  virtual std::string Process_ForceCommit(const std::string& AArgs);

 private:
  // The commands on the whole object or its record position.
  std::string ObjectCommand(TScriptCommand ACommand, const std::string& AArgs);
  // Their answer for the object the handle gave (nullptr: none).
  std::string ObjectAnswer(TScriptCommand ACommand, TDAO* ADAO);
  // The answer of an operation that answers SUCCESS or its failure, once it has failed.
  std::string OperationFailure(TScriptCommand ACommand, TDAO& ADAO);
  // What the expression reader gives for the answer of EOF or NEXT: the value itself.
  bool ObjectValue(TScriptCommand ACommand, TDAO* ADAO, std::string& AValue);
  // ResolveHandle for a command line run again, through what the line kept (a TKeptCall).
  TDAO* ResolveKeptHandle(TPreparedExpression& AKept, std::string_view AText);
  // What a command line keeps from its first turn (a TKeptCall): its handle, and
  // for GETVALUE the column's field and its reader.
  [[gnu::noinline]] void KeepCall(TScriptCommand ACommand, const std::string& AArgs, TCallParams& ACall);
  [[gnu::noinline]] void KeepColumn(TPreparedExpression& AKept, TDAO& ADAO, const std::string& AAttribute);
  // GETVALUE's value through what its line keeps.
  bool ReadKeptValue(TPreparedExpression& AKept, TDAO& ADAO, std::string& AValue);
  // Its way when the handle's variable changed: as ResolveHandle, and kept anew.
  [[gnu::noinline]] TDAO* ResolveHandleAgain(TPreparedExpression& AKept, std::string_view AText);
  std::string AttributeCommand(TScriptCommand ACommand, const std::string& AArgs);
  std::string Process_CreateBOByID(const std::string& AArgs);
  std::string Process_PostAll(const std::string& AArgs);
  std::string Process_SetActive(const std::string& AArgs);
  std::string Process_GetValues(const std::string& AArgs);
  std::string Process_GetAttributeProperty(const std::string& AArgs);
  std::string Process_GetAttributeProperties(const std::string& AArgs);
  std::string Process_GetReferenceBO(const std::string& AArgs);
  std::string Process_SetAliases(const std::string& AArgs);
  std::string IncludeWithAliases(const std::string& AArgs, bool AInclude);
  std::string Process_SetFilter(const std::string& AArgs);
  std::string Process_Sort(const std::string& AArgs);
  std::string Process_Locate(const std::string& AArgs);
  std::string Process_GetPosition(const std::string& AArgs);
  std::string Process_LocatePosition(const std::string& AArgs);
  // The quoted name of a code (empty for a code without one).
  std::string QuotedCodeName(int32_t ACode);
  // The name of a failure's code, or its message for a code without a name.
  std::string FailureText(int32_t ACode, const std::string& AMessage);
  // An object's refusal (a value it cannot take, a change its state forbids):
  // RESPONSECODE becomes the refusal's status and the answer is its quoted
  // reason. nullopt for any other failure.
  std::optional<std::string> RefusalAnswer(const TDAO& ADAO);

  tarvex::dataaccess::TRdaDBWrapper* FAdapter = nullptr;
  // The writer of the last record written.
  std::unique_ptr<TRecordWriter> FRecordWriter;
};

// The answer of GETVALUES and GETATTRIBUTEPROEPRTIES: an element ATag holding
// one element per value, named by ANames (or "field" + position), with the
// value's kind as its datatype; quoted as every answer is (QuoteAnswer).
std::string BuildValueElement(const std::string& ATag, const std::vector<tarvex::common::Variant>& AValues,
                              const std::vector<std::string>& ANames);

// Splits a comma-separated list in which blanks also separate and double quotes group.
std::vector<std::string> SplitCommaText(std::string_view AText);

// Makes processors for hosts.
class TTarvexV8ScrLangFactory : public TScriptLanguageEngineFactory {
 public:
  // A processor without a connection.
  std::unique_ptr<TSimpleScriptLanguageEngine> GetInstance() override;
  virtual std::unique_ptr<TTarvexV8ScrLang> GetInstance(tarvex::dataaccess::TRdaDBWrapper* AAdapter);
};

}  // namespace tarvex::script
