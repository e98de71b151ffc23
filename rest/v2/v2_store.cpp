#include "rest/v2/v2_store.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/date_time.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/cached_dao.h"
#include "dataaccess/dao_types.h"
#include "dataaccess/documents/held_document_dao.h"
#include "dataaccess/documents/held_work.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/value_conversion.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/sent_filter.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "rest/abstract_rest_bo.h"
#include "rest/bo_factory.h"
#include "rest/rest_script_processor.h"
#include "rest/v2/v2_representation.h"

namespace tarvex::rest::v2 {
namespace {

using dataaccess::TTarvexAbstractDataAccessObject;
using dataaccess::TDataObjectState;

// The problem kind of a refusal the store's objects give with AStatus, or
// nullptr when that status is no refusal but a failure.
const char* RefusalKind(int32_t AStatus) {
  switch (AStatus) {
    case dataaccess::kDAORefusedValue:
      return "invalid-value";
    case dataaccess::kDAOConflict:
      return "conflict";
    case dataaccess::kDAOLimit:
      return "limit-reached";
    case dataaccess::kDAOUnavailable:
      return "store-unavailable";
    default:
      return nullptr;
  }
}

// The text of the store's refusal of an operation, or AOtherwise.
[[noreturn]] void RaiseFailure(TTarvexAbstractDataAccessObject& ADAO, const std::string& AOtherwise) {
  const int32_t code = ADAO.LastErrorCode();
  const std::string& message = ADAO.LastErrorMessage();
  if (const char* kind = RefusalKind(code)) throw EStoreRefusal(code, kind, message);
  throw EStoreRefusal(500, "store-failure", message.empty() ? AOtherwise : AOtherwise + ": " + message);
}

// What an operation does with the record it locates.
enum class TAccess { Read, Change };

// One operation on the resource's object of the connection: the object is
// opened afresh with the filters and columns, and closed and emptied again
// whatever happens, as the first API's scripts leave it.
class TOpenObject {
 public:
  TOpenObject(dataaccess::TRdaDBWrapper& AConnection, const TResource& AResource)
      : TOpenObject(AConnection.V8TableIDToDAO(dataaccess::TRdaDBWrapper::ScriptBOIDToV8TableID(AResource.BOType)),
                    AResource) {}
  // The lines object of an open document.
  TOpenObject(TTarvexAbstractDataAccessObject* ADAO, const TResource& AResource) : FDAO(ADAO) {
    if (!FDAO) throw EStoreRefusal(500, "store-failure", "The connection has no object for " + std::string(AResource.Path));
    if (!FDAO->DataObjectState().Empty()) FDAO->Close();
    FDAO->ClearColumns();
    FDAO->ClearFilters();
    FDAO->ClearSorts();
    // A look-up fills in what a body leaves out, never what it gives.
    FCached = dynamic_cast<dataaccess::TTarvexV8CachedDAO*>(FDAO);
    if (FCached) FCached->KeepCallerValues(true);
  }
  ~TOpenObject() {
    if (FCached) FCached->KeepCallerValues(false);
    try {
      if (!FDAO->DataObjectState().Empty()) FDAO->Close();
      FDAO->ClearColumns();
      FDAO->ClearFilters();
      FDAO->ClearSorts();
    } catch (...) {
      // The next operation opens it afresh.
    }
  }
  TOpenObject(const TOpenObject&) = delete;
  TOpenObject& operator=(const TOpenObject&) = delete;

  TTarvexAbstractDataAccessObject& DAO() { return *FDAO; }

