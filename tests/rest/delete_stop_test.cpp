// A DELETE and the server's stop: a stop that comes before the delete runs answers 503 with
// nothing deleted; one that comes right after the delete was written does not turn its
// answer into 503: what is written is answered as written, and reads back so.
#include <gtest/gtest.h>

#include <atomic>

#include "common/run_cancellation.h"
#include "dataaccess/customer_dao.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "rest/bo_factory.h"
#include "tests/dataaccess/rda_fixture.h"
#include "tests/rest/request_bo.h"

using namespace tarvex::rest;
using tarvex::common::TAcceptType;

namespace {

constexpr int32_t kCustomer = 5;

// Customers whose delete, once written, has the server stop at once.
std::atomic<bool> gStopAfterDelete{false};
class TStoppingCustomerDAO : public tarvex::dataaccess::TCustomerDAO {
 public:
  using TCustomerDAO::TCustomerDAO;
  bool Delete() override {
    const bool deleted = TCustomerDAO::Delete();
    if (deleted && gStopAfterDelete) tarvex::common::CancelRuns();
    return deleted;
  }
};

class DeleteStopTest : public ::testing::Test {
 protected:
  DeleteStopTest() {
    auto factory = std::make_unique<tarvex::dataaccess::TTarvexDAOFactory>();
    factory->RegisterDataAccessObject(2, tarvex::dataaccess::DAOClass<TStoppingCustomerDAO>());
    tarvex::dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
    tarvex::dataaccess::SetDAOFactory(std::move(factory));
    FWrapper = FStore.NewWrapper();
    RegisterRESTBOClasses(FFactory);
  }
  ~DeleteStopTest() override {
    gStopAfterDelete = false;
    tarvex::common::AllowRuns();
  }

  TRESTResponseInfo Delete(const std::string& ASID) {
    TRESTResponseInfo response;
    tarvex::rest::testing::NewRequestBO(FFactory, kCustomer, FWrapper.get(), TAcceptType::atXML, "",
                                        "Cust Sid,EQ," + ASID)
        ->DeleteRow(response);
    return response;
  }
  // Whether the customer reads back, with the runs allowed again.
  bool Found(const std::string& ASID) {
    tarvex::common::AllowRuns();
    TRESTResponseInfo response;
    tarvex::rest::testing::NewRequestBO(FFactory, kCustomer, FWrapper.get(), TAcceptType::atXML, "Cust Sid",
                                        "Cust Sid,EQ," + ASID)
        ->ReadRows(response);
    EXPECT_EQ(response.ResponseNo, 200) << response.ContentText;
    return response.ContentText.find(ASID) != std::string::npos;
  }

  tarvex::dataaccess::testing::TSeededStore FStore;
  std::unique_ptr<tarvex::dataaccess::TRdaDBWrapper> FWrapper;
  TBOFactory FFactory;
};

TEST_F(DeleteStopTest, ADeleteWrittenBeforeTheStopIsAnsweredAsWritten) {
  ASSERT_TRUE(Found("10000024"));
  gStopAfterDelete = true;
  const TRESTResponseInfo response = Delete("10000024");
  EXPECT_TRUE(tarvex::common::RunsCancelled()) << "the stop came during the delete";
  EXPECT_EQ(response.ResponseNo, 200) << response.ContentText;
  EXPECT_FALSE(Found("10000024")) << "deleted, as answered";
}

TEST_F(DeleteStopTest, ADeleteTheStopCameBeforeIsAnswered503AndDeletesNothing) {
  tarvex::common::CancelRuns();
  EXPECT_THROW(Delete("10000023"), tarvex::common::ERunCancelled);
  EXPECT_TRUE(Found("10000023")) << "nothing was deleted";
}

}  // namespace
