// Posting invoices: held ones into the cache folder, finalised ones into
// Retail Pro; the cache list of the held invoices; the invoice discount.
#include "dataaccess/documents/invoice_dao.h"

#include "dataaccess/documents/tender_dao.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvex::dataaccess::testing {
namespace {

namespace fs = std::filesystem;

// An invoice that counts its exports instead of making them.
class TCountingInvoice : public TInvoiceDAO {
 public:
  using TInvoiceDAO::TInvoiceDAO;
  // Counts each call in place of the export, so a test can tell how many finalisations reached the
  // export step; a post the store fails leaves the count as it was.
  void CommitInvoice() override { ++Commits; }
  int Commits = 0;
};

// Each test gets a fresh counting invoice. The base fixture provides the wrapper, the cache
// folder, the fault injector and the store helpers used below.
class InvoicePostTest : public DocumentsFixture {
 protected:
  void SetUp() override {
    DocumentsFixture::SetUp();
    // Built for table ID 5, the ID every invoice object in these tests uses, and opened before any
    // test body runs.
    FInvoice = CreateDAO<TCountingInvoice>(5, FWrapper.get(), nullptr);
    ASSERT_TRUE(FInvoice->Open());
  }
  void TearDown() override {
    // The invoice was given FWrapper's pointer, so it is released before the base teardown.
    FInvoice.reset();
    DocumentsFixture::TearDown();
  }

  // A new invoice with one line of item 1 and a cash tender of 10.
  void InsertWithLineAndTender(bool AHeld) {
    // Lines and tenders are opened after Insert so that they belong to this new invoice.
    ASSERT_TRUE(FInvoice->Insert());
    ASSERT_TRUE(FInvoice->Items()->Open());
    // The ALU is looked up in the inventory: the finalised-invoice test reads back Lookup Item No
    // 1 and Desc1 completed from it.
    ASSERT_TRUE(
        AddLine(*FInvoice->Items(),
                {{"Lookup ALU", Variant("ALU-0001")}, {"Qty", Variant("2")}, {"Price", Variant("9")}}));
    TTenderDAO& tenders = *FInvoice->Tenders();
    ASSERT_TRUE(tenders.Open());
    ASSERT_TRUE(tenders.Insert());
    ASSERT_TRUE(tenders.SetColumnValue("AMT", Variant("10")));
    ASSERT_TRUE(tenders.Post(false));
    // "Held" is only set, not posted; the caller's Post then writes the cache file (true) or
    // finalises (false).
    FInvoice->SetColumnValue("Held", Variant(AHeld));
  }

  size_t CacheFileCount() const {
    size_t n = 0;
    // Only regular files are counted, so a subfolder of the cache folder is left out.
    for (const auto& entry : fs::directory_iterator(FCache.Path())) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
  // A field of a stored invoice, by its SID.
  Variant StoredField(const Variant& ASID, int32_t AFieldID) {
    // Reads the store directly rather than through an invoice object, so a value the object shows
    // is checked against what was really stored.
    Variant value;
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(5);
      table->Open();
      table->SetIndex(1);
      // Index 1 is sought with the SID as text. A missing invoice throws, so the test fails
      // instead of comparing against an empty Variant.
      if (!table->Seek(common::VariantToText(ASID), 0)) throw std::runtime_error("not stored");
      value = table->Document()->Field(AFieldID)->Value();
    });
    return value;
  }

  // Posts the new invoice held, and reads it back from its file to finalise it: "Held" is false.
  void HoldAndReadBack() {
    // The held post writes the cache file. Locate and Edit then take the invoice back from that
    // file with "Held" false, so the caller's next Post is a finalisation of a held invoice.
    FInvoice->SetColumnValue("Held", Variant(true));
    ASSERT_TRUE(FInvoice->Post(false)) << FInvoice->LastErrorMessage();
    ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(std::to_string(FInvoice->SID()))));
    ASSERT_TRUE(FInvoice->Edit());
    FInvoice->SetColumnValue("Held", Variant(false));
  }
  // The finalisation is refused as a value the store cannot keep, with the message.
  void ExpectFinalisationRefused(const std::string& AMessage) {
    // Both the code and the exact message are checked, so a refusal for any other reason or value
    // does not pass.
    EXPECT_FALSE(FInvoice->Post(false));
    EXPECT_EQ(FInvoice->LastErrorCode(), kDAORefusedValue);
    EXPECT_EQ(FInvoice->LastErrorMessage(), AMessage);
  }

  std::unique_ptr<TCountingInvoice> FInvoice;
};

