// The write plan against the interpreter: the POST and PUT scripts of each
// resource run both ways on the seeded store give the same status, answer,
// failure and stored record.
#include <gtest/gtest.h>

#include <cctype>

#include "common/exception.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "dataaccess/abstract_data_access_object.h"
#include "rest/bo_factory.h"
#include "rest/rest_script_processor.h"
#include "rest/write_plan.h"
#include "script/script_limits.h"
#include "tests/dataaccess/rda_fixture.h"
#include "tests/rest/request_bo.h"
#include "tests/rest/script_run.h"

using namespace tarvex::rest;
using tarvex::common::TAcceptType;

namespace {

constexpr int32_t kCustomer = 5;
constexpr int32_t kInventory = 27;
constexpr int32_t kInvoice = 8;
constexpr int32_t kInvoiceItems = 32;
constexpr int32_t kTenders = 19;
constexpr int32_t kSOItems = 20;
constexpr int32_t kPOItems = 31;

struct TOutcome {
  std::string Thrown;    // class and message of what left the run
  std::string Error;     // the run's own error
  std::string Code;      // RESPONSECODE
  std::string Body;      // as the host sends it
  std::string Variables; // the variables a run leaves that the host or the answer read
  bool Planned = false;  // the plan ran
  std::string ID;        // the record id answered (ATTR0), not compared
};

// The record ids the store gives differ between two runs: each run of eight
// or more digits reads as one mark.
std::string WithoutIDs(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size();) {
    size_t end = i;
    while (end < AText.size() && std::isdigit(static_cast<unsigned char>(AText[end]))) ++end;
    if (end - i >= 8) {
      out += '#';
      i = end;
    } else if (end > i) {
      out.append(AText, i, end - i);
      i = end;
    } else {
      out += AText[i++];
    }
  }
  return out;
}

void ExpectSame(const TOutcome& APlanned, const TOutcome& AInterpreted) {
  EXPECT_TRUE(APlanned.Planned);
  EXPECT_FALSE(AInterpreted.Planned);
  EXPECT_EQ(APlanned.Thrown, AInterpreted.Thrown);
  EXPECT_EQ(APlanned.Error, AInterpreted.Error);
  EXPECT_EQ(APlanned.Code, AInterpreted.Code);
  EXPECT_EQ(APlanned.Body, AInterpreted.Body);
  EXPECT_EQ(APlanned.Variables, AInterpreted.Variables);
}

class WritePlanTest : public ::testing::Test {
 protected:
  WritePlanTest() : FWrapper(FStore.NewWrapper()) { RegisterRESTBOClasses(FFactory); }

  std::unique_ptr<TAbstractRESTBO> NewBO(int32_t AType, TAcceptType AFormat, const std::string& AFilters,
                                         std::vector<std::string> AAttributes, std::vector<std::string> AValues) {
    auto bo = tarvex::rest::testing::NewRequestBO(FFactory, AType, FWrapper.get(), AFormat, "", AFilters);
    bo->SetAttributeValues(std::move(AAttributes), std::move(AValues));
    return bo;
  }

  // Runs the script as the host does: interpreted, or by its plan.
  TOutcome Run(const std::string& AScript, const std::vector<TScriptValue>& AValues, bool APlanned) {
    TOutcome outcome;
    TRESTScriptProcessor processor(FWrapper.get());
    if (APlanned) {
      std::shared_ptr<TWritePlan> plan = TWritePlan::Compile(AScript);
      EXPECT_NE(plan, nullptr) << AScript;
      processor.SetWritePlan(std::move(plan));
    }
    outcome.Thrown = tarvex::rest::testing::RunAsTheHost(processor, AScript, AValues);
    outcome.Error = processor.ErrorMessage();
    outcome.Code = processor.ScriptVars().Value("RESPONSECODE");
    outcome.ID = processor.ScriptVars().Value("ATTR0");
    // The two runs write two records: the answers differ by the record's id
    // (or its line's number in a document).
    auto withoutID = [&](std::string AText) {
      for (size_t at = 0; !outcome.ID.empty() && (at = AText.find(outcome.ID, at)) != std::string::npos;)
        AText.replace(at, outcome.ID.size(), "#");
      return WithoutIDs(AText);
    };
    outcome.Body = withoutID(processor.TakeResponseText());
    for (const char* name : {"RSTAT", "ERRMSG", "VALUESET", "INSERTSTATUS", "EDITSTATUS", "POSTSTATUS", "ATTR0"})
      outcome.Variables += std::string(name) + "=" + withoutID(processor.ScriptVars().Value(name)) + ";";
    outcome.Planned = processor.RanPlan();
    return outcome;
  }

