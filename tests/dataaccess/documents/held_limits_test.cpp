/*
 * Tests the process-wide limits on held documents in a cache folder: a share per user, a count in
 * all, and an expiry age, given to SetHeldDocumentLimits in that order as these tests use them.
 * New documents go through WriteHeldFile or WriteHeldFiles, which throw EV8DAOLimit and write
 * nothing when a limit would be passed. Removing a document, or letting it expire, gives its place
 * back. The counts are shared by the whole process, so the fixture releases every file in its
 * folder and resets the limits when each test ends.
 */
#include "dataaccess/documents/held_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "dataaccess/documents/held_files.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "tests/common/support/temp_folder.h"

namespace tarvex::dataaccess::documents {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

class HeldLimitsTest : public ::testing::Test {
 protected:
  ~HeldLimitsTest() override {
    // The counts are the process's: what this test made goes with its folder.
    for (const auto& entry : fs::directory_iterator(FCache.Path())) ReleaseHeldDocument(entry.path().string());
    // Default limits go back in, so the limits one test sets do not reach the next.
    SetHeldDocumentLimits({});
  }
  // The folder's Dir() is joined to the name by plain concatenation, with no separator added.
  std::string File(const std::string& AName) const { return FCache.Dir() + AName; }
  // Writes with a default-constructed version, as the tests do for a file not yet written; the
  // version written is dropped and only the success flag is returned.
  bool WriteNew(const std::string& AName, const std::string& AOwner) {
    THeldFileVersion written;
    return WriteHeldFile(File(AName), "<held/>", {}, written, AOwner);
  }

  testsupport::TempFolder FCache;
};

TEST_F(HeldLimitsTest, ANewHeldDocumentBeyondItsUsersShareOrBeyondAllIsRefusedAndNotWritten) {
  // Two per user and three in all; the zero expiry is shown below to expire nothing.
  SetHeldDocumentLimits({2, 3, hours(0)});
  ASSERT_TRUE(WriteNew("INVOICE_1.xml", "ADA"));
  ASSERT_TRUE(WriteNew("SO_2.xml", "ADA"));
  // ADA already holds two, so the third write must throw, and the message must name the per-user
  // limit that refused it.
  try {
    WriteNew("INVOICE_3.xml", "ADA");
    ADD_FAILURE() << "a third held document of the user was written";
  } catch (const EV8DAOLimit& e) {
    EXPECT_NE(std::string(e.what()).find("HeldDocumentsPerUser=2"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(File("INVOICE_3.xml")));
  // A held document written again is no new one; another user has a share of its own, within all.
  THeldFileVersion version = CurrentHeldFile(File("INVOICE_1.xml")), written;
  EXPECT_TRUE(WriteHeldFile(File("INVOICE_1.xml"), "<held again/>", version, written, "ADA"));
  ASSERT_TRUE(WriteNew("INVOICE_4.xml", "CLERK"));
  EXPECT_THROW(WriteNew("INVOICE_5.xml", "CLERK"), EV8DAOLimit);
  // A batch that would pass the limits writes none of its files.
  std::vector<THeldFileWrite> batch = {{File("INVOICE_6.xml"), "<a/>", {}, {}, "EVE"},
                                       {File("INVOICE_7.xml"), "<b/>", {}, {}, "EVE"}};
  // With four in all, EVE's two would take the count from 3 to 5, so the batch is refused whole
  // and the count stays at 3.
  SetHeldDocumentLimits({5, 4, hours(0)});
  EXPECT_THROW(WriteHeldFiles(batch), EV8DAOLimit);
  EXPECT_FALSE(fs::exists(File("INVOICE_6.xml")));
  EXPECT_EQ(HeldDocumentsInAll(), 3);
  // A voided document gives its place back.
  EXPECT_EQ(RemoveHeldFile(File("SO_2.xml"), CurrentHeldFile(File("SO_2.xml"))), THeldFileRemoval::Removed);
  EXPECT_EQ(HeldDocumentsOf("ADA"), 1);
  EXPECT_TRUE(WriteNew("INVOICE_3.xml", "ADA"));
}

TEST_F(HeldLimitsTest, AHeldDocumentNoOneChangedForTheExpiryIsDeletedAndNothingElseIs) {
  ASSERT_TRUE(WriteNew("INVOICE_1.xml", "ADA"));
  { std::ofstream(File("INVOICE_2.xml")) << "<found at the start/>"; }
  for (const char* other : {"KEPT_1.answer", "held-work.abcdef.commit", "INVOICE_3.xml.finalising"})
    std::ofstream(File(other)) << "x";
  CountHeldDocuments(FCache.Dir());
  EXPECT_EQ(HeldDocumentsInAll(), 2);
  const auto now = std::chrono::system_clock::now();
  // With a 90-day expiry, nothing is old enough at 60 days. At 100 days both documents go, the
  // scanned one included, and both counts fall to zero.
  SetHeldDocumentLimits({10, 10, hours(24 * 90)});
  EXPECT_EQ(ExpireHeldDocuments(true, now + hours(24 * 60)), 0);
  EXPECT_EQ(ExpireHeldDocuments(true, now + hours(24 * 100)), 2);
  EXPECT_FALSE(fs::exists(File("INVOICE_1.xml")));
  EXPECT_FALSE(fs::exists(File("INVOICE_2.xml")));
  for (const char* other : {"KEPT_1.answer", "held-work.abcdef.commit", "INVOICE_3.xml.finalising"})
    EXPECT_TRUE(fs::exists(File(other))) << other;
  EXPECT_EQ(HeldDocumentsInAll(), 0);
  EXPECT_EQ(HeldDocumentsOf("ADA"), 0);
  // Without an expiry nothing goes.
  ASSERT_TRUE(WriteNew("INVOICE_4.xml", "ADA"));
  // A zero expiry removes nothing even after 1000 days.
  SetHeldDocumentLimits({10, 10, hours(0)});
  EXPECT_EQ(ExpireHeldDocuments(true, now + hours(24 * 1000)), 0);
  EXPECT_TRUE(fs::exists(File("INVOICE_4.xml")));
}

}  // namespace
}  // namespace tarvex::dataaccess::documents
