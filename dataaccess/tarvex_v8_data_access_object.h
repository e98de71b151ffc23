#pragma once

#include "common/variant.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/attribute_lists.h"
#include "dataaccess/dao_exceptions.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/rda_db_wrapper.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvex::rda2 {
class IRdaDB;
class IRdaTable;
class IRdaDocument;
class IRdaField;
}  // namespace tarvex::rda2

// The data-access object over one Retail Pro table of RDA2. Each public
// operation runs on the requesting thread: it writes its arguments into the
// connection wrapper, hands its thread half (RdaDBThread_...) over to the
// connection thread, and reads the result back. The thread halves make the
// RDA2 calls. Filters are evaluated here, record by record; RDA2 is asked only
// for index seeks.
namespace tarvex::dataaccess {

TARVEX_EXCEPTION(EV8DAOException, EDataAccessObjectException);
TARVEX_EXCEPTION(EPassThruV8DAOException, EPassThruDataAccessObjectException);
TARVEX_EXCEPTION(EV8DAOInvalidFilePath, EV8DAOException);
TARVEX_EXCEPTION(EV8DAOInvalidUsername, EV8DAOException);
TARVEX_EXCEPTION(EV8DAOInvalidPassword, EV8DAOException);
TARVEX_EXCEPTION(EV8DAOInvalidWorkstation, EV8DAOException);
TARVEX_EXCEPTION(EV8DAORdaDBIsNil, EV8DAOException);
TARVEX_EXCEPTION(EV8DAOTableAndDocumentAreNil, EV8DAOException);
TARVEX_EXCEPTION(EV8DAOEqualsFilterRequired, EPassThruV8DAOException);
// A file of the data folder could not be written for want of room on its disk.
TARVEX_EXCEPTION(EV8DAONoRoom, EV8DAOException);
// A write would pass a limit of its user's or of the server's (a setting).
TARVEX_EXCEPTION(EV8DAOLimit, EV8DAOException);

// The LastErrorCode that answers a failure of the store or of a file: a
// record the store refuses for those it holds is a conflict, a limit passed
// is the limit's, a store that is busy or a disk that is full leaves the data
// server unavailable for now, anything else is a failure (0).
int32_t FailureCode(const std::exception& AError);

// Filter operation codes this layer evaluates (every other code matches).
enum TV8FilterOperation : int32_t {
  foEqual = 1,
  foNotEqual = 2,
  foLess = 3,
  foGreater = 4,
  foLessOrEqual = 5,
  foGreaterOrEqual = 6,
  foIsNull = 7,
  foIsNotNull = 8,
  foStartsWith = 14,
};


// A dataset's field map. Each row is keyed by the position of its name in the
// dataset's attribute-name list; a name the list lacks gets a number from
// 10007 up, which no name ever finds.
class TV8FieldMap {
 public:
  TV8FieldMap(TRProAttributeList AList, std::span<const rda2::AttributeRow> ARows);

  TRProAttributeList List() const { return FList; }
  const std::vector<TFieldToAttributeMapRecord>& Records() const { return FRecords; }
  // The field id of the row whose key is the name's position in the list;
  // -1 when the list lacks the name or no row has that key.
  int32_t FieldIDOfName(std::string_view AName) const;
  int32_t FieldIDOfKey(int32_t AKey) const;
  // Whether a row has this name, ignoring case.
  bool HasName(std::string_view AName) const;
  void Names(std::vector<std::string>& AList) const;
  void Aliases(std::vector<std::string>& AList) const;
  std::vector<int32_t> FieldIDs() const;
  // The store index of the row of that name (letter case ignored, blanks not); 0 when none.
  int32_t IndexIDOfName(std::string_view AName) const;

 private:
  // Hashes a name as the look-up compares it: trimmed and upper-cased already.
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view AName) const noexcept { return std::hash<std::string_view>()(AName); }
  };

  TRProAttributeList FList;
  std::span<const rda2::AttributeRow> FRows;
  std::vector<TFieldToAttributeMapRecord> FRecords;
  // What FieldIDOfName answers for each row's name, trimmed and upper-cased: a
  // column read by name needs no search of the attribute list.
  std::unordered_map<std::string, int32_t, TNameHash, std::equal_to<>> FIDsByName;
};

// The name without the blanks and control characters around it, as the name
// look-ups compare names.
std::string_view TrimmedName(std::string_view AName);

class TTarvexV8DataAccessObject : public TTarvexAbstractDataAccessObject {
 public:
  TTarvexV8DataAccessObject(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                            TTarvexAbstractDataAccessObject* AParent);
  // Frees the child objects and releases the table; empties this object's
  // slots of its connection so that no handle points at it any more. Safe
  // before and after the wrapper is freed.
  ~TTarvexV8DataAccessObject() override;

