// The ECM export of finalised invoices: the document, its file names, the
// processor's command line and what a finalisation leaves behind.
#include "dataaccess/documents/ecm_export.h"

#include "common/app_folders.h"
#include "common/date_time.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::dataaccess::testing {
namespace {

namespace fs = std::filesystem;
using ecm::TECMSettings;

// The local zone of the process for a test's lifetime. Zones are given as
// POSIX rules, not names: a machine without the zone database (tzdata) takes
// an unknown name for UTC.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// Central European time: UTC+1, with summer time from the last Sunday of March to the last Sunday
// of October.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// A fixed offset of five and a half hours with no summer time, for a half-hour offset.
constexpr const char* kKolkata = "IST-5:30";
// Sets TZ for the object's lifetime and, on destruction, puts back the earlier value or unsets TZ
// if there was none. tzset makes the C library read TZ again each time. Copying is deleted, so the
// restore runs once.
class TZoneScope {
 public:
  explicit TZoneScope(const char* AZone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", AZone, 1);
    ::tzset();
  }
  ~TZoneScope() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;

 private:
  // TZ as it was before the scope. No value means TZ was unset, which the destructor reproduces
  // with unsetenv rather than setting an empty string.
  std::optional<std::string> FOld;
};

// Adds the encoded date and the time of day to make one moment, with zero milliseconds.
common::TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  return common::EncodeDate(AYear, AMonth, ADay) + common::EncodeTime(AHour, AMinute, ASecond, 0);
}

// Zero-pads to five digits, so 1 gives invoice00001.xml. A number above 99999 keeps all its
// digits, as in invoice100000.xml.
std::string FileName(int ANumber) {
  char name[32];
  std::snprintf(name, sizeof name, "invoice%05d.xml", ANumber);
  return name;
}

// The names in a folder that an "invoice*.xml" mask matches, sorted.
std::vector<std::string> InvoiceFiles(const fs::path& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(AFolder)) {
    // Compared in lower case, so names match in any case. The length check requires at least one
    // character between "invoice" and ".xml" (7 + 4 = 11), and names with an underscore are left
    // out.
    std::string name = common::LowerCase(entry.path().filename().string());
    if (name.rfind("invoice", 0) == 0 && name.size() > 11 && name.ends_with(".xml") &&
        name.find('_') == std::string::npos)
      names.push_back(entry.path().filename().string());
  }
  // Sorted, so tests can compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// One run of the stand-in processor as it recorded it.
struct TProcessorRun {
  // The arguments as the processor received them, one per entry.
  std::vector<std::string> Arguments;
  // The folder the processor ran in, as it recorded it.
  std::string WorkingFolder;
  std::map<std::string, std::string> ProcIn;  // file name -> bytes of the files it took in
};

class EcmExportTest : public DocumentsFixture {
 protected:
  // Points the export at this test's two temporary folders and fixes its clock at 10:15 on 26
  // January 2018. It also starts the file counter and the record of cleaned folders afresh, so
  // every test numbers its files from 1.
  void SetUp() override {
    DocumentsFixture::SetUp();
    FSettings.ECMDir = FEcm.Dir();
    FSettings.ECMProcInDir = FProcIn.Dir();
    // The source returns the member by value on each call, so a test can change FSettings after
    // SetUp and the export sees the change.
    ecm::SetECMSettingsSource([this] { return FSettings; });
    ecm::SetECMClock([] { return At(2018, 1, 26, 10, 15, 0); });
    ecm::ResetECMFileCounter();
    ecm::ForgetCleanedECMFolders();
  }
  // Removes the hooks, so no later test reads settings or a clock through this destroyed fixture.
  void TearDown() override {
    ecm::SetECMSettingsSource(nullptr);
    ecm::SetECMClock(nullptr);
    DocumentsFixture::TearDown();
  }

  // Puts the stand-in processor into the ECM folder as ecmproc.exe.
  void InstallProcessor(int AExitCode = 0) {
    fs::copy_file(TARVEX_ECM_STAND_IN, FEcm.Path() / "ecmproc.exe");
    std::ofstream(FEcm.Path() / "stand_in.conf") << FProcIn.Path().string() << "\n" << AExitCode << "\n";
  }
  // Each run leaves a folder under runs with its args, its cwd, copies of the proc-in files it
  // saw, and a done marker. A missing marker fails the test. No runs folder means the processor
  // never ran.
  std::vector<TProcessorRun> ProcessorRuns() const {
    std::vector<TProcessorRun> runs;
    const fs::path root = FEcm.Path() / "runs";
    if (!fs::exists(root)) return runs;
    for (const auto& entry : fs::directory_iterator(root)) {
      EXPECT_TRUE(fs::exists(entry.path() / "done")) << "the processor ran to its end";
      TProcessorRun run;
      const std::string args = testsupport::ReadAll(entry.path() / "args");
      // The args file holds each argument followed by a NUL byte. Splitting on NULs keeps an
      // argument with spaces or quotes whole.
      for (size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos; start = end + 1)
        run.Arguments.push_back(args.substr(start, end - start));
      run.WorkingFolder = testsupport::ReadAll(entry.path() / "cwd");
      for (const auto& file : fs::directory_iterator(entry.path() / "procin"))
        run.ProcIn[file.path().filename().string()] = testsupport::ReadAll(file.path());
      runs.push_back(std::move(run));
    }
    return runs;
  }

