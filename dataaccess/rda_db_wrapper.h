#pragma once

#include "common/variant.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/thread_state.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvex::rda2 {
class IRdaDB;
class IRdaTable;
}  // namespace tarvex::rda2

// One RDA2 connection on a thread of its own. RDA2 objects may only be called on
// the thread that created their connection, so every call of the data-access
// objects of this connection is handed over to that thread while the caller
// waits.
namespace tarvex::dataaccess {

class TAttributeProperties;
class TRProSettings;
class TTarvexAbstractDataAccessObject;

// An operation run on the connection thread.
using TThreadMethod = std::function<void()>;

// The handle slots of one connection. The wrapper and every object made on it
// share the table, so an object freed after its wrapper still leaves its slot
// instead of reaching into the freed wrapper.
class TDAOSlots {
 public:
  TTarvexAbstractDataAccessObject* Get(int32_t ASlot) const;
  void Set(int32_t ASlot, TTarvexAbstractDataAccessObject* ADAO);
  // The highest slot that holds the object, -1 when none does.
  int32_t Find(const TTarvexAbstractDataAccessObject* ADAO) const;
  void Forget(const TTarvexAbstractDataAccessObject* ADAO);
  void Clear();
  // The objects in the slots, in slot order.
  std::vector<TTarvexAbstractDataAccessObject*> Objects() const;
  // Counts the changes of the slots: while it stays, every slot holds the
  // object it held, so a caller may keep what a handle gave without asking
  // again under the lock.
  uint64_t Version() const { return FVersion.load(std::memory_order_acquire); }

 private:
  void Changed() { FVersion.fetch_add(1, std::memory_order_release); }

  mutable std::mutex FLock;
  std::array<TTarvexAbstractDataAccessObject*, kDAOSlotCount> FSlots{};
  std::atomic<uint64_t> FVersion{0};
};

class TRdaDBWrapper {
 public:
  // Keeps the log-in data; the thread starts with Prepare.
  TRdaDBWrapper(std::string AFilePath, int32_t AWorkstation, std::string AUsername, std::string APassword);
  TRdaDBWrapper(const TRdaDBWrapper&) = delete;
  TRdaDBWrapper& operator=(const TRdaDBWrapper&) = delete;
  // Frees the objects, logs off when still logged in and ends the thread.
  virtual ~TRdaDBWrapper();

  // Checks the log-in data, starts the thread and logs in on it; raises when
  // the connection could not be opened (the caller then frees the wrapper).
  void Prepare();
  // Logs the connection off on its thread and releases it.
  void CleanUp();

  // Runs the operation on the connection thread and returns when it is done.
  // An error it raises does not come back as an exception: LastErrorCode is
  // then 0 and LastErrorMessage its message (both are reset before the
  // operation starts). Called on the connection thread itself, the operation
  // simply runs there.
  void RunInThread(const TThreadMethod& AMethod);
  // RunInThread for any callable. On the connection thread (the operations of
  // a hosted script run) it runs there without being made a TThreadMethod, so
  // the many small operations of a script cost no allocation each.
  template <class Method>
  void RunCall(Method&& AMethod) {
    if (!IsWrapperThread()) {
      HandOver(TThreadMethod(std::ref(AMethod)), false);
      return;
    }
    if (FOperationDepth > 0) {
      AMethod();
      return;
    }
    FLastErrorCode = -1;
    FLastErrorMessage.clear();
    RunOperationOf(AMethod);
  }
  // Runs a whole job (a script run) on the connection thread, so that its many
  // operations run there directly instead of each paying a hand-over; each of
  // them still resets and records the last error as a hand-over does. The job's
  // exceptions reach the caller, who holds LockRequest() around the call.
  // Without a running connection thread the job runs on the calling thread.
  void Host(const TThreadMethod& AJob);
  bool IsWrapperThread() const;
  TThreadState State() const;

  // A connection serves one request at a time. A request holds this lock from
  // its first operation to its last so that no other request's operations (or
  // writes to the argument fields) come between them; every operation takes it
  // as well. On the connection thread no lock is taken (the request that handed
  // the operation over holds it).
  [[nodiscard]] std::unique_lock<std::recursive_mutex> LockRequest();

  // ---- The objects of this connection ----