TEST_F(InvoicePostTest, TheSixWaysOfAPost) {
  // Each finalisation in this test raises this count by one; held posts and refused posts leave it
  // as it is.
  const int32_t before = InvoicesThisMonth();

  // After Insert, held: the cache file only.
  InsertWithLineAndTender(true);
  // Held after Insert: a cache file is written and nothing reaches the store.
  ASSERT_TRUE(FInvoice->Post(false));
  EXPECT_TRUE(fs::exists(CacheFile(*FInvoice)));
  EXPECT_EQ(InvoicesThisMonth(), before);
  // Kept as text to locate the held copy again; the finalised invoice gets a different SID.
  const std::string held = std::to_string(FInvoice->SID());

  // After Edit, held before and after: the file again.
  ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(held)));
  ASSERT_TRUE(FInvoice->Edit());
  EXPECT_NE(Value(*FInvoice, "Held"), Variant(false)) << "Edit keeps the hold: only \"Held\" set false lets go";
  // "Held" given as the text "1" still counts as held: the count below stays the same.
  FInvoice->SetColumnValue("Held", Variant("1"));
  FInvoice->SetColumnValue("Comment2", Variant("kept"));
  ASSERT_TRUE(FInvoice->Post(false));
  EXPECT_EQ(InvoicesThisMonth(), before);
  // Located again to show that the comment was written into the held file.
  ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(held)));
  EXPECT_EQ(Text(*FInvoice, "Comment2"), "kept");

  // After Edit, held before, not after: finalised, with its line and tender.
  ASSERT_TRUE(FInvoice->Edit());
  // Held before and not after: this post is the finalisation, and it exports once.
  FInvoice->SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(FInvoice->Post(false));
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(FInvoice->Commits, 1);
  const Variant sid = Value(*FInvoice, "Invoice SID");
  EXPECT_NE(common::VariantToText(sid), held) << "Retail Pro gives the SID";
  // Field 372 is compared with the Comment2 value given while the invoice was held, and field 560
  // with the Invoice Number the object shows.
  EXPECT_EQ(StoredField(sid, 372), Variant::Text("kept", common::VarType::OleStr));
  EXPECT_EQ(Value(*FInvoice, "Invoice Number"), StoredField(sid, 560));

  // An invoice of Retail Pro is finalised: neither changed nor held again,
  // by an edit or by a post without one.
  ASSERT_TRUE(FInvoice->Locate("Invoice SID", sid));
  // Located by the store's SID, the invoice comes from the database, not from a cache file.
  EXPECT_TRUE(FInvoice->LoadedFromDatabase());
  const size_t files = CacheFileCount();
  EXPECT_FALSE(FInvoice->Edit());
  EXPECT_EQ(FInvoice->LastErrorCode(), kDAOConflict);
  EXPECT_EQ(FInvoice->LastErrorMessage(), "The invoice is finalised and cannot be changed");
  // Inside this loop `held` is the Variant, not the held SID text above. The refusal is checked
  // both with and without a hold.
  for (const Variant& held : {Variant(false), Variant(true)}) {
    FInvoice->SetColumnValue("Comment2", Variant("not stored"));
    FInvoice->SetColumnValue("Held", held);
    EXPECT_FALSE(FInvoice->Post(false));
    EXPECT_EQ(FInvoice->LastErrorCode(), kDAOConflict);
  }
  // None of the refused posts changed the store, exported again or wrote a cache file.
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(StoredField(sid, 372), Variant::Text("kept", common::VarType::OleStr));
  EXPECT_EQ(FInvoice->Commits, 1);
  EXPECT_EQ(CacheFileCount(), files) << "no held copy of a stored invoice";

  // After Insert, not held: finalised at once.
  InsertWithLineAndTender(false);
  // Not held after Insert: finalised at once, the second export.
  ASSERT_TRUE(FInvoice->Post(false));
  EXPECT_EQ(InvoicesThisMonth(), before + 2);
  EXPECT_EQ(FInvoice->Commits, 2);
}