  // A new invoice with two lines of seeded items, as the Part's cases start from;
  // each line at APrice when given, else at its item's price.
  TInvoiceDAO& InvoiceWithLines(const std::optional<Variant>& APrice = std::nullopt) {
    TInvoiceDAO& invoice = NewInvoice();
    EXPECT_TRUE(invoice.Items()->Open());
    // Two lines: two of ALU-0001 and one of ALU-0002.
    for (const auto& [alu, qty] : {std::pair{"ALU-0001", "2"}, std::pair{"ALU-0002", "1"}}) {
      std::vector<std::pair<std::string, Variant>> line = {{"Lookup ALU", Variant(alu)}, {"Qty", Variant(qty)}};
      if (APrice) line.emplace_back("Price", *APrice);
      EXPECT_TRUE(AddLine(*invoice.Items(), line));
    }
    return invoice;
  }

  // An invoice posted as held and then edited, so that its next post finalises
  // it; AHeldFile is its cache file.
  TInvoiceDAO& EditedHeldInvoice(std::string& AHeldFile) {
    TInvoiceDAO& invoice = InvoiceWithLines();
    // The first post stores the invoice as held, which writes its cache file. Clearing Held after
    // Edit makes the next post the finalising one.
    invoice.SetColumnValue("Held", Variant(true));
    EXPECT_TRUE(invoice.Post(false));
    AHeldFile = CacheFile(invoice);
    EXPECT_TRUE(fs::exists(AHeldFile));
    EXPECT_TRUE(invoice.Edit());
    invoice.SetColumnValue("Held", Variant(false));
    return invoice;
  }

  // A parse error fails the test rather than aborting it, and whatever was parsed is still
  // returned.
  static pugi::xml_document Parse(const std::string& ABytes) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(ABytes.data(), ABytes.size());
    EXPECT_TRUE(result) << result.description();
    return doc;
  }
  pugi::xml_document ProcInDocument(int ANumber) const {
    return Parse(testsupport::ReadAll(FProcIn.Path() / FileName(ANumber)));
  }

  // Each TempFolder is a fresh folder. Its Dir() text ends in a separator, which the
  // concatenations with file names below rely on.
  testsupport::TempFolder FEcm{"tarvex_ecm"};
  testsupport::TempFolder FProcIn{"tarvex_procin"};
  TECMSettings FSettings;
};

// ---- The document ----

TEST_F(EcmExportTest, TheDocumentOfASeededInvoiceIsTheGoldenFile) {
  const TZoneScope zone(kNewYork);
  // The golden file's lines are sold at the price of 0 they were given.
  TInvoiceDAO& invoice = InvoiceWithLines(Variant(0.0));
  // What Retail Pro and the clock would give, fixed for the comparison.
  const std::pair<const char*, Variant> values[] = {
      {"Invoice SID", Variant(int64_t{5123456789012345678})},
      {"Invoice Number", Variant(int32_t{4711})},
      {"Invoice Station", Variant(int32_t{3})},
      {"Created Date", Variant::DateTime(At(2018, 1, 26, 10, 0, 0))},
      {"Posted Date", Variant::DateTime(At(2018, 7, 4, 9, 30, 0))},
      {"Bill To Cust SID", Variant(int64_t{10000003})},
      {"Comment1", Variant("Caf\xE9 \x80 5 & <more>")},
      {"Comment2", Variant::Null()},
      {"Ref Doc No", Variant(int32_t{1234})},
      {"Fee Amt", Variant(5.0)},
      {"Fee Type", Variant(int32_t{2})},
      {"Fee Name", Variant("Gift wrap")},
      {"Fee Tax %", Variant(8.25)},
      {"Cashier Id", Variant(int32_t{17})},
  };
  // Every value the document takes from the invoice is fixed, so only the export's own formatting
  // can differ from the golden file.
  for (const auto& [name, value] : values) ASSERT_TRUE(invoice.SetColumnValue(name, value)) << name;
  invoice.Recalculate();
  // The second line's item is gone from the inventory by the time of the export.
  TInvoiceItemDAO& items = *invoice.Items();
  // The second line (position 1) now names an ALU and a UPC that no item has, and carries a second
  // tax amount of 1.25.
  items.SetCurrentPos(1);
  items.SetItemValue("Lookup ALU", Variant("NO-SUCH-ALU"));
  items.SetItemValue("Lookup UPC", Variant("999999"));
  items.SetItemValue("Tax Amount 2", Variant(1.25));

  // Called directly rather than through Post. The export writes the proc-in file as number 1 and
  // its cache copy as number 2.
  invoice.CommitInvoice();

  const std::string written = testsupport::ReadAll(FProcIn.Path() / FileName(1));
  const std::string golden =
      testsupport::ReadAll(std::string(TARVEX_TEST_SOURCE_DIR) + "/golden/ecm_invoice.xml");
  EXPECT_EQ(written, golden);
  // The comment's non-ASCII bytes must arrive re-encoded as UTF-8.
  EXPECT_NE(written.find("Caf\xC3\xA9 \xE2\x82\xAC 5"), std::string::npos) << "UTF-8, not CP1252";
  EXPECT_EQ(testsupport::ReadAll(FCache.Path() / FileName(2)), written) << "the cache copy";
  // Parsing shows that the & and < of the comment were escaped and the file is well-formed XML.
  Parse(written);
}