  // The record a successful write answered, as a read gives it.
  std::string Stored(int32_t AType, TAcceptType AFormat, const std::string& AIDColumn, const std::string& AID,
                     const std::string& ACols) {
    if (AID.empty()) return "";
    const std::string& id = AID;
    auto bo = tarvex::rest::testing::NewRequestBO(FFactory, AType, FWrapper.get(), AFormat, ACols,
                                                  AIDColumn + ",EQ," + id);
    TRESTResponseInfo response;
    bo->ReadRows(response);
    return std::to_string(response.ResponseNo) + " " + WithoutIDs(response.ContentText);
  }

  tarvex::dataaccess::testing::TSeededStore FStore;
  std::unique_ptr<tarvex::dataaccess::TRdaDBWrapper> FWrapper;
  TBOFactory FFactory;
};

}  // namespace

TEST_F(WritePlanTest, WritesAndAnswersAsTheInterpreterDoes) {
  struct TCase {
    int32_t type;
    bool put;
    std::string filters;
    std::vector<std::string> attributes;
    std::vector<std::string> values;
  };
  // Each POST of a customer names its record id, so that the two runs store
  // two records of the same values: the interpreter's id one above the plan's.
  const std::vector<TCase> kCases = {
      {kCustomer, false, "", {"Cust Sid", "First Name", "Last Name", "Company"}, {"9000000000101", "Ann", "Lee", "A&B <Co>"}},
      // The store gives the id; odd texts; a column the resource lacks beside one it has.
      {kCustomer, false, "", {"First Name", "Nosuch", "Last Name"}, {"O'Brien", "x", "say \\'hi\\'"}},
      {kCustomer, false, "", {"First Name", "Address1"}, {"", "back\\slash, a = b + c"}},
      // Nothing the resource knows: refused, nothing stored.
      {kCustomer, false, "", {"Nosuch", "Other"}, {"1", "2"}},
      // A value the field cannot take.
      {kCustomer, false, "", {"Last Name", "Charge Balance"}, {"Zed", "not a number"}},
      {kCustomer, false, "", {"First Name", " Last Name ", "first name"}, {"Two", "Names", "twice"}},
      // An update of a record there, of one not there, without its filter's record.
      {kCustomer, true, "Cust Sid,EQ,%CUSTOMER%", {"First Name", "Company"}, {"Anne", "Changed"}},
      {kCustomer, true, "Cust Sid,EQ,999", {"First Name"}, {"Nobody"}},
      {kCustomer, true, "Cust Sid,EQ,%CUSTOMER%", {"Nosuch"}, {"1"}},
      {kCustomer, true, "Cust Sid,EQ,%CUSTOMER%;Last Name,EQ,Other", {"First Name"}, {"Filtered"}},
      {kInventory, false, "", {"Description1", "Base Price_"}, {"Widget", "12.5"}},
      {kInventory, true, "Item Sid,EQ,1", {"Description2"}, {"Planned"}},
      // The rows of documents: a held invoice's lines and tenders, a sales
      // order's and a purchase order's, of a document there and not there.
      {kInvoiceItems, false, "Subsidiary Number,EQ,1;Invoice SID,EQ,%INVOICE%", {"Lookup ALU", "Qty", "Price"}, {"ALU-0002", "2", "12.5"}},
      {kInvoiceItems, false, "Subsidiary Number,EQ,1;Invoice SID,EQ,%INVOICE%", {"Lookup ALU", "Qty"}, {"NO-SUCH-ALU", "1"}},
      {kInvoiceItems, false, "Invoice SID,EQ,%INVOICE%", {"Nosuch"}, {"2"}},
      {kInvoiceItems, false, "Invoice SID,EQ,999999", {"Item Sid", "Qty"}, {"1", "2"}},
      {kInvoiceItems, true, "Subsidiary Number,EQ,1;Invoice SID,EQ,%INVOICE%;Item_Pos,EQ,1", {"Qty"}, {"4"}},
      {kTenders, false, "Subsidiary Number,EQ,1;Invoice SID,EQ,%INVOICE%", {"AMT"}, {"5"}},
      {kSOItems, false, "SO Sid,EQ,1", {"Item Sid", "Qty"}, {"1", "1"}},
      {kPOItems, false, "Po Sid,EQ,1", {"Item Sid", "Qty"}, {"1", "1"}},
      {kInvoice, false, "", {"Held", "Bill To Cust SID", "Comment2"}, {"1", "10000003", "by the door"}},
  };
  // The records the updates and the rows name: a customer and a held invoice.
  auto stored = [&](int32_t AType, std::vector<std::string> AAttributes, std::vector<std::string> AValues) {
    auto bo = NewBO(AType, TAcceptType::atCSV, "", std::move(AAttributes), std::move(AValues));
    std::string script;
    bo->BuildCreateScript(script);
    const std::string id = Run(script, bo->ScriptValues(), false).ID;
    EXPECT_FALSE(id.empty());
    return id;
  };
  const std::string customer = stored(kCustomer, {"First Name", "Last Name"}, {"To", "Change"});
  const std::string invoice = stored(kInvoice, {"Held", "Bill To Cust SID"}, {"1", "10000003"});
  auto named = [&](std::string AFilters) {
    for (const auto& [mark, id] : {std::pair{"%CUSTOMER%", customer}, std::pair{"%INVOICE%", invoice}})
      if (const size_t at = AFilters.find(mark); at != std::string::npos)
        AFilters.replace(at, std::string_view(mark).size(), id);
    return AFilters;
  };
  for (TAcceptType format : {TAcceptType::atXML, TAcceptType::atJSON, TAcceptType::atCSV}) {
    int64_t sidOffset = 0;
    for (const TCase& c : kCases) {
      auto run = [&](bool APlanned) {
        std::vector<std::string> values = c.values;
        // A fresh record id for each POST that names one: the plan's, then the interpreter's.
        if (!c.put && !c.attributes.empty() && c.attributes[0] == "Cust Sid")
          values[0] = std::to_string(9000000000101 + 1000 * static_cast<int64_t>(format) + ++sidOffset);
        auto bo = NewBO(c.type, format, named(c.filters), c.attributes, values);
        std::string script;
        if (c.put)
          bo->BuildUpdateScript(script);
        else
          bo->BuildCreateScript(script);
        SCOPED_TRACE(script);
        TOutcome outcome = Run(script, bo->ScriptValues(), APlanned);
        if (c.type == kCustomer && outcome.Code == "200")
          outcome.Body += " / " + Stored(kCustomer, format, "Cust Sid", outcome.ID,
                                         "First Name,Last Name,Company,Address1,Charge Balance");
        return outcome;
      };
      const TOutcome planned = run(true);
      const TOutcome interpreted = run(false);
      ExpectSame(planned, interpreted);
    }
  }
}

