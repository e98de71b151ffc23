/*
 * Implements the data access object over an RDA2 connection. Each public method takes the request
 * lock, puts its arguments into the shared connection wrapper (DB()), and hands an RdaDBThread_
 * half to the wrapper's thread. The half writes its result and any error back into the wrapper,
 * and HalfResult copies them onto the object. Navigation halves walk the table record by record,
 * testing each record against the client's filters through ValueMatchesFilter and
 * CompareFilterValues, and seek by index when a filter supplies a unique or sort key. TV8FieldMap
 * maps attribute names to field IDs. Image columns hold a file name inside the images folder and
 * exchange the picture as Base64, and TPlainFieldReader caches fields for fast reads on the
 * wrapper thread.
 */
#include "dataaccess/tarvex_v8_data_access_object.h"

#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/attributes.h"
#include "dataaccess/column_value.h"
#include "dataaccess/documents/pending_file.h"
#include "dataaccess/rda2/rda2.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tarvex::dataaccess {

namespace fs = std::filesystem;
using common::Variant;
using common::VarType;

namespace {

// These are error codes set on the object, plus the highest property ID that
// RdaDBThread_GetColumnProperty accepts; an ID above kMaxPropertyID fails with kInvalidPropertyID.
constexpr int32_t kMaxPropertyID = 38;
constexpr int32_t kInvalidAttributeName = 41;
constexpr int32_t kInvalidPropertyID = 72;
constexpr int32_t kRecordNotDeleted = 13;

// ---- Comparing values ----

enum class TValueKind { Text, Number, Date, Boolean, Other };

// Classifies a value for CompareFilterValues. Anything that is not a text, Boolean, date, integer
// or float is Other, and that comparison refuses it.
TValueKind KindOf(const Variant& AValue) {
  if (AValue.IsText()) return TValueKind::Text;
  if (AValue.IsBoolean()) return TValueKind::Boolean;
  if (AValue.IsDate()) return TValueKind::Date;
  if (AValue.IsInteger() || AValue.IsFloat()) return TValueKind::Number;
  return TValueKind::Other;
}

template <class T>
int Sign(const T& A, const T& B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Blanks around the number are ignored, so " 12.5 " reads as 12.5. Any other unreadable text
// raises, and the filter callers turn that into a non-match.
double TextToNumber(const std::string& AText) {
  double value = 0;
  if (!common::TryParseDouble(common::Trim(AText), value))
    throw EV8DAOException("\"" + AText + "\" is not a number");
  return value;
}

// Tries an ISO date first, then whatever VariantToDateTimeDef reads (NaN marks failure), then a
// plain number taken as the date value itself. Only a text that none of the three reads raises.
double TextToDate(const std::string& AText) {
  const std::string text = common::Trim(AText);
  common::TDateTime date = 0;
  if (common::TryReadIsoDate(text, date)) return date;
  date = common::VariantToDateTimeDef(Variant(text), std::nan(""));
  if (!std::isnan(date)) return date;
  double number = 0;
  if (common::TryParseDouble(text, number)) return number;
  throw EV8DAOException("\"" + AText + "\" is not a date");
}

// Accepts true or false in any case, or any number, where non-zero is true: "0.0" is false and "2"
// is true.
bool TextToBoolean(const std::string& AText) {
  const std::string text = common::Trim(AText);
  if (common::SameText(text, "true")) return true;
  if (common::SameText(text, "false")) return false;
  double number = 0;
  if (common::TryParseDouble(text, number)) return number != 0;
  throw EV8DAOException("\"" + AText + "\" is not a Boolean");
}

// A Boolean counts as 1 or 0; dates and numbers give their float value.
double AsNumber(const Variant& AValue, TValueKind AKind) {
  switch (AKind) {
    case TValueKind::Text:
      return TextToNumber(AValue.TextValue());
    case TValueKind::Boolean:
      return AValue.BoolValue() ? 1 : 0;
    default:
      return AValue.FloatValue();
  }
}

// A located value matches its key as a seek would: texts ignoring case.
bool LocateValueMatches(const Variant& AValue, const Variant& AKey) {
  // Null or empty on either side never matches. Texts compare ignoring case, so "abc" finds "ABC",
  // unlike CompareFilterValues. A comparison that throws, such as a text that is not a number
  // against a number, counts as no match.
  if (AValue.IsNullOrEmpty() || AKey.IsNullOrEmpty()) return false;
  if (AValue.IsText() && AKey.IsText()) return common::SameText(AValue.TextValue(), AKey.TextValue());
  try {
    return CompareFilterValues(AValue, AKey) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Where a table's cursor stands, so that a search that finds nothing leaves it
// there: on the same record, or past the end when it stood on none.
struct TCursorMark {
  // The position as the table reports it; a null position means there is no record to return to.
  Variant Position;
  bool Eof = false;

  // Taken before a search moves the cursor, and restored only when the search fails.
  static TCursorMark Of(rda2::IRdaTable& ATable) { return {ATable.Position(), ATable.Eof()}; }
  void RestoreOn(rda2::IRdaTable& ATable) const {
    if (Eof) {
      // The search may have chosen another index: past the end of its order.
      ATable.Last();
      ATable.Next();
    } else if (!Position.IsNull()) {
      // A null position leaves the cursor where the search left it.
      ATable.SetPosition(Position);
    }
  }
};

// Covers null, empty and zero-length text. No filter operation except foIsNull and foIsNotNull
// matches such a value.
bool IsEmptyValue(const Variant& AValue) {
  return AValue.IsNullOrEmpty() || (AValue.IsText() && AValue.TextValue().empty());
}

// Null or empty reads as the empty string, so a null image column reads as naming no file.
std::string ValueText(const Variant& AValue) {
  return AValue.IsNullOrEmpty() ? std::string() : common::VariantToText(AValue);
}

// The text a filter compares a text with: as the caller wrote it.
std::string FilterText(const TFilter& AFilter) {
  // A filter built without its sent text falls back to its value written as is.
  return AFilter.Text.empty() ? common::VariantToTextAsIs(AFilter.Value) : AFilter.Text;
}

// ---- Image files ----

std::string EncodeBase64(const std::string& ABytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // A line length of 0 keeps the whole encoding on one line.
  encoder.rdbuf()->setLineLength(0);
  encoder.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  // close() flushes the last partial group and its padding; the output is complete only after it.
  encoder.close();
  return out.str();
}

// Line breaks and blanks between the characters are allowed; anything else
// that is not Base64 is an error.
bool DecodeBase64(const std::string& AText, std::string& ABytes) {
  std::string text;
  text.reserve(AText.size());
  for (char c : AText)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') text += c;
  // Once blanks are stripped, valid Base64 comes in groups of four characters, so a length that is
  // not a multiple of four is refused before decoding.
  if (text.size() % 4 != 0) return false;
  try {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    // Reads until the decoder ends. A malformed group either throws a Poco exception or sets
    // badbit, and both give false.
    ABytes.assign(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
    return !decoder.bad();
  } catch (const Poco::Exception&) {
    return false;
  }
}

// False when the file cannot be opened, as for a missing picture. GetColumnValue then answers an
// empty text, and still succeeds.
bool ReadWholeFile(const std::string& APath, std::string& ABytes) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return false;
  ABytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Written beside the target and renamed over it, so that a failed write
// leaves the picture that was there; durable before the record that names it
// is stored, so that a power cut leaves no record naming a picture whose bytes
// never reached the disk.
void WriteWholeFile(const std::string& APath, const std::string& ABytes) {
  documents::ReplaceFileDurably(APath, ABytes);
}

}  // namespace

// Works in this order of precedence: null fails; two texts compare byte by byte, so case counts; a
// Boolean on either side makes both Booleans; a date on either side makes both dates. After that,
// two integers compare exactly, an integer against a whole-number text compares as 64-bit values,
// and everything else compares as doubles. Example: true against "0" makes the text false through
// TextToBoolean, and Sign(true, false) gives 1.
int CompareFilterValues(const Variant& ALeft, const Variant& ARight) {
  if (ALeft.IsNullOrEmpty() || ARight.IsNullOrEmpty())
    throw EV8DAOException("A Null value cannot be compared");
  const TValueKind left = KindOf(ALeft);
  const TValueKind right = KindOf(ARight);
  if (left == TValueKind::Other || right == TValueKind::Other)
    throw EV8DAOException("Values of these kinds cannot be compared");
  if (left == TValueKind::Text && right == TValueKind::Text)
    return Sign(ALeft.TextValue().compare(ARight.TextValue()), 0);
  if (left == TValueKind::Boolean || right == TValueKind::Boolean) {
    auto asBool = [](const Variant& v, TValueKind k) {
      if (k == TValueKind::Boolean) return v.BoolValue();
      if (k == TValueKind::Text) return TextToBoolean(v.TextValue());
      return v.FloatValue() != 0;
    };
    return Sign(asBool(ALeft, left), asBool(ARight, right));
  }
  if (left == TValueKind::Date || right == TValueKind::Date) {
    auto asDate = [](const Variant& v, TValueKind k) {
      return k == TValueKind::Text ? TextToDate(v.TextValue()) : v.FloatValue();
    };
    return Sign(asDate(ALeft, left), asDate(ARight, right));
  }
  if (ALeft.IsInteger() && ARight.IsInteger()) return Sign(ALeft.IntValue(), ARight.IntValue());
  // Record ids beyond 2^53 have no exact double: a whole number written as a
  // text meets a whole number as one.
  int64_t whole = 0;
  if (ALeft.IsInteger() && right == TValueKind::Text &&
      common::TryParseInt64(TrimmedName(ARight.TextValue()), whole))
    return Sign(ALeft.IntValue(), whole);
  if (ARight.IsInteger() && left == TValueKind::Text &&
      common::TryParseInt64(TrimmedName(ALeft.TextValue()), whole))
    return Sign(whole, ARight.IntValue());
  return Sign(AsNumber(ALeft, left), AsNumber(ARight, right));
}

// Any exception from a conversion makes the value fail to match, rather than failing the whole
// walk. foIsNull and foIsNotNull test only for null, so an empty text counts as not null; every
// other operation refuses an empty value. AIsTextColumn is a callback so that the field is looked
// up only when the filter is a text comparison.
bool ValueMatchesFilter(const Variant& AValue, const TFilter& AFilter, const std::function<bool()>& AIsTextColumn) {
  try {
    if (AFilter.Operation == foIsNull) return AValue.IsNull();
    if (AFilter.Operation == foIsNotNull) return !AValue.IsNull();
    if (IsEmptyValue(AValue)) return false;
    // A text column holds texts, such as a ZIP code with its leading zero: a filter
    // written as a text compares with it as a text, never as a number.
    if (AFilter.Operation >= foEqual && AFilter.Operation <= foGreaterOrEqual &&
        (!AFilter.Text.empty() || AFilter.Value.IsText()) && AIsTextColumn()) {
      // An empty filter value on a text column matches nothing.
      if (IsEmptyValue(AFilter.Value)) return false;
      const int order = common::VariantToTextAsIs(AValue).compare(FilterText(AFilter));
      switch (AFilter.Operation) {
        case foEqual:
          return order == 0;
        case foNotEqual:
          return order != 0;
        case foLess:
          return order < 0;
        case foGreater:
          return order > 0;
        case foLessOrEqual:
          return order <= 0;
        // foGreaterOrEqual is the only operation left in the range.
        default:
          return order >= 0;
      }
    }
    switch (AFilter.Operation) {
      case foEqual:
        return CompareFilterValues(AValue, AFilter.Value) == 0;
      case foNotEqual:
        return CompareFilterValues(AValue, AFilter.Value) != 0;
      case foLess:
        return CompareFilterValues(AValue, AFilter.Value) < 0;
      case foGreater:
        return CompareFilterValues(AValue, AFilter.Value) > 0;
      case foLessOrEqual:
        return CompareFilterValues(AValue, AFilter.Value) <= 0;
      case foGreaterOrEqual:
        return CompareFilterValues(AValue, AFilter.Value) >= 0;
      // A prefix test that ignores case: the filter "ab" matches "ABC", and an empty prefix
      // matches every non-empty value.
      case foStartsWith: {
        const std::string prefix = common::UpperCase(FilterText(AFilter));
        return common::UpperCase(common::VariantToTextAsIs(AValue)).compare(0, prefix.size(), prefix) == 0;
      }
      // Any operation not listed lets every value through.
      default:
        return true;
    }
  } catch (const std::exception&) {
    return false;
  }
}

// Accepts only a relative name that resolves to a file strictly inside AImagesFolder. Backslashes
// become slashes; absolute paths, drive letters, NUL and any ".." part are refused. Both paths are
// then resolved through existing links, and the result must still lie below the folder. Example:
// "cust/a.jpg" in /img gives /img/cust/a.jpg, while "x/../../etc" is refused at the part check.
std::string ImageFilePath(const std::string& AImagesFolder, const std::string& AName) {
  std::string name = AName;
  for (char& c : name)
    if (c == '\\') c = '/';
  auto refuse = [&] {
    throw EV8DAOException("The image file name \"" + AName + "\" is not a name inside the images folder");
  };
  if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') refuse();
  if (name.size() >= 2 && name[1] == ':') refuse();  // a drive letter
  for (const std::string& part : common::SplitText(name, '/'))
    if (part == "..") refuse();
  // A link inside the folder must not lead out of it either.
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::path(AImagesFolder), ec);
  if (ec) refuse();
  const fs::path full = fs::weakly_canonical(base / name, ec);
  if (ec) refuse();
  const fs::path inside = full.lexically_relative(base);
  // The result must name something below the folder: not the folder itself, not a path above it,
  // and not a path with an empty file name.
  if (inside.empty() || inside == "." || *inside.begin() == ".." || inside.filename().empty()) refuse();
  return full.string();
}

// ---- Field maps ----

std::string_view TrimmedName(std::string_view AName) {
  // Every byte up to and including the space (tab, CR, LF and other controls) counts as blank at
  // both ends. The result is a view into AName, so it must not outlive it.
  size_t begin = 0, end = AName.size();
  while (begin < end && static_cast<unsigned char>(AName[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(AName[end - 1]) <= ' ') --end;
  return AName.substr(begin, end - begin);
}

// Builds one record per attribute row, keyed by the row's position in the attribute list. Names
// the list lacks get keys counting up from 10007, which keeps them distinct from each other.
TV8FieldMap::TV8FieldMap(TRProAttributeList AList, std::span<const rda2::AttributeRow> ARows)
    : FList(AList), FRows(ARows) {
  int32_t ownKey = 10007;
  FRecords.reserve(ARows.size());
  for (const rda2::AttributeRow& row : ARows) {
    int32_t key = AttributeListPosition(AList, row.name);
    // Position 0 means the list lacks the name.
    if (key == 0) key = ownKey++;
    FRecords.push_back(TFieldToAttributeMapRecord{key, row.name, row.alias, row.fieldId, false, {}});
  }
  // Each answer is the one the search gives, worked out here once.
  for (const rda2::AttributeRow& row : ARows) {
    const std::string name = common::UpperCase(TrimmedName(row.name));
    const int32_t key = AttributeListPosition(AList, name);
    // Caches, under the upper-cased trimmed name, the answer FieldIDOfName would otherwise
    // compute: -1 for a name the list lacks. When two rows share a name, emplace keeps the first.
    FIDsByName.emplace(name, key == 0 ? -1 : FieldIDOfKey(key));
  }
}

// Gives the index of the first row that has a non-zero index and a name matching without regard to
// case; the name is not trimmed. Gives 0 when there is none.
int32_t TV8FieldMap::IndexIDOfName(std::string_view AName) const {
  for (const rda2::AttributeRow& row : FRows)
    if (row.indexId != 0 && common::SameText(row.name, AName)) return row.indexId;
  return 0;
}

// Upper-cases ASCII letters into a stack buffer so the name can be looked up in FIDsByName without
// allocating. A name over 64 bytes, or one missing from the cache, falls back to the same list
// search the constructor cached. Example: " sku " trims to "sku" and is looked up as "SKU".
int32_t TV8FieldMap::FieldIDOfName(std::string_view AName) const {
  const std::string_view name = TrimmedName(AName);
  char upper[64];
  if (name.size() <= sizeof upper) {
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    auto it = FIDsByName.find(std::string_view(upper, name.size()));
    if (it != FIDsByName.end()) return it->second;
  }
  const int32_t key = AttributeListPosition(FList, AName);
  return key == 0 ? -1 : FieldIDOfKey(key);
}

// A linear search: the first record with that key gives its field ID, and -1 means none.
int32_t TV8FieldMap::FieldIDOfKey(int32_t AKey) const {
  for (const auto& record : FRecords)
    if (record.V9ID == AKey) return record.LocalID;
  return -1;
}

// Compares the stored names untrimmed, ignoring case.
bool TV8FieldMap::HasName(std::string_view AName) const {
  for (const auto& record : FRecords)
    if (common::SameText(record.V9Name, AName)) return true;
  return false;
}

// Clears AList first and fills it in row order; Aliases fills its list in the same order, so index
// i names the same row in both.
void TV8FieldMap::Names(std::vector<std::string>& AList) const {
  AList.clear();
  for (const auto& record : FRecords) AList.emplace_back(record.V9Name);
}

void TV8FieldMap::Aliases(std::vector<std::string>& AList) const {
  AList.clear();
  for (const auto& record : FRecords) AList.emplace_back(record.Alias);
}

std::vector<int32_t> TV8FieldMap::FieldIDs() const {
  std::vector<int32_t> ids;
  for (const auto& record : FRecords) ids.push_back(record.LocalID);
  return ids;
}

// ---- Construction ----

TTarvexV8DataAccessObject::TTarvexV8DataAccessObject(TDAOCreationKey AKey, int32_t ADatasetID,
                                                     TRdaDBWrapper* AAdapter,
                                                     TTarvexAbstractDataAccessObject* AParent)
    : TTarvexAbstractDataAccessObject(AKey, ADatasetID, AAdapter, AParent),
      FRdaDBWrapper(AAdapter),
      FAdapter(AAdapter ? AAdapter->RdaDB() : nullptr),
      FSlots(AAdapter ? AAdapter->Slots() : nullptr) {}

// FRefDAOs is cleared first, so the reference objects are destroyed while this object still holds
// its table, document and adapter.
TTarvexV8DataAccessObject::~TTarvexV8DataAccessObject() {
  FRefDAOs.clear();
  // Through the shared slot table, never the wrapper: it may be gone already.
  if (FSlots) FSlots->Forget(this);
  FDocument.reset();
  FTable.reset();
  FAdapter.reset();
}

// Gives nullptr when the parent is not a V8 object; RdaDBThread_PostFromParent then posts this
// object's own table.
TTarvexV8DataAccessObject* TTarvexV8DataAccessObject::Parent() const {
  return dynamic_cast<TTarvexV8DataAccessObject*>(TTarvexAbstractDataAccessObject::Parent());
}

// ---- Hand-over helpers ----

std::unique_lock<std::recursive_mutex> TTarvexV8DataAccessObject::RequestLock() const {
  // Gives an empty lock that owns nothing when there is no wrapper. The mutex is recursive, so a
  // public method that calls another, such as Post calling Store, can take it again.
  if (!FRdaDBWrapper) return {};
  return FRdaDBWrapper->LockRequest();
}

// Uses the wrapper without checking it, so callers must have checked FRdaDBWrapper first.
void TTarvexV8DataAccessObject::RunInThread(const TThreadMethod& AMethod) {
  FRdaDBWrapper->RunInThread(AMethod);
}

// Runs a member half on the wrapper's thread through RunCall, then copies its result and error
// back. Without a wrapper it records an error and answers false.
bool TTarvexV8DataAccessObject::RunHalf(void (TTarvexV8DataAccessObject::*AHalf)()) {
  if (!FRdaDBWrapper) return NoConnection();
  FRdaDBWrapper->RunCall([this, AHalf] { (this->*AHalf)(); });
  return HalfResult();
}

// The message names RunInThread whichever method called.
bool TTarvexV8DataAccessObject::NoConnection() {
  SetObjectError(0, "RdaDB is NIL in TTarvexV8DataAccessObject(" + ClassName() + ").RunInThread");
  return false;
}

bool TTarvexV8DataAccessObject::RunHalf(const TThreadMethod& AHalf) {
  if (!FRdaDBWrapper) return NoConnection();
  RunInThread(AHalf);
  return HalfResult();
}

// Copies the wrapper's error onto the object only when one was set (-1 means none), so an earlier
// object error survives a half that succeeds.
bool TTarvexV8DataAccessObject::HalfResult() {
  // The halves record their errors in the wrapper; callers read the object.
  if (DB().LastErrorCode() != -1) SetObjectError(DB().LastErrorCode(), DB().LastErrorMessage());
  return DB().BoolResult();
}

void TTarvexV8DataAccessObject::SetObjectError(int32_t ACode, const std::string& AMessage) {
  FLastErrorCode = ACode;
  FLastErrorMessage = AMessage;
}

// Maps the known failure kinds to the DAO codes callers test for. Any other exception gives 0, the
// generic code used for errors elsewhere here.
int32_t FailureCode(const std::exception& AError) {
  if (dynamic_cast<const EV8DAONoRoom*>(&AError)) return kDAOUnavailable;
  if (dynamic_cast<const EV8DAOLimit*>(&AError)) return kDAOLimit;
  const auto* failure = dynamic_cast<const rda2::EOleException*>(&AError);
  if (!failure) return 0;
  if (failure->IsConflict()) return kDAOConflict;
  if (failure->IsUnavailable()) return kDAOUnavailable;
  return 0;
}

// Writes into the wrapper rather than the object, because it runs on the connection thread;
// HalfResult copies the error over afterwards.
void TTarvexV8DataAccessObject::RecordThreadError(const std::exception& AError, std::string_view AOperation) {
  DB().SetLastErrorCode(FailureCode(AError));
  DB().SetLastErrorMessage(AError.what());
  const std::string operation(AOperation);
  common::LogError(std::string(common::ExceptionClassName(AError)) + " in TTarvexV8DataAccessObject(" +
                       ClassName() + ")." + operation + ": " + AError.what(),
                   ClassName() + "." + operation);
}

// Datasets 200 and 201 both open table 4; every other dataset ID is used as its own table ID.
int32_t TTarvexV8DataAccessObject::RdaTableID(int32_t ADatasetID) {
  return ADatasetID == 200 || ADatasetID == 201 ? 4 : ADatasetID;
}

// ---- Public halves ----

void TTarvexV8DataAccessObject::Init() {
  // Resets the index to 1 and forgets the reference objects before opening. The table is opened at
  // once and kept only when the half succeeds.
  TTarvexAbstractDataAccessObject::Init();
  FIndexID = 1;
  FRefDAOs.clear();
  if (!FRdaDBWrapper) return;
  auto lock = RequestLock();
  // The half reads its table ID from the wrapper, so the ID is set there first.
  DB().SetTableID(FDatasetID);
  if (RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_OpenTable)) FTable = DB().Table();
}

// FIndexID is kept even without a connection, so OpenSteps applies it at the next open; a table
// that is already open switches index at once.
void TTarvexV8DataAccessObject::SetIndexID(int32_t Value) {
  FIndexID = Value;
  if (!FRdaDBWrapper) return;
  auto lock = RequestLock();
  RunHalf([this, Value] {
    DB().SetBoolResult(false);
    Guarded("SetIndexID", [&] {
      if (FTable && FTable->IsOpen()) FTable->SetIndex(Value);
      DB().SetBoolResult(true);
    });
  });
}

bool TTarvexV8DataAccessObject::Open() {
  auto lock = RequestLock();
  // Refused values from before this open are forgotten, so an old refusal cannot block a later
  // Post.
  FRefusedValues.clear();
  if (!RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Open)) return false;
  return TTarvexAbstractDataAccessObject::Open();
}

bool TTarvexV8DataAccessObject::Close() {
  auto lock = RequestLock();
  if (!RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Close)) return false;
  return TTarvexAbstractDataAccessObject::Close();
}

bool TTarvexV8DataAccessObject::Bof() {
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_BOF);
}

bool TTarvexV8DataAccessObject::Eof() {
  // Without a connection it answers true, so loops over the records end.
  if (!FRdaDBWrapper) {
    SetObjectError(
        0, "Error: Please check that RDA2.DLL is registered and the system has been properly initialized");
    return true;
  }
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_EOF);
}