  void Filter(const TFilterTerm& ATerm) {
    if (std::string problem = UnknownFilterColumnProblem(*FDAO, ATerm.Column); !problem.empty())
      throw EStoreRefusal(400, "bad-filter", problem);
    // The value typed as the first API's filter values are, and compared as sent with a text.
    FDAO->AddFilter(dataaccess::SentTextFilter(ATerm.Column, ATerm.Op, ATerm.Value, true));
  }
  void Include(const std::vector<const TAttribute*>& AFields) {
    for (const TAttribute* field : AFields) FDAO->AddColumn(field->Name);
  }
  void Open() {
    FDAO->ClearError();
    if (!FDAO->Open()) RaiseFailure(*FDAO, "Unable to open the resource");
  }
  // Positions the object on the record of the id; false when there is none.
  // A held document finalised (or being finalised) under another id is not
  // there for a read, which reads what is there; a change of it is refused.
  bool Locate(const std::string& AIDColumn, const std::string& AID, TAccess AAccess = TAccess::Change) {
    FDAO->AddFilter(std::make_unique<dataaccess::TFilter>(AIDColumn, 1, common::Variant(AID)));
    ReadInMonthOf(AID);
    Open();
    FDAO->ClearError();
    if (FDAO->Locate(AIDColumn, common::Variant(AID))) return true;
    if (FDAO->LastErrorCode() == dataaccess::kDAOConflict && AAccess == TAccess::Change) RaiseFailure(*FDAO, "");
    return false;
  }

  // The invoice table shows one month, the current one unless a "Created
  // Date" filter names another: a stored invoice is read in its own month, so
  // that its id finds it whatever its Created Date.
  void ReadInMonthOf(const std::string& AID) {
    auto* invoice = dynamic_cast<dataaccess::TInvoiceDAO*>(FDAO);
    int64_t sid = 0;
    if (!invoice || !common::TryParseInt64(AID, sid) || sid <= 0) return;
    if (const std::optional<common::TDateTime> month = invoice->StoredMonthOf(sid))
      FDAO->AddFilter(std::make_unique<dataaccess::TFilter>(kPeriodAttribute, dataaccess::foGreaterOrEqual,
                                                            common::Variant::DateTime(*month)));
  }

  // Reads the fields of the record the object stands on; the field of each
  // column the store reads plainly is found once.
  class TReader : public TRecordReader {
   public:
    TReader(TTarvexAbstractDataAccessObject& ADAO, const std::vector<const TAttribute*>& AFields)
        : FDAO(ADAO), FFields(AFields) {
      auto* plain = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(&ADAO);
      for (const TAttribute* field : AFields) {
        const int32_t id = plain ? plain->PlainColumnFieldID(field->Name) : -1;
        if (id >= 0 && !FPlain) FPlain.emplace(*plain);
        FPlainIndex.push_back(id >= 0 ? static_cast<int64_t>(FPlain->Add(id)) : -1);
      }
    }
    void Value(size_t AIndex, common::Variant& AValue, std::string_view& AText, bool& AIsText) override {
      AIsText = false;
      if (FPlainIndex[AIndex] >= 0)
        FPlain->Read(static_cast<size_t>(FPlainIndex[AIndex]), AValue, AText, AIsText);
      else
        FDAO.GetColumnValue(FFields[AIndex]->Name, AValue);
    }

   private:
    TTarvexAbstractDataAccessObject& FDAO;
    const std::vector<const TAttribute*>& FFields;
    // The plain columns are read from the current row through a reader made once for the walk.
    std::optional<dataaccess::TPlainFieldReader> FPlain;
    std::vector<int64_t> FPlainIndex;
  };

  // The current record's values of the fields.
  TRecord Record(const std::vector<const TAttribute*>& AFields) {
    if (!FReader) FReader = std::make_unique<TReader>(*FDAO, AFields);
    return Copy(*FReader, AFields);
  }
  static TRecord Copy(TRecordReader& AReader, const std::vector<const TAttribute*>& AFields) {
    TRecord record;
    record.Values.reserve(AFields.size());
    for (size_t i = 0; i < AFields.size(); ++i) {
      common::Variant value;
      std::string_view text;
      bool isText = false;
      AReader.Value(i, value, text, isText);
      if (isText) value = common::Variant::Text(std::string(text), common::VarType::OleStr);
      record.Values.emplace_back(AFields[i], std::move(value));
    }
    return record;
  }

