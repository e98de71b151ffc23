/*
 * Gives the items of one sales order, and its history, a nested-table data object over a
 * 62-attribute map. The positions of its key attributes are fixed by name at compile time. An edit
 * starts with no value marked as set. On Post, Recalculate looks the inventory item up by
 * whichever of Lookup ALU or Lookup UPC the caller set, and LookupInventory fills the line from
 * the found record while holding the DB lock. The line is refused when its key names no item, the
 * look-up fails, or its amount is not finite. Line numbers ("Pos") go to and from the store
 * through a separate field.
 */
#include "dataaccess/documents/sales_order_item_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/sales_order_dao.h"
#include "dataaccess/rda2/rda2.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace tarvex::dataaccess {

using common::Variant;

namespace {

// clang-format off
// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kItemMap = rda2::kSalesOrderItemAttributes;
// clang-format on

static_assert(std::size(kItemMap) == 62);

// Resolves an attribute's position in kItemMap during compilation, so each constant below is a
// plain index into a row's values.
consteval int32_t At(std::string_view AName) {
  return documents::MapPosition(kItemMap, AName);
}

constexpr int32_t kPos = At("Pos");
// "Pos" is the server's own (10001); the store keeps the number in this field.
constexpr int32_t kStoredPosField = 1130;
constexpr int32_t kLookupUPC = At("Lookup UPC");
constexpr int32_t kLookupALU = At("Lookup ALU");
constexpr int32_t kQty = At("Qty");
constexpr int32_t kPrice = At("Price");
constexpr int32_t kOrigPrice = At("Orig Price (hidden)");
constexpr int32_t kScanUPC = At("Scan UPC");
constexpr int32_t kDiscAmt = At("Disc Amt");

// The inventory table and its indexes by UPC and by ALU.
constexpr int32_t kInventoryTable = 4;
constexpr int32_t kUPCIndex = 1;
constexpr int32_t kALUIndex = 3;

// A whole number kept in a row; 0 when it is none.
int32_t RowInteger(const Variant& AValue) {
  // Anything TryVariantToSID cannot read, or a value outside the 32-bit range such as 3000000000,
  // gives 0 instead of a truncated number.
  int64_t value = 0;
  if (!documents::TryVariantToSID(AValue, value)) return 0;
  return value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()
             ? 0
             : static_cast<int32_t>(value);
}

}  // namespace

// ---- Construction ----

TSalesOrderItemDAO::TSalesOrderItemDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                       TTarvexAbstractDataAccessObject* AParent)
    : TSalesOrderItemDAO(AKey, nullptr, ADatasetID, AAdapter, AParent) {}

TSalesOrderItemDAO::TSalesOrderItemDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument,
                                       int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                       TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8NestedTableDAO(AKey, std::move(ADocument), ADatasetID, AAdapter, AParent) {}

TSalesOrderItemDAO::~TSalesOrderItemDAO() = default;

const TV8FieldMap& TSalesOrderItemDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::SalesOrderItems, kItemMap);
  return map;
}

int32_t TSalesOrderItemDAO::AttributeIndex(std::string_view AName) {
  // The name index over kItemMap is built once, on the first call, and shared by every object.
  static const documents::TExactNames names(kItemMap);
  return names.Find(AName);
}

void TSalesOrderItemDAO::SetParent(TTarvexAbstractDataAccessObject* Value) {
  TTarvexV8NestedTableDAO::SetParent(Value);
  // Any parent that is not a sales order leaves FSalesOrder null.
  FSalesOrder = dynamic_cast<TSalesOrderDAO*>(Value);
}

void TSalesOrderItemDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TSalesOrderItemDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

std::vector<int32_t> TSalesOrderItemDAO::GetAttributeIDList() {
  return FieldMap().FieldIDs();
}

void TSalesOrderItemDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                                TAttributeProperties& AProps) {
  TTarvexV8NestedTableDAO::GetAttributeProperties(AName, AAlias, AProps);
  // Attributes are built in map order: the one being built is the next entry.
  const int32_t index = FAttributes ? FAttributes->Count() : 0;
  if (index >= 0 && index < static_cast<int32_t>(std::size(kItemMap))) AProps.FieldID = kItemMap[index].fieldId;
}

int32_t TSalesOrderItemDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return FieldMap().FieldIDOfName(AScriptAttributeName);
}

// ---- Rows ----

TRow& TSalesOrderItemDAO::ItemRow(int32_t APos) const {
  // A null row table counts as having no rows, so every position is refused.
  if (!FRowTable || APos < 0 || APos >= RowCount())
    throw EListError("List index out of bounds (" + std::to_string(APos) + ")");
  return *FRowTable->Rows().Items(APos);
}

int32_t TSalesOrderItemDAO::NextFreePos() const {
  int32_t highest = 0;
  for (int32_t i = 0; i < RowCount(); ++i)
    highest = std::max(highest, RowInteger(FRowTable->Rows().Items(i)->Values(kPos)));
  // At the largest int32 the value is returned unchanged instead of overflowing.
  return highest == std::numeric_limits<int32_t>::max() ? highest : highest + 1;
}