bool TTarvexV8DataAccessObject::First() {
  if (!FRdaDBWrapper) {
    SetObjectError(0, "RdaDB is NIL in TTarvexV8DataAccessObject(" + ClassName() + ").RdaDBThread_First");
    return false;
  }
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_First);
}

bool TTarvexV8DataAccessObject::Next() {
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Next);
}

bool TTarvexV8DataAccessObject::Prior() {
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Prior);
}

bool TTarvexV8DataAccessObject::Last() {
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Last);
}

bool TTarvexV8DataAccessObject::Cancel() {
  auto lock = RequestLock();
  if (!RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Cancel)) return false;
  FRefusedValues.clear();
  // Leaves the insert and edit states here rather than through the base class's Cancel.
  FDataObjectState = FDataObjectState - TDataObjectState::dosInsert - TDataObjectState::dosEdit;
  return true;
}

bool TTarvexV8DataAccessObject::Insert() {
  auto lock = RequestLock();
  if (!RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Insert)) return false;
  FRefusedValues.clear();
  return TTarvexAbstractDataAccessObject::Insert();
}

bool TTarvexV8DataAccessObject::Edit() {
  if (!EditViaThread()) return false;
  FRefusedValues.clear();
  return TTarvexAbstractDataAccessObject::Edit();
}