  TRdaDBWrapper* DBWrapper() const { return FRdaDBWrapper; }
  const std::shared_ptr<rda2::IRdaDB>& Adapter() const { return FAdapter; }
  const std::shared_ptr<rda2::IRdaTable>& Table() const { return FTable; }
  const std::shared_ptr<rda2::IRdaDocument>& Document() const { return FDocument; }
  int32_t IndexID() const { return FIndexID; }
  // The index used when no sort is given; an open table switches to it at once.
  virtual void SetIndexID(int32_t Value);
  // The parent, which is RDA2-backed as well (nullptr otherwise).
  TTarvexV8DataAccessObject* Parent() const;

  // ---- Operations of the framework ----

  void Init() override;
  bool Open() override;
  bool Close() override;
  bool Bof() override;
  bool Eof() override;
  bool First() override;
  bool Next() override;
  bool Prior() override;
  bool Last() override;
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) override;
  bool Insert() override;
  bool Edit() override;
  bool Cancel() override;
  bool Post(bool APostChildren) override;
  bool PostFromParent(bool APostChildren) override;
  bool Delete() override;
  bool Locate(const std::string& AColumnName, const common::Variant& AValue) override;
  bool Clear() override;
  bool Refresh(bool ACurrentRecordOnly) override;
  void Store() override;
  TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(const std::string& tmpAttributeName) override;
  bool GetColumnProperty(const std::string& AColumnName, int32_t APropertyID,
                         common::Variant& APropertyValue) override;
  bool GetColumnProperties(const std::string& AColumnName, TAttributeProperties& AAttribute) override;

  // ---- Operations of this layer ----

  virtual bool TableOrDocumentBOF();
  virtual bool TableOrDocumentEOF();
  virtual void SetPeriod() {}

  // Thread halves: run on the connection thread only. Each sets the wrapper's
  // BoolResult and records its errors in the wrapper's last error.
  virtual void RdaDBThread_BOF();
  virtual void RdaDBThread_EOF();
  virtual void RdaDBThread_Cancel();
  virtual void RdaDBThread_Close();
  virtual void RdaDBThread_ColumnValueByID();
  virtual void RdaDBThread_OpenTable();
  virtual void RdaDBThread_Delete();
  virtual void RdaDBThread_Edit();
  virtual void RdaDBThread_First();
  virtual void RdaDBThread_GetColumnProperty();
  virtual void RdaDBThread_GetColumnProperties();
  virtual void RdaDBThread_GetColumnValue();
  virtual void RdaDBThread_Insert();
  virtual void RdaDBThread_Last();
  virtual void RdaDBThread_Locate();
  virtual void RdaDBThread_Next();
  virtual void RdaDBThread_Open();
  virtual void RdaDBThread_Prior();
  virtual void RdaDBThread_Refresh();
  virtual void RdaDBThread_SetColumnValue();
  virtual void RdaDBThread_Post();
  virtual void RdaDBThread_PostFromParent();
  virtual void RdaDBThread_SetColumnValueByID();

  virtual TTarvexV8DataAccessObject* FindRefDAO(const std::string& AName);
  // A new child object for a nested attribute; none at this layer.
  virtual std::unique_ptr<TTarvexV8DataAccessObject> CreateRefDAO(const std::string& AName);
  // Hands the operation to the connection thread (see TRdaDBWrapper::RunInThread).
  virtual void RunInThread(const TThreadMethod& AMethod);
  virtual void AfterInsert() {}
  // Called after every move to another record.
  virtual void AfterScroll() {}
  // Whether the current record passes the filter; on the connection thread.
  virtual bool FilterMatches(const TFilter& AFilter);
  // Whether the column's field holds text; on the connection thread.
  bool IsTextColumn(const std::string& AColumnName);
  // A column is also one a filter can select by when its field is found by
  // name, or the store has an index for it.
  bool IsFilterColumn(const std::string& AColumnName) override;
  // Keeps the child object under the (upper-cased) name; owned from then on.
  virtual TTarvexV8DataAccessObject* AddRefDAO(const std::string& AName,
                                               std::unique_ptr<TTarvexV8DataAccessObject> ADAO);
  virtual bool EditViaThread();
  // The RDA2 index for sorting and seeking by the attribute; 0 when there is none.
  virtual int32_t ScriptAttributeNameToIndexID(const std::string& AAttributeName) = 0;
  // The RDA2 field ids of the attributes, in map order.
  virtual std::vector<int32_t> GetAttributeIDList() = 0;
  // Whether the current record passes every filter; on the connection thread.
  virtual bool FiltersMatch();
  // The field whose value no two records share (records without one, 0,
  // aside), as filters name it, and the index that orders by it. An "eq"
  // filter on it lets one record through at most: First, Last, Next and Prior
  // then seek that record instead of walking the order, and leave the cursor
  // where the walk would have. No column: the object has no such field.
  struct TUniqueKey {
    std::string_view Column;
    int32_t IndexID = 0;
  };
  virtual TUniqueKey UniqueKey() const { return {}; }
  // A second such field: a document's number beside its SID.
  virtual TUniqueKey NumberKey() const { return {}; }
  virtual int32_t AttributesToIndex(const std::string& AAttributeNames) = 0;
  virtual bool GetColumnValueByID(int32_t AColumnID, common::Variant& AValue);
  virtual bool SetColumnValueByID(int32_t AColumnID, const common::Variant& AValue);
  // For callers that read the same columns of many records (a page of a read,
  // a device's walk): the field that GetColumnValue reads for the column,
  // found once by name, so that each record is read by its id. -1 when this
  // class reads the column some other way (an image, a value it works out):
  // GetColumnValue reads it then.
  virtual int32_t PlainColumnFieldID(const std::string& AColumnName);
  // What GetColumnValue gives for the column PlainColumnFieldID found AFieldID for.
  bool GetPlainColumnValue(int32_t AFieldID, common::Variant& AValue);
  // The same, except that a text the record holds comes as a view of it in AText
  // (AIsText; AValue is then Null), valid until the next move or read of this object.
  bool GetPlainColumnText(int32_t AFieldID, common::Variant& AValue, std::string_view& AText, bool& AIsText);
  // Reads them for a walk (see TPlainFieldReader).
  friend class TPlainFieldReader;
  // The next Open is followed by a walk of about ACount records (a page): the table reads
  // them ahead in fewer, larger steps. For that Open only.
  void ExpectRecords(int32_t ACount) { FExpectedRecords = ACount; }
  // The RDA2 table behind the dataset id (the quantities and prices read the inventory).
  static int32_t RdaTableID(int32_t ADatasetID);
  // The RDA2 field id of the attribute, -1 for a name that is no attribute.
  virtual int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) = 0;

  // The picture file of an image column, opened for reading (nullptr when the
  // record has none). False when the column is no image column, could not be
  // read, or names a file outside the images folder.
  bool GetImageAsStream(const std::string& AColumnName, std::unique_ptr<std::istream>& AStream);
  // Reads the attribute metadata from RDA2 once; on the connection thread.
  void FinishRetrievingAttributeProperties();

 protected:
  // FChildren and the child objects of the nested attributes.
  std::vector<TTarvexAbstractDataAccessObject*> ChildObjects() const override;
  // The wrapper; only while it is set do the thread halves run.
  TRdaDBWrapper& DB() const { return *FRdaDBWrapper; }
  // The lock a public half holds while it writes arguments, hands over and
  // reads results (see TRdaDBWrapper::LockRequest).
  std::unique_lock<std::recursive_mutex> RequestLock() const;
  // Hands the thread half over, carries the connection's error back to this
  // object and gives the wrapper's BoolResult.
  // A half given as a method runs through the wrapper's RunCall: on the
  // connection thread it costs no thread method.
  bool RunHalf(void (TTarvexV8DataAccessObject::*AHalf)());
  bool RunHalf(const TThreadMethod& AHalf);
  // Records an error of a thread half in the wrapper and logs it.
  void RecordThreadError(const std::exception& AError, std::string_view AOperation);
  // Runs the body of a thread half; an error it raises is recorded. The
  // operation's name is a view: most halves run per record, and never fail.
  template <class Body>
  void Guarded(std::string_view AOperation, Body&& ABody) {
    try {
      ABody();
    } catch (const std::exception& e) {
      RecordThreadError(e, AOperation);
    }
  }
  // Reads a field by attribute name on the connection thread into AValue;
  // false when the name is no attribute or the document lacks the field.
  bool ReadAttribute(const std::string& AColumnName, common::Variant& AValue);
  void SetObjectError(int32_t ACode, const std::string& AMessage);
  // Moves the table from the current record on until one passes the filters;
  // whether the cursor stands on such a record.
  bool ScanForward();
  bool ScanBackward();
  // Next (AForward) or Prior, then on to a record the filters hold for.
  void StepToMatch(bool AForward, const char* AOperation);
  // An "eq" filter on a unique key (UniqueKey first, then NumberKey) whose
  // value is a whole number other than 0: the value and the key's index.
  struct TUniqueFilter {
    int64_t Value = 0;
    int32_t IndexID = 0;
  };
  std::optional<TUniqueFilter> UniqueKeyFilterValue();
  // Reads the field of the current record (connection thread); false when the
  // record has no such field. A failure is recorded as a thread half's is.
  bool ReadFieldValue(int32_t AFieldID, common::Variant& AValue);

  TRdaDBWrapper* FRdaDBWrapper = nullptr;
  std::shared_ptr<rda2::IRdaDB> FAdapter;
  int32_t FTableID = 0;
  std::shared_ptr<rda2::IRdaTable> FTable;
  std::shared_ptr<rda2::IRdaDocument> FDocument;
  int32_t FIndexID = 1;
  int32_t FExpectedRecords = 0;
  bool FAttributePropertiesRetrieved = false;
  // Child objects by upper-cased attribute name.
  std::vector<std::pair<std::string, std::unique_ptr<TTarvexV8DataAccessObject>>> FRefDAOs;

 private:
  void OpenSteps();
  // Stands on the record with the unique key AKey in the order AOrderIndex, as
  // a walk of that order would: true when it passes every filter, otherwise
  // past the last record. AFromFirst: as a walk from the first record, which
  // stands there (BOF) when that record is the one.
  bool StandOnUniqueRecord(const TUniqueFilter& AKey, int32_t AOrderIndex, bool AFromFirst);
  bool LocateByScan(const std::string& AColumnName, const common::Variant& AKey);
  // The wrapper's slot table, held so that it outlives the wrapper if need be.
  std::shared_ptr<TDAOSlots> FSlots;
  bool FillColumnProperty(int32_t AFieldID, int32_t APropertyID, common::Variant& AValue);
  bool ReadImageColumn(const std::string& AColumnName, common::Variant& APath);
  bool SetImageColumnValue(const std::string& AColumnName, const common::Variant& AValue);
  // A value the record was refused (ARefusal) for its column, or "" when the
  // column took one since: a record with a refused value is not posted, so that
  // it is not stored without the value as if it had been taken.
  void NoteRefusedValue(const std::string& AColumnName, const std::string& ARefusal);
  // True, with the first refusal as the error, when a value of the record was refused.
  bool RefusesPost();
  // By upper-cased column, in the order refused; emptied by Open, Insert, Edit and Cancel.
  std::vector<std::pair<std::string, std::string>> FRefusedValues;
  // The answer of an operation on an object without a connection.
  bool NoConnection();
  // The outcome of a half that ran: its error carried to this object, its BoolResult.
  bool HalfResult();
};