TEST_F(InvoicePostTest, AHeldInvoiceKeepsItsLinesTendersAndNumbersInItsFile) {
  InsertWithLineAndTender(true);
  TTenderDAO& tenders = *FInvoice->Tenders();
  ASSERT_TRUE(tenders.Insert());
  ASSERT_TRUE(tenders.SetColumnValue("AMT", Variant("5")));
  ASSERT_TRUE(tenders.Post(false));
  // The first tender, the cash one of 10, is deleted. The remaining one keeps TENDER_NO 2 in the
  // file; it is not renumbered.
  ASSERT_TRUE(tenders.First());
  ASSERT_TRUE(tenders.Delete());
  ASSERT_TRUE(FInvoice->Post(false));

  // Read by an object of its own, so that it comes from the file.
  auto other = CreateDAO<TInvoiceDAO>(5, FWrapper.get(), nullptr);
  ASSERT_TRUE(other->Open());
  // A separate object has nothing in memory, so every value checked below is read from the cache
  // file.
  ASSERT_TRUE(other->Locate("Invoice SID", Variant(std::to_string(FInvoice->SID()))));
  ASSERT_TRUE(other->Tenders()->Open());
  ASSERT_EQ(other->Tenders()->TenderCount(), 1) << "written once, for both tender names";
  EXPECT_EQ(Value(*other->Tenders(), "TENDER_NO"), Variant(2));
  EXPECT_DOUBLE_EQ(Number(*other->Tenders(), "AMT"), 5);
  ASSERT_TRUE(other->Items()->Open());
  ASSERT_EQ(other->Items()->ItemCount(), 1);
  EXPECT_EQ(Value(*other->Items(), "Item_Pos"), Variant(1));
  EXPECT_EQ(Text(*other->Items(), "Lookup ALU"), "ALU-0001");
  // The file keeps enough for the amount due to come out the same as in the object that wrote it.
  EXPECT_DOUBLE_EQ(Number(*other, "Amount Due"), Number(*FInvoice, "Amount Due"));
}

TEST_F(InvoicePostTest, AFinalisedInvoiceCarriesItsLinesAndTendersIntoRetailPro) {
  InsertWithLineAndTender(false);
  ASSERT_TRUE(FInvoice->Post(false));
  const Variant sid = Value(*FInvoice, "Invoice SID");

  auto other = CreateDAO<TInvoiceDAO>(5, FWrapper.get(), nullptr);
  ASSERT_TRUE(other->Open());
  ASSERT_TRUE(other->Locate("Invoice SID", sid));
  TInvoiceItemDAO& items = *other->Items();
  ASSERT_TRUE(items.Open());
  ASSERT_EQ(items.ItemCount(), 1);
  // Given as the texts "2" and "9", they come back from the store as doubles.
  EXPECT_EQ(Value(items, "Qty"), Variant(2.0));
  EXPECT_EQ(Value(items, "Price"), Variant(9.0));
  EXPECT_EQ(Value(items, "Lookup Item No"), Variant(1));
  EXPECT_EQ(Text(items, "Desc1"), "T-Shirt") << "the store completes the line from the inventory";
  TTenderDAO& tenders = *other->Tenders();
  ASSERT_TRUE(tenders.Open());
  ASSERT_EQ(tenders.TenderCount(), 1);
  EXPECT_EQ(Text(tenders, "TENDER_NAME"), "Check") << "cash is written as RDA2 type 1";
  EXPECT_DOUBLE_EQ(Number(tenders, "AMT"), 10);
  // The object's Item Count and the store's own field 512 both give 1 for the single line.
  EXPECT_EQ(Value(*FInvoice, "Item Count"), Variant(1));
  EXPECT_EQ(StoredField(sid, 512), Variant(1)) << "Retail Pro counts the lines itself";
}