bool TTarvexV8DataAccessObject::EditViaThread() {
  auto lock = RequestLock();
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Edit);
}

// Refused values block the post before anything reaches the table, with the first refusal's
// message as the error. Store drops RunHalf's answer, so Post reads BoolResult from the wrapper.
bool TTarvexV8DataAccessObject::Post(bool APostChildren) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  if (RefusesPost()) return false;
  DB().SetPostChildren(APostChildren);
  Store();
  if (!DB().BoolResult()) return false;
  FDataObjectState = FDataObjectState - TDataObjectState::dosInsert - TDataObjectState::dosEdit;
  return true;
}

void TTarvexV8DataAccessObject::Store() {
  auto lock = RequestLock();
  RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Post);
}

bool TTarvexV8DataAccessObject::PostFromParent(bool APostChildren) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  if (RefusesPost()) return false;
  DB().SetPostChildren(APostChildren);
  if (!RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_PostFromParent)) return false;
  FDataObjectState = FDataObjectState - TDataObjectState::dosInsert - TDataObjectState::dosEdit;
  return true;
}

// A failure that left no error, meaning the table kept the record, gets kRecordNotDeleted; an
// error the half recorded stays as it is.
bool TTarvexV8DataAccessObject::Delete() {
  auto lock = RequestLock();
  const bool deleted = RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Delete);
  if (!deleted && FLastErrorCode == -1) SetObjectError(kRecordNotDeleted, "Record could not be deleted");
  return deleted;
}

