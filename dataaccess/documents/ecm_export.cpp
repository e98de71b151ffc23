/*
 * Builds the ECM invoice XML from an invoice row and its item list, writes it where an external
 * processor reads it, and starts that processor. CommitInvoice reads the settings, stamps Modified
 * Date and Status on the row, and marks the invoice, items and tenders with dosWriteToDB. It then
 * renders the file through TECMDocument, writes it into the proc-in folder (with a copy in the
 * cache folder) and runs the processor. Each file is first written under a temporary name, then
 * claimed under an invoiceNNNNN.xml name from a counter kept for the whole process, and then the
 * folder is synced. The settings source and the clock can be replaced, behind one mutex; the
 * counter and the set of cleaned folders each have a mutex of their own.
 */
#include "dataaccess/documents/ecm_export.h"

#include "common/app_folders.h"
#include "common/cp1252.h"
#include "common/date_time.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "common/win_utils.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/pending_file.h"
#include "dataaccess/documents/tender_dao.h"
#include "dataaccess/rpro_settings.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::dataaccess {

namespace fs = std::filesystem;
using common::Variant;
using TState = TDataObjectState;

namespace ecm {

namespace {

// One lock guards both the settings source and the clock. Each getter copies the function under
// the lock and calls the copy after releasing it, so a slow source never holds the lock.
std::mutex gSettingsLock;
std::function<TECMSettings()> gSettingsSource;
std::function<common::TDateTime()> gClock;

// The file counter: numbers are unique within one run of the server.
std::mutex gCounterLock;
// Starts at 0 and is raised before each use, so the first name of a run is invoice00001.xml unless
// ResetECMFileCounter sets another start.
int64_t gCounter = 0;

constexpr const char* kLogArea = "TInvoiceDAO";
constexpr std::string_view kTemporaryPrefix = ".ecm-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string ErrnoText(int AError) {
  return std::strerror(AError);
}

// A folder setting as a path here, ending in "/".
std::string SettingFolder(const std::string& ASetting) {
  return common::AddBackslash(common::MapWindowsPath(ASetting));
}

}  // namespace

void SetECMSettingsSource(std::function<TECMSettings()> ASource) {
  std::lock_guard lock(gSettingsLock);
  gSettingsSource = std::move(ASource);
}

// With no source set, a default-constructed TECMSettings is returned.
TECMSettings ECMSettings() {
  std::function<TECMSettings()> source;
  {
    std::lock_guard lock(gSettingsLock);
    source = gSettingsSource;
  }
  return source ? source() : TECMSettings();
}

void SetECMClock(std::function<common::TDateTime()> AClock) {
  std::lock_guard lock(gSettingsLock);
  gClock = std::move(AClock);
}

common::TDateTime ECMNow() {
  std::function<common::TDateTime()> clock;
  {
    std::lock_guard lock(gSettingsLock);
    clock = gClock;
  }
  // Uses the set clock when there is one, else common::Now.
  return clock ? clock() : common::Now();
}

// Example: with the counter at 41, the number becomes 42 and the name is the folder plus
// "invoice00042.xml"; the number 123456 gives "invoice123456.xml". An empty folder is logged and
// thrown as EECMExportException; the catch logs any failure and rethrows it.
std::string GenerateECMInvoiceFilename(const std::string& AFolder) {
  try {
    if (AFolder.empty()) {
      common::LogMsg(9, "TV9InvoiceDAO.GenerateECMInvoiceFilename: ECMProcInDir not set", common::kLogInfo,
                     std::string(kLogArea) + ".GenerateECMInvoiceFilename");
      throw EECMExportException("ECM proc-in directory is not configured in the Tarvex settings");
    }
    // The counter is raised only after the folder is known to be set, so a missing setting uses up
    // no number.
    int64_t number = 0;
    {
      std::lock_guard lock(gCounterLock);
      number = ++gCounter;
    }
    // Five digits at least; a larger number keeps all of its digits, so no name repeats.
    std::string digits = std::to_string(number);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return common::AddBackslash(AFolder) + "invoice" + digits + ".xml";
  } catch (const std::exception& e) {
    common::LogException(e, std::string(kLogArea) + ".GenerateECMInvoiceFilename");
    throw;
  }
}