// A line's clerk and lot are no values the store fills from the inventory: the
// stored line keeps them as the held line had them, Clerk Id and Associate (one
// field) the later one given. A lot longer than its field refuses the
// finalisation, naming the column and the line; the invoice stays held.
TEST_F(InvoicePostTest, AFinalisedLineKeepsItsClerkAndLot) {
  struct TCase {
    std::vector<std::pair<std::string, Variant>> Given;
    const char* Clerk;  // Clerk Id and Associate stored
    const char* Lot;
    // Left empty by default, so only the two serial cases check a serial value.
    const char* Serial = "";  // Serial Number and Serial Type # stored
  };
  // In the third case an empty Associate given after Clerk Id 3 leaves 3. In the fourth, Associate
  // 4 given after Clerk Id 3 wins. A 30-character lot fills its field exactly. In the last case
  // the later of Serial Number and Serial Type # is stored in both.
  const TCase cases[] = {
      {{{"Clerk Id", Variant("7")}, {"Lot Number", Variant("L-0427")}}, "7", "L-0427"},
      {{{"Associate", Variant("12")}}, "12", ""},
      {{{"Clerk Id", Variant("3")},
        {"Associate", Variant("")},
        {"Lot Number", Variant(std::string(30, 'l'))}},
       "3",
       "llllllllllllllllllllllllllllll"},
      {{{"Clerk Id", Variant("3")}, {"Associate", Variant("4")}}, "4", ""},
      {{{"Serial Number", Variant("SN-0815")}}, "", "", "SN-0815"},
      {{{"Serial Number", Variant("SN-1")}, {"Serial Type #", Variant("SN-2")}}, "", "", "SN-2"},
  };
  for (const TCase& c : cases) {
    // The traces of the two serial cases both read as an empty clerk.
    SCOPED_TRACE(c.Clerk);
    ASSERT_TRUE(FInvoice->Insert());
    ASSERT_TRUE(FInvoice->Items()->Open());
    std::vector<std::pair<std::string, Variant>> line = {{"Lookup ALU", Variant("ALU-0001")},
                                                         {"Qty", Variant(1)}};
    line.insert(line.end(), c.Given.begin(), c.Given.end());
    ASSERT_TRUE(AddLine(*FInvoice->Items(), line));
    // Finalised at once; each case is then read back by a new object, so the values come from the
    // store.
    FInvoice->SetColumnValue("Held", Variant(false));
    ASSERT_TRUE(FInvoice->Post(false)) << FInvoice->LastErrorMessage();

    auto stored = CreateDAO<TInvoiceDAO>(5, FWrapper.get(), nullptr);
    ASSERT_TRUE(stored->Open());
    ASSERT_TRUE(stored->Locate("Invoice SID", Value(*FInvoice, "Invoice SID")));
    TInvoiceItemDAO& items = *stored->Items();
    ASSERT_TRUE(items.Open());
    ASSERT_EQ(items.ItemCount(), 1);
    EXPECT_EQ(Text(items, "Clerk Id"), c.Clerk);
    EXPECT_EQ(Text(items, "Associate"), c.Clerk);
    EXPECT_EQ(Text(items, "Lot Number"), c.Lot);
    EXPECT_EQ(Text(items, "Serial Number"), c.Serial);
    EXPECT_EQ(Text(items, "Serial Type #"), c.Serial);
    EXPECT_EQ(Text(items, "Desc1"), "T-Shirt") << "the rest completed from the inventory";
  }

  const int32_t before = InvoicesThisMonth();
  ASSERT_TRUE(FInvoice->Insert());
  ASSERT_TRUE(FInvoice->Items()->Open());
  for (const char* lot : {"short", "a lot number of thirty-one char"})
    ASSERT_TRUE(
        AddLine(*FInvoice->Items(), {{"Lookup ALU", Variant("ALU-0001")}, {"Lot Number", Variant(lot)}}));
  // Held first, so the refusal can be shown to leave the cache file in place.
  HoldAndReadBack();
  ExpectFinalisationRefused(
      "The value of \"Lot Number\" of the line 2 cannot be kept by the finalised invoice: it is longer than "
      "the 30 characters the field holds");
  EXPECT_TRUE(fs::exists(CacheFile(*FInvoice))) << "held still";
  EXPECT_EQ(InvoicesThisMonth(), before);
}

