#include "rest/v2/v2_store.h"

#include <memory>

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/dao_types.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "rest/abstract_rest_bo.h"
#include "rest/bo_factory.h"
#include "rest/rest_script_processor.h"

namespace tarvex::rest::v2 {
namespace {

using dataaccess::TTarvexAbstractDataAccessObject;
using dataaccess::TDataObjectState;

// The text of the store's refusal of an operation, or AOtherwise.
[[noreturn]] void RaiseFailure(TTarvexAbstractDataAccessObject& ADAO, const std::string& AOtherwise) {
  const int32_t code = ADAO.LastErrorCode();
  const std::string& message = ADAO.LastErrorMessage();
  if (code == dataaccess::kDAORefusedValue) throw EStoreRefusal(400, "invalid-value", message);
  if (code == dataaccess::kDAOConflict) throw EStoreRefusal(409, "conflict", message);
  throw EStoreRefusal(500, "store-failure", message.empty() ? AOtherwise : AOtherwise + ": " + message);
}

// One operation on the resource's object of the connection: the object is
// opened afresh with the filters and columns, and closed and emptied again
// whatever happens, as the first API's scripts leave it.
class TOpenObject {
 public:
  TOpenObject(dataaccess::TRdaDBWrapper& AConnection, const TResource& AResource)
      : FDAO(AConnection.V8TableIDToDAO(dataaccess::TRdaDBWrapper::ScriptBOIDToV8TableID(AResource.BOType))) {
    if (!FDAO) throw EStoreRefusal(500, "store-failure", "The connection has no object for " + std::string(AResource.Path));
    if (!FDAO->DataObjectState().Empty()) FDAO->Close();
    FDAO->ClearColumns();
    FDAO->ClearFilters();
    FDAO->ClearSorts();
  }
  ~TOpenObject() {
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
    // The value typed as the first API's filter values are.
    common::Variant value;
    if (!ATerm.Value.empty()) {
      value = common::TextToVariant(ATerm.Value, common::kDetectVarType);
      if (value.IsNull()) value = common::Variant(ATerm.Value);
    }
    FDAO->AddFilter(std::make_unique<dataaccess::TFilter>(ATerm.Column, ATerm.Op, std::move(value)));
  }
  void Include(const std::vector<const TAttribute*>& AFields) {
    for (const TAttribute* field : AFields) FDAO->AddColumn(field->Name);
  }
  void Open() {
    FDAO->ClearError();
    if (!FDAO->Open()) RaiseFailure(*FDAO, "Unable to open the resource");
  }
  // Positions the object on the record of the id; false when there is none.
  bool Locate(const std::string& AIDColumn, const std::string& AID) {
    FDAO->AddFilter(std::make_unique<dataaccess::TFilter>(AIDColumn, 1, common::Variant(AID)));
    Open();
    FDAO->ClearError();
    if (FDAO->Locate(AIDColumn, common::Variant(AID))) return true;
    if (FDAO->LastErrorCode() == dataaccess::kDAOConflict) RaiseFailure(*FDAO, "");
    return false;
  }

  // The current record's values of the fields.
  TRecord Record(const std::vector<const TAttribute*>& AFields) {
    TRecord record;
    record.Values.reserve(AFields.size());
    if (FFieldIDs.size() != AFields.size()) {
      auto* plain = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(FDAO);
      FFieldIDs.clear();
      for (const TAttribute* field : AFields) FFieldIDs.push_back(plain ? plain->PlainColumnFieldID(field->Name) : -1);
    }
    for (size_t i = 0; i < AFields.size(); ++i) {
      common::Variant value;
      if (FFieldIDs[i] >= 0)
        static_cast<dataaccess::TTarvexV8DataAccessObject*>(FDAO)->GetPlainColumnValue(FFieldIDs[i], value);
      else
        FDAO->GetColumnValue(AFields[i]->Name, value);
      record.Values.emplace_back(AFields[i], std::move(value));
    }
    return record;
  }

  void SetValues(const TWrittenValues& AValues) {
    for (const auto& [attribute, value] : AValues) {
      FDAO->ClearError();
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

 private:
  TTarvexAbstractDataAccessObject* FDAO;
  std::vector<int32_t> FFieldIDs;
};

// Runs AJob as one request on the connection's thread, as a script run does.
template <class Job>
auto OnConnection(dataaccess::TRdaDBWrapper& AConnection, Job&& AJob) {
  std::unique_lock request = AConnection.LockRequest();
  std::optional<decltype(AJob())> result;
  AConnection.Host([&] { result.emplace(AJob()); });
  return std::move(*result);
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
    terms.push_back({filter->AttributeName, filter->Op, common::VariantToText(filter->Value)});
  return terms;
}

TPage TStore::ReadPage(const TResource& AResource, const TReadRequest& ARequest) {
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
    TPage page;
    auto& dao = object.DAO();
    for (int64_t skipped = 0; skipped < ARequest.Offset && !dao.Eof(); ++skipped) dao.Next();
    while (!dao.Eof() && static_cast<int32_t>(page.Records.size()) < ARequest.Limit) {
      page.Records.push_back(object.Record(ARequest.Fields));
      dao.Next();
    }
    page.More = !dao.Eof();
    return page;
  });
}

std::optional<TRecord> TStore::ReadRecord(const TResource& AResource, const std::string& AID,
                                          const std::vector<const TAttribute*>& AFields) {
  return OnConnection(FConnection, [&]() -> std::optional<TRecord> {
    TOpenObject object(FConnection, AResource);
    object.Include(AFields);
    if (!object.Locate(RecordIDColumn(AResource), AID)) return std::nullopt;
    return object.Record(AFields);
  });
}

std::string TStore::CreateRecord(const TResource& AResource, const TWrittenValues& AValues) {
  return OnConnection(FConnection, [&] {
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
  });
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
    object.DAO().ClearError();
    if (!object.DAO().Delete()) RaiseFailure(object.DAO(), "The record could not be deleted");
    return true;
  });
}

}  // namespace tarvex::rest::v2
