#pragma once

#include "common/variant.h"
#include "dataaccess/attributes.h"
#include "dataaccess/dao_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pugixml.hpp>

// The base class of every data-access object: the operations that scripts and
// REST requests drive, and what all objects share (columns, filters, sorts,
// state, last error, parent and children, attributes, record id, the XML image
// and its cache file). It talks to no database itself.
namespace tarvex::dataaccess {

class TRdaDBWrapper;  // the connection an object runs on; the base never uses it
class TTarvexAbstractDataAccessObject;

// The first text of every cache file. It names ISO-8859-1 although the file
// is UTF-16; readers parse the text from memory and ignore it.
inline constexpr char kCacheFileDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
// An XML element name as a DOM accepts it; anything else would make a file
// that no reader can load again.
bool IsXmlName(std::string_view AName);

// Proof that an object is being made by CreateDAO. Every data-access class
// takes it as the first constructor argument and hands it to its base, so no
// object can be constructed without its initialisation running afterwards.
class TDAOCreationKey {
 private:
  TDAOCreationKey() = default;
  friend struct TDAOCreator;
};

// Makes a data-access object in two phases: the constructors of all classes
// run first, then the base's initialisation calls the virtual operations
// (Parent, Init, BuildAttributes, AfterConstruction), which then reach the
// fully built object. This is the only way to make one.
struct TDAOCreator {
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... AArgs);
};

template <class T, class... Args>
std::unique_ptr<T> CreateDAO(Args&&... AArgs) {
  return TDAOCreator::Create<T>(std::forward<Args>(AArgs)...);
}

// A class reference: makes an object of one class through the constructor
// every registered class has, (dataset id, adapter, parent).
struct TTarvexDAOClassRef {
  std::unique_ptr<TTarvexAbstractDataAccessObject> (*Create)(int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                                             TTarvexAbstractDataAccessObject* AParent);
};
using TTarvexDAOClass = const TTarvexDAOClassRef*;  // nullptr: no class

// The class reference of T; one per class, so references compare by address.
template <class T>
TTarvexDAOClass DAOClass();

// Where cache files live: CacheDir() unless a folder has been set here (tests
// use a temporary folder). std::nullopt goes back to CacheDir().
void SetDAOCacheFolder(std::optional<std::string> AFolder);
std::string DAOCacheFolder();

class TTarvexAbstractDataAccessObject {
 public:
  TTarvexAbstractDataAccessObject(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                  TTarvexAbstractDataAccessObject* AParent);
  TTarvexAbstractDataAccessObject(const TTarvexAbstractDataAccessObject&) = delete;
  TTarvexAbstractDataAccessObject& operator=(const TTarvexAbstractDataAccessObject&) = delete;
  // Frees the children, then the filter, sort and column lists.
  virtual ~TTarvexAbstractDataAccessObject();

  // The class name, as log areas and the cache file mask use it ("TInvoiceDAO").
  std::string ClassName() const;

  // ---- Virtual operations ------------------------------------------------