TEST_F(InvoicePostTest, FieldsSharedByAttributesTakeTheValueTheCallerSet) {
  ASSERT_TRUE(FInvoice->Insert());
  FInvoice->SetColumnValue("Fee Amt", Variant("5"));
  FInvoice->SetColumnValue("Shp Amt NT", Variant("7.5"));
  // With no lines and no tax, the total is just the fee and shipping: 5 + 7.5 = 12.5.
  FInvoice->SetColumnValue("Tax %", Variant(0.0));
  FInvoice->SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(FInvoice->Post(false));
  const Variant sid = Value(*FInvoice, "Invoice SID");
  EXPECT_DOUBLE_EQ(Number(*FInvoice, "Invoice Total"), 12.5);
  EXPECT_EQ(StoredField(sid, 508), Variant(5.0)) << "not Fee Amt DB's 0";
  EXPECT_EQ(StoredField(sid, 505), Variant(7.5)) << "not Shipping Amt DB's 0";
  EXPECT_EQ(StoredField(sid, 565), Variant(12.5));
  EXPECT_EQ(StoredField(sid, 378), Variant(2));
}

TEST_F(InvoicePostTest, AValueRetailProWouldNotKeepRefusesTheFinalisationAndTheDefaultsAreAllTaken) {
  const int32_t before = InvoicesThisMonth();
  ASSERT_TRUE(FInvoice->Insert());
  // Two refusable values: each post reports one. The first names SO Number; with that set to 7,
  // the next names Cust PO Num, 30 characters against its 20.
  FInvoice->SetColumnValue("SO Number", Variant("no number"));
  FInvoice->SetColumnValue("Cust PO Num", Variant(std::string(30, 'P')));
  FInvoice->SetColumnValue("Held", Variant(false));
  EXPECT_FALSE(FInvoice->Post(false));
  EXPECT_EQ(FInvoice->LastErrorCode(), kDAORefusedValue);
  EXPECT_NE(FInvoice->LastErrorMessage().find("\"SO Number\""), std::string::npos) << FInvoice->LastErrorMessage();
  FInvoice->SetColumnValue("SO Number", Variant(7));
  EXPECT_FALSE(FInvoice->Post(false));
  EXPECT_NE(FInvoice->LastErrorMessage().find("\"Cust PO Num\" cannot be kept by the finalised invoice: it is longer than the 20 characters"),
            std::string::npos)
      << FInvoice->LastErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before) << "nothing reached Retail Pro";
  // Corrected, the invoice is finalised: every default of a new invoice is taken as it is.
  FInvoice->SetColumnValue("Cust PO Num", Variant(std::string(20, 'P')));
  // Discards what was captured before, so the check below sees only the log of this post.
  TLogCapture::Instance().Take();
  ASSERT_TRUE(FInvoice->Post(false));
  const std::string log = TLogCapture::Instance().TakeText();
  EXPECT_EQ(log.find("Unable to set value"), std::string::npos) << log;
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
}

