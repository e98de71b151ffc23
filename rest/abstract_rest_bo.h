#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/exception.h"
#include "common/http_utils.h"
#include "common/variant.h"
#include "rest/rest_response.h"

namespace tarvex::common {
class TDeserializer;
}
namespace tarvex::script {
class IScriptSession;
}

// The REST business object: turns one REST operation on a resource into a
// script of the Retail Pro script language, has it run on a worker thread and
// copies its outcome into the HTTP response.
namespace tarvex::rest {

using TRESTExceptionBase = common::Exception;

// An operation on a resource that names no record-id column.
TARVEX_EXCEPTION(ENoRecordIDColumn, TRESTExceptionBase);
// An operation that cannot run: no processor decorator, or the workers are shutting down.
TARVEX_EXCEPTION(ERESTBOException, TRESTExceptionBase);

class TRESTBODecorator;
class TWritePlan;

// The subsidiary columns, which clients filter every resource by under one of
// these names: the read script passes their filters with ", FALSE", and an
// object without such a column lets every record pass them.
bool IsSubsidiaryColumn(std::string_view AAttribute);

// One entry of the query key sorts.
class TSortDescription {
 public:
  TSortDescription(std::string AAttributeName, bool AAscending)
      : AttributeName(std::move(AAttributeName)), Ascending(AAscending) {}

  std::string AttributeName;
  // False when the request asked for a descending order.
  bool Ascending;
};

// One entry of the query key filters.
class TFilterDescription {
 public:
  TFilterDescription(std::string AAttributeName, int32_t AOp, std::string AValue)
      : AttributeName(std::move(AAttributeName)), Op(AOp), Value(std::move(AValue)) {}

  // The column as the request wrote it.
  std::string AttributeName;
  // FilterOperatorCode 1 to 19; 0 for an unknown operator name.
  int32_t Op;
  // Text; several values of IN and OS are joined by the byte 0xFF.
  common::Variant Value;
};

// The joiner of the values of IN and OS filters (U+00FF in the single-byte code page).
inline constexpr char kFilterValueJoiner = '\xFF';

// A request text handed to the script as a variable: the script names the
// variable where the text would stand, and the host sets it before the run,
// so that no request text is ever read as script.
struct TScriptValue {
  std::string Name;
  std::string Text;
};

class TAbstractRESTBO {
 public:
  // The virtual constructor: creates no list; format XML, no session, no decorator.
  explicit TAbstractRESTBO(int32_t ABOType);
  TAbstractRESTBO(const TAbstractRESTBO&) = delete;
  TAbstractRESTBO& operator=(const TAbstractRESTBO&) = delete;
  // Calls ResetLists and frees the decorator.
  virtual ~TAbstractRESTBO();

  virtual const char* ClassName() const { return "TAbstractRESTBO"; }

  // ---- Virtual operations, in slot order ----
  // Empties the lists, format XML, no session, type -1.
  virtual void ResetLists();
  virtual void BuildReadScript(std::string& ABuilder);
  // Lines written after a successful post or delete of a record, indented by
  // AIndent; none here. True when they open an IF on their own outcome, which
  // AppendAfterPostEnd closes after the record's answer.
  virtual bool AppendAfterPost(std::string& ABuilder, std::string_view AIndent);
  // The record-id locate, or a First when there is a record-id column; true
  // only when the locate was written.
  virtual bool AppendLocateOrFirst(std::string& ABuilder);
  // The column that identifies a record; empty when the resource has none.
  virtual std::string RecordIDColumn() const { return ""; }
  virtual void AppendPrologue(std::string& ABuilder);
  virtual void AppendEpilogue(std::string& ABuilder);
  // The record-id locate: written when an EQ filter on the record-id column exists.
  virtual bool AppendLocate(std::string& ABuilder);
  virtual std::string SubsidiaryColumn() const { return "Sbs No"; }
  virtual std::string PluralName() const { return FBOName + "s"; }
  virtual std::string SingularName() const { return FBOName; }
  // POST of the current body record; appends its result to the content.
  virtual void CreateRow(TRESTResponseInfo& AResponseInfo);
  // GET.
  virtual void ReadRows(TRESTResponseInfo& AResponseInfo);
  // PUT of the current body record; appends its result to the content.
  virtual void UpdateRow(TRESTResponseInfo& AResponseInfo);
  // DELETE.
  virtual void DeleteRow(TRESTResponseInfo& AResponseInfo);

