/*
 * Implements the look-ups of the attribute list. Entries are appended in order. Names are matched
 * after trimming and without regard to case, searching from the first entry. Aliases and field ids
 * are matched exactly, searching from the last entry. Entries whose properties are null are
 * skipped by those searches and by SetAllModified.
 */
#include "dataaccess/attributes.h"

#include "common/text.h"

namespace tarvex::dataaccess {

using common::SameText;
using common::Trim;
using common::UpperCase;

int32_t TAttributes::Add(std::string AName, std::unique_ptr<TAttributeProperties> AProperties) {
  FItems.push_back(Entry{std::move(AName), std::move(AProperties)});
  // The new entry is always last, so its index is the count less one. A duplicate name is kept,
  // but name look-ups only ever reach the first entry with that name.
  return Count() - 1;
}

TAttributeProperties* TAttributes::AttributeByName(std::string_view AAttributeName) const {
  int32_t index = IndexOfAttribute(AAttributeName);
  return index < 0 ? nullptr : Items(index);
}

int32_t TAttributes::IndexOfAttribute(std::string_view AAttributeName) const {
  const std::string name = UpperCase(Trim(AAttributeName));
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TAttributes::IndexOfAlias(std::string_view AAlias) const {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const auto& props = FItems[static_cast<size_t>(i)].Properties;
    if (props && props->Alias == AAlias) return i;
  }
  return -1;
}

int32_t TAttributes::IndexOfFieldID(int32_t AFieldID) const {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const auto& props = FItems[static_cast<size_t>(i)].Properties;
    if (props && props->FieldID == AFieldID) return i;
  }
  return -1;
}

void TAttributes::SetAllModified(bool AValue) {
  for (auto& entry : FItems)
    if (entry.Properties) entry.Properties->Modified = AValue;
}

}  // namespace tarvex::dataaccess