// The Created Date chooses the month an invoice is read in: a date outside the
// store's months (1900 to 9999) would leave the stored invoice unreadable, and is
// refused at the finalisation like any value the store cannot keep, whether the
// invoice is finalised at once or was held; the held invoice keeps it, to be corrected.
TEST_F(InvoicePostTest, ACreatedDateOutsideTheStoresMonthsRefusesTheFinalisation) {
  const int32_t before = InvoicesThisMonth();
  // Each of these four values is expected to be refused, whether the invoice is finalised at once
  // or held first.
  const Variant outside[] = {Variant("1899-12-31T23:59:00"), Variant(common::EncodeDate(9999, 12, 31) + 1),
                             Variant("3000000"), Variant(-5.0)};
  for (bool heldFirst : {false, true}) {
    for (const Variant& date : outside) {
      SCOPED_TRACE(common::VariantToText(date) + (heldFirst ? ", held first" : ""));
      ASSERT_TRUE(FInvoice->Insert());
      FInvoice->SetColumnValue("Created Date", date);
      if (heldFirst)
        HoldAndReadBack();
      else
        FInvoice->SetColumnValue("Held", Variant(false));
      // The same message for every value and both paths.
      ExpectFinalisationRefused(
          "The value of \"Created Date\" cannot be kept by the finalised invoice: the field holds a date "
          "from 1900 to 9999");
      if (heldFirst) {
        EXPECT_TRUE(fs::exists(CacheFile(*FInvoice))) << "held still";
      }
      // The refused edit is dropped before the next Insert.
      FInvoice->Cancel();
    }
  }
  EXPECT_EQ(InvoicesThisMonth(), before) << "nothing reached Retail Pro";
  // The first and the last day of the store's months are taken.
  for (const double date : {common::EncodeDate(1900, 1, 1), common::EncodeDate(9999, 12, 31) + 0.75}) {
    ASSERT_TRUE(FInvoice->Insert());
    FInvoice->SetColumnValue("Created Date", Variant::DateTime(date));
    FInvoice->SetColumnValue("Held", Variant(false));
    ASSERT_TRUE(FInvoice->Post(false)) << FInvoice->LastErrorMessage();
    // The stored invoice must be found again in the month its Created Date names.
    const std::optional<common::TDateTime> month =
        FInvoice->StoredMonthOf(std::stoll(common::VariantToText(Value(*FInvoice, "Invoice SID"))));
    ASSERT_TRUE(month.has_value()) << "the stored invoice is found in its month";
    EXPECT_EQ(common::FormatDateTime("yyyy-mm", *month), common::FormatDateTime("yyyy-mm", date));
  }
}

TEST_F(InvoicePostTest, AFailedFinalisationKeepsEverythingForARetry) {
  const int32_t before = InvoicesThisMonth();
  InsertWithLineAndTender(true);
  ASSERT_TRUE(FInvoice->Post(false));
  const std::string held = std::to_string(FInvoice->SID());
  const std::string file = CacheFile(*FInvoice);

  ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(held)));
  ASSERT_TRUE(FInvoice->Edit());
  FInvoice->SetColumnValue("Held", Variant(false));
  // The injected failure makes the store reject the finalisation. The invoice is expected to stay
  // held, with its file and its line.
  FFaults->FailPostAfter(1);
  EXPECT_FALSE(FInvoice->Post(false));
  EXPECT_NE(FInvoice->LastErrorMessage().find("injected failure"), std::string::npos)
      << FInvoice->LastErrorMessage();
  // A failed store post carries code 0, unlike the refused-value and conflict codes checked
  // elsewhere.
  EXPECT_EQ(FInvoice->LastErrorCode(), 0);
  // The export is never reached when the store post fails.
  EXPECT_EQ(FInvoice->Commits, 0) << "nothing to export";
  EXPECT_EQ(InvoicesThisMonth(), before);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(FInvoice->Items()->ItemCount(), 1);

  // The same post again, now that the store takes it.
  ASSERT_TRUE(FInvoice->Post(false));
  // The retry needs no new edit: the invoice kept "Held" false and its line.
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(FInvoice->Commits, 1);
}

TEST_F(InvoicePostTest, ATenderThatIsNoNumberCancelsTheFinalisation) {
  const int32_t before = InvoicesThisMonth();
  InsertWithLineAndTender(false);
  TTenderDAO& tenders = *FInvoice->Tenders();
  ASSERT_TRUE(tenders.First());
  tenders.SetColumnValue("AMT", Variant("ten"));
  // The tender's own post accepts "ten"; only the invoice's finalisation refuses it, naming the
  // tender by its number.
  ASSERT_TRUE(tenders.Post(false));
  EXPECT_FALSE(FInvoice->Post(false));
  EXPECT_NE(FInvoice->LastErrorMessage().find("Tender 1: the AMT value \"ten\""), std::string::npos)
      << FInvoice->LastErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before);
  // Corrected, it goes through.
  ASSERT_TRUE(tenders.First());
  tenders.SetColumnValue("AMT", Variant("10"));
  ASSERT_TRUE(tenders.Post(false));
  ASSERT_TRUE(FInvoice->Post(false));
  // Corrected the same way, the tender lets the finalisation through.
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
}

