// The filters beyond the SID on a held invoice and a held sales order, through
// the REST API of the real TarvexV8 program: a read finds the document only
// when every filter holds for it, and a PUT or DELETE guarded by a filter
// that does not hold changes nothing. Each change is read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

// What a kind of held document is called in requests.
struct TDocumentKind {
  const char* Name;
  const char* Resource;
  const char* Wrapper;  // its collection element and its record element
  const char* Record;
  const char* SIDColumn;
  const char* SIDFilter;  // the filter that names one document, before its SID
  const char* Other;      // a second text column of the document
  const char* Date;       // a date column the document sets itself
  // The subsidiary filter its lines pass to it; the invoice's subsidiary is
  // no column of the document, so it holds no invoice back, held or stored.
  const char* Subsidiary;
  const char* ItemResource;  // its lines
};

const TDocumentKind kKinds[] = {
    {"Invoice", "invoice", "Invoices", "Invoice", "Invoice SID", "Invoice%20SID,EQ,", "Comment2", "Modified Date",
     nullptr, "invoiceitem"},
    {"SalesOrder", "so", "SalesOrders", "SalesOrder", "SO Sid", "SO%20Sid,EQ,", "Note", "Ordered Date", "sbs%20no",
     "soitem"},
};

std::string Escaped(std::string AText) {
  for (size_t at; (at = AText.find(' ')) != std::string::npos;) AText.replace(at, 1, "%20");
  for (size_t at; (at = AText.find('#')) != std::string::npos;) AText.replace(at, 1, "%23");
  return AText;
}

class E2EHeldFilterTest : public E2ERESTFixture, public ::testing::WithParamInterface<TDocumentKind> {
 protected:
  const TDocumentKind& Kind() const { return GetParam(); }

