// REST operations run end to end: generated scripts on the worker pool, the
// Retail Pro 8 processor and the seeded demo store.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/serializer.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "rest/bo_factory.h"
#include "tests/dataaccess/rda_fixture.h"
#include "tests/rest/request_bo.h"

using namespace tarvex::rest;
using tarvex::common::TAcceptType;

namespace {

namespace rda2 = tarvex::rda2;
using Record = std::vector<std::pair<std::string, std::string>>;

// The customer object's type as the factory knows it, and the table field numbers StoredCustomers
// reads for the sid and the two names.
constexpr int32_t kCustomer = 5;
constexpr int32_t kCustSidField = 245;
constexpr int32_t kFirstNameField = 212;
constexpr int32_t kLastNameField = 213;

// Escapes only quote and backslash. Every other character, line breaks included, is written as it
// stands, which is how the refusal tests put CR and LF into body values.
std::string JSONText(const std::string& AText) {
  std::string out = "\"";
  for (char c : AText) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A JSON body of the records, as a client sends it.
std::string JSONBody(const std::vector<Record>& ARecords) {
  // The collection key is always Customers whatever the object is, and fields keep their order
  // within each record. An empty Record is written as {}.
  std::string body = "{\"Customers\":[";
  for (size_t r = 0; r < ARecords.size(); ++r) {
    if (r > 0) body += ',';
    body += '{';
    for (size_t f = 0; f < ARecords[r].size(); ++f) {
      if (f > 0) body += ',';
      body += JSONText(ARecords[r][f].first) + ":" + JSONText(ARecords[r][f].second);
    }
    body += '}';
  }
  return body + "]}";
}

// The records of a GET body, read as a client reads them: XML as it stands,
// JSON once its collection name is quoted and the whole enclosed in braces.
std::vector<Record> ParseBody(TAcceptType AFormat, std::string ABody) {
  while (!ABody.empty() && ABody.back() == '\r') ABody.pop_back();
  // XML bodies are read as they come. A JSON body such as Customer:[...] becomes
  // {"Customer":[...]} by quoting the text before its first colon and wrapping the whole in
  // braces.
  std::string format = "XML";
  if (AFormat == TAcceptType::atJSON) {
    format = "JSON";
    const size_t colon = ABody.find(':');
    ABody = "{\"" + ABody.substr(0, colon) + "\"" + ABody.substr(colon) + "}";
  }
  std::istringstream stream(ABody);
  // The reader is given the customer resource's names, so ParseBody is meant for customer GETs
  // only.
  auto reader =
      tarvex::common::DeserializerFactory().CreateDeserializer(format, stream, "Customers", "Customer");
  std::vector<Record> records;
  // Each record becomes its name/value pairs in the order the reader yields them, with each value
  // turned to text. Records therefore compare as ordered lists, as in ReadByRecordID.
  for (reader->First(); !reader->EndOfCollection(); reader->Next()) {
    Record record;
    std::string name;
    tarvex::common::Variant value;
    while (!reader->EndOfRecord()) {
      reader->GetNameAndValue(name, value);
      record.emplace_back(name, tarvex::common::VariantToText(value));
    }
    records.push_back(record);
  }
  return records;
}

// The id in the answer of a POST or PUT in XML.
std::string AnsweredID(const TRESTResponseInfo& AResponse) {
  // The id is the text between the first '> and the first </ATT>; for example, <ATT id='Cust
  // Sid'>123</ATT> gives 123. If either marker is missing the result is "".
  const std::string& text = AResponse.ContentText;
  const size_t start = text.find("'>");
  const size_t end = text.find("</ATT>");
  if (start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start + 2, end - start - 2);
}

// Each test gets its own seeded store, a fault injector shared with the servers the scoped factory
// creates, one wrapper for ordinary requests, and a factory with the REST classes registered.
class RESTStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: FStore, FFaults, FServers, FWrapper, FFactory.
  // FFaults therefore exists before FServers captures it, and FWrapper is made from FStore while
  // the fault-injecting server factory is already in place.
  RESTStoreTest()
      : FFaults(std::make_shared<rda2::RdaFaultInjector>()),
        FServers([faults = FFaults] { return rda2::CreateSqliteRdaServer({faults}); }),
        FWrapper(FStore.NewWrapper()) {
    RegisterRESTBOClasses(FFactory);
  }

  // A null AWrapper means the fixture's own connection. Concurrency tests pass one wrapper per
  // thread instead.
  std::unique_ptr<TAbstractRESTBO> NewBO(int32_t AType, TAcceptType AFormat, const std::string& ACols,
                                         const std::string& AFilters, const std::string& AStart = "",
                                         const std::string& ALimit = "",
                                         tarvex::dataaccess::TRdaDBWrapper* AWrapper = nullptr) {
    return tarvex::rest::testing::NewRequestBO(FFactory, AType, AWrapper ? AWrapper : FWrapper.get(), AFormat,
                                               ACols, AFilters, AStart, ALimit);
  }

  // GET always goes to the customer object, with the start and limit passed as texts.
  TRESTResponseInfo Get(TAcceptType AFormat, const std::string& ACols, const std::string& AFilters,
                        const std::string& AStart = "", const std::string& ALimit = "") {
    TRESTResponseInfo response;
    NewBO(kCustomer, AFormat, ACols, AFilters, AStart, ALimit)->ReadRows(response);
    return response;
  }

  // DELETE always asks for XML and lists no columns; only the filters choose the record.
  TRESTResponseInfo Delete(const std::string& AFilters, int32_t AType = kCustomer) {
    TRESTResponseInfo response;
    NewBO(AType, TAcceptType::atXML, "", AFilters)->DeleteRow(response);
    return response;
  }

  // A POST (APut false) or PUT of a JSON body, record by record, as the
  // request handler runs it; without the handler's enclosing element.
  TRESTResponseInfo Write(bool APut, const std::string& AFilters, const std::vector<Record>& ARecords,
                          TAcceptType AFormat = TAcceptType::atXML, int32_t AType = kCustomer) {
    auto bo = NewBO(AType, AFormat, "", AFilters);
    std::istringstream stream(JSONBody(ARecords));
    auto reader = tarvex::common::DeserializerFactory().CreateDeserializer("JSON", stream, bo->PluralName(),
                                                                           bo->SingularName());
    TRESTResponseInfo response;
    // The response starts at 500, so a body with no records, where the loop never runs, answers
    // 500.
    response.ResponseNo = 500;
    // Every record reuses the same object and response. How the answer combines several records is
    // left to CreateRow and UpdateRow, as SeveralRecordsAnswerTheFirstFailure pins down.
    for (reader->First(); !reader->EndOfCollection(); reader->Next()) {
      bo->SetAttributeValues(*reader);
      if (APut)
        bo->UpdateRow(response);
      else
        bo->CreateRow(response);
    }
    return response;
  }

  // The customers as the store holds them: sid -> (first name, last name),
  // read past the server on a connection of its own.
  std::map<std::string, std::pair<std::string, std::string>> StoredCustomers() {
    // Opens a server and login of its own on the store's folder, outside the fixture's wrapper.
    // The table is released in the inner block before Logout.
    auto db = rda2::CreateSqliteRdaServer();
    db->Login(FStore.Folder(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    std::map<std::string, std::pair<std::string, std::string>> customers;
    {
      auto table = db->OpenTable(2);
      table->Open();
      auto doc = table->Document();
      // The map is keyed by the sid as text, so rows that share a sid text count once, and a row
      // with sid 0 is keyed "0".
      for (; !table->Eof(); table->Next()) {
        auto text = [&](int32_t field) { return tarvex::common::VariantToText(doc->Field(field)->Value()); };
        customers[text(kCustSidField)] = {text(kFirstNameField), text(kLastNameField)};
      }
    }
    db->Logout();
    return customers;
  }

  tarvex::dataaccess::testing::TSeededStore FStore;
  // Shared with the servers, so a test can arm FailTransient, RefuseNextDelete or FailPostAfter
  // before sending its request.
  std::shared_ptr<rda2::RdaFaultInjector> FFaults;
  rda2::ScopedRda2ServerFactory FServers;
  std::unique_ptr<tarvex::dataaccess::TRdaDBWrapper> FWrapper;
  TBOFactory FFactory;
};

}  // namespace

// ---- GET ----

TEST_F(RESTStoreTest, ReadBodiesInEveryRepresentation) {
  // The first two customers of the walk.
  struct {
    TAcceptType format;
    // An empty Company appears as a self-closing element in XML, "" in JSON, and nothing after the
    // last comma in CSV. Every body ends in two CRs.
    const char* body;
  } kCases[] = {
      {TAcceptType::atXML,
       "<Customers><Customer><ATT0 id=\"Cust Sid\">10000003</ATT0><ATT1 id=\"First Name\">David</ATT1>"
       "<ATT2 id=\"Company\">Dalton Trading</ATT2></Customer><Customer><ATT0 id=\"Cust Sid\">10000020</ATT0>"
       "<ATT1 id=\"First Name\">Anna</ATT1><ATT2 id=\"Company\"/></Customer></Customers>\r\r"},
      {TAcceptType::atJSON,
       "Customer:[{\"Cust Sid\":\"10000003\",\"First Name\":\"David\",\"Company\":\"Dalton Trading\"},"
       "{\"Cust Sid\":\"10000020\",\"First Name\":\"Anna\",\"Company\":\"\"}]\r\r"},
      {TAcceptType::atCSV,
       "\"Cust Sid\",\"First Name\",\"Company\"\r\n10000003,David,Dalton Trading\r\n10000020,Anna,\r\r"},
  };
  for (const auto& c : kCases) {
    TRESTResponseInfo r = Get(c.format, "Cust Sid,First Name,Company", "", "", "2");
    EXPECT_EQ(r.ResponseNo, 200);
    EXPECT_EQ(r.ContentText, c.body);
    // ContentLength counts every byte of ContentText, the trailing CRs included.
    EXPECT_EQ(r.ContentLength, static_cast<int64_t>(r.ContentText.size()));
  }
}

TEST_F(RESTStoreTest, ReadWithoutRecordsGivesHeaderAndFooterOnly) {
  // One filter matches no row by search and the other names an id with no record. Both must give
  // only the format's empty frame.
  for (const char* filters : {"Last Name,EQ,Nobody", "Cust Sid,EQ,999"}) {
    EXPECT_EQ(Get(TAcceptType::atXML, "Cust Sid,First Name", filters).ContentText,
              "<Customers></Customers>\r\r");
    EXPECT_EQ(Get(TAcceptType::atJSON, "Cust Sid,First Name", filters).ContentText, "Customer:[]\r\r");
    EXPECT_EQ(Get(TAcceptType::atCSV, "Cust Sid,First Name", filters).ContentText,
              "\"Cust Sid\",\"First Name\"\r\r");
  }
}

TEST_F(RESTStoreTest, ReadByRecordID) {
  // The id filter is in lower case. Start 5 would skip past a single row if paging applied, so
  // getting exactly one row back shows that a located record ignores paging.
  auto records =
      ParseBody(TAcceptType::atXML,
                Get(TAcceptType::atXML, "Cust Sid,First Name", "cust sid,eq,10000021", "5", "1").ContentText);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Record{{"Cust Sid", "10000021"}, {"First Name", "Ben"}}));
}