// Each case finalises a new invoice and reads its file from the proc-in folder.
TEST_F(EcmExportTest, ThePartsCasesOfTheDocument) {
  using TSetup = std::function<void(TInvoiceDAO&)>;
  using TCheck = std::function<void(pugi::xml_node AInvoice)>;
  // Builds a setup that assigns the given columns and stops the case at the first value that is
  // refused.
  auto set = [](std::vector<std::pair<std::string, Variant>> AValues) -> TSetup {
    return [AValues](TInvoiceDAO& AInvoice) {
      for (const auto& [name, value] : AValues) ASSERT_TRUE(AInvoice.SetColumnValue(name, value)) << name;
    };
  };
  // A missing attribute is reported, so an empty string from attr means the attribute is there but
  // empty.
  auto attr = [](pugi::xml_node ANode, const char* AName) {
    const pugi::xml_attribute attribute = ANode.attribute(AName);
    EXPECT_TRUE(attribute) << AName;
    return std::string(attribute.value());
  };
  // The fee nodes of the invoice, in document order.
  auto fees = [](pugi::xml_node AInvoice) {
    std::vector<pugi::xml_node> list;
    for (pugi::xml_node fee : AInvoice.child("INVC_FEES").children("INVC_FEE")) list.push_back(fee);
    return list;
  };
  const struct {
    const char* Name;
    TSetup Setup;
    TCheck Check;
  } cases[] = {
      {"held false, station 3", set({{"Held", Variant(false)}, {"Invoice Station", Variant(int32_t{3})}}),
       [&](pugi::xml_node AInvoice) {
         // Held false is written as 0. The station is 0 although Invoice Station was set to 3.
         EXPECT_EQ(attr(AInvoice, "held"), "0");
         EXPECT_EQ(attr(AInvoice, "station"), "0");
         // The station attribute stays the fourth attribute of the invoice node.
         EXPECT_EQ(std::string(
                       AInvoice.first_attribute().next_attribute().next_attribute().next_attribute().name()),
                   "station")
             << "a fixed attribute already present keeps its place";
       }},
      {"Ref Doc No 0", set({{"Ref Doc No", Variant(int32_t{0})}}),
       [&](pugi::xml_node AInvoice) { EXPECT_EQ(attr(AInvoice, "ref_invc_no"), ""); }},
      {"Ref Doc No 1234", set({{"Ref Doc No", Variant("1234")}}),
       [&](pugi::xml_node AInvoice) { EXPECT_EQ(attr(AInvoice, "ref_invc_no"), "1234"); }},
      {"Fee Amt 0", set({{"Fee Amt", Variant(0.0)}, {"Shipping Amt DB", Variant(7.5)}}),
       [&](pugi::xml_node AInvoice) {
         // With a fee amount of 0 no fee of its own is written. The one fee comes from the
         // shipping amount, as type 9 named Shipng with amount 7.5.
         ASSERT_EQ(fees(AInvoice).size(), 1u);
         EXPECT_EQ(attr(fees(AInvoice)[0], "fee_type"), "9");
         EXPECT_EQ(attr(fees(AInvoice)[0], "amt"), "7.5");
         EXPECT_EQ(attr(fees(AInvoice)[0], "fee_name"), "Shipng");
       }},
      {"Fee Amt Null", set({{"Fee Amt", Variant::Null()}}),
       [&](pugi::xml_node AInvoice) { EXPECT_EQ(fees(AInvoice).size(), 1u); }},
      {"Fee Amt 5",
       set({{"Fee Amt", Variant(5.0)},
            {"Fee Type", Variant(int32_t{4})},
            {"Fee Name", Variant("Handling")},
            {"Fee Tax %", Variant(7.0)}}),
       [&](pugi::xml_node AInvoice) {
         // A non-zero fee follows the shipping fee as the second entry, with its type, tax
         // percentage, amount and name as set.
         ASSERT_EQ(fees(AInvoice).size(), 2u);
         const pugi::xml_node fee = fees(AInvoice)[1];
         EXPECT_EQ(attr(fee, "fee_type"), "4");
         EXPECT_EQ(attr(fee, "tax_perc"), "7");
         EXPECT_EQ(attr(fee, "amt"), "5");
         EXPECT_EQ(attr(fee, "fee_name"), "Handling");
       }},
      {"bill-to Null, ship-to 0", set({{"Bill To Cust SID", Variant::Null()}}),
       [&](pugi::xml_node AInvoice) {
         // A null bill-to SID, with the ship-to left as it was, gives both customer nodes no
         // attributes at all.
         EXPECT_FALSE(AInvoice.child("CUSTOMER").first_attribute());
         EXPECT_FALSE(AInvoice.child("SHIPTO_CUSTOMER").first_attribute());
       }},
      {"ship-to customer", set({{"Ship To Cust SID", Variant(int64_t{10000002})}}),
       [&](pugi::xml_node AInvoice) {
         // The ship-to node carries the customer's SID, has title as its third attribute, and has
         // no shipping attribute.
         const pugi::xml_node shipTo = AInvoice.child("SHIPTO_CUSTOMER");
         EXPECT_EQ(attr(shipTo, "cust_sid"), "10000002");
         EXPECT_EQ(std::string(shipTo.first_attribute().next_attribute().next_attribute().name()), "title");
         EXPECT_FALSE(shipTo.attribute("shipping"));
       }},
      {"Comment1 only", set({{"Comment1", Variant("one")}, {"Comment2", Variant::Null()}}),
       [&](pugi::xml_node AInvoice) {
         const pugi::xml_node comments = AInvoice.child("INVC_COMMENTS");
         // Only Comment1 is written, numbered 1; the null Comment2 gives no node.
         ASSERT_EQ(std::distance(comments.children().begin(), comments.children().end()), 1);
         EXPECT_EQ(attr(comments.first_child(), "comment_no"), "1");
         EXPECT_EQ(attr(comments.first_child(), "comments"), "one");
       }},
      {"items", set({}),
       [&](pugi::xml_node AInvoice) {
         const pugi::xml_node items = AInvoice.child("INVC_ITEMS");
         ASSERT_EQ(std::distance(items.children().begin(), items.children().end()), 2);
         // Lines are numbered from 1 in order. Each line's item_sid must be its inventory item's
         // SID, the one repeated in its base item node.
         EXPECT_EQ(attr(items.first_child(), "item_pos"), "1");
         EXPECT_EQ(attr(items.first_child(), "item_sid"),
                   attr(items.first_child().child("INVN_BASE_ITEM"), "item_sid"))
             << "the item's inventory SID, not the invoice's";
         EXPECT_EQ(attr(items.last_child(), "item_pos"), "2");
         EXPECT_EQ(attr(items.last_child().child("INVN_BASE_ITEM"), "alu"), "ALU-0002");
       }},
  };
  // Each finalisation takes two numbers, proc-in then cache, so case n reads proc-in file 2n - 1:
  // 1, 3, 5 and so on.
  int number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TInvoiceDAO& invoice = InvoiceWithLines();
    c.Setup(invoice);
    ASSERT_TRUE(invoice.Post(false)) << invoice.LastErrorMessage();
    // One number for the proc-in file, the next for its cache copy.
    ASSERT_TRUE(fs::exists(FProcIn.Path() / FileName(number)));
    ASSERT_TRUE(fs::exists(FCache.Path() / FileName(number + 1)));
    const pugi::xml_document doc = ProcInDocument(number);
    const pugi::xml_node node = doc.child("DOCUMENT").child("INVOICES").child("INVOICE");
    ASSERT_TRUE(node);
    // The document's invoice SID must be the one the DAO holds after the post.
    EXPECT_EQ(attr(node, "invc_sid"), Text(invoice, "Invoice SID")) << "the SID Retail Pro gave";
    c.Check(node);
    number += 2;
  }
}