  // A new record id: the clock's 64-bit pattern shifted left by 4, plus 0 to
  // 999, and above every id handed out before in this process.
  virtual int64_t NewRecordID();
  virtual std::string DatasetName() const = 0;
  virtual std::string DatasetPluralName() const;  // DatasetName + "S"
  virtual std::string RecordIDColumn() const;     // empty: no record id column
  virtual TDataObjectStates GetState() const;
  // Takes the record id from the record id column (name compared exactly).
  virtual void SetRecordIDFromColumn(const std::string& AColumnName, const common::Variant& AValue);
  virtual bool CacheFileExists();
  virtual std::string CacheFileName();  // DatasetName + "_" + record id + ".xml"
  // Reads the cache file into the object; a missing file is an error.
  virtual void LoadFromFile();
  // Writes the object's image to its cache file; a failure is logged and raised,
  // and a file that was there before stays as it was.
  virtual void SaveToFile();
  virtual void SetParent(TTarvexAbstractDataAccessObject* Value);
  // The object owns its children; adding one that is already a child does nothing.
  virtual TTarvexAbstractDataAccessObject* AddChild(std::unique_ptr<TTarvexAbstractDataAccessObject> Value);
  virtual void BuildAttributes();
  // The per-attribute step of BuildAttributes: metadata, name and alias.
  virtual void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                      TAttributeProperties& AProps);
  // Gives a record being inserted its id: 16 upper-case hex digits of NewRecordID.
  virtual void EnsureRecordID();
  virtual void FreeChildren();  // last to first
  virtual void Init();
  virtual void AddColumn(const std::string& AColumnName);
  virtual void RemoveColumn(const std::string& AColumnName);
  virtual void ClearColumns();
  virtual void AddFilter(std::unique_ptr<TFilter> AFilter);
  virtual void ClearFilters();
  virtual void AddSort(std::unique_ptr<TSort> ASort);
  virtual void ClearSorts();
  virtual void ClearError();
  virtual bool Open();
  virtual bool Close();
  // BOF and EOF; EOF is taken by a C library macro, so both are spelled so.
  virtual bool Bof() = 0;
  virtual bool Eof() = 0;
  virtual bool First() = 0;
  virtual bool Next() = 0;
  virtual bool Prior() = 0;
  virtual bool Last() = 0;
  virtual bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) = 0;
  virtual bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) = 0;
  virtual bool Insert();
  virtual bool Edit();
  virtual bool Cancel() = 0;
  virtual bool Post(bool APostChildren) = 0;
  virtual bool PostFromParent(bool APostChildren) = 0;
  virtual bool Delete() = 0;
  virtual bool Locate(const std::string& AColumnName, const common::Variant& AValue) = 0;
  virtual bool Clear() = 0;
  virtual bool Refresh(bool ACurrentRecordOnly) = 0;
  virtual void Store() = 0;
  // The aliases, in the order of GetAttributeNameList.
  virtual void GetAttributeAliasList(std::vector<std::string>& AStringList) = 0;
  virtual void GetAttributeNameList(std::vector<std::string>& AStringList) = 0;
  // The child object holding the rows of a nested attribute; nullptr for others.
  // The object keeps ownership.
  virtual TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(
      const std::string& tmpAttributeName) = 0;
  virtual bool GetColumnProperty(const std::string& AColumnName, int32_t APropertyID,
                                 common::Variant& APropertyValue) = 0;
  virtual bool GetColumnProperties(const std::string& AColumnName, TAttributeProperties& AAttribute) = 0;
  virtual bool IsImage(const std::string& AColumnName);
  // Whether a filter on the column can select records of this object: the
  // column is one of its attributes, or one it reads such a filter on.
  virtual bool IsFilterColumn(const std::string& AColumnName);
  // The first filter, in list order, on exactly that column name with that operation.
  virtual TFilter* FindFilterOnAttribute(const std::string& AAttrName, int32_t AOperation);
  // The cache list header that follows the declaration of a cache file.
  virtual std::string XMLListColumns();
  // How many leading code units of a cache file hold its list header.
  virtual int32_t EstimatedCacheListHeaderSize();
  virtual std::string CacheList(const std::vector<std::string>& AParams);
  // Replaces the whole state by [dosLoading] and disables events by one level.
  virtual void BeginLoading();
  // Enables events by one level and empties the state.
  virtual void EndLoading();

  // ---- Non-virtual operations ----------------------------------------------

  int32_t DatasetID() const { return FDatasetID; }
  const std::shared_ptr<TAttributes>& Attributes() const { return FAttributes; }
  TDataObjectStates DataObjectState() const { return GetState(); }
  void SetDataObjectState(TDataObjectStates AValue) { FDataObjectState = AValue; }
  bool Modified() const { return FModified; }
  void SetModified(bool AValue) { FModified = AValue; }
  TTarvexAbstractDataAccessObject* Parent() const { return FParent; }
  const std::vector<std::string>& Columns() const { return FColumns; }
  const std::vector<std::unique_ptr<TFilter>>& Filters() const { return FFilters; }
  const std::vector<std::unique_ptr<TSort>>& Sorts() const { return FSorts; }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  const std::string& RecordID() const { return FRecordID; }
  const std::string& CacheFilemask() const { return FCacheFilemask; }
  const TDAOEventHandler& EventHandler() const { return FEventHandler; }
  void SetEventHandler(TDAOEventHandler AHandler) { FEventHandler = std::move(AHandler); }

  // The XML image of the record, as text: the cache file's content.
  std::string GetAsString();
  void SetAsString(const std::string& AText);
  // The same image as a document: <DatasetPluralName><DatasetName>...</...></...>.
  std::unique_ptr<pugi::xml_document> GetAsXML();
  void SetAsXML(const pugi::xml_document& ADoc);
  // Writes the record, with the rows of its nested attributes, into ANode.
  void WriteToNode(pugi::xml_node ANode);
  void ReadFromNode(const pugi::xml_node& ANode);

  bool RowIsBeingEdited() const;
  bool GetEventsEnabled() const { return FEventsLock == 0; }
  // false adds a level of locking; true removes one when there is one.
  void SetEventsEnabled(bool AValue);
  void FireEvent(TDAOEventType AEventType);
  // EnsureRecordID, then the cache folder followed by CacheFileName.
  std::string CacheFilePath();

 protected:
  // Runs at the end of the initialisation, after BuildAttributes: the place for
  // what a class does after its parent class's construction.
  virtual void AfterConstruction() {}
  // Every child object the object owns, each once: FChildren here; layers that
  // keep children elsewhere add theirs. Loading a record replaces all their rows.
  virtual std::vector<TTarvexAbstractDataAccessObject*> ChildObjects() const;

  // The id of the dataset (table) the object serves.
  int32_t FDatasetID = 0;
  // Requested columns: trimmed, upper-cased, no duplicates.
  std::vector<std::string> FColumns;
  std::vector<std::unique_ptr<TFilter>> FFilters;
  std::vector<std::unique_ptr<TSort>> FSorts;
  int32_t FLastErrorCode = -1;  // -1: no error
  std::string FLastErrorMessage;
  TDataObjectStates FDataObjectState;
  bool FModified = false;                              // the current record changed and is not posted yet
  TTarvexAbstractDataAccessObject* FParent = nullptr;  // not owned
  std::vector<std::unique_ptr<TTarvexAbstractDataAccessObject>> FChildren;
  std::string FRecordID;  // names the cache file
  std::string FCacheFilemask;
  // Built by BuildAttributes; shared with the row table a list object hands it to.
  std::shared_ptr<TAttributes> FAttributes;
  TDAOEventHandler FEventHandler;
  int32_t FEventsLock = 0;  // events are enabled while it is 0

 private:
  friend struct TDAOCreator;
  void CompleteConstruction();
  void SaveTextToCacheFile(const std::string& AText, const std::string& APath);

  TTarvexAbstractDataAccessObject* FParentOnCreate = nullptr;  // handed to SetParent once built
};

template <class T, class... Args>
std::unique_ptr<T> TDAOCreator::Create(Args&&... AArgs) {
  static_assert(std::is_base_of_v<TTarvexAbstractDataAccessObject, T>);
  auto object = std::make_unique<T>(TDAOCreationKey(), std::forward<Args>(AArgs)...);
  static_cast<TTarvexAbstractDataAccessObject&>(*object).CompleteConstruction();
  return object;
}

template <class T>
TTarvexDAOClass DAOClass() {
  static const TTarvexDAOClassRef ref{
      [](int32_t ADatasetID, TRdaDBWrapper* AAdapter,
         TTarvexAbstractDataAccessObject* AParent) -> std::unique_ptr<TTarvexAbstractDataAccessObject> {
        return CreateDAO<T>(ADatasetID, AAdapter, AParent);
      }};
  return &ref;
}

}  // namespace tarvex::dataaccess