TEST_F(RESTStoreTest, ReadListsEveryRecordOfTheStore) {
  // On a connection whose customer object has never been opened.
  auto wrapper = FStore.NewWrapper();
  TRESTResponseInfo r;
  NewBO(kCustomer, TAcceptType::atXML, "Cust Sid", "", "", "", wrapper.get())->ReadRows(r);
  // Compared with a count taken directly from the table, so the walk must reach every row.
  EXPECT_EQ(ParseBody(TAcceptType::atXML, r.ContentText).size(), StoredCustomers().size());
}

TEST_F(RESTStoreTest, ReadWithoutFiltersSkipsACustomerWithoutSid) {
  // Stored past the server, first in the Last Name order the read walks in.
  {
    auto db = rda2::CreateSqliteRdaServer();
    db->Login(FStore.Folder(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    {
      auto table = db->OpenTable(2);
      table->Open();
      table->Insert();
      auto doc = table->Document();
      doc->Field(kCustSidField)->SetValue(tarvex::common::Variant(0));
      doc->Field(kLastNameField)->SetValue(tarvex::common::Variant("Aaron"));
      table->Post();
    }
    db->Logout();
  }
  // With no filters the walk passes over the sid-0 row, so the GET returns one record fewer than
  // StoredCustomers, which does count it.
  const auto records = ParseBody(TAcceptType::atXML, Get(TAcceptType::atXML, "Last Name", "").ContentText);
  EXPECT_EQ(records.size(), StoredCustomers().size() - 1);
  // Only Last Name was asked for, so each record's first field is the last name.
  for (const Record& r : records) EXPECT_NE(r.at(0).second, "Aaron");
}

TEST_F(RESTStoreTest, Paging) {
  // Returns the Cust Sid values of a JSON GET for the given start and limit texts.
  auto ids = [&](const std::string& AStart, const std::string& ALimit) {
    std::vector<std::string> result;
    for (const Record& r :
         ParseBody(TAcceptType::atJSON, Get(TAcceptType::atJSON, "Cust Sid", "", AStart, ALimit).ContentText))
      result.push_back(r.at(0).second);
    return result;
  };
  const std::vector<std::string> all = ids("", "");
  ASSERT_GE(all.size(), 6u);
  // A limit of 0, -1 or 2147483647 means no limit, and start 1 is the first record.
  EXPECT_EQ(ids("", "0"), all);
  EXPECT_EQ(ids("1", "-1"), all);
  EXPECT_EQ(ids("", "2147483647"), all);
  EXPECT_EQ(ids("", "1"), std::vector<std::string>(all.begin(), all.begin() + 1));
  // Start counts from 1: start 3 with limit 2 gives the third and fourth ids, all[2] and all[3].
  EXPECT_EQ(ids("3", "2"), std::vector<std::string>(all.begin() + 2, all.begin() + 4));
  EXPECT_EQ(ids("3", ""), std::vector<std::string>(all.begin() + 2, all.end()));
  // A start equal to the record count gives the last record alone, and one past it gives none.
  EXPECT_EQ(ids(std::to_string(all.size()), "5"), std::vector<std::string>{all.back()});
  EXPECT_TRUE(ids(std::to_string(all.size() + 1), "").empty());
}

TEST_F(RESTStoreTest, ReadFailures) {
  // Purchase orders are a resource that Retail Pro 8 does not serve.
  TRESTResponseInfo r;
  // Type 30 answers 501, and its text carries no trailing CRs.
  NewBO(30, TAcceptType::atXML, "Po Sid", "")->ReadRows(r);
  EXPECT_EQ(r.ResponseNo, 501);
  EXPECT_EQ(r.ContentText, "Not supported");
  // A representation without a record format makes the record command fail.
  r = Get(TAcceptType::atHTML, "Cust Sid", "");
  EXPECT_EQ(r.ResponseNo, 500);
  EXPECT_EQ(r.ContentText, "Error processing request");
  // 24 is the length of "Error processing request", which also carries no trailing CRs on GET.
  EXPECT_EQ(r.ContentLength, 24);
  // The open fails twice: once, and once more on the retry.
  FFaults->FailTransient(rda2::RdaFaultPoint::Open, 2);
  r = Get(TAcceptType::atXML, "Cust Sid", "");
  // On GET, an open that fails on the retry as well answers 400, while DELETE in
  // WriteFailureBodies answers 500 for the same fault.
  EXPECT_EQ(r.ResponseNo, 400);
  EXPECT_TRUE(r.ContentText.starts_with("Unable to open BO.  Open status=")) << r.ContentText;
}

// ---- POST, PUT, DELETE ----

TEST_F(RESTStoreTest, PostPutDeleteRoundTrip) {
  const size_t before = StoredCustomers().size();
  TRESTResponseInfo posted = Write(false, "", {{{"First Name", "Ann"}, {"Last Name", "Lee"}}});
  EXPECT_EQ(posted.ResponseNo, 200);
  // The new id is read from the XML answer, which names it under Cust Sid.
  const std::string id = AnsweredID(posted);
  EXPECT_EQ(posted.ContentText,
            "<Customers><Customer><ATT id='Cust Sid'>" + id + "</ATT></Customer></Customers>\r\r");
  ASSERT_EQ(StoredCustomers().size(), before + 1);
  EXPECT_EQ(StoredCustomers().at(id), std::make_pair(std::string("Ann"), std::string("Lee")));

  // The other representations of the answer.
  TRESTResponseInfo json = Write(false, "", {{{"First Name", "Bo"}}}, TAcceptType::atJSON);
  EXPECT_TRUE(json.ContentText.starts_with("Customer:[{\"Cust Sid\":\"")) << json.ContentText;
  TRESTResponseInfo csv = Write(false, "", {{{"First Name", "Cy"}}}, TAcceptType::atCSV);
  int64_t csvID = 0;
  // The CSV answer is the bare id followed by two CRs, which the substring drops before parsing.
  EXPECT_TRUE(tarvex::common::TryParseInt64(csv.ContentText.substr(0, csv.ContentText.size() - 2), csvID))
      << csv.ContentText;

  TRESTResponseInfo put = Write(true, "Cust Sid,EQ," + id, {{{"Last Name", "Lane"}}});
  EXPECT_EQ(put.ResponseNo, 200);
  // A PUT answers the id of the record it located, so its body equals the POST's body for the same
  // record.
  EXPECT_EQ(put.ContentText, posted.ContentText);
  EXPECT_EQ(StoredCustomers().at(id).second, "Lane");

  TRESTResponseInfo deleted = Delete("Cust Sid,EQ," + id);
  EXPECT_EQ(deleted.ResponseNo, 200);
  // A successful DELETE answers only the two CRs.
  EXPECT_EQ(deleted.ContentText, "\r\r");
  EXPECT_EQ(StoredCustomers().count(id), 0u);
}

TEST_F(RESTStoreTest, WriteFailureBodies) {
  // An id with no record answers 404, with different texts for DELETE and PUT.
  TRESTResponseInfo r = Delete("Cust Sid,EQ,999");
  EXPECT_EQ(r.ResponseNo, 404);
  EXPECT_EQ(r.ContentText, "Row not found\r\r");

  r = Write(true, "Cust Sid,EQ,999", {{{"Last Name", "x"}}});
  EXPECT_EQ(r.ResponseNo, 404);
  EXPECT_EQ(r.ContentText, "Matching record not found\r\r");

  FFaults->RefuseNextDelete();
  // When the store refuses the delete, the answer is 409 and the record stays.
  r = Delete("Cust Sid,EQ,10000002");
  EXPECT_EQ(r.ResponseNo, 409);
  EXPECT_EQ(r.ContentText, "Conflict, record could not be deleted. UNABLETODELETE\r\r");
  EXPECT_EQ(StoredCustomers().count("10000002"), 1u);

  FFaults->FailPostAfter(0);
  // When the post fails on PUT, the answer is 500 and the stored last name is unchanged.
  r = Write(true, "Cust Sid,EQ,10000002", {{{"Last Name", "x"}}});
  EXPECT_EQ(r.ResponseNo, 500);
  EXPECT_TRUE(r.ContentText.starts_with("Unable to post to primary BO. Post status=")) << r.ContentText;
  EXPECT_NE(StoredCustomers().at("10000002").second, "x");

  FFaults->FailTransient(rda2::RdaFaultPoint::Open, 2);
  // This is the same open fault as in ReadFailures, but DELETE answers 500.
  r = Delete("Cust Sid,EQ,10000002");
  EXPECT_EQ(r.ResponseNo, 500);
  EXPECT_TRUE(r.ContentText.starts_with("Unable to open BO.  Open status=")) << r.ContentText;

  // Retail Pro 8 does not serve purchase orders: the script ends in an error.
  r = Write(false, "", {{{"Po Sid", "1"}}}, TAcceptType::atXML, 30);
  EXPECT_EQ(r.ResponseNo, 500);
  EXPECT_EQ(r.ContentText, "Error processing request\r\r");
}

// ---- Request texts never act as script ----

TEST_F(RESTStoreTest, RequestValuesAreStoredAndReadBackUnchanged) {
  // Texts that look like script calls, operators, quotes, booleans, variable names or padding,
  // plus bytes outside ASCII; each must be stored and read back unchanged.
  const std::string kValues[] = {"Delete(19)",   "Delete( BOHandle )",
                                 "O'Brien",      "a + b",
                                 "x = y",        "trail\\",
                                 "it\\'s",       "null",
                                 "TRUE",         "  padded  ",
                                 "[bracket",     "semi;colon",
                                 "CHR(65)",      "RESPONSECODE",
                                 "FILTERVALUE0", "\xE9t\xE9 \xFF"};
  const size_t before = StoredCustomers().size();
  for (const std::string& value : kValues) {
    // Each value is POSTed into both name fields, checked in the table, read back by GET in XML
    // and JSON, changed by PUT, and used as a filter where filters can carry it.
    TRESTResponseInfo posted = Write(false, "", {{{"First Name", value}, {"Last Name", value}}});
    ASSERT_EQ(posted.ResponseNo, 200) << value;
    const std::string id = AnsweredID(posted);
    EXPECT_EQ(StoredCustomers().at(id), std::make_pair(value, value)) << value;
    for (TAcceptType format : {TAcceptType::atXML, TAcceptType::atJSON}) {
      auto records = ParseBody(format, Get(format, "First Name", "Cust Sid,EQ," + id).ContentText);
      ASSERT_EQ(records.size(), 1u) << value;
      EXPECT_EQ(records[0].at(0).second, value) << value;
    }
    // PUT carries it the same way.
    EXPECT_EQ(Write(true, "Cust Sid,EQ," + id, {{{"Last Name", "changed " + value}}}).ResponseNo, 200);
    EXPECT_EQ(StoredCustomers().at(id).second, "changed " + value);
    // As a filter value (filters may hold no "(", are read at ";", and a value
    // that begins with "[" is no filter the command set takes).
    if (value.find_first_of("(;") == std::string::npos && value[0] != '[') {
      auto found =
          ParseBody(TAcceptType::atXML,
                    Get(TAcceptType::atXML, "Cust Sid", "First Name,EQ,\"" + value + "\"").ContentText);
      ASSERT_EQ(found.size(), 1u) << value;
      EXPECT_EQ(found[0].at(0).second, id) << value;
    }
  }
  // Every value added exactly one record, so nothing was lost or doubled along the way.
  EXPECT_EQ(StoredCustomers().size(), before + std::size(kValues));
}

TEST_F(RESTStoreTest, TextsWithLineBreaksOrQuotesAreRefused) {
  const auto before = StoredCustomers();
  // Quotes around a variable name, CR LF, LF alone and CR alone.
  const std::string kTexts[] = {"A\"+RESPONSECODE+\"B", "two\r\nlines", "line\nfeed", "carriage\rreturn"};
  for (const std::string& text : kTexts) {
    // Each text is refused as a POST value, a PUT value, an attribute name and a column name.
    TRESTResponseInfo r = Write(false, "", {{{"Last Name", text}}});
    EXPECT_EQ(r.ResponseNo, 400) << text;
    EXPECT_TRUE(r.ContentText.starts_with("Invalid request")) << r.ContentText;
    EXPECT_EQ(Write(true, "Cust Sid,EQ,10000001", {{{"Last Name", text}}}).ResponseNo, 400);
    EXPECT_EQ(Write(false, "", {{{text, "x"}}}).ResponseNo, 400);
    EXPECT_EQ(Get(TAcceptType::atXML, "Cust Sid," + text, "").ResponseNo, 400);
  }
  // A quoted filter field can carry a doubled quote.
  EXPECT_EQ(Get(TAcceptType::atXML, "Cust Sid", "Last Name,EQ,\"a\"\"b\"").ResponseNo, 400);
  EXPECT_EQ(Delete("Cust Sid,EQ,\"1\"\"\"").ResponseNo, 400);
  // After all the refusals, the store is unchanged.
  EXPECT_EQ(StoredCustomers(), before);
}

TEST_F(RESTStoreTest, ChangesNeedAnEqualityFilterOnTheRecordID) {
  const auto before = StoredCustomers();
  // No filter, another column, a non-EQ operator on the id, and a misspelt column name are all
  // refused.
  const char* kFilters[] = {"", "Last Name,EQ,a", "Cust Sid,NE,10000001", "Cust Sid,GT,1",
                            "Custsid,EQ,10000001"};
  for (const char* filters : kFilters) {
    TRESTResponseInfo r = Delete(filters);
    EXPECT_EQ(r.ResponseNo, 400) << filters;
    EXPECT_EQ(r.ContentText, "Invalid request: an EQ filter on Cust Sid is required") << filters;
    r = Write(true, filters, {{{"Last Name", "Overwritten"}}});
    EXPECT_EQ(r.ResponseNo, 400) << filters;
    // The PUT answer adds the two CRs that the DELETE answer lacks.
    EXPECT_EQ(r.ContentText, "Invalid request: an EQ filter on Cust Sid is required\r\r") << filters;
  }
  EXPECT_EQ(StoredCustomers(), before);
}

TEST_F(RESTStoreTest, ChildChangesNeedTheirParentsFilter) {
  struct {
    int32_t type;
    const char* filters;
    const char* problem;  // "" when the request may run
  } kCases[] = {
      {32, "Item_Pos,EQ,1", "Invoice SID or Invoice Number"},
      {32, "invoice sid,EQ,5;Item_Pos,EQ,1", "Invoice SID or Invoice Number"},
      {32, "Invoice SID,GT,5;Item_Pos,EQ,1", "Invoice SID or Invoice Number"},
      {19, "TENDER_NO,EQ,1", "Invoice SID or Invoice Number"},
      {20, "Pos,EQ,1", "SO Sid or SO Number"},
      {42, "Invoice Number,EQ,1", "SO Sid or SO Number"},
      {32, "Invoice SID,EQ,5", "Item_Pos"},
  };
  for (const auto& c : kCases) {
    const std::string expected =
        std::string("Invalid request: an EQ filter on ") + c.problem + " is required";
    TRESTResponseInfo r;
    NewBO(c.type, TAcceptType::atXML, "", c.filters)->DeleteRow(r);
    EXPECT_EQ(r.ResponseNo, 400) << c.filters;
    EXPECT_EQ(r.ContentText, expected) << c.filters;
    r = Write(true, c.filters, {{{"Qty", "2"}}}, TAcceptType::atXML, c.type);
    EXPECT_EQ(r.ContentText, expected + "\r\r") << c.filters;
    // POST is checked only for the parent-filter cases; the Item_Pos case is checked for DELETE
    // and PUT alone.
    if (std::string(c.problem) != "Item_Pos") {
      r = Write(false, c.filters, {{{"Qty", "2"}}}, TAcceptType::atXML, c.type);
      EXPECT_EQ(r.ContentText, expected + "\r\r") << c.filters;
    }
  }
}

// A document's lines are chosen by their document's filters and, one line,
// by its record id: any other filter (a column of the lines, a parent filter
// named in another letter case) would be passed over and answer every line.
TEST_F(RESTStoreTest, AFilterALineObjectCannotApplyIsRefusedNotPassedOver) {
  struct {
    int32_t type;
    const char* filters;
    const char* passedOver;  // "" when every filter is applied
  } kCases[] = {
      {32, "Invc_Sid,EQ,30002228", "Invc_Sid"},
      {32, "Invoice SID,EQ,5;Qty,GT,1", "Qty"},
      {32, "invoice sid,EQ,5", "invoice sid"},
      {32, "Invoice SID,EQ,5;Item_Pos,GT,1", "Item_Pos"},
      {32, "Invoice SID,EQ,5;Item_Pos,EQ,1;Item_Pos,EQ,2", "Item_Pos"},
      {19, "Invoice SID,EQ,5;Amount,EQ,1", "Amount"},
      {20, "SO Sid,EQ,5;Pos,EQ,1;Qty,EQ,1", "Qty"},
      {32, "Subsidiary Number,EQ,1;Invoice SID,EQ,5;Invoice Number,EQ,7;Created Date,GE,2020-01-01;Item_Pos,EQ,1", ""},
      {20, "sbs no,EQ,1;SO Sid,EQ,5;SO Number,EQ,3;Pos,EQ,1", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filters);
    TRESTResponseInfo r;
    NewBO(c.type, TAcceptType::atXML, "", c.filters)->ReadRows(r);
    // An empty passedOver marks a filter set in which every filter applies. Such a read must not
    // be refused for a passed-over filter, whatever else the answer says.
    if (*c.passedOver == 0) {
      EXPECT_EQ(r.ContentText.find("cannot be applied"), std::string::npos) << r.ContentText;
      continue;
    }
    EXPECT_EQ(r.ResponseNo, 400);
    EXPECT_TRUE(r.ContentText.starts_with(std::string("Invalid request: the filter on \"") + c.passedOver +
                                          "\" cannot be applied"))
        << r.ContentText;
  }
}

TEST_F(RESTStoreTest, SeveralRecordsAnswerTheFirstFailure) {
  // Failed first, then good: the failure's status, and the failed record named.
  TRESTResponseInfo r = Write(false, "", {{{"Last Name", "bad\"quote"}}, {{"Last Name", "Good"}}});
  EXPECT_EQ(r.ResponseNo, 400);
  // Records are numbered from 1. The failure is named first, and the good record's answer follows
  // it.
  EXPECT_TRUE(r.ContentText.starts_with("Record 1 failed (400): Invalid request")) << r.ContentText;
  EXPECT_NE(r.ContentText.find("<Customers><Customer><ATT id='Cust Sid'>"), std::string::npos)
      << r.ContentText;

  // Good, failed, failed: the first failure's status.
  r = Write(true, "Cust Sid,EQ,10000003",
            {{{"Last Name", "One"}}, {{"Last Name", "x\ny"}}, {{"Nosuch", "\""}}});
  EXPECT_EQ(r.ResponseNo, 400);
  EXPECT_TRUE(r.ContentText.starts_with("<Customers>")) << r.ContentText;
  EXPECT_NE(r.ContentText.find("\r\rRecord 2 failed (400): "), std::string::npos) << r.ContentText;
  EXPECT_NE(r.ContentText.find("\r\rRecord 3 failed (400): "), std::string::npos) << r.ContentText;
  EXPECT_EQ(r.ContentLength, static_cast<int64_t>(r.ContentText.size()));
  // The first record's change is kept even though later records fail.
  EXPECT_EQ(StoredCustomers().at("10000003").second, "One");

  // All good: 200, and no record named.
  r = Write(false, "", {{{"Last Name", "A"}}, {{"Last Name", "B"}}});
  EXPECT_EQ(r.ResponseNo, 200);
  EXPECT_EQ(r.ContentText.find("Record"), std::string::npos);
}

TEST_F(RESTStoreTest, FiltersTheObjectsCannotEvaluateAreRefusedForEveryMethod) {
  const auto before = StoredCustomers();
  struct {
    const char* filters;
    const char* named;  // the text the answer names the filter by
  } kCases[] = {
      {"Cust Sid,EQ,(10000001)", "Cust Sid,EQ,(10000001)"},
      {"Cust Sid,EQ,10000001;First Name,EQ,f(x)", "Cust Sid,EQ,10000001;First Name,EQ,f(x)"},
      {"Last Name,IN,a,b", "Last Name,IN,a,b"},
      {"Cust Sid,EQ,10000001;Cust Sid,OS,1,2", "Cust Sid,OS,1,2"},
      {"Cust Sid,XX,10000001", "Cust Sid,XX,10000001"},
      {"Last Name,GELE,a", "Last Name,GELE,a"},
      {"Cust Sid,EQ,10000001;Last Name,OR,a", "Last Name,OR,a"},
  };
  // GET names the filter text: the whole list when it holds a parenthesis, otherwise only the
  // offending filter, as in Cust Sid,OS,1,2.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filters);
    TRESTResponseInfo read = Get(TAcceptType::atXML, "Cust Sid", c.filters);
    EXPECT_EQ(read.ResponseNo, 400);
    EXPECT_TRUE(read.ContentText.starts_with("Invalid request: the filter \"" + std::string(c.named) + "\""))
        << read.ContentText;
    EXPECT_EQ(Delete(c.filters).ResponseNo, 400);
    EXPECT_EQ(Write(true, c.filters, {{{"Last Name", "Overwritten"}}}).ResponseNo, 400);
    EXPECT_EQ(Write(false, c.filters, {{{"Last Name", "Added"}}}).ResponseNo, 400);
  }
  EXPECT_EQ(StoredCustomers(), before);
  // The operators the objects evaluate still serve.
  for (const char* filters : {"Last Name,LK,L", "Cust Sid,GE,10000001", "Company,NN"})
    EXPECT_EQ(Get(TAcceptType::atXML, "Cust Sid", filters).ResponseNo, 200) << filters;
}

TEST_F(RESTStoreTest, FiltersOnColumnsTheResourceLacksAreRefusedForEveryMethod) {
  const auto before = StoredCustomers();
  const std::string filters = "Cust Sid,EQ,10000001;No Such Column,EQ,1";
  const std::string refusal =
      "Invalid request: the filter column \"No Such Column\" is not a column of the resource";
  TRESTResponseInfo read = Get(TAcceptType::atXML, "Cust Sid", filters);
  EXPECT_EQ(read.ResponseNo, 400);
  EXPECT_EQ(read.ContentText, refusal);
  TRESTResponseInfo deleted = Delete(filters);
  EXPECT_EQ(deleted.ResponseNo, 400);
  EXPECT_EQ(deleted.ContentText, refusal);
  TRESTResponseInfo updated = Write(true, filters, {{{"Last Name", "Overwritten"}}});
  EXPECT_EQ(updated.ResponseNo, 400);
  EXPECT_NE(updated.ContentText.find(refusal), std::string::npos) << updated.ContentText;
  EXPECT_EQ(Write(false, filters, {{{"Last Name", "Added"}}}).ResponseNo, 400);
  EXPECT_EQ(StoredCustomers(), before);
  // Columns found by name in any letter case, and the subsidiary column every
  // client sends, still serve.
  for (const char* good : {"cust sid,EQ,10000001", " Last Name ,LK,L", "Sbs No,EQ,1;Cust Sid,EQ,10000001"})
    EXPECT_EQ(Get(TAcceptType::atXML, "Cust Sid", good).ResponseNo, 200) << good;
}

TEST_F(RESTStoreTest, NamesHoldingABackslashAreRefused) {
  const auto before = StoredCustomers();
  for (TAcceptType format : {TAcceptType::atXML, TAcceptType::atCSV}) {
    // A backslash is refused in column lists for XML and CSV, in filter names, in body names for
    // POST and PUT, and in a DELETE filter.
    TRESTResponseInfo r = Get(format, "Cust Sid\\,First Name", "");
    EXPECT_EQ(r.ResponseNo, 400);
    EXPECT_TRUE(r.ContentText.starts_with("Invalid request")) << r.ContentText;
  }
  EXPECT_EQ(Get(TAcceptType::atXML, "Cust Sid", "Last Name\\,EQ,x").ResponseNo, 400);
  EXPECT_EQ(Write(false, "", {{{"Last Name\\", "x"}}}).ResponseNo, 400);
  EXPECT_EQ(Write(true, "Cust Sid,EQ,10000001", {{{"Last Name\\", "x"}}}).ResponseNo, 400);
  EXPECT_EQ(Delete("Cust Sid\\,EQ,10000001").ResponseNo, 400);
  EXPECT_EQ(StoredCustomers(), before);
}

TEST_F(RESTStoreTest, APutCannotGiveTheRecordAnotherID) {
  const auto before = StoredCustomers();
  // A PUT may not move record 10000005 to the id 10000003.
  TRESTResponseInfo r = Write(true, "Cust Sid,EQ,10000005", {{{"Cust Sid", "10000003"}, {"Last Name", "Moved"}}});
  EXPECT_EQ(r.ResponseNo, 400);
  EXPECT_NE(r.ContentText.find("Cust Sid"), std::string::npos) << r.ContentText;
  EXPECT_EQ(StoredCustomers(), before);
  // The located record's own id, however written, may come along.
  for (const char* id : {"10000005", " 010000005"}) {
    r = Write(true, "Cust Sid,EQ,10000005", {{{"cust sid", id}, {"Last Name", "Kept"}}});
    EXPECT_EQ(r.ResponseNo, 200) << id << ": " << r.ContentText;
  }
  // No record was added or removed, and the located record took the new last name.
  EXPECT_EQ(StoredCustomers().size(), before.size());
  EXPECT_EQ(StoredCustomers().at("10000005").second, "Kept");
}

TEST_F(RESTStoreTest, ARecordThatSetsNothingTheResourceKnowsStoresNothing) {
  const auto before = StoredCustomers();
  // An unknown name alone, an empty record, and two unknown names are each refused for both POST
  // and PUT.
  for (const Record& record : {Record{{"Nosuch", "x"}}, Record{}, Record{{"Nosuch", "x"}, {"Other", "y"}}}) {
    TRESTResponseInfo r = Write(false, "", {record});
    EXPECT_EQ(r.ResponseNo, 400);
    EXPECT_EQ(r.ContentText, "Invalid request: the record sets no attribute of the resource\r\r");
    EXPECT_EQ(Write(true, "Cust Sid,EQ,10000004", {record}).ResponseNo, 400);
  }
  EXPECT_EQ(StoredCustomers(), before);
  // One known attribute is enough; the unknown one is passed over.
  EXPECT_EQ(Write(false, "", {{{"Nosuch", "x"}, {"Last Name", "Known"}}}).ResponseNo, 200);
  EXPECT_EQ(StoredCustomers().size(), before.size() + 1);
}

TEST_F(RESTStoreTest, APostTheStoreCannotWriteIsTheServersFailure) {
  const auto before = StoredCustomers();
  // The post fails: the answer is 500 and nothing is stored.
  FFaults->FailPostAfter(0);
  TRESTResponseInfo r = Write(false, "", {{{"Last Name", "Lost"}}});
  EXPECT_EQ(r.ResponseNo, 500);
  EXPECT_TRUE(r.ContentText.starts_with("Unable to post to primary BO. Post status=")) << r.ContentText;
  EXPECT_EQ(StoredCustomers(), before);
}

TEST_F(RESTStoreTest, ACreateNamingARecordIdInUseIsAConflictThatStoresNothing) {
  const auto before = StoredCustomers();
  ASSERT_EQ(before.count("10000002"), 1u);
  // The same 409 comes back in every format, and nothing is stored each time.
  for (const TAcceptType format : {TAcceptType::atXML, TAcceptType::atJSON, TAcceptType::atCSV}) {
    TRESTResponseInfo r = Write(false, "", {{{"Cust Sid", "10000002"}, {"Last Name", "Twice"}}}, format);
    EXPECT_EQ(r.ResponseNo, 409);
    EXPECT_NE(r.ContentText.find("already has a record with"), std::string::npos) << r.ContentText;
    EXPECT_NE(r.ContentText.find("10000002"), std::string::npos) << r.ContentText;
    EXPECT_EQ(StoredCustomers(), before);
  }
}

// ---- Concurrency ----

TEST_F(RESTStoreTest, ElevenConcurrentRequestsOnTenWorkers) {
  // Each request on a connection of its own, as sessions have them.
  constexpr int kRequests = 11;
  // One wrapper per thread, each kept alive until all the threads have joined.
  std::vector<std::unique_ptr<tarvex::dataaccess::TRdaDBWrapper>> wrappers;
  for (int i = 0; i < kRequests; ++i) wrappers.push_back(FStore.NewWrapper());
  std::vector<TRESTResponseInfo> responses(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // Each thread writes only its own responses slot, while all threads share the fixture's
    // factory.
    threads.emplace_back([&, i] {
      NewBO(kCustomer, TAcceptType::atXML, "Cust Sid,First Name", "Cust Sid,EQ,10000004", "", "",
            wrappers[i].get())
          ->ReadRows(responses[i]);
    });
  }
  for (auto& t : threads) t.join();
  // Every answer must be 200 and equal to the first, and the first must contain Emma, so every
  // request read record 10000004 in full.
  for (const TRESTResponseInfo& r : responses) {
    EXPECT_EQ(r.ResponseNo, 200);
    EXPECT_EQ(r.ContentText, responses[0].ContentText);
  }
  EXPECT_NE(responses[0].ContentText.find("Emma"), std::string::npos);
}
