#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "common/exception.h"
#include "common/variant.h"
#include "dataaccess/rda2/kept_answers.h"
#include "rest/v2/v2_resources.h"

namespace tarvex::dataaccess {
class TRdaDBWrapper;
}

// The records of the second REST API, read and written straight on a
// session's data-access objects: the objects the first API's scripts reach,
// with the same filters, the same refusals of the store and the same
// connection turn, without a script between.
namespace tarvex::rest::v2 {

// A request the store refuses or cannot serve: the HTTP status, the kind of
// fault (the last part of its problem type) and the text naming it.
class EStoreRefusal : public common::Exception {
 public:
  EStoreRefusal(int AStatus, std::string AKind, const std::string& ADetail)
      : common::Exception(ADetail), Status(AStatus), Kind(std::move(AKind)) {}
  const char* ClassName() const noexcept override { return "EStoreRefusal"; }
  int Status;
  std::string Kind;
};

// One record: the values of the attributes asked for, in that order.
struct TRecord {
  std::vector<std::pair<const TAttribute*, common::Variant>> Values;
};

// A filter as the first API's filter text gives it (TAbstractRESTBO::SetFilterList).
struct TFilterTerm {
  std::string Column;
  int32_t Op = 0;
  std::string Value;
};

struct TSortTerm {
  const TAttribute* Attribute = nullptr;
  bool Ascending = true;
};

struct TReadRequest {
  std::vector<const TAttribute*> Fields;
  std::vector<TFilterTerm> Filters;
  std::vector<TSortTerm> Sorts;
  int64_t Offset = 0;
  int32_t Limit = 0;
};

struct TPage {
  std::vector<TRecord> Records;
  bool More = false;  // records follow the page
};

// The record a walk stands on, read value by value: value AIndex of the
// fields asked for, either in AValue or, for a text the record holds, as a
// view of it in AText (AIsText), valid until the walk moves on.
class TRecordReader {
 public:
  virtual ~TRecordReader() = default;
  virtual void Value(size_t AIndex, common::Variant& AValue, std::string_view& AText, bool& AIsText) = 0;
};
using TRecordVisitor = std::function<void(TRecordReader&)>;

// A value a client sends, as the store is given it.
using TWrittenValues = std::vector<std::pair<const TAttribute*, common::Variant>>;

// The store of one session's connection; the caller holds the session's connection turn.
class TStore {
 public:
  explicit TStore(dataaccess::TRdaDBWrapper& AConnection) : FConnection(AConnection) {}

  // The filter text as the first API reads it; raises EStoreRefusal 400 for
  // one it refuses (malformed, an operator not evaluated).
  static std::vector<TFilterTerm> ParseFilters(const TResource& AResource, const std::string& AText);

  TPage ReadPage(const TResource& AResource, const TReadRequest& ARequest);
  // The same walk, each record handed to AVisitor as it is reached (no copy of
  // its values); whether records follow the page.
  bool WalkPage(const TResource& AResource, const TReadRequest& ARequest, const TRecordVisitor& AVisitor);
  // The ids of the first records of the resource, at most ALimit, in the store's order.
  std::vector<std::string> RecordIDs(const TResource& AResource, int32_t ALimit);
  // The record of that id; nullopt when there is none.
  std::optional<TRecord> ReadRecord(const TResource& AResource, const std::string& AID,
                                    const std::vector<const TAttribute*>& AFields);
  // Inserts a record; its id as the store gave it.
  std::string CreateRecord(const TResource& AResource, const TWrittenValues& AValues);
  // False when no record has the id.
  bool UpdateRecord(const TResource& AResource, const std::string& AID, const TWrittenValues& AValues);
  bool DeleteRecord(const TResource& AResource, const std::string& AID);

  // ---- Held documents (invoices, sales orders) and their lines ----
  // A new held document; its id. Its values are changed as a record's are,
  // and stay held: the held-document layer refuses (409) any change of a
  // document that is stored.
  std::string CreateDocument(const TResource& AResource, const TWrittenValues& AValues);
  bool UpdateDocument(const TResource& AResource, const std::string& AID, const TWrittenValues& AValues);
  // Stores the held document; the id of the stored document, or nullopt when
  // no document has the id.
  std::optional<std::string> FinaliseDocument(const TResource& AResource, const std::string& AID);
  // The lines of a document; nullopt when there is no such document.
  std::optional<std::vector<TRecord>> ReadLines(const TResource& ALines, const std::string& AParentID,
                                                const std::vector<const TAttribute*>& AFields);
  // One line; EStoreRefusal 404 naming the document when it is missing, nullopt for a missing line.
  std::optional<TRecord> ReadLine(const TResource& ALines, const std::string& AParentID, const std::string& AID,
                                  const std::vector<const TAttribute*>& AFields);
  // A new line of the document; its number (EStoreRefusal 404 for a missing document).
  // AWritten receives the line as written, its AFields read in the same turn as the
  // write: a finalisation of the document that comes right after it stores the line
  // with the document, and leaves no held line to be read back by its number.
  std::string CreateLine(const TResource& ALines, const std::string& AParentID, const TWrittenValues& AValues,
                         const std::vector<const TAttribute*>& AFields, std::optional<TRecord>& AWritten);
  bool UpdateLine(const TResource& ALines, const std::string& AParentID, const std::string& AID,
                  const TWrittenValues& AValues, const std::vector<const TAttribute*>& AFields,
                  std::optional<TRecord>& AWritten);
  bool DeleteLine(const TResource& ALines, const std::string& AParentID, const std::string& AID);

  // The next CreateRecord, CreateDocument, CreateLine or FinaliseDocument notes
  // ANote (its id the written record's) with its write: in the store's
  // transaction, or in the batch of the held files it writes.
  void NoteAnswer(rda2::KeptAnswerNote ANote) { FAnswerNote = std::move(ANote); }

 private:
  dataaccess::TRdaDBWrapper& FConnection;
  std::optional<rda2::KeptAnswerNote> FAnswerNote;
};

// Every attribute of the resource that is a value of its records (not nested rows).
std::vector<const TAttribute*> ValueAttributes(const TResource& AResource);

}  // namespace tarvex::rest::v2
