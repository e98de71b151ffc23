/*
 * Base class of the data-access objects. It holds a column list, filters, sorts, owned child
 * objects and a state set, hands out record ids, and turns one record into XML and into a
 * per-record cache file and back. Construction ends in CompleteConstruction, which sets the parent
 * and the file mask, then runs Init, BuildAttributes and AfterConstruction in that order. Saving
 * runs GetAsString, then GetAsXML, then WriteToNode, and writes UTF-16LE bytes to a temporary file
 * that is renamed over the target. Loading runs SetAsString, then SetAsXML, then ReadFromNode.
 * Record ids come from one counter shared by all objects in the process.
 */
#include "dataaccess/abstract_data_access_object.h"

#include "common/app_folders.h"
#include "common/date_time.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/dao_exceptions.h"
#include "dataaccess/utf16_text.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <typeinfo>

#include <cxxabi.h>
#include <unistd.h>

namespace tarvex::dataaccess {

using common::Variant;

namespace {

// ---- Where cache files live ----

std::mutex gCacheFolderMutex;
// When unset, DAOCacheFolder falls back to common::CacheDir(). When set to an empty text,
// CacheFilePath refuses to build any path.
std::optional<std::string> gCacheFolder;

// ---- Record ids ----

// The last id handed out in this process: every new id lies above it, so two
// objects (on any connections) never get the same one.
std::atomic<int64_t> gLastRecordID{std::numeric_limits<int64_t>::min()};

// Takes the in-memory bit pattern of Now(), which the static_assert requires to be eight bytes,
// and shifts it left four places; the top four bits are lost.
int64_t ClockRecordIDBase() {
  const common::TDateTime now = common::Now();
  uint64_t bits = 0;
  static_assert(sizeof bits == sizeof now);
  std::memcpy(&bits, &now, sizeof bits);
  return static_cast<int64_t>(bits << 4);
}

// Each thread has its own engine, seeded once, so no lock is needed; the result lies in 0 to 999
// inclusive.
int RecordIDNoise() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 999)(engine);
}

// ---- XML ----

pugi::xml_node AppendElement(pugi::xml_node AParent, const std::string& AName) {
  // A bad name stops the write with an exception before it reaches the document.
  if (!IsXmlName(AName)) throw EDataAccessObjectException("Invalid XML element name \"" + AName + "\"");
  return AParent.append_child(AName.c_str());
}

// The text of a node: the text of all its descendants, in document order.
void CollectText(const pugi::xml_node& ANode, std::string& AText) {
  // Comments and processing instructions add nothing. Text in nested elements is joined without
  // separators.
  for (pugi::xml_node child : ANode.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      AText += child.value();
    else if (child.type() == pugi::node_element)
      CollectText(child, AText);
  }
}

// Collects pugixml's output in memory instead of a stream.
struct StringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// The texts of the document are kept as they are (CP1252 bytes), so the DOM is
// written and read without any conversion; the file form is UTF-16.
std::string DocumentText(const pugi::xml_document& ADoc) {
  StringWriter writer;
  // No indentation and no declaration are written; GetAsString puts kCacheFileDeclaration in front
  // instead. The utf8 setting passes the stored bytes through unchanged.
  ADoc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(writer.Text);
}

// ---- Files ----

std::string ErrnoText(int AError) {
  return std::error_code(AError, std::generic_category()).message();
}

// A cache file name must stay inside the cache folder: the record id can come
// from a column value that a request sets.
bool IsPlainFileName(std::string_view AName) {
  // Rejects "", ".", "..", and any name with a slash, a backslash or a NUL, e.g. "../x" or "a\\b".
  return !AName.empty() && AName != "." && AName != ".." &&
         AName.find_first_of("/\\") == std::string_view::npos && AName.find('\0') == std::string_view::npos;
}

