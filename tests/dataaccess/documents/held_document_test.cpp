// What the invoice and the sales order do alike as held documents: each case
// runs on both.
#include "dataaccess/documents/held_document_dao.h"

#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/sales_order_dao.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>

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
  void TearDown() override {
    FOther.reset();
    DocumentsFixture::TearDown();
  }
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
  // The same document located by a session of another connection.
  THeldDocumentDAO& OtherSession(const Variant& AKey) {
    FOther = FStore.NewWrapper();
    THeldDocumentDAO& document = Document(*FOther);
    EXPECT_TRUE(document.Open());
    EXPECT_TRUE(document.Locate(GetParam().KeyColumn, AKey));
    return document;
  }
  std::unique_ptr<TRdaDBWrapper> FOther;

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
  THeldDocumentDAO& otherDocument = OtherSession(key);
  ASSERT_TRUE(Lines(otherDocument).Open());
  ASSERT_TRUE(AddLine(otherDocument, 1));
  otherDocument.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(otherDocument.Post(false));
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 4);
}

TEST_P(HeldDocumentTest, AFileAnotherSessionChangedIsNotFinalisedAsThisOneReadIt) {
  THeldDocumentDAO& document = NewHeld({1, 2});
  const Variant key = Key(document);
  const std::string file = HeldFile(document);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  THeldDocumentDAO& otherDocument = OtherSession(key);
  ASSERT_TRUE(Lines(otherDocument).Open());
  ASSERT_TRUE(AddLine(otherDocument, 7));
  otherDocument.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(otherDocument.Post(false));
  const int32_t before = Stored();

  ASSERT_TRUE(document.Edit());
  EXPECT_FALSE(document.Post(false));
  EXPECT_EQ(document.LastErrorCode(), kDAOConflict);
  EXPECT_NE(document.LastErrorMessage().find("changed by another session"), std::string::npos)
      << document.LastErrorMessage();
  EXPECT_EQ(Stored(), before);
  // The other session's version stands, and is what this one reads now.
  ASSERT_TRUE(fs::exists(file));
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 3);
  // Read again, it is finalised.
  ASSERT_TRUE(document.Edit());
  ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
  EXPECT_EQ(Stored(), before + 1);
}

TEST_P(HeldDocumentTest, AHeldWriteAfterAnotherSessionFinalisedTheDocumentIsRefused) {
  THeldDocumentDAO& document = NewHeld({1});
  const Variant key = Key(document);
  const std::string file = HeldFile(document);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  THeldDocumentDAO& otherDocument = OtherSession(key);
  const int32_t before = Stored();
  ASSERT_TRUE(otherDocument.Edit());
  ASSERT_TRUE(otherDocument.Post(false)) << otherDocument.LastErrorMessage();

  // This session still has the held document it read: its change is refused.
  ASSERT_TRUE(AddLine(document, 2));
  document.SetColumnValue("Held", Variant(true));
  EXPECT_FALSE(document.Post(false));
  EXPECT_EQ(document.LastErrorCode(), kDAOConflict);
  EXPECT_EQ(document.LastErrorMessage(), std::string("The ") +
                                             (GetParam().TableID == 5 ? "invoice" : "sales order") +
                                             " is held no more: another session has finalised it");
  EXPECT_FALSE(fs::exists(file)) << "no held copy of a stored document";
  document.SetColumnValue("Held", Variant(false));
  EXPECT_FALSE(document.Post(false));
  EXPECT_EQ(Stored(), before + 1) << "stored once";
}