  void SetValues(const TWrittenValues& AValues) {
    for (const auto& [attribute, value] : AValues) {
      FDAO->ClearError();
      // A held document keeps a value for each name of a field, and the store
      // takes one of them: each is given the value.
      if (FCached)
        for (const TAttribute* alias : attribute->Aliases) FDAO->SetColumnValue(alias->Name, value);
      if (!FDAO->SetColumnValue(attribute->Name, value)) {
        FDAO->Cancel();
        if (FDAO->LastErrorCode() == dataaccess::kDAOConflict) RaiseFailure(*FDAO, "");
        const std::string& message = FDAO->LastErrorMessage();
        throw EStoreRefusal(400, "invalid-value",
                            message.empty() ? "Invalid request: the value of \"" + attribute->Name +
                                                  "\" cannot be stored"
                                            : message);
      }
    }
  }
  void Post() {
    FDAO->ClearError();
    if (!FDAO->Post(false)) RaiseFailure(*FDAO, "Unable to post the record");
  }
  void Set(const std::string& AColumn, const common::Variant& AValue) {
    FDAO->ClearError();
    if (!FDAO->SetColumnValue(AColumn, AValue)) RaiseFailure(*FDAO, "Unable to set " + AColumn);
  }

 private:
  TTarvexAbstractDataAccessObject* FDAO;
  dataaccess::TTarvexV8CachedDAO* FCached = nullptr;
  std::unique_ptr<TReader> FReader;
};

// Whether a value of a record is one: not null, no empty text, no zero (what a
// record holds of a number it was given none of).
bool HoldsValue(const common::Variant& AValue) {
  if (AValue.IsNullOrEmpty()) return false;
  if (AValue.IsText()) return !common::Trim(AValue.TextValue()).empty();
  if (AValue.IsInteger() || AValue.IsFloat()) return AValue.FloatValue() != 0;
  return true;
}

// A value the record does not keep with the value of the attribute that
// decides it (what a tender keeps depends on its type) is refused when the
// body gives it; one the record holds is cleared when the body changes the
// deciding value, as the record will not keep it. Before the write is posted.
void RefuseUnkeptValues(TTarvexAbstractDataAccessObject& ADAO, const TResource& AResource,
                        const TWrittenValues& AValues) {
  for (const TAttribute& attribute : Attributes(AResource)) {
    if (!attribute.KeptBy) continue;
    const auto sent = std::find_if(AValues.begin(), AValues.end(),
                                   [&](const auto& AWritten) { return AWritten.first == &attribute; });
    const bool decided = std::any_of(AValues.begin(), AValues.end(),
                                     [&](const auto& AWritten) { return AWritten.first == attribute.KeptBy; });
    common::Variant value;
    if (sent != AValues.end())
      value = sent->second;
    else if (decided)
      ADAO.GetColumnValue(attribute.Name, value);
    if (!HoldsValue(value)) continue;
    common::Variant decider;
    ADAO.GetColumnValue(attribute.KeptBy->Name, decider);
    const int32_t by = common::VariantToIntDef(decider, 0);
    if (std::find(attribute.KeptWith.begin(), attribute.KeptWith.end(), by) != attribute.KeptWith.end()) continue;
    if (sent == AValues.end()) {
      ADAO.SetColumnValue(attribute.Name, common::Variant::Null());
      continue;
    }
    std::string kept;
    for (const int32_t with : attribute.KeptWith) kept += (kept.empty() ? "" : ", ") + std::to_string(with);
    ADAO.Cancel();
    throw EStoreRefusal(400, "invalid-value",
                        "Invalid request: \"" + attribute.Name + "\" is kept with " + attribute.KeptBy->Name + " " +
                            kept + " only, and the record's " + attribute.KeptBy->Name + " is " + std::to_string(by));
  }
}

// Runs AJob as one request on the connection's thread, as a script run does.
template <class Job>
auto OnConnection(dataaccess::TRdaDBWrapper& AConnection, Job&& AJob) {
  std::unique_lock request = AConnection.LockRequest();
  std::optional<decltype(AJob())> result;
  AConnection.Host([&] { result.emplace(AJob()); });
  return std::move(*result);
}

// The held-document writes of one request, written once when it ends well (as
// /v1 writes a body's records): its failure is the request's. The note of the
// answer, when there is one, is written with them; its id is the job's result.
template <class Job>
auto InHeldWork(dataaccess::TRdaDBWrapper& AConnection, Job&& AJob,
                std::optional<rda2::KeptAnswerNote> ANote = std::nullopt) {
  dataaccess::documents::THeldWork work(AConnection);
  auto result = OnConnection(AConnection, std::forward<Job>(AJob));
  if (ANote) {
    if constexpr (std::is_same_v<decltype(result), std::string>) ANote->id = result;
    const std::string folder = dataaccess::DAOCacheFolder();
    if (folder.empty()) throw EStoreRefusal(500, "store-failure", "No cache folder: the answer cannot be kept");
    dataaccess::documents::THeldWork::AddFile(&AConnection,
                                              common::AddBackslash(folder) + rda2::KeptAnswerFileName(ANote->owner, ANote->key),
                                              rda2::KeptAnswerFileBytes(*ANote));
  }
  if (std::optional<dataaccess::documents::THeldWork::TFailure> failure = work.Complete())
    throw EStoreRefusal(failure->Status, RefusalKind(failure->Status) ? RefusalKind(failure->Status) : "store-failure",
                        failure->Message);
  return result;
}

// A document located for its lines: the parent object positioned on it and
// its lines object open.
struct TLinesOf {
  TLinesOf(dataaccess::TRdaDBWrapper& AConnection, const TResource& ALines, const std::string& AParentID,
           TAccess AAccess = TAccess::Change)
      : ParentResource(*FindResource(ALines.Parent)), Parent(AConnection, ParentResource) {
    if (!Parent.Locate(RecordIDColumn(ParentResource), AParentID, AAccess))
      throw EStoreRefusal(404, "not-found", "Matching record not found: no " + std::string(ALines.Parent) +
                                                " record has the id " + AParentID);
    Lines.emplace(Parent.DAO().GetReferenceDAOForAttribute(ALines.Reference), ALines);
  }
  // After a change of a line the document is posted, held, as /v1's lines scripts post it.
  void PostParent() {
    Parent.Set(kHeldAttribute, common::Variant("1"));
    Parent.Post();
  }
  const TResource& ParentResource;
  TOpenObject Parent;
  std::optional<TOpenObject> Lines;
};

// The store shows the records of one month and applies a filter on the
// month's attribute by choosing that month (the month of a GE filter's date);
// it compares no record with such a filter. So only that filter is taken, once,
// and given as the month it chooses; any other on the attribute would let
// through what it names out.
void TakeMonthFilter(std::vector<TFilterTerm>& ATerms) {
  const std::string rule = std::string("Invalid request: the records are read one month at a time, and a filter on \"") +
                           kPeriodAttribute + "\" chooses the month: " + kPeriodAttribute +
                           ",GE,<a date of the month> (once)";
  bool chosen = false;
  for (TFilterTerm& term : ATerms) {
    if (!common::SameText(common::Trim(term.Column), kPeriodAttribute)) continue;
    if (term.Op != dataaccess::foGreaterOrEqual || chosen) throw EStoreRefusal(400, "bad-filter", rule);
    chosen = true;
    double date = 0;
    if (!rda2::ParseRdaDate(term.Value, date) || !InStoreMonths(date))
      throw EStoreRefusal(400, "bad-filter", "Invalid request: the " + std::string(kPeriodAttribute) + " filter value \"" +
                                                 term.Value + "\" is not a date from 1900 to 9999");
    // The attribute as the store names it, which the month is chosen by.
    term.Column = kPeriodAttribute;
    const common::DateParts month = common::DecodeDateTime(date);
    char first[16];
    std::snprintf(first, sizeof first, "%04d-%02d-01", month.year, month.month);
    term.Value = first;
  }
}

}  // namespace

std::vector<const TAttribute*> ValueAttributes(const TResource& AResource) {
  std::vector<const TAttribute*> fields;
  for (const TAttribute& attribute : Attributes(AResource))
    if (!attribute.Nested) fields.push_back(&attribute);
  return fields;
}

std::vector<TFilterTerm> TStore::ParseFilters(const TResource& AResource, const std::string& AText) {
  // The first API's reading of a filter text, so that a filter means the same in both.
  std::unique_ptr<TAbstractRESTBO> bo = BOFactory().BOforType(AResource.BOType);
  bo->SetFilterList(AText);
  if (!bo->FilterProblem().empty()) throw EStoreRefusal(400, "bad-filter", bo->FilterProblem());
  std::vector<TFilterTerm> terms;
  for (const auto& filter : bo->Filters())
    // The value as the request sent it: no conversion of a text to another.
    terms.push_back({filter->AttributeName, filter->Op, filter->Value.TextValue()});
  // An instant is the server's local time before the month it falls in is chosen.
  StoreFilterValues(AResource, terms);
  if (ReadByMonth(AResource)) TakeMonthFilter(terms);
  return terms;
}

TPage TStore::ReadPage(const TResource& AResource, const TReadRequest& ARequest) {
  TPage page;
  page.More = WalkPage(AResource, ARequest, [&](TRecordReader& AReader) {
    page.Records.push_back(TOpenObject::Copy(AReader, ARequest.Fields));
  });
  return page;
}

bool TStore::WalkPage(const TResource& AResource, const TReadRequest& ARequest, const TRecordVisitor& AVisitor) {
  return OnConnection(FConnection, [&] {
    TOpenObject object(FConnection, AResource);
    for (const TFilterTerm& term : ARequest.Filters) object.Filter(term);
    for (const TSortTerm& sort : ARequest.Sorts)
      object.DAO().AddSort(std::make_unique<dataaccess::TSort>(
          sort.Attribute->Name,
          sort.Ascending ? dataaccess::TSortDirection::sdAscending : dataaccess::TSortDirection::sdDescending));
    object.Include(ARequest.Fields);
    if (auto* plain = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(&object.DAO()))
      plain->ExpectRecords(static_cast<int32_t>(std::min<int64_t>(ARequest.Offset + ARequest.Limit + 1, 1 << 20)));
    object.Open();
    auto& dao = object.DAO();
    for (int64_t skipped = 0; skipped < ARequest.Offset && !dao.Eof(); ++skipped) dao.Next();
    TOpenObject::TReader reader(dao, ARequest.Fields);
    for (int32_t count = 0; !dao.Eof() && count < ARequest.Limit; ++count) {
      AVisitor(reader);
      dao.Next();
    }
    return !dao.Eof();
  });
}

std::vector<std::string> TStore::RecordIDs(const TResource& AResource, int32_t ALimit) {
  return OnConnection(FConnection, [&] {
    TOpenObject object(FConnection, AResource);
    const std::string idColumn = RecordIDColumn(AResource);
    object.DAO().AddColumn(idColumn);
    object.Open();
    std::vector<std::string> ids;
    for (auto& dao = object.DAO(); !dao.Eof() && static_cast<int32_t>(ids.size()) < ALimit; dao.Next()) {
      common::Variant id;
      dao.GetColumnValue(idColumn, id);
      ids.push_back(common::VariantToText(id));
    }
    return ids;
  });
}

std::optional<TRecord> TStore::ReadRecord(const TResource& AResource, const std::string& AID,
                                          const std::vector<const TAttribute*>& AFields) {
  return OnConnection(FConnection, [&]() -> std::optional<TRecord> {
    TOpenObject object(FConnection, AResource);
    object.Include(AFields);
    if (!object.Locate(RecordIDColumn(AResource), AID, TAccess::Read)) return std::nullopt;
    return object.Record(AFields);
  });
}

std::string TStore::CreateRecord(const TResource& AResource, const TWrittenValues& AValues) {
  const std::optional<rda2::KeptAnswerNote> note = std::exchange(FAnswerNote, std::nullopt);
  auto create = [&] {
    TOpenObject object(FConnection, AResource);
    const std::string idColumn = RecordIDColumn(AResource);
    object.DAO().AddColumn(idColumn);
    for (const auto& written : AValues) object.DAO().AddColumn(written.first->Name);
    object.Open();
    object.DAO().ClearError();
    if (!object.DAO().Insert()) RaiseFailure(object.DAO(), "Unable to insert a record");
    object.SetValues(AValues);
    object.Post();
    common::Variant id;
    object.DAO().GetColumnValue(idColumn, id);
    return common::VariantToText(id);
  };
  // The note of the answer is made in the transaction of the record.
  return OnConnection(FConnection, [&] { return note ? rda2::PostNotingAnswer(*FConnection.RdaDB(), *note, create) : create(); });
}

bool TStore::UpdateRecord(const TResource& AResource, const std::string& AID, const TWrittenValues& AValues) {
  return OnConnection(FConnection, [&] {
    TOpenObject object(FConnection, AResource);
    for (const auto& written : AValues) object.DAO().AddColumn(written.first->Name);
    if (!object.Locate(RecordIDColumn(AResource), AID)) return false;
    object.DAO().ClearError();
    if (!object.DAO().Edit()) RaiseFailure(object.DAO(), "Unable to edit the record");
    object.SetValues(AValues);
    object.Post();
    return true;
  });
}

bool TStore::DeleteRecord(const TResource& AResource, const std::string& AID) {
  return OnConnection(FConnection, [&] {
    TOpenObject object(FConnection, AResource);
    const std::string idColumn = RecordIDColumn(AResource);
    object.DAO().AddColumn(idColumn);
    if (!object.Locate(idColumn, AID)) return false;
    // A stored document is a record of Retail Pro, which no change reaches.
    if (auto* document = dynamic_cast<dataaccess::THeldDocumentDAO*>(&object.DAO()); document && document->InRetailPro())
      throw EStoreRefusal(409, "conflict", document->LineChangeRefusal());
    object.DAO().ClearError();
    if (!object.DAO().Delete()) RaiseFailure(object.DAO(), "The record could not be deleted");
    return true;
  });
}

// ---- Held documents ----

std::string TStore::CreateDocument(const TResource& AResource, const TWrittenValues& AValues) {
  return InHeldWork(FConnection, [&] {
    TOpenObject object(FConnection, AResource);
    const std::string idColumn = RecordIDColumn(AResource);
    object.DAO().AddColumn(idColumn);
    object.DAO().AddColumn(kHeldAttribute);
    for (const auto& written : AValues) object.DAO().AddColumn(written.first->Name);
    object.Open();
    object.DAO().ClearError();
    if (!object.DAO().Insert()) RaiseFailure(object.DAO(), "Unable to insert a document");
    object.Set(kHeldAttribute, common::Variant("1"));
    object.SetValues(AValues);
    object.Post();
    common::Variant id;
    object.DAO().GetColumnValue(idColumn, id);
    return common::VariantToText(id);
  }, std::exchange(FAnswerNote, std::nullopt));
}

bool TStore::UpdateDocument(const TResource& AResource, const std::string& AID, const TWrittenValues& AValues) {
  return InHeldWork(FConnection, [&] {
    TOpenObject object(FConnection, AResource);
    object.DAO().AddColumn(kHeldAttribute);
    for (const auto& written : AValues) object.DAO().AddColumn(written.first->Name);
    if (!object.Locate(RecordIDColumn(AResource), AID)) return false;
    object.DAO().ClearError();
    if (!object.DAO().Edit()) RaiseFailure(object.DAO(), "Unable to edit the document");
    object.SetValues(AValues);
    // A change keeps the document held.
    object.Set(kHeldAttribute, common::Variant("1"));
    object.Post();
    return true;
  });
}

std::optional<std::string> TStore::FinaliseDocument(const TResource& AResource, const std::string& AID) {
  // The store notes the answer with the document it stores; a note not taken goes with the request.
  rda2::NoteAnswerWithStoredHeldFile(*FConnection.RdaDB(), std::exchange(FAnswerNote, std::nullopt));
  struct TForget {
    rda2::IRdaDB& Store;
    ~TForget() { rda2::NoteAnswerWithStoredHeldFile(Store, std::nullopt); }
  } forget{*FConnection.RdaDB()};
  return InHeldWork(FConnection, [&]() -> std::optional<std::string> {
    TOpenObject object(FConnection, AResource);
    const std::string idColumn = RecordIDColumn(AResource);
    object.DAO().AddColumn(idColumn);
    object.DAO().AddColumn(kHeldAttribute);
    if (!object.Locate(idColumn, AID)) return std::nullopt;
    object.DAO().ClearError();
    if (!object.DAO().Edit()) RaiseFailure(object.DAO(), "Unable to edit the document");
    object.Set(kHeldAttribute, common::Variant("0"));
    object.Post();
    common::Variant id;
    object.DAO().GetColumnValue(idColumn, id);
    return common::VariantToText(id);
  });
}

std::optional<std::vector<TRecord>> TStore::ReadLines(const TResource& ALines, const std::string& AParentID,
                                                      const std::vector<const TAttribute*>& AFields) {
  return OnConnection(FConnection, [&]() -> std::optional<std::vector<TRecord>> {
    TLinesOf document(FConnection, ALines, AParentID, TAccess::Read);
    document.Lines->Include(AFields);
    document.Lines->Open();
    std::vector<TRecord> records;
    auto& lines = document.Lines->DAO();
    // A document's lines are few: the bound only guards against a walk that does not end.
    for (int32_t i = 0; !lines.Eof() && i < 100000; ++i) {
      records.push_back(document.Lines->Record(AFields));
      lines.Next();
    }
    return records;
  });
}

std::optional<TRecord> TStore::ReadLine(const TResource& ALines, const std::string& AParentID, const std::string& AID,
                                        const std::vector<const TAttribute*>& AFields) {
  return OnConnection(FConnection, [&]() -> std::optional<TRecord> {
    TLinesOf document(FConnection, ALines, AParentID, TAccess::Read);
    document.Lines->Include(AFields);
    if (!document.Lines->Locate(RecordIDColumn(ALines), AID, TAccess::Read)) return std::nullopt;
    return document.Lines->Record(AFields);
  });
}

std::string TStore::CreateLine(const TResource& ALines, const std::string& AParentID, const TWrittenValues& AValues,
                               const std::vector<const TAttribute*>& AFields, std::optional<TRecord>& AWritten) {
  return InHeldWork(FConnection, [&] {
    TLinesOf document(FConnection, ALines, AParentID);
    auto& lines = *document.Lines;
    const std::string idColumn = RecordIDColumn(ALines);
    lines.DAO().AddColumn(idColumn);
    for (const auto& written : AValues) lines.DAO().AddColumn(written.first->Name);
    lines.Include(AFields);
    lines.Open();
    // A held document numbers its items and tenders itself, but a deposit only
    // when it is stored: the deposit takes its number here, one above the
    // order's others, as the store would give it, so that it is found by it
    // while the order is held.
    const bool numberedHere = std::string_view(ALines.Path) == "deposits";
    int64_t highest = 0;
    for (auto& dao = lines.DAO(); numberedHere && !dao.Eof(); dao.Next()) {
      common::Variant number;
      int64_t value = 0;
      if (dao.GetColumnValue(idColumn, number) && common::TryParseInt64(common::Trim(common::VariantToText(number)), value))
        if (value > highest) highest = value;
    }
    lines.DAO().ClearError();
    if (!lines.DAO().Insert()) RaiseFailure(lines.DAO(), "Unable to insert a line");
    if (numberedHere) lines.Set(idColumn, common::Variant(std::to_string(highest + 1)));
    lines.SetValues(AValues);
    RefuseUnkeptValues(lines.DAO(), ALines, AValues);
    lines.Post();
    document.PostParent();
    common::Variant id;
    lines.DAO().GetColumnValue(idColumn, id);
    AWritten = lines.Record(AFields);
    return common::VariantToText(id);
  }, std::exchange(FAnswerNote, std::nullopt));
}

bool TStore::UpdateLine(const TResource& ALines, const std::string& AParentID, const std::string& AID,
                        const TWrittenValues& AValues, const std::vector<const TAttribute*>& AFields,
                        std::optional<TRecord>& AWritten) {
  return InHeldWork(FConnection, [&] {
    TLinesOf document(FConnection, ALines, AParentID);
    auto& lines = *document.Lines;
    for (const auto& written : AValues) lines.DAO().AddColumn(written.first->Name);
    lines.Include(AFields);
    if (!lines.Locate(RecordIDColumn(ALines), AID)) return false;
    lines.DAO().ClearError();
    if (!lines.DAO().Edit()) RaiseFailure(lines.DAO(), "Unable to edit the line");
    lines.SetValues(AValues);
    RefuseUnkeptValues(lines.DAO(), ALines, AValues);
    lines.Post();
    document.PostParent();
    AWritten = lines.Record(AFields);
    return true;
  });
}

bool TStore::DeleteLine(const TResource& ALines, const std::string& AParentID, const std::string& AID) {
  return InHeldWork(FConnection, [&] {
    TLinesOf document(FConnection, ALines, AParentID);
    auto& lines = *document.Lines;
    if (!lines.Locate(RecordIDColumn(ALines), AID)) return false;
    lines.DAO().ClearError();
    if (!lines.DAO().Delete()) RaiseFailure(lines.DAO(), "The line could not be deleted");
    document.PostParent();
    return true;
  });
}

}  // namespace tarvex::rest::v2
