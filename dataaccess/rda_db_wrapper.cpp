/*
 * Runs one RDA2 connection on a thread of its own and passes work to that thread. Prepare starts
 * the thread and logs in there. RunInThread and Host hand a method over through FHandoverLock,
 * FWakeUp and FIdle, then block until the thread is idle again. Ordinary operations report failure
 * through FLastErrorCode and FLastErrorMessage, while a hosted job's exception is carried back and
 * rethrown on the caller. The shared slot table maps table ids and handles to data-access objects;
 * the wrapper owns only the objects it creates itself.
 */
#include "dataaccess/rda_db_wrapper.h"

#include "common/app_folders.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rpro_settings.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <exception>
#include <utility>

namespace tarvex::dataaccess {

namespace {

constexpr const char* kClassName = "TRdaDBWrapper";

// Builds the log text from the exception's class name, kClassName, the method name and what(); for
// Prepare this gives "<class> in TRdaDBWrapper(TRdaDBWrapper).Prepare: <message>".
std::string ErrorText(const std::exception& e, const std::string& AWhere) {
  return std::string(common::ExceptionClassName(e)) + " in TRdaDBWrapper(" + kClassName + ")." + AWhere +
         ": " + e.what();
}

}  // namespace

TRdaDBWrapper::TRdaDBWrapper(std::string AFilePath, int32_t AWorkstation, std::string AUsername,
                             std::string APassword)
    : FFilepath(std::move(AFilePath)),
      FWorkstation(AWorkstation),
      FUsername(std::move(AUsername)),
      FPassword(std::move(APassword)) {}

// ---- Slot table ----

TTarvexAbstractDataAccessObject* TDAOSlots::Get(int32_t ASlot) const {
  std::lock_guard lock(FLock);
  // at() throws std::out_of_range for a slot outside the array; a negative slot turns into a huge
  // size_t and is rejected the same way.
  return FSlots.at(static_cast<size_t>(ASlot));
}

void TDAOSlots::Set(int32_t ASlot, TTarvexAbstractDataAccessObject* ADAO) {
  std::lock_guard lock(FLock);
  // The version rises on every Set, even when the same pointer is stored again.
  FSlots.at(static_cast<size_t>(ASlot)) = ADAO;
  Changed();
}

int32_t TDAOSlots::Find(const TTarvexAbstractDataAccessObject* ADAO) const {
  std::lock_guard lock(FLock);
  if (!ADAO) return -1;
  // The scan runs downwards, so an object held in several slots gives its highest one.
  for (int32_t slot = kDAOSlotCount - 1; slot >= 0; --slot)
    if (FSlots[static_cast<size_t>(slot)] == ADAO) return slot;
  return -1;
}

void TDAOSlots::Forget(const TTarvexAbstractDataAccessObject* ADAO) {
  std::lock_guard lock(FLock);
  // Every slot holding the object is cleared, and the version rises even when none matched.
  for (auto& slot : FSlots)
    if (slot == ADAO) slot = nullptr;
  Changed();
}

void TDAOSlots::Clear() {
  std::lock_guard lock(FLock);
  FSlots.fill(nullptr);
  Changed();
}

std::vector<TTarvexAbstractDataAccessObject*> TDAOSlots::Objects() const {
  std::lock_guard lock(FLock);
  std::vector<TTarvexAbstractDataAccessObject*> objects;
  // The caller gets a copy, so it can walk the objects after the slot lock is released; an object
  // held in two slots appears twice.
  for (TTarvexAbstractDataAccessObject* dao : FSlots)
    if (dao) objects.push_back(dao);
  return objects;
}

// ---- Life cycle ----

TRdaDBWrapper::~TRdaDBWrapper() {
  // The objects release their tables first; the connection goes last.
  FSlots->Clear();
  while (!FOwnedDAOs.empty()) FOwnedDAOs.pop_back();
  // Logging off has to run on the connection thread, so it is only possible while that thread
  // runs; the thread is joined afterwards.
  if (FThread.joinable()) {
    if (FRdaDB) CleanUp();
    StopThread();
  }
  // If logging off ran, these are already empty; if not, they are released here on the destroying
  // thread.
  FTable.reset();
  FLookupTables.clear();
  FRdaDB.reset();
  FPreferences.reset();
}

// ---- The thread and the hand-over ----

void TRdaDBWrapper::StartThread() {
  // Calling it twice does nothing. The state becomes idle before the thread exists, so a later
  // State() never reads tsUndefined.
  if (FThread.joinable()) return;
  {
    std::lock_guard lock(FHandoverLock);
    FState = TThreadState::tsIdle;
  }
  FThread = std::thread([this] { Execute(); });
}

void TRdaDBWrapper::StopThread() {
  {
    std::lock_guard lock(FHandoverLock);
    // The flag is set under the lock so that Execute's wait predicate sees it. Execute leaves only
    // when no wake-up is pending, so a pending hand-over still runs first.
    FTerminated = true;
  }
  FWakeUp.notify_one();
  FThread.join();
  // A later thread may be given the same id.
  FThreadID.store(std::thread::id());
}

void TRdaDBWrapper::Execute() {
  // The id is stored before the loop starts, so IsWrapperThread is true for everything this thread
  // runs.
  FThreadID.store(std::this_thread::get_id());
  try {
    std::unique_lock lock(FHandoverLock);
    for (;;) {
      // The predicate covers a notify that arrives before the wait begins, because FWakeUpPending
      // stays set until it is taken here.
      FWakeUp.wait(lock, [this] { return FWakeUpPending || FTerminated; });
      if (!FWakeUpPending) break;  // terminated with no work left
      FWakeUpPending = false;
      // The method is moved out and the fields are reset under the lock. The operation then runs
      // unlocked, so State() can be read meanwhile.
      TThreadMethod method = std::move(FMethod);
      const bool hosted = FMethodHosted;
      FMethod = nullptr;
      FMethodHosted = false;
      lock.unlock();
      // A hosted job catches its own exceptions. Its inner operations come back through
      // RunInThread or RunCall on this thread and record their own errors.
      if (hosted)
        method();  // catches everything itself (Host)
      else
        RunOperation(method);
      // Pause runs before the state returns to idle, so the waiting requester resumes only after
      // the store has been let go.
      Pause();
      lock.lock();
      FState = TThreadState::tsIdle;
      lock.unlock();
      // The notify is sent after unlocking, so the woken requester can take the lock at once.
      FIdle.notify_all();
      lock.lock();
    }
  } catch (const std::exception& e) {
    common::LogError(ErrorText(e, "Execute"), "TRdaDBWrapper.Execute");
  }
}

void TRdaDBWrapper::Pause() noexcept {
  // The connection waits for the next hand-over: nothing of the store stays held until then.
  try {
    // Errors are only logged, because Pause is noexcept.
    if (FRdaDB) FRdaDB->Pause();
  } catch (const std::exception& e) {
    common::LogError(ErrorText(e, "Pause"), "TRdaDBWrapper.Pause");
  }
}

bool TRdaDBWrapper::IsWrapperThread() const {
  // Before the start and after the stop the stored id is the default id, which no running thread
  // has.
  return FThreadID.load() == std::this_thread::get_id();
}

TThreadState TRdaDBWrapper::State() const {
  std::lock_guard lock(FHandoverLock);
  return FState;
}

std::unique_lock<std::recursive_mutex> TRdaDBWrapper::LockRequest() {
  // The returned lock owns nothing: the requester that handed the work over already holds
  // FRequestLock.
  if (IsWrapperThread()) return {};
  return std::unique_lock(FRequestLock);
}

std::unique_lock<std::recursive_mutex> TRdaDBWrapper::SlotGuard() {
  return LockRequest();
}

void TRdaDBWrapper::RunOperation(const TThreadMethod& AMethod) {
  // The wrapper lambda gives RunOperationOf an lvalue callable and skips an empty method.
  auto run = [&] {
    if (AMethod) AMethod();
  };
  RunOperationOf(run);
}

void TRdaDBWrapper::HandOver(const TThreadMethod& AMethod, bool AHosted) {
  // The recursive lock lets a caller that already holds LockRequest() hand over, while other
  // requesters wait.
  std::lock_guard request(FRequestLock);
  // Without the thread nothing would ever set the state back to idle, so the wait below would
  // never end.
  if (!FThread.joinable())
    throw EV8DAOException(
        "The connection thread is not running in TRdaDBWrapper.RunInThread: call Prepare first");
  // The error fields are cleared so that after the wait they describe only this operation.
  FLastErrorCode = -1;
  FLastErrorMessage.clear();
  std::unique_lock lock(FHandoverLock);
  FMethod = AMethod;
  FMethodHosted = AHosted;
  FState = TThreadState::tsExecuting;
  FWakeUpPending = true;
  // Woken once the lock is free, the thread does not wait for it again.
  lock.unlock();
  FWakeUp.notify_one();
  lock.lock();
  // State was set to tsExecuting above, so it becomes idle only after Execute has taken this
  // wake-up and finished it.
  FIdle.wait(lock, [this] { return FState == TThreadState::tsIdle && !FWakeUpPending; });
}

void TRdaDBWrapper::RunInThread(const TThreadMethod& AMethod) {
  if (IsWrapperThread()) {
    // An operation that needs another one runs it itself: handing it over to
    // its own thread would wait for ever.
    if (FOperationDepth > 0) {
      AMethod();
      return;
    }
    // An operation of a hosted job: the same as a hand-over, without one.
    FLastErrorCode = -1;
    FLastErrorMessage.clear();
    RunOperation(AMethod);
    return;
  }
  HandOver(AMethod, false);
}

void TRdaDBWrapper::Host(const TThreadMethod& AJob) {
  // Run inline, the job's exceptions propagate directly.
  if (IsWrapperThread() || !FThread.joinable()) {
    AJob();
    return;
  }
  std::exception_ptr failure;
  // The hosted flag keeps Execute from passing the job through RunOperation, so the job's own
  // exception is captured here and rethrown on the caller instead of being stored as the last
  // error.
  HandOver(
      [&] {
        try {
          AJob();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      true);
  if (failure) std::rethrow_exception(failure);
}

// ---- Log-in and log-off ----

void TRdaDBWrapper::Prepare() {
  try {
    // The checks run in this order: path, user, password, workstation (at least 1), and then that
    // no connection is open yet.
    if (FFilepath.empty())
      throw EV8DAOInvalidFilePath("Invalid file path specified in TRdaDBWrapper.Prepare");
    if (FUsername.empty()) throw EV8DAOInvalidUsername("Invalid username specified in TRdaDBWrapper.Prepare");
    if (FPassword.empty()) throw EV8DAOInvalidPassword("Invalid password specified in TRdaDBWrapper.Prepare");
    if (FWorkstation < 1)
      throw EV8DAOInvalidWorkstation("Invalid workstation specified in TRdaDBWrapper.Prepare");
    if (FRdaDB) throw EV8DAOException("The connection is already open in TRdaDBWrapper.Prepare");
    // The thread starts before the log-in, so the connection is created on the thread that will
    // serve it.
    StartThread();
    RunInThread([this] { RdaDBThread_Login(); });
    // The log-in catches its own errors. A null FRdaDB or an error code other than -1 means it
    // failed, and the stored message is raised.
    if (!FRdaDB || FLastErrorCode != -1) throw EV8DAOException(FLastErrorMessage);
  } catch (const std::exception& e) {
    common::LogError(ErrorText(e, "Prepare"), "TRdaDBWrapper.Prepare");
    // The running thread is left running; the destructor stops it.
    throw;
  }
}

void TRdaDBWrapper::RdaDBThread_Login() {
  try {
    std::shared_ptr<rda2::IRdaDB> db = rda2::CoRda2Server();
    db->Login(FFilepath, FWorkstation, FUsername, FPassword);
    // The preferences are parsed before FRdaDB is set, so a failure here leaves FRdaDB null and
    // makes Prepare raise.
    std::unique_ptr<pugi::xml_document> document = db->Preferences();
    if (!document) throw EV8DAOException("The connection gave no preferences document");
    auto preferences = std::make_unique<TRProSettings>(*document);
    preferences->LoadSetup1(common::RetailDir());
    FPreferences = std::move(preferences);
    FRdaDB = std::move(db);
  } catch (const std::exception& e) {
    // Code 0 marks a failure, the same code RunOperationOf uses.
    FLastErrorCode = 0;
    FLastErrorMessage = e.what();
    common::LogError(std::string("Error creating RDA instance: ") + e.what(),
                     "TRdaDBWrapper.RdaDBThread_Login");
  }
}

void TRdaDBWrapper::CleanUp() {
  // FRdaDB is only ever set on the connection thread, so without that thread there is nothing to
  // log off.
  if (!FThread.joinable()) return;
  RunInThread([this] { RdaDBThread_Logout(); });
}

void TRdaDBWrapper::RdaDBThread_Logout() {
  // Tables are released before their connection.
  FTable.reset();
  FLookupTables.clear();
  if (!FRdaDB) return;
  try {
    // A failed logout is logged and the connection is released all the same.
    if (FRdaDB->LoggedIn()) FRdaDB->Logout();
  } catch (const std::exception& e) {
    common::LogError(ErrorText(e, "CleanUp"), "TRdaDBWrapper.CleanUp");
  }
  FRdaDB.reset();
}

std::string TRdaDBWrapper::ImagesFolder() const {
  return common::AddBackslash(FFilepath) + rda2::kPicturesFolderName + "/";
}

void TRdaDBWrapper::SetTable(std::shared_ptr<rda2::IRdaTable> Value) {
  FTable = std::move(Value);
}

rda2::IRdaTable& TRdaDBWrapper::LookupTable(int32_t ATableID, int32_t AIndexID) {
  // Entries are keyed by both table and index, so one table looked up through two indexes is kept
  // twice.
  for (const TLookupTable& kept : FLookupTables)
    if (kept.TableID == ATableID && kept.IndexID == AIndexID) return *kept.Table;
  // This raises only when a table must be opened; kept tables are still returned.
  if (!FRdaDB) throw EV8DAOException("The connection is not open");
  std::shared_ptr<rda2::IRdaTable> table = FRdaDB->OpenTable(ATableID);
  // The index before the open: the table reads its order once, in that index.
  table->SetIndex(AIndexID);
  table->Open();
  // The vector's shared_ptr keeps the table alive, and the returned reference stays valid until it
  // is dropped or the connection logs off.
  FLookupTables.push_back({ATableID, AIndexID, table});
  return *table;
}

void TRdaDBWrapper::DropLookupTable(int32_t ATableID, int32_t AIndexID) {
  // Every matching entry is closed and removed.
  std::erase_if(FLookupTables, [&](const TLookupTable& AKept) {
    if (AKept.TableID != ATableID || AKept.IndexID != AIndexID) return false;
    try {
      AKept.Table->Close();
    } catch (const std::exception&) {
      // A table that cannot close is released all the same.
    }
    return true;
  });
}

// ---- Slots ----

TTarvexAbstractDataAccessObject* TRdaDBWrapper::V8TableIDToDAO(int32_t ATableType) {
  // The guard is held over both the look-up and the creation, so two requests cannot both create
  // an object for one slot.
  auto guard = SlotGuard();
  const int32_t slot = TableIDToSlot(ATableType);
  if (TTarvexAbstractDataAccessObject* existing = FSlots->Get(slot)) return existing;
  TTarvexDAOFactory* factory = DAOFactory();
  // When no object is made the slot stays empty, so the next call tries again.
  if (!factory) return nullptr;
  std::unique_ptr<TTarvexAbstractDataAccessObject> dao = factory->CreateDataAccessObject(ATableType, this);
  if (!dao) return nullptr;
  TTarvexAbstractDataAccessObject* created = dao.get();
  // The slot only points at the object; FOwnedDAOs owns it until the destructor.
  FSlots->Set(slot, created);
  FOwnedDAOs.push_back(std::move(dao));
  return created;
}

TTarvexAbstractDataAccessObject* TRdaDBWrapper::HandleToDAO(int32_t AHandle) {
  auto guard = SlotGuard();
  // Handles are mapped to slots through the same TableIDToSlot as table ids.
  return FSlots->Get(TableIDToSlot(AHandle));
}

int32_t TRdaDBWrapper::DAOToHandle(const TTarvexAbstractDataAccessObject* ADAO) {
  auto guard = SlotGuard();
  const int32_t slot = FSlots->Find(ADAO);
  // The -1 for "not found" passes through unchanged.
  return slot < 0 ? -1 : SlotToHandle(slot);
}

int32_t TRdaDBWrapper::StoreRefDAO(TTarvexAbstractDataAccessObject* ADAO) {
  auto guard = SlotGuard();
  if (!ADAO) throw EV8DAOException("No object given to TRdaDBWrapper.StoreRefDAO");
  // The object goes into its own dataset id's slot and replaces whatever that slot held; the
  // wrapper does not take ownership.
  const int32_t slot = TableIDToSlot(ADAO->DatasetID());
  FSlots->Set(slot, ADAO);
  return slot;
}

void TRdaDBWrapper::ForgetDAO(const TTarvexAbstractDataAccessObject* ADAO) {
  auto guard = SlotGuard();
  FSlots->Forget(ADAO);
}

void TRdaDBWrapper::ClearAll() {
  auto guard = SlotGuard();
  // The list is a copy, so the clear calls run without the slot lock.
  for (TTarvexAbstractDataAccessObject* dao : FSlots->Objects()) {
    dao->ClearFilters();
    dao->ClearSorts();
    dao->ClearColumns();
  }
}

int32_t TRdaDBWrapper::ScriptBOIDToV8TableID(int32_t AScriptID) {
  return dataaccess::ScriptBOIDToV8TableID(AScriptID);
}

std::string TRdaDBWrapper::V8TableIDToV9TableName(int32_t ATableID) {
  std::string name = dataaccess::V8TableIDToV9TableName(ATableID);
  // An empty name counts as unsupported. The error is set here but is not cleared on success.
  if (name.empty()) {
    FLastErrorCode = -3;
    FLastErrorMessage = "Unsupported BO";
  }
  return name;
}

std::string RetailProPreferenceValue(const std::string&) {
  // Every name reads as empty text.
  return std::string();
}

}  // namespace tarvex::dataaccess
