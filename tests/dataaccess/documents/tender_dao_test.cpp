/*
 * Checks the tender-type code tables, then the tender data object of a new or seeded invoice,
 * using the seeded store of DocumentsFixture. TenderTest reloads setup1 from the seed folder after
 * the connection is up, and opens tenders under a freshly inserted invoice. RowWith builds a
 * detached row from a new tender's defaults, and TRecordingTenders stands in for the RDA tender
 * interface, so WriteToDatabase can be checked property by property and read back with
 * ReadFromRecord. Other tests cover numbering, the two attribute views of one object, value
 * errors, and how Amount Due follows posted and deleted tenders.
 */
#include "dataaccess/documents/tender_dao.h"

#include "dataaccess/documents/tender_types.h"
#include "dataaccess/rpro_settings.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tarvex::dataaccess::testing {
namespace {

// Each row gives a code, what TenderTypeFromRda and TenderTypeToRda return for it, and the name
// TenderTypeName gives; "(kept)" marks codes for which the name passed in is left as it was, such
// as 6, 13 and -1, which also map like cash.
TEST(TenderTypes, TheTableReadsByColumns) {
  struct Row {
    int32_t Code, FromRda, ToRda;
    const char* Name;
  } rows[] = {
      {0, 0, 1, "Cash"},
      {1, 0, 6, "Check"},
      {2, 3, 7, "Credit Card"},
      {3, 7, 2, "COD"},
      {4, 5, 8, "Charge"},
      {5, 12, 4, "Store Credit"},
      {6, 1, 1, "(kept)"},
      {7, 2, 3, "Deposit"},
      {8, 4, 9, "Payments"},
      {9, 8, 10, "Gift Certificate"},
      {10, 9, 11, "Gift"},
      {11, 10, 12, "Debit Card"},
      {12, 11, 5, "Foreign Currency"},
      {13, 0, 1, "(kept)"},
      {-1, 0, 1, "(kept)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Code);
    EXPECT_EQ(TenderTypeFromRda(row.Code), row.FromRda);
    EXPECT_EQ(TenderTypeToRda(row.Code), row.ToRda);
    // Preset, so that a code without a name shows up as the untouched text.
    std::string name = "(kept)";
    TenderTypeName(row.Code, name);
    EXPECT_EQ(name, row.Name);
  }
  // RDA2's credit card reads as 3 and goes back as 2.
  EXPECT_EQ(TenderTypeToRda(TenderTypeFromRda(2)), 2);
}

// A tender interface that records the tenders added to it.
class TRecordingTender : public rda2::IRdaDispatch {
 public:
  // The map's operator[] adds an empty Variant for a name never set, so reading an unknown
  // property gives empty rather than throwing.
  Variant GetProperty(std::string_view AName) override { return Properties[std::string(AName)]; }
  void SetProperty(std::string_view AName, const Variant& AValue) override {
    Properties[std::string(AName)] = AValue;
  }
  std::map<std::string, Variant> Properties;
};

class TRecordingTenders : public rda2::IRdaTender {
 public:
  // The new tender records TenderType at once, so a test can read the type passed to AddTender;
  // Added keeps tenders in call order and tests look at back().
  std::shared_ptr<rda2::IRdaDispatch> AddTender(int32_t AType) override {
    auto tender = std::make_shared<TRecordingTender>();
    tender->Properties["TenderType"] = Variant(AType);
    Added.push_back(tender);
    return tender;
  }
  std::shared_ptr<rda2::IRdaCollection> Tenders() override { return nullptr; }
  std::vector<std::shared_ptr<TRecordingTender>> Added;
};

class TenderTest : public DocumentsFixture {
 protected:
  // Runs after the fixture's SetUp, because FWrapper and its preferences exist only once the
  // connection is made.
  void SetUp() override {
    DocumentsFixture::SetUp();
    // The seed's RPro/setup1.dat lies in the data folder, not in the Retail folder of this machine.
    const_cast<TRProSettings*>(FWrapper->Preferences())->LoadSetup1(FStore.Folder() + "/");
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
  // returning void.
  TTenderDAO& NewTenders() {
    TTenderDAO* tenders = NewInvoice().Tenders();
    EXPECT_NE(tenders, nullptr);
    EXPECT_TRUE(tenders->Open());
    return *tenders;
  }

  // A tender row with these values over the defaults of a new one.
  std::unique_ptr<TTenderRow> RowWith(TTenderDAO& ATenders, const std::map<int32_t, Variant>& AValues) {
    // Insert fills the current row with a new tender's defaults; they are copied into a row of its
    // own and overlaid, and Cancel then drops the insert so the DAO keeps no extra tender; e.g.
    // {{tvAmt, "abc"}} gives a cash row whose amount is "abc".
    EXPECT_TRUE(ATenders.Insert());
    auto row = std::make_unique<TTenderRow>(*ATenders.Attributes());
    row->Assign(*ATenders.Row());
    for (const auto& [index, value] : AValues) row->Values(index) = value;
    ATenders.Cancel();
    return row;
  }
};

TEST_F(TenderTest, ANewTenderIsCashNumberedAboveTheOthersAndKeepsItsNumber) {
  TTenderDAO& tenders = NewTenders();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tenders.Insert());
    ASSERT_TRUE(tenders.Post(false));
  }
  // After three posts the current tender is the last one, with the defaults of a new tender and
  // numbered 3.
  EXPECT_EQ(Value(tenders, "TENDER_TYPE"), Variant(0));
  EXPECT_EQ(Text(tenders, "TENDER_NAME"), "Cash");
  EXPECT_EQ(Value(tenders, "AMT"), Variant::Float(common::VarType::Currency, 0));
  EXPECT_EQ(Text(tenders, "CHK_DOB_DATE"), "");
  EXPECT_EQ(Value(tenders, "TENDER_NO"), Variant(3));
  // With the first one gone, the count + 1 would repeat tender 3.
  ASSERT_TRUE(tenders.First());
  ASSERT_TRUE(tenders.Delete());
  ASSERT_TRUE(tenders.Insert());
  ASSERT_TRUE(tenders.Post(false));
  // Tenders 2 and 3 are left, so the highest number plus one gives 4.
  EXPECT_EQ(Value(tenders, "TENDER_NO"), Variant(4));
  // The caller does not set TENDER_NO; "null" is an attribute's empty value.
  EXPECT_TRUE(tenders.SetColumnValue("TENDER_NO", Variant("9")));
  EXPECT_TRUE(tenders.SetColumnValue("AUTH", Variant("null")));
  EXPECT_TRUE(tenders.SetColumnValue("CRD_EXP_MONTH", Variant("null")));
  EXPECT_TRUE(tenders.SetColumnValue("TENDER_NAME", Variant("null")));
  ASSERT_TRUE(tenders.Post(false));
  // The "9" written to TENDER_NO is ignored on post.
  EXPECT_EQ(Value(tenders, "TENDER_NO"), Variant(4));
  // Each "null" becomes the column's empty value: empty text, zero for a number, and the type's
  // own name for TENDER_NAME.
  EXPECT_EQ(Value(tenders, "AUTH"), Variant(std::string()));
  EXPECT_EQ(Value(tenders, "CRD_EXP_MONTH"), Variant(0));
  EXPECT_EQ(Text(tenders, "TENDER_NAME"), "Cash");
}

// The object's mode and attribute names follow whichever attribute name was asked for last.
TEST_F(TenderTest, BothNamesReachOneObjectInTwoViews) {
  TInvoiceDAO& invoice = NewInvoice();
  auto* printable = dynamic_cast<TTenderDAO*>(invoice.GetReferenceDAOForAttribute("Printable Tenders"));
  ASSERT_NE(printable, nullptr);
  EXPECT_EQ(printable->TenderMode(), TTenderMode::tmPrintableTender);
  // Made in the printable view: printable names with the tender view's aliases.
  EXPECT_EQ(printable->Attributes()->Names(1), "Amount");
  EXPECT_EQ(printable->Attributes()->Items(1)->Alias, "AMT");

  auto* tenders = dynamic_cast<TTenderDAO*>(invoice.GetReferenceDAOForAttribute("Tenders"));
  // Asking for "Tenders" gives the same object and switches it to the tender view, whose names are
  // the aliases.
  EXPECT_EQ(tenders, printable);
  EXPECT_EQ(tenders->TenderMode(), TTenderMode::tmTender);
  EXPECT_EQ(tenders->Attributes()->Names(1), "AMT");
  ASSERT_TRUE(tenders->Open());
  ASSERT_TRUE(tenders->Insert());
  ASSERT_TRUE(tenders->SetColumnValue("AMT", Variant("12.5")));
  ASSERT_TRUE(tenders->Post(false));

  // Asking again switches the object back, so Amount now reads the "12.5" set through AMT, kept as
  // text.
  invoice.GetReferenceDAOForAttribute("Printable Tenders");
  EXPECT_EQ(tenders->Attributes()->Names(13), "Exp Month");
  EXPECT_EQ(tenders->Attributes()->Items(13)->Alias, "EXPMONTH");
  EXPECT_EQ(Value(*tenders, "Amount"), Variant("12.5"));
  Variant unknown;
  EXPECT_FALSE(tenders->GetColumnValue("AMT", unknown)) << "a tender-view name, in the printable view";

  // Names are trimmed and matched regardless of case (" amt " gives 1); printable names such as
  // Amount, and INVC_SID, map to -1.
  const std::map<std::string, int32_t> ids = {{"AUTH", 5},   {"CURRENCY_NAME", 4}, {" amt ", 1},
                                              {"Given", 20}, {"Amount", -1},       {"INVC_SID", -1}};
  for (const auto& [name, id] : ids) EXPECT_EQ(tenders->ScriptAttributeNameToDAOFieldID(name), id) << name;
  // The order is not by index: 4 follows 15, and 2 and 3 follow 16.
  EXPECT_EQ(tenders->GetAttributeIDList(), (std::vector<int32_t>{0,  1,  5, 6,  7, 8, 9,  10, 11, 12, 13,
                                                                 14, 15, 4, 16, 2, 3, 17, 18, 19, 20, 21}));
}

TEST_F(TenderTest, AStoredCreditCardReadsAsType3WithItsCardFields) {
  TInvoiceDAO& invoice = Invoice();
  invoice.AddFilter(std::make_unique<TFilter>("Created Date", 6, Variant("2024-03-01")));
  ASSERT_TRUE(invoice.Open());
  // The seed pays its even-numbered invoices by card.
  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant("30000004")));
  TTenderDAO& tenders = *invoice.Tenders();
  ASSERT_TRUE(tenders.Open());
  ASSERT_EQ(tenders.TenderCount(), 1);
  // The stored RDA type 2 reads as 3, as TenderTypeFromRda(2) gives in the table test.
  EXPECT_EQ(Value(tenders, "TENDER_TYPE"), Variant(3));
  EXPECT_EQ(Text(tenders, "TENDER_NAME"), "Credit Card");
  EXPECT_EQ(Text(tenders, "CRD_TYPE"), "VISA");
  EXPECT_EQ(Text(tenders, "DOC_NO"), "XXXXXXXXXXXX1004");
  EXPECT_EQ(Value(tenders, "CRD_EXP_MONTH"), Variant(5));
  EXPECT_EQ(Value(tenders, "Taken"), Value(tenders, "AMT"));
  EXPECT_EQ(Value(tenders, "Given"), Variant::Float(common::VarType::Currency, 0));
  EXPECT_DOUBLE_EQ(Number(tenders, "AMT"), Number(invoice, "Invoice Total"));
}