TEST_F(EcmExportTest, ConversionsAndFolders) {
  const struct {
    const char* Zone;
    common::TDateTime Value;
    const char* Text;
  } dates[] = {
      {kNewYork, At(2018, 1, 26, 10, 15, 0), "2018-01-26T10:15:00-05:00"},
      // The offset in force at the date, not today's.
      {kNewYork, At(2018, 7, 4, 23, 59, 59), "2018-07-04T23:59:59-04:00"},
      {kNewYork, At(2018, 3, 11, 1, 59, 59), "2018-03-11T01:59:59-05:00"},
      {kNewYork, At(2018, 3, 11, 3, 0, 0), "2018-03-11T03:00:00-04:00"},
      {kNewYork, At(2018, 11, 4, 0, 59, 0), "2018-11-04T00:59:00-04:00"},
      {kNewYork, At(2018, 11, 4, 2, 0, 0), "2018-11-04T02:00:00-05:00"},
      {kBerlin, At(2018, 3, 25, 1, 59, 0), "2018-03-25T01:59:00+01:00"},
      {kBerlin, At(2018, 3, 25, 3, 0, 0), "2018-03-25T03:00:00+02:00"},
      {kKolkata, At(2020, 2, 29, 0, 0, 0), "2020-02-29T00:00:00+05:30"},
      {"UTC0", At(2018, 1, 26, 10, 15, 0), "2018-01-26T10:15:00+00:00"},
  };
  // Each date carries the offset its zone had at that moment. New York is -05:00 in January and
  // -04:00 in July. On 11 March 2018, 01:59:59 is before the spring change and 03:00 after it. On
  // 4 November, 00:59 is still summer time and 02:00 winter time.
  for (const auto& d : dates) {
    const TZoneScope zone(d.Zone);
    EXPECT_EQ(ecm::DateTimeToXMLText(d.Value), d.Text) << d.Zone;
  }
  // Only zero becomes empty text; a negative number keeps its sign.
  EXPECT_EQ(ecm::IntToStrOrEmpty(0), "");
  EXPECT_EQ(ecm::IntToStrOrEmpty(-12), "-12");
  EXPECT_EQ(ecm::BoolToInt(true), 1);
  EXPECT_EQ(ecm::BoolToInt(false), 0);

  // The executable folder is the ECM folder from the settings. When that is empty, it falls back
  // to the ECM folder at the drive root.
  EXPECT_EQ(ecm::GetECMExePath(), FEcm.Dir());
  FSettings.ECMDir = "";
  EXPECT_EQ(ecm::GetECMExePath(), common::DriveRoot() + "ECM/");

  // An empty proc-in folder raises EECMExportException with exactly this message.
  try {
    ecm::GenerateECMInvoiceFilename("");
    ADD_FAILURE() << "an empty folder raises";
  } catch (const ecm::EECMExportException& e) {
    EXPECT_STREQ(e.what(), "ECM proc-in directory is not configured in the Tarvex settings");
  }
  // The first name after a reset uses number 1 and sits in the given folder.
  EXPECT_EQ(ecm::GenerateECMInvoiceFilename(FProcIn.Dir()), FProcIn.Dir() + "invoice00001.xml");
  // Resetting to 99999 makes the next number 100000, written with all six digits.
  ecm::ResetECMFileCounter(99999);
  EXPECT_EQ(ecm::GenerateECMInvoiceFilename(FProcIn.Dir()), FProcIn.Dir() + "invoice100000.xml");
}