// The half takes the column and key from the wrapper's fields set here.
bool TTarvexV8DataAccessObject::Locate(const std::string& AColumnName, const Variant& AValue) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  DB().SetColumnName(AColumnName);
  DB().SetValue(AValue);
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Locate);
}

// Marks the object modified and always answers false.
bool TTarvexV8DataAccessObject::Clear() {
  SetModified(true);
  return false;
}

bool TTarvexV8DataAccessObject::Refresh(bool ACurrentRecordOnly) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  DB().SetCurrentRecordOnly(ACurrentRecordOnly);
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_Refresh);
}

// An image column answers with the picture's bytes as Base64, read from the file named in the
// column. An empty name or an unreadable file answers an empty text and still succeeds; a name
// outside the images folder fails.
bool TTarvexV8DataAccessObject::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  if (IsImage(AColumnName)) {
    Variant path;
    if (!ReadImageColumn(AColumnName, path)) return false;
    AValue = Variant(std::string());
    const std::string name = ValueText(path);
    if (name.empty()) return true;
    std::string file;
    try {
      file = ImageFilePath(DB().ImagesFolder(), name);
    } catch (const std::exception& e) {
      SetObjectError(0, e.what());
      return false;
    }
    std::string bytes;
    if (ReadWholeFile(file, bytes)) AValue = Variant(EncodeBase64(bytes));
    return true;
  }
  DB().SetColumnName(AColumnName);
  const bool read = RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_GetColumnValue);
  AValue = DB().Value();
  return read;
}

// Reads the stored file name itself, through the ordinary column-read half.
bool TTarvexV8DataAccessObject::ReadImageColumn(const std::string& AColumnName, Variant& APath) {
  DB().SetColumnName(AColumnName);
  const bool read = RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_GetColumnValue);
  APath = DB().Value();
  return read;
}

// Rejects unknown attributes and sends image columns through SetImageColumnValue. Every other
// value is converted to the column's type, which comes from property 2 of the column (1 when
// empty) through ColumnTypeCode. A text that does not convert is remembered as refused, so a later
// Post fails with that message.
bool TTarvexV8DataAccessObject::SetColumnValue(const std::string& AColumnName, const Variant& AValue) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  if (ScriptAttributeNameToDAOFieldID(AColumnName) < 0) {
    SetObjectError(kInvalidAttributeName, "Invalid attribute name");
    return false;
  }
  if (IsImage(AColumnName)) return SetImageColumnValue(AColumnName, AValue);

  Variant domainValue;
  GetColumnProperty(AColumnName, 2, domainValue);
  const int32_t domain = domainValue.IsNullOrEmpty() ? 1 : static_cast<int32_t>(domainValue.IntValue());
  const int typeCode = ColumnTypeCode(domain);
  Variant value;
  if (AValue.IsText()) {
    // A text reaches the column as it was sent: a text column keeps it whatever
    // it looks like ("12/05/2024" is no date there), any other column reads its
    // value from it, and a text it cannot read is refused, not stored as 0.
    if (!common::TryTextToVariant(AValue.TextValue(), typeCode, value)) {
      const std::string refusal = ColumnValueRefusal(domain, AColumnName, AValue.TextValue());
      SetObjectError(kDAORefusedValue, refusal);
      NoteRefusedValue(AColumnName, refusal);
      return false;
    }
  } else if (AValue.IsNull()) {
    // Null clears the field: it is no value, not the type's zero.
    value = Variant::Null();
  } else {
    // A value that is neither text nor null goes through its text form, converted to the column's
    // type.
    value = common::TextToVariant(ValueText(AValue), typeCode);
  }
  // A value that converts clears any earlier refusal for this column, so correcting the value lets
  // Post through.
  NoteRefusedValue(AColumnName, "");
  DB().SetColumnName(AColumnName);
  DB().SetValue(std::move(value));
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_SetColumnValue);
}

// Keeps one entry per column, keyed by the upper-cased trimmed name, in the order refused; an
// empty refusal removes the column's entry. The early return skips the search in the common case
// where nothing is refused.
void TTarvexV8DataAccessObject::NoteRefusedValue(const std::string& AColumnName, const std::string& ARefusal) {
  if (ARefusal.empty() && FRefusedValues.empty()) return;
  const std::string column = common::UpperCase(TrimmedName(AColumnName));
  auto found = std::find_if(FRefusedValues.begin(), FRefusedValues.end(),
                            [&](const auto& AEntry) { return AEntry.first == column; });
  if (ARefusal.empty()) {
    if (found != FRefusedValues.end()) FRefusedValues.erase(found);
  } else if (found != FRefusedValues.end()) {
    found->second = ARefusal;
  } else {
    FRefusedValues.emplace_back(column, ARefusal);
  }
}

bool TTarvexV8DataAccessObject::RefusesPost() {
  if (FRefusedValues.empty()) return false;
  // Only the first refusal is reported, though every refused column stays listed.
  SetObjectError(kDAORefusedValue, FRefusedValues.front().second);
  return true;
}

// Writes the decoded bytes to the file the column already names. When the column is empty, it
// builds a new name from the lower-cased dataset name, an underscore, a new record ID in hex and
// ".jpg", then stores that name. An empty text with no stored name writes no file; with a stored
// name it writes an empty file.
bool TTarvexV8DataAccessObject::SetImageColumnValue(const std::string& AColumnName, const Variant& AValue) {
  Variant stored;
  // The stored name is read first, so an existing picture is overwritten in place rather than
  // under a new name.
  if (!ReadImageColumn(AColumnName, stored)) return false;
  std::string bytes;
  if (!DecodeBase64(ValueText(AValue), bytes)) {
    SetObjectError(0, "The value for \"" + AColumnName + "\" is not Base64 text");
    return false;
  }
  std::string name = ValueText(stored);
  const bool newFile = name.empty();
  if (newFile && !bytes.empty())
    name = common::LowerCase(DatasetName()) + "_" + common::Int64ToHex(NewRecordID()) + ".jpg";
  if (!name.empty()) {
    try {
      WriteWholeFile(ImageFilePath(DB().ImagesFolder(), name), bytes);
    } catch (const std::exception& e) {
      SetObjectError(0, e.what());
      return false;
    }
  }
  DB().SetColumnName(AColumnName);
  DB().SetValue(Variant(name));
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_SetColumnValue);
}

bool TTarvexV8DataAccessObject::GetColumnValueByID(int32_t AColumnID, Variant& AValue) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  DB().SetColumnID(AColumnID);
  const bool read = RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_ColumnValueByID);
  AValue = DB().Value();
  return read;
}

// This class has no plain columns, so every name gives -1.
int32_t TTarvexV8DataAccessObject::PlainColumnFieldID(const std::string&) {
  return -1;
}

// AText is only a view, so a text result is copied into an owned OleStr Variant before returning.
bool TTarvexV8DataAccessObject::GetPlainColumnValue(int32_t AFieldID, Variant& AValue) {
  std::string_view text;
  bool isText = false;
  const bool read = GetPlainColumnText(AFieldID, AValue, text, isText);
  if (isText) AValue = Variant::Text(std::string(text), VarType::OleStr);
  return read;
}

// Skips the name lookup: the field is taken by ID from the current document on the wrapper thread.
// ValueOrText fills either AValue or AText and says which one. AIsText starts false, so when the
// read fails the caller's AValue is the answer.
bool TTarvexV8DataAccessObject::GetPlainColumnText(int32_t AFieldID, Variant& AValue, std::string_view& AText,
                                                   bool& AIsText) {
  AIsText = false;
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  // As RdaDBThread_GetColumnValue reads it, straight into AValue or AText.
  FRdaDBWrapper->RunCall([&] {
    AValue = Variant::Null();
    bool read = false;
    Guarded("RdaDBThread_GetColumnValue", [&] {
      rda2::IRdaField* field = FDocument ? FDocument->Field(AFieldID) : nullptr;
      if (!field) return;
      AIsText = field->ValueOrText(AValue, AText);
      read = true;
    });
    DB().SetBoolResult(read);
  });
  return HalfResult();
}

// Returns the slot index callers pass to Read. Adding a field drops the cache, so the next Read
// looks up every field again.
size_t TPlainFieldReader::Add(int32_t AFieldID) {
  FFieldIDs.push_back(AFieldID);
  FFoundOn = nullptr;
  return FFieldIDs.size() - 1;
}

// Caches the fields only when every one of them was found on the current document. FFoundOn then
// names that document, and FFoundOnAlive watches it so that a freed document is not reused because
// a new one has the same address.
void TPlainFieldReader::FindFields() {
  FFields.assign(FFieldIDs.size(), nullptr);
  FFoundOn = nullptr;
  const std::shared_ptr<rda2::IRdaDocument>& document = FObject.FDocument;
  if (!document) return;
  // A field that cannot be found now is looked for on every read, as GetPlainColumnText does.
  try {
    // A lookup that throws leaves FFoundOn null, so each Read falls back to the slow path.
    for (size_t i = 0; i < FFieldIDs.size(); ++i) FFields[i] = document->Field(FFieldIDs[i]);
  } catch (const std::exception&) {
    return;
  }
  if (std::find(FFields.begin(), FFields.end(), nullptr) != FFields.end()) return;
  FFoundOn = document.get();
  FFoundOnAlive = document;
}

