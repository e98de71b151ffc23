// The attribute rows of the datasets agree with themselves and with the store they describe:
// each fact an attribute has is written once, so a row that contradicts another is a fault.
#include "dataaccess/rda2/attribute_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dataaccess/rda2/field_catalogue.h"

namespace tarvex::rda2 {
namespace {

bool StoreField(const AttributeRow& ARow) {
  return ARow.fieldId > 0 && ARow.fieldId <= 10000;
}

TEST(AttributeTablesTest, AnAttributeThatSharesAFieldNamesItsOwnerWhichHasTheSameFacts) {
  for (const DatasetAttributes& dataset : AttributeDatasets()) {
    std::map<int32_t, std::string> owners;
    std::set<std::string> names;
    for (const AttributeRow& row : dataset.rows) {
      SCOPED_TRACE(std::to_string(dataset.datasetId) + " " + std::string(row.name));
      EXPECT_TRUE(names.insert(std::string(row.name)).second) << "a name twice";
      if (!StoreField(row)) {
        EXPECT_TRUE(row.shares.empty()) << "only a field of the store is shared";
        continue;
      }
      const AttributeRow& owner = FieldOwner(dataset.datasetId, row);
      EXPECT_TRUE(owner.shares.empty()) << "the owner owns its field";
      EXPECT_EQ(owner.fieldId, row.fieldId);
      EXPECT_EQ(owner.domain, row.domain);
      EXPECT_EQ(owner.size, row.size);
      EXPECT_EQ(owner.write, row.write);
      if (row.shares.empty()) {
        EXPECT_TRUE(owners.emplace(row.fieldId, std::string(row.name)).second)
            << "one owner a field; the other is " << owners[row.fieldId];
      } else {
        EXPECT_NE(FindAttributeRow(dataset.datasetId, row.shares), nullptr) << "the owner is a row";
      }
    }
  }
}

TEST(AttributeTablesTest, TheStoresFieldsAreTheRowsFieldsWithTheirDomainsAndSizes) {
  for (const DatasetAttributes& dataset : AttributeDatasets())
    for (const AttributeRow& row : dataset.rows) {
      if (!StoreField(row)) continue;
      SCOPED_TRACE(std::to_string(dataset.datasetId) + " " + std::string(row.name));
      const CatalogueField* field = FindCatalogueField(dataset.tableId, row.fieldId);
      ASSERT_NE(field, nullptr);
      // An attribute may take whole numbers of a floating-point field (a line's quantity).
      if (!(row.domain == RdaDomain::Integer && field->domain == RdaDomain::Float)) {
        EXPECT_EQ(field->domain, row.domain);
        EXPECT_EQ(field->size, row.size);
      }
      // What the store fills in by itself is no client's to write.
      if (field->role == FieldRole::AutoNumber || field->role == FieldRole::ParentLink) {
        EXPECT_EQ(row.write, AttributeWrite::Store);
      }
    }
  // The history has the items' fields.
  EXPECT_EQ(TableFields(104).size(), TableFields(102).size());
  EXPECT_EQ(DatasetAttributeRows(104).data(), DatasetAttributeRows(102).data());
}

TEST(AttributeTablesTest, ANameIsFoundInAnyLetterCaseAndAnAliasAnswersItsOwner) {
  const AttributeRow* total = FindAttributeRow(5, " invoice total ");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->name, "Invoice Total");
  EXPECT_EQ(FieldOwner(5, *total).name, "Invc Total");
  EXPECT_EQ(FindAttributeRow(5, "No Such Attribute"), nullptr);
  EXPECT_EQ(FindAttributeRow(999, "Qty"), nullptr);
  const AttributeRow* udf = FindAttributeRow(2, "UDF 3 Value");
  ASSERT_NE(udf, nullptr);
  EXPECT_EQ(FieldOwner(2, *udf).name, "UDF2 Date");
}

}  // namespace
}  // namespace tarvex::rda2
