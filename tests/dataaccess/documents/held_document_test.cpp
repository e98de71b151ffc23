// What the invoice and the sales order do alike as held documents: each case
// runs on both.
#include "dataaccess/documents/held_document_dao.h"

#include "common/run_cancellation.h"
#include "dataaccess/documents/held_work.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/sales_order_dao.h"
#include "dataaccess/utf16_text.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvex::dataaccess::testing {
namespace {

namespace fs = std::filesystem;

// One parameter of the suite; every test below runs once for each entry of kKinds.
struct TDocumentKind {
  // Becomes the suffix of each generated test name, so it must stay a valid gtest name: letters,
  // digits and underscores only.
  const char* Name;
  // Passed both to V8TableIDToDAO to pick the DAO and to OpenTable to count stored rows; the tests
  // compare it with 5 wherever the invoice behaves differently from the sales order.
  int32_t TableID;
  // The column a held document is located by, and the prefix of its cache file.
  const char* KeyColumn;
  const char* FilePrefix;
};

// Two kinds, so each TEST_P below runs twice: once for the invoice and once for the sales order.
const TDocumentKind kKinds[] = {
    {"Invoice", 5, "Invoice SID", "INVOICE_"},
    {"SalesOrder", 7, "SO Sid", "SalesOrder_"},
};

class HeldDocumentTest : public DocumentsFixture, public ::testing::WithParamInterface<TDocumentKind> {
 protected:
  // The second connection's wrapper is released before the base fixture tears down what it set up,
  // so it never outlives that state.
  void TearDown() override {
    FOther.reset();
    DocumentsFixture::TearDown();
  }
  // Finds the kind's DAO on the given wrapper. If the DAO is missing or is not a held document,
  // this throws instead of handing back a null reference, and gtest reports the exception as a
  // failure of the running test.
  THeldDocumentDAO& Document(TRdaDBWrapper& AWrapper) {
    // dynamic_cast yields null both when no DAO is registered for the table and when the DAO has
    // another type.
    auto* document = dynamic_cast<THeldDocumentDAO*>(AWrapper.V8TableIDToDAO(GetParam().TableID));
    if (!document)
      throw std::runtime_error("no held document for table " + std::to_string(GetParam().TableID));
    return *document;
  }
  THeldDocumentDAO& Document() { return Document(*FWrapper); }
  // The reference form of dynamic_cast throws std::bad_cast rather than returning null when
  // "Items" is not a list DAO.
  static TTarvexV8ListDAO& Lines(THeldDocumentDAO& ADocument) {
    return dynamic_cast<TTarvexV8ListDAO&>(*ADocument.GetReferenceDAOForAttribute("Items"));
  }
  // Gives 0 while the lines have no row table yet, that is, before they are opened. The move test
  // relies on this to check "before the lines are read".
  static int32_t LineCount(THeldDocumentDAO& ADocument) {
    TTarvexV8ListDAO& lines = Lines(ADocument);
    return lines.RowTable() ? lines.RowTable()->Rows().Count() : 0;
  }
  // The && chain stops at the first step that fails. Only the line is posted, never the document,
  // so a line added this way reaches the held file only after a later held post of the document.
  static bool AddLine(THeldDocumentDAO& ADocument, int32_t AQty) {
    TTarvexV8ListDAO& lines = Lines(ADocument);
    return lines.Insert() && lines.SetColumnValue("Qty", Variant(AQty)) && lines.Post(false);
  }
  // A line added as a request adds one: the line, then the document posted held.
  static bool AddHeldLine(THeldDocumentDAO& ADocument, int32_t AQty) {
    if (!AddLine(ADocument, AQty)) return false;
    // Posting with Held true keeps the document held. Posting with Held false finalises it, as the
    // tests below show.
    ADocument.SetColumnValue("Held", Variant(true));
    return ADocument.Post(false);
  }
  // The key is the SID as decimal text, whereas HeldFile names the file with Int64ToHex of the
  // same SID.
  static Variant Key(THeldDocumentDAO& ADocument) { return Variant(std::to_string(ADocument.SID())); }
  std::string HeldFile(const THeldDocumentDAO& ADocument) const {
    // Plain string concatenation with no separator added, so this yields a path inside the cache
    // folder only if Dir() already ends with one.
    return FCache.Dir() + GetParam().FilePrefix + common::Int64ToHex(ADocument.SID()) + ".xml";
  }
  // The documents of the table this month, read through the connection.
  int32_t Stored() {
    // Stays -1 if the lambda never runs, so a comparison against a real count then fails visibly.
    int32_t count = -1;
    OnConnection([&] {
      // Counts through this fixture's own wrapper, not the second connection, so FOther does not
      // need to exist.
      auto table = FWrapper->RdaDB()->OpenTable(GetParam().TableID);
      const common::DateParts today = common::DecodeDateTime(common::Now());
      // Only the invoice table is limited to the current month and year. The sales order table is
      // counted whole.
      if (GetParam().TableID == 5) table->SetPeriod(today.month, today.year);
      table->Open();
      count = table->Document()->RecordCount();
    });
    return count;
  }
  // The same document located by a session of another connection.
  THeldDocumentDAO& OtherSession(const Variant& AKey) {
    // Replaces any earlier second wrapper, so each call starts a fresh connection.
    FOther = FStore.NewWrapper();
    THeldDocumentDAO& document = Document(*FOther);
    // EXPECT rather than ASSERT: gtest's ASSERT macros can only be used in functions that return
    // void, and this one returns a reference.
    EXPECT_TRUE(document.Open());
    EXPECT_TRUE(document.Locate(GetParam().KeyColumn, AKey));
    return document;
  }
  // Holds the second connection's wrapper. It is null until OtherSession runs or a test assigns it
  // directly, and TearDown resets it.
  std::unique_ptr<TRdaDBWrapper> FOther;