TEST_P(HeldDocumentTest, TheLinesOfAFinalisedDocumentAreNotChanged) {
  THeldDocumentDAO& document = NewHeld({1, 2});
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
  ASSERT_TRUE(document.Edit());
  ASSERT_TRUE(document.Post(false));
  ASSERT_TRUE(document.InRetailPro());
  const std::string finalised = std::string("The ") + (GetParam().TableID == 5 ? "invoice" : "sales order") +
                                " is finalised and cannot be changed";
  std::vector<TTarvexV8ListDAO*> lists = {&Lines(document)};
  if (GetParam().TableID == 5)
    lists.push_back(dynamic_cast<TTarvexV8ListDAO*>(document.GetReferenceDAOForAttribute("Tenders")));
  else
    lists.push_back(dynamic_cast<TTarvexV8ListDAO*>(document.GetReferenceDAOForAttribute("Deposit")));
  for (TTarvexV8ListDAO* list : lists) {
    SCOPED_TRACE(list->DatasetName());
    ASSERT_TRUE(list->Open());
    const int32_t count = list->RowTable()->Rows().Count();
    ASSERT_TRUE(list->Insert());
    list->SetColumnValue(GetParam().TableID == 5 && list != lists[0] ? "AMT" : "Qty", Variant(1));
    EXPECT_FALSE(list->Post(false));
    EXPECT_EQ(list->LastErrorCode(), kDAOConflict);
    EXPECT_EQ(list->LastErrorMessage(), finalised);
    EXPECT_FALSE(list->RowIsBeingEdited());
    EXPECT_EQ(list->RowTable()->Rows().Count(), count);
    if (count > 0) {
      ASSERT_TRUE(list->First());
      EXPECT_FALSE(list->Delete());
      EXPECT_EQ(list->LastErrorCode(), kDAOConflict);
      EXPECT_EQ(list->RowTable()->Rows().Count(), count);
    }
  }
}

TEST_P(HeldDocumentTest, AMoveOntoAStoredDocumentLeavesNoLineOfTheDocumentBefore) {
  THeldDocumentDAO& stored = NewHeld({1});
  ASSERT_TRUE(stored.Locate(GetParam().KeyColumn, Key(stored)));
  ASSERT_TRUE(stored.Edit());
  ASSERT_TRUE(stored.Post(false));
  const Variant storedKey = Value(stored, GetParam().KeyColumn);
  THeldDocumentDAO& document = NewHeld({1, 1, 1});
  const Variant heldKey = Key(document);

  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, storedKey));
  ASSERT_TRUE(document.InRetailPro());
  EXPECT_EQ(LineCount(document), 0) << "before the lines are read";
  ASSERT_TRUE(Lines(document).Open());
  EXPECT_EQ(LineCount(document), 1);
  // Back on the held document, then an open standing on the stored one.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, heldKey));
  EXPECT_EQ(LineCount(document), 3);
  document.ClearFilters();
  ASSERT_TRUE(document.Open());
  ASSERT_TRUE(document.InRetailPro());
  EXPECT_EQ(LineCount(document), 0);
}

TEST_P(HeldDocumentTest, AChangeOfTheFileIsSeenWhenItsSizeAndModificationTimeStayTheSame) {
  THeldDocumentDAO& document = Document();
  ASSERT_TRUE(document.Open());
  ASSERT_TRUE(document.Insert());
  document.SetColumnValue("Comment1", Variant("aaaa"));
  document.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(document.Post(false));
  const std::string file = HeldFile(document);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The value changed in place, its length and the file's time as they were.
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string from("a\0a\0a\0a\0", 8), to("b\0b\0b\0b\0", 8);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
  EXPECT_EQ(Text(document, "Comment1"), "bbbb");
}

TEST_P(HeldDocumentTest, AValueXmlDoesNotAllowIsRefusedNamingItsAttribute) {
  THeldDocumentDAO& document = NewHeld({1});
  const std::string file = HeldFile(document);
  const Variant key = Key(document);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  TTarvexV8ListDAO& lines = Lines(document);
  ASSERT_TRUE(lines.Insert());
  lines.SetColumnValue("Lookup ALU", Variant(std::string("A\0B", 3)));
  EXPECT_FALSE(lines.Post(false));
  EXPECT_EQ(lines.LastErrorCode(), kDAORefusedValue);
  EXPECT_EQ(lines.LastErrorMessage(),
            "The value of \"Lookup ALU\" holds a character that XML does not allow");
  EXPECT_EQ(LineCount(document), 1) << "the line is not added";

  document.SetColumnValue("Comment1", Variant("bell\x07"));
  document.SetColumnValue("Held", Variant(true));
  EXPECT_FALSE(document.Post(false));
  EXPECT_EQ(document.LastErrorCode(), kDAORefusedValue);
  EXPECT_EQ(document.LastErrorMessage(),
            "The value of \"Comment1\" holds a character that XML does not allow");
  // Tab, line feed and carriage return are text as any other.
  document.SetColumnValue("Comment1", Variant("a\tb\r\nc"));
  ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(Text(document, "Comment1"), "a\tb\r\nc");
}

INSTANTIATE_TEST_SUITE_P(Documents, HeldDocumentTest, ::testing::ValuesIn(kKinds),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tarvex::dataaccess::testing
