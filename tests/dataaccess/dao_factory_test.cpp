#include "dataaccess/dao_factory.h"

#include "support/fake_dao.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

using testing::TFakeInvoiceDAO;
using testing::TFakeItemDAO;

TEST(TTarvexDAOFactoryTest, FirstClassRegisteredForAnIdWinsAndUnknownIdsGiveNone) {
  TTarvexDAOFactory factory;
  factory.RegisterDataAccessObject(5, DAOClass<TFakeInvoiceDAO>());
  factory.RegisterDataAccessObject(101, DAOClass<TFakeItemDAO>());
  factory.RegisterDataAccessObject(5, DAOClass<TFakeItemDAO>());

  EXPECT_EQ(factory.GetClassByDatasetID(5), DAOClass<TFakeInvoiceDAO>());
  EXPECT_EQ(factory.GetClassByDatasetID(101), DAOClass<TFakeItemDAO>());
  EXPECT_EQ(factory.GetClassByDatasetID(7), nullptr);
  EXPECT_EQ(factory.CreateDataAccessObject(7, nullptr), nullptr);
  EXPECT_THROW(factory.RegisterDataAccessObject(9, nullptr), EDataAccessObjectException);

  auto object = factory.CreateDataAccessObject(5, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_NE(dynamic_cast<TFakeInvoiceDAO*>(object.get()), nullptr);
  EXPECT_EQ(object->DatasetID(), 5);
  EXPECT_EQ(object->Parent(), nullptr);
}

// The derived class is complete when the initialisation calls its virtual
// operations: its Init runs, its attribute lists and metadata are used, its
// class name gives the cache file mask, and its own post-construction step sees
// the built attributes.
TEST(TTarvexDAOFactoryTest, CreationRunsTheInitialisationOnTheFinishedObject) {
  TTarvexDAOFactory factory;
  factory.RegisterDataAccessObject(5, DAOClass<TFakeInvoiceDAO>());
  auto object = factory.CreateDataAccessObject(5, nullptr);
  auto& invoice = dynamic_cast<TFakeInvoiceDAO&>(*object);

  EXPECT_EQ(invoice.InitCalls, 1);
  EXPECT_EQ(invoice.ClassName(), "TFakeInvoiceDAO");
  EXPECT_EQ(invoice.CacheFilemask(), "FakeInvoice_*.xml");
  const TAttributes& attributes = *invoice.Attributes();
  ASSERT_EQ(attributes.Count(), 6);
  EXPECT_EQ(attributes.Names(0), "Invoice SID");
  EXPECT_EQ(attributes.Items(0)->V9Name, "Invoice SID");
  EXPECT_EQ(attributes.Items(0)->Alias, "SID");
  EXPECT_EQ(attributes.Items(0)->FieldID, 11);  // set by the derived GetColumnProperties
  EXPECT_FALSE(attributes.AttributeByName("Secret")->Persisted);

  // The child it made in its own construction step went through the same path.
  TFakeItemDAO& items = invoice.Items();
  EXPECT_EQ(items.Parent(), &invoice);
  EXPECT_EQ(items.DatasetID(), 101);
  EXPECT_EQ(items.Attributes()->Count(), 3);
  EXPECT_EQ(items.CacheFilemask(), "FakeItem_*.xml");
  EXPECT_EQ(items.DatasetPluralName(), "ITEMS");
}

TEST(TTarvexDAOFactoryTest, ProcessWideRegistryIsInstalledAndRemoved) {
  EXPECT_EQ(DAOFactory(), nullptr);
  SetDAOFactory(std::make_unique<TTarvexDAOFactory>());
  ASSERT_NE(DAOFactory(), nullptr);
  DAOFactory()->RegisterDataAccessObject(2, DAOClass<TFakeItemDAO>());
  EXPECT_NE(DAOFactory()->CreateDataAccessObject(2, nullptr), nullptr);
  SetDAOFactory(nullptr);
  EXPECT_EQ(DAOFactory(), nullptr);
}

}  // namespace
}  // namespace tarvex::dataaccess
