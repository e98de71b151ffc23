/*
 * Tests the shared data-access base through the fake invoice and item objects from
 * support/fake_dao.h. The tests cover the column, filter and sort lists, the counted event lock
 * and the state set, record ids, and the cache file. The cache file holds a parent and its item
 * rows as XML in UTF-16LE, is named from the record id, and is read back into a fresh object. The
 * cache tests point SetDAOCacheFolder at a new mkdtemp folder in SetUp and clear it again in
 * TearDown.
 */
#include "dataaccess/abstract_data_access_object.h"

#include "common/date_time.h"
#include "dataaccess/dao_exceptions.h"
#include "dataaccess/utf16_text.h"
#include "support/fake_dao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tarvex::dataaccess {
namespace {

namespace fs = std::filesystem;
using common::Variant;
using testing::TFakeInvoiceDAO;
using testing::TFakeItemDAO;
using S = TDataObjectState;

// Every cache file must start with this declaration once its bytes are converted back to one byte
// per character.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// Texts read back as native text; every other value keeps its kind.
::testing::AssertionResult SameValue(const Variant& AGot, const Variant& AWant) {
  // Two texts compare by their text alone, so a value read back as another text kind still
  // matches. A failure shows both type codes and both texts.
  if (AGot.IsText() && AWant.IsText() ? AGot.TextValue() == AWant.TextValue() : AGot == AWant)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "type " << AGot.TypeCode() << " \"" << AGot.TextValue() << "\" vs type " << AWant.TypeCode()
         << " \"" << AWant.TextValue() << "\"";
}

std::unique_ptr<TFakeInvoiceDAO> NewInvoice() {
  return CreateDAO<TFakeInvoiceDAO>(5, nullptr, nullptr);
}

// ---- Columns, filters, sorts ----

TEST(AbstractDAOListsTest, ColumnsAreTrimmedUpperCasedAndUnique) {
  auto dao = NewInvoice();
  // Names are trimmed and upper-cased before the duplicate check, so NAME is not added twice.
  // Removal trims and compares the same way, and removing an absent name is ignored.
  dao->AddColumn(" name ");
  dao->AddColumn("NAME");
  dao->AddColumn("Qty");
  EXPECT_EQ(dao->Columns(), (std::vector<std::string>{"NAME", "QTY"}));
  dao->RemoveColumn("absent");
  dao->RemoveColumn(" qty");
  EXPECT_EQ(dao->Columns(), (std::vector<std::string>{"NAME"}));
  dao->ClearColumns();
  EXPECT_TRUE(dao->Columns().empty());
}

TEST(AbstractDAOListsTest, FindFilterOnAttributeComparesExactlyAndTakesTheFirst) {
  auto dao = NewInvoice();
  // The lookup compares the attribute name and the operator code exactly and returns the first
  // match in insertion order. Created Date with code 6 gives "first", the lower-case name finds
  // its own filter, and upper case or code 5 give null.
  dao->AddFilter(std::make_unique<TFilter>("Created Date", 6, Variant("first")));
  dao->AddFilter(std::make_unique<TFilter>("created date", 6, Variant("other case")));
  dao->AddFilter(std::make_unique<TFilter>("Created Date", 6, Variant("second")));
  dao->AddFilter(std::make_unique<TFilter>("Created Date", 1, Variant("other op")));

  ASSERT_NE(dao->FindFilterOnAttribute("Created Date", 6), nullptr);
  EXPECT_EQ(dao->FindFilterOnAttribute("Created Date", 6)->Value, Variant("first"));
  EXPECT_EQ(dao->FindFilterOnAttribute("created date", 6)->Value, Variant("other case"));
  EXPECT_EQ(dao->FindFilterOnAttribute("CREATED DATE", 6), nullptr);
  EXPECT_EQ(dao->FindFilterOnAttribute("Created Date", 5), nullptr);

  dao->AddSort(std::make_unique<TSort>("Qty", TSortDirection::sdDescending));
  // Clearing empties both lists, and later lookups return null.
  dao->ClearFilters();
  dao->ClearSorts();
  EXPECT_TRUE(dao->Filters().empty());
  EXPECT_TRUE(dao->Sorts().empty());
  EXPECT_EQ(dao->FindFilterOnAttribute("Created Date", 6), nullptr);
}

// ---- Events and state ----

TEST(AbstractDAOStateTest, EventsLockCountsLevelsAndNeverGoesBelowZero) {
  auto dao = NewInvoice();
  std::vector<std::pair<TDAOEventType, int32_t>> fired;
  dao->FireEvent(TDAOEventType::etAfterAdd);  // no handler: nothing happens
  dao->SetEventHandler([&](TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AType, int32_t APos) {
    EXPECT_EQ(ADAO, dao.get());
    fired.emplace_back(AType, APos);
  });

  // Enabling is counted in levels: enabling at level zero stays at zero, and two disables need two
  // enables before events fire again.
  dao->SetEventsEnabled(true);  // already enabled
  EXPECT_EQ(dao->EventsLockForTest(), 0);
  dao->SetEventsEnabled(false);
  dao->SetEventsEnabled(false);
  dao->SetEventsEnabled(true);
  dao->FireEvent(TDAOEventType::etBeforeAdd);  // still one level locked
  EXPECT_FALSE(dao->GetEventsEnabled());
  dao->SetEventsEnabled(true);
  dao->FireEvent(TDAOEventType::etAfterModify);
  // Only the event fired at level zero reaches the handler, and it arrives with position -1
  // because none was given.
  EXPECT_EQ(fired, (std::vector<std::pair<TDAOEventType, int32_t>>{{TDAOEventType::etAfterModify, -1}}));

  // BeginLoading sets the loading state and holds events off until EndLoading clears both.
  dao->BeginLoading();
  EXPECT_EQ(dao->DataObjectState(), TDataObjectStates{S::dosLoading});
  EXPECT_FALSE(dao->GetEventsEnabled());
  dao->EndLoading();
  EXPECT_TRUE(dao->DataObjectState().Empty());
  EXPECT_TRUE(dao->GetEventsEnabled());
}

TEST(AbstractDAOStateTest, StateChangesOfTheBaseOperations) {
  auto dao = NewInvoice();
  // Open clears the modified flag and leaves only the active state.
  dao->SetModified(true);
  dao->Open();
  EXPECT_EQ(dao->DataObjectState(), TDataObjectStates{S::dosActive});
  EXPECT_FALSE(dao->Modified());
  EXPECT_FALSE(dao->RowIsBeingEdited());
  // The base Edit is called by its qualified name, so any override in the fake is skipped. Adding
  // the saving state makes RowIsBeingEdited false again.
  dao->TTarvexAbstractDataAccessObject::Edit();
  EXPECT_TRUE(dao->RowIsBeingEdited());
  dao->SetDataObjectState(dao->DataObjectState() + S::dosSaving);
  EXPECT_FALSE(dao->RowIsBeingEdited());
  // Close clears every state, and the last error code reads -1 afterwards.
  dao->Close();
  EXPECT_TRUE(dao->DataObjectState().Empty());
  EXPECT_EQ(dao->LastErrorCode(), -1);
}

// ---- Record ids ----

TEST(AbstractDAORecordIDTest, InsertedRecordGetsSixteenUpperCaseHexDigitsOnce) {
  auto dao = NewInvoice();
  // EnsureRecordID makes an id only while inserting, and later calls keep the id once it is made.
  dao->EnsureRecordID();
  EXPECT_EQ(dao->RecordID(), "");  // not inserting

  dao->TTarvexAbstractDataAccessObject::Insert();
  dao->EnsureRecordID();
  const std::string id = dao->RecordID();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
    return std::isdigit(c) || (c >= 'A' && c <= 'F');
  })) << id;
  dao->EnsureRecordID();
  EXPECT_EQ(dao->RecordID(), id);

  dao->SetRecordIDForTest("");
  // Only the column named exactly "Invoice SID" sets the id, and its value becomes the id as text.
  dao->SetRecordIDFromColumn("invoice sid", Variant(int32_t{9}));  // the column name is exact
  EXPECT_EQ(dao->RecordID(), "");
  dao->SetRecordIDFromColumn("Invoice SID", Variant(int64_t{1234567890123}));
  EXPECT_EQ(dao->RecordID(), "1234567890123");
}

