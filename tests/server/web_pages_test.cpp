// The picture reading of the web pages, on a data-access object that fails.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "server/web_pages.h"
#include "tests/dataaccess/support/fake_dao.h"

namespace tarvex::server {
namespace {

using dataaccess::testing::TFakeTableDAO;

// A customer object whose search fails; counts its opens and closes.
class TFailingCustomerDAO : public TFakeTableDAO {
 public:
  // Maps the attribute "Cust Sid" to the column "SID".
  TFailingCustomerDAO(dataaccess::TDAOCreationKey AKey, int32_t ADatasetID, dataaccess::TRdaDBWrapper* AAdapter,
                      dataaccess::TTarvexAbstractDataAccessObject* AParent)
      : TFakeTableDAO(AKey, ADatasetID, AAdapter, AParent, {{"Cust Sid", "SID"}}) {}
  std::string DatasetName() const override { return "CUSTOMER"; }
  // Counts the open before it can throw, so a failed open is still counted.
  bool Open() override {
    ++Opened;
    if (FailOpen) throw std::runtime_error("store gone");
    return true;
  }
  bool Close() override {
    ++Closed;
    return true;
  }
  // Fails on every call, so a locate that reaches the store always throws.
  bool Locate(const std::string&, const common::Variant&) override {
    throw std::runtime_error("locate failed");
  }
  int Opened = 0;
  int Closed = 0;
  bool FailOpen = false;
};

// Three calls fail in three ways: locate throws after the open, the open itself throws, and locate
// returns false. Closed rises by one each time, so ReadRecordPicture closes the object even when
// its Open failed.
TEST(WebPictures, TheObjectIsClosedOnEveryWayOut) {
  auto dao = dataaccess::CreateDAO<TFailingCustomerDAO>(2, nullptr, nullptr);
  std::string picture;
  auto locate = [&] { return dao->Locate("Cust Sid", common::Variant(int64_t{5})); };
  EXPECT_THROW(ReadRecordPicture(*dao, locate, "Customer Image", picture), std::runtime_error);
  EXPECT_EQ(dao->Closed, 1);
  dao->FailOpen = true;
  EXPECT_THROW(ReadRecordPicture(*dao, locate, "Customer Image", picture), std::runtime_error);
  EXPECT_EQ(dao->Closed, 2);
  dao->FailOpen = false;
  EXPECT_FALSE(ReadRecordPicture(*dao, [] { return false; }, "Customer Image", picture));
  EXPECT_EQ(dao->Closed, 3);
  EXPECT_EQ(dao->Opened, 3);
}

}  // namespace
}  // namespace tarvex::server