TEST_F(InvoicePostTest, AnInvoiceInRetailProIsNeverAddedAgain) {
  const int32_t before = InvoicesThisMonth();
  InsertWithLineAndTender(false);
  ASSERT_TRUE(FInvoice->Post(false));
  // A second post of a finalised invoice is refused as a conflict.
  EXPECT_FALSE(FInvoice->Post(false));
  EXPECT_EQ(FInvoice->LastErrorCode(), kDAOConflict);
  // ForceCommit on an invoice already in the store adds nothing and does not export again.
  FInvoice->ForceCommit();
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(FInvoice->Commits, 1);

  // ForceCommit finalises a held invoice whatever "Held" says, and raises when it cannot.
  InsertWithLineAndTender(true);
  ASSERT_TRUE(FInvoice->Post(false));
  // With the fault armed, ForceCommit throws. The next call finalises the held invoice, and a
  // third adds nothing more.
  FFaults->FailPostAfter(0);
  EXPECT_THROW(FInvoice->ForceCommit(), EV8DAOException);
  FInvoice->ForceCommit();
  EXPECT_EQ(InvoicesThisMonth(), before + 2);
  FInvoice->ForceCommit();
  EXPECT_EQ(InvoicesThisMonth(), before + 2);
}

TEST_F(InvoicePostTest, AHeldInvoiceNeedsNoRecordOfAnEmptyTable) {
  // The held-file path is checked against a month with no stored invoice at all.
  ASSERT_EQ(InvoicesThisMonth(), 0) << "the test seed has no invoice this month";
  InsertWithLineAndTender(true);
  ASSERT_TRUE(FInvoice->Post(false));
  const std::string held = std::to_string(FInvoice->SID());
  ASSERT_TRUE(FInvoice->Open());
  ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(held)));
  // Editing without setting "Held" keeps it held; "Held" set false finalises it.
  ASSERT_TRUE(FInvoice->Edit());
  ASSERT_TRUE(AddLine(*FInvoice->Items(), {{"Qty", Variant("1")}, {"Price", Variant("1")}}));
  ASSERT_TRUE(FInvoice->Post(false)) << FInvoice->LastErrorMessage();
  // Still held after the post with an added line: nothing stored yet.
  EXPECT_EQ(InvoicesThisMonth(), 0);
  ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(held)));
  ASSERT_TRUE(FInvoice->Edit());
  FInvoice->SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(FInvoice->Post(false)) << FInvoice->LastErrorMessage();
  // Finalised from the held file into the empty month.
  EXPECT_EQ(InvoicesThisMonth(), 1);
}