TEST(AbstractDAORecordIDTest, IdsAreUniqueAcrossThreadsAndFollowTheClock) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10000;
  // Every id must be at least the start time's raw bit pattern shifted left by four, so ids made
  // after start never fall below that bound.
  const common::TDateTime start = common::Now();
  uint64_t startBits = 0;
  std::memcpy(&startBits, &start, sizeof startBits);

  std::vector<std::vector<int64_t>> ids(kThreads);
  {
    // The jthreads join when the block ends, so all ids are in place before they are merged.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&ids, t] {
        auto dao = NewInvoice();  // one object per connection
        ids[static_cast<size_t>(t)].reserve(kPerThread);
        for (int i = 0; i < kPerThread; ++i) ids[static_cast<size_t>(t)].push_back(dao->NewRecordID());
      });
  }
  std::vector<int64_t> all;
  for (const auto& part : ids) all.insert(all.end(), part.begin(), part.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_GE(*std::min_element(all.begin(), all.end()), static_cast<int64_t>(startBits << 4));
  std::sort(all.begin(), all.end());
  // Sorting and then looking for equal neighbours finds any duplicate among the 80000 ids.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "duplicate record id";
}

// ---- Cache files ----

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X with a unique suffix and creates the folder. The cache folder
    // setting gets a trailing slash added.
    std::string pattern = (fs::temp_directory_path() / "dao_cache_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
    SetDAOCacheFolder(Folder.string() + "/");
  }
  void TearDown() override {
    // The cache folder is cleared before the folder itself is removed. ec keeps remove_all from
    // throwing during tear-down.
    SetDAOCacheFolder(std::nullopt);
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }

  static std::string ReadBytes(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const fs::path& APath, const std::string& ABytes) {
    std::ofstream(APath, std::ios::binary) << ABytes;
  }
  // Sorted names of everything in the folder, used to show that no stray or temporary file is left
  // behind.
  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // An invoice with two item rows, one value of each kind, and a text with
  // characters outside ASCII, markup characters and a CR LF.
  static std::unique_ptr<TFakeInvoiceDAO> FilledInvoice() {
    auto invoice = NewInvoice();
    invoice->Put("Invoice SID", Variant(int64_t{1234567890123}));
    invoice->Put("Store No", Variant(int32_t{3}));
    invoice->Put("Comment1", Variant("Caf\xE9 \x80 <&>\r\nline 2"));
    // Secret is put like any other value, but the saved text must not contain it.
    invoice->Put("Secret", Variant("not persisted"));
    invoice->Put("Created Date",
                 Variant::DateTime(common::EncodeDate(2018, 1, 26) + common::EncodeTime(10, 15, 0, 0)));
    TFakeItemDAO& items = invoice->Items();
    items.Insert();
    items.Put("Item_Pos", Variant(int32_t{1}));
    items.Put("Qty", Variant(int32_t{2}));
    items.Put("Desc1", Variant("A"));
    items.Insert();
    items.Put("Item_Pos", Variant(int32_t{2}));
    items.Put("Qty", Variant(int32_t{5}));
    // The record id comes from row 0's Invoice SID, which gives the file name
    // INVOICE_1234567890123.xml.
    invoice->SetRecordIDFromColumn("Invoice SID", invoice->At(0, "Invoice SID"));
    return invoice;
  }

  fs::path Folder;
};