TEST_F(WritePlanTest, ARecordOfManyColumnsSetsEachAndPassesTheStatementLimitAsTheScriptDoes) {
  std::vector<std::string> attributes = {"First Name", "Last Name", "Company", "Address1", "Address2", "ZIP",
                                         "Phone1",     "EMail",     "Nosuch"};
  std::vector<std::string> values = {"A", "B", "C", "D", "E", "12345", "555", "a@b.c", "x"};
  auto bo = NewBO(kCustomer, TAcceptType::atJSON, "", attributes, values);
  std::string script;
  bo->BuildCreateScript(script);
  // The limit falls on lines of every kind, those the plan runs itself, those
  // passed over and those it hands to the interpreter.
  const int64_t lines = static_cast<int64_t>(std::count(script.begin(), script.end(), '\n'));
  for (int64_t limit : {int64_t{3}, int64_t{14}, int64_t{20}, int64_t{23}, lines - 2, lines - 1, lines}) {
    tarvex::script::TScriptLimits limits = tarvex::script::DefaultScriptLimits();
    limits.MaxStatements = limit;
    tarvex::script::SetDefaultScriptLimits(limits);
    const TOutcome planned = Run(script, bo->ScriptValues(), true);
    const TOutcome interpreted = Run(script, bo->ScriptValues(), false);
    tarvex::script::SetDefaultScriptLimits(tarvex::script::TScriptLimits{});
    SCOPED_TRACE(limit);
    ExpectSame(planned, interpreted);
    EXPECT_EQ(interpreted.Error.empty(), limit >= lines);
  }
}