TEST_F(InvoicePostTest, TheCacheListEscapesItsValuesAndFindsLongHeaders) {
  // The list is the invoice class's: its mask is Invoice_*.xml.
  TInvoiceDAO& lister = Invoice();
  // The lister is the fixture's invoice, not FInvoice; an empty cache folder lists as an empty
  // INVOICES element.
  EXPECT_EQ(lister.CacheFilemask(), "Invoice_*.xml");
  EXPECT_EQ(lister.CacheList({}), "<INVOICES></INVOICES>");
  // Holds &, <, > and the "--" and "-->" sequences. The 200-digit phone below makes the file's
  // header long.
  const std::string name = "Tom & Jerry <Co> -- left --> right---";
  InsertWithLineAndTender(true);
  FInvoice->SetColumnValue("BTC Full Name", Variant(name));
  FInvoice->SetColumnValue("BTC Phone1", Variant(std::string(200, '5')));
  ASSERT_TRUE(FInvoice->Post(false));
  const int64_t first = FInvoice->SID();
  // The file stays well-formed: it reads back.
  ASSERT_TRUE(FInvoice->Locate("Invoice SID", Variant(std::to_string(first))));
  EXPECT_EQ(Text(*FInvoice, "BTC Full Name"), name);
  InsertWithLineAndTender(true);
  ASSERT_TRUE(FInvoice->Post(false));
  // Files the mask does not take are not listed.
  std::ofstream(FCache.Dir() + "INVOICE_0000000000000001.txt") << "<!-- LISTCOLS <SID>1</SID> -->";
  std::ofstream(FCache.Dir() + "SALESORDER_0000000000000001.xml") << "<!-- LISTCOLS <SID>1</SID> -->";

  pugi::xml_document list;
  const std::string text = lister.CacheList({});
  // The list has to parse as XML even with the escaped name inside.
  ASSERT_TRUE(list.load_string(text.c_str())) << text;
  std::vector<std::string> sids;
  for (pugi::xml_node invoice : list.child("INVOICES").children("INVOICE"))
    sids.push_back(invoice.child_value("SID"));
  ASSERT_EQ(sids.size(), 2u) << text;
  // The name comes back unescaped; ITEMCOUNT is the held invoice's one line.
  EXPECT_EQ(list.child("INVOICES").first_child().child_value("BTCFULLNAME"), name);
  EXPECT_EQ(list.child("INVOICES").first_child().child_value("ITEMCOUNT"), std::string("1"));
  // Compared as strings, matching the listing's order by file name.
  EXPECT_LT(sids[0], sids[1]) << "by file name";
}

TEST_F(InvoicePostTest, TheInvoiceDiscountLowersPricesTaxesAndTotals) {
  struct Case {
    const char* Attribute;
    double Value;
    double Price;
  } cases[] = {{"Discount Amount", 10, 19}, {"Discount Percent", 15, 17}, {"Discount Percent", 0.15, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Attribute) + " " + std::to_string(c.Value));
    ASSERT_TRUE(FInvoice->Insert());
    TInvoiceItemDAO& items = *FInvoice->Items();
    ASSERT_TRUE(items.Open());
    ASSERT_TRUE(
        AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(20.0)}, {"Tax Percent", Variant(10.0)}}));
    ASSERT_TRUE(AddLine(items, {{"Qty", Variant(9.0)}, {"Price", Variant(20.0)}}));
    ASSERT_TRUE(AddLine(items, {{"Qty", Variant(3.0)}, {"Price", Variant(0.0)}}));
    EXPECT_DOUBLE_EQ(Number(*FInvoice, "Subtotal w/o tax"), 200);
    FInvoice->SetColumnValue(c.Attribute, Variant(c.Value));
    FInvoice->SpreadGlobalDiscount();
    ASSERT_TRUE(items.First());
    EXPECT_DOUBLE_EQ(Number(items, "Price"), c.Price);
    // The line's discount is kept as a fraction and never as an amount.
    EXPECT_DOUBLE_EQ(Number(items, "Disc Perc"), c.Attribute == std::string("Discount Amount") ? 0.05 : 0.15);
    EXPECT_DOUBLE_EQ(Number(items, "Disc Amt"), 0);
    EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$"), c.Price);
    // The first line's 10% tax follows the lowered price: 19 gives 1.9.
    EXPECT_DOUBLE_EQ(Number(items, "Ext Tax Amount"), c.Price / 10);
    ASSERT_TRUE(items.Last());
    EXPECT_TRUE(Value(items, "Disc Perc") == Variant(0.0)) << "a line without a price keeps its values";
    // The ten priced units at the new price: 10 × 19 = 190 or 10 × 17 = 170. The invoice's
    // discount attributes are reset once they are spread.
    EXPECT_DOUBLE_EQ(Number(*FInvoice, "Subtotal w/o tax"), c.Price * 10);
    EXPECT_DOUBLE_EQ(Number(*FInvoice, "Discount Amount"), 0);
    EXPECT_DOUBLE_EQ(Number(*FInvoice, "Discount Percent"), 0);
  }
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
