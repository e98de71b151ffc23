#pragma once

#include "common/variant.h"
#include "dataaccess/documents/inventory_item_desc.h"
#include "dataaccess/documents/invoice_item_row.h"
#include "dataaccess/nested_table_dao.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::rda2 {
class IRdaTable;
}

// The items of one invoice (dataset 101, "ITEM"): the nested table of the
// invoice's RDA2 document, held in memory until the invoice is finalised.
// Besides row editing an item line looks up its inventory item, takes its tax
// percent from the invoice's tax area, computes its extended values, and after
// every post has the whole invoice priced by the promotions engine.
//
// The promotions engine walks the rows with CurrentPos, reads and writes item
// columns with ItemValue and SetItemValue (in place: no edit, no events), calls
// CalcExtendedPrice and SplitDetail, and keeps its values in the rows through
// TPromotionFlags.
namespace tarvex::dataaccess {

class TInvoiceDAO;

// A value of an item line that no arithmetic can take ("abc" as "Qty").
TARVEX_EXCEPTION(EInvoiceItemValueError, EPassThruV8DAOException);

class TInvoiceItemDAO : public TTarvexV8NestedTableDAO {
 public:
  // Made by the registry: no invoice document, rows only.
  TInvoiceItemDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                  TTarvexAbstractDataAccessObject* AParent);
  // Made by the invoice over its document's item table.
  TInvoiceItemDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument, int32_t ADatasetID,
                  TRdaDBWrapper* AAdapter, TTarvexAbstractDataAccessObject* AParent);
  ~TInvoiceItemDAO() override;

  // The 105 item attributes in attribute order.
  static const TV8FieldMap& FieldMap();
  // The position of an item attribute (exact name), -1 for none.
  static int32_t AttributeIndex(std::string_view AName);

  // The parent invoice; nullptr for an object of the registry.
  TInvoiceDAO* Invoice() const { return FInvoice; }
  // What the last successful inventory look-up found; nullptr before the first.
  const TInventoryItemDesc* InvnItem() const { return FInvnItem.get(); }

  // ---- Operations of the framework ----

  std::string DatasetName() const override { return "ITEM"; }
  void SetParent(TTarvexAbstractDataAccessObject* Value) override;
  TRowClass RowClass() const override;
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  int32_t ScriptAttributeNameToIndexID(const std::string&) override { return 0; }
  int32_t AttributesToIndex(const std::string&) override { return 0; }
  // "INVC_SID" answers the object's "Invoice SID" filter, even without a row.
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) override;
  bool SetAttributesToDefaultValues() override;
  // While a cache file is read the value goes to the row being read.
  void SetRowValue(int32_t AAttributeIndex, const common::Variant& AValue) override;
  // Reads the rows of an invoice that comes from Retail Pro, then stands on the first.
  bool Open() override;
  // The line's own recalculation, the list post with its events, the
  // promotions run and the tax of every line. A "Qty", "Price" or "Orig P$"
  // that is no number, a result that is no finite number, a value XML does
  // not allow, a tax code the invoice's tax area lacks, or a "Lookup ALU" or
  // "Lookup UPC" the line is given that names no inventory item, fails the post
  // before anything changes (kDAORefusedValue); a line of a finalised invoice
  // is refused (kDAOConflict). A promotions run that fails takes the posted
  // line back out (or back to what it was). The answer is then false with the
  // error in LastErrorMessage.
  bool Post(bool APostChildren) override;
  // A line of a finalised invoice is not deleted.
  bool Delete() override;
  // Changes of the list that fire no event tell the invoice its lines changed.
  void ClearCache() override;
  // A new row table, or none: nothing kept over the rows before holds for it.
  void Init() override;
  void CreateRowTable() override;
  void Store() override;
  // Writes "Lookup Item No", "Qty" (whole), "Price" and "Item_Pos" of the row,
  // and the values the store keeps as the line gives them ("Clerk Id" or
  // "Associate", "Lot Number"); the store completes the rest from the inventory.
  void WriteAttribute(const TRow& ARow, int32_t AIndex) override;
  // The first value that WriteAttribute would write as given and that the
  // stored line would not keep as it is (a text longer than its field), with
  // the line's "Item_Pos"; nullopt when the store keeps them all.
  struct TUnkeptLineValue {
    std::string Attribute;
    std::string Reason;
    std::string ItemPos;
  };
  std::optional<TUnkeptLineValue> FirstUnkeptLineValue() const;

  // ---- Line arithmetic and look-ups (on the current row) ----

  // "Ext Orig P$", "Ext Rcpt P$", "Disc Amt", "Disc P$", "Ext Disc Amt".
  virtual void CalcExtendedPrice();
  // The taxes of the line from its "Tax Percent".
  virtual void CalcTax();
  // Look-up by "Lookup ALU" (else "Lookup UPC"), then the extended values and
  // tax; an item not found leaves the line's values as they are.
  void Recalculate() override;
  // CalcTax on every row; the position is kept.
  virtual void RecalcTaxOnAllItems();
  // The invoice's promotions run, when promotions are configured and enabled;
  // whether it ran.
  virtual bool RecalcPromotions(bool AWasInsert);
  // Whether a post's promotions run will price the lines.
  bool PromotionsWillRun() const;
  // Finds the inventory item by UPC (padded to 13 digits) or else by ALU and
  // fills the line from it; false, and the line unchanged, when not found.
  virtual bool LookupInventory(const std::string& AUPC, const std::string& AALU);
  // The thread half of the look-up (connection thread only).
  virtual void RdaDBThread_LookupInventory();
  // "Tax Percent" from the invoice's tax area by quantity; raises
  // EInvoiceItemValueError for a tax code the area has no entry for.
  virtual void LookupTaxPercent();
  // Splits the current line while a promotions run holds the items: the line
  // keeps AOldQty and a new line at the end of the table takes the rest. The
  // row count afterwards, or -1 when no split was made.
  virtual int32_t SplitDetail(double AOldQty);

  // ---- Direct access for the invoice and the promotions engine ----

  int32_t ItemCount() const { return RowCount(); }
  // The row at a position of the table; EListError when there is none. Its
  // "Item_Pos" and "Ext Rcpt P$" are written by this class only (SetItemValue,
  // the line arithmetic): what it keeps over the lines follows those writes.
  TInvoiceItemRow& ItemRow(int32_t APos) const;
  // The current row's value of an item attribute (Null without a row or for no attribute).
  common::Variant ItemValue(std::string_view AName) const;
  // Writes the current row's value in place: no edit, no events, no modified mark.
  void SetItemValue(std::string_view AName, common::Variant AValue);
  // Writes the current row's "Item_Pos" in place, as SetItemValue does.
  void SetItemPos(int32_t APos);
  // The current row's promotion value.
  common::Variant PromotionValue(TPromotionValue AIndex) const;
  void SetPromotionValue(TPromotionValue AIndex, common::Variant AValue);

  // The invoice discount on one line: its price lowered by the fraction, "Disc
  // Perc" the fraction, "Disc Amt" 0, and its receipt value and taxes computed
  // again. A line without a price is left alone. No event fires.
  void DiscountLine(int32_t APos, double AFraction);

  // The item position that no line of the list holds: one above the highest.
  int32_t NextFreeItemPos() const;
  // The highest "Item_Pos" of the lines (0 for none), and the sum of their
  // "Ext Rcpt P$" (each as LenientNumber reads it, added in line order). Both
  // are kept between calls and passed on over the lines added since, so that
  // a line appended costs no pass over every line; a change of the lines
  // otherwise drops them until the next call passes over every line again.
  int32_t HighestItemPos() const;
  double ReceiptSum() const;
  // The same, by a pass over every line: what the kept values always equal.
  int32_t HighestItemPosOfEveryLine() const;
  double ReceiptSumOfEveryLine() const;
  // A quantity as line arithmetic takes it: rounded to a whole number, half to
  // even; EInvoiceItemValueError when it is no finite number within 32 bits.
  static int32_t WholeQty(double AQty);

 protected:
  // The value of a row as a number (Null as 0); EInvoiceItemValueError naming
  // the attribute and the value when it is no finite number.
  double NumberAt(const TRow& ARow, int32_t AIndex) const;

 private:
  // Checks the numbers the line arithmetic takes and stores them as numbers.
  void ValidateLineNumbers();
  // Stores a computed value of the line; EInvoiceItemValueError naming the
  // attribute when it is no finite number.
  void SetLineResult(int32_t AIndex, double AValue);
  // The lines as a post found them, kept before a promotions run that may
  // split or reprice any of them: the point of the lines' changes, and the position.
  struct TLinesBefore {
    TLineChanges::TSavepoint Point;
    int32_t Position = -1;
  };
  // Takes back a post whose promotions run failed: with ALines, every line as
  // it was before the post (lines the run split or repriced too); else the
  // inserted line out, an edited one back to ABefore.
  void UndoPost(TRow* APosted, std::unique_ptr<TRow> ABefore, const std::optional<TLinesBefore>& ALines);
  // The inventory key of a line: the column it is looked up by ("Lookup ALU"
  // before "Lookup UPC") and its text; none when both are empty.
  struct TLookupKey {
    int32_t Index;
    std::string Value;
  };
  static std::optional<TLookupKey> LookupKeyOf(const TRow& ARow);
  // The key of the line being posted when the post gives it: a new line's, or
  // a key that differs from the one the line had.
  std::optional<TLookupKey> NewLookupKey(bool AInserting) const;
  // Whether the caller gave the line being posted a price of its own (0 included).
  bool GavePrice() const;
  void SetRowNumber(int32_t AIndex, double AValue);
  double RowNumber(int32_t AIndex) const;
  // A value of the current row was written in place: when it is one of the
  // kept columns of a row the list holds, what was kept over it is dropped
  // (a row of the object's own reaches the list only by a post, which the row
  // list counts).
  void NoteLineWrite(int32_t AIndex);
  // Everything kept over the rows is dropped.
  void ForgetKeptPasses();

  TInvoiceDAO* FInvoice = nullptr;
  // What the look-up of the last recalculation came to.
  enum class TLookupOutcome { None, Found, NotFound, Failed };
  TLookupOutcome FLookupOutcome = TLookupOutcome::None;
  std::unique_ptr<TInventoryItemDesc> FInvnItem;
  common::Variant FInvnPrc;
  common::Variant FInvnPWT;
  // What a pass over the lines [0, Count) came to, with what tells whether
  // those lines still stand as they were passed over: the same row list,
  // changed since only by rows added at its end (TRows::Reshapes), and no
  // value of the column written in place since (the column's write count).
  template <class T>
  struct TKeptPass {
    const TRows* Rows = nullptr;
    uint64_t Reshapes = 0;
    uint64_t Writes = 0;
    int32_t Count = 0;
    const TRow* Last = nullptr;
    T Value{};
  };
  // The pass over every line, begun from AStart, taken on from where AKept
  // ended when it still holds.
  template <class T, class TStep>
  T PassOverLines(TKeptPass<T>& AKept, uint64_t AWrites, T AStart, TStep AStep) const;
  mutable TKeptPass<int32_t> FHighestPass;
  mutable TKeptPass<double> FReceiptPass;
  // Writes in place of "Item_Pos" and of "Ext Rcpt P$" into rows the list holds.
  uint64_t FItemPosWrites = 0;
  uint64_t FReceiptWrites = 0;
};

}  // namespace tarvex::dataaccess