  // The object of the table id, created through the data-access registry on
  // first use; nullptr when no class is registered for it. ERangeError for a
  // table id without a slot.
  TTarvexAbstractDataAccessObject* V8TableIDToDAO(int32_t ATableType);
  // The object in the slot of the handle, nullptr when the slot is empty.
  TTarvexAbstractDataAccessObject* HandleToDAO(int32_t AHandle);
  // The slots' count of changes (TDAOSlots::Version): what HandleToDAO gave
  // for a handle holds while it stays.
  uint64_t SlotsVersion() const { return FSlots->Version(); }
  // The handle of the object, -1 when it is in no slot of this connection.
  int32_t DAOToHandle(const TTarvexAbstractDataAccessObject* ADAO);
  // Puts a child object (owned by its parent) into the slot of its dataset id;
  // the slot number.
  int32_t StoreRefDAO(TTarvexAbstractDataAccessObject* ADAO);
  // Empties every slot that holds the object.
  void ForgetDAO(const TTarvexAbstractDataAccessObject* ADAO);
  // The slot table; an object keeps it to leave its slots when it is freed.
  const std::shared_ptr<TDAOSlots>& Slots() const { return FSlots; }
  // Clears the filters, sorts and columns of every object; the objects stay.
  void ClearAll();

  static int32_t ScriptBOIDToV8TableID(int32_t AScriptID);
  // The table name; for an id without one LastErrorCode -3 "Unsupported BO".
  std::string V8TableIDToV9TableName(int32_t ATableID);

  // ---- The connection and its log-in data ----

  // The RDA2 connection; only to be called on the connection thread.
  const std::shared_ptr<rda2::IRdaDB>& RdaDB() const { return FRdaDB; }
  const std::string& Filepath() const { return FFilepath; }
  int32_t Workstation() const { return FWorkstation; }
  // The store user the connection is logged in as.
  const std::string& Username() const { return FUsername; }
  // The Retail Pro settings read at log-in; nullptr before.
  const TRProSettings* Preferences() const { return FPreferences.get(); }
  // The folder of the records' image files: Pictures under the data folder.
  std::string ImagesFolder() const;

  // ---- Arguments and results of the operations ----
  // Written by the requesting thread before a hand-over and read after it.

