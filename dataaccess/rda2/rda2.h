#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/exception.h"
#include "common/variant.h"

// The Retail Pro data server as the data-access layer sees it. Every object here
// belongs to the connection (IRdaDB) it came from and may only be called on the
// thread that created that connection; a call from any other thread raises
// ERdaWrongThread. Releasing (destroying) objects is allowed on any thread once
// no call is running. Objects stay valid for as long as they are held: a
// document keeps its table alive, a table keeps its connection's store alive,
// and calls after Logout raise.
namespace tarvex::rda2 {

// The folder under the data folder that holds the records' pictures; records
// name their picture by a file name relative to it.
inline constexpr const char* kPicturesFolderName = "Pictures";

using common::Variant;

// The highest record id or document number a client may choose: half of what the
// field holds, so that the numbers above it stay for the store to give and no
// chosen number leaves it without one.
inline constexpr int64_t kChosenNumberLimit = (int64_t{1} << 62) - 1;       // 64-bit record ids
inline constexpr int64_t kChosenNumberLimit32 = (int64_t{1} << 30) - 1;     // 32-bit document numbers

// Every failure of the data server. A transient one (the record moved, or a
// test armed it) may succeed when the same call is made again; an unavailable
// store (busy with another connection or process, or its disk full) is a
// transient failure that clients are told to retry later; a conflict is a
// record the store refuses for the records it holds (a record id in use).
class EOleException : public common::Exception {
 public:
  enum class Kind { Failure, Transient, Conflict, Unavailable };
  explicit EOleException(const std::string& message, Kind kind = Kind::Failure)
      : common::Exception(message), kind_(kind) {}
  const char* ClassName() const noexcept override { return "EOleException"; }
  Kind ErrorKind() const noexcept { return kind_; }
  bool IsTransient() const noexcept { return kind_ == Kind::Transient || kind_ == Kind::Unavailable; }
  bool IsUnavailable() const noexcept { return kind_ == Kind::Unavailable; }
  bool IsConflict() const noexcept { return kind_ == Kind::Conflict; }