// The next generated name uses AValue + 1, so resetting to 0 makes the next file invoice00001.xml.
void ResetECMFileCounter(int64_t AValue) {
  std::lock_guard lock(gCounterLock);
  gCounter = AValue;
}

std::string GetECMExePath() {
  try {
    const std::string setting = ECMSettings().ECMDir;
    // An empty ECMDir falls back to ECM/ under the drive root. A set one is first mapped from its
    // Windows form.
    const std::string folder = setting.empty() ? common::DriveRoot() + "ECM/" : SettingFolder(setting);
    // The processor starts in its folder: a relative path would be read from there.
    return common::AddBackslash(fs::absolute(folder).lexically_normal().string());
  } catch (const std::exception& e) {
    common::LogException(e, std::string(kLogArea) + ".GetECMExePath");
    throw;
  }
}

// 0 gives an empty text; scale_no and item_no of the inventory record are written this way.
std::string IntToStrOrEmpty(int64_t AValue) {
  return AValue == 0 ? std::string() : std::to_string(AValue);
}

int32_t BoolToInt(bool AValue) {
  return AValue ? 1 : 0;
}

std::string DateTimeToXMLText(common::TDateTime AValue) {
  const common::DateParts parts = common::DecodeDateTime(AValue);
  // The offset is taken in seconds at that local time. Example: -18000 gives sign '-' and 300
  // minutes, written "-05:00"; 19800 gives "+05:30".
  const long offset = common::LocalOffsetAt(parts);
  const char sign = offset < 0 ? '-' : '+';
  const long minutes = std::labs(offset) / 60;
  // 48 bytes hold the 25 characters of the format, with room for wider fields.
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", parts.year, parts.month,
                parts.day, parts.hour, parts.minute, parts.second, sign, minutes / 60, minutes % 60);
  return text;
}

namespace {

void CheckWritableFolder(const std::string& AFolder, const std::string& AWhat) {
  std::error_code ec;
  // The folder must exist as a directory. W_OK | X_OK asks for write and search rights, both
  // needed to create a file in it, and errno's text goes into the message.
  if (!fs::is_directory(AFolder, ec))
    throw EECMExportException("The " + AWhat + " " + AFolder + " does not exist");
  if (::access(AFolder.c_str(), W_OK | X_OK) != 0)
    throw EECMExportException("The " + AWhat + " " + AFolder + " cannot be written: " + ErrnoText(errno));
}

}  // namespace

void CheckECMFolders() {
  const TECMSettings settings = ECMSettings();
  // With no proc-in folder set there is no export, so nothing is checked. The cache folder is
  // checked only when one is set.
  if (settings.ECMProcInDir.empty()) return;
  CheckWritableFolder(SettingFolder(settings.ECMProcInDir), "ECM proc-in folder");
  const std::string cache = DAOCacheFolder();
  if (!cache.empty()) CheckWritableFolder(common::AddBackslash(cache), "cache folder");
}

namespace {

// The temporary names of the export's files: ".ecm-" six characters ".tmp".
bool IsExportTemporaryName(const std::string& AName) {
  // 15 is the prefix's 5 characters, six for the varying part and the suffix's 4; a name of any
  // other length is left alone.
  return AName.size() == 15 && AName.starts_with(kTemporaryPrefix) && AName.ends_with(kTemporarySuffix);
}

// The folders this run has cleaned of an earlier run's temporary files.
std::mutex gCleanedLock;
std::set<std::string> gCleaned;

// A run that was killed while it wrote an export leaves its temporary file:
// the first export of a run to a folder removes those of earlier runs. Only
// then: a temporary file of this run belongs to an export being written.
void RemoveEarlierTemporaryFiles(const std::string& AFolder) {
  // The lock is held for the whole scan, and the folder is recorded before the scan starts, so a
  // scan that fails is not tried again in this run.
  std::lock_guard lock(gCleanedLock);
  if (!gCleaned.insert(AFolder).second) return;
  std::error_code ec;
  // An error while listing the folder ends the scan quietly, and a file that cannot be removed is
  // skipped.
  for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsExportTemporaryName(name)) continue;
    std::error_code removed;
    if (fs::remove(it->path(), removed))
      common::LogMsg(1, "Removed " + it->path().string() + ", an ECM export an earlier run did not finish",
                     common::kLogInfo, kLogArea);
  }
}

