#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The column metadata of a data-access object: one TAttributeProperties per
// Retail Pro attribute, kept in a TAttributes list in attribute order.
namespace tarvex::dataaccess {

enum class TDataAlignment : uint8_t { daUndefined = 0, daLeft = 1, daRight = 2 };

// The metadata of one attribute. Members are the properties of the same name;
// the defaults are those of a fresh attribute before RDA2 reports anything.
class TAttributeProperties {
 public:
  TAttributeProperties() = default;
  virtual ~TAttributeProperties() = default;

  int32_t FieldID = -1;        // RDA2 field id
  std::string V9Name;          // Retail Pro attribute name, used to ask RDA2
  std::string Alias;           // XML element name and the name scripts and REST use
  std::string DatasourceName;  // Retail Pro table name
  int32_t DisplayWidth = 0;
  int32_t AttributeSize = 0;
  std::string FieldName;  // as RDA2 reports it
  int32_t DomainID = 0;
  int32_t BaseDomain = 0;  // 1 text, 2 integer, 3 floating, 4 date, 5 Boolean, 6 integer
  int32_t Datatype = 0;    // 1 when the field refers to another entity
  bool ReadOnly = false;
  std::string Comment;
  bool ValueAvailable = false;  // metadata has been read from RDA2
  TDataAlignment Alignment = TDataAlignment::daUndefined;
  std::string Hint;
  std::string ShortDisplayLabel;
  std::string LongDisplayLabel;
  int32_t UniqueAttrID = 0;
  bool FormViewAvailable = false;
  bool ListViewAvailable = false;
  bool Filterable = false;
  bool Sortable = false;
  bool Visible = false;
  bool IsBarCode = false;
  bool Persisted = true;  // written into XML images and cache files
  bool Modified = false;  // changed since the last read or post
};

// The attributes of one object, keyed by attribute name, in attribute order.
// The list owns its entries; whoever holds the list (the object that built it,
// or the row table it was handed to) keeps them alive.
class TAttributes {
 public:
  TAttributes() = default;
  TAttributes(const TAttributes&) = delete;
  TAttributes& operator=(const TAttributes&) = delete;
  TAttributes(TAttributes&&) = default;
  TAttributes& operator=(TAttributes&&) = default;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Appends an entry (duplicates allowed, as in any plain string list); gives its index.
  int32_t Add(std::string AName, std::unique_ptr<TAttributeProperties> AProperties);
  void Clear() { FItems.clear(); }

  // Entry i: its key and its properties. Out-of-range indexes throw std::out_of_range.
  const std::string& Names(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).Name; }
  // Gives entry i another name (an object that shows its rows under two sets of names).
  void SetName(int32_t AIndex, std::string AName) { FItems.at(static_cast<size_t>(AIndex)).Name = std::move(AName); }
  TAttributeProperties* Items(int32_t AIndex) const {
    return FItems.at(static_cast<size_t>(AIndex)).Properties.get();
  }

  // Name look-ups trim the asked name and ignore case; the first entry wins.
  TAttributeProperties* AttributeByName(std::string_view AAttributeName) const;
  int32_t IndexOfAttribute(std::string_view AAttributeName) const;
  // Alias and field id look-ups search from the last entry to the first, so a
  // later duplicate wins; aliases compare exactly.
  int32_t IndexOfAlias(std::string_view AAlias) const;
  int32_t IndexOfFieldID(int32_t AFieldID) const;

  void SetAllModified(bool AValue);

 private:
  struct Entry {
    std::string Name;
    std::unique_ptr<TAttributeProperties> Properties;
  };
  std::vector<Entry> FItems;
};

}  // namespace tarvex::dataaccess
