// What the invoice and the sales order do alike as held documents: each case
// runs on both.
#include "dataaccess/documents/held_document_dao.h"

#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/sales_order_dao.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvex::dataaccess::testing {
namespace {

namespace fs = std::filesystem;

struct TDocumentKind {
  const char* Name;
  int32_t TableID;
  // The column a held document is located by, and the prefix of its cache file.
  const char* KeyColumn;
  const char* FilePrefix;
};

const TDocumentKind kKinds[] = {
    {"Invoice", 5, "Invoice SID", "INVOICE_"},
    {"SalesOrder", 7, "SO Sid", "SalesOrder_"},
};

class HeldDocumentTest : public DocumentsFixture, public ::testing::WithParamInterface<TDocumentKind> {
 protected:
  THeldDocumentDAO& Document(TRdaDBWrapper& AWrapper) {
    auto* document = dynamic_cast<THeldDocumentDAO*>(AWrapper.V8TableIDToDAO(GetParam().TableID));
    if (!document) throw std::runtime_error("no held document for table " + std::to_string(GetParam().TableID));
    return *document;
  }
  THeldDocumentDAO& Document() { return Document(*FWrapper); }
  static TTarvexV8ListDAO& Lines(THeldDocumentDAO& ADocument) {
    return dynamic_cast<TTarvexV8ListDAO&>(*ADocument.GetReferenceDAOForAttribute("Items"));
  }
  static int32_t LineCount(THeldDocumentDAO& ADocument) {
    TTarvexV8ListDAO& lines = Lines(ADocument);
    return lines.RowTable() ? lines.RowTable()->Rows().Count() : 0;
  }
  static bool AddLine(THeldDocumentDAO& ADocument, int32_t AQty) {
    TTarvexV8ListDAO& lines = Lines(ADocument);
    return lines.Insert() && lines.SetColumnValue("Qty", Variant(AQty)) && lines.Post(false);
  }
  static Variant Key(THeldDocumentDAO& ADocument) { return Variant(std::to_string(ADocument.SID())); }
  std::string HeldFile(const THeldDocumentDAO& ADocument) const {
    return FCache.Dir() + GetParam().FilePrefix + common::Int64ToHex(ADocument.SID()) + ".xml";
  }
  // The documents of the table this month, read through the connection.
  int32_t Stored() {
    int32_t count = -1;
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(GetParam().TableID);
      const common::DateParts today = common::DecodeDateTime(common::Now());
      if (GetParam().TableID == 5) table->SetPeriod(today.month, today.year);
      table->Open();
      count = table->Document()->RecordCount();
    });
    return count;
  }
  // A new held document with lines of the quantities; posted to its file.
  THeldDocumentDAO& NewHeld(std::initializer_list<int32_t> AQuantities) {
    THeldDocumentDAO& document = Document();
    EXPECT_TRUE(document.Open());
    EXPECT_TRUE(document.Insert());
    EXPECT_TRUE(Lines(document).Open());
    for (int32_t qty : AQuantities) EXPECT_TRUE(AddLine(document, qty));
    document.SetColumnValue("Held", Variant(true));
    EXPECT_TRUE(document.Post(false)) << document.LastErrorMessage();
    return document;
  }
};

TEST_P(HeldDocumentTest, AHeldDocumentPostedAsNotHeldIsFinalisedWithOrWithoutAnEdit) {
  for (bool edit : {true, false}) {
    SCOPED_TRACE(edit ? "edited" : "not edited");
    THeldDocumentDAO& document = NewHeld({1, 2});
    const std::string file = HeldFile(document);
    const int32_t before = Stored();
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
    if (edit) ASSERT_TRUE(document.Edit());
    document.SetColumnValue("Held", Variant(false));
    ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
    EXPECT_EQ(Stored(), before + 1);
    EXPECT_TRUE(document.InRetailPro());
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_P(HeldDocumentTest, LocatingAHeldDocumentAgainGivesWhatItsFileHolds) {
  THeldDocumentDAO& document = NewHeld({1, 1, 1});
  const Variant key = Key(document);

  // A line that was never posted to the file is gone when the document is located again.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  ASSERT_TRUE(AddLine(document, 5));
  ASSERT_EQ(LineCount(document), 4);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 3);
  // Emptied and located again: the file's lines, once.
  Lines(document).Clear();
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 3);

  // Another connection changes the file: this one reads it again.
  auto other = FStore.NewWrapper();
  THeldDocumentDAO& otherDocument = Document(*other);
  ASSERT_TRUE(otherDocument.Open());
  ASSERT_TRUE(otherDocument.Locate(GetParam().KeyColumn, key));
  ASSERT_TRUE(Lines(otherDocument).Open());
  ASSERT_TRUE(AddLine(otherDocument, 1));
  otherDocument.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(otherDocument.Post(false));
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 4);
}

INSTANTIATE_TEST_SUITE_P(Documents, HeldDocumentTest, ::testing::ValuesIn(kKinds),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tarvex::dataaccess::testing
