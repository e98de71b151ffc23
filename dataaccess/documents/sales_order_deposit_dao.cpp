/*
 * Gives the deposits of one sales order a nested-table data object. Its names, aliases and field
 * ids all come from one static map over the seven deposit attributes. The parent order is held as
 * a typed pointer whenever the parent is set, and ClearCache, Open, Post and Delete report to it
 * or ask it first. Each edit is checked against the order before the nested-table base posts or
 * deletes it.
 */
#include "dataaccess/documents/sales_order_deposit_dao.h"

#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/sales_order_dao.h"

#include <iterator>

namespace tarvex::dataaccess {

namespace {

// clang-format off
// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kDepositMap = rda2::kSalesOrderDepositAttributes;
// clang-format on

static_assert(std::size(kDepositMap) == 7);

}  // namespace

TSalesOrderDepositDAO::TSalesOrderDepositDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                             TTarvexAbstractDataAccessObject* AParent)
    : TSalesOrderDepositDAO(AKey, nullptr, ADatasetID, AAdapter, AParent) {}

TSalesOrderDepositDAO::TSalesOrderDepositDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument,
                                             int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                             TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8NestedTableDAO(AKey, std::move(ADocument), ADatasetID, AAdapter, AParent) {}

TSalesOrderDepositDAO::~TSalesOrderDepositDAO() = default;

const TV8FieldMap& TSalesOrderDepositDAO::FieldMap() {
  // Built once, on the first call; every name, alias, id and script lookup below reads this one
  // instance.
  static const TV8FieldMap map(TRProAttributeList::SalesOrderDeposits, kDepositMap);
  return map;
}

void TSalesOrderDepositDAO::SetParent(TTarvexAbstractDataAccessObject* Value) {
  TTarvexV8NestedTableDAO::SetParent(Value);
  // A parent that is not a sales order leaves FSalesOrder null, so the order-level calls below
  // receive nullptr.
  FSalesOrder = dynamic_cast<TSalesOrderDAO*>(Value);
}

void TSalesOrderDepositDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TSalesOrderDepositDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

std::vector<int32_t> TSalesOrderDepositDAO::GetAttributeIDList() {
  return FieldMap().FieldIDs();
}

void TSalesOrderDepositDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                                   TAttributeProperties& AProps) {
  TTarvexV8NestedTableDAO::GetAttributeProperties(AName, AAlias, AProps);
  // The base has just filled AProps. Attributes are built in map order, so the count already built
  // is the position of this one. Past the seventh entry the base's FieldID is left as it is.
  const int32_t index = FAttributes ? FAttributes->Count() : 0;
  if (index >= 0 && index < static_cast<int32_t>(std::size(kDepositMap)))
    AProps.FieldID = kDepositMap[index].fieldId;
}

int32_t TSalesOrderDepositDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return FieldMap().FieldIDOfName(AScriptAttributeName);
}

void TSalesOrderDepositDAO::ClearCache() {
  LinesChanged(FSalesOrder);
  TTarvexV8NestedTableDAO::ClearCache();
}

bool TSalesOrderDepositDAO::Open() {
  try {
    OpenDocumentList(*this, FSalesOrder);
    return true;
  } catch (const std::exception& e) {
    // Any exception from opening is recorded on the connection wrapper and kept as the object's
    // error with code 0, so the caller sees false instead of the throw.
    documents::RecordOpenFailure(FRdaDBWrapper, e);
    SetObjectError(0, e.what());
    return false;
  }
}

bool TSalesOrderDepositDAO::Post(bool APostChildren) {
  if (std::optional<TLineRefusal> refusal = LineRefusal(FSalesOrder, FAttributes.get(), FRow)) {
    // A refused deposit is cancelled, then the refusal's code and message become the object's
    // error.
    Cancel();
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  if (FRow) TTarvexV8NestedTableDAO::Recalculate();
  return TTarvexV8NestedTableDAO::Post(APostChildren);
}

bool TSalesOrderDepositDAO::Delete() {
  // With no attributes and no row given, only the order-level refusal, such as a finalised order,
  // can apply.
  if (std::optional<TLineRefusal> refusal = LineRefusal(FSalesOrder, nullptr, nullptr)) {
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  return TTarvexV8NestedTableDAO::Delete();
}

}  // namespace tarvex::dataaccess