  // ---- Setters, called in this order by the request handler ----
  void SetFormat(common::TAcceptType AValue) { FFormat = AValue; }
  // The query key cols; discards the values.
  void SetAttributeList(std::string_view ASpec);
  // A filter text that cannot be used (malformed, complex, an operator that
  // is not evaluated) keeps its fault: every operation then answers 400 with it.
  void SetFilterList(std::string_view ASpec);
  // That fault's text; empty when the filters can be used.
  const std::string& FilterProblem() const { return FFilterProblem; }
  void SetSortList(std::string_view ASpec);
  // start and limit: a decimal integer; any other text keeps the current value.
  void SetStart(std::string_view ASpec);
  void SetLimit(std::string_view ASpec);
  // The columns and values of the deserializer's current record.
  void SetAttributeValues(common::TDeserializer& ADeserializer);
  // The columns and values of one body record read before (ReadBodyRecord).
  void SetAttributeValues(std::vector<std::string> AAttributes, std::vector<std::string> AValues);
  // Why record ANumber of a POST or PUT body cannot be written, or "": a record id
  // the client gives is a whole number the store could give (1 to kChosenNumberLimit).
  std::string BodyRecordProblem(const std::vector<std::string>& AAttributes,
                                const std::vector<std::string>& AValues, size_t ANumber) const;
  // Brings the names and values of record ANumber of a UTF-8 body to the code page
  // the server keeps texts in (CP1252); why one cannot be kept there, or "".
  static std::string BodyRecordToCodePage(std::vector<std::string>& AAttributes,
                                          std::vector<std::string>& AValues, size_t ANumber);
  // Reads the deserializer's current record: its named fields, their values as text.
  static void ReadBodyRecord(common::TDeserializer& ADeserializer, std::vector<std::string>& AAttributes,
                             std::vector<std::string>& AValues);
  // Appends the outcome of one record of a POST or PUT body that its own
  // operation could not give (it raised); a failure is marked as any failed
  // record's is.
  void RecordOutcome(int32_t AStatus, const std::string& AText, TRESTResponseInfo& AResponseInfo);

  // ---- The scripts of the write operations ----
  void BuildCreateScript(std::string& ABuilder);
  void BuildUpdateScript(std::string& ABuilder);
  void BuildDeleteScript(std::string& ABuilder);
  // The request texts the last built script refers to by variable name.
  const std::vector<TScriptValue>& ScriptValues() const { return FScriptValues; }

  // ---- Fields the handler reads or sets directly ----
  int32_t BOType() const { return FBOType; }
  const std::string& BOName() const { return FBOName; }
  common::TAcceptType Format() const { return FFormat; }
  const std::vector<std::string>& Attributes() const { return FAttributes; }
  const std::vector<std::string>& Values() const { return FValues; }
  const std::vector<std::unique_ptr<TSortDescription>>& Sorts() const { return FSorts; }
  const std::vector<std::unique_ptr<TFilterDescription>>& Filters() const { return FFilters; }
  int32_t Start() const { return FStart; }
  int32_t Limit() const { return FLimit; }

  // The session, not owned; handed to the script processor.
  script::IScriptSession* FAuthentication = nullptr;
  // Creates the script processor; owned.
  std::unique_ptr<TRESTBODecorator> FDecorator;