// The folder's entries as they stand are made durable: a name given is kept
// through a crash of the machine.
void SyncFolder(const std::string& AFolder) {
  // The directory itself is opened and fsynced so that the new name is made durable. errno is
  // saved before close, which may change it.
  const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EECMExportException("Cannot write " + AFolder + ": " + ErrnoText(errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw EECMExportException("Cannot write " + AFolder + ": " + ErrnoText(error));
}

}  // namespace

// After this, the next export to each folder scans that folder again for leftover temporary files.
void ForgetCleanedECMFolders() {
  std::lock_guard lock(gCleanedLock);
  gCleaned.clear();
}

// The bytes are written whole under a temporary name before any final name is claimed, so no
// invoice*.xml name ever shows a partly written file.
std::string WriteECMInvoiceFile(const std::string& AFolder, const std::string& ABytes) {
  const std::string folder = common::AddBackslash(AFolder);
  RemoveEarlierTemporaryFiles(folder);
  // As any file the server makes: the processor may run as another user. No
  // "invoice*.xml" mask matches the temporary name.
  documents::TPendingFile file(folder + std::string(kTemporaryPrefix) + "XXXXXX" + std::string(kTemporarySuffix), 4, 0644);
  file.Write(ABytes);
  for (;;) {
    const std::string name = GenerateECMInvoiceFilename(folder);
    // A name the file cannot claim is passed over and the next counter value is tried. The folder
    // is synced only after a claim succeeds, so the returned name survives a crash.
    if (!file.ClaimName(name)) continue;
    SyncFolder(folder);
    return name;
  }
}

}  // namespace ecm

// ---- The ECM invoice document ----

