#pragma once

#include "common/non_visual_utils.h"
#include "common/variant.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex::dataaccess {
class TRProSettings;
}

// Small pieces the document objects share.
namespace tarvex::dataaccess::documents {

// The position of a name in a field map; a name the map lacks does not compile.
template <size_t N>
consteval int32_t MapPosition(const rda2::AttributeRow (&AMap)[N], std::string_view AName) {
  for (size_t i = 0; i < N; ++i)
    if (AMap[i].name == AName) return static_cast<int32_t>(i);
  throw "the field map has no such name";
}

// The positions of a field map's names, looked up by the exact name: the
// framework reads and writes every value of a row by its name, so this is
// kept out of the case-insensitive search of the attribute list.
class TExactNames {
 public:
  template <size_t N>
  explicit TExactNames(const rda2::AttributeRow (&AMap)[N]) {
    for (size_t i = 0; i < N; ++i) FPositions.emplace(AMap[i].name, static_cast<int32_t>(i));
  }
  // -1 for a name the map lacks.
  int32_t Find(std::string_view AName) const {
    const auto it = FPositions.find(AName);
    return it == FPositions.end() ? -1 : it->second;
  }

 private:
  std::unordered_map<std::string_view, int32_t> FPositions;  // the first position of a name
};

// A table held for one look-up: closed and released however the look-up ends.
class TTableHold {
 public:
  explicit TTableHold(std::shared_ptr<rda2::IRdaTable>& ATable) : FTable(ATable) {}
  TTableHold(const TTableHold&) = delete;
  TTableHold& operator=(const TTableHold&) = delete;
  ~TTableHold() {
    try {
      if (FTable) FTable->Close();
    } catch (...) {
      // Closing a table drops nothing that matters to a look-up.
    }
    FTable.reset();
  }

 private:
  std::shared_ptr<rda2::IRdaTable>& FTable;
};

inline std::string ValueText(const common::Variant& AValue) {
  return AValue.IsNullOrEmpty() ? std::string() : common::VariantToText(AValue);
}

// A number as sums and the promotion values read it: a value that is no finite
// number counts as 0.
inline double LenientNumber(const common::Variant& AValue) {
  try {
    const double value = common::VariantToFloat(AValue);
    return std::isfinite(value) ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A child list that could not open reports it as the connection's last error.
inline void RecordOpenFailure(TRdaDBWrapper* AWrapper, const std::exception& AError) {
  if (!AWrapper) return;
  AWrapper->SetLastErrorCode(0);
  AWrapper->SetLastErrorMessage(AError.what());
}

// The thread half of a look-up: ALookup's answer becomes the wrapper's
// BoolResult; an error it raises becomes the wrapper's last error (code 0)
// and the answer false.
void RunLookupHalf(TRdaDBWrapper& AWrapper, const std::function<bool()>& ALookup);

// RDA2 takes texts as OLE strings.
inline common::Variant AsOleVariant(const common::Variant& AValue) {
  if (AValue.IsText() && AValue.Type() != common::VarType::OleStr)
    return common::Variant::Text(AValue.TextValue(), common::VarType::OleStr);
  return AValue;
}

// A "Held" value read leniently: a Boolean as it is, a number when not 0, a
// text by its first character ("-1", or 1, T or Y, after trimming).
bool IsTrueValue(const common::Variant& AValue);
// A "Held" value a client sets: a Boolean, a number (true when not 0), or one
// of the texts 1, -1, T, TRUE, Y, YES and 0, F, FALSE, N, NO (any case, after
// trimming); nullopt for no value (Null, unassigned) and any other text, the
// empty one among them. A value of another kind is false.
std::optional<bool> HeldTruth(const common::Variant& AValue);

// Which attributes of a field map are yes/no columns.
std::vector<bool> BooleanColumns(std::span<const rda2::AttributeRow> AMap);
// A yes/no value in the one form it reads in every state of a document: a
// Boolean, whatever form of true or false the document holds ("1", -1, "T");
// a value that is neither (an empty text, Null) stays as it is.
common::Variant BooleanForm(const common::Variant& AValue);

// A SID as the look-ups take it: a whole number within 64 bits, or its decimal
// text; false for a value that is none.
bool TryVariantToSID(const common::Variant& AValue, int64_t& ASID);

// Whether RDA2 kept the value it was given.
bool SameStoredValue(const common::Variant& AWritten, const common::Variant& ARead);

// One line of a totals log: the label and the value as "%6.2f", level 9.
void LogTotal(const std::string& AArea, const std::string& ALabel, double AValue);

// The default tax entry of a new document: the first entry, over all tax areas
// in list order, that taxes from the first unit (At1 0) at a rate other than 0.
struct TDefaultTaxEntry {
  std::string AreaName;
  int32_t Position = 0;  // 1-based within its area
  double Rate = 0;
};
std::optional<TDefaultTaxEntry> DefaultTaxEntry(const TRProSettings* ASettings);

// A header field a finalisation writes: the attribute, its field and the value.
struct TFieldWrite {
  int32_t Index;
  int32_t FieldID;
  common::Variant Value;
};
// The header fields a finalisation writes. Attributes that share a field id
// are written once: the one the caller set (marked modified) wins, else the
// last in attribute order that has a value (an empty text is none). Null values are not written, nor
// attributes of ANotWritten, nor those of AUnlessSet that the caller did not
// set (they answer a field another attribute fills); AValueOf may replace a
// value (the status a document always gets).
std::vector<TFieldWrite> FieldsToWrite(const TAttributes& AAttributes, const TRow& ARow,
                                       std::span<const int32_t> ANotWritten, std::span<const int32_t> AUnlessSet,
                                       const std::function<common::Variant(int32_t AIndex)>& AValueOf);
// The first of AWrites that the table's field would not keep as it is given
// (a text longer than the field, a value of another kind, a number the field
// rounds): the attribute's name and why; nullopt when the table keeps them all.
struct TUnkeptValue {
  std::string Attribute;
  std::string Reason;
};
std::optional<TUnkeptValue> FirstUnkeptValue(int32_t ATableID, const TAttributes& AAttributes,
                                             std::span<const TFieldWrite> AWrites);
// Writes the fields to the document. A value RDA2 does not keep is logged with
// the attribute's name and the writing goes on.
void WriteFields(rda2::IRdaDocument& ADocument, const TAttributes& AAttributes,
                 std::span<const TFieldWrite> AWrites, const std::string& ALogArea);

// Finds the record whose index field equals AKey in a table of the
// connection, for one look-up: the table is held in ASlot while it runs and
// closed and released however it ends. Calls ARead on the record when found.
bool SeekRecord(rda2::IRdaDB& AConnection, std::shared_ptr<rda2::IRdaTable>& ASlot, int32_t ATableID,
                int32_t AIndexID, const std::string& AKey,
                const std::function<void(rda2::IRdaDocument& ARecord)>& ARead);

// What a customer look-up reads of the customer table.
struct TCustomerValues {
  common::Variant CustID, CustComp, CustFName, CustLName, CustTitle, Addr1, Addr2, Addr3, Zip, Info1, Info2,
      FullName, Phone1, Phone2, CustModDt;
  // Every value Null.
  void Clear();
};
// Looks the customer up by its SID (connection thread); false, and AValues
// all Null, when there is none.
bool LookupCustomerRecord(rda2::IRdaDB& AConnection, std::shared_ptr<rda2::IRdaTable>& ASlot, int64_t ASID,
                          TCustomerValues& AValues);

}  // namespace tarvex::dataaccess::documents
