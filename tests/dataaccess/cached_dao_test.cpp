/*
 * Exercises the cached customer DAO on table 2. A move copies the document's four fields into the
 * row, an insert writes every value on Post, and an edit writes only the columns set through
 * SetColumnValue. A cancel restores the row saved at Edit, and a refused value fails the post
 * without touching the stored record. StoredCustomer reads the table directly, so each test
 * compares the DAO's row with what was actually stored.
 */
#include "dataaccess/cached_dao.h"

#include "layers_fixture.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess::testing {
namespace {

using common::Variant;

class CachedDAOTest : public LayersFixture {
 protected:
  // The stored values of the customer with the SID, read straight from RDA2.
  std::vector<Variant> StoredCustomer(int64_t ASID) {
    // Scans every record, because the table is read in order only. Field 245 is compared with
    // ASID, and the first match supplies its values in kCustomerFields order. An empty result
    // means no record had that SID, and the size checks against 4 catch that.
    std::vector<Variant> values;
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(2);
      table->Open();
      auto doc = table->Document();
      for (; !table->Eof(); table->Next()) {
        if (doc->Field(245)->Value().IntValue() != ASID) continue;
        for (const auto& f : kCustomerFields) values.push_back(doc->Field(f.FieldID)->Value());
        return;
      }
    });
    return values;
  }

  std::unique_ptr<TTestCustomerCache> OpenCustomers() {
    // Opens the DAO and moves to the first record. LoadedFromDatabase confirms the row was loaded
    // from the database, which the later comparisons with StoredCustomer rely on.
    auto dao = CreateDAO<TTestCustomerCache>(2, FWrapper.get(), nullptr);
    EXPECT_TRUE(dao->Open());
    EXPECT_TRUE(dao->First());
    EXPECT_TRUE(dao->LoadedFromDatabase());
    return dao;
  }
};

TEST_F(CachedDAOTest, AMoveFillsTheRowFromTheDocument) {
  auto dao = OpenCustomers();
  Variant sid;
  ASSERT_TRUE(dao->GetColumnValue("cust sid", sid));
  const std::vector<Variant> stored = StoredCustomer(sid.IntValue());
  // Four values in kCustomerFields order: the SID at index 0, then First Name (field 212), Last
  // Name and Charge Limit, as the later tests use them.
  ASSERT_EQ(stored.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(dao->GetRowValue(i), stored[i]) << kCustomerFields[i].Name;
  Variant byID;
  EXPECT_TRUE(dao->GetColumnValueByID(212, byID));
  EXPECT_EQ(byID, stored[1]);
  Variant none;
  // An unknown column gives false and leaves the out value null, and setting one also gives false
  // instead of throwing.
  EXPECT_FALSE(dao->GetColumnValue("No Such Column", none));
  EXPECT_TRUE(none.IsNull());
  EXPECT_FALSE(dao->SetColumnValue("No Such Column", Variant("x")));
}

TEST_F(CachedDAOTest, InsertWritesEveryValueOnPost) {
  auto dao = CreateDAO<TTestCustomerCache>(2, FWrapper.get(), nullptr);
  ASSERT_TRUE(dao->Open());
  ASSERT_TRUE(dao->Insert());
  EXPECT_TRUE(dao->GetState().Contains(TDataObjectState::dosInsert));
  ASSERT_TRUE(dao->SetColumnValue("First Name", Variant("Ada")));
  ASSERT_TRUE(dao->SetColumnValue("Last Name", Variant("Lovelace")));
  ASSERT_TRUE(dao->SetColumnValue("Charge Limit", Variant(1250.75)));
  // The SID is assigned at Insert, before any Post, so the test can read the stored record by it
  // afterwards.
  const int64_t sid = dao->SID();
  ASSERT_NE(sid, 0);
  ASSERT_TRUE(dao->Post(false)) << dao->LastErrorMessage();
  // A successful post leaves dosActive alone; the insert state is dropped.
  EXPECT_EQ(dao->GetState(), TDataObjectStates({TDataObjectState::dosActive}));

  const std::vector<Variant> stored = StoredCustomer(sid);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[1].TextValue(), "Ada");
  EXPECT_EQ(stored[2].TextValue(), "Lovelace");
  EXPECT_DOUBLE_EQ(stored[3].FloatValue(), 1250.75);
}