 protected:
  // One script line and its CR LF.
  static void Line(std::string& ABuilder, std::string_view AText);
  // The filter lines against BOHandle, one per filter.
  void AppendFilterLines(std::string& ABuilder);
  // The variable that carries the value of filter AIndex into the script.
  std::string BindFilterValue(size_t AIndex);
  // Closes the IF of AppendAfterPost: its failure answered as a failed post.
  void AppendAfterPostEnd(std::string& ABuilder, const std::string& AIndent);
  // A failed step: the refusal a command answered (RESPONSECODE no longer
  // 200, the reason in the step's status variable), else ACode (none when
  // empty) and AMessage followed by the status.
  void AppendFailure(std::string& ABuilder, const std::string& AIndent, std::string_view ACode,
                     std::string_view AMessage, std::string_view AStatus);
  // The answer to a record written: its id in the representation, status 200.
  void AppendRecordAnswer(std::string& ABuilder, const std::string& AIndent);
  // The first filter whose attribute is exactly AName, or nullptr.
  const TFilterDescription* FindFilter(std::string_view AName, size_t* AIndex = nullptr) const;
  // The record-id EQ filter that AppendLocate writes, or nullptr.
  const TFilterDescription* RecordIDFilter(size_t* AIndex = nullptr) const;
  // Why the current request may not change a record (PUT, DELETE), or "" when it may.
  virtual std::string WriteTargetProblem() const;
  // Why the current request may not insert a record (POST), or "" when it may.
  virtual std::string InsertTargetProblem() const { return ""; }
  // Why a filter of the request would be passed over by the object (its
  // scripts could not apply it), naming it; "" when every one is applied.
  virtual std::string UnappliedFilterProblem() const { return ""; }
  // Whether the record-id column holds numbers the store gives, not a position in a document.
  virtual bool RecordIDIsStoreNumber() const { return true; }

  // Per-format fragments.
  std::string CollectionHeader() const;
  std::string RecordHeader() const;
  std::string RecordFooter() const;
  std::string CollectionFooter() const;
  std::string IDHeader() const;
  std::string IDFooter() const;

  std::string FBOName;
  int32_t FBOType;
  std::vector<std::string> FAttributes;
  std::vector<std::string> FValues;
  std::vector<std::unique_ptr<TSortDescription>> FSorts;
  std::vector<std::unique_ptr<TFilterDescription>> FFilters;
  common::TAcceptType FFormat = common::TAcceptType::atXML;
  int32_t FStart = 0;
  int32_t FLimit = 0;
  std::vector<TScriptValue> FScriptValues;

 private:
  enum class TOperation { Create, Read, Update, Delete };

  // A record-id column, or ENoRecordIDColumn.
  std::string RequireRecordIDColumn() const;
  // False when a column name, filter text or value holds CR, LF or a double
  // quote, or a name holds a backslash: a name is written into the script
  // inside quotes, where a backslash would take the closing quote away.
  bool RequestTextsFit() const;
  // Why a PUT body's record-id value may not be written: it names another
  // record than the one the filter locates. "" when it may.
  std::string RecordIDValueProblem() const;
  // Why a value of the body record cannot be taken by its column (a number
  // column given "abc"), naming the column and the value; "" when all can.
  std::string ValueProblem() const;
  // The text of the 400 answer that refuses a request; "" when it may run.
  std::string RefusalText(TOperation AOperation) const;
  void StartScript(std::string& ABuilder);
  // The variable that carries body value AIndex into the script.
  std::string BindBodyValue(size_t AIndex);
  // The SetValue of body value AIndex; a success marks that the record set something.
  void AppendSetValue(std::string& ABuilder, const std::string& AIndent, size_t AIndex);
  // Ends an insert or edit that set no attribute: nothing is stored, 400.
  void AppendNothingSet(std::string& ABuilder, const std::string& AIndent);
  // Runs the script and fills the response.
  void RunScript(TOperation AOperation, const std::string& AScript, TRESTResponseInfo& AResponseInfo);
  // Sets (read, delete) or appends (create, update) one outcome.
  void SetOutcome(TOperation AOperation, int32_t AStatus, std::string AText, TRESTResponseInfo& AResponseInfo);

  // The records of one POST or PUT body: the first failure decides the status,
  // and the failed records are named in the body once there is more than one.
  int32_t FRecordCount = 0;
  int32_t FFirstFailureStatus = 0;
  size_t FFirstRecordOffset = 0;
  // Why the filters cannot be evaluated (a complex filter, an operator the
  // objects do not evaluate); "" when they can. Set by SetFilterList.
  std::string FFilterProblem;
  // The plan of the last write script run, and that script: the next record
  // of the body, written by the same script, runs the same plan.
  std::shared_ptr<TWritePlan> FWritePlan;
  std::string FWritePlanScript;
  bool FWritePlanCompiled = false;
};

// A class reference: creates an object of one resource class for a type.
using TBOClass = std::unique_ptr<TAbstractRESTBO> (*)(int32_t ABOType);

template <class T>
std::unique_ptr<TAbstractRESTBO> CreateBOOf(int32_t ABOType) {
  return std::make_unique<T>(ABOType);
}

}  // namespace tarvex::rest