  // A new held document whose Comment1 is "01234" and whose second text
  // column is "1e3": texts that read as the numbers 1234 and 1000.
  std::string NewHeld() {
    const TDocumentKind& k = Kind();
    HttpReply created =
        Send("POST", std::string("/v1/rest/") + k.Resource,
             std::string("<") + k.Wrapper + "><" + k.Record +
                 "><ATT id=\"Held\">1</ATT><ATT id=\"Comment1\">01234</ATT><ATT id=\"" + k.Other +
                 "\">1e3</ATT></" + k.Record + "></" + k.Wrapper + ">");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, k.SIDColumn);
    EXPECT_EQ(sid.size(), 1u) << created.Body;
    return sid.empty() ? std::string() : sid[0];
  }
  // The query that names the document, with AExtra (column,op,value) after it.
  std::string Filters(const std::string& ASID, const std::string& AExtra = "") const {
    std::string filters = std::string("filters=") + Kind().SIDFilter + ASID;
    if (!AExtra.empty()) filters += ";" + Escaped(AExtra);
    return filters;
  }
  // The document's value of ACol as a read by its SID alone finds it; none when it is gone.
  std::vector<std::string> ReadBack(const std::string& ASID, const std::string& ACol) {
    return ReadColumn(Kind().Resource, ACol, Filters(ASID));
  }
  std::string UpdateBody(const std::string& AValue) const {
    const TDocumentKind& k = Kind();
    return std::string("<") + k.Wrapper + "><" + k.Record + "><ATT id=\"" + k.Other + "\">" + AValue +
           "</ATT></" + k.Record + "></" + k.Wrapper + ">";
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, E2EHeldFilterTest, ::testing::ValuesIn(kKinds),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Each extra filter, and whether the held document passes it: text columns
// compare as texts, numbers as numbers, dates as dates.
struct TFilterCase {
  std::string Extra;  // column,op,value; "$other" and "$date" stand for the kind's columns
  bool Found;
};

std::string ForKind(std::string AExtra, const TDocumentKind& AKind) {
  for (const auto& [mark, column] : {std::pair<std::string, std::string>{"$other", AKind.Other},
                                     std::pair<std::string, std::string>{"$date", AKind.Date}})
    if (AExtra.starts_with(mark)) AExtra.replace(0, mark.size(), column);
  return AExtra;
}

TEST_P(E2EHeldFilterTest, AReadFindsTheHeldDocumentOnlyWhenEveryFilterHolds) {
  const std::string sid = NewHeld();
  ASSERT_FALSE(sid.empty());
  const TFilterCase cases[] = {
      {"Comment1,EQ,01234", true},
      {"Comment1,EQ,1234", false},
      {"Comment1,NE,1234", true},
      {"Comment1,GT,1", false},  // as a number 1234 is greater
      {"Comment1,LT,1", true},
      {"Comment1,EQ,Nobody", false},
      {"$other,EQ,1e3", true},
      {"$other,EQ,1000", false},
      {"Status,EQ,2", true},
      {"Status,GT,2", false},
      {"Status,LT,3", true},
      {"$date,GE,2000-01-01", true},
      {"$date,LT,2000-01-01", false},
  };
  for (const TFilterCase& c : cases) {
    const std::string extra = ForKind(c.Extra, Kind());
    SCOPED_TRACE(extra);
    const std::vector<std::string> found = ReadColumn(Kind().Resource, Kind().SIDColumn, Filters(sid, extra));
    EXPECT_EQ(found, c.Found ? std::vector<std::string>{sid} : std::vector<std::string>{});
  }
}

TEST_P(E2EHeldFilterTest, AGuardThatDoesNotHoldChangesNothingAndOneThatHoldsIsObeyed) {
  const std::string sid = NewHeld();
  ASSERT_FALSE(sid.empty());
  const std::string uri = std::string("/v1/rest/") + Kind().Resource + "?";
  const char* refused[] = {"Comment1,EQ,Nobody", "Comment1,EQ,1234", "Status,GT,2", "$date,LT,2000-01-01"};
  for (const char* guard : refused) {
    const std::string extra = ForKind(guard, Kind());
    SCOPED_TRACE(extra);
    // As for a record of the store that fails the guard.
    const auto unchanged = [&] { EXPECT_EQ(ReadBack(sid, Kind().Other), std::vector<std::string>{"1e3"}); };
    ExpectEachAnswers({{"PUT", uri + Filters(sid, extra), UpdateBody("changed")}}, 404, "Matching record not found",
                      unchanged);
    ExpectEachAnswers({{"DELETE", uri + Filters(sid, extra), ""}}, 404, "Row not found", unchanged);
  }

  const std::string holds = "Comment1,EQ,01234";
  HttpReply put = Send("PUT", uri + Filters(sid, holds), UpdateBody("changed"));
  EXPECT_EQ(put.Status, 200) << put.Body;
  EXPECT_EQ(ReadBack(sid, Kind().Other), std::vector<std::string>{"changed"});
  HttpReply removed = Send("DELETE", uri + Filters(sid, holds));
  EXPECT_EQ(removed.Status, 200) << removed.Body;
  EXPECT_EQ(ReadBack(sid, Kind().SIDColumn), std::vector<std::string>{});
}

TEST_P(E2EHeldFilterTest, ARequestForTheLinesFindsTheHeldDocumentOnlyWhenItsFiltersHold) {
  const std::string sid = NewHeld();
  ASSERT_FALSE(sid.empty());
  const std::string lines = std::string("/v1/rest/") + Kind().ItemResource + "?filters=";
  HttpReply held = Send("GET", lines + Kind().SIDFilter + sid);
  EXPECT_EQ(held.Status, 200) << held.Body;
  if (!Kind().Subsidiary) GTEST_SKIP() << "no filter of the lines beyond the SID can fail the document";
  HttpReply same = Send("GET", lines + Kind().Subsidiary + ",EQ,1;" + Kind().SIDFilter + sid);
  EXPECT_EQ(same.Status, 200) << same.Body;
  ExpectEachAnswers({{"GET", lines + Kind().Subsidiary + ",EQ,2;" + Kind().SIDFilter + sid, ""}}, 404,
                    "Matching record not found");
}

}  // namespace
}  // namespace tarvex::server::testing