TEST_F(CachedDAOTest, EditWritesOnlyTheModifiedValues) {
  auto dao = OpenCustomers();
  const int64_t sid = dao->GetRowValue(0).IntValue();
  const std::vector<Variant> before = StoredCustomer(sid);
  ASSERT_TRUE(dao->Edit());
  EXPECT_TRUE(dao->GetState().Contains(TDataObjectState::dosEdit));
  ASSERT_TRUE(dao->SetColumnValue("First Name", Variant("Changed")));
  // Changed in the row without being marked: must not reach RDA2.
  dao->Row()->Values(2) = Variant("Unmarked");
  ASSERT_TRUE(dao->Post(false)) << dao->LastErrorMessage();

  const std::vector<Variant> after = StoredCustomer(sid);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[1].TextValue(), "Changed");
  // Last Name still equals its stored value, although the row held "Unmarked". Only columns marked
  // modified through SetColumnValue are written.
  EXPECT_EQ(after[2], before[2]);
}

TEST_F(CachedDAOTest, CancelRestoresTheSavedRow) {
  auto dao = OpenCustomers();
  const Variant first = dao->GetRowValue(1);
  ASSERT_TRUE(dao->Edit());
  ASSERT_TRUE(dao->SetColumnValue("First Name", Variant("Discarded")));
  // Cancel returns false here, yet it still restores the row saved at Edit and drops back to
  // dosActive.
  EXPECT_FALSE(dao->Cancel());
  ASSERT_NE(dao->Row(), nullptr);
  EXPECT_EQ(dao->GetRowValue(1), first);
  EXPECT_EQ(dao->GetState(), TDataObjectStates({TDataObjectState::dosActive}));
  // Nothing to post after a cancel.
  EXPECT_FALSE(dao->Post(false));
}

TEST_F(CachedDAOTest, ARefusedValueFailsThePostAndKeepsTheRow) {
  auto dao = OpenCustomers();
  const int64_t sid = dao->GetRowValue(0).IntValue();
  const std::vector<Variant> before = StoredCustomer(sid);
  ASSERT_TRUE(dao->Edit());
  ASSERT_TRUE(dao->SetColumnValue("First Name", Variant("Kept")));
  // Text that isn't a number is accepted when it is set; the refusal comes only at Post.
  ASSERT_TRUE(dao->SetColumnValue("Charge Limit", Variant("not a number")));
  EXPECT_FALSE(dao->Post(false));
  EXPECT_NE(dao->LastErrorCode(), -1);
  // After the failure the DAO stays in edit with its modified row, so the value can be corrected
  // and posted again. The stored record is unchanged, so "Kept" was not written on its own either.
  EXPECT_TRUE(dao->GetState().Contains(TDataObjectState::dosEdit));
  EXPECT_EQ(dao->GetRowValue(1).TextValue(), "Kept");
  EXPECT_EQ(StoredCustomer(sid), before);
}

TEST_F(CachedDAOTest, NullTextStoresNullOnlyInLowerCase) {
  auto dao = OpenCustomers();
  ASSERT_TRUE(dao->Edit());
  // Lower-case "null", as a plain string or an OLE string, is held as a null value; "NULL" in
  // capitals stays as text.
  dao->SetRowValue(1, Variant("null"));
  EXPECT_TRUE(dao->GetRowValue(1).IsNull());
  dao->SetRowValue(1, Variant::Text("null", common::VarType::OleStr));
  EXPECT_TRUE(dao->GetRowValue(1).IsNull());
  dao->SetRowValue(1, Variant("NULL"));
  EXPECT_EQ(dao->GetRowValue(1), Variant("NULL"));
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