// Closes the descriptor and removes the temporary file unless it was renamed.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string ATemplate) : FPath(std::move(ATemplate)) {
    // mkstemp replaces the trailing XXXXXX in FPath in place, so FPath then names the real file
    // that the destructor unlinks.
    FFd = ::mkstemp(FPath.data());
    if (FFd < 0) throw EDataAccessObjectException("Cannot create " + FPath + ": " + ErrnoText(errno));
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Runs on every exit, including exceptions from Write or CommitAs, so a failed save leaves no
  // temporary file behind.
  ~TemporaryFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FRenamed) ::unlink(FPath.c_str());
  }

  void Write(std::string_view ABytes) {
    while (!ABytes.empty()) {
      // write may take only part of the bytes; the loop drops what was written and retries after
      // EINTR.
      const ssize_t n = ::write(FFd, ABytes.data(), ABytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EDataAccessObjectException("Cannot write " + FPath + ": " + ErrnoText(errno));
      }
      ABytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Makes the content durable, then puts the file in APath's place in one step.
  void CommitAs(const std::string& APath) {
    if (::fsync(FFd) != 0)
      throw EDataAccessObjectException("Cannot write " + FPath + ": " + ErrnoText(errno));
    // FFd is cleared before close, so the destructor never closes the descriptor a second time,
    // even when close fails.
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) throw EDataAccessObjectException("Cannot write " + FPath + ": " + ErrnoText(errno));
    // If rename fails, FRenamed stays false, so the destructor removes the temporary file and the
    // target is untouched.
    if (::rename(FPath.c_str(), APath.c_str()) != 0)
      throw EDataAccessObjectException("Cannot replace " + APath + ": " + ErrnoText(errno));
    FRenamed = true;
  }

 private:
  std::string FPath;
  int FFd = -1;
  bool FRenamed = false;
};

}  // namespace

// The first byte must be a letter, '_', ':' or a byte of 0x80 or above; digits, '-' and '.' may
// only follow it. So "1st" is rejected and "_a.b-2" is accepted.
bool IsXmlName(std::string_view AName) {
  if (AName.empty()) return false;
  auto isStart = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
  };
  auto isPart = [&](unsigned char c) { return isStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
  if (!isStart(static_cast<unsigned char>(AName.front()))) return false;
  for (char c : AName.substr(1))
    if (!isPart(static_cast<unsigned char>(c))) return false;
  return true;
}

void SetDAOCacheFolder(std::optional<std::string> AFolder) {
  std::lock_guard lock(gCacheFolderMutex);
  // Passing nullopt restores the CacheDir() default.
  gCacheFolder = std::move(AFolder);
}

std::string DAOCacheFolder() {
  {
    std::lock_guard lock(gCacheFolderMutex);
    if (gCacheFolder) return *gCacheFolder;
  }
  // The lock covers only the read of the override; CacheDir() runs outside it.
  return common::CacheDir();
}

// ---- Construction ----

TTarvexAbstractDataAccessObject::TTarvexAbstractDataAccessObject(TDAOCreationKey, int32_t ADatasetID,
                                                                 TRdaDBWrapper*,
                                                                 TTarvexAbstractDataAccessObject* AParent)
    : FDatasetID(ADatasetID), FParentOnCreate(AParent) {}

TTarvexAbstractDataAccessObject::~TTarvexAbstractDataAccessObject() {
  // The qualified call runs this class's FreeChildren. Children go first, then sorts, filters and
  // columns.
  TTarvexAbstractDataAccessObject::FreeChildren();
  ClearSorts();
  ClearFilters();
  ClearColumns();
}

void TTarvexAbstractDataAccessObject::CompleteConstruction() {
  // The parent given to the constructor is applied here and cleared, so a second call sets no
  // parent.
  SetParent(std::exchange(FParentOnCreate, nullptr));
  // TInvoiceDAO keeps its files as Invoice_*.xml.
  const std::string name = ClassName();
  // Drops the first character and the last three. A class name of four characters or fewer gives
  // just "_*.xml".
  FCacheFilemask = (name.size() > 4 ? name.substr(1, name.size() - 4) : std::string()) + "_*.xml";
  // Init clears columns, filters and state before BuildAttributes reads the attribute lists;
  // AfterConstruction runs last.
  Init();
  BuildAttributes();
  AfterConstruction();
}

std::string TTarvexAbstractDataAccessObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangled buffer is released with free. If demangling fails, the mangled name is used as
  // it is.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Drop the namespaces: the class's own name is what logs and file masks use.
  const size_t end = name.find('<');
  // "tarvex::dataaccess::TInvoiceDAO" gives "TInvoiceDAO". For a template, the search stops at
  // '<', so namespaces inside the template arguments stay.
  const size_t sep = name.rfind("::", end);
  if (sep != std::string::npos) name.erase(0, sep + 2);
  return name;
}

// ---- Virtual operations ----

int64_t TTarvexAbstractDataAccessObject::NewRecordID() {
  const int64_t base = ClockRecordIDBase();
  const int noise = RecordIDNoise();
  // Checked before the addition, so base plus noise never overflows.
  if (base > std::numeric_limits<int64_t>::max() - noise)
    throw EDataAccessObjectException("Integer overflow in " + ClassName() + ".NewRecordID");
  const int64_t candidate = base + noise;
  int64_t last = gLastRecordID.load();
  int64_t id;
  // Takes the candidate when it lies above the last id handed out, otherwise last + 1. With last =
  // 150, a candidate of 100 gives 151 and a candidate of 200 gives 200. When another thread wins
  // the exchange, last is reloaded and the choice is made again.
  do {
    if (candidate > last) {
      id = candidate;
    } else {
      if (last == std::numeric_limits<int64_t>::max())
        throw EDataAccessObjectException("Integer overflow in " + ClassName() + ".NewRecordID");
      id = last + 1;
    }
  } while (!gLastRecordID.compare_exchange_weak(last, id));
  return id;
}

std::string TTarvexAbstractDataAccessObject::DatasetPluralName() const {
  // "INVOICE" gives "INVOICES".
  return DatasetName() + "S";
}

std::string TTarvexAbstractDataAccessObject::RecordIDColumn() const {
  return std::string();
}

TDataObjectStates TTarvexAbstractDataAccessObject::GetState() const {
  return FDataObjectState;
}

void TTarvexAbstractDataAccessObject::SetRecordIDFromColumn(const std::string& AColumnName,
                                                            const Variant& AValue) {
  const std::string column = RecordIDColumn();
  // An empty RecordIDColumn means no column ever sets the id. The match is exact, case included.
  if (!column.empty() && column == AColumnName) FRecordID = common::VariantToText(AValue);
}

bool TTarvexAbstractDataAccessObject::CacheFileExists() {
  // Returning early stops CacheFilePath's EnsureRecordID from creating an id for an inserting row
  // just to check for a file.
  if (FRecordID.empty()) return false;
  std::string path;
  try {
    path = CacheFilePath();
  } catch (const EDataAccessObjectException&) {
    return false;  // no cache folder, or a record id that names no file in it
  }
  std::error_code ec;
  // A file system error counts as no file.
  return std::filesystem::is_regular_file(path, ec);
}

std::string TTarvexAbstractDataAccessObject::CacheFileName() {
  return DatasetName() + "_" + FRecordID + ".xml";
}

void TTarvexAbstractDataAccessObject::LoadFromFile() {
  const std::string path = CacheFilePath();
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EDataAccessObjectException("Cannot open cache file " + path);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw EDataAccessObjectException("Cannot read cache file " + path);
  }
  // FF FE is the UTF-16LE byte order mark. It is removed so that only text reaches the conversion.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    bytes.erase(0, 2);
  SetAsString(Utf16LEToCp1252(bytes));
}

