// The registry and the fourteen resource classes.
#include <gtest/gtest.h>

#include "rest/bo_factory.h"
#include "rest/name_tables.h"
#include "rest/rest_bo_decorator.h"

using namespace tarvex::rest;

// Fills a local factory and checks that each resource name leads, through ResourceNameToBOType, to
// an object reporting the expected class name, type, record id column, plural and singular names
// and subsidiary column.
TEST(BOFactory, EveryResourceNameGivesItsClass) {
  TBOFactory factory;
  RegisterRESTBOClasses(factory);
  EXPECT_EQ(factory.Count(), 14u);
  struct {
    const char* resource;
    const char* className;
    const char* recordID;
    const char* plural;
    const char* singular;
    const char* subsidiary;
  } kCases[] = {
      // clang-format off
      {"CUSTOMER",    "TCustomerRESTBO",            "Cust Sid",       "Customers",           "Customer",          "Sbs No"},
      {"INVENTORY",   "TInventoryRESTBO",           "Item Sid",       "InventoryItems",      "InventoryItem",     "SbsNo"},
      {"QUANTITIES",  "TInventoryQuantitiesRESTBO", "Item Sid",       "InventoryQuantities", "InventoryQuantity", "Sbs_No"},
      {"PRICES",      "TInventoryPricesRESTBO",     "Item Sid",       "InventoryPrices",     "InventoryPrice",    "Sbs_No"},
      {"INVOICE",     "TInvoiceRESTBO",             "Invoice SID",    "Invoices",            "Invoice",           "Subsidiary Number"},
      {"INVOICEITEM", "TInvoiceItemsRESTBO",        "Item_Pos",       "InvoiceItems",        "InvoiceItem",       "Sbs No"},
      {"TENDER",      "TTendersRESTBO",             "TENDER_NO",      "Tenders",             "Tender",            "Sbs No"},
      {"SO",          "TSalesOrderRESTBO",          "SO Sid",         "SalesOrders",         "SalesOrder",        "Sbs No"},
      {"SOITEM",      "TSOItemsRESTBO",             "Pos",            "SalesOrderItems",     "SalesOrderItem",    "Sbs No"},
      {"SODEPOSIT",   "TSODepositsRESTBO",          "Invoice Number", "Deposits",            "Deposit",           "Sbs No"},
      {"SLIP",        "TSlipRestBO",                "",               "Slips",               "Slip",              "Sbs No"},
      {"SLIPITEM",    "TSlipItemsRESTBO",           "",               "Undefineds",          "Undefined",         "Sbs No"},
      {"PO",          "TPurchaseOrderRESTBO",       "Po Sid",         "PurchaseOrders",      "PurchaseOrder",     "Sbs No"},
      {"POITEM",      "TPOItemsRESTBO",             "",               "POItems",             "POItem",            "Sbs No"},
      // clang-format on
  };
  // Subsidiary columns are spelled differently per resource ("Sbs No", "SbsNo", "Sbs_No",
  // "Subsidiary Number"), so each is compared exactly; SLIP, SLIPITEM and POITEM have an empty
  // record id column.
  for (const auto& c : kCases) {
    const int32_t type = ResourceNameToBOType(c.resource);
    auto bo = factory.BOforType(type);
    // Stopping at the first missing object keeps the calls below from going through a null
    // pointer.
    ASSERT_TRUE(bo) << c.resource;
    EXPECT_STREQ(bo->ClassName(), c.className);
    EXPECT_EQ(bo->BOType(), type);
    EXPECT_EQ(bo->RecordIDColumn(), c.recordID) << c.resource;
    EXPECT_EQ(bo->PluralName(), c.plural) << c.resource;
    EXPECT_EQ(bo->SingularName(), c.singular) << c.resource;
    EXPECT_EQ(bo->SubsidiaryColumn(), c.subsidiary) << c.resource;
  }
}

// Type 99 has no registration, yet BOforType still returns an object: the abstract base, with no
// record id column and the plural "Undefineds".
TEST(BOFactory, UnregisteredTypeGivesAPlainObjectThatCannotOperate) {
  TBOFactory factory;
  RegisterRESTBOClasses(factory);
  auto bo = factory.BOforType(99);
  EXPECT_STREQ(bo->ClassName(), "TAbstractRESTBO");
  EXPECT_EQ(bo->RecordIDColumn(), "");
  EXPECT_EQ(bo->PluralName(), "Undefineds");
  TRESTResponseInfo response;
  // Each of the four operations throws ENoRecordIDColumn rather than answering.
  EXPECT_THROW(bo->ReadRows(response), ENoRecordIDColumn);
  EXPECT_THROW(bo->CreateRow(response), ENoRecordIDColumn);
  EXPECT_THROW(bo->UpdateRow(response), ENoRecordIDColumn);
  EXPECT_THROW(bo->DeleteRow(response), ENoRecordIDColumn);
  // Type 12 (SLIP) is registered, but its record id column is empty, so it throws as the
  // unregistered object does.
  EXPECT_THROW(factory.BOforType(12)->ReadRows(response), ENoRecordIDColumn);
}

namespace {

// Differs from the base only in the class name it reports, so a test can tell which registration
// made an object.
class TNamedBO : public TAbstractRESTBO {
 public:
  using TAbstractRESTBO::TAbstractRESTBO;
  const char* ClassName() const override { return "TNamedBO"; }
};

}  // namespace

// Registering type 5 again replaces the customer class, while type 27, inventory, keeps its own.
TEST(BOFactory, TheNewestRegistrationOfATypeWins) {
  TBOFactory factory;
  RegisterRESTBOClasses(factory);
  factory.RegisterBOClass(5, CreateBOOf<TNamedBO>);
  EXPECT_STREQ(factory.BOforType(5)->ClassName(), "TNamedBO");
  EXPECT_STREQ(factory.BOforType(27)->ClassName(), "TInventoryRESTBO");
}

// The overload without an argument fills the process-wide BOFactory(); calling it twice still
// leaves fourteen entries.
TEST(BOFactory, TheProcessWideRegistryIsFilledOnce) {
  RegisterRESTBOClasses();
  RegisterRESTBOClasses();
  EXPECT_EQ(BOFactory().Count(), 14u);
}

TEST(BOFactory, RegisteredTypesAreListedOnceInRegistrationOrder) {
  TBOFactory factory;
  RegisterRESTBOClasses(factory);
  // A type registered again is still listed once, where it came first.
  factory.RegisterBOClass(5, [](int32_t AType) { return std::make_unique<TAbstractRESTBO>(AType); });
  // The list follows the order of RegisterRESTBOClasses, and type 5 stays first after being
  // registered again with a lambda.
  EXPECT_EQ(factory.RegisteredTypes(),
            (std::vector<int32_t>{5, 27, 200, 201, 8, 32, 19, 24, 20, 42, 12, 202, 30, 31}));
}