TEST_F(TenderTest, WritingTakesTheTypeCardNameAndDatesAsRetailProNumbersThem) {
  TTenderDAO& tenders = NewTenders();
  TRecordingTenders added;
  // Each case overlays Values on a new tender's defaults and lists the type AddTender must get and
  // the properties it must be given; e.g. tender type 3 goes out as 2, card type 0 writes "VISA",
  // 7 writes an empty card type, and a date in a form other than month/day/year or year-month-day
  // writes the zero date.
  struct Case {
    std::map<int32_t, Variant> Values;
    int32_t Type;
    std::map<std::string, Variant> Written;
    // Properties the tender must not be given at all.
    std::vector<std::string> Unwritten = {};
  } cases[] = {
      {{}, 1, {{"Amount", Variant(0.0)}, {"CheckNumber", Variant::Text("", common::VarType::OleStr)}}},
      {{{tvTenderType, Variant(3)},
        {tvCrdType, Variant(0)},
        {tvAmt, Variant("19.95")},
        {tvCrdExpMonth, Variant("7")}},
       2,
       {{"CardType", Variant::Text("VISA", common::VarType::OleStr)},
        {"Amount", Variant(19.95)},
        {"ExpMonth", Variant(7)}}},
      {{{tvTenderType, Variant(3)}, {tvCrdType, Variant(7)}},
       2,
       {{"CardType", Variant::Text("", common::VarType::OleStr)}}},
      {{{tvChkDOBDate, Variant("04/30/1980")}}, 1, {{"DateOfBirth", Variant::DateTime(29341)}}},
      {{{tvChkDOBDate, Variant("1980-04-30")}}, 1, {{"DateOfBirth", Variant::DateTime(29341)}}},
      {{{tvChkDOBDate, Variant("30.04.1980")}}, 1, {{"DateOfBirth", Variant::DateTime(0)}}},
      // A check without a date of birth is stored without one, not with the zero date.
      {{{tvChkDOBDate, Variant()}}, 1, {}, {"DateOfBirth"}},
      {{{tvChkDOBDate, Variant(" ")}}, 1, {}, {"DateOfBirth"}},
      {{{tvTenderType, Variant(11)}, {tvCurrencyName, Variant("EUR")}},
       12,
       {{"FCName", Variant::Text("EUR", common::VarType::OleStr)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    auto row = RowWith(tenders, c.Values);
    // Each case writes against another freshly inserted invoice.
    row->WriteToDatabase(added, &NewInvoice());
    ASSERT_FALSE(added.Added.empty());
    const auto& written = added.Added.back()->Properties;
    EXPECT_EQ(written.at("TenderType"), Variant(c.Type));
    for (const auto& [name, value] : c.Written) EXPECT_EQ(written.at(name), value) << name;
    // A count of 0 means the write never set that property, which differs from setting it to
    // empty.
    for (const std::string& name : c.Unwritten) EXPECT_EQ(written.count(name), 0u) << name;
  }
}

// What a stored tender reads back of a row is what TenderTypesKeeping says of each value and
// type: every value of every kept type, written and read again, is kept exactly when it says so.
TEST_F(TenderTest, AStoredTenderKeepsTheValuesItsTypeIsSaidToKeep) {
  TTenderDAO& tenders = NewTenders();
  TRecordingTenders added;
  // The loop runs only over the types KeptTenderTypes returns.
  const std::vector<int32_t> types = KeptTenderTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), 6), 0) << "type 6 is stored as cash";
  for (const int32_t type : types) {
    SCOPED_TRACE(type);
    std::map<int32_t, Variant> values = {
        {tvTenderType, Variant(type)},          {tvAmt, Variant(12.5)},
        {tvManualName, Variant("name")},        {tvManualRemark, Variant("remark")},
        {tvCurrencyName, Variant("EUR")},       {tvAuth, Variant("A1")},
        {tvChargeDiscDays, Variant(3)},         {tvChargeDiscPerc, Variant(2.5)},
        {tvChargeNetDays, Variant(30)},         {tvChkDL, Variant("DL9")},
        {tvChkDOBDate, Variant::DateTime(29341)}, {tvChkLastName, Variant("Doe")},
        {tvChkStateCode, Variant("NY")},        {tvCrdExpMonth, Variant(7)},
        {tvCrdExpYear, Variant(2030)},          {tvCrdType, Variant(1)},
        {tvDocNo, Variant("D77")},              {tvPmtDate, Variant("2024-01-02")},
        {tvTenderName, Variant("mine")},        {tvTenderNo, Variant(5)},
        {tvGiven, Variant(20.0)},               {tvTaken, Variant(7.5)},
    };
    auto row = RowWith(tenders, values);
    row->WriteToDatabase(added, &NewInvoice());
    TTenderRow read(*tenders.Attributes());
    // Reads back from the dispatch the latest write added, into a row that starts from nothing.
    read.ReadFromRecord(added.Added.back());
    for (const auto& [index, value] : values) {
      const std::vector<int32_t> keeping = TenderTypesKeeping(index);
      const bool said = std::find(keeping.begin(), keeping.end(), type) != keeping.end();
      // Compares text forms, so a value that returns as another variant type with the same text
      // still counts as kept.
      EXPECT_EQ(common::VariantToText(read.Values(index)) == common::VariantToText(value), said)
          << tenders.Attributes()->Names(index) << " reads " << common::VariantToText(read.Values(index));
    }
  }
}