void TTarvexAbstractDataAccessObject::SaveToFile() {
  std::string text;
  try {
    // Conversion and file writing are logged under separate messages. Each rethrows the same
    // exception.
    text = GetAsString();
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".SaveToFile while converting invoice to XML");
    throw;
  }
  std::string path;
  try {
    path = CacheFilePath();
    SaveTextToCacheFile(text, path);
  } catch (const std::exception& e) {
    // If CacheFilePath itself threw, path is still empty in this message.
    common::LogException(e, ClassName() + ".SaveToFile while assigning output to " + path);
    throw;
  }
}

void TTarvexAbstractDataAccessObject::SaveTextToCacheFile(const std::string& AText,
                                                          const std::string& APath) {
  // Written beside the target and renamed over it, so a failure leaves either
  // the old file or the new one, never a partial file.
  TemporaryFile file(APath + ".tmpXXXXXX");
  file.Write(Cp1252ToUtf16LE(AText));
  file.CommitAs(APath);
}

void TTarvexAbstractDataAccessObject::SetParent(TTarvexAbstractDataAccessObject* Value) {
  FParent = Value;
}

TTarvexAbstractDataAccessObject* TTarvexAbstractDataAccessObject::AddChild(
    std::unique_ptr<TTarvexAbstractDataAccessObject> Value) {
  if (!Value) return nullptr;
  TTarvexAbstractDataAccessObject* child = Value.get();
  for (const auto& existing : FChildren)
    if (existing.get() == child) {
      (void)Value.release();  // already owned by the list
      return child;
    }
  FChildren.push_back(std::move(Value));
  return child;
}

void TTarvexAbstractDataAccessObject::BuildAttributes() {
  // A fresh set replaces any earlier one. Extra aliases past the names are ignored; fewer aliases
  // than names throws before anything is added.
  FAttributes = std::make_shared<TAttributes>();
  std::vector<std::string> names;
  std::vector<std::string> aliases;
  GetAttributeNameList(names);
  GetAttributeAliasList(aliases);
  if (aliases.size() < names.size())
    throw EDataAccessObjectException(ClassName() + ".BuildAttributes: " + std::to_string(names.size()) +
                                     " attribute names but " + std::to_string(aliases.size()) + " aliases");
  for (size_t i = 0; i < names.size(); ++i) {
    auto props = std::make_unique<TAttributeProperties>();
    GetAttributeProperties(names[i], aliases[i], *props);
    FAttributes->Add(names[i], std::move(props));
  }
}

void TTarvexAbstractDataAccessObject::GetAttributeProperties(const std::string& AName,
                                                             const std::string& AAlias,
                                                             TAttributeProperties& AProps) {
  GetColumnProperties(AName, AProps);
  // V9Name defaults to the attribute's own name when GetColumnProperties leaves it empty.
  if (AProps.V9Name.empty()) AProps.V9Name = AName;
  AProps.Alias = AAlias;
}

void TTarvexAbstractDataAccessObject::EnsureRecordID() {
  // Only an inserting row without an id gets one, as hex text; an edited row keeps whatever id it
  // has.
  if (GetState().Contains(TDataObjectState::dosInsert) && FRecordID.empty())
    FRecordID = common::Int64ToHex(NewRecordID());
}

std::vector<TTarvexAbstractDataAccessObject*> TTarvexAbstractDataAccessObject::ChildObjects() const {
  // The pointers do not own; they stay valid only while the children are held.
  std::vector<TTarvexAbstractDataAccessObject*> children;
  children.reserve(FChildren.size());
  for (const auto& child : FChildren) children.push_back(child.get());
  return children;
}

void TTarvexAbstractDataAccessObject::FreeChildren() {
  while (!FChildren.empty()) FChildren.pop_back();
}

void TTarvexAbstractDataAccessObject::Init() {
  ClearColumns();
  ClearSorts();
  ClearFilters();
  FDataObjectState = {};
  FModified = false;
}