namespace {

// An invoice or item attribute and its name in the ECM document, in map order.
struct TECMColumn {
  std::string_view Attribute;
  std::string_view XMLName;
};

// clang-format off
constexpr TECMColumn kInvoiceColumns[] = {
    {"Invoice SID",        "invc_sid"},
    {"Held",               "held"},
    {"Store No",           "store_no"},
    {"Invoice Station",    "station"},
    {"Invoice Workstion",  "workstation"},
    {"Orig Station",       "orig_station"},
    {"Invoice Number",     "invc_no"},
    {"Invoice Type",       "invc_type"},
    {"Status",             "status"},
    {"SO Number",          "so_no"},
    {"Cust PO Num",        "cust_po_no"},
    {"Discount Percent",   "disc_perc"},
    {"Discount Amount",    "disc_amt"},
    {"Tax Rebate Percent", "tax_reb_perc"},
    {"Tax Rebate Amount",  "tax_reb_amt"},
    {"Created Date",       "created_date"},
    {"Modified Date",      "modified_date"},
    {"Posted Date",        "post_date"},
    {"Tracking Number",    "tracking_no"},
    {"UseVAT",             "use_vat"},
    {"Reference SID",      "ref_invc_sid"},
    {"Audited",            "audited"},
    {"Ws Seq No",          "ws_seq_no"},
    {"Tax Area Name",      "tax_area_name"},
    {"Ref Doc No",         "ref_invc_no"},
    {"Tax 2 %",            "over_tax_perc2"},
};

// Invc_Sid leads this list, but Item skips it and writes item_sid ahead of the loop instead.
constexpr TECMColumn kItemColumns[] = {
    {"Invc_Sid",              "item_sid"},
    {"Item_Pos",              "item_pos"},
    {"Clerk Id",              "empl_name"},
    {"Qty",                   "qty"},
    {"Tax Amount",            "tax_amt"},
    {"Price",                 "price"},
    {"Orig P$",               "orig_price"},
    {"Price Level",           "prc_lvl"},
    {"User Discount Percent", "user_disc_perc"},
    {"Orig Tax Amount",       "orig_tax_amt"},
    {"Tax Percent",           "tax_perc"},
    {"Tax Code",              "tax_code"},
    {"Detax",                 "detax"},
    {"Tax Amount 2",          "tax_amt2"},
    {"Tax Percent 2",         "tax_perc2"},
    {"Tax Code 2",            "tax_code2"},
    {"Cost",                  "cost"},
    {"SPIF",                  "spif"},
    {"Commission Code",       "comm_code"},
    {"Commission Amount",     "comm_amt"},
    {"Scanned UPC",           "scan_upc"},
    {"Kit Flag",              "kit_flag"},
    {"Tax Area 2",            "tax_area2_name"},
    {"PKG SEQ #",             "pkg_seq_no"},
    {"Lot Number",            "lot_number"},
    {"UDF1",                  "udf_value1"},
    {"UDF2",                  "udf_value2"},
    {"UDF3",                  "udf_value3"},
    {"UDF4",                  "udf_value4"},
};
// clang-format on

// Names whose value is written only when it is not 0.
// clang-format off
constexpr std::string_view kEmptyWhenZero[] = {
    "addr_no",
    "ref_invc_created_date",
    "ref_invc_no",
    "shipto_addr_no",
    "subloc_id",
    "trans_disc_amt",
    "over_tax_perc",
    "over_tax_perc2",
    "disc_perc_spread",
    "activity_perc",
    "activity_perc2",
    "activity_perc3",
    "activity_perc4",
    "activity_perc5",
    "hisec_type",
    "station",
    "pkg_seq_no",
    "returned_qty",
    "so_orig_item_pos",
    "tax_amt2",
    "tax_code2",
    "tax_perc2",
    "prc_bdt",
};
// clang-format on

bool EmptyWhenZero(std::string_view AName) {
  return std::find(std::begin(kEmptyWhenZero), std::end(kEmptyWhenZero), AName) != std::end(kEmptyWhenZero);
}

// CP1252 text as the UTF-8 the file declares.
std::string Utf8Of(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    // Each CP1252 byte is mapped to its code point and encoded in one to three UTF-8 bytes, which
    // covers every CP1252 code point. Example: code point 0xE9 gives 0xC3 0xA9.
    const uint32_t code = common::CP1252ToCodePoint(static_cast<unsigned char>(c));
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string PlainText(const Variant& AValue) {
  return documents::ValueText(AValue);
}

// The text of a value that counts only when it is not 0.
std::string TextUnlessZero(const Variant& AValue) {
  if (AValue.IsNullOrEmpty()) return std::string();
  if (AValue.IsText()) {
    double number = 0;
    const std::string text = AValue.TextValue();
    // Example: "0.00" parses as 0 and gives an empty text; "abc" does not parse and is kept as
    // written, as is "5".
    return common::TryParseDouble(common::Trim(text), number) && number == 0 ? std::string() : text;
  }
  // A Boolean counts only when true. Any kind other than Null, text, Boolean and integer is read
  // as a float.
  if (AValue.IsBoolean()) return AValue.BoolValue() ? PlainText(AValue) : std::string();
  if (AValue.IsInteger()) return AValue.IntValue() == 0 ? std::string() : PlainText(AValue);
  return AValue.FloatValue() == 0 ? std::string() : PlainText(AValue);
}

// Sets an attribute; a name already present keeps its place and takes the value.
void SetAttr(pugi::xml_node ANode, std::string_view AName, std::string_view ACp1252Value) {
  const std::string name(AName);
  pugi::xml_attribute attribute = ANode.attribute(name.c_str());
  // Because an existing attribute is reused, a later call overwrites the value in place. Example:
  // station is first written from "Invoice Station" in the column loop, then the fixed list sets
  // it to "0" at the same position.
  if (!attribute) attribute = ANode.append_attribute(name.c_str());
  attribute.set_value(Utf8Of(ACp1252Value).c_str());
}

class TECMDocument {
 public:
  // Keeps a reference to the invoice row, which must outlive the document. A null item list gives
  // an empty INVC_ITEMS.
  TECMDocument(const TRow& AInvoice, TInvoiceItemDAO* AItems, std::string ASbsNo)
      : FInvoice(AInvoice), FItems(AItems), FSbsNo(std::move(ASbsNo)) {}

  // The whole file: declaration, the two comments, then the document.
  std::string Text(common::TDateTime ANow) {
    pugi::xml_document doc;
    // The empty INVC_SUPPLS, INVC_EXTRAS and INVC_TENDERS elements are still written, so every
    // section appears in this fixed order.
    pugi::xml_node invoice = doc.append_child("DOCUMENT").append_child("INVOICES").append_child("INVOICE");
    InvoiceAttributes(invoice);
    Customer(invoice.append_child("CUSTOMER"), false);
    Customer(invoice.append_child("SHIPTO_CUSTOMER"), true);
    invoice.append_child("INVC_SUPPLS");
    Comments(invoice.append_child("INVC_COMMENTS"));
    invoice.append_child("INVC_EXTRAS");
    Fees(invoice.append_child("INVC_FEES"));
    invoice.append_child("INVC_TENDERS");
    Items(invoice.append_child("INVC_ITEMS"));
    std::ostringstream out;
    // The declaration and the two comments are written by hand ahead of pugixml's output, which is
    // saved raw and without its own declaration, so the whole file is one line.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- Created on " << ecm::DateTimeToXMLText(ANow)
        << " --><!-- V8 STATION -->";
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
  }

 private:
  Variant Value(std::string_view AName) const {
    // A name the invoice attributes lack reads Null and is exported as an empty text.
    const int32_t index = TInvoiceDAO::AttributeIndex(AName);
    return index < 0 ? Variant::Null() : FInvoice.Values(index);
  }
  std::string Text(std::string_view AName) const { return PlainText(Value(AName)); }

  void InvoiceAttributes(pugi::xml_node AInvoice) const {
    for (const TECMColumn& column : kInvoiceColumns) {
      const Variant value = Value(column.Attribute);
      std::string text;
      // held is always 1 or 0, read leniently. Other names in kEmptyWhenZero are empty when 0, any
      // other Boolean becomes 1 or 0, and everything else is written as its plain text.
      if (column.XMLName == "held")
        text = documents::IsTrueValue(value) ? "1" : "0";
      else if (EmptyWhenZero(column.XMLName))
        text = TextUnlessZero(value);
      else if (value.IsBoolean())
        text = value.BoolValue() ? "1" : "0";
      else
        text = PlainText(value);
      SetAttr(AInvoice, column.XMLName, text);
    }
    // The cashier fills both empl_name and created_empl_name. The fixed values below are set after
    // the columns, so names already written, such as station and over_tax_perc2, keep their place
    // but take the fixed text.
    const std::string cashier = Text("Cashier Id");
    // clang-format off
    const std::pair<std::string_view, std::string> fixed[] = {
        {"sbs_no",                 FSbsNo},
        {"station",                "0"},
        {"hisec_type",             "0"},
        {"proc_status",            "0"},
        {"vat_options",            "0"},
        {"note",                   ""},
        {"rounding_offset",        "0"},
        {"cust_fld",               ""},
        {"orig_store_no",          "0"},
        {"over_tax_perc",          ""},
        {"over_tax_perc2",         ""},
        {"ref_invc_created_date",  ""},
        {"createdby_sbs_no",       FSbsNo},
        {"empl_name",              cashier},
        {"created_empl_name",      cashier},
    };
    // clang-format on
    for (const auto& [name, text] : fixed) SetAttr(AInvoice, name, text);
  }

  void Customer(pugi::xml_node ANode, bool AShipTo) const {
    const Variant sid = Value(AShipTo ? "Ship To Cust SID" : "Bill To Cust SID");
    // Without a SID the element stays empty. A ship-to SID of 0 also leaves it empty, while a
    // bill-to SID of 0 is still written.
    if (sid.IsNullOrEmpty()) return;
    if (AShipTo && TextUnlessZero(sid).empty()) return;
    const std::string_view side = AShipTo ? "STC" : "BTC";
    const std::string_view fid = AShipTo ? "FID_SHIPTO" : "FID_BILLTO";
    // Example: on the bill-to side, own("Cust #") reads "BTC Cust #", and address("ADDR1") reads
    // "FID_BILLTOADDR1" with no space.
    auto own = [&](std::string_view AField) { return Text(std::string(side) + " " + std::string(AField)); };
    auto address = [&](std::string_view AField) { return Text(std::string(fid) + std::string(AField)); };
    SetAttr(ANode, "cust_sid", PlainText(sid));
    SetAttr(ANode, "cust_id", own("Cust #"));
    // The ship-to customer gives its title before its names.
    if (AShipTo) SetAttr(ANode, "title", own("Title"));
    SetAttr(ANode, "first_name", own("First Name"));
    SetAttr(ANode, "last_name", own("Last Name"));
    SetAttr(ANode, "company_name", own("Company"));
    if (!AShipTo) SetAttr(ANode, "title", own("Title"));
    SetAttr(ANode, "address1", address("ADDR1"));
    SetAttr(ANode, "address2", address("ADDR2"));
    SetAttr(ANode, "address3", address("ADDR3"));
    SetAttr(ANode, "zip", address("ZIP"));
    SetAttr(ANode, "store_no", address("STORE"));
    SetAttr(ANode, "station", address("STATION"));
    const Variant modified = Value(std::string(fid) + "LASTMODIFIED");
    // A missing or unreadable date becomes TDateTime 0 and is still written in the XML date form.
    SetAttr(ANode, "modified_date", ecm::DateTimeToXMLText(common::VariantToDateTimeDef(modified, 0)));
    SetAttr(ANode, "tax_area_name", address("TAXAREA"));
    if (!AShipTo) SetAttr(ANode, "shipping", "0");
  }

  void Comments(pugi::xml_node ANode) const {
    int number = 0;
    for (std::string_view name : {"Comment1", "Comment2"}) {
      // Numbered by position, so Comment2 is comment_no 2 even when Comment1 is empty and skipped.
      ++number;
      const Variant comment = Value(name);
      if (comment.IsNullOrEmpty()) continue;
      pugi::xml_node element = ANode.append_child("INVC_COMMENT");
      SetAttr(element, "comment_no", std::to_string(number));
      SetAttr(element, "comments", PlainText(comment));
    }
  }

  void Fees(pugi::xml_node ANode) const {
    // The shipping fee is always written, as type 9. A second fee follows only when Fee Amt is
    // neither empty nor 0.
    pugi::xml_node shipping = ANode.append_child("INVC_FEE");
    SetAttr(shipping, "fee_type", "9");
    SetAttr(shipping, "tax_perc", Text("Shipping % DB"));
    SetAttr(shipping, "amt", Text("Shipping Amt DB"));
    SetAttr(shipping, "fee_name", "Shipng");
    if (TextUnlessZero(Value("Fee Amt")).empty()) return;
    pugi::xml_node fee = ANode.append_child("INVC_FEE");
    SetAttr(fee, "fee_type", Text("Fee Type"));
    SetAttr(fee, "tax_perc", Text("Fee Tax %"));
    SetAttr(fee, "amt", Text("Fee Amt"));
    SetAttr(fee, "fee_name", Text("Fee Name"));
  }

  void Items(pugi::xml_node ANode) const {
    if (!FItems) return;
    TInvoiceItemDAO& items = *FItems;
    for (int32_t i = 0; i < items.ItemCount(); ++i) {
      // Each item is made current and recalculated before it is read, and the list is left on its
      // last item.
      items.SetCurrentPos(i);
      items.Recalculate();
      Item(ANode.append_child("INVC_ITEM"), items);
      // The line was recalculated for the file only: nothing of it is pending.
      items.SetDataObjectState(items.DataObjectState() - TState::dosInsert - TState::dosEdit);
    }
  }

  static void Item(pugi::xml_node AItem, TInvoiceItemDAO& AItems) {
    auto value = [&](std::string_view AName) { return AItems.ItemValue(AName); };
    // The inventory record counts only when it is active.
    const TInventoryItemDesc* desc =
        AItems.InvnItem() && AItems.InvnItem()->Active ? AItems.InvnItem() : nullptr;
    const Variant itemSid = value("Item_Sid");
    // Item_Sid when the row has one, else the inventory record's ItemSID, else empty.
    const std::string itemSidText = !itemSid.IsNullOrEmpty() ? PlainText(itemSid)
                                    : desc                   ? std::to_string(desc->ItemSID)
                                                             : std::string();
    SetAttr(AItem, "item_pos", PlainText(value("Item_Pos")));
    SetAttr(AItem, "item_sid", itemSidText);
    for (const TECMColumn& column : kItemColumns) {
      // The processor gets the item's inventory SID in item_sid, as on
      // INVN_BASE_ITEM, not the invoice's SID that the Invc_Sid row holds.
      if (column.Attribute == "Invc_Sid") continue;
      const Variant v = value(column.Attribute);
      SetAttr(AItem, column.XMLName, EmptyWhenZero(column.XMLName) ? TextUnlessZero(v) : PlainText(v));
    }
    for (std::string_view name : {"sched_no", "cust_fld", "serial_no", "pkg_item_sid", "orig_cmpnt_item_sid",
                                  "disc_reason_id", "disc_reason_name"})
      SetAttr(AItem, name, "");
    SetAttr(AItem, "orig_cost", "0");

    pugi::xml_node base = AItem.append_child("INVN_BASE_ITEM");
    // The base item's item_sid is the row's Item_Sid alone, and it is empty when the row has none.
    SetAttr(base, "item_sid", PlainText(itemSid));
    // The inventory is looked up again by the row's UPC and ALU, and this later result fills
    // INVN_BASE_ITEM. With no active record, every field gets a fixed blank or 0.
    AItems.LookupInventory(PlainText(value("Lookup UPC")), PlainText(value("Lookup ALU")));
    desc = AItems.InvnItem() && AItems.InvnItem()->Active ? AItems.InvnItem() : nullptr;
    if (desc) {
      SetAttr(base, "upc", desc->UPC);
      SetAttr(base, "alu", desc->ALU);
      SetAttr(base, "style_sid", std::to_string(desc->StyleSID));
      SetAttr(base, "dcs_code", desc->DCSCode);
      SetAttr(base, "vend_code", desc->VendCode);
      SetAttr(base, "scale_no", ecm::IntToStrOrEmpty(desc->ScaleNo));
      SetAttr(base, "description1", desc->Description1);
      SetAttr(base, "description2", desc->Description2);
      SetAttr(base, "description3", desc->Description3);
      SetAttr(base, "description4", desc->Description4);
      SetAttr(base, "attr", desc->Attr);
      SetAttr(base, "siz", desc->Size);
      SetAttr(base, "use_qty_decimals", std::to_string(ecm::BoolToInt(desc->UseQtyDecimals)));
      SetAttr(base, "tax_code", std::to_string(desc->TaxCode));
      SetAttr(base, "flag", std::to_string(desc->Flag));
      SetAttr(base, "ext_flag", std::to_string(desc->ExtFlag));
      SetAttr(base, "item_no", ecm::IntToStrOrEmpty(desc->ItemNo));
    } else {
      // clang-format off
      const std::pair<std::string_view, std::string_view> none[] = {
          {"upc",               ""},
          {"alu",               ""},
          {"style_sid",         ""},
          {"dcs_code",          ""},
          {"vend_code",         ""},
          {"scale_no",          "0"},
          {"description1",      ""},
          {"description2",      ""},
          {"description3",      ""},
          {"description4",      ""},
          {"attr",              ""},
          {"siz",               ""},
          {"use_qty_decimals",  "0"},
          {"tax_code",          ""},
          {"flag",              "0"},
          {"ext_flag",          ""},
          {"item_no",           ""},
      };
      // clang-format on
      for (const auto& [name, text] : none) SetAttr(base, name, text);
    }
    for (std::string_view name :
         {"udf3_value", "udf4_value", "udf5_value", "udf6_value", "aux1_value", "aux2_value", "aux3_value",
          "aux4_value", "aux5_value", "aux6_value", "aux7_value", "aux8_value"})
      SetAttr(base, name, "");
  }

  const TRow& FInvoice;
  TInvoiceItemDAO* FItems;
  std::string FSbsNo;
};

// Starts the processor and waits for it; a start that fails is logged only.
void RunECMProcessor(const ecm::TECMSettings& ASettings) {
  const std::string folder = ecm::GetECMExePath();
  // The program and its working folder both come from GetECMExePath.
  const std::string program = folder + "ecmproc.exe";
  // Each value one argument: no shell reads the user name or the password.
  std::vector<std::string> arguments = {"-in", "-a"};
  if (!ASettings.ECMUsername.empty()) {
    arguments.push_back("-user:" + ASettings.ECMUsername);
    arguments.push_back("-password:" + ASettings.ECMPassword);
  }
  std::string error;
  // A result of 0 means the processor ran. Any other result is only logged and does not fail the
  // export.
  if (common::RunAndWait(program, arguments, true, folder, error) == 0) return;
  const std::string area = "TInvoiceDAO.CommitInvoice";
  common::LogMsg(9, "TV9InvoiceDAO.CommitInvoice: Unable to start ECM, system reports, \"" + error + "\"",
                 common::kLogInfo, area);
  common::LogMsg(9, "                             Path:  " + program, common::kLogInfo, area);
  // The logged parameters leave out the user name and password.
  common::LogMsg(9, "                             Param: -in -a", common::kLogInfo, area);
}

}  // namespace

void TInvoiceDAO::CommitInvoice() {
  // step names the stage under way, so the log of a failure shows how far the commit got.
  std::string step = "pulling subsidiary number from invoice";
  TTarvexAbstractDataAccessObject* const objects[] = {this, FItems, FTenders};
  // Adds or removes dosWriteToDB on the invoice, its items and its tenders, skipping any that are
  // null.
  auto setWriting = [&](bool AOn) {
    for (TTarvexAbstractDataAccessObject* object : objects)
      if (object)
        object->SetDataObjectState(AOn ? object->DataObjectState() + TState::dosWriteToDB
                                       : object->DataObjectState() - TState::dosWriteToDB);
  };
  try {
    if (!FRow) throw ecm::EECMExportException("No invoice to export");
    const ecm::TECMSettings settings = ecm::ECMSettings();
    if (settings.ECMProcInDir.empty()) {
      // A site without plug-ins needs no ECM: the invoice is in Retail Pro.
      common::LogMsg(9, "TV9InvoiceDAO.GenerateECMInvoiceFilename: ECMProcInDir not set", common::kLogInfo,
                     ClassName() + ".GenerateECMInvoiceFilename");
      // Returns with no state changed and no file written.
      return;
    }
    const common::TDateTime now = ecm::ECMNow();
    // This export's dates are plain ISO texts; other threads keep their style.
    const common::PlainIsoDatesScope plainDates;
    // Modified Date is set one second after now (1/86400 of a day), as XML text; the file's
    // "Created on" comment uses now itself.
    SetOwnValue(AttributeIndex("Modified Date"), Variant(ecm::DateTimeToXMLText(now + 1.0 / 86400)));
    // Status is set to 2 on the row before the document is built, so the file carries it.
    SetOwnValue(AttributeIndex("Status"), Variant(int32_t{2}));
    const TRProSettings* preferences = FRdaDBWrapper ? FRdaDBWrapper->Preferences() : nullptr;
    const std::string sbsNo =
        std::to_string(preferences ? preferences->Company.StoreAndRegionSettings.SbsNo : 0);
    // Set only once the row has been stamped; the catch below clears it on any failure.
    setWriting(true);

    step = "building xml";
    const std::string text = TECMDocument(*FRow, FItems, sbsNo).Text(now);

    step = "writing XML to file";
    const std::string cache = DAOCacheFolder();
    try {
      // The proc-in setting is mapped from its Windows form before the write.
      ecm::WriteECMInvoiceFile(common::MapWindowsPath(settings.ECMProcInDir), text);
    } catch (const std::exception& e) {
      // The invoice is in Retail Pro already: its export is kept in the cache
      // folder, so that it can be handed to the processor again.
      if (!cache.empty()) {
        const std::string kept = ecm::WriteECMInvoiceFile(cache, text);
        common::LogError("The ECM export of the invoice could not be written (" + std::string(e.what()) +
                             "); it is kept for a retry as " + kept,
                         ClassName() + ".CommitInvoice");
      }
      throw;
    }
    // After a successful export, the cache folder gets its own copy. Both writes take numbers from
    // the one counter, so the two names differ.
    if (!cache.empty()) ecm::WriteECMInvoiceFile(cache, text);

    step = "calling ECM";
    // A processor that fails to start is logged inside RunECMProcessor and does not fail the
    // commit.
    RunECMProcessor(settings);
    setWriting(false);
  } catch (const std::exception& e) {
    // dosWriteToDB is cleared on every failure, even one that happens before it was set. The error
    // is then logged with the step and passed on.
    setWriting(false);
    common::LogException(e, ClassName() + ".CommitInvoice while " + step);
    throw;
  }
}

}  // namespace tarvex::dataaccess