// Off the wrapper thread, or without a connection, it falls back to GetPlainColumnText. On the
// wrapper thread it reads the cached field directly, looking the fields up again when the document
// changed or was freed.
bool TPlainFieldReader::Read(size_t AIndex, Variant& AValue, std::string_view& AText,
                                                       bool& AIsText) {
  TRdaDBWrapper* db = FObject.FRdaDBWrapper;
  if (!db || !db->IsWrapperThread()) return FObject.GetPlainColumnText(FFieldIDs[AIndex], AValue, AText, AIsText);
  if (!FFoundOn || FObject.FDocument.get() != FFoundOn || FFoundOnAlive.expired()) {
    FindFields();
    if (!FFoundOn) return FObject.GetPlainColumnText(FFieldIDs[AIndex], AValue, AText, AIsText);
  }
  // What GetPlainColumnText does on this thread, the hand-over's bookkeeping included.
  AIsText = false;
  // Reset only when set, which avoids two assignments on every read.
  if (db->LastErrorCode() != -1 || !db->LastErrorMessage().empty()) {
    db->SetLastErrorCode(-1);
    db->SetLastErrorMessage("");
  }
  if (!AValue.IsNull()) AValue = Variant::Null();
  bool read = false;
  try {
    AIsText = FFields[AIndex]->ValueOrText(AValue, AText);
    read = true;
  } catch (const std::exception& e) {
    FObject.RecordThreadError(e, "RdaDBThread_GetColumnValue");
  } catch (...) {
    // A non-standard exception gives code 0 and a fixed message, and is not logged.
    db->SetLastErrorCode(0);
    db->SetLastErrorMessage("Unknown error");
  }
  db->SetBoolResult(read);
  return FObject.HalfResult();
}

bool TTarvexV8DataAccessObject::SetColumnValueByID(int32_t AColumnID, const Variant& AValue) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  DB().SetColumnID(AColumnID);
  DB().SetValue(AValue);
  return RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_SetColumnValueByID);
}

bool TTarvexV8DataAccessObject::GetColumnProperty(const std::string& AColumnName, int32_t APropertyID,
                                                  Variant& APropertyValue) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  DB().SetColumnName(AColumnName);
  DB().SetPropertyID(APropertyID);
  // PropertyValue is nulled before the half, so an unknown attribute answers null.
  DB().SetPropertyValue(Variant::Null());
  const bool found = RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_GetColumnProperty);
  APropertyValue = DB().PropertyValue();
  return found;
}

bool TTarvexV8DataAccessObject::GetColumnProperties(const std::string& AColumnName,
                                                    TAttributeProperties& AAttribute) {
  if (!FRdaDBWrapper) return NoConnection();
  auto lock = RequestLock();
  DB().SetColumnName(AColumnName);
  // The wrapper holds a pointer to the caller's AAttribute only for this call; it is reset right
  // afterwards, so no dangling pointer remains.
  DB().SetAttributeProperties(&AAttribute);
  const bool found = RunHalf(&TTarvexV8DataAccessObject::RdaDBThread_GetColumnProperties);
  DB().SetAttributeProperties(nullptr);
  return found;
}

// Reuses a reference object already made for the name (upper-cased and trimmed). Otherwise it asks
// CreateRefDAO, which gives nullptr in this class. A new object is owned by FRefDAOs and also
// handed to the wrapper's StoreRefDAO.
TTarvexAbstractDataAccessObject* TTarvexV8DataAccessObject::GetReferenceDAOForAttribute(
    const std::string& tmpAttributeName) {
  const std::string name = common::UpperCase(common::Trim(tmpAttributeName));
  if (TTarvexV8DataAccessObject* found = FindRefDAO(name)) return found;
  std::unique_ptr<TTarvexV8DataAccessObject> created = CreateRefDAO(name);
  if (!created) return nullptr;
  TTarvexV8DataAccessObject* child = AddRefDAO(name, std::move(created));
  if (FRdaDBWrapper) FRdaDBWrapper->StoreRefDAO(child);
  return child;
}

std::vector<TTarvexAbstractDataAccessObject*> TTarvexV8DataAccessObject::ChildObjects() const {
  std::vector<TTarvexAbstractDataAccessObject*> children = TTarvexAbstractDataAccessObject::ChildObjects();
  // Adds reference objects to the base class's children, skipping any already listed.
  for (const auto& [name, dao] : FRefDAOs)
    if (std::find(children.begin(), children.end(), dao.get()) == children.end())
      children.push_back(dao.get());
  return children;
}

// Normalises the name the same way AddRefDAO does, and gives the first entry under that name.
TTarvexV8DataAccessObject* TTarvexV8DataAccessObject::FindRefDAO(const std::string& AName) {
  const std::string name = common::UpperCase(common::Trim(AName));
  for (const auto& [key, dao] : FRefDAOs)
    if (key == name) return dao.get();
  return nullptr;
}

std::unique_ptr<TTarvexV8DataAccessObject> TTarvexV8DataAccessObject::CreateRefDAO(const std::string&) {
  return nullptr;
}

// Appends without checking for an existing name; among duplicates, FindRefDAO finds the first.
TTarvexV8DataAccessObject* TTarvexV8DataAccessObject::AddRefDAO(
    const std::string& AName, std::unique_ptr<TTarvexV8DataAccessObject> ADAO) {
  if (!ADAO) return nullptr;
  TTarvexV8DataAccessObject* child = ADAO.get();
  FRefDAOs.emplace_back(common::UpperCase(common::Trim(AName)), std::move(ADAO));
  return child;
}

