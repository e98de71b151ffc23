#include "dataaccess/documents/held_work.h"

#include "common/logging.h"
#include "dataaccess/documents/held_document_dao.h"
#include "dataaccess/documents/held_files.h"
#include "dataaccess/rda_db_wrapper.h"

#include <algorithm>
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
  // Why the work cannot be written when a run of it did not simply end abnormally.
  std::string Reason;
  std::vector<THeldDocumentDAO*> Documents;
};
std::mutex gLock;
std::unordered_map<const TRdaDBWrapper*, TOpenWork> gWork;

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
  if (std::find(documents.begin(), documents.end(), ADocument) == documents.end()) documents.push_back(ADocument);
}

void THeldWork::Forget(const TRdaDBWrapper* AConnection, const THeldDocumentDAO* ADocument) {
  std::lock_guard lock(gLock);
  const auto it = gWork.find(AConnection);
  if (it == gWork.end()) return;
  std::erase(it->second.Documents, ADocument);
}

void THeldWork::Spoil(const TRdaDBWrapper* AConnection, const std::string& AReason) {
  std::lock_guard lock(gLock);
  const auto it = gWork.find(AConnection);
  if (it == gWork.end()) return;
  it->second.Failed = true;
  if (it->second.Reason.empty()) it->second.Reason = AReason;
}

void THeldWork::End(bool AWell, std::optional<TFailure>* AOutcome) {
  if (FEnded) return;
  FEnded = true;
  std::vector<THeldDocumentDAO*> documents;
  bool failed = false;
  std::string reason;
  {
    std::lock_guard lock(gLock);
    const auto it = gWork.find(&FConnection);
    if (it == gWork.end()) return;
    TOpenWork& work = it->second;
    if (!AWell) work.Failed = true;
    if (--work.Depth > 0) return;
    documents = std::move(work.Documents);
    failed = work.Failed;
    reason = std::move(work.Reason);
    gWork.erase(it);
  }
  if (documents.empty()) return;
  std::optional<TFailure> failure;
  // The documents are the connection's: touched under its request lock, on its thread.
  std::unique_lock<std::recursive_mutex> request = FConnection.LockRequest();
  FConnection.Host([&] {
    if (!failed) {
      for (THeldDocumentDAO* document : documents) {
        try {
          document->WriteHeldWork();
        } catch (const EHeldDocumentConflict& e) {
          failure = TFailure{409, e.what()};
        } catch (const std::exception& e) {
          common::LogException(e, "THeldWork");
          failure = TFailure{500, std::string("The held document could not be written: ") + e.what()};
        }
        if (failure) break;
      }
    } else if (AWell) {
      failure = TFailure{500, !reason.empty() ? reason
                                              : "The request ended before it was complete: nothing of it was "
                                                "written to the held documents it changed"};
    }
    if (failed || failure)
      for (THeldDocumentDAO* document : documents) document->DiscardHeldWork();
  });
  if (AOutcome) *AOutcome = std::move(failure);
}

}  // namespace tarvex::dataaccess::documents