  int32_t LastErrorCode() const { return FLastErrorCode; }
  void SetLastErrorCode(int32_t Value) { FLastErrorCode = Value; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  void SetLastErrorMessage(std::string Value) { FLastErrorMessage = std::move(Value); }
  int64_t LookupSID() const { return FLookupSID; }
  void SetLookupSID(int64_t Value) { FLookupSID = Value; }
  const std::string& LookupStrValue() const { return FLookupStrValue; }
  void SetLookupStrValue(std::string Value) { FLookupStrValue = std::move(Value); }
  int32_t LookupIndex() const { return FLookupIndex; }
  void SetLookupIndex(int32_t Value) { FLookupIndex = Value; }
  bool PostChildren() const { return FPostChildren; }
  void SetPostChildren(bool Value) { FPostChildren = Value; }
  const std::string& ColumnName() const { return FColumnName; }
  void SetColumnName(std::string_view Value) { FColumnName.assign(Value); }
  const common::Variant& Value() const { return FValue; }
  void SetValue(common::Variant AValue) { FValue = std::move(AValue); }
  bool CurrentRecordOnly() const { return FCurrentRecordOnly; }
  void SetCurrentRecordOnly(bool Value) { FCurrentRecordOnly = Value; }
  int32_t TableID() const { return FTableID; }
  void SetTableID(int32_t Value) { FTableID = Value; }
  int32_t PropertyID() const { return FPropertyID; }
  void SetPropertyID(int32_t Value) { FPropertyID = Value; }
  const common::Variant& PropertyValue() const { return FPropertyValue; }
  void SetPropertyValue(common::Variant Value) { FPropertyValue = std::move(Value); }
  int32_t ColumnID() const { return FColumnID; }
  void SetColumnID(int32_t Value) { FColumnID = Value; }
  int32_t SubID() const { return FSubID; }
  void SetSubID(int32_t Value) { FSubID = Value; }
  bool BoolResult() const { return FBoolResult; }
  void SetBoolResult(bool Value) { FBoolResult = Value; }
  double FloatResult() const { return FFloatResult; }
  void SetFloatResult(double Value) { FFloatResult = Value; }
  int32_t FieldID() const { return FFieldID; }
  void SetFieldID(int32_t Value) { FFieldID = Value; }
  TAttributeProperties* AttributeProperties() const { return FAttributeProperties; }
  void SetAttributeProperties(TAttributeProperties* Value) { FAttributeProperties = Value; }
  const std::shared_ptr<rda2::IRdaTable>& Table() const { return FTable; }
  void SetTable(std::shared_ptr<rda2::IRdaTable> Value);

  // ---- Tables kept for look-ups by key ----

  // The connection's table of the id, open in the index, for look-ups by key (an
  // invoice line's item): opened on first use and kept until the connection logs
  // off, so that a look-up costs its seek alone. Connection thread only. Its
  // current record is whatever the last look-up found; nothing is ever written
  // through it.
  rda2::IRdaTable& LookupTable(int32_t ATableID, int32_t AIndexID);
  // Closes and forgets the kept table (a look-up that failed part-way): the
  // next look-up opens it again.
  void DropLookupTable(int32_t ATableID, int32_t AIndexID);

 private:
  void Execute();
  void StartThread();
  void StopThread();
  void RdaDBThread_Login();
  void RdaDBThread_Logout();
  // After each hand-over, on the connection thread: the connection lets go of what its
  // walks hold of the store (IRdaDB::Pause).
  void Pause() noexcept;
  // The request lock, unless called on the connection thread.
  std::unique_lock<std::recursive_mutex> SlotGuard();

  // Runs one operation on the connection thread, recording what it raises as the last error.
  void RunOperation(const TThreadMethod& AMethod);
  template <class Method>
  void RunOperationOf(Method& AMethod) {
    ++FOperationDepth;
    try {
      AMethod();
    } catch (const std::exception& e) {
      FLastErrorCode = 0;
      FLastErrorMessage = e.what();
    } catch (...) {
      FLastErrorCode = 0;
      FLastErrorMessage = "Unknown error";
    }
    --FOperationDepth;
  }
  // Hands a method to the connection thread and waits until it is done.
  void HandOver(const TThreadMethod& AMethod, bool AHosted);

  // Hand-over between the requesting thread and the connection thread.
  mutable std::mutex FHandoverLock;
  std::condition_variable FWakeUp;  // the connection thread waits here for work
  std::condition_variable FIdle;    // the requesting thread waits here for the end
  bool FWakeUpPending = false;      // a wake-up stays set until the thread takes it
  bool FTerminated = false;
  TThreadState FState = TThreadState::tsUndefined;
  TThreadMethod FMethod;
  bool FMethodHosted = false;  // FMethod is a hosted job, not one operation
  // Connection thread only: how many operations are running (an operation
  // that runs another one runs it inside itself).
  int FOperationDepth = 0;
  std::thread FThread;
  std::atomic<std::thread::id> FThreadID{};
  std::recursive_mutex FRequestLock;

  std::shared_ptr<rda2::IRdaDB> FRdaDB;
  std::unique_ptr<TRProSettings> FPreferences;
  std::shared_ptr<TDAOSlots> FSlots = std::make_shared<TDAOSlots>();
  // The objects made by V8TableIDToDAO; child objects belong to their parents.
  std::vector<std::unique_ptr<TTarvexAbstractDataAccessObject>> FOwnedDAOs;

  int32_t FLastErrorCode = -1;
  std::string FLastErrorMessage;
  int64_t FLookupSID = 0;
  std::string FLookupStrValue;
  int32_t FLookupIndex = 0;
  bool FPostChildren = false;
  std::string FColumnName;
  common::Variant FValue;
  bool FCurrentRecordOnly = false;
  int32_t FTableID = 0;
  int32_t FPropertyID = 0;
  common::Variant FPropertyValue;
  int32_t FColumnID = 0;
  int32_t FSubID = 0;
  bool FBoolResult = false;
  double FFloatResult = 0;
  int32_t FFieldID = 0;
  TAttributeProperties* FAttributeProperties = nullptr;
  std::shared_ptr<rda2::IRdaTable> FTable;
  struct TLookupTable {
    int32_t TableID;
    int32_t IndexID;
    std::shared_ptr<rda2::IRdaTable> Table;
  };
  std::vector<TLookupTable> FLookupTables;  // a few: one per table and index looked up
  std::string FFilepath;
  int32_t FWorkstation = 0;
  std::string FUsername;
  std::string FPassword;  // never logged
};

// The process-wide Retail Pro preference list (name=value); nothing fills it,
// so every name reads as empty text.
std::string RetailProPreferenceValue(const std::string& AName);

}  // namespace tarvex::dataaccess