// Answers true with AStream left empty when the column names no file, or the file is not a regular
// file, or it cannot be opened. It answers false only when the column is no image, cannot be read,
// or names a path outside the images folder.
bool TTarvexV8DataAccessObject::GetImageAsStream(const std::string& AColumnName,
                                                 std::unique_ptr<std::istream>& AStream) {
  AStream.reset();
  if (!IsImage(AColumnName) || !FRdaDBWrapper) return false;
  auto lock = RequestLock();
  Variant path;
  if (!ReadImageColumn(AColumnName, path)) return false;
  const std::string name = ValueText(path);
  if (name.empty()) return true;
  std::string file;
  try {
    file = ImageFilePath(DB().ImagesFolder(), name);
  } catch (const std::exception& e) {
    SetObjectError(0, e.what());
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return true;
  auto stream = std::make_unique<std::ifstream>(file, std::ios::binary);
  if (*stream) AStream = std::move(stream);
  return true;
}

// ---- Navigation helpers (connection thread) ----

bool TTarvexV8DataAccessObject::TableOrDocumentBOF() {
  // The table decides when there is one. A document alone counts as at the start when its record
  // number is at most 0, and with neither the answer is true. Errors are logged here and rethrown
  // for the half's guard.
  const char* source = FTable ? "getting BOF from FTable" : "getting BOF from FDocument";
  try {
    if (FTable) return FTable->Bof();
    if (FDocument) return FDocument->RecordNumber() <= 0;
    return true;
  } catch (const std::exception& e) {
    common::LogError(std::string(common::ExceptionClassName(e)) + " while " + source + ": " + e.what(),
                     ClassName() + ".TableOrDocumentBOF");
    throw;
  }
}

// Uses the same record-number test as BOF, so a document without a table is at both ends or at
// neither.
bool TTarvexV8DataAccessObject::TableOrDocumentEOF() {
  const char* source = FTable ? "getting EOF from FTable" : "getting EOF from FDocument";
  try {
    if (FTable) return FTable->Eof();
    if (FDocument) return FDocument->RecordNumber() <= 0;
    return true;
  } catch (const std::exception& e) {
    common::LogError(std::string(common::ExceptionClassName(e)) + " while " + source + ": " + e.what(),
                     ClassName() + ".TableOrDocumentEOF");
    throw;
  }
}

// Steps forward until a record the filters accept, or the end. The current record is tested first,
// so a cursor already on a match stays there. Stepping needs FTable, even when the end test
// answered from the document.
bool TTarvexV8DataAccessObject::ScanForward() {
  for (;;) {
    if (TableOrDocumentEOF()) return false;
    if (FiltersMatch()) return true;
    FTable->Next();
  }
}

bool TTarvexV8DataAccessObject::ScanBackward() {
  for (;;) {
    if (TableOrDocumentBOF()) return false;
    if (FiltersMatch()) return true;
    FTable->Prior();
  }
}

// Runs the column-read half inline, since it is already on the connection thread. It overwrites
// the wrapper's ColumnName and Value, so a caller that stored its own arguments there must read
// them first.
bool TTarvexV8DataAccessObject::ReadAttribute(const std::string& AColumnName, Variant& AValue) {
  DB().SetColumnName(AColumnName);
  RdaDBThread_GetColumnValue();
  AValue = DB().Value();
  return DB().BoolResult();
}

namespace {

// The class name is looked up only for the error: it costs a demangling, and this runs per record.
void RequireTable(const std::shared_ptr<rda2::IRdaTable>& ATable, const TTarvexV8DataAccessObject& AObject,
                  const char* AOperation) {
  if (!ATable)
    throw EV8DAOException("No table in TTarvexV8DataAccessObject(" + AObject.ClassName() + ")." + AOperation);
}

}  // namespace

// ---- Filters (connection thread) ----

bool TTarvexV8DataAccessObject::FiltersMatch() {
  // Every filter must hold; a throw counts as no match.
  try {
    for (const auto& filter : Filters())
      if (!FilterMatches(*filter)) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TTarvexV8DataAccessObject::IsFilterColumn(const std::string& AColumnName) {
  return ScriptAttributeNameToDAOFieldID(AColumnName) >= 0 ||
         ScriptAttributeNameToIndexID(AColumnName) != 0 ||
         TTarvexAbstractDataAccessObject::IsFilterColumn(AColumnName);
}

// A column is text only when its field exists on the current document with the Text base domain;
// without a document, no column is.
bool TTarvexV8DataAccessObject::IsTextColumn(const std::string& AColumnName) {
  if (!FDocument) return false;
  const int32_t fieldID = ScriptAttributeNameToDAOFieldID(AColumnName);
  rda2::IRdaField* field = fieldID >= 0 ? FDocument->Field(fieldID) : nullptr;
  return field && field->BaseDomain() == static_cast<int32_t>(rda2::RdaDomain::Text);
}

bool TTarvexV8DataAccessObject::FilterMatches(const TFilter& AFilter) {
  try {
    Variant value;
    // Clients send filters for attributes some objects lack (a subsidiary, say):
    // a column that cannot be read does not hold a record back.
    if (!ReadAttribute(AFilter.ColumnName, value)) return true;
    return ValueMatchesFilter(value, AFilter, [&] { return IsTextColumn(AFilter.ColumnName); });
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Thread halves ----

void TTarvexV8DataAccessObject::RdaDBThread_OpenTable() {
  // Opens the table for DB().TableID() after RdaTableID maps it, and stores it both in the wrapper
  // and here. FTableID keeps the requested ID, not the mapped one.
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_OpenTable", [&] {
    if (!FAdapter) throw EV8DAOException("The connection is not open");
    const int32_t tableID = DB().TableID();
    std::shared_ptr<rda2::IRdaTable> table = FAdapter->OpenTable(RdaTableID(tableID));
    DB().SetTable(table);
    FTable = std::move(table);
    FTableID = tableID;
    DB().SetBoolResult(true);
  });
}

// Reopens from scratch: a table that is already open is closed and its document dropped, then the
// table is opened again. It is given the expected record count once (FExpectedRecords goes back to
// 0) and set to FIndexID or to the first sort's index. With filters, it positions through
// RdaDBThread_First; without them, it moves to the first record the class's own rule accepts.
void TTarvexV8DataAccessObject::OpenSteps() {
  if (!FTable) {
    if (!FAdapter) throw EV8DAOException("The connection is not open");
    FTable = FAdapter->OpenTable(RdaTableID(FDatasetID));
  }
  if (FTable->IsOpen()) {
    FTable->Close();
    FDocument.reset();
  }
  FTable->Open();
  // After the Open's own first read, which the walk's order may not keep.
  FTable->ExpectRecords(std::exchange(FExpectedRecords, 0));
  FDocument = FTable->Document();
  if (Sorts().empty()) {
    FTable->SetIndex(FIndexID);
  } else {
    FTable->SetIndex(ScriptAttributeNameToIndexID(Sorts().front()->ColumnName));
    FDocument->RefreshRecord();
  }
  if (!Filters().empty()) {
    RdaDBThread_First();
    // RdaDBThread_First reports its error through the wrapper instead of throwing, so the error is
    // raised here to fail the open.
    if (DB().LastErrorCode() != -1) throw EV8DAOException(DB().LastErrorMessage());
  } else if (!TableOrDocumentEOF()) {
    // A class's own rule (customers without a SID) holds without filters too,
    // and scripts walk from where Open leaves them, without a First.
    if (!FiltersMatch()) ScanForward();
    // An object that keeps a row reads it from the record it now stands on,
    // not from the document it held before the open.
    AfterScroll();
  }
  SetModified(false);
  FinishRetrievingAttributeProperties();
}

// An EOleException retries once on a freshly opened table. A second failure, or any other error,
// ends in Guarded with BoolResult false.
void TTarvexV8DataAccessObject::RdaDBThread_Open() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Open", [&] {
    try {
      OpenSteps();
    } catch (const rda2::EOleException& e) {
      // The data server failed: open the table afresh and try once more.
      common::LogMsg(1, std::string(e.what()) + ": opening the table again", common::kLogWarning,
                     ClassName() + ".RdaDBThread_Open");
      FDocument.reset();
      FTable.reset();
      FTable = FAdapter->OpenTable(RdaTableID(FDatasetID));
      // The fresh table replaces the wrapper's too, so later halves see the same table.
      DB().SetTable(FTable);
      OpenSteps();
    }
    DB().SetBoolResult(true);
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_BOF() {
  // Preset to true, so a test that throws inside Guarded answers "at the start".
  DB().SetBoolResult(true);
  Guarded("RdaDBThread_BOF", [&] { DB().SetBoolResult(TableOrDocumentBOF()); });
}

// Not wrapped in Guarded: it records the error itself, then forces true.
void TTarvexV8DataAccessObject::RdaDBThread_EOF() {
  DB().SetBoolResult(false);
  try {
    DB().SetBoolResult(TableOrDocumentEOF());
  } catch (const std::exception& e) {
    RecordThreadError(e, "RdaDBThread_EOF");
    // Loops over the records must end.
    DB().SetBoolResult(true);
  }
}

// Has three ways to the first match. With a unique-key filter and no equality on the sort column,
// it stands on that one record through StandOnUniqueRecord. With an equality on the first sort
// column, it seeks that key. Otherwise it goes to the first record, and ScanForward then finds the
// first record that every filter holds for.
void TTarvexV8DataAccessObject::RdaDBThread_First() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_First", [&] {
    if (!FTable && !FDocument)
      throw EV8DAOTableAndDocumentAreNil("Table and Document are both NIL in TTarvexV8DataAccessObject(" +
                                         ClassName() + ").RdaDBThread_First");
    RequireTable(FTable, *this, "RdaDBThread_First");
    const std::optional<TUniqueFilter> unique = UniqueKeyFilterValue();
    // An equality on the first sort column sends the call down the seek path below, even when a
    // unique key is filtered too.
    const bool sortKeyed =
        !Sorts().empty() && std::any_of(Filters().begin(), Filters().end(), [&](const auto& filter) {
          return filter->ColumnName == Sorts().front()->ColumnName && filter->Operation == foEqual;
        });
    if (unique && !sortKeyed) {
      const int32_t order =
          Sorts().empty() ? FTable->Index() : ScriptAttributeNameToIndexID(Sorts().front()->ColumnName);
      const bool matched = StandOnUniqueRecord(*unique, order, true);
      SetModified(false);
      AfterScroll();
      DB().SetBoolResult(matched);
      return;
    }
    bool sought = false;
    if (!Sorts().empty()) {
      const std::string column = Sorts().front()->ColumnName;
      // Only an equality on the sort column gives a key to seek.
      const TFilter* key = nullptr;
      for (const auto& filter : Filters())
        if (filter->ColumnName == column && filter->Operation == foEqual) {
          key = filter.get();
          break;
        }
      if (!key) {
        // With no key, the walk follows the sort column's index from its start.
        FTable->SetIndex(ScriptAttributeNameToIndexID(column));
      } else {
        DB().SetColumnName(column);
        DB().SetValue(key->Value);
        // Locate applies the other filters itself and restores the cursor when it finds nothing,
        // so a failed seek falls back to First.
        RdaDBThread_Locate();
        sought = DB().BoolResult();
      }
    }
    if (!sought) FTable->First();
    // The record found by the seek is tested too: the other filters must hold as well.
    const bool matched = ScanForward();
    SetModified(false);
    AfterScroll();
    DB().SetBoolResult(matched);
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_Next() {
  StepToMatch(true, "RdaDBThread_Next");
}

void TTarvexV8DataAccessObject::RdaDBThread_Prior() {
  StepToMatch(false, "RdaDBThread_Prior");
}

// One record on, then on to the next record the filters hold for; when there is
// none the cursor goes back to where it stood.
void TTarvexV8DataAccessObject::StepToMatch(bool AForward, const char* AOperation) {
  DB().SetBoolResult(false);
  Guarded(AOperation, [&] {
    if (!FDocument) return;
    RequireTable(FTable, *this, AOperation);
    // The document's record number, noted so the cursor can return to it; a negative number means
    // there is no record to return to.
    const int32_t noted = FDocument->RecordNumber();
    bool reached = false;
    // With a unique key filtered and the current record matching, that record is the only match,
    // so the step goes past the end (forward) or to the first record (backward) without scanning.
    // reached stays false, so the cursor is then put back on the noted record.
    if (UniqueKeyFilterValue() && !(AForward ? FTable->Eof() : FTable->Bof()) && FiltersMatch()) {
      // The current record is the only one the filters let through: the walk
      // would find none and end where these moves end.
      if (AForward) {
        FTable->Last();
        FTable->Next();
      } else {
        FTable->First();
      }
    } else {
      // Steps off the current record only when not already at that end, then scans from there.
      if (AForward && !FTable->Eof()) FTable->Next();
      if (!AForward && !FTable->Bof()) FTable->Prior();
      reached = AForward ? ScanForward() : ScanBackward();
    }
    if (reached)
      SetModified(false);
    else if (noted >= 0)
      FDocument->GoToRecord(noted);
    AfterScroll();
    DB().SetBoolResult(reached);
  });
}

// With a unique key, it seeks that record and stays in the current order; otherwise it scans
// backward from the last record.
void TTarvexV8DataAccessObject::RdaDBThread_Last() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Last", [&] {
    RequireTable(FTable, *this, "RdaDBThread_Last");
    bool matched;
    if (const std::optional<TUniqueFilter> unique = UniqueKeyFilterValue()) {
      matched = StandOnUniqueRecord(*unique, FTable->Index(), false);
    } else {
      FTable->Last();
      matched = ScanBackward();
      // No record passes the filters: none is current, as after a First that
      // found none, rather than the first record the scan refused.
      if (!matched) {
        FTable->Last();
        FTable->Next();
      }
    }
    SetModified(false);
    AfterScroll();
    DB().SetBoolResult(matched);
  });
}