void TTarvexAbstractDataAccessObject::AddColumn(const std::string& AColumnName) {
  // "  name " is stored as "NAME". A name already present, ignoring case, is not added again.
  std::string name = common::UpperCase(common::Trim(AColumnName));
  for (const auto& column : FColumns)
    if (common::SameText(column, name)) return;
  FColumns.push_back(std::move(name));
}

void TTarvexAbstractDataAccessObject::RemoveColumn(const std::string& AColumnName) {
  const std::string name = common::UpperCase(common::Trim(AColumnName));
  // Only the first match is removed; an absent name does nothing.
  for (auto it = FColumns.begin(); it != FColumns.end(); ++it)
    if (common::SameText(*it, name)) {
      FColumns.erase(it);
      return;
    }
}

void TTarvexAbstractDataAccessObject::ClearColumns() {
  FColumns.clear();
}

void TTarvexAbstractDataAccessObject::AddFilter(std::unique_ptr<TFilter> AFilter) {
  if (!AFilter) throw EDataAccessObjectException(ClassName() + ".AddFilter: no filter");
  FFilters.push_back(std::move(AFilter));
}

void TTarvexAbstractDataAccessObject::ClearFilters() {
  while (!FFilters.empty()) FFilters.pop_back();
}

void TTarvexAbstractDataAccessObject::AddSort(std::unique_ptr<TSort> ASort) {
  if (!ASort) throw EDataAccessObjectException(ClassName() + ".AddSort: no sort");
  FSorts.push_back(std::move(ASort));
}

void TTarvexAbstractDataAccessObject::ClearSorts() {
  while (!FSorts.empty()) FSorts.pop_back();
}

void TTarvexAbstractDataAccessObject::ClearError() {
  FLastErrorCode = -1;
  FLastErrorMessage.clear();
}

bool TTarvexAbstractDataAccessObject::Open() {
  // Replaces the whole state, so any insert or edit flag is dropped.
  FDataObjectState = {TDataObjectState::dosActive};
  FModified = false;
  return true;
}

bool TTarvexAbstractDataAccessObject::Close() {
  FDataObjectState = {};
  return true;
}

bool TTarvexAbstractDataAccessObject::Insert() {
  // Adds the flag to the current state; Edit does the same with dosEdit.
  FDataObjectState = FDataObjectState + TDataObjectState::dosInsert;
  return true;
}

bool TTarvexAbstractDataAccessObject::Edit() {
  FDataObjectState = FDataObjectState + TDataObjectState::dosEdit;
  return true;
}

bool TTarvexAbstractDataAccessObject::IsImage(const std::string&) {
  return false;
}

// Checks the attribute names, not FColumns, trimmed and ignoring case.
bool TTarvexAbstractDataAccessObject::IsFilterColumn(const std::string& AColumnName) {
  const std::string column = common::Trim(AColumnName);
  std::vector<std::string> names;
  GetAttributeNameList(names);
  for (const std::string& name : names)
    if (common::SameText(common::Trim(name), column)) return true;
  return false;
}

TFilter* TTarvexAbstractDataAccessObject::FindFilterOnAttribute(const std::string& AAttrName,
                                                                int32_t AOperation) {
  for (const auto& filter : FFilters)
    if (filter->ColumnName == AAttrName && filter->Operation == AOperation) return filter.get();
  return nullptr;
}

std::string TTarvexAbstractDataAccessObject::XMLListColumns() {
  return std::string();
}

int32_t TTarvexAbstractDataAccessObject::EstimatedCacheListHeaderSize() {
  return 400;
}

std::string TTarvexAbstractDataAccessObject::CacheList(const std::vector<std::string>&) {
  return std::string();
}

void TTarvexAbstractDataAccessObject::BeginLoading() {
  // Replaces the state with dosLoading alone, and EndLoading empties it. Callers that need the
  // earlier state must restore it themselves, as ReadFromNode does. Each BeginLoading adds one
  // event lock and each EndLoading releases one.
  FDataObjectState = {TDataObjectState::dosLoading};
  SetEventsEnabled(false);
}