TEST_F(EcmExportTest, TheExportLeavesNoStateOrDateStyleBehind) {
  TInvoiceDAO& invoice = InvoiceWithLines();
  invoice.CommitInvoice();
  // After a commit the plain ISO date style is off again. Neither the invoice nor its items keep
  // dosWriteToDB, and the items are no longer in edit.
  EXPECT_FALSE(common::PlainIsoDates());
  EXPECT_FALSE(invoice.DataObjectState().Contains(TDataObjectState::dosWriteToDB));
  EXPECT_FALSE(invoice.Items()->DataObjectState().Contains(TDataObjectState::dosWriteToDB));
  EXPECT_FALSE(invoice.Items()->DataObjectState().Contains(TDataObjectState::dosEdit));
  // With the zone's offset on that date, which need not be the one it had in 1899.
  EXPECT_EQ(Text(invoice, "Modified Date"),
            ecm::DateTimeToXMLText(common::EncodeDate(2018, 1, 26) + common::EncodeTime(10, 15, 1, 0)));

  // Also when a step fails.
  fs::remove_all(FProcIn.Path());
  // Removing the proc-in folder makes the commit throw. The date style and state must be cleared
  // all the same, and the failing step must be logged.
  EXPECT_THROW(invoice.CommitInvoice(), std::exception);
  EXPECT_FALSE(common::PlainIsoDates());
  EXPECT_FALSE(invoice.DataObjectState().Contains(TDataObjectState::dosWriteToDB));
  EXPECT_NE(TLogCapture::Instance().TakeText().find("CommitInvoice while writing XML to file"),
            std::string::npos);
}

// ---- The processor ----