// ---- Editing ----

void TSalesOrderItemDAO::ClearCache() {
  LinesChanged(FSalesOrder);
  TTarvexV8NestedTableDAO::ClearCache();
}

bool TSalesOrderItemDAO::Open() {
  try {
    // Failures are recorded on the wrapper and become the object's error with code 0, instead of
    // escaping.
    OpenDocumentList(*this, FSalesOrder);
    return true;
  } catch (const std::exception& e) {
    documents::RecordOpenFailure(FRdaDBWrapper, e);
    SetObjectError(0, e.what());
    return false;
  }
}

bool TSalesOrderItemDAO::Edit() {
  const bool edited = TTarvexV8NestedTableDAO::Edit();
  // Only what the caller sets from here on is looked up again.
  if (edited) FAttributes->SetAllModified(false);
  return edited;
}

bool TSalesOrderItemDAO::Post(bool APostChildren) {
  // The order is checked first; the look-up runs only when the order allows the line and there is
  // a row.
  std::optional<TLineRefusal> refusal = LineRefusal(FSalesOrder, FAttributes.get(), FRow);
  if (FRow && !refusal) {
    // Recalculate sets FLookupOutcome, which decides the two refusals that follow. A line whose
    // keys were not set during this edit keeps outcome None and passes.
    Recalculate();
    // A line given a key that names no inventory item is the client's to mend.
    if (FLookupOutcome == TLookupOutcome::NotFound)
      refusal = TLineRefusal{kDAORefusedValue, "No inventory item has " + std::string(kItemMap[FLookupKey].name) +
                                                   " \"" + documents::ValueText(FRow->Values(FLookupKey)) + "\""};
    else if (FLookupOutcome == TLookupOutcome::Failed)
      refusal = TLineRefusal{0, FRdaDBWrapper ? DB().LastErrorMessage() : "The connection is not open"};
  }
  // A line given no price, and none by its item, is sold at its level's (Orig P$), not for nothing.
  if (FRow && !refusal && documents::ValueText(FRow->Values(kPrice)).empty() &&
      !documents::ValueText(FRow->Values(kOrigPrice)).empty())
    SetRowValue(kPrice, FRow->Values(kOrigPrice));
  if (FRow && !refusal) {
    // The order's subtotal takes quantity times price less discount of every line.
    const double amount = std::nearbyint(documents::LenientNumber(FRow->Values(kQty))) *
                              documents::LenientNumber(FRow->Values(kPrice)) -
                          documents::LenientNumber(FRow->Values(kDiscAmt));
    // Qty is rounded to a whole number first. Qty 2.4, Price 10 and Disc Amt 1 give 2 * 10 - 1 =
    // 19. Only a result that overflows to infinity or is NaN is refused.
    if (!std::isfinite(amount))
      refusal =
          TLineRefusal{kDAORefusedValue,
                       "The line's amount is not a finite number: its \"Qty\" or \"Price\" is too large"};
  }
  // Every refusal ends the same way: the edit is cancelled, the error is set, and the set-marks
  // are cleared so the next edit starts fresh.
  if (refusal) {
    Cancel();
    SetObjectError(refusal->Code, refusal->Message);
    FAttributes->SetAllModified(false);
    return false;
  }
  const bool posted = TTarvexV8NestedTableDAO::Post(APostChildren);
  // The marks are cleared whether or not the base post succeeded, so a later Post does not repeat
  // this edit's look-up.
  FAttributes->SetAllModified(false);
  return posted;
}