TEST_F(WritePlanTest, AStoppingServerCancelsTheWrite) {
  auto bo = NewBO(kCustomer, TAcceptType::atXML, "", {"First Name"}, {"Cancelled"});
  std::string script;
  bo->BuildCreateScript(script);
  tarvex::common::CancelRuns();
  const TOutcome planned = Run(script, bo->ScriptValues(), true);
  const TOutcome interpreted = Run(script, bo->ScriptValues(), false);
  tarvex::common::AllowRuns();
  EXPECT_EQ(interpreted.Thrown, "ERunCancelled: The server is shutting down: the request was cancelled");
  ExpectSame(planned, interpreted);
}

TEST_F(WritePlanTest, OnlyScriptsOfLinesThePlanKnowsCompile) {
  auto bo = NewBO(kCustomer, TAcceptType::atJSON, "Cust Sid,EQ,1", {"First Name"}, {"A"});
  std::string create;
  bo->BuildCreateScript(create);
  std::string update;
  bo->BuildUpdateScript(update);
  std::string read;
  NewBO(kCustomer, TAcceptType::atJSON, "", {"First Name"}, {"A"})->BuildReadScript(read);
  EXPECT_NE(TWritePlan::Compile(create), nullptr);
  EXPECT_NE(TWritePlan::Compile(update), nullptr);
  // A loop, a statement of another kind, a condition of another form, a quote left open.
  EXPECT_EQ(TWritePlan::Compile(read), nullptr);
  EXPECT_EQ(TWritePlan::Compile("QUIT\r\n" + create), nullptr);
  EXPECT_EQ(TWritePlan::Compile("IF rstat <> \"SUCCESS\" THEN\r\nENDIF\r\n" + create), nullptr);
  EXPECT_EQ(TWritePlan::Compile("SET x = \"open\r\n" + create), nullptr);
  // A script compiled before gives a plan of its own again, or none again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(TWritePlan::Compile(read), nullptr);
    const auto first = TWritePlan::Compile(create);
    const auto second = TWritePlan::Compile(create);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
  }
}

TEST_F(WritePlanTest, TheRecordsOfOneBodyShareThePlanAndEachIsStored) {
  // Through the object, as the request handler writes a body of three records.
  auto bo = tarvex::rest::testing::NewRequestBO(FFactory, kCustomer, FWrapper.get(), TAcceptType::atXML, "", "");
  TRESTResponseInfo response;
  for (const char* name : {"First", "Second", "Third"}) {
    bo->SetAttributeValues({"First Name", "Last Name"}, {name, "Bodyrecord"});
    bo->CreateRow(response);
  }
  EXPECT_EQ(response.ResponseNo, 200);
  auto read = tarvex::rest::testing::NewRequestBO(FFactory, kCustomer, FWrapper.get(), TAcceptType::atCSV,
                                                  "First Name", "Last Name,EQ,Bodyrecord");
  TRESTResponseInfo stored;
  read->ReadRows(stored);
  EXPECT_EQ(stored.ResponseNo, 200);
  for (const char* name : {"First", "Second", "Third"})
    EXPECT_NE(stored.ContentText.find(std::string("\n") + name), std::string::npos) << stored.ContentText;
}
