#include "dataaccess/documents/held_work.h"

#include "common/logging.h"
#include "dataaccess/documents/held_document_dao.h"
#include "dataaccess/documents/held_files.h"
#include "dataaccess/rda_db_wrapper.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvex::dataaccess::documents {

namespace {

// The work open on each connection: how deep it is nested, whether a run of
// it ended abnormally, and the documents it is to write.
struct TOpenWork {
  int Depth = 0;
  bool Failed = false;
  // Why the work cannot be written when a run of it did not simply end
  // abnormally, and the status that answers it.
  std::string Reason;
  int32_t Status = 500;
  std::vector<THeldDocumentDAO*> Documents;
  // Files written with the documents (AddFile).
  std::vector<THeldFileWrite> Files;
  // The held files whose documents' locks the work holds, and those it
  // waited for in vain (not waited for again).
  std::vector<std::string> Locks;
  std::vector<std::string> Busy;
};
std::mutex gLock;
std::unordered_map<const TRdaDBWrapper*, TOpenWork> gWork;

// The documents' locks: the connection whose work holds each, and the tickets
// of those waiting for it, first come first.
struct TDocumentLock {
  const TRdaDBWrapper* Owner = nullptr;
  std::deque<uint64_t> Waiting;
};
std::mutex gDocumentsLock;
std::condition_variable gDocumentFree;
std::unordered_map<std::string, TDocumentLock> gDocuments;
uint64_t gLastTicket = 0;
std::atomic<int64_t> gDocumentWaitMs{30'000};

void ReleaseDocuments(const TRdaDBWrapper* AOwner, const std::vector<std::string>& APaths) {
  if (APaths.empty()) return;
  {
    std::lock_guard lock(gDocumentsLock);
    for (const std::string& path : APaths) {
      const auto it = gDocuments.find(path);
      if (it == gDocuments.end() || it->second.Owner != AOwner) continue;
      it->second.Owner = nullptr;
      if (it->second.Waiting.empty()) gDocuments.erase(it);
    }
  }
  gDocumentFree.notify_all();
}

}  // namespace

THeldWork::THeldWork(TRdaDBWrapper& AConnection) : FConnection(AConnection) {
  std::lock_guard lock(gLock);
  TOpenWork& work = gWork[&AConnection];
  FOutermost = work.Depth == 0;
  ++work.Depth;
}

THeldWork::~THeldWork() {
  if (FEnded) return;
  try {
    End(false, nullptr);
  } catch (const std::exception& e) {
    common::LogException(e, "THeldWork");
  } catch (...) {
    // Ending while the run unwinds: nothing may leave the destructor.
    common::LogError("The held documents of an ended run could not be dropped", "THeldWork");
  }
}

std::optional<THeldWork::TFailure> THeldWork::Complete() {
  std::optional<TFailure> outcome;
  End(true, &outcome);
  return outcome;
}

void THeldWork::Abandon() {
  End(false, nullptr);
}

bool THeldWork::IsOpen(const TRdaDBWrapper* AConnection) {
  if (!AConnection) return false;
  std::lock_guard lock(gLock);
  return gWork.contains(AConnection);
}

void THeldWork::Mark(const TRdaDBWrapper* AConnection, THeldDocumentDAO* ADocument) {
  std::lock_guard lock(gLock);
  const auto it = gWork.find(AConnection);
  if (it == gWork.end()) return;
  std::vector<THeldDocumentDAO*>& documents = it->second.Documents;
  if (std::find(documents.begin(), documents.end(), ADocument) == documents.end())
    documents.push_back(ADocument);
}

void THeldWork::AddFile(const TRdaDBWrapper* AConnection, std::string APath, std::string ABytes) {
  std::lock_guard lock(gLock);
  const auto it = gWork.find(AConnection);
  if (it == gWork.end()) return;
  it->second.Files.push_back(THeldFileWrite{std::move(APath), std::move(ABytes), {}, {}, {}});
}

void THeldWork::Forget(const TRdaDBWrapper* AConnection, const THeldDocumentDAO* ADocument) {
  std::lock_guard lock(gLock);
  const auto it = gWork.find(AConnection);
  if (it == gWork.end()) return;
  std::erase(it->second.Documents, ADocument);
}

void THeldWork::SetDocumentWait(std::chrono::milliseconds AWait) {
  gDocumentWaitMs = AWait.count();
}

std::chrono::milliseconds THeldWork::DocumentWait() {
  return std::chrono::milliseconds(gDocumentWaitMs.load());
}

bool THeldWork::LockDocument(const TRdaDBWrapper* AConnection, const std::string& APath) {
  {
    std::lock_guard lock(gLock);
    const auto it = gWork.find(AConnection);
    if (it == gWork.end()) return true;
    const std::vector<std::string>& held = it->second.Locks;
    if (std::find(held.begin(), held.end(), APath) != held.end()) return true;
    const std::vector<std::string>& busy = it->second.Busy;
    if (std::find(busy.begin(), busy.end(), APath) != busy.end()) return false;
  }
  {
    std::unique_lock lock(gDocumentsLock);
    TDocumentLock& document = gDocuments[APath];
    if (document.Owner || !document.Waiting.empty()) {
      const uint64_t ticket = ++gLastTicket;
      document.Waiting.push_back(ticket);
      common::LogMsg(5, "Waiting for " + APath + ", which another session's request is changing",
                     common::kLogInfo, "THeldWork");
      // The entry stays while a ticket of it waits: the reference holds.
      const bool turn = gDocumentFree.wait_for(
          lock, DocumentWait(), [&] { return !document.Owner && document.Waiting.front() == ticket; });
      if (!turn) {
        std::erase(document.Waiting, ticket);
        if (!document.Owner && document.Waiting.empty()) gDocuments.erase(APath);
        lock.unlock();
        // The next in line may be free to go now.
        gDocumentFree.notify_all();
        std::lock_guard workLock(gLock);
        gWork[AConnection].Busy.push_back(APath);
        return false;
      }
      document.Waiting.pop_front();
    }
    document.Owner = AConnection;
  }
  std::lock_guard lock(gLock);
  gWork[AConnection].Locks.push_back(APath);
  return true;
}

void THeldWork::Spoil(const TRdaDBWrapper* AConnection, const std::string& AReason, int32_t AStatus) {
  std::lock_guard lock(gLock);
  const auto it = gWork.find(AConnection);
  if (it == gWork.end()) return;
  it->second.Failed = true;
  if (it->second.Reason.empty()) {
    it->second.Reason = AReason;
    it->second.Status = AStatus;
  }
}

void THeldWork::End(bool AWell, std::optional<TFailure>* AOutcome) {
  if (FEnded) return;
  FEnded = true;
  std::vector<THeldDocumentDAO*> documents;
  std::vector<THeldFileWrite> files;
  bool failed = false;
  std::string reason;
  int32_t status = 500;
  std::vector<std::string> locks;
  {
    std::lock_guard lock(gLock);
    const auto it = gWork.find(&FConnection);
    if (it == gWork.end()) return;
    TOpenWork& work = it->second;
    if (!AWell) work.Failed = true;
    if (--work.Depth > 0) return;
    documents = std::move(work.Documents);
    files = std::move(work.Files);
    failed = work.Failed;
    reason = std::move(work.Reason);
    status = work.Status;
    locks = std::move(work.Locks);
    gWork.erase(it);
  }
  // The documents' locks go once their files are written, whatever happens.
  struct TRelease {
    const TRdaDBWrapper* Owner;
    const std::vector<std::string>& Paths;
    ~TRelease() { ReleaseDocuments(Owner, Paths); }
  } release{&FConnection, locks};
  if (documents.empty() && files.empty()) return;
  std::optional<TFailure> failure;
  // The documents are the connection's: touched under its request lock, on its thread.
  std::unique_lock<std::recursive_mutex> request = FConnection.LockRequest();
  FConnection.Host([&] {
    if (!failed) {
      // Every document of the work is written, or none: one batch.
      std::vector<THeldFileWrite> writes;
      std::vector<size_t> firsts;
      std::vector<THeldDocumentDAO*> owners;
      try {
        for (THeldDocumentDAO* document : documents) {
          firsts.push_back(writes.size());
          document->CollectHeldWork(writes);
          owners.resize(writes.size(), document);
        }
        firsts.push_back(writes.size());
        for (THeldFileWrite& file : files) writes.push_back(std::move(file));
        if (const std::optional<size_t> refused = WriteHeldFiles(writes)) {
          failure = TFailure{409, *refused < owners.size()
                                      ? owners[*refused]->HeldConflictMessage(writes[*refused].Path)
                                      : "The file " + writes[*refused].Path + " is there already"};
        } else {
          const std::span<const THeldFileWrite> written(writes);
          for (size_t i = 0; i < documents.size(); ++i)
            documents[i]->HeldWorkWritten(written.subspan(firsts[i], firsts[i + 1] - firsts[i]));
        }
      } catch (const EHeldDocumentConflict& e) {
        failure = TFailure{409, e.what()};
      } catch (const std::exception& e) {
        common::LogException(e, "THeldWork");
        // A full disk passes: the client is told to send the request again later; a
        // limit passed is the client's to mend.
        const int32_t code = FailureCode(e);
        failure = code == kDAOLimit ? TFailure{kDAOLimit, e.what()}
                                    : TFailure{code == kDAOUnavailable ? kDAOUnavailable : 500,
                                               std::string("The held document could not be written: ") + e.what()};
      }
    } else if (AWell) {
      failure =
          TFailure{status, !reason.empty() ? reason
                                           : "The request ended before it was complete: nothing of it was "
                                             "written to the held documents it changed"};
    }
    if (failed || failure)
      for (THeldDocumentDAO* document : documents) document->DiscardHeldWork();
  });
  if (AOutcome) *AOutcome = std::move(failure);
}

}  // namespace tarvex::dataaccess::documents
