// The reader of a walk's fields against the object's own read of each value:
// on the connection thread and off it, over an object opened again, closed,
// and with the store failing a read.
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <gtest/gtest.h>

#include "common/variant_utils.h"
#include "dataaccess/customer_dao.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "rda_fixture.h"

namespace tarvex::dataaccess {
namespace {

using common::Variant;

class PlainFieldReaderTest : public ::testing::Test {
 protected:
  PlainFieldReaderTest()
      : FFaults(std::make_shared<rda2::RdaFaultInjector>()),
        FServers([faults = FFaults] { return rda2::CreateSqliteRdaServer({faults}); }),
        FWrapper(FStore.NewWrapper()),
        FCustomers(dynamic_cast<TCustomerDAO&>(*FWrapper->V8TableIDToDAO(2))) {}

  // A read as the caller sees it: its result, the text or value, and the object's error afterwards.
  struct TRead {
    bool Read = false;
    bool IsText = false;
    std::string Text;
    int32_t ErrorCode = 0;
    std::string ErrorMessage;
    bool operator==(const TRead&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& AOut, const TRead& ARead) {
    return AOut << ARead.Read << "/" << ARead.IsText << "/" << ARead.Text << "/" << ARead.ErrorCode << "/"
                << ARead.ErrorMessage;
  }
  template <class Read>
  TRead Take(Read&& ARead) {
    FCustomers.ClearError();
    Variant value = Variant("left over");
    std::string_view text;
    TRead read;
    read.Read = ARead(value, text, read.IsText);
    read.Text = read.IsText ? std::string(text) : (value.IsNull() ? "<null>" : common::VariantToText(value));
    read.ErrorCode = FCustomers.LastErrorCode();
    read.ErrorMessage = FCustomers.LastErrorMessage();
    return read;
  }

  // Every column of the current record read both ways. The first read of a
  // column the cursor has not read yet gives its value, not a view of its
  // text: each is read once before.
  void ExpectSameReads(TPlainFieldReader& AReader, const std::vector<int32_t>& AFields) {
    for (int32_t field : AFields) {
      Variant value;
      std::string_view text;
      bool isText = false;
      FCustomers.GetPlainColumnText(field, value, text, isText);
    }
    for (size_t i = 0; i < AFields.size(); ++i) {
      const TRead byObject = Take([&](Variant& AValue, std::string_view& AText, bool& AIsText) {
        return FCustomers.GetPlainColumnText(AFields[i], AValue, AText, AIsText);
      });
      const TRead byReader = Take([&](Variant& AValue, std::string_view& AText, bool& AIsText) {
        return AReader.Read(i, AValue, AText, AIsText);
      });
      EXPECT_EQ(byReader, byObject) << "field " << AFields[i];
    }
  }

  testing::TSeededStore FStore;
  std::shared_ptr<rda2::RdaFaultInjector> FFaults;
  rda2::ScopedRda2ServerFactory FServers;
  std::unique_ptr<TRdaDBWrapper> FWrapper;
  TCustomerDAO& FCustomers;
};

TEST_F(PlainFieldReaderTest, ReadsEachValueAsTheObjectReadsIt) {
  std::vector<int32_t> fields;
  for (const char* column : {"Cust Sid", "First Name", "Last Name", "Company", "Charge Limit", "Mark1"})
    fields.push_back(FCustomers.PlainColumnFieldID(column));
  ASSERT_EQ(std::count(fields.begin(), fields.end(), -1), 0);
  TPlainFieldReader reader(FCustomers);
  for (int32_t field : fields) reader.Add(field);

  auto walk = [&] {
    int records = 0;
    if (FCustomers.First()) do {
        ExpectSameReads(reader, fields);
        ++records;
      } while (FCustomers.Next());
    return records;
  };
  // Off the connection thread, and on it as a hosted run reads; the object
  // opened again between the walks, and closed after them.
  for (bool hosted : {false, true, true}) {
    SCOPED_TRACE(hosted);
    ASSERT_TRUE(FCustomers.Open());
    int records = 0;
    if (hosted)
      FWrapper->Host([&] { records = walk(); });
    else
      records = walk();
    EXPECT_GT(records, 10);
    FCustomers.Close();
  }
  FWrapper->Host([&] { ExpectSameReads(reader, fields); });

  // A read the store fails is the object's last error, as it is when the object reads it.
  ASSERT_TRUE(FCustomers.Open());
  FWrapper->Host([&] {
    ASSERT_TRUE(FCustomers.First());
    for (size_t i = 0; i < fields.size(); ++i) {
      FFaults->FailTransient(rda2::RdaFaultPoint::FieldRead, 1);
      const TRead byObject = Take([&](Variant& AValue, std::string_view& AText, bool& AIsText) {
        return FCustomers.GetPlainColumnText(fields[i], AValue, AText, AIsText);
      });
      FFaults->FailTransient(rda2::RdaFaultPoint::FieldRead, 1);
      const TRead byReader = Take([&](Variant& AValue, std::string_view& AText, bool& AIsText) {
        return reader.Read(i, AValue, AText, AIsText);
      });
      EXPECT_FALSE(byObject.Read);
      EXPECT_EQ(byObject.ErrorMessage, "The data server is busy (injected failure)");
      EXPECT_EQ(byReader, byObject);
    }
    // And the next read is whole again.
    ExpectSameReads(reader, fields);
  });
}

}  // namespace
}  // namespace tarvex::dataaccess