// Copies the column and key out of the wrapper before anything else, because ReadAttribute
// overwrites both during the scan. With an index on the column, it seeks the key's text and walks
// the records with equal keys for one the other filters accept; without an index, it scans every
// record.
void TTarvexV8DataAccessObject::RdaDBThread_Locate() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Locate", [&] {
    RequireTable(FTable, *this, "RdaDBThread_Locate");
    const std::string column = DB().ColumnName();
    const Variant key = DB().Value();
    const int32_t index = ScriptAttributeNameToIndexID(column);
    bool found = false;
    if (index == 0) {
      // Without an index the value is looked for record by record; reporting
      // "found" without moving would let a change reach whatever record the
      // cursor stood on.
      found = LocateByScan(column, key);
    } else {
      const TCursorMark mark = TCursorMark::Of(*FTable);
      FTable->SetIndex(index);
      // Seek takes the key as text, so a null key seeks the empty text.
      found = FTable->Seek(ValueText(key), 0);
      const bool moved = found;
      // A record the other filters refuse is not found (a DELETE by id must not
      // reach it); records with the same key stand together in the index.
      while (found && !FiltersMatch()) {
        FTable->Next();
        Variant value;
        // The walk stops at the first record whose column no longer equals the key.
        found = !FTable->Eof() && ReadAttribute(column, value) && LocateValueMatches(value, key);
      }
      // Only a cursor that the seek moved is put back.
      if (!found && moved) mark.RestoreOn(*FTable);
    }
    SetModified(false);
    // AfterScroll runs only on success, so a failed locate leaves the object's row as it was.
    if (found) AfterScroll();
    DB().SetBoolResult(found);
  });
}

// Looks for an equality filter on UniqueKey's column, then on NumberKey's, with a non-zero whole
// value given as an integer or as a trimmed text such as " 42 ". A key is skipped when it has no
// column or no index. Example: the filter SID = "42" gives value 42 with that key's index; a value
// of 0 is never used as a key.
std::optional<TTarvexV8DataAccessObject::TUniqueFilter> TTarvexV8DataAccessObject::UniqueKeyFilterValue() {
  if (!FTable) return std::nullopt;
  for (const TUniqueKey& key : {UniqueKey(), NumberKey()}) {
    if (key.Column.empty() || key.IndexID == 0) continue;
    for (const auto& filter : Filters()) {
      if (filter->Operation != foEqual || !common::SameText(filter->ColumnName, key.Column)) continue;
      int64_t value = 0;
      const Variant& v = filter->Value;
      const bool whole = v.IsInteger() ? (value = v.IntValue(), true)
                                       : v.IsText() && common::TryParseInt64(TrimmedName(v.TextValue()), value);
      if (whole && value != 0) return TUniqueFilter{value, key.IndexID};
    }
  }
  return std::nullopt;
}

// Called from First, it tries the walk's own first record before anything else, since that may
// already be the match. Otherwise it seeks the key in the key's index, tests the filters and
// switches back to AOrderIndex. When the record is not found, the cursor is left past the end.
bool TTarvexV8DataAccessObject::StandOnUniqueRecord(const TUniqueFilter& AKey, int32_t AOrderIndex,
                                                    bool AFromFirst) {
  if (AFromFirst) {
    FTable->SetIndex(AOrderIndex);
    FTable->First();
    if (!TableOrDocumentEOF() && FiltersMatch()) return true;
  }
  FTable->SetIndex(AKey.IndexID);
  const bool found = FTable->Seek(std::to_string(AKey.Value), 0) && FiltersMatch();
  // The order stays the walk's: the record found stays current in it.
  FTable->SetIndex(AOrderIndex);
  if (!found) {
    FTable->Last();
    FTable->Next();
  }
  return found;
}

// Reads a field by ID from the current document without touching the wrapper's Value. Errors are
// recorded under the GetColumnValue name.
bool TTarvexV8DataAccessObject::ReadFieldValue(int32_t AFieldID, Variant& AValue) {
  bool read = false;
  Guarded("RdaDBThread_GetColumnValue", [&] {
    rda2::IRdaField* field = FDocument ? FDocument->Field(AFieldID) : nullptr;
    if (!field) return;
    AValue = field->Value();
    read = true;
  });
  return read;
}

bool TTarvexV8DataAccessObject::LocateByScan(const std::string& AColumnName, const Variant& AKey) {
  const TCursorMark mark = TCursorMark::Of(*FTable);
  FTable->First();
  while (!FTable->Eof()) {
    Variant value;
    // The filters are tested as well, so a match they refuse is passed over and the scan goes on.
    if (ReadAttribute(AColumnName, value) && LocateValueMatches(value, AKey) && FiltersMatch()) return true;
    FTable->Next();
  }
  // Not found: the cursor stays where it was, as after a failed seek.
  mark.RestoreOn(*FTable);
  return false;
}

void TTarvexV8DataAccessObject::RdaDBThread_Insert() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Insert", [&] {
    RequireTable(FTable, *this, "RdaDBThread_Insert");
    FTable->Insert();
    SetModified(false);
    DB().SetBoolResult(true);
  });
}

// Needs a document; the table is not touched.
void TTarvexV8DataAccessObject::RdaDBThread_Edit() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Edit", [&] {
    if (!FDocument)
      throw EV8DAOException("No document in TTarvexV8DataAccessObject(" + ClassName() + ").RdaDBThread_Edit");
    FDocument->SetEditState(-1);
    DB().SetBoolResult(true);
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_Cancel() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Cancel", [&] {
    // Without a document it answers false. A document with no changes is left alone.
    if (!FDocument) return;
    if (FDocument->Modified()) FDocument->SetEditState(0);
    SetModified(false);
    DB().SetBoolResult(true);
  });
}

// Without a table, the post goes up to the parent.
void TTarvexV8DataAccessObject::RdaDBThread_Post() {
  DB().SetBoolResult(false);
  if (!FTable) {
    RdaDBThread_PostFromParent();
    return;
  }
  Guarded("RdaDBThread_Post", [&] {
    FTable->Post();
    SetModified(false);
    DB().SetBoolResult(true);
  });
}

// Posts through the parent when there is a V8 parent; without one, it posts this object's own
// table with child posting turned off. It calls Post only when the table exists, and Post with a
// table does not call back, so the two always stop.
void TTarvexV8DataAccessObject::RdaDBThread_PostFromParent() {
  DB().SetBoolResult(false);
  if (TTarvexV8DataAccessObject* parent = Parent()) {
    parent->RdaDBThread_Post();
    return;
  }
  if (!FTable) {
    Guarded("RdaDBThread_PostFromParent", [&] {
      // Throwing inside Guarded records the error the same way every half does.
      throw EV8DAOException("Neither parent nor table in TTarvexV8DataAccessObject(" + ClassName() +
                            ").RdaDBThread_PostFromParent");
    });
    return;
  }
  DB().SetPostChildren(false);
  RdaDBThread_Post();
}

