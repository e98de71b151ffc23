// The highest line number and the receipt sum an invoice's item list keeps
// between calls, and passes on over the lines appended since, against a pass
// over every line after each kind of change of the lines.
#include "common/ks_common.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"

#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::dataaccess::testing {
namespace {

class InvoiceKeptLinesTest : public DocumentsFixture {
 protected:
  struct TLines {
    TInvoiceDAO& Invoice;
    TInvoiceItemDAO& Items;
    TFakePromotionPool& Pool;
    Variant SID;
    std::unique_ptr<TRdaDBWrapper> Other;
  };
  struct TStep {
    std::string What;
    std::function<void(TLines&)> Do;
  };
  struct TSequence {
    std::string What;
    std::vector<TStep> Steps;
  };

  // The kept values are what a pass over every line gives, to the bit; the
  // invoice's subtotal, computed again, is that sum rounded.
  static void ExpectKeptAsEveryLine(TLines& ALines) {
    TInvoiceItemDAO& items = ALines.Items;
    const int32_t highest = items.HighestItemPosOfEveryLine();
    const double sum = items.ReceiptSumOfEveryLine();
    EXPECT_EQ(items.HighestItemPos(), highest);
    EXPECT_EQ(items.NextFreeItemPos(), highest + 1);
    EXPECT_EQ(items.ReceiptSum(), sum);
    ALines.Invoice.Recalculate();
    EXPECT_EQ(Number(ALines.Invoice, "Subtotal w/o tax"), common::RoundDecimals(sum, 2));
  }

  // ---- Steps ----

  static TStep Add(double AQty, double APrice) {
    return {"add " + std::to_string(AQty) + " at " + std::to_string(APrice), [=](TLines& ALines) {
              ASSERT_TRUE(AddLine(ALines.Items, {{"Qty", Variant(AQty)}, {"Price", Variant(APrice)}}));
            }};
  }
  // A line changed as a PUT changes it: taken up, given the value, posted.
  static TStep Put(int32_t APos, const std::string& AName, Variant AValue) {
    return {"put " + AName + " of line " + std::to_string(APos), [=](TLines& ALines) {
              ALines.Items.SetCurrentPos(APos);
              ASSERT_TRUE(ALines.Items.SetColumnValue(AName, AValue));
              ASSERT_TRUE(ALines.Items.Post(false));
            }};
  }
  static TStep Remove(int32_t APos) {
    return {"remove line " + std::to_string(APos), [=](TLines& ALines) {
              ALines.Items.SetCurrentPos(APos);
              ASSERT_TRUE(ALines.Items.Delete());
            }};
  }
  // Written in place as the promotions engine writes, outside a run.
  static TStep InPlace(int32_t APos, const std::string& AName, Variant AValue) {
    return {"write " + AName + " of line " + std::to_string(APos) + " in place", [=](TLines& ALines) {
              ALines.Items.SetCurrentPos(APos);
              ALines.Items.SetItemValue(AName, AValue);
            }};
  }
  // A line of the list posted without an edit is recomputed where it stands.
  static TStep PostWithoutEdit(int32_t APos) {
    return {"post line " + std::to_string(APos) + " without an edit", [=](TLines& ALines) {
              ALines.Items.SetCurrentPos(APos);
              ASSERT_TRUE(ALines.Items.Post(false));
            }};
  }
  // A value of a line the list holds written as a held file being read writes it.
  static TStep Loaded(int32_t APos, const std::string& AName, Variant AValue) {
    return {"read " + AName + " into line " + std::to_string(APos), [=](TLines& ALines) {
              ALines.Items.SetCurrentPos(APos);
              const TDataObjectStates state = ALines.Items.DataObjectState();
              ALines.Items.SetDataObjectState({TDataObjectState::dosLoading});
              ASSERT_TRUE(ALines.Items.SetColumnValue(AName, AValue));
              ALines.Items.SetDataObjectState(state);
            }};
  }
  // A line added whose promotions run splits line ASplit (none when < 0) and
  // reprices line ARepriced; when AFails the run fails after that and the
  // post is undone.
  static TStep PromotionsRun(int32_t ASplit, int32_t ARepriced, bool AFails) {
    return {std::string(AFails ? "a failing" : "a") + " promotions run splitting line " +
                std::to_string(ASplit) + " and repricing line " + std::to_string(ARepriced),
            [=](TLines& ALines) {
              ALines.Pool.Enabled = true;
              ALines.Pool.Engine.Run = [=](TInvoiceDAO& AInvoice, TPromoOperation) {
                TInvoiceItemDAO& items = *AInvoice.Items();
                if (ASplit >= 0) {
                  items.SetCurrentPos(ASplit);
                  ASSERT_GT(items.SplitDetail(1.0), 0);
                }
                items.SetCurrentPos(ARepriced);
                items.SetItemValue("Price", Variant(0.7));
                items.CalcExtendedPrice();
                if (AFails) throw EV8DAOException("The promotions database went away");
              };
              const int32_t count = ALines.Items.ItemCount();
              EXPECT_EQ(AddLine(ALines.Items, {{"Qty", Variant(1.0)}, {"Price", Variant(0.3)}}), !AFails);
              EXPECT_EQ(ALines.Items.ItemCount(), AFails ? count : count + (ASplit >= 0 ? 2 : 1));
              ALines.Pool.Engine.Run = nullptr;
              ALines.Pool.Enabled = false;
            }};
  }
  static TStep SpreadDiscount() {
    return {"the invoice discount spread over the lines", [](TLines& ALines) {
              ALines.Invoice.SetColumnValue("Discount Percent", Variant(15.0));
              ALines.Invoice.SpreadGlobalDiscount();
            }};
  }
  static TStep ClearLines() {
    return {"the lines cleared", [](TLines& ALines) {
              ALines.Items.Clear();
              ASSERT_EQ(ALines.Items.ItemCount(), 0);
            }};
  }
  static TStep PostHeld() {
    return {"the invoice posted held", [](TLines& ALines) {
              ALines.Invoice.SetColumnValue("Held", Variant(true));
              ASSERT_TRUE(ALines.Invoice.Post(false));
              ALines.SID = Variant(std::to_string(ALines.Invoice.SID()));
            }};
  }
  // Located again: the lines changed since the held post are put back as
  // the file has them, or the file another connection changed is read.
  static TStep LocateAgain(int32_t ACount) {
    return {"the held invoice located again", [=](TLines& ALines) {
              ASSERT_TRUE(ALines.Invoice.Locate("Invoice SID", ALines.SID));
              ASSERT_TRUE(ALines.Items.Open());
              ASSERT_EQ(ALines.Items.ItemCount(), ACount);
            }};
  }
  // Another connection adds a line to the held file.
  TStep AddElsewhere(double APrice) {
    return {"a line added to the held file by another connection", [this, APrice](TLines& ALines) {
              ALines.Other = FStore.NewWrapper();
              auto& other = dynamic_cast<TInvoiceDAO&>(*ALines.Other->V8TableIDToDAO(5));
              ASSERT_TRUE(other.Open());
              ASSERT_TRUE(other.Locate("Invoice SID", ALines.SID));
              ASSERT_TRUE(AddLine(*other.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(APrice)}}));
              other.SetColumnValue("Held", Variant(true));
              ASSERT_TRUE(other.Post(false));
            }};
  }

  void Run(const std::vector<TSequence>& ASequences) {
    std::shared_ptr<TFakePromotionPool> pool = InstallPromotions();
    pool->Enabled = false;
    for (const TSequence& sequence : ASequences) {
      SCOPED_TRACE(sequence.What);
      TInvoiceDAO& invoice = NewInvoice();
      TInvoiceItemDAO& items = *invoice.Items();
      ASSERT_TRUE(items.Open());
      TLines lines{invoice, items, *pool, Variant(), nullptr};
      ExpectKeptAsEveryLine(lines);
      for (const TStep& step : sequence.Steps) {
        SCOPED_TRACE(step.What);
        step.Do(lines);
        if (HasFatalFailure()) return;
        ExpectKeptAsEveryLine(lines);
      }
    }
  }
};