TEST_F(EcmExportTest, TheProcessorGetsItsArgumentsItsFolderAndACompleteFile) {
  // Quotes, spaces, a semicolon, two command substitutions and && in one password. If a shell
  // parsed the command line, touch would create x, y or z.
  const std::string password = "p w \"q\" 'r' ; $(touch x) `touch y` && touch z";
  // Without a user name only -in -a are passed. With one, -user: and -password: follow, each as
  // one argument however many spaces it holds.
  const struct {
    std::string User;
    std::vector<std::string> Arguments;
  } cases[] = {
      {"", {"-in", "-a"}},
      {"clerk one", {"-in", "-a", "-user:clerk one", "-password:" + password}},
  };
  // The processor exits with 3, which must not fail the post.
  InstallProcessor(3);
  int number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.User);
    FSettings.ECMUsername = c.User;
    FSettings.ECMPassword = password;
    // Clears earlier runs, so each case sees only its own.
    fs::remove_all(FEcm.Path() / "runs");
    const int32_t before = InvoicesThisMonth();
    std::string held;
    TInvoiceDAO& invoice = EditedHeldInvoice(held);
    ASSERT_TRUE(invoice.Post(false)) << "the exit code 3 changes nothing: " << invoice.LastErrorMessage();

    const std::vector<TProcessorRun> runs = ProcessorRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Arguments, c.Arguments);
    // The processor runs with the ECM folder as its working folder.
    EXPECT_TRUE(fs::equivalent(runs[0].WorkingFolder, FEcm.Path())) << runs[0].WorkingFolder;
    // The processor took in the finished file, and only it.
    ASSERT_EQ(runs[0].ProcIn.size(), 1u);
    const auto& [name, bytes] = *runs[0].ProcIn.begin();
    EXPECT_EQ(name, FileName(number));
    // What the processor took in equals the cache copy byte for byte, so it saw the complete file,
    // not one still being written.
    EXPECT_EQ(bytes, testsupport::ReadAll(FCache.Path() / FileName(number + 1)));
    Parse(bytes);

    EXPECT_FALSE(fs::exists(held)) << "the invoice is in Retail Pro: it is held no more";
    // Exactly one invoice was added this month per finalisation.
    EXPECT_EQ(InvoicesThisMonth(), before + 1);
    number += 2;
  }
  for (const char* trace : {"x", "y", "z"})
    for (const fs::path& folder : {FEcm.Path(), FProcIn.Path(), fs::current_path()})
      EXPECT_FALSE(fs::exists(folder / trace)) << "no shell ran the password";
}