void TTarvexV8DataAccessObject::RdaDBThread_Delete() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Delete", [&] {
    RequireTable(FTable, *this, "RdaDBThread_Delete");
    FTable->Delete();
    // The answer is whether the table reports the record deleted, not merely that Delete returned.
    DB().SetBoolResult(FTable->Deleted());
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_Close() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Close", [&] {
    if (FTable) {
      FTable->Close();
      FDocument.reset();
    }
    DB().SetBoolResult(true);
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_Refresh() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_Refresh", [&] {
    if (!FDocument) return;
    if (DB().CurrentRecordOnly())
      FDocument->RefreshRecord();
    else
      FDocument->RefreshAll();
    DB().SetBoolResult(true);
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_GetColumnValue() {
  DB().SetBoolResult(false);
  // Value is nulled first, so a failed read answers null.
  DB().SetValue(Variant::Null());
  Guarded("RdaDBThread_GetColumnValue", [&] {
    const int32_t fieldID = ScriptAttributeNameToDAOFieldID(DB().ColumnName());
    if (fieldID < 0 || !FDocument) return;
    rda2::IRdaField* field = FDocument->Field(fieldID);
    if (!field) return;
    DB().SetValue(field->Value());
    DB().SetBoolResult(true);
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_ColumnValueByID() {
  DB().SetBoolResult(false);
  DB().SetValue(Variant::Null());
  Guarded("RdaDBThread_ColumnValueByID", [&] {
    if (!FDocument) return;
    rda2::IRdaField* field = FDocument->Field(DB().ColumnID());
    if (!field) return;
    DB().SetValue(field->Value());
    DB().SetBoolResult(true);
  });
}

// Resolves the name to a field ID once and runs the by-ID half inline. An unknown name leaves
// BoolResult false and records no error.
void TTarvexV8DataAccessObject::RdaDBThread_SetColumnValue() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_SetColumnValue", [&] {
    const int32_t fieldID = ScriptAttributeNameToDAOFieldID(DB().ColumnName());
    DB().SetFieldID(fieldID);
    DB().SetColumnID(fieldID);
    if (fieldID >= 0) RdaDBThread_SetColumnValueByID();
  });
}

void TTarvexV8DataAccessObject::RdaDBThread_SetColumnValueByID() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_SetColumnValueByID", [&] {
    if (!FDocument) return;
    rda2::IRdaField* field = FDocument->Field(DB().ColumnID());
    if (!field) return;
    // A value the field refuses records error 0 with the field's label; a value it accepts marks
    // the object modified.
    if (!field->SetValue(DB().Value())) {
      DB().SetLastErrorCode(0);
      DB().SetLastErrorMessage("The value \"" + ValueText(DB().Value()) + "\" is not valid for " +
                               field->Label());
      return;
    }
    SetModified(true);
    DB().SetBoolResult(true);
  });
}

// Answers true for any existing field, leaving null for property IDs not listed. Only IDs up to
// kMaxPropertyID reach it through GetColumnProperty. Property 2 is what SetColumnValue reads to
// convert values, and a domain outside both alignment groups leaves property 12 null.
bool TTarvexV8DataAccessObject::FillColumnProperty(int32_t AFieldID, int32_t APropertyID, Variant& AValue) {
  rda2::IRdaField* field = FDocument->Field(AFieldID);
  if (!field) return false;
  const int32_t domain = field->BaseDomain();
  AValue = Variant::Null();
  switch (APropertyID) {
    case 0:
      AValue = Variant(DB().V8TableIDToV9TableName(FDatasetID));
      break;
    case 1:
      AValue = Variant(field->Name());
      break;
    case 2:
    case 7:
      AValue = Variant(domain);
      break;
    case 3:
      AValue = Variant(field->HasReference() ? 1 : 0);
      break;
    case 4:
      AValue = Variant(field->Comment());
      break;
    case 12:
      if (domain == 1 || domain == 4 || domain == 5)
        AValue = Variant(static_cast<int32_t>(TDataAlignment::daLeft));
      else if (domain == 2 || domain == 3 || domain == 6)
        AValue = Variant(static_cast<int32_t>(TDataAlignment::daRight));
      break;
    case 17:
    case 18:
    case 19:
      AValue = Variant(field->Label());
      break;
    case 11:
    case 20:
    case 23:
    case 24:
    case 29:
    case 30:
      AValue = Variant(true);
      break;
    case 25:
    case 32:
      AValue = Variant(false);
      break;
    case 26:
    case 28:
      AValue = Variant(field->Size());
      break;
    case 33:
      AValue = Variant(field->UniqueAttrID());
      break;
    case 38:
      // Tested on DB().ColumnName(), the name the request set, not on the field's own name.
      AValue = Variant(IsImage(DB().ColumnName()));
      break;
    default:
      break;
  }
  return true;
}

void TTarvexV8DataAccessObject::RdaDBThread_GetColumnProperty() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_GetColumnProperty", [&] {
    if (!FDocument) return;
    DB().SetPropertyValue(Variant::Null());
    const int32_t fieldID = ScriptAttributeNameToDAOFieldID(DB().ColumnName());
    if (fieldID < 0 || !FDocument->Field(fieldID)) {
      // An unknown attribute sets the error on the object directly; the wrapper's error stays
      // unset, so HalfResult leaves it in place.
      SetObjectError(kInvalidAttributeName, "Invalid attribute name");
      return;
    }
    if (DB().PropertyID() > kMaxPropertyID) {
      DB().SetLastErrorCode(kInvalidPropertyID);
      DB().SetLastErrorMessage("Invalid attribute property ID");
      return;
    }
    Variant value;
    FillColumnProperty(fieldID, DB().PropertyID(), value);
    DB().SetPropertyValue(std::move(value));
    DB().SetBoolResult(true);
  });
}

// Fills the caller's record through the pointer the wrapper carries. The label serves as the hint
// and as both display labels, and the Boolean flags take fixed values.
void TTarvexV8DataAccessObject::RdaDBThread_GetColumnProperties() {
  DB().SetBoolResult(false);
  Guarded("RdaDBThread_GetColumnProperties", [&] {
    TAttributeProperties* props = DB().AttributeProperties();
    if (!props || !FDocument) return;
    const int32_t fieldID = ScriptAttributeNameToDAOFieldID(DB().ColumnName());
    rda2::IRdaField* field = fieldID >= 0 ? FDocument->Field(fieldID) : nullptr;
    if (!field) {
      SetObjectError(kInvalidAttributeName, "Invalid attribute name");
      return;
    }
    const int32_t domain = field->BaseDomain();
    const std::string label = field->Label();
    props->DatasourceName = DB().V8TableIDToV9TableName(FDatasetID);
    props->DisplayWidth = field->Size();
    props->AttributeSize = field->Size();
    props->FieldName = field->Name();
    props->DomainID = domain;
    props->BaseDomain = domain;
    props->Datatype = field->HasReference() ? 1 : 0;
    props->Comment = field->Comment();
    props->ValueAvailable = true;
    if (domain == 1 || domain == 4 || domain == 5)
      props->Alignment = TDataAlignment::daLeft;
    else if (domain == 2 || domain == 3 || domain == 6)
      props->Alignment = TDataAlignment::daRight;
    else
      props->Alignment = TDataAlignment::daUndefined;
    props->Hint = label;
    props->ShortDisplayLabel = label;
    props->LongDisplayLabel = label;
    props->UniqueAttrID = field->UniqueAttrID();
    props->FormViewAvailable = true;
    props->ListViewAvailable = true;
    props->Filterable = true;
    props->Sortable = true;
    props->Visible = true;
    props->IsBarCode = false;
    props->ReadOnly = false;
    DB().SetBoolResult(true);
  });
}

// Runs once per object, on an open that has a document. Each attribute's properties are filled
// inline, and both the object's and the wrapper's last errors are saved and restored around the
// loop. Code -3 from an attribute counts as no failure. Any other code stops the loop and is
// logged with the attribute's index, and the flag stays unset, so the next open tries again.
void TTarvexV8DataAccessObject::FinishRetrievingAttributeProperties() {
  if (!FDocument || FAttributePropertiesRetrieved || !FAttributes) return;
  // The metadata reads are this object's own business: what they leave in the
  // last error (an attribute the table lacks, say) is not the caller's.
  const int32_t objectCode = FLastErrorCode;
  const std::string objectMessage = FLastErrorMessage;
  const int32_t wrapperCode = DB().LastErrorCode();
  const std::string wrapperMessage = DB().LastErrorMessage();
  int32_t x = 0;
  try {
    for (x = 0; x < FAttributes->Count(); ++x) {
      TAttributeProperties* props = FAttributes->Items(x);
      DB().SetAttributeProperties(props);
      DB().SetColumnName(props->V9Name);
      // Reset before each attribute, so one attribute's error is not blamed on the next.
      DB().SetLastErrorCode(-1);
      RdaDBThread_GetColumnProperties();
      if (DB().LastErrorCode() != -1 && DB().LastErrorCode() != -3)
        throw EV8DAOException(DB().LastErrorMessage());
    }
    FAttributePropertiesRetrieved = true;
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".FinishRetrievingAttributeProperties: x=" + std::to_string(x));
  }
  // The pointer into FAttributes is dropped whether or not the loop finished.
  DB().SetAttributeProperties(nullptr);
  DB().SetLastErrorCode(wrapperCode);
  DB().SetLastErrorMessage(wrapperMessage);
  FLastErrorCode = objectCode;
  FLastErrorMessage = objectMessage;
}

}  // namespace tarvex::dataaccess