TEST_F(CacheFileTest, ParentWithItemsRoundTripsThroughItsCacheFile) {
  auto invoice = FilledInvoice();
  invoice->SaveToFile();
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"INVOICE_1234567890123.xml"}));
  EXPECT_TRUE(invoice->CacheFileExists());

  const std::string bytes = ReadBytes(Folder / "INVOICE_1234567890123.xml");
  ASSERT_GE(bytes.size(), 2u);
  // The first character '<' is stored as the two bytes 3C 00, so the file starts without a
  // byte-order mark.
  EXPECT_EQ(bytes.substr(0, 2), std::string("<\0", 2)) << "UTF-16LE, no byte-order mark";
  const std::string text = Utf16LEToCp1252(bytes);
  // Converting back must give the same bytes, which shows every character of the text fits the
  // one-byte form.
  EXPECT_EQ(Cp1252ToUtf16LE(text), bytes);
  EXPECT_EQ(text.rfind(kDeclaration, 0), 0u) << text;
  // Values are written under their alias element names, such as SID and ITEMPOS, with the items
  // nested in ITEMS inside the invoice. Markup characters in values are escaped as entities.
  EXPECT_NE(text.find("<INVOICES><INVOICE><SID>1234567890123</SID>"), std::string::npos) << text;
  EXPECT_NE(text.find("<ITEMS><ITEM><ITEMPOS>1</ITEMPOS>"), std::string::npos) << text;
  EXPECT_NE(text.find("Caf\xE9 \x80 &lt;&amp;&gt;"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << "not persisted";

  auto loaded = NewInvoice();
  loaded->Open();
  loaded->SetRecordIDForTest("1234567890123");
  // Loading needs only the record id to find the file.
  loaded->LoadFromFile();

  for (const char* name : {"Invoice SID", "Store No", "Comment1", "Created Date"})
    EXPECT_TRUE(SameValue(loaded->At(0, name), invoice->At(0, name))) << name;
  EXPECT_TRUE(loaded->At(0, "Secret").IsNull());
  // Invoice SID comes back as a 64-bit integer, the kind it was put with.
  EXPECT_EQ(loaded->At(0, "Invoice SID").Type(), common::VarType::Int64);

  const TFakeItemDAO& items = loaded->Items();
  // The item list is cleared once, then one insert and one store are made for each ITEM element.
  EXPECT_EQ(items.ClearCalls, 1);
  EXPECT_EQ(items.InsertCalls, 2);
  EXPECT_EQ(items.StoreCalls, 2);
  ASSERT_EQ(items.Rows.size(), 2u);
  for (const char* name : {"Item_Pos", "Qty", "Desc1"})
    for (int row = 0; row < 2; ++row)
      EXPECT_TRUE(SameValue(items.At(row, name), invoice->Items().At(row, name))) << name << " row " << row;
  // A value that was never put, Desc1 of the second row, stays null.
  EXPECT_TRUE(items.At(1, "Desc1").IsNull());

  // Loading put the state and the events back as they were.
  EXPECT_EQ(loaded->DataObjectState(), TDataObjectStates{S::dosActive});
  EXPECT_TRUE(loaded->GetEventsEnabled());
  EXPECT_TRUE(items.GetEventsEnabled());
}

TEST_F(CacheFileTest, ReadingAcceptsAByteOrderMarkAndSkipsUnknownAliases) {
  const std::string text = std::string(kDeclaration) +
                           "<!-- LISTCOLS <SID>42</SID> --><INVOICES><INVOICE><SID>42</SID><BOGUS>x</BOGUS>"
                           "<Sid>7</Sid><ITEMS><ITEM><QTY>3</QTY><NOPE>1</NOPE></ITEM></ITEMS>"
                           "</INVOICE></INVOICES>";
  // FF FE before the text is a UTF-16LE byte-order mark, which reading skips.
  WriteBytes(Folder / "INVOICE_42.xml", "\xFF\xFE" + Cp1252ToUtf16LE(text));

  auto loaded = NewInvoice();
  loaded->SetRecordIDForTest("42");
  loaded->LoadFromFile();
  // Only elements whose names match an alias exactly, SID and QTY, are set. BOGUS, the lower-case
  // Sid and NOPE are skipped, and markup inside the comment is not read.
  EXPECT_EQ(loaded->SetCalls, (std::vector<std::string>{"Invoice SID"}));
  EXPECT_EQ(loaded->At(0, "Invoice SID"), Variant(int32_t{42}));
  const TFakeItemDAO& items = loaded->Items();
  EXPECT_EQ(items.SetCalls, (std::vector<std::string>{"Qty"}));
  EXPECT_EQ(items.InsertCalls, 1);
  EXPECT_EQ(items.StoreCalls, 1);
  ASSERT_EQ(items.Rows.size(), 1u);
  EXPECT_EQ(items.At(0, "Qty"), Variant(int32_t{3}));
}

TEST_F(CacheFileTest, AFailureWhileReadingStillRestoresStateAndEvents) {
  auto loaded = NewInvoice();
  loaded->Open();
  // ThrowOnSet makes the item object throw whenever a value is set, so only bodies without item
  // values can be read.
  loaded->Items().ThrowOnSet = true;
  loaded->SetAsString("<INVOICES><INVOICE><SID>1</SID></INVOICE></INVOICES>");  // fine without items
  // The failure reaches the caller as EDataAccessObjectException, and the checks below find the
  // state and events of both objects as they were before the read.
  EXPECT_THROW(loaded->SetAsString("<INVOICES><INVOICE><ITEMS><ITEM><QTY>3</QTY></ITEM></ITEMS>"
                                   "</INVOICE></INVOICES>"),
               EDataAccessObjectException);
  EXPECT_EQ(loaded->DataObjectState(), TDataObjectStates{S::dosActive});
  EXPECT_TRUE(loaded->GetEventsEnabled());
  EXPECT_TRUE(loaded->Items().GetEventsEnabled());
  EXPECT_THROW(loaded->SetAsString("<INVOICES><INVOICE>"), EDataAccessObjectException);  // not well formed
}

TEST_F(CacheFileTest, SaveFailuresReachTheCallerAndKeepTheOldFile) {
  auto invoice = FilledInvoice();
  invoice->SaveToFile();
  const fs::path file = Folder / "INVOICE_1234567890123.xml";
  const std::string before = ReadBytes(file);

  // Building the text fails: the held file stays as it was.
  invoice->Put("Comment1", Variant("changed"));
  // ThrowOnGet makes value reads throw while the text is being built, before anything is written.
  invoice->ThrowOnGet = true;
  EXPECT_THROW(invoice->SaveToFile(), EDataAccessObjectException);
  EXPECT_EQ(ReadBytes(file), before);
  invoice->ThrowOnGet = false;

  // Writing fails: the folder is gone.
  SetDAOCacheFolder((Folder / "missing").string() + "/");
  // A missing folder makes the write fail. An empty folder name turns cache files off, so saving
  // throws and no cache file is reported.
  EXPECT_THROW(invoice->SaveToFile(), EDataAccessObjectException);
  SetDAOCacheFolder(std::string());  // cache files off
  EXPECT_THROW(invoice->SaveToFile(), EDataAccessObjectException);
  EXPECT_FALSE(invoice->CacheFileExists());
  SetDAOCacheFolder(Folder.string() + "/");

  EXPECT_EQ(FileNames(), (std::vector<std::string>{"INVOICE_1234567890123.xml"})) << "no temporary file left";
  // After all three failed saves the file still holds the first save's bytes.
  EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(CacheFileTest, RecordIdDecidesWhetherAFileIsThere) {
  auto invoice = NewInvoice();
  // A file for the empty id is made here, so the check below cannot pass merely because no file
  // exists.
  WriteBytes(Folder / "INVOICE_.xml", Cp1252ToUtf16LE("<INVOICES/>"));
  EXPECT_FALSE(invoice->CacheFileExists()) << "no record id, no cache file";

  invoice->SetRecordIDForTest("77");
  EXPECT_FALSE(invoice->CacheFileExists());
  // Loading a file that does not exist throws.
  EXPECT_THROW(invoice->LoadFromFile(), EDataAccessObjectException);

  // A record id taken from a column value must not lead out of the folder.
  fs::create_directory(Folder / "sub");
  // For an id with separators and parent steps, both CacheFilePath and SaveToFile throw, and
  // nothing is written beside the folder.
  invoice->SetRecordIDFromColumn("Invoice SID", Variant("x/../../escaped"));
  EXPECT_FALSE(invoice->CacheFileExists());
  EXPECT_THROW(invoice->CacheFilePath(), EDataAccessObjectException);
  EXPECT_THROW(invoice->SaveToFile(), EDataAccessObjectException);
  EXPECT_FALSE(fs::exists(Folder.parent_path() / "escaped.xml"));
}

}  // namespace
}  // namespace tarvex::dataaccess