  // A new held document with lines of the quantities; posted to its file.
  THeldDocumentDAO& NewHeld(std::initializer_list<int32_t> AQuantities) {
    // Always the fixture's single DAO for the kind. Calling NewHeld again therefore moves the same
    // object onto a new document, and references taken from earlier calls then stand on that new
    // one.
    THeldDocumentDAO& document = Document();
    EXPECT_TRUE(document.Open());
    EXPECT_TRUE(document.Insert());
    // The lines must be opened on the freshly inserted document before AddLine can insert into
    // them.
    EXPECT_TRUE(Lines(document).Open());
    for (int32_t qty : AQuantities) EXPECT_TRUE(AddLine(document, qty));
    document.SetColumnValue("Held", Variant(true));
    // LastErrorMessage is streamed only when the post fails, so the reason shows in the failure
    // output.
    EXPECT_TRUE(document.Post(false)) << document.LastErrorMessage();
    return document;
  }
};

// Finalising means posting with Held false after a Locate. The store gains one row, the document
// counts as InRetailPro, and its held file is gone, whether or not Edit was called first.
TEST_P(HeldDocumentTest, AHeldDocumentPostedAsNotHeldIsFinalisedWithOrWithoutAnEdit) {
  for (bool edit : {true, false}) {
    SCOPED_TRACE(edit ? "edited" : "not edited");
    THeldDocumentDAO& document = NewHeld({1, 2});
    const std::string file = HeldFile(document);
    const int32_t before = Stored();
    // The document is located again, so it is read from its held file before it is finalised.
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
    if (edit) {
      // In the branch that skips Edit, Post has to finalise from the located state alone.
      ASSERT_TRUE(document.Edit());
    }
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
  // The line is posted but the document is not, so the held file still has three lines.
  ASSERT_TRUE(AddLine(document, 5));
  ASSERT_EQ(LineCount(document), 4);
  // A new Locate reloads the file and drops the in-memory line: 4 lines become 3.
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
  // The file now holds the other session's four lines. This Locate must read it again instead of
  // keeping the three it had read earlier.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 4);
}

// This session reads the file, then the other session rewrites it. Finalising from the now stale
// read is refused with kDAOConflict, and the store gains no row.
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
  // Taken after the other session's held post, so the equality checks below count only this
  // session's finalisation.
  const int32_t before = Stored();

  ASSERT_TRUE(document.Edit());
  document.SetColumnValue("Held", Variant(false));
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
  document.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
  EXPECT_EQ(Stored(), before + 1);
}

// The other session finalises while this one still stands on the held document it read.
TEST_P(HeldDocumentTest, AHeldWriteAfterAnotherSessionFinalisedTheDocumentIsRefused) {
  THeldDocumentDAO& document = NewHeld({1});
  const Variant key = Key(document);
  const std::string file = HeldFile(document);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  THeldDocumentDAO& otherDocument = OtherSession(key);
  const int32_t before = Stored();
  ASSERT_TRUE(otherDocument.Edit());
  otherDocument.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(otherDocument.Post(false)) << otherDocument.LastErrorMessage();

  // This session still has the held document it read: its change is refused.
  ASSERT_TRUE(AddLine(document, 2));
  document.SetColumnValue("Held", Variant(true));
  EXPECT_FALSE(document.Post(false));
  EXPECT_EQ(document.LastErrorCode(), kDAOConflict);
  // The message names the kind, chosen by comparing TableID with 5.
  EXPECT_EQ(document.LastErrorMessage(), std::string("The ") +
                                             (GetParam().TableID == 5 ? "invoice" : "sales order") +
                                             " is held no more: another session has finalised it");
  // The refused held post must not recreate a held file for a document that is already stored.
  EXPECT_FALSE(fs::exists(file)) << "no held copy of a stored document";
  // A second finalisation from the same stale read is refused as well, so the document stays
  // stored exactly once.
  document.SetColumnValue("Held", Variant(false));
  EXPECT_FALSE(document.Post(false));
  EXPECT_EQ(Stored(), before + 1) << "stored once";
}

// A finalisation asked again by the session that made it, by the key the document
// had while held (as a client does that did not see the first answer), is told
// that the document is finalised; another session is told that another one did it.
TEST_P(HeldDocumentTest, AFinalisationAskedAgainIsToldWhoFinalisedTheDocument) {
  // The finalising session then asks again by the key the document had while held; a fresh
  // connection asks the same.
  THeldDocumentDAO& document = NewHeld({1});
  const Variant key = Key(document);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  const int32_t before = Stored();
  ASSERT_TRUE(document.Edit());
  document.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
  const std::string name = GetParam().TableID == 5 ? "invoice" : "sales order";

  // The invoice is stored under a SID of the store's: its held SID finds nothing
  // now. The sales order keeps its SID, and is found stored.
  auto finaliseAgain = [&](THeldDocumentDAO& ADocument) {
    // ClearError comes first, so the code checked afterwards comes from this attempt and not from
    // the successful finalisation before it. If Locate fails, Locate's own error must be
    // kDAOConflict. If Locate succeeds, Edit must be the call that fails.
    ADocument.ClearError();
    if (ADocument.Locate(GetParam().KeyColumn, key)) {
      EXPECT_FALSE(ADocument.Edit());
    }
    EXPECT_EQ(ADocument.LastErrorCode(), kDAOConflict);
    return ADocument.LastErrorMessage();
  };
  EXPECT_EQ(finaliseAgain(document), "The " + name + " is finalised and cannot be changed");
  // A second wrapper is opened directly instead of through OtherSession. OtherSession expects
  // Locate to succeed, which the invoice's held SID no longer allows.
  FOther = FStore.NewWrapper();
  THeldDocumentDAO& other = Document(*FOther);
  ASSERT_TRUE(other.Open());
  // The session that finalised hears that the document is finalised. Another session asking by the
  // invoice's held key hears that another session finalised it, while the sales order, still found
  // under its key, gives the same answer to both.
  EXPECT_EQ(finaliseAgain(other), GetParam().TableID == 5
                                      ? "The invoice is held no more: another session has finalised it"
                                      : "The sales order is finalised and cannot be changed");
  EXPECT_EQ(Stored(), before + 1) << "stored once";
}

TEST_P(HeldDocumentTest, TheLinesOfAFinalisedDocumentAreNotChanged) {
  THeldDocumentDAO& document = NewHeld({1, 2});
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
  ASSERT_TRUE(document.Edit());
  document.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(document.Post(false));
  ASSERT_TRUE(document.InRetailPro());
  const std::string finalised = std::string("The ") + (GetParam().TableID == 5 ? "invoice" : "sales order") +
                                " is finalised and cannot be changed";
  // The first entry is always the Items list, which the column choice below relies on. The second
  // entry is Tenders for the invoice and Deposit for the sales order.
  std::vector<TTarvexV8ListDAO*> lists = {&Lines(document)};
  if (GetParam().TableID == 5)
    lists.push_back(dynamic_cast<TTarvexV8ListDAO*>(document.GetReferenceDAOForAttribute("Tenders")));
  else
    lists.push_back(dynamic_cast<TTarvexV8ListDAO*>(document.GetReferenceDAOForAttribute("Deposit")));
  for (TTarvexV8ListDAO* list : lists) {
    // Tags every failure with the name of the list being tried.
    SCOPED_TRACE(list->DatasetName());
    ASSERT_TRUE(list->Open());
    const int32_t count = list->RowTable()->Rows().Count();
    ASSERT_TRUE(list->Insert());
    // Only the invoice's Tenders rows are given "AMT". Items rows and the sales order's Deposit
    // rows are given "Qty".
    list->SetColumnValue(GetParam().TableID == 5 && list != lists[0] ? "AMT" : "Qty", Variant(1));
    // The refused post must neither leave the row in edit state nor add it to the row table.
    EXPECT_FALSE(list->Post(false));
    EXPECT_EQ(list->LastErrorCode(), kDAOConflict);
    EXPECT_EQ(list->LastErrorMessage(), finalised);
    EXPECT_FALSE(list->RowIsBeingEdited());
    EXPECT_EQ(list->RowTable()->Rows().Count(), count);
    // Delete is tried only when there is a row to stand on, since a freshly opened Tenders or
    // Deposit list may be empty.
    if (count > 0) {
      ASSERT_TRUE(list->First());
      EXPECT_FALSE(list->Delete());
      EXPECT_EQ(list->LastErrorCode(), kDAOConflict);
      EXPECT_EQ(list->RowTable()->Rows().Count(), count);
    }
  }
}

TEST_P(HeldDocumentTest, AMoveOntoAStoredDocumentLeavesNoLineOfTheDocumentBefore) {
  // `stored` and `document` below are the same DAO object. It is finalised here, then moved by
  // NewHeld onto a new held document.
  THeldDocumentDAO& stored = NewHeld({1});
  ASSERT_TRUE(stored.Locate(GetParam().KeyColumn, Key(stored)));
  ASSERT_TRUE(stored.Edit());
  stored.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(stored.Post(false));
  // Read from the key column after finalising, not through Key(). The invoice is stored under a
  // SID of the store's, so its held SID no longer finds it.
  const Variant storedKey = Value(stored, GetParam().KeyColumn);
  const double storedTotal = Number(stored, "Subtotal w/o tax");
  THeldDocumentDAO& document = NewHeld({1, 1, 1});
  const Variant heldKey = Key(document);
  // A priced line, so that the held document's totals are its own.
  TTarvexV8ListDAO& lines = Lines(document);
  // A line with quantity 2 and price 7.5 gives the held document a subtotal of its own. The
  // ASSERT_NE then guarantees the two totals can be told apart.
  ASSERT_TRUE(lines.Insert() && lines.SetColumnValue("Qty", Variant(2)) &&
              lines.SetColumnValue("Price", Variant(7.5)) && lines.Post(false));
  document.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
  const double heldTotal = Number(document, "Subtotal w/o tax");
  ASSERT_NE(heldTotal, storedTotal);

  // Moving onto the stored document must carry over none of the held document's four lines and
  // none of its total.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, storedKey));
  ASSERT_TRUE(document.InRetailPro());
  EXPECT_EQ(LineCount(document), 0) << "before the lines are read";
  ASSERT_TRUE(Lines(document).Open());
  EXPECT_EQ(LineCount(document), 1);
  EXPECT_EQ(Number(document, "Subtotal w/o tax"), storedTotal);
  // Back on the held document, then an open standing on the stored one.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, heldKey));
  EXPECT_EQ(LineCount(document), 4);
  EXPECT_EQ(Number(document, "Subtotal w/o tax"), heldTotal);
  // With the filters cleared, Open lands on a stored document, and the held document's lines and
  // total must not follow it there.
  document.ClearFilters();
  ASSERT_TRUE(document.Open());
  ASSERT_TRUE(document.InRetailPro());
  EXPECT_EQ(LineCount(document), 0);
  EXPECT_NE(Number(document, "Subtotal w/o tax"), heldTotal) << "no total of the held document's lines";
}

// The new file keeps the old length and the old times, so the change can be detected only by
// reading the content.
TEST_P(HeldDocumentTest, AChangeOfTheFileIsSeenWhenItsSizeAndModificationTimeStayTheSame) {
  THeldDocumentDAO& document = Document();
  ASSERT_TRUE(document.Open());
  ASSERT_TRUE(document.Insert());
  // A value of four identical letters makes a byte pattern the test can find and then swap in
  // place.
  document.SetColumnValue("Comment1", Variant("aaaa"));
  document.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(document.Post(false));
  const std::string file = HeldFile(document);
  // Kept so the access and modification times can be put back after the rewrite.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The value changed in place, its length and the file's time as they were.
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The value as it sits in the file: each character followed by a zero byte, matching the
  // two-byte text that Utf16LEToCp1252 reads elsewhere. Both strings are 8 bytes, so the file size
  // does not change.
  const std::string from("a\0a\0a\0a\0", 8), to("b\0b\0b\0b\0", 8);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  {
    // Opening with in and out together does not truncate the file; the whole buffer, unchanged in
    // length, is written over it.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // st_atim and st_mtim are the POSIX timespec fields. utimensat sets the access time from the
  // first entry and the modification time from the second.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // AT_FDCWD resolves the path from the current directory; flags 0 follows a symbolic link.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  // This Locate must pick up "bbbb" even though the size and modification time are what they were
  // before.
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
  // A std::string of three bytes with an explicit length keeps the embedded NUL, which a plain C
  // string literal would cut off.
  lines.SetColumnValue("Lookup ALU", Variant(std::string("A\0B", 3)));
  EXPECT_FALSE(lines.Post(false));
  EXPECT_EQ(lines.LastErrorCode(), kDAORefusedValue);
  EXPECT_EQ(lines.LastErrorMessage(),
            "The value of \"Lookup ALU\" holds a character that XML does not allow");
  // Only the one line that was already posted remains; the refused line is not kept.
  EXPECT_EQ(LineCount(document), 1) << "the line is not added";

  // BEL, byte 0x07, is a control character that XML 1.0 does not allow.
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

// ---- Work on the connection: one request or script run ----

using documents::THeldWork;

// A missing file gives an empty string, because the failed stream yields an empty iterator range.
std::string FileBytes(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A held file's text without the note of the highest line number, which the
// document's image does not carry.
std::string WithoutLinePosNote(std::string AText) {
  const size_t at = AText.find("<!-- LASTLINEPOS ");
  // Erases from the note's opening through " -->"; the +4 is the length of " -->". Only the first
  // note is removed.
  if (at != std::string::npos) AText.erase(at, AText.find(" -->", at) + 4 - at);
  return AText;
}

// After each change the document is posted held, and the file, converted back to text and stripped
// of its note, must equal GetAsString.
TEST_P(HeldDocumentTest, TheHeldFileIsTheDocumentsImageAfterEachKindOfChange) {
  THeldDocumentDAO& document = NewHeld({1, 2, 3});
  const std::string file = HeldFile(document);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
  TTarvexV8ListDAO& lines = Lines(document);
  ASSERT_TRUE(lines.Open());
  // First, then APos calls to Next. Returns false when there are fewer than APos+1 rows.
  auto moveTo = [&](int32_t APos) {
    if (!lines.First()) return false;
    for (int32_t i = 0; i < APos; ++i)
      if (!lines.Next()) return false;
    return true;
  };
  auto changeLine = [&](int32_t APos, const char* AColumn, const Variant& AValue) {
    return moveTo(APos) && lines.Edit() && lines.SetColumnValue(AColumn, AValue) && lines.Post(false);
  };
  struct TChange {
    const char* Name;
    std::function<bool()> Make;
  };
  // The changes build on each other in order, so positions refer to the lines left by the changes
  // before. Trace: 1,2,3 → add 4 → 1,2,3,4 → quantity at position 1 set to 9 → 1,9,3,4 → remove
  // position 0 → 9,3,4. Position 2 is then the line with quantity 4, which gets -0.0 and then 0.0.
  const TChange changes[] = {
      {"a line added", [&] { return AddLine(document, 4); }},
      {"a line's quantity", [&] { return changeLine(1, "Qty", Variant(9)); }},
      {"a line removed", [&] { return moveTo(0) && lines.Delete(); }},
      {"text to escape",
       [&] { return document.SetColumnValue("Comment1", Variant("a & b < c > \"d\" \x80 \xe9")); }},
      {"a line's text", [&] { return changeLine(0, "Lot Number", Variant("<&>")); }},
      {"minus zero", [&] { return changeLine(2, "Qty", Variant(-0.0)); }},
      {"zero", [&] { return changeLine(2, "Qty", Variant(0.0)); }},
      {"nothing", [] { return true; }},
      // As the promotions engine changes a line: in its row, without an edit.
      {"a value changed in place",
       [&] {
         // The row's value is overwritten directly, with no Edit or Post on the lines. Items(1) is
         // the second row.
         const int32_t qty = lines.Attributes()->IndexOfAttribute("Qty");
         lines.RowTable()->Rows().Items(1)->Values(qty) = Variant(8);
         return true;
       }},
      {"every line removed",
       [&] {
         // Keeps deleting the first row until the count reaches 0.
         while (LineCount(document) > 0)
           if (!moveTo(0) || !lines.Delete()) return false;
         return true;
       }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    // The lines' error is printed even for changes to the document itself, because most of the
    // changes go through the lines.
    ASSERT_TRUE(change.Make()) << lines.LastErrorMessage();
    document.SetColumnValue("Held", Variant(true));
    ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
    // The file's two-byte text is converted, stripped of its line-number note, and compared with
    // the document's own image.
    EXPECT_EQ(WithoutLinePosNote(Utf16LEToCp1252(FileBytes(file))), document.GetAsString());
  }
}

// What documents keep of their lines' text between writes is bounded: past
// the budget a document keeps none and writes the same file all the same.
TEST_P(HeldDocumentTest, TheLineTextKeptBetweenWritesStaysWithinItsBudget) {
  // TRestore puts the budget back in its destructor, which also runs when an ASSERT returns from
  // the test early.
  const size_t budget = documents::THeldFileText::Budget();
  struct TRestore {
    size_t Budget;
    ~TRestore() { documents::THeldFileText::SetBudget(Budget); }
  } restore{budget};
  // Two passes: a budget of 0, and 64 << 20 bytes, which is 64 MiB (67108864 bytes).
  for (const size_t allowed : {size_t{0}, size_t{64} << 20}) {
    SCOPED_TRACE(allowed);
    documents::THeldFileText::SetBudget(allowed);
    // Measured in each pass, because bytes kept for documents from the earlier pass may still be
    // counted.
    const size_t before = documents::THeldFileText::KeptBytes();
    THeldDocumentDAO& document = NewHeld({1, 2, 3});
    const std::string file = HeldFile(document);
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, Key(document)));
    ASSERT_TRUE(Lines(document).Open());
    ASSERT_TRUE(AddHeldLine(document, 4));
    const size_t kept = documents::THeldFileText::KeptBytes();
    // With a budget of 0 nothing new is kept; with the large budget this document adds to the
    // total.
    if (allowed == 0)
      EXPECT_EQ(kept, before);
    else
      EXPECT_GT(kept, before);
    // The bound is max(allowed, before), because what was already kept can exceed a budget that
    // was just lowered.
    EXPECT_LE(kept, std::max(allowed, before));
    // Whatever is kept, the file written must still be the document's image.
    EXPECT_EQ(WithoutLinePosNote(Utf16LEToCp1252(FileBytes(file))), document.GetAsString());
  }
}

TEST_P(HeldDocumentTest, AHeldDocumentChangedLineByLineIsWrittenOnceWhenTheWorkEnds) {
  THeldDocumentDAO& document = NewHeld({1});
  const Variant key = Key(document);
  const std::string file = HeldFile(document);
  const std::string before = FileBytes(file);

  // While the work exists, held posts on this wrapper do not write the file; Complete writes them.
  THeldWork work(*FWrapper);
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  for (int32_t qty = 2; qty <= 5; ++qty) {
    ASSERT_TRUE(AddHeldLine(document, qty)) << document.LastErrorMessage();
    // Four held posts inside the work leave the file byte for byte as it was.
    EXPECT_EQ(FileBytes(file), before) << "not written line by line";
  }
  // Within the work, the document is as its posts left it.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  EXPECT_EQ(LineCount(document), 5);
  // nullopt means the work completed without failure, and the file is written at this point.
  EXPECT_EQ(work.Complete(), std::nullopt);

  EXPECT_NE(FileBytes(file), before);
  THeldDocumentDAO& otherDocument = OtherSession(key);
  ASSERT_TRUE(Lines(otherDocument).Open());
  EXPECT_EQ(LineCount(otherDocument), 5);
}

// The quantities of the document's lines, in their order.
std::vector<double> Quantities(THeldDocumentDAO& ADocument) {
  // Unreadable quantities come back as -1, and lines that were never opened give an empty vector.
  TTarvexV8ListDAO& lines = dynamic_cast<TTarvexV8ListDAO&>(*ADocument.GetReferenceDAOForAttribute("Items"));
  const int32_t qty = lines.Attributes()->IndexOfAttribute("Qty");
  std::vector<double> quantities;
  // The row table is checked on every pass, so lines with no row table give no entries.
  for (int32_t i = 0; lines.RowTable() && i < lines.RowTable()->Rows().Count(); ++i)
    quantities.push_back(common::VariantToFloatDef(lines.RowTable()->Rows().Items(i)->Values(qty), -1));
  return quantities;
}

// The document is what its last held post left: a line changed after it and
// never followed by a post of the document is undone when the document is
// located again, in a run as outside one, and the run writes nothing of it.
TEST_P(HeldDocumentTest, ALineChangedAfterTheLastHeldPostGoesInARunAsOutsideOne) {
  const auto moveTo = [](TTarvexV8ListDAO& ALines, int32_t APos) {
    if (!ALines.First()) return false;
    for (int32_t i = 0; i < APos; ++i)
      if (!ALines.Next()) return false;
    return true;
  };
  struct TChange {
    const char* Name;
    std::function<bool(THeldDocumentDAO&)> Make;
  };
  // None of these changes is followed by a held post of the document.
  const TChange changes[] = {
      {"a line added", [](THeldDocumentDAO& ADocument) { return AddLine(ADocument, 9); }},
      {"a line's quantity changed",
       [&](THeldDocumentDAO& ADocument) {
         TTarvexV8ListDAO& lines = Lines(ADocument);
         return moveTo(lines, 1) && lines.Edit() && lines.SetColumnValue("Qty", Variant(9)) && lines.Post(false);
       }},
      {"a line deleted",
       [&](THeldDocumentDAO& ADocument) {
         TTarvexV8ListDAO& lines = Lines(ADocument);
         return moveTo(lines, 0) && lines.Delete();
       }},
      {"the lines emptied",
       [](THeldDocumentDAO& ADocument) {
         Lines(ADocument).Clear();
         return true;
       }},
      {"a line added and another deleted",
       [&](THeldDocumentDAO& ADocument) {
         TTarvexV8ListDAO& lines = Lines(ADocument);
         return AddLine(ADocument, 9) && moveTo(lines, 2) && lines.Delete() && AddLine(ADocument, 8);
       }},
  };
  const std::vector<double> asHeld{1, 2, 3};
  // Every combination is tried: two run settings, two locate settings and five changes, 20 cases
  // in all.
  for (bool inRun : {false, true}) {
    for (bool locatedAgain : {true, false}) {
      for (const TChange& change : changes) {
        SCOPED_TRACE(std::string(change.Name) + (inRun ? ", in a run" : ", outside a run") +
                     (locatedAgain ? ", located again" : ""));
        THeldDocumentDAO& document = NewHeld({1, 2});
        const Variant key = Key(document);
        // The work is created only for the in-run cases, and only after NewHeld, so the new
        // document's file is written before any run begins.
        std::optional<THeldWork> work;
        if (inRun) work.emplace(*FWrapper);
        ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
        ASSERT_TRUE(Lines(document).Open());
        // Followed by a post of the document: kept.
        ASSERT_TRUE(AddHeldLine(document, 3)) << document.LastErrorMessage();
        // The change is left unposted. Either the next Locate drops it, or it simply stays in
        // memory.
        ASSERT_TRUE(change.Make(document)) << Lines(document).LastErrorMessage();
        if (locatedAgain) {
          ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
          // Locating again drops the change, in a run or outside one.
          EXPECT_EQ(Quantities(document), asHeld);
        }
        if (work) {
          // Completing the run writes only what the held posts left.
          EXPECT_EQ(work->Complete(), std::nullopt);
        }
        // A fresh connection sees 1, 2, 3 in every case, so no unposted change ever reached the
        // file.
        THeldDocumentDAO& otherDocument = OtherSession(key);
        ASSERT_TRUE(Lines(otherDocument).Open());
        EXPECT_EQ(Quantities(otherDocument), asHeld);
      }
    }
  }
}

// How a run ends abnormally: abandoned, cut short by an exception or by the
// cancellation of a stopping server, or one of its inner runs abandoned.
enum class TAbnormalEnd { Abandoned, Exception, Cancelled, InnerRunAbandoned };

// In all four endings, neither the held document's changes nor the document the run began reach
// the disk.
TEST_P(HeldDocumentTest, WorkThatEndsAbnormallyWritesNothingAndLeavesTheFileToTheNextRequest) {
  for (TAbnormalEnd end : {TAbnormalEnd::Abandoned, TAbnormalEnd::Exception, TAbnormalEnd::Cancelled,
                           TAbnormalEnd::InnerRunAbandoned}) {
    SCOPED_TRACE(static_cast<int>(end));
    THeldDocumentDAO& document = NewHeld({1, 2});
    const Variant key = Key(document);
    const std::string file = HeldFile(document);
    const std::string before = FileBytes(file);
    const std::string comment = Text(document, "Comment1");
    // Declared outside the try so it can still be checked after the work is gone.
    std::string newFile;
    try {
      // The work dies when the try block is left, whether by break or by a throw. Destroyed
      // without a successful Complete, it writes nothing.
      THeldWork work(*FWrapper);
      ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
      ASSERT_TRUE(AddHeldLine(document, 3));
      document.SetColumnValue("Comment1", Variant("changed"));
      ASSERT_TRUE(document.Post(false));
      // A document the run began: no file of it either.
      THeldDocumentDAO& begun = NewHeld({4});
      newFile = HeldFile(begun);
      switch (end) {
        case TAbnormalEnd::Abandoned:
          work.Abandon();
          break;
        case TAbnormalEnd::Exception:
          throw std::runtime_error("the run failed");
        case TAbnormalEnd::Cancelled:
          throw common::ERunCancelled();
        case TAbnormalEnd::InnerRunAbandoned: {
          {
            // An inner work on the same wrapper. Abandoning it makes the outer work's Complete
            // fail with status 500 and write nothing.
            THeldWork inner(*FWrapper);
            ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
            ASSERT_TRUE(AddHeldLine(document, 5));
            inner.Abandon();
          }
          const std::optional<THeldWork::TFailure> failure = work.Complete();
          ASSERT_TRUE(failure.has_value());
          EXPECT_EQ(failure->Status, 500);
          EXPECT_NE(failure->Message.find("nothing of it was written"), std::string::npos)
              << failure->Message;
          break;
        }
      }
    } catch (const std::runtime_error&) {
    } catch (const common::ERunCancelled&) {
    }
    // The file is byte for byte as it was before the work, and the begun document has no file at
    // all.
    EXPECT_EQ(FileBytes(file), before);
    EXPECT_FALSE(fs::exists(newFile));
    // The next request reads the file as it is on the disk.
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
    EXPECT_EQ(LineCount(document), 2);
    EXPECT_EQ(Text(document, "Comment1"), comment);
    // Outside any work a held post writes at once, so the next Locate finds three lines.
    ASSERT_TRUE(AddHeldLine(document, 6));
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
    EXPECT_EQ(LineCount(document), 3) << "written at once again outside work";
  }
}

TEST_P(HeldDocumentTest, DocumentsTheWorkSwitchedBetweenAreAllWrittenAsTheyWereLeft) {
  // The work begins before NewHeld, so even the first document's held post is not written until
  // Complete.
  THeldWork work(*FWrapper);
  THeldDocumentDAO& document = NewHeld({1, 2});
  const Variant firstKey = Key(document);
  const std::string firstFile = HeldFile(document);
  // A second document, begun on the same object, then the first one again.
  ASSERT_TRUE(document.Insert());
  ASSERT_TRUE(Lines(document).Open());
  ASSERT_TRUE(AddHeldLine(document, 3));
  const Variant secondKey = Key(document);
  const std::string secondFile = HeldFile(document);
  // Switching between the documents within the work keeps each one's posted lines: the first has 2
  // lines, the second 1.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, firstKey));
  EXPECT_EQ(LineCount(document), 2);
  ASSERT_TRUE(AddHeldLine(document, 4));
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, secondKey));
  EXPECT_EQ(LineCount(document), 1);
  EXPECT_FALSE(fs::exists(firstFile));
  EXPECT_FALSE(fs::exists(secondFile));
  EXPECT_EQ(work.Complete(), std::nullopt);

  // The first document ends with 1, 2 and 4, three lines; the second has one line.
  for (const auto& [key, lines] : {std::pair{firstKey, 3}, std::pair{secondKey, 1}}) {
    THeldDocumentDAO& otherDocument = OtherSession(key);
    // The document found must be the one asked for, compared as text with the key.
    EXPECT_EQ(Text(otherDocument, GetParam().KeyColumn), common::VariantToText(key));
    ASSERT_TRUE(Lines(otherDocument).Open());
    EXPECT_EQ(LineCount(otherDocument), lines);
  }
}

TEST_P(HeldDocumentTest, ADocumentBegunInARunTakesNothingOfTheOneItLeaves) {
  THeldWork work(*FWrapper);
  THeldDocumentDAO& document = NewHeld({1});
  const Variant firstKey = Key(document);
  document.SetColumnValue("UDF 1 Value", Variant("of the first"));
  document.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
  // Insert on the same DAO must begin a document with an empty UDF and a new key, taking nothing
  // from the first.
  ASSERT_TRUE(document.Insert());
  EXPECT_EQ(Text(document, "UDF 1 Value"), "");
  EXPECT_NE(Key(document), firstKey);
  EXPECT_EQ(work.Complete(), std::nullopt);
  THeldDocumentDAO& first = OtherSession(firstKey);
  // The first document's UDF value was still written when the work completed.
  EXPECT_EQ(Text(first, "UDF 1 Value"), "of the first");
}

TEST_P(HeldDocumentTest, WorkOvertakenByAnotherSessionIsRefusedAndKeepsNothingOfItsOwn) {
  THeldDocumentDAO& document = NewHeld({1});
  const Variant key = Key(document);
  std::optional<THeldWork::TFailure> failure;
  {
    THeldWork work(*FWrapper);
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
    ASSERT_TRUE(AddHeldLine(document, 2));
    // The second connection is not part of this work, so its held post writes the file at once,
    // ahead of this work.
    THeldDocumentDAO& otherDocument = OtherSession(key);
    ASSERT_TRUE(Lines(otherDocument).Open());
    ASSERT_TRUE(AddHeldLine(otherDocument, 7));
    // Called inside the block, so the work is completed before its destructor runs.
    failure = work.Complete();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Status, kDAOConflict);
  EXPECT_NE(failure->Message.find("changed by another session"), std::string::npos) << failure->Message;
  // The other session's document stands, and is what this one reads now.
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
  ASSERT_EQ(LineCount(document), 2);
  TTarvexV8ListDAO& lines = Lines(document);
  ASSERT_TRUE(lines.Last());
  EXPECT_EQ(Number(lines, "Qty"), 7);
}

TEST_P(HeldDocumentTest, WorkOfTwoDocumentsOneOfThemOvertakenWritesNeither) {
  THeldDocumentDAO& document = NewHeld({1});
  const Variant firstKey = Key(document);
  const std::string firstFile = HeldFile(document);
  ASSERT_TRUE(document.Insert());
  ASSERT_TRUE(Lines(document).Open());
  // The second document is posted held before the work begins, so it has a file of its own.
  ASSERT_TRUE(AddHeldLine(document, 1));
  const Variant secondKey = Key(document);
  // Taken after both documents exist, as the reference for checking that the work writes nothing
  // to the first one's file.
  const std::string firstBefore = FileBytes(firstFile);
  std::optional<THeldWork::TFailure> failure;
  {
    THeldWork work(*FWrapper);
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, firstKey));
    ASSERT_TRUE(AddHeldLine(document, 2));
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, secondKey));
    ASSERT_TRUE(AddHeldLine(document, 3));
    THeldDocumentDAO& otherDocument = OtherSession(secondKey);
    ASSERT_TRUE(Lines(otherDocument).Open());
    ASSERT_TRUE(AddHeldLine(otherDocument, 7));
    failure = work.Complete();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Status, kDAOConflict);
  // Work is all or nothing: the conflict on the second document also blocks the write of the
  // first.
  EXPECT_EQ(FileBytes(firstFile), firstBefore) << "the first document is not written without the second";
  // A failed work must leave no file whose name contains ".tmp" in the cache folder.
  for (const auto& entry : fs::directory_iterator(FCache.Dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  ASSERT_TRUE(document.Locate(GetParam().KeyColumn, firstKey));
  ASSERT_TRUE(Lines(document).Open());
  // The first document still has only its original line.
  EXPECT_EQ(LineCount(document), 1);
}

TEST_P(HeldDocumentTest, AHeldPostRefusedInARunLeavesTheDocumentAsItsLastHeldPostLeftIt) {
  // The run writes what its held posts left, whether a line was added since
  // the last of them or not: the refused post and the line after it go.
  for (bool lineAdded : {true, false}) {
    SCOPED_TRACE(lineAdded ? "a line added before the refused post" : "no line changed");
    THeldDocumentDAO& document = NewHeld({1});
    const Variant key = Key(document);
    const std::string comment = Text(document, "Comment1");
    std::optional<THeldWork::TFailure> failure;
    {
      THeldWork work(*FWrapper);
      ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
      ASSERT_TRUE(AddHeldLine(document, 2));
      ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
      if (lineAdded) {
        ASSERT_TRUE(AddLine(document, 3));
      }
      document.SetColumnValue("Comment1", Variant("bell\x07"));
      document.SetColumnValue("Held", Variant(true));
      // Refused because of the BEL character, so this post and any line added since it must go.
      EXPECT_FALSE(document.Post(false));
      EXPECT_EQ(document.LastErrorCode(), kDAORefusedValue);
      // A refused post does not fail the work: Complete still returns nullopt.
      failure = work.Complete();
    }
    EXPECT_EQ(failure, std::nullopt);
    THeldDocumentDAO& otherDocument = OtherSession(key);
    ASSERT_TRUE(Lines(otherDocument).Open());
    EXPECT_EQ(Quantities(otherDocument), (std::vector<double>{1, 2}));
    EXPECT_EQ(Text(otherDocument, "Comment1"), comment);
  }
}

TEST_P(HeldDocumentTest, ADocumentFinalisedInTheWorkIsStoredAsItsHeldPostsLeftIt) {
  for (bool readFromItsFile : {false, true}) {
    SCOPED_TRACE(readFromItsFile ? "held before the work" : "begun in the work");
    std::optional<THeldWork> work;
    // When the work begins decides whether the document already has a file before the work or is
    // begun inside it.
    if (!readFromItsFile) work.emplace(*FWrapper);
    THeldDocumentDAO& document = NewHeld({1});
    const Variant key = Key(document);
    const std::string file = HeldFile(document);
    if (readFromItsFile) work.emplace(*FWrapper);
    ASSERT_TRUE(document.Locate(GetParam().KeyColumn, key));
    ASSERT_TRUE(AddHeldLine(document, 2));
    const int32_t before = Stored();
    ASSERT_TRUE(document.Edit());
    document.SetColumnValue("Held", Variant(false));
    ASSERT_TRUE(document.Post(false)) << document.LastErrorMessage();
    // The work has been emplaced in both branches by this point.
    EXPECT_EQ(work->Complete(), std::nullopt);
    EXPECT_EQ(Stored(), before + 1);
    // After finalising, Complete must not write a held file back.
    EXPECT_FALSE(fs::exists(file)) << "nothing held is written after the finalisation";
    ASSERT_TRUE(document.InRetailPro());
    ASSERT_TRUE(Lines(document).Open());
    // The stored document keeps both lines: 1, plus the 2 from the held post within the work.
    EXPECT_EQ(LineCount(document), 2);
  }
}

// A kill between claiming a held file and the store's commit leaves "<file>.finalising"; the
// next start finishes the finalisation when the store holds the document, else holds the
// document again; a file written part-way is removed; the store's notes are forgotten.
TEST_P(HeldDocumentTest, AFinalisationCutOffByAKillIsFinishedOrRolledBackAtTheNextStart) {
  auto bytesOf = [](const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Killed after the commit: the document is stored, its claimed file still there.
  THeldDocumentDAO& stored = NewHeld({1, 2});
  const std::string storedFile = HeldFile(stored);
  const std::string storedBytes = bytesOf(storedFile);
  const int32_t before = Stored();
  ASSERT_TRUE(stored.Locate(GetParam().KeyColumn, Key(stored)));
  stored.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(stored.Post(false)) << stored.LastErrorMessage();
  const std::string storedName = fs::path(storedFile).filename().string();
  // After finalising, the store's folder notes exactly this one held file name.
  EXPECT_EQ(rda2::NotedHeldFiles(FStore.Folder()), std::set<std::string>{storedName});
  { std::ofstream(storedFile + ".finalising", std::ios::binary) << storedBytes; }
  // Killed before the commit: only the claim was made.
  THeldDocumentDAO& held = NewHeld({3, 4, 5});
  const std::string heldFile = HeldFile(held);
  const Variant heldKey = Key(held);
  // Renaming the file is the claim alone, with no commit behind it.
  fs::rename(heldFile, heldFile + ".finalising");
  // A write cut off before its file took its place, and a claim whose file stands again.
  {
    // A file with the kind's prefix and ".xml.tmp" plus a suffix stands for a write cut off
    // part-way; this is the one counted as Removed.
    std::ofstream(FCache.Dir() + std::string(GetParam().FilePrefix) + "00000000000000AB.xml.tmpAb12Cd")
        << "<";
  }
  // Both the file and its ".finalising" claim exist; this pair is counted as Kept, and the claim
  // stays on disk.
  const std::string standing = FCache.Dir() + std::string(GetParam().FilePrefix) + "00000000000000CD.xml";
  { std::ofstream(standing) << "x"; }
  { std::ofstream(standing + ".finalising") << "y"; }

  // Expected tally: the stored document's claim is finished, the held one's is rolled back, the
  // temporary file is removed and the standing pair is kept, one of each.
  const documents::THeldFilesTakenUp takenUp = documents::TakeUpHeldFiles(FCache.Dir(), FStore.Folder());
  EXPECT_EQ(takenUp.Finished, 1);
  EXPECT_EQ(takenUp.RolledBack, 1);
  EXPECT_EQ(takenUp.Removed, 1);
  EXPECT_EQ(takenUp.Kept, 1);
  EXPECT_FALSE(fs::exists(storedFile + ".finalising"));
  // Finishing removes both the claim and the held file of the stored document.
  EXPECT_FALSE(fs::exists(storedFile));
  EXPECT_EQ(Stored(), before + 1) << "the stored document is there once";
  // Rolling back renames the claim back to the held file.
  EXPECT_TRUE(fs::exists(heldFile));
  EXPECT_FALSE(fs::exists(heldFile + ".finalising"));
  EXPECT_TRUE(fs::exists(standing + ".finalising"));
  EXPECT_TRUE(rda2::NotedHeldFiles(FStore.Folder()).empty());
  // Takes the log lines captured under "TakeUpHeldFiles" and joins them for searching.
  const std::vector<std::string> log = TLogCapture::Instance().Take("TakeUpHeldFiles");
  const std::string logged = common::JoinText(log, "\n");
  EXPECT_NE(logged.find("Finalisation of " + storedName + " finished"), std::string::npos) << logged;
  EXPECT_NE(logged.find("rolled back"), std::string::npos) << logged;

  // The rolled-back document is held as it was, and can be finalised.
  THeldDocumentDAO& again = OtherSession(heldKey);
  // The rolled-back document has its three lines again.
  EXPECT_EQ(LineCount(again), 3);
  // Held set to false without an Edit first finalises the rolled-back document, so the store gains
  // a second row.
  again.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(again.Post(false)) << again.LastErrorMessage();
  EXPECT_EQ(Stored(), before + 2);
}

// The generator names each instance after its Name field.
INSTANTIATE_TEST_SUITE_P(Documents, HeldDocumentTest, ::testing::ValuesIn(kKinds),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tarvex::dataaccess::testing
