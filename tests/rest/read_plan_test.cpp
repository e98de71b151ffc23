// The read plan against the interpreter: a read script of each shape run both
// ways on the seeded store gives the same status, body and failure.
#include <gtest/gtest.h>

#include <atomic>

#include "common/exception.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/customer_dao.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "rest/bo_factory.h"
#include "rest/read_plan.h"
#include "rest/rest_script_processor.h"
#include "tests/dataaccess/rda_fixture.h"
#include "tests/rest/request_bo.h"
#include "tests/rest/script_run.h"

using namespace tarvex::rest;
using tarvex::common::TAcceptType;

namespace {

namespace rda2 = tarvex::rda2;

constexpr int32_t kCustomer = 5;
constexpr int32_t kInventory = 27;
constexpr int32_t kQuantities = 200;
constexpr int32_t kInvoice = 8;
constexpr int32_t kSalesOrder = 24;
constexpr int32_t kInvoiceItems = 32;

// Texts that the writers, the quoting of answers and the unescaping of the
// body all have an eye on.
const char* const kOddValues[] = {
    "say \"hi\"",  "O'Brien",       "it\\'s",    "back\\slash", "trail\\\\",  "\\\"lead",
    "a,b",         "tag <b>&amp;</b>", "line\r\nbreak", "tab\there", "  padded  ", "null",
    "\xE9t\xE9 \xFF", "CHR(65)",   "x = y + z", "",
};

struct TOutcome {
  std::string Thrown;   // class and message of what left the run
  bool Failed = false;  // the run ended with an error of its own
  std::string Code;     // RESPONSECODE
  std::string Body;     // as the host sends it; the host sends none after a failure
  bool Closed = false;  // the object was closed and its columns cleared afterwards
  bool Planned = false; // the plan ran
};

void ExpectSame(const TOutcome& APlanned, const TOutcome& AInterpreted) {
  EXPECT_TRUE(APlanned.Planned);
  EXPECT_EQ(APlanned.Thrown, AInterpreted.Thrown);
  EXPECT_EQ(APlanned.Failed, AInterpreted.Failed);
  EXPECT_EQ(APlanned.Code, AInterpreted.Code);
  if (AInterpreted.Thrown.empty() && !AInterpreted.Failed) {
    EXPECT_EQ(APlanned.Body, AInterpreted.Body);
  }
  EXPECT_EQ(APlanned.Closed, AInterpreted.Closed);
}

// Customers whose walk cancels the runs on reaching its third record, as a
// server stopping in the middle of a page does.
std::atomic<int> gScrolls{0};
class TCancellingCustomerDAO : public tarvex::dataaccess::TCustomerDAO {
 public:
  using TCustomerDAO::TCustomerDAO;
  void AfterScroll() override {
    TCustomerDAO::AfterScroll();
    if (++gScrolls == 3) tarvex::common::CancelRuns();
  }
};

class ReadPlanTest : public ::testing::Test {
 protected:
  ReadPlanTest() : FWrapper(FStore.NewWrapper()) {
    RegisterRESTBOClasses(FFactory);
    AddOddCustomers();
  }