// The row is never posted, so it is still tender 1, and the message names it together with the
// attribute and the bad value.
TEST_F(TenderTest, ATypeOrAmountThatIsNoNumberNamesTheTenderAndTheAttribute) {
  TTenderDAO& tenders = NewTenders();
  TRecordingTenders added;
  for (const auto& [index, name] : {std::pair{tvTenderType, "TENDER_TYPE"}, std::pair{tvAmt, "AMT"}}) {
    auto row = RowWith(tenders, {{index, Variant("abc")}});
    try {
      row->WriteToDatabase(added, nullptr);
      ADD_FAILURE() << name << " was taken";
    } catch (const ETenderValueError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("the ") + name + " value \"abc\""), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("Tender 1"), std::string::npos) << e.what();
    }
  }
  // No tender was added, because both writes fail before AddTender is reached.
  EXPECT_TRUE(added.Added.empty());
}

TEST_F(TenderTest, AmountDueFollowsTheTendersWithoutMovingThem) {
  TInvoiceDAO& invoice = NewInvoice();
  // With no tax the invoice total is the single line's 100.
  invoice.SetColumnValue("Tax %", Variant(0.0));
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(100.0)}}));
  TTenderDAO& tenders = *invoice.Tenders();
  ASSERT_TRUE(tenders.Open());
  ASSERT_TRUE(tenders.Insert());
  ASSERT_TRUE(tenders.SetColumnValue("AMT", Variant("80")));
  ASSERT_TRUE(tenders.Post(false));
  EXPECT_DOUBLE_EQ(Number(invoice, "Amount Due"), 20);
  EXPECT_DOUBLE_EQ(Number(invoice, "Over Tendered"), 0);
  ASSERT_TRUE(tenders.Insert());
  ASSERT_TRUE(tenders.SetColumnValue("AMT", Variant("40")));
  ASSERT_TRUE(tenders.Post(false));
  // 80 + 40 pays 120 against 100: nothing is due and 20 is over-tendered.
  EXPECT_DOUBLE_EQ(Number(invoice, "Amount Due"), 0);
  EXPECT_DOUBLE_EQ(Number(invoice, "Over Tendered"), 20);

  // A script walking the tenders and changing them goes on through the list.
  ASSERT_TRUE(tenders.First());
  tenders.SetColumnValue("MANUAL_REMARK", Variant("first"));
  ASSERT_TRUE(tenders.Post(false));
  // After posting the first tender the cursor still moves on to the second one.
  EXPECT_TRUE(tenders.Next());
  EXPECT_FALSE(tenders.Eof());
  EXPECT_TRUE(tenders.Delete());
  // Deleting the 40 tender leaves 80 paid, so 20 is due again.
  EXPECT_DOUBLE_EQ(Number(invoice, "Amount Due"), 20);
  EXPECT_EQ(tenders.TenderCount(), 1);
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
