#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dataaccess/rda2/rda2.h"

// What the embedded store knows of its tables: which fields each table has,
// their base domains and labels, the indexes and the nesting. The rows are data
// (field_catalogue.cpp), taken from the data-access objects' field maps.
namespace tarvex::rda2 {

// Values of a field that exist once per store or once per price level.
enum class SubKind : uint8_t { None, Store, PriceLevel };

// What the store does to a field by itself when a record is posted.
enum class FieldRole : uint8_t {
  Plain,
  AutoNumber,    // a new record without a value gets a number above every one the field has had
  CreatedStamp,  // a new record without a value gets the current date and time
  ParentLink,    // a nested record takes the parent record's field of the same id
};

struct CatalogueField {
  int32_t tableId;
  int32_t fieldId;
  RdaDomain domain;
  int32_t size;
  const char* label;
  bool reference;
  SubKind sub;
  FieldRole role;
};

struct CatalogueIndex {
  int32_t tableId;
  int32_t indexId;
  int32_t fieldId;
};

struct CatalogueTable {
  int32_t tableId;
  const char* name;       // the Retail Pro table name
  int32_t parentTableId;  // 0 for a table of its own, else the table whose documents hold it
  bool hasPeriod;         // read one month at a time (by its CreatedStamp field)
  bool hasTenders;
};

// Highest store number and price level a sub value may have.
inline constexpr int32_t kMaxStoreNumber = 999;
inline constexpr int32_t kMaxPriceLevel = 241;

std::span<const CatalogueTable> CatalogueTables();
std::span<const CatalogueField> CatalogueFields();
std::span<const CatalogueIndex> CatalogueIndexes();

// The years whose months a table read one month at a time has: a record whose
// period field holds a date outside them is in no month, and cannot be read.
inline constexpr int32_t kFirstPeriodYear = 1900;
inline constexpr int32_t kLastPeriodYear = 9999;
// Whether the date (days since 1899-12-30) falls in one of those years.
bool InPeriodYears(double ADate);
// Whether the field chooses the month its record is read in (the CreatedStamp
// field of a table read by month).
bool IsPeriodField(const CatalogueField& AField);

// Look-ups; nullptr when the table does not have it.
const CatalogueTable* FindCatalogueTable(int32_t tableId);
const CatalogueField* FindCatalogueField(int32_t tableId, int32_t fieldId);
// The fields of one table in catalogue order, and its indexes.
std::vector<const CatalogueField*> TableFields(int32_t tableId);
std::vector<CatalogueIndex> TableIndexes(int32_t tableId);

// The column name a field reports: its label upper-cased, runs of other characters as "_".
std::string FieldColumnName(const CatalogueField& field);
// A unique attribute id: table id * 10000 + field id.
int32_t FieldUniqueAttrID(const CatalogueField& field);

}  // namespace tarvex::rda2