 private:
  Kind kind_;
};

// A call made on a thread other than the connection's own.
class ERdaWrongThread : public EOleException {
 public:
  using EOleException::EOleException;
  const char* ClassName() const noexcept override { return "ERdaWrongThread"; }
};

// Base domains a field reports (property 2 of the attribute metadata).
enum class RdaDomain : int32_t {
  Text = 1,
  Integer = 2,
  Float = 3,
  Date = 4,
  Boolean = 5,
  LargeInteger = 6,  // 64-bit record ids
};

// The month a table of dated documents (the invoice table) shows.
struct RdaPeriod {
  int32_t month = 0;  // 1..12
  int32_t year = 0;
  bool operator==(const RdaPeriod&) const = default;
};

// One field of a table, always speaking of its document's current record.
class IRdaField {
 public:
  virtual ~IRdaField() = default;
  // The current record's value (Text as OleStr, Integer as Int32, LargeInteger as Int64,
  // Float as Double, Date as Date, Boolean as Boolean); Null when unset or when there is no record.
  virtual Variant Value() = 0;
  // Value(), except that a text the record holds as text comes as a view of it in `text`
  // (true; `value` is then left as it was), valid until the record is changed, re-read or
  // left: a walk that writes what it reads spares a copy of every value.
  virtual bool ValueOrText(Variant& value, std::string_view& /*text*/) {
    value = Value();
    return false;
  }
  // Stores the value converted to the base domain (texts cut to Size); empty text clears a
  // non-text field. A value the domain cannot take is refused: the field keeps its value and
  // the result is false. Raises when there is no record to change.
  virtual bool SetValue(const Variant& value) = 0;
  virtual int32_t FieldID() = 0;       // the field id
  virtual int32_t BaseDomain() = 0;    // an RdaDomain number
  virtual int32_t Size() = 0;          // characters for texts, bytes otherwise
  virtual int32_t UniqueAttrID() = 0;  // unique over all tables
  virtual bool HasReference() = 0;     // the field refers to a record of another table
  virtual std::string Name() = 0;      // the field's column name, e.g. "CUST_SID"
  virtual std::string Label() = 0;     // the display label, e.g. "Cust Sid"
  virtual std::string Comment() = 0;   // a short description
};

// An object reached by late binding: properties by name, compared ignoring case.
class IRdaDispatch {
 public:
  virtual ~IRdaDispatch() = default;
  // The property's value; raises EOleException for a name the object does not have.
  virtual Variant GetProperty(std::string_view name) = 0;
  // Sets the property (converted to its kind); raises for an unknown name or a value it cannot take.
  virtual void SetProperty(std::string_view name, const Variant& value) = 0;
};

// An indexed set of late-bound objects, counted from 0.
class IRdaCollection {
 public:
  virtual ~IRdaCollection() = default;
  virtual int32_t Count() = 0;                                    // number of items now
  virtual std::shared_ptr<IRdaDispatch> Item(int32_t index) = 0;  // raises when out of range
};

// The tenders (payments) of an invoice document. Tender objects carry the properties
// TenderType, Amount, Desc, Info, CheckNumber, CustomerName, StateCode, DriverLicenseNumber,
// DateOfBirth, CardType, CardNumber, ExpMonth, ExpYear, AuthorizationNum, NetDays,
// DiscountDays, DiscountPercent, StartingDate, GiftNumber and FCName.
class IRdaTender {
 public:
  virtual ~IRdaTender() = default;
  // Adds a tender of the type (0..12) to the current record; it is stored with the record's Post.
  virtual std::shared_ptr<IRdaDispatch> AddTender(int32_t tenderType) = 0;
  // The tenders of the current record, stored and added, in order.
  virtual std::shared_ptr<IRdaCollection> Tenders() = 0;
};

// The current record of a table, or a nested table of such a record. Record numbers count
// from 0 in the table's current order.
class IRdaDocument {
 public:
  virtual ~IRdaDocument() = default;
  // The field with the id, nullptr when the table has none; valid as long as this document.
  virtual IRdaField* Field(int32_t fieldId) = 0;
  // Field(fieldId)->SetValue(value); raises when the table has no such field.
  virtual bool WriteField(int32_t fieldId, const Variant& value) = 0;
  // A per-store or per-price-level value (sub id 1 is the field's plain value); Null when never set.
  virtual Variant SubValue(int32_t fieldId, int32_t subId) = 0;
  // Changes a per-store or per-price-level value of the current record.
  virtual void SetSubValue(int32_t fieldId, int32_t subId, const Variant& value) = 0;
  virtual int32_t RecordCount() = 0;  // records of the table (in its period) or of the nested table
  // Nested tables only: grows the table with empty records or drops its last records.
  virtual void SetRecordCount(int32_t count) = 0;
  // Makes the record current; the table's BOF and EOF flags are left as they are.
  virtual void GoToRecord(int32_t recordNumber) = 0;
  virtual int32_t RecordNumber() = 0;  // the current record's number; -1 without one
  virtual void RefreshRecord() = 0;    // re-reads the current record, dropping unposted changes
  virtual void RefreshAll() = 0;       // re-reads all records (changes of other connections too)
  virtual bool Modified() = 0;         // the record has changes not yet posted
  virtual int32_t EditState() = 0;     // -1 while a record is edited or inserted, else 0
  // -1 begins editing the current record; 0 cancels: the record reads as stored again.
  virtual void SetEditState(int32_t state) = 0;
  // The nested table (101 invoice items; 102 items, 103 deposits, 104 history of a sales order)
  // of this document; it follows the current record. Raises for a table id this table lacks.
  virtual std::shared_ptr<IRdaDocument> NestedTable(int32_t tableId) = 0;
  // The tender interface of an invoice document; raises for other tables.
  virtual std::shared_ptr<IRdaTender> Tender() = 0;
};

// A table with its cursor. Moving a cursor with unposted changes posts them first.
class IRdaTable {
 public:
  virtual ~IRdaTable() = default;
  virtual int32_t TableID() = 0;
  // Reads the records (of the period) in the current index order and stands on the first.
  virtual void Open() = 0;
  virtual void Close() = 0;  // drops unposted changes
  virtual bool IsOpen() = 0;
  // The current record; the same object for the life of the table.
  virtual std::shared_ptr<IRdaDocument> Document() = 0;
  // True after Open or First, after a Prior from the first record, and on an empty or closed table.
  virtual bool Bof() = 0;
  // True after a Next from the last record, and on an empty or closed table.
  virtual bool Eof() = 0;
  virtual void First() = 0;  // opens a closed table
  virtual void Last() = 0;   // opens a closed table
  virtual void Next() = 0;   // at the last record: stays there, sets EOF
  virtual void Prior() = 0;  // at the first record: stays there, sets BOF
  // Chooses the order (index 0 is record order). A table at BOF on its first record without
  // changes stands on the first record of the new order; otherwise the current record stays current.
  virtual void SetIndex(int32_t indexId) = 0;
  virtual int32_t Index() = 0;
  // Stands on the first record (in index order) whose index field equals the key text (texts
  // ignore case); false and no move when there is none. Mode 0 is the only mode.
  virtual bool Seek(const std::string& key, int32_t mode) = 0;
  virtual void Insert() = 0;  // begins a new, empty record; nothing is stored before Post
  // Stores the new or changed record with its nested tables and tenders, all or nothing.
  virtual void Post() = 0;
  // Deletes the current record with its nested records; the cursor moves to the next one.
  virtual void Delete() = 0;
  virtual bool Deleted() = 0;      // whether the last Delete removed a record
  virtual Variant Position() = 0;  // a bookmark of the current record; Null without one
  virtual void SetPosition(const Variant& position) = 0;  // stands on a bookmarked record; raises when gone
  virtual RdaPeriod Period() = 0;                         // invoice table only
  // Invoice table only; on an open table the records of the new month are read at once.
  virtual void SetPeriod(int32_t month, int32_t year) = 0;
  // Invoice table only: the month of the record whose index field equals the key text, in
  // whichever month it is (a record id or a document number is unique across the months);
  // nullopt when no record has it. The period and the cursor stay as they are.
  virtual std::optional<RdaPeriod> PeriodOfKey(int32_t indexId, const std::string& key) = 0;
  // A walk about to read `count` records in a row (a page) reads them ahead in fewer, larger
  // steps; 0 goes back to reading little at first. It changes no record the walk meets.
  virtual void ExpectRecords(int32_t /*count*/) {}
};

// One connection to the data server.
class IRdaDB {
 public:
  virtual ~IRdaDB() = default;
  // Logs in to the data folder; raises EOleException for a missing folder or a bad user or password.
  virtual void Login(const std::string& dataPath, int32_t workstation, const std::string& userName,
                     const std::string& password) = 0;
  virtual void Logout() = 0;  // ends the connection; its objects raise from then on
  virtual bool LoggedIn() = 0;
  virtual int32_t Workstation() = 0;
  // The company preferences document of the data folder, parsed as the settings reader expects.
  virtual std::unique_ptr<pugi::xml_document> Preferences() = 0;
  // The connection has nothing more to do until its next call (an operation or a request has
  // ended): a walk under way ends its read of the store, which a walk holds from record to
  // record while the connection does nothing else, so that an idle connection holds none.
  // The walk goes on from its current record when it is moved again.
  virtual void Pause() {}
  // A new cursor on a table (2 customers, 4 inventory, 5 invoices, 7 sales orders), not yet open.
  // Nested tables are reached through documents: their ids raise here, as do unknown ids.
  virtual std::shared_ptr<IRdaTable> OpenTable(int32_t tableId) = 0;
};

// Creates a data server object, in place of the COM server's class factory: the embedded
// store unless a test has put another factory in place.
std::unique_ptr<IRdaDB> CoRda2Server();

using Rda2ServerFactory = std::function<std::unique_ptr<IRdaDB>()>;

// Replaces the factory behind CoRda2Server for as long as it lives (tests); restores the old one.
class ScopedRda2ServerFactory {
 public:
  explicit ScopedRda2ServerFactory(Rda2ServerFactory factory);
  ~ScopedRda2ServerFactory();
  ScopedRda2ServerFactory(const ScopedRda2ServerFactory&) = delete;
  ScopedRda2ServerFactory& operator=(const ScopedRda2ServerFactory&) = delete;

 private:
  Rda2ServerFactory previous_;
};

}  // namespace tarvex::rda2