bool TSalesOrderItemDAO::Delete() {
  // Only the order-level check applies to a delete; there are no values to inspect.
  if (std::optional<TLineRefusal> refusal = LineRefusal(FSalesOrder, nullptr, nullptr)) {
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  return TTarvexV8NestedTableDAO::Delete();
}

void TSalesOrderItemDAO::WriteAttribute(const TRow& ARow, int32_t AIndex) {
  // An index past the end of the row's values is skipped as well.
  if (AIndex >= ARow.Count() || ARow.Values(AIndex).IsNullOrEmpty()) return;
  if (AIndex == kPos) {
    // Pos is never written as an attribute of its own. Its whole-number value goes into the
    // store's field only when the document has that field; otherwise it is dropped.
    if (FDocument && FDocument->Field(kStoredPosField))
      FDocument->WriteField(kStoredPosField, Variant(RowInteger(ARow.Values(kPos))));
    return;
  }
  TTarvexV8NestedTableDAO::WriteAttribute(ARow, AIndex);
}

void TSalesOrderItemDAO::RdaDBThread_ReadRows() {
  TTarvexV8NestedTableDAO::RdaDBThread_ReadRows();
  if (!FDocument || !FRowTable) return;
  // Runs to the shorter of the row list and the document's records. The document is moved to
  // record i before its field is read, so row i takes the number of record i.
  for (int32_t i = 0; i < RowCount() && i < FDocument->RecordCount(); ++i) {
    FDocument->GoToRecord(i);
    if (rda2::IRdaField* field = FDocument->Field(kStoredPosField))
      FRowTable->Rows().Items(i)->Values(kPos) = field->Value();
  }
}

// ---- The line ----

void TSalesOrderItemDAO::Recalculate() {
  // Reset first, so a Post with no row or no set key sees None instead of the outcome of an
  // earlier line.
  FLookupOutcome = TLookupOutcome::None;
  if (!FRow) return;
  // An empty key names no item: a line never takes another item's data from it.
  for (int32_t index : {kLookupALU, kLookupUPC}) {
    const std::string key = documents::ValueText(FRow->Values(index));
    // ALU is tried before UPC. A key counts only if the caller set it during this edit, since Edit
    // clears the marks. With both keys set, only the ALU look-up runs.
    if (!FAttributes->Items(index)->Modified || key.empty()) continue;
    FLookupKey = index;
    // Exactly one of the two keys is passed and the other is empty. FLookupKey keeps the column
    // for Post's refusal message.
    LookupInventory(index == kLookupUPC ? key : std::string(), index == kLookupALU ? key : std::string());
    return;
  }
}

bool TSalesOrderItemDAO::LookupInventory(const std::string& AUPC, const std::string& AALU) {
  // Failed is assumed until the thread half says otherwise. When RunHalf returns false, the
  // outcome is either this Failed or the NotFound the thread half wrote.
  FLookupOutcome = TLookupOutcome::Failed;
  if (!FRdaDBWrapper || (AUPC.empty() && AALU.empty())) return false;
  // The lock is held for the whole call: from setting the look-up index and value, which the
  // thread half reads back, to filling the line.
  auto lock = RequestLock();
  if (!AUPC.empty()) {
    DB().SetLookupIndex(kUPCIndex);
    DB().SetLookupStrValue(AUPC);
  } else {
    DB().SetLookupIndex(kALUIndex);
    DB().SetLookupStrValue(AALU);
  }
  if (!RunHalf([this] { RdaDBThread_LookupInventory(); })) return false;
  FLookupOutcome = TLookupOutcome::Found;
  // clang-format off
  const std::pair<const char*, const Variant*> found[] = {
      {"Lookup UPC",         &FUPC},
      {"Lookup ALU",         &FALU},
      {"Scan UPC",           &FUPC},
      {"SPIF",               &FSPIF},
      {"Tax Code",           &FTax},
      {"Price",              &FInvnPrc},
      {"PWT",                &FInvnPWT},
      {"Item SID",           &FItemSID},
      {"Non-Inventory flag", &FNonInventory},
      {"Serial #",           &FSerialNum},
  };
  // clang-format on
  for (const auto& [name, value] : found) {
    const int32_t index = AttributeIndex(name);
    // The keys are the item's own; the rest may be left as the caller gave them.
    const bool key = index == kLookupALU || index == kLookupUPC || index == kScanUPC;
    // When both KeepsCallerValues and CallerGave hold, a value the caller supplied, such as Price,
    // wins over the item's. Scan UPC, Lookup UPC and Lookup ALU are always overwritten.
    if (!key && KeepsCallerValues() && CallerGave(index)) continue;
    SetRowValue(index, *value);
  }
  return true;
}

void TSalesOrderItemDAO::RdaDBThread_LookupInventory() {
  documents::RunLookupHalf(DB(), [this] {
    if (!FAdapter) throw EV8DAOException("The connection is not open");
    // SeekRecord looks the key up on the inventory table through the index chosen in
    // LookupInventory. The callback copies the fields of the record into the look-up members.
    const bool found = documents::SeekRecord(*FAdapter, FInventoryTable, kInventoryTable, DB().LookupIndex(),
                                 DB().LookupStrValue(), [&](rda2::IRdaDocument& ARecord) {
                                   auto read = [&](int32_t AFieldID) {
                                     rda2::IRdaField* field = ARecord.Field(AFieldID);
                                     // A field the record lacks gives Null, which then goes into
                                     // the line as Null.
                                     return field ? field->Value() : Variant::Null();
                                   };
                                   FUPC = read(9);
                                   FALU = read(166);
                                   FSPIF = read(182);
                                   FTax = read(49);
                                   FInvnPrc = read(11);  // the field's own value, no price level
                                   FInvnPWT = read(116);
                                   FItemSID = read(208);
                                   FNonInventory = read(1099);
                                   FSerialNum = read(651);
                                 });
    // This lets Post tell a key that names no item (NotFound) from a connection failure (Failed).
    FLookupOutcome = found ? TLookupOutcome::Found : TLookupOutcome::NotFound;
    return found;
  });
}

}  // namespace tarvex::dataaccess