void TTarvexAbstractDataAccessObject::EndLoading() {
  SetEventsEnabled(true);
  FDataObjectState = {};
}

// ---- The XML image ----

std::string TTarvexAbstractDataAccessObject::GetAsString() {
  // Declaration first, then the subclass's column list, then the record.
  return kCacheFileDeclaration + XMLListColumns() + DocumentText(*GetAsXML());
}

void TTarvexAbstractDataAccessObject::SetAsString(const std::string& AText) {
  try {
    pugi::xml_document doc;
    // The bytes are taken as they are: the declared encoding is not the file's.
    // Line ends stay as written, so a value with CR LF reads back unchanged;
    // so does a value of blanks or a tab alone.
    const pugi::xml_parse_result result =
        doc.load_buffer(AText.data(), AText.size(),
                        (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    if (!result)
      throw EDataAccessObjectException(std::string("Invalid XML: ") + result.description() + " at offset " +
                                       std::to_string(result.offset));
    SetAsXML(doc);
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".SetAsString");
    throw;
  }
}

std::unique_ptr<pugi::xml_document> TTarvexAbstractDataAccessObject::GetAsXML() {
  // Builds <plural><singular>...</singular></plural>, holding exactly one record.
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node plural = AppendElement(*doc, DatasetPluralName());
  WriteToNode(AppendElement(plural, DatasetName()));
  return doc;
}

void TTarvexAbstractDataAccessObject::SetAsXML(const pugi::xml_document& ADoc) {
  try {
    // The last child is taken, so a declaration or comment before the root element is passed over.
    // Only the first record is read; an empty document reads nothing.
    const pugi::xml_node plural = ADoc.last_child();
    if (!plural) return;
    const pugi::xml_node record = plural.first_child();
    if (!record) return;
    ReadFromNode(record);
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".SetAsXML");
    throw;
  }
}

void TTarvexAbstractDataAccessObject::WriteToNode(pugi::xml_node ANode) {
  std::vector<std::string> names;
  std::vector<std::string> aliases;
  GetAttributeNameList(names);
  GetAttributeAliasList(aliases);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const TAttributeProperties* props = nullptr;
    if (FAttributes) {
      const auto index = static_cast<int32_t>(i);
      // Looks the attribute up by position when the name there matches, and by name otherwise.
      props = index < FAttributes->Count() && FAttributes->Names(index) == name
                  ? FAttributes->Items(index)
                  : FAttributes->AttributeByName(name);
    }
    // Only attributes marked not persisted are skipped; attributes without properties are still
    // written.
    if (props && !props->Persisted) continue;

    // A reference attribute is written as a nested collection, one element per row of the child
    // object, walked from First to Eof.
    if (TTarvexAbstractDataAccessObject* child = GetReferenceDAOForAttribute(name)) {
      pugi::xml_node rows = AppendElement(ANode, child->DatasetPluralName());
      child->First();
      while (!child->Eof()) {
        child->WriteToNode(AppendElement(rows, child->DatasetName()));
        child->Next();
      }
      continue;
    }

    // The element is appended even when it gets no value, so reading back still finds the
    // attribute.
    pugi::xml_node element = AppendElement(ANode, i < aliases.size() ? aliases[i] : std::string());
    Variant value;
    if (GetColumnValue(name, value) && !value.IsNull()) {
      std::string text;
      try {
        text = common::VariantToTextAsIs(value);  // a text as it was given
      } catch (const std::exception&) {
        text.clear();  // a value that does not convert leaves its element empty
      }
      if (!text.empty()) element.text().set(text.c_str());
    }
  }
}