  // Customers whose texts are the odd values, first in the walk's order (by last name).
  void AddOddCustomers() {
    auto db = rda2::CreateSqliteRdaServer();
    db->Login(FStore.Folder(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    {
      auto table = db->OpenTable(2);
      table->Open();
      int64_t sid = 20000000;
      for (const char* value : kOddValues) {
        table->Insert();
        auto doc = table->Document();
        doc->Field(245)->SetValue(tarvex::common::Variant(++sid));
        doc->Field(212)->SetValue(tarvex::common::Variant(value));
        doc->Field(213)->SetValue(tarvex::common::Variant(std::string("A ") + value));
        doc->Field(210)->SetValue(tarvex::common::Variant(value));
        doc->Field(214)->SetValue(tarvex::common::Variant(std::string(value) + "\\"));
        table->Post();
      }
    }
    db->Logout();
  }

  std::unique_ptr<TAbstractRESTBO> NewBO(int32_t AType, TAcceptType AFormat, const std::string& ACols,
                                         const std::string& AFilters, const std::string& AStart,
                                         const std::string& ALimit) {
    return tarvex::rest::testing::NewRequestBO(FFactory, AType, FWrapper.get(), AFormat, ACols, AFilters,
                                               AStart, ALimit);
  }

  // Runs the read script as the host does: interpreted, or by its plan.
  TOutcome Run(const std::string& AScript, const std::vector<TScriptValue>& AValues, bool APlanned) {
    TOutcome outcome;
    {
      TRESTScriptProcessor processor(FWrapper.get());
      if (APlanned) {
        std::unique_ptr<TReadPlan> plan = TReadPlan::Compile(AScript);
        EXPECT_NE(plan, nullptr) << AScript;
        processor.SetReadPlan(std::move(plan));
      }
      outcome.Thrown = tarvex::rest::testing::RunAsTheHost(processor, AScript, AValues);
      outcome.Failed = !processor.ErrorMessage().empty();
      outcome.Code = processor.ScriptVars().Value("RESPONSECODE");
      outcome.Body = processor.TakeResponseText();
      outcome.Planned = processor.RanPlan();
      if (auto* dao = FWrapper->HandleToDAO(processor.ScriptVars().Value("BOHANDLE").empty()
                                                ? 0
                                                : std::stoi(processor.ScriptVars().Value("BOHANDLE"))))
        outcome.Closed = dao->DataObjectState().Empty() && dao->Columns().empty();
    }
    return outcome;
  }

  tarvex::dataaccess::testing::TSeededStore FStore;
  std::unique_ptr<tarvex::dataaccess::TRdaDBWrapper> FWrapper;
  TBOFactory FFactory;
};

}  // namespace

TEST_F(ReadPlanTest, GivesTheBodiesTheInterpreterGives) {
  const std::string kCustomerColumns = "Cust Sid,First Name,Last Name,Company,Address1";
  struct {
    int32_t type;
    std::string cols;
    std::string filters;
    std::string start;
    std::string limit;
  } kCases[] = {
      {kCustomer, kCustomerColumns, "", "", ""},
      {kCustomer, kCustomerColumns, "", "", "1"},
      {kCustomer, kCustomerColumns, "", "3", "4"},
      {kCustomer, kCustomerColumns, "", "2", "0"},
      {kCustomer, kCustomerColumns, "", "0", "-1"},
      {kCustomer, kCustomerColumns, "", "", "2147483647"},
      {kCustomer, kCustomerColumns, "", "1000", ""},
      {kCustomer, kCustomerColumns, "Cust Sid,EQ,20000003", "", ""},
      {kCustomer, kCustomerColumns, "cust sid,eq,20000002", "5", "1"},
      {kCustomer, kCustomerColumns, "Cust Sid,EQ,999", "", ""},
      {kCustomer, kCustomerColumns, "Last Name,LK,a ", "", ""},
      {kCustomer, kCustomerColumns, "First Name,EQ,O'Brien", "", ""},
      {kCustomer, kCustomerColumns, "First Name,EQ,x = y + z", "", ""},
      {kCustomer, kCustomerColumns, "Sbs No,EQ,1;Company,NN", "2", "3"},
      {kCustomer, kCustomerColumns, "First Name,NE,David;Cust Sid,GE,20000000", "", ""},
      // A filter on a column the resource lacks ends the run before the walk.
      {kCustomer, kCustomerColumns, "Nosuch,EQ,1", "", ""},
      // Names the script's reading changes or drops characters of, and the picture.
      {kCustomer, " First Name ,first name,,Nosuch,CHR(65),a = b,x+y,<i>,O'K,&amp,\xE9,Customer Image", "",
       "", "3"},
      {kCustomer, "", "", "", "2"},
      {kInventory, "Item Sid,UPC,LocalUPC,Description1,Base Price_", "", "", "5"},
      {kInventory, "Item Sid,Description1", "Item Sid,EQ,1", "", ""},
      {kQuantities, "Item Sid,Qty", "Sbs_No,EQ,1", "", "3"},
      // Quantities need their subsidiary filter: the object raises, and the run ends with it.
      {kQuantities, "Item Sid,Qty", "", "", "3"},
      {kInvoice, "Invoice SID,Invoice Number,Subsidiary Number", "", "", ""},
      {kSalesOrder, "SO Sid,SO Number", "", "", ""},
  };
  for (TAcceptType format : {TAcceptType::atXML, TAcceptType::atJSON, TAcceptType::atCSV}) {
    for (const auto& c : kCases) {
      auto bo = NewBO(c.type, format, c.cols, c.filters, c.start, c.limit);
      std::string script;
      bo->BuildReadScript(script);
      SCOPED_TRACE(script);
      ExpectSame(Run(script, bo->ScriptValues(), true), Run(script, bo->ScriptValues(), false));
    }
  }
}

TEST_F(ReadPlanTest, OnlyTheReadScriptOfAResourceOfItsOwnCompiles) {
  auto script = [&](int32_t AType, const std::string& AFilters) {
    auto bo = NewBO(AType, TAcceptType::atJSON, "Cust Sid", AFilters, "", "");
    std::string text;
    bo->BuildReadScript(text);
    return text;
  };
  const std::string read = script(kCustomer, "");
  EXPECT_NE(TReadPlan::Compile(read), nullptr);
  // A parent's prologue, a line changed or added, a line cut off: interpreted.
  EXPECT_EQ(TReadPlan::Compile(script(kInvoiceItems, "Invoice SID,EQ,1")), nullptr);
  std::string changed = read;
  changed.replace(changed.find("Next( BOHandle )"), 16, "Prior( BOHandle )");
  EXPECT_EQ(TReadPlan::Compile(changed), nullptr);
  EXPECT_EQ(TReadPlan::Compile("SET X = 1\r\n" + read), nullptr);
  EXPECT_EQ(TReadPlan::Compile(read.substr(0, read.size() / 2)), nullptr);
  EXPECT_EQ(TReadPlan::Compile(""), nullptr);
}

TEST_F(ReadPlanTest, ABodyOverTheValueLimitEndsTheRunAsInTheScript) {
  // A limit that the escaped quotes of the JSON records take the body past,
  // though its text as sent stays within it.
  auto bo = NewBO(kCustomer, TAcceptType::atJSON, "Cust Sid,First Name", "", "", "");
  std::string script;
  bo->BuildReadScript(script);
  const TOutcome whole = Run(script, bo->ScriptValues(), true);
  ASSERT_FALSE(whole.Failed);
  size_t quotes = 0;
  for (char c : whole.Body) quotes += c == '"';
  for (size_t limit : {whole.Body.size() + quotes + 8, whole.Body.size() + quotes / 2}) {
    tarvex::script::TScriptLimits limits = tarvex::script::DefaultScriptLimits();
    limits.MaxValueLength = limit;
    tarvex::script::SetDefaultScriptLimits(limits);
    const TOutcome interpreted = Run(script, bo->ScriptValues(), false);
    const TOutcome planned = Run(script, bo->ScriptValues(), true);
    tarvex::script::SetDefaultScriptLimits(tarvex::script::TScriptLimits{});
    SCOPED_TRACE(limit);
    ExpectSame(planned, interpreted);
    EXPECT_EQ(interpreted.Failed, limit < whole.Body.size() + quotes);
  }
}

TEST_F(ReadPlanTest, AStoppingServerCancelsTheRead) {
  auto bo = NewBO(kCustomer, TAcceptType::atXML, "Cust Sid", "", "", "");
  std::string script;
  bo->BuildReadScript(script);
  tarvex::common::CancelRuns();
  const TOutcome interpreted = Run(script, bo->ScriptValues(), false);
  const TOutcome planned = Run(script, bo->ScriptValues(), true);
  TRESTResponseInfo response;
  NewBO(kCustomer, TAcceptType::atXML, "Cust Sid", "", "", "")->ReadRows(response);
  tarvex::common::AllowRuns();
  EXPECT_EQ(interpreted.Thrown, "ERunCancelled: The server is shutting down: the request was cancelled");
  ExpectSame(planned, interpreted);
  EXPECT_EQ(response.ResponseNo, 503);
  EXPECT_EQ(response.ContentText, "The server is shutting down: the request was cancelled");
}

TEST_F(ReadPlanTest, AServerStoppingInTheMiddleOfTheWalkCancelsTheRead) {
  // Installed before the first run creates the customers' object.
  auto factory = std::make_unique<tarvex::dataaccess::TTarvexDAOFactory>();
  factory->RegisterDataAccessObject(2, tarvex::dataaccess::DAOClass<TCancellingCustomerDAO>());
  tarvex::dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
  tarvex::dataaccess::SetDAOFactory(std::move(factory));
  const std::string kCancelled = "The server is shutting down: the request was cancelled";

  auto bo = NewBO(kCustomer, TAcceptType::atJSON, "Cust Sid,Last Name", "", "", "");
  std::string script;
  bo->BuildReadScript(script);
  std::vector<int> scrolls;
  auto run = [&](bool APlanned) {
    gScrolls = 0;
    TOutcome outcome = Run(script, bo->ScriptValues(), APlanned);
    scrolls.push_back(gScrolls.load());
    tarvex::common::AllowRuns();
    return outcome;
  };
  const TOutcome interpreted = run(false);
  const TOutcome planned = run(true);
  EXPECT_EQ(interpreted.Thrown, "ERunCancelled: " + kCancelled);
  ExpectSame(planned, interpreted);
  // Both end at the record where the cancel came, not at the end of the walk.
  EXPECT_EQ(scrolls, (std::vector<int>{3, 3}));

  // Through the request: the plan runs on the connection thread, and the
  // cancel comes back from there to be answered 503.
  gScrolls = 0;
  TRESTResponseInfo response;
  NewBO(kCustomer, TAcceptType::atJSON, "Cust Sid,Last Name", "", "", "")->ReadRows(response);
  tarvex::common::AllowRuns();
  EXPECT_EQ(gScrolls.load(), 3);
  EXPECT_EQ(response.ResponseNo, 503);
  EXPECT_EQ(response.ContentText, kCancelled);

  // The connection serves the next request whole.
  gScrolls = -1000;
  TRESTResponseInfo next;
  NewBO(kCustomer, TAcceptType::atJSON, "Cust Sid", "", "", "")->ReadRows(next);
  EXPECT_EQ(next.ResponseNo, 200);
  EXPECT_GT(gScrolls.load(), -990);
}

TEST_F(ReadPlanTest, ARequestBeyondALimitOfTheServerIsAnsweredSayingWhich) {
  tarvex::script::TScriptLimits limits = tarvex::script::DefaultScriptLimits();
  limits.MaxValueLength = 100;
  tarvex::script::SetDefaultScriptLimits(limits);
  TRESTResponseInfo response;
  NewBO(kCustomer, TAcceptType::atXML, "Cust Sid,Last Name,First Name", "", "", "")->ReadRows(response);
  tarvex::script::SetDefaultScriptLimits(tarvex::script::TScriptLimits{});
  EXPECT_EQ(response.ResponseNo, 500);
  EXPECT_EQ(response.ContentText,
            "Error processing request: the request passes a limit of the server (Value exceeds the limit of 100 "
            "characters); ask for less, with fewer records (limit) or columns (cols)");
}