// Receipt values whose sum depends on the order they are added in (0.1 three
// times is not 0.3; 1e16 takes no 1 added to it): a sum kept otherwise than in
// line order, or taken apart when a line goes, shows.
TEST_F(InvoiceKeptLinesTest, TheKeptValuesAreThoseOfEveryLineAfterEachChange) {
  Run({
      {"lines appended, renumbered and removed",
       {Add(3, 0.1), Add(1, 0.2), Add(2, 0.7), Put(1, "Item_Pos", Variant(int32_t{40})), Add(1, 0.1),
        Put(1, "Item_Pos", Variant(int32_t{2})), Remove(3), Remove(0), Add(1, 0.3)}},
      {"lines repriced and requantified",
       {Add(1, 1e16), Add(1, 1), Add(1, 1), Put(0, "Price", Variant(2e16)), Put(2, "Qty", Variant(3.0)),
        Remove(0), Add(1, 0.1), Put(0, "Price", Variant("0.7")), Add(2, 0.2)}},
      {"lines written in place",
       {Add(2, 0.1), Add(1, 0.2), Add(1, 0.3), InPlace(1, "Item_Pos", Variant(int32_t{90})),
        InPlace(2, "Ext Rcpt P$", Variant(0.6)), InPlace(1, "Item_Pos", Variant("7")),
        InPlace(0, "Price", Variant(0.35)), PostWithoutEdit(0), Add(1, 0.1), SpreadDiscount(), Add(1, 0.2),
        Loaded(4, "Item_Pos", Variant("3")), Loaded(1, "Ext Rcpt P$", Variant("0.4")), Add(1, 0.3)}},
      {"lines split and repriced by promotions runs",
       {Add(3, 0.1), Add(2, 0.2), PromotionsRun(-1, 0, false), PromotionsRun(0, 1, false), Add(1, 0.7),
        PromotionsRun(1, 0, true), PromotionsRun(-1, 2, true), PromotionsRun(4, 2, false), Remove(4),
        Add(1, 0.1)}},
      {"lines cleared", {Add(1, 0.1), Add(1, 0.2), ClearLines(), Add(1, 0.3), Add(1, 0.4)}},
      {"a held invoice whose lines are put back or read from its file",
       {Add(1, 0.1), Add(3, 0.2), Add(2, 0.7), PostHeld(), Add(1, 0.4), LocateAgain(3),
        Put(1, "Price", Variant(0.9)), LocateAgain(3), Put(2, "Item_Pos", Variant(int32_t{60})), Remove(0),
        LocateAgain(3), AddElsewhere(0.3), LocateAgain(4), Add(1, 0.1), Put(4, "Qty", Variant(2.0))}},
  });
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