void TTarvexAbstractDataAccessObject::ReadFromNode(const pugi::xml_node& ANode) {
  const TDataObjectStates saved = FDataObjectState;
  BeginLoading();
  auto finish = [&] {
    EndLoading();
    FDataObjectState = saved;
  };
  try {
    // Child objects are cleared first, so rows read here do not add to old ones.
    for (TTarvexAbstractDataAccessObject* child : ChildObjects()) child->Clear();
    for (pugi::xml_node node : ANode.children()) {
      if (node.type() != pugi::node_element) continue;
      // Elements are matched by alias; an element that is no attribute of this object is skipped.
      const int32_t index = FAttributes ? FAttributes->IndexOfAlias(node.name()) : -1;
      if (index < 0) continue;  // not an attribute of this object
      const std::string& attributeName = FAttributes->Names(index);

      const pugi::xml_node first = node.first_child();
      // An element counts as a nested collection when its first child has children of its own.
      // "<LINES><LINE><A>1</A></LINE></LINES>" is one; "<A>1</A>" is not, because its first child
      // is a text node.
      if (first && first.first_child()) {
        // A nested collection: one row of the child object per element.
        TTarvexAbstractDataAccessObject* dao = GetReferenceDAOForAttribute(attributeName);
        if (!dao) continue;
        dao->BeginLoading();
        try {
          for (pugi::xml_node row : node.children()) {
            if (row.type() != pugi::node_element) continue;
            // Each row goes through Insert, ReadFromNode and Store, so the child handles it like a
            // newly added row.
            dao->Insert();
            dao->ReadFromNode(row);
            dao->Store();
          }
        } catch (...) {
          dao->EndLoading();
          throw;
        }
        dao->EndLoading();
      } else {
        std::string text;
        CollectText(node, text);
        // A value reads back as it was written, whichever session reads it: a
        // text that only looks like a number or a date ("12.50", "+5",
        // "2024-03-15") stays that text; a number or date written as its own
        // text reads back as that number or date.
        // A text reads back as the same kind of text it was written from.
        Variant value = common::TextToVariant(text, common::kDetectVarType);
        // The detected value is kept only when it is not text and turns back into exactly the text
        // read; a null or empty result is compared through its TextValue. Otherwise the raw text
        // is stored.
        if (value.IsText() || (value.IsNullOrEmpty() ? value.TextValue() != text : common::VariantToText(value) != text))
          value = Variant(text);
        SetColumnValue(attributeName, value);
      }
    }
  } catch (...) {
    // The saved state is restored and the event lock released whether or not reading fails.
    finish();
    throw;
  }
  finish();
}

// ---- Events, state, cache path ----

bool TTarvexAbstractDataAccessObject::RowIsBeingEdited() const {
  const TDataObjectStates state = GetState();
  // A row being saved no longer counts as being edited.
  return (state.Contains(TDataObjectState::dosInsert) || state.Contains(TDataObjectState::dosEdit)) &&
         !state.Contains(TDataObjectState::dosSaving);
}

void TTarvexAbstractDataAccessObject::SetEventsEnabled(bool AValue) {
  // Counts nested disables: two disables need two enables. An enable at zero does nothing, so the
  // count never goes below zero.
  if (!AValue)
    ++FEventsLock;
  else if (FEventsLock >= 1)
    --FEventsLock;
}

void TTarvexAbstractDataAccessObject::FireEvent(TDAOEventType AEventType) {
  // No event fires while loading or without a handler.
  if (GetEventsEnabled() && FEventHandler) FEventHandler(this, AEventType, -1);
}

std::string TTarvexAbstractDataAccessObject::CacheFilePath() {
  // May create a record id for an inserting row, so merely asking for the path can assign an id.
  EnsureRecordID();
  const std::string folder = DAOCacheFolder();
  if (folder.empty()) throw EDataAccessObjectException("No cache folder: cache files are off");
  const std::string name = CacheFileName();
  // The record id comes from column data, so the name is checked before it is joined to the
  // folder.
  if (!IsPlainFileName(name)) throw EDataAccessObjectException("Invalid cache file name \"" + name + "\"");
  return common::AddBackslash(folder) + name;
}

}  // namespace tarvex::dataaccess