// Values compared as the filters compare them: numbers as numbers, dates as
// dates, Booleans as Booleans, texts by their bytes; a text meeting a number,
// date or Boolean is read as one. Negative, 0 or positive; raises
// EV8DAOException for values that cannot be compared.
int CompareFilterValues(const common::Variant& ALeft, const common::Variant& ARight);

// Whether a record's value passes a filter. IsNull and IsNotNull test the
// value; an empty value passes no other. A comparison written as a text on a
// text column (AIsTextColumn, asked for such a comparison only) compares the
// two texts: "01234" is not 1234, nor "1e3" 1000. Other comparisons are those
// of CompareFilterValues; STARTSWITH ignores case. False for values that
// cannot be compared.
bool ValueMatchesFilter(const common::Variant& AValue, const TFilter& AFilter,
                        const std::function<bool()>& AIsTextColumn);

// A picture name as a record may hold it: a relative name inside the images
// folder. The full path of the file; raises EV8DAOException for an empty
// name, an absolute one or one that leaves the folder.
std::string ImageFilePath(const std::string& AImagesFolder, const std::string& AName);

// Reads the same plain fields of one object record after record (a page, a
// device's walk), each as GetPlainColumnText reads it, with its field found
// once: on the connection thread a value comes straight from the current
// row, without the request lock, a hand-over or a look-up of its field per
// value. The fields are found again when the object has another document.
// Read only while its object lives.
class TPlainFieldReader {
 public:
  explicit TPlainFieldReader(TTarvexV8DataAccessObject& AObject) : FObject(AObject) {}
  // The field to read (PlainColumnFieldID); the index Read takes for it.
  size_t Add(int32_t AFieldID);
  bool Read(size_t AIndex, common::Variant& AValue, std::string_view& AText, bool& AIsText);

 private:
  void FindFields();
  TTarvexV8DataAccessObject& FObject;
  std::vector<int32_t> FFieldIDs;
  std::vector<rda2::IRdaField*> FFields;
  // The document the fields were found on; expired when it is gone, so that
  // another at its address is not taken for it.
  const rda2::IRdaDocument* FFoundOn = nullptr;
  std::weak_ptr<rda2::IRdaDocument> FFoundOnAlive;
};

}  // namespace tarvex::dataaccess