// No processor is installed, so starting it fails.
TEST_F(EcmExportTest, WithoutTheProcessorTheStartFailureIsLoggedAndTheInvoiceIsFinalised) {
  FSettings.ECMUsername = "clerk";
  FSettings.ECMPassword = "s3cret-Pa55";
  std::string held;
  TInvoiceDAO& invoice = EditedHeldInvoice(held);
  const int32_t before = InvoicesThisMonth();
  // Emptying the log first means the checks below see only this post's lines.
  TLogCapture::Instance().Take();

  ASSERT_TRUE(invoice.Post(false)) << invoice.LastErrorMessage();

  const std::vector<std::string> log = TLogCapture::Instance().Take();
  // The start failure is logged as three lines, the last two indented under the first. The
  // arguments are logged without the user or the password, although both are set.
  const std::vector<std::string> expected = {
      "TV9InvoiceDAO.CommitInvoice: Unable to start ECM, system reports, \"No such file or directory\"",
      "                             Path:  " + FEcm.Dir() + "ecmproc.exe",
      "                             Param: -in -a",
  };
  const auto first = std::find(log.begin(), log.end(), expected[0]);
  ASSERT_NE(first, log.end());
  ASSERT_GE(log.end() - first, 3);
  EXPECT_EQ(std::vector<std::string>(first, first + 3), expected);
  // The password appears in no log line.
  for (const std::string& line : log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_FALSE(fs::exists(held)) << "not listed and reopened as held, not added twice";
  // The finalised invoice's file stays in proc-in as number 1.
  EXPECT_TRUE(fs::exists(FProcIn.Path() / FileName(1))) << "the file waits for the processor";
}

TEST_F(EcmExportTest, WithoutAProcInFolderThereIsNoExport) {
  // With no proc-in folder the invoice is still finalised and the missing setting is logged, but
  // no file is written and the processor never starts.
  FSettings.ECMProcInDir = "";
  InstallProcessor();
  std::string held;
  TInvoiceDAO& invoice = EditedHeldInvoice(held);
  const int32_t before = InvoicesThisMonth();
  TLogCapture::Instance().Take();

  ASSERT_TRUE(invoice.Post(false)) << invoice.LastErrorMessage();

  const std::vector<std::string> log = TLogCapture::Instance().Take();
  EXPECT_NE(
      std::find(log.begin(), log.end(), "TV9InvoiceDAO.GenerateECMInvoiceFilename: ECMProcInDir not set"),
      log.end());
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(InvoiceFiles(FCache.Path()).empty());
  EXPECT_TRUE(ProcessorRuns().empty());
  // The invoice is finalised by now, so a later post is refused and the count stays one higher.
  EXPECT_FALSE(invoice.Post(false)) << "a later post is refused and adds nothing";
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
}

TEST_F(EcmExportTest, AProcInFolderThatIsMissingRefusesTheFinalisationBeforeRetailPro) {
  // A proc-in folder that is set but doesn't exist is checked before the invoice is added. The
  // post fails, naming the folder, the count is unchanged and the held file stays.
  const std::string missing = FProcIn.Dir() + "missing/";
  FSettings.ECMProcInDir = missing;
  std::string held;
  TInvoiceDAO& invoice = EditedHeldInvoice(held);
  const int32_t before = InvoicesThisMonth();

  EXPECT_FALSE(invoice.Post(false));
  EXPECT_NE(invoice.LastErrorMessage().find(missing), std::string::npos) << invoice.LastErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(InvoiceFiles(FCache.Path()).empty());

  // Once the folder is there the same post goes through.
  fs::create_directory(missing);
  // The same DAO, still in edit, posts once the folder exists. Its file is number 1, so the
  // refused attempt used no number.
  ASSERT_TRUE(invoice.Post(false)) << invoice.LastErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(InvoiceFiles(missing), std::vector<std::string>{FileName(1)});
}

TEST_F(EcmExportTest, AnExportThatFailsAfterTheStoreAddLeavesTheInvoiceStoredOnceAndKeepsItsFile) {
  InstallProcessor();
  std::string held;
  TInvoiceDAO& invoice = EditedHeldInvoice(held);
  const int32_t before = InvoicesThisMonth();
  // The proc-in folder is there when the finalisation checks it and gone when
  // the export writes its file.
  int reads = 0;
  // reads counts the settings reads. The first one, the check before adding, sees the real folder.
  // Every later read points at a folder that doesn't exist, so the export's write fails after the
  // invoice was added.
  ecm::SetECMSettingsSource([&] {
    TECMSettings settings = FSettings;
    if (++reads > 1) settings.ECMProcInDir = FProcIn.Dir() + "gone/";
    return settings;
  });
  TLogCapture::Instance().Take();

  ASSERT_TRUE(invoice.Post(false)) << invoice.LastErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_TRUE(invoice.InRetailPro());
  EXPECT_FALSE(fs::exists(held)) << "not held again";
  // No ".finalising" file is left beside the held file's name either.
  EXPECT_FALSE(fs::exists(held + ".finalising"));
  EXPECT_TRUE(InvoiceFiles(FProcIn.Path()).empty());
  // The export waits in the cache folder for a retry.
  const std::vector<std::string> kept = InvoiceFiles(FCache.Path());
  ASSERT_EQ(kept.size(), 1u);
  const std::string log = TLogCapture::Instance().TakeText();
  // The log names the cache file the export was kept in.
  EXPECT_NE(log.find("kept for a retry as " + (FCache.Path() / kept[0]).string()), std::string::npos) << log;
  EXPECT_TRUE(ProcessorRuns().empty());
  // Nothing adds it again.
  EXPECT_FALSE(invoice.Post(false));
  // ForceCommit doesn't add the invoice a second time either.
  invoice.ForceCommit();
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
}

// ---- File names ----

TEST_F(EcmExportTest, AWaitingFileIsNeverReplacedAndLargeNumbersKeepTheirDigits) {
  // A file named invoice00001.xml is already waiting in proc-in.
  std::ofstream(FProcIn.Path() / FileName(1)) << "waiting";
  ASSERT_TRUE(InvoiceWithLines().Post(false));
  // The export skips the taken number. The waiting file keeps its bytes, the new export takes 2
  // and its cache copy 3.
  EXPECT_EQ(testsupport::ReadAll(FProcIn.Path() / FileName(1)), "waiting");
  EXPECT_EQ(InvoiceFiles(FProcIn.Path()), (std::vector<std::string>{FileName(1), FileName(2)}));
  EXPECT_EQ(InvoiceFiles(FCache.Path()), std::vector<std::string>{FileName(3)});

  // From 99999 the names go on with six digits: proc-in 100000 and cache 100001.
  ecm::ResetECMFileCounter(99999);
  ASSERT_TRUE(InvoiceWithLines().Post(false));
  EXPECT_TRUE(fs::exists(FProcIn.Path() / "invoice100000.xml"));
  EXPECT_TRUE(fs::exists(FCache.Path() / "invoice100001.xml"));
  // Nothing but the invoice files: no temporary file stays.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(FProcIn.Path())) ++files;
  // Three entries: the waiting file, invoice00002.xml and invoice100000.xml.
  EXPECT_EQ(files, 3u);
}

TEST_F(EcmExportTest, TheTemporaryFilesOfAnEarlierRunGoAndThoseOfThisRunStay) {
  // Left by a run killed while it wrote: half a document under a temporary name.
  for (const fs::path& folder : {FProcIn.Path(), FCache.Path()})
    std::ofstream(folder / ".ecm-Ab12Cd.tmp") << "<?xml version=\"1.0\"?><DOCUMENT><INV";
  // Same prefix and suffix, but not a name the export makes, so it must stay.
  std::ofstream(FProcIn.Path() / ".ecm-notours.tmp") << "not a name of the export";
  // The first export of this run removes the earlier run's temporary files from both folders.
  ASSERT_TRUE(InvoiceWithLines().Post(false));
  for (const fs::path& folder : {FProcIn.Path(), FCache.Path()})
    EXPECT_FALSE(fs::exists(folder / ".ecm-Ab12Cd.tmp")) << folder;
  EXPECT_TRUE(fs::exists(FProcIn.Path() / ".ecm-notours.tmp")) << "only the export's own names";
  EXPECT_EQ(InvoiceFiles(FProcIn.Path()), std::vector<std::string>{FileName(1)});
  Parse(testsupport::ReadAll(FProcIn.Path() / FileName(1)));
  // One of this run may be an export being written: a later export leaves it.
  std::ofstream(FProcIn.Path() / ".ecm-Wr1t1n.tmp") << "<?xml";
  // This second export leaves the new temporary file in place; the cleaning happened on the first
  // export only. Its file is number 3, because 2 went to the first export's cache copy.
  ASSERT_TRUE(InvoiceWithLines().Post(false));
  EXPECT_TRUE(fs::exists(FProcIn.Path() / ".ecm-Wr1t1n.tmp"));
  EXPECT_EQ(InvoiceFiles(FProcIn.Path()), (std::vector<std::string>{FileName(1), FileName(3)}));
}

// ---- Concurrency ----

TEST_F(EcmExportTest, EightFinalisationsAtOnceGetDistinctNumbersAndLoseNoFile) {
  constexpr int kThreads = 8;
  InstallProcessor();
  // Members are destroyed in reverse order, so each invoice goes before the wrapper it was created
  // on.
  struct TSession {
    std::unique_ptr<TRdaDBWrapper> Wrapper;
    std::unique_ptr<TInvoiceDAO> Invoice;
  };
  std::vector<TSession> sessions(kThreads);
  // Each session has its own wrapper and invoice. The threads share only the export's counter,
  // folders and processor.
  for (TSession& session : sessions) {
    session.Wrapper = FStore.NewWrapper();
    session.Invoice = CreateDAO<TInvoiceDAO>(5, session.Wrapper.get(), nullptr);
    ASSERT_TRUE(session.Invoice->Open());
    ASSERT_TRUE(session.Invoice->Insert());
    ASSERT_TRUE(session.Invoice->Items()->Open());
    ASSERT_TRUE(AddLine(*session.Invoice->Items(), {{"Lookup ALU", Variant("ALU-0003")}}));
  }
  const int32_t before = InvoicesThisMonth();

  // The latch holds every thread until all eight have arrived, so the posts start together.
  std::latch start(kThreads);
  std::atomic<int> posted{0};
  {
    // The jthreads join when this block ends, so every post has finished before the checks.
    std::vector<std::jthread> threads;
    for (TSession& session : sessions)
      threads.emplace_back([&, invoice = session.Invoice.get()] {
        start.arrive_and_wait();
        if (invoice->Post(false)) posted.fetch_add(1);
      });
  }

  EXPECT_EQ(posted.load(), kThreads);
  EXPECT_EQ(InvoicesThisMonth(), before + kThreads);
  // The proc-in files: those the processor runs took in and those still waiting.
  std::map<std::string, std::string> procIn;
  const std::vector<TProcessorRun> runs = ProcessorRuns();
  EXPECT_EQ(runs.size(), static_cast<size_t>(kThreads));
  // A file was either taken in by a run or is still waiting in proc-in. Keyed by name, each counts
  // once.
  for (const TProcessorRun& run : runs) procIn.insert(run.ProcIn.begin(), run.ProcIn.end());
  for (const std::string& name : InvoiceFiles(FProcIn.Path()))
    procIn[name] = testsupport::ReadAll(FProcIn.Path() / name);
  const std::vector<std::string> cache = InvoiceFiles(FCache.Path());
  ASSERT_EQ(procIn.size(), static_cast<size_t>(kThreads));
  ASSERT_EQ(cache.size(), static_cast<size_t>(kThreads));
  std::set<std::string> names(cache.begin(), cache.end());
  std::set<std::string> sids;
  for (const auto& [name, bytes] : procIn) {
    SCOPED_TRACE(name);
    names.insert(name);
    // No run took in a file half written.
    const pugi::xml_document doc = Parse(bytes);
    sids.insert(doc.child("DOCUMENT").child("INVOICES").child("INVOICE").attribute("invc_sid").value());
  }
  // Eight proc-in names plus eight cache names, all different: no number was given twice.
  EXPECT_EQ(names.size(), 2u * kThreads) << "every number once";
  // Eight distinct SIDs, so each proc-in file belongs to a different invoice.
  EXPECT_EQ(sids.size(), static_cast<size_t>(kThreads));
  // The invoices are destroyed here, before the sessions vector and its wrappers.
  for (TSession& session : sessions) session.Invoice.reset();
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
