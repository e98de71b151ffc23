#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tarvex::dataaccess {
class TRdaDBWrapper;
class THeldDocumentDAO;
}  // namespace tarvex::dataaccess

// The held-document writes of one request or script run on a connection.
// While work is open, a held post marks its document to be written instead of
// writing its file: a document changed line by line is written once, when the
// outermost work ends well, before its answer is sent. Work that ends
// abnormally (an exception, a run the engine ended on an error) writes
// nothing of what it changed and leaves no unwritten state behind: the next
// request reads the held files as they are on the disk. Work nests: the runs
// of one REST request's records take part in the request's work.
namespace tarvex::dataaccess::documents {

class THeldWork {
 public:
  // Opens work on the connection, or joins the work open there.
  explicit THeldWork(TRdaDBWrapper& AConnection);
  THeldWork(const THeldWork&) = delete;
  THeldWork& operator=(const THeldWork&) = delete;
  // Work neither completed nor abandoned ends abnormally.
  ~THeldWork();

  // Why the work's documents could not be written: the status to answer
  // (409 when another session changed or finalised one, 429 when a new one
  // passes the held documents' limits, 503 when the disk had no room, else
  // 500) and the reason.
  struct TFailure {
    int32_t Status;
    std::string Message;
  };
  // The run ended normally. The outermost work writes every marked document
  // or none (WriteHeldFiles: a kill part-way is finished or rolled back at the
  // next start); nullopt when all of them were written (or the work had
  // nothing to write), else why not, and then none of its changes is on the
  // disk or kept in memory. Inner work only hands on.
  std::optional<TFailure> Complete();
  // The run ended abnormally: the outermost work writes nothing; inner work
  // makes the outermost end so.
  void Abandon();

  // Work open on the connection: a held post of one of its documents then
  // marks the document instead of writing it.
  static bool IsOpen(const TRdaDBWrapper* AConnection);
  // Marks a document to be written when the connection's work ends.
  static void Mark(const TRdaDBWrapper* AConnection, THeldDocumentDAO* ADocument);
  // A file of the held files' folder (APath, new: no file has the name yet)
  // written in the batch of the work's documents, all or none: the note of a
  // write's answer. The work writes it even when it changed no document.
  static void AddFile(const TRdaDBWrapper* AConnection, std::string APath, std::string ABytes);
  // A document freed while work is open is no longer written.
  static void Forget(const TRdaDBWrapper* AConnection, const THeldDocumentDAO* ADocument);
  // Takes the document's lock (APath, its held file) for the connection's
  // open work, which holds it until it has ended and written: the requests
  // that change one held document take turns in the order they asked, so that
  // a finalisation is not overtaken again and again by shorter writes. True at
  // once when the work holds it already or no work is open; false when it did
  // not come free within DocumentWait.
  static bool LockDocument(const TRdaDBWrapper* AConnection, const std::string& APath);
  // How long a request waits for a document's lock (a setting; 30 s unless set).
  static void SetDocumentWait(std::chrono::milliseconds AWait);
  static std::chrono::milliseconds DocumentWait();
  // A change of the open work went wrong part-way, so that what its documents
  // hold can no longer be told, or was refused after it changed them: the
  // work writes nothing, and its completion answers AStatus and AReason.
  static void Spoil(const TRdaDBWrapper* AConnection, const std::string& AReason, int32_t AStatus = 500);

 private:
  void End(bool AWell, std::optional<TFailure>* AOutcome);

  TRdaDBWrapper& FConnection;
  bool FOutermost = false;
  bool FEnded = false;
};

}  // namespace tarvex::dataaccess::documents
