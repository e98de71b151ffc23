// The promotions runs counted with their durations, for the server's metrics.
#include <gtest/gtest.h>

#include "promotions/promotions_engine.h"
#include "support/engine_fixture.h"

namespace tarvex::promotions::testing {
namespace {

using dataaccess::TPromoOperation;

class PromotionRunStatisticsTest : public EngineFixture {};

TEST_F(PromotionRunStatisticsTest, EachRunIsCountedOnceWithItsDuration) {
  AddPricing(1, "ALU = 1001;", 40);
  // No runs of the invoice's own while the lines are made.
  dataaccess::SetPromotionObjectsPool(nullptr);
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50), TLine("", 7)});
  const common::TDurationHistogram::TSnapshot before = PromotionRunDurations().Snapshot();
  TPromotions engine(&Configuration());
  engine.Open();
  engine.ApplyPromotions(*items.Invoice(), TPromoOperation::poModifyInvoiceItem, 0);
  engine.ApplyPromotions(*items.Invoice(), TPromoOperation::poAddInvoiceItem, 1);
  // A refused run is a run too: it took its time before it was refused.
  EXPECT_ANY_THROW(engine.ApplyPromotions(*items.Invoice(), TPromoOperation::poAddInvoiceItem, 5));
  engine.Close();
  const common::TDurationHistogram::TSnapshot after = PromotionRunDurations().Snapshot();
  EXPECT_EQ(after.Count, before.Count + 3);
  EXPECT_GT(after.SumSeconds, before.SumSeconds);
}

}  // namespace
}  // namespace tarvex::promotions::testing
