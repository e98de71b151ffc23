/*
 * Reads and writes the server's encrypted XML configuration file and builds the configuration
 * document sent to devices. A load decrypts the file with the configuration key, ParseConfigText
 * checks it is a CONFIG document, and ReadConfigDocument reads it over a copy of the current
 * configuration into a TLoadedConfig. LoadConfig publishes that copy and only then puts its
 * logging level, messaging settings and mail TLS default in force. A save builds the whole
 * document with BuildConfigDocument and writes it encrypted, while MarshallDeviceConfig builds a
 * smaller document with the print layouts. FWriteLock keeps loads, saves, publishes and user
 * imports from interleaving, while readers take snapshots from FHolder; the free functions at the
 * end forward to one process-wide instance.
 */
#include "server/config_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/app_folders.h"
#include "common/exception.h"
#include "common/ks_exception.h"
#include "common/logging.h"
#include "common/mail.h"
#include "common/message_box.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/xml_utils.h"
#include "server/encrypted_file.h"
#include "server/key_settings.h"

namespace tarvex::server {

using common::FindChildNode;
using common::GetAttrBool;
using common::GetAttrInt;
using common::GetAttrStr;

namespace {

// Written into FORMAT of every saved file and device document; a load only looks for FORMAT, not
// at its version.
constexpr const char* kFormatVersion = "1.2";
constexpr const char* kConfigFileName = "Tarvex.cfg";
// A load drops whatever follows the first closing tag, and the device document takes its extra
// text just before it.
constexpr const char* kConfigEnd = "</CONFIG>";

std::string Quoted(const std::string& AText) {
  return "\"" + AText + "\"";
}

// Each call appends a new attribute, so the builders set each name once per element.
void SetAttr(pugi::xml_node ANode, const char* AName, const std::string& AValue) {
  ANode.append_attribute(AName).set_value(AValue.c_str());
}
void SetAttr(pugi::xml_node ANode, const char* AName, int32_t AValue) {
  SetAttr(ANode, AName, std::to_string(AValue));
}
// The file's form of a Boolean for SMTP and the customisations.
std::string OleBoolText(bool AValue) {
  return AValue ? "-1" : "0";
}

// ---- Ports ----

// A listener port: a value that is not a number keeps the current port, a
// number that no port can have is refused (it would only fail later, when
// the listener starts).
int32_t ReadPort(const pugi::xml_node& APorts, const char* AName, int32_t ACurrent) {
  // Blanks around the value are trimmed first: " 8080 " gives 8080, "abc" or an absent attribute
  // keeps ACurrent, and "0" or "70000" throws.
  const std::string text = common::Trim(GetAttrStr(APorts, AName, ""));
  int32_t port = 0;
  if (!common::TryParseInt32(text, port)) {
    // The file's rule, kept; but a site should see that its value was not taken.
    if (!text.empty())
      common::LogMsg(0,
                     std::string(kConfigFileName) + ": " + AName + "=" + Quoted(text) +
                         " is not a number; the port stays " + std::to_string(ACurrent),
                     common::kLogWarning, "LoadConfig");
    return ACurrent;
  }
  if (port < 1 || port > 65535)
    throw common::EKSException("Invalid port value found in " + std::string(AName) + ": " + Quoted(text) +
                               " (a port is a number from 1 to 65535)");
  return port;
}

// Called before a save builds anything, so a configuration with a port outside 1 to 65535 never
// overwrites the file; the range is the one ReadPort applies.
void CheckPorts(const TTarvexConfig& AConfig) {
  const std::pair<const char*, int32_t> ports[] = {{"ScriptServerPort", AConfig.ScriptServerPort},
                                                   {"MessageServerPort", AConfig.MessageServerPort},
                                                   {"RESTServerPort", AConfig.RESTServerPort}};
  for (const auto& [name, port] : ports)
    if (port < 1 || port > 65535)
      throw common::EKSException("Invalid port value in " + std::string(name) + ": " + std::to_string(port) +
                                 " (a port is a number from 1 to 65535)");
}

// ---- Reading ----

// What a load read besides the configuration itself; put in force together
// with it.
struct TLoadedConfig {
  TTarvexConfig Config;
  // An optional left empty means the file gave nothing for it, and LoadConfig leaves that process
  // setting as it is; the older layout leaves all three empty.
  std::optional<int> LoggingLevel;
  std::optional<TMessagingSettings> Messaging;
  std::optional<bool> MailUseTLS;
};

TNamedList<TTarvexUser> ReadUsers(const pugi::xml_node& AContainer) {
  TNamedList<TTarvexUser> users;
  for (pugi::xml_node child : AContainer.children()) {
    if (child.type() != pugi::node_element) continue;
    TTarvexUser user;
    user.ReadFromNode(child);
    // The name is copied first because the user is moved in the same call, and the order in which
    // arguments are evaluated is unspecified.
    std::string name = user.Username;
    users.Add(std::move(name), std::move(user));
  }
  return users;
}

void ReadCustomizations(const pugi::xml_node& ANode, TCustomizations& AValues) {
  for (const TCustomizationField& field : CustomizationFields()) {
    // Each field names a member pointer, and the visitor picks the reader by the member's type. An
    // absent Boolean reads as false, while an absent number or text keeps the current value.
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(AValues.*member)>;
          if constexpr (std::is_same_v<T, bool>)
            AValues.*member = GetAttrBool(ANode, field.Name, false);
          else if constexpr (std::is_same_v<T, int32_t>)
            AValues.*member = GetAttrInt(ANode, field.Name, AValues.*member);
          else
            AValues.*member = GetAttrStr(ANode, field.Name, AValues.*member);
        },
        field.Member);
  }
}

// The elements of the current layout below the root, after FORMAT.
constexpr const char* kCurrentLayoutElements[] = {"USERS",  "DEVICES", "EFTPROCESSORS", "EFTASSIGNMENTS", "FLAGS",
                                                  "MESSAGING", "SMTP", "PORTS", "CUSTOMIZATIONS"};

// The older layout holds users only: every child of the root is a USER. A
// root without FORMAT that holds an element of the current layout was written
// as the current layout without its FORMAT (by hand, most often): it is read
// as the current layout, or its ports, mail and every other setting would be
// ignored without a word. USER elements beside such an element are refused,
// since one of the two would be ignored.
bool IsOlderLayout(const pugi::xml_node& ARoot) {
  // A FORMAT of any version makes the document the current layout.
  if (FindChildNode(ARoot, "FORMAT")) return false;
  std::string current;
  bool users = false;
  for (const pugi::xml_node child : ARoot.children()) {
    if (child.type() != pugi::node_element) continue;
    if (common::SameText(child.name(), "USER")) users = true;
    // Only the first current-layout element in document order is kept, for the messages below.
    for (const char* name : kCurrentLayoutElements)
      if (current.empty() && common::SameText(child.name(), name)) current = child.name();
  }
  // A root holding only USER elements, or no elements at all, is the older layout; an empty CONFIG
  // thus reads as one with no users.
  if (current.empty()) return true;
  if (users)
    throw common::EKSException("Tarvex.cfg holds USER elements directly in CONFIG, as the older layout does, "
                               "beside <" + current + "> of the current one: put the users in <USERS> and "
                               "add <FORMAT version=\"1.2\"/>");
  common::LogMsg(0, std::string(kConfigFileName) + " has no <FORMAT version=\"1.2\"/> but holds <" + current +
                        ">: it is read as that version", common::kLogWarning, "LoadConfig");
  return false;
}

// Reads the whole document into a copy of the current configuration.
TLoadedConfig ReadConfigDocument(const pugi::xml_node& ARoot, const TTarvexConfig& ACurrent) {
  // Starting from a copy of ACurrent, anything the file leaves out keeps its current value. The
  // users are still always replaced, and in the current layout so are the devices and EFT
  // processors.
  TLoadedConfig loaded{ACurrent, {}, {}, {}};
  TTarvexConfig& config = loaded.Config;
  const bool olderLayout = IsOlderLayout(ARoot);
  // In the current layout a missing USERS element gives an empty user list.
  config.UserList = ReadUsers(olderLayout ? ARoot : FindChildNode(ARoot, "USERS"));
  // The older layout ends here, so every other setting of ACurrent stays in force.
  if (olderLayout) return loaded;

  // Cleared rather than merged: a missing DEVICES element leaves no devices.
  config.DeviceList.Clear();
  for (pugi::xml_node child : FindChildNode(ARoot, "DEVICES").children()) {
    if (child.type() != pugi::node_element) continue;
    TTarvexDevice device;
    device.ReadFromNode(child);
    std::string id = device.DeviceID;
    config.DeviceList.Add(std::move(id), std::move(device));
  }

  config.EFTProcessorList.Clear();
  for (pugi::xml_node child : FindChildNode(ARoot, "EFTPROCESSORS").children()) {
    if (child.type() != pugi::node_element) continue;
    TTarvexEFTConfig processor;
    processor.ReadFromNode(child);
    std::string name = processor.Name;
    config.EFTProcessorList.Add(std::move(name), std::move(processor));
  }

  // With the element present, an absent attribute empties its assignment; without the element, all
  // four stay.
  if (pugi::xml_node node = FindChildNode(ARoot, "EFTASSIGNMENTS")) {
    config.cc = GetAttrStr(node, "cc", "");
    config.dc = GetAttrStr(node, "dc", "");
    config.gc = GetAttrStr(node, "gc", "");
    config.chk = GetAttrStr(node, "chk", "");
  }

  pugi::xml_node flags = FindChildNode(ARoot, "FLAGS");
  // The logging level belongs to the process, not the configuration, so it is carried out for
  // LoadConfig to set after publishing; without an attribute it is the current level.
  loaded.LoggingLevel = GetAttrInt(flags, "LoggingLevel", common::GetLogLevel());
  config.PromoLoggingLevel = GetAttrInt(flags, "PromoLoggingLevel", config.PromoLoggingLevel);
  config.DefaultSbsNo = GetAttrInt(flags, "DefaultSbsNo", config.DefaultSbsNo);
  config.DefaultStoreNo = GetAttrInt(flags, "DefaultStoreNo", config.DefaultStoreNo);
  config.ECMDir = GetAttrStr(flags, "ECMDir", config.ECMDir);
  config.ECMProcInDir = GetAttrStr(flags, "ECMProcInDir", config.ECMProcInDir);
  config.ECMUsername = GetAttrStr(flags, "ECMUsername", config.ECMUsername);
  config.ECMPassword = GetAttrStr(flags, "ECMPassword", config.ECMPassword);

  if (pugi::xml_node node = FindChildNode(ARoot, "MESSAGING"))
    loaded.Messaging = TTarvexMessagingManager::ReadSettings(node);

  if (pugi::xml_node node = FindChildNode(ARoot, "SMTP")) {
    TSMTPSettings& smtp = config.SMTP;
    smtp.Host = GetAttrStr(node, "Host", smtp.Host);
    smtp.Port = GetAttrInt(node, "Port", smtp.Port);
    smtp.Username = GetAttrStr(node, "Username", smtp.Username);
    smtp.Password = GetAttrStr(node, "Password", smtp.Password);
    smtp.DefaultFromAddr = GetAttrStr(node, "DefaultFromAddr", smtp.DefaultFromAddr);
    smtp.DefaultFromName = GetAttrStr(node, "DefaultFromName", smtp.DefaultFromName);
    // With an SMTP element but no UseTLS attribute, TLS is on rather than keeping the current
    // value; without the element the copied current value stays.
    smtp.UseTLS = GetAttrBool(node, "UseTLS", true);
  }
  // The process's default follows the file's, also when the file has no SMTP settings.
  loaded.MailUseTLS = config.SMTP.UseTLS;

  if (pugi::xml_node node = FindChildNode(ARoot, "PORTS")) {
    // A port out of range throws out of the whole read, so LoadConfig publishes nothing.
    config.ScriptServerPort = ReadPort(node, "ScriptServerPort", config.ScriptServerPort);
    config.MessageServerPort = ReadPort(node, "MessageServerPort", config.MessageServerPort);
    config.RESTServerPort = ReadPort(node, "RESTServerPort", config.RESTServerPort);
  }

  if (pugi::xml_node node = FindChildNode(ARoot, "CUSTOMIZATIONS"))
    ReadCustomizations(node, config.Customizations);
  return loaded;
}

// ---- Writing ----

void AddProcessors(pugi::xml_node ARoot, const TTarvexConfig& AConfig) {
  // Shared by the saved file and the device document, so both hold the same processor elements.
  pugi::xml_node list = ARoot.append_child("EFTPROCESSORS");
  for (const auto& entry : AConfig.EFTProcessorList) entry.Object.SetInList(list);
}

void AddAssignments(pugi::xml_node ARoot, const TTarvexConfig& AConfig) {
  pugi::xml_node node = ARoot.append_child("EFTASSIGNMENTS");
  SetAttr(node, "cc", AConfig.cc);
  SetAttr(node, "dc", AConfig.dc);
  SetAttr(node, "gc", AConfig.gc);
  SetAttr(node, "chk", AConfig.chk);
}

void AddCustomizations(pugi::xml_node ARoot, const TCustomizations& AValues) {
  pugi::xml_node node = ARoot.append_child("CUSTOMIZATIONS");
  for (const TCustomizationField& field : CustomizationFields()) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(AValues.*member)>;
          if constexpr (std::is_same_v<T, bool>)
            SetAttr(node, field.Name,
                    field.Form == TCustomizationForm::DomBoolean
                        ? std::string(AValues.*member ? "True" : "False")
                        : OleBoolText(AValues.*member));
          else
            SetAttr(node, field.Name, AValues.*member);
        },
        field.Member);
  }
}

void BuildConfigDocument(pugi::xml_document& ADoc, const TTarvexConfig& AConfig,
                         const TMessagingSettings& AMessaging, int ALoggingLevel) {
  // The elements are written in one fixed order with FORMAT first, so a saved file is never taken
  // for the older layout.
  pugi::xml_node root = ADoc.append_child("CONFIG");
  SetAttr(root.append_child("FORMAT"), "version", kFormatVersion);

  pugi::xml_node users = root.append_child("USERS");
  for (const auto& entry : AConfig.UserList) entry.Object.SetInList(users);
  pugi::xml_node devices = root.append_child("DEVICES");
  for (const auto& entry : AConfig.DeviceList) entry.Object.SetInList(devices);
  AddProcessors(root, AConfig);
  AddAssignments(root, AConfig);

  pugi::xml_node flags = root.append_child("FLAGS");
  // The logging level is a parameter because the process holds it, not AConfig.
  SetAttr(flags, "LoggingLevel", ALoggingLevel);
  SetAttr(flags, "PromoLoggingLevel", AConfig.PromoLoggingLevel);
  SetAttr(flags, "DefaultSbsNo", AConfig.DefaultSbsNo);
  SetAttr(flags, "DefaultStoreNo", AConfig.DefaultStoreNo);
  SetAttr(flags, "ECMDir", AConfig.ECMDir);
  SetAttr(flags, "ECMProcInDir", AConfig.ECMProcInDir);
  SetAttr(flags, "ECMUsername", AConfig.ECMUsername);
  SetAttr(flags, "ECMPassword", AConfig.ECMPassword);

  TTarvexMessagingManager::SetInList(root, AMessaging);

  pugi::xml_node smtp = root.append_child("SMTP");
  SetAttr(smtp, "Host", AConfig.SMTP.Host);
  SetAttr(smtp, "Port", AConfig.SMTP.Port);
  SetAttr(smtp, "Username", AConfig.SMTP.Username);
  SetAttr(smtp, "Password", AConfig.SMTP.Password);
  SetAttr(smtp, "DefaultFromAddr", AConfig.SMTP.DefaultFromAddr);
  SetAttr(smtp, "DefaultFromName", AConfig.SMTP.DefaultFromName);
  // Written in the -1/0 form, unlike the customisations' DomBoolean fields, which take True/False.
  SetAttr(smtp, "UseTLS", OleBoolText(AConfig.SMTP.UseTLS));

  pugi::xml_node ports = root.append_child("PORTS");
  SetAttr(ports, "ScriptServerPort", AConfig.ScriptServerPort);
  SetAttr(ports, "MessageServerPort", AConfig.MessageServerPort);
  SetAttr(ports, "RESTServerPort", AConfig.RESTServerPort);

  AddCustomizations(root, AConfig.Customizations);
}

// ---- Print layouts ----

struct TPrintLayout {
  std::string FileName;
  std::string FileDate;
};

// The file's modification time in UTC, in the shape devices read.
std::string LayoutFileDate(const std::filesystem::path& APath) {
  // A file that cannot be examined gets an empty date rather than failing the listing.
  struct stat info {};
  if (stat(APath.c_str(), &info) != 0) return std::string();
  std::tm parts{};
  gmtime_r(&info.st_mtime, &parts);
  char text[32];
  // The shape is year-month-day, a T, hours:minutes:seconds and a Z, always in UTC.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The *.xsl files of the folder, matched ignoring case, in name order.
std::vector<TPrintLayout> FindPrintLayouts(const std::string& AFolder) {
  std::vector<TPrintLayout> layouts;
  std::error_code ec;
  // An error opening or advancing the iteration ends the loop, so a missing folder gives no
  // layouts rather than an exception.
  for (std::filesystem::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // Folders, and entries whose type cannot be read, are skipped.
    if (!it->is_regular_file(typeError)) continue;
    std::string name = it->path().filename().string();
    if (common::EndsText(".xsl", name)) layouts.push_back({name, LayoutFileDate(it->path())});
  }
  // Names compare byte by byte, so "B.xsl" comes before "a.xsl".
  std::sort(layouts.begin(), layouts.end(),
            [](const TPrintLayout& a, const TPrintLayout& b) { return a.FileName < b.FileName; });
  return layouts;
}

void Progress(const TProgressCallback& ACallback, const char* ATitle, const std::string& AStage,
              const std::string& ADetail, int ACount, int APosition) {
  // Callers may pass an empty callback to report no progress.
  if (ACallback) ACallback(ATitle, AStage, ADetail, ACount, APosition);
}

}  // namespace

// Throws EConfigFileError for empty text, for text that does not parse, and for a document whose
// root is not CONFIG.
void ParseConfigText(const std::string& AFileName, std::string AText, pugi::xml_document& ADoc) {
  // A file that is there but holds no configuration must not pass for one:
  // the server would run on defaults, with users let in that were made inactive.
  if (AText.empty()) throw EConfigFileError(AFileName + " holds no configuration (it is empty)");
  // Text after the first closing tag is dropped, so "<CONFIG>…</CONFIG>xyz" parses as
  // "<CONFIG>…</CONFIG>"; without that tag the whole text is parsed.
  if (std::size_t end = AText.find(kConfigEnd); end != std::string::npos) AText.resize(end + std::strlen(kConfigEnd));
  std::string parseError;
  if (!LoadDocumentText(AText, ADoc, parseError))
    throw EConfigFileError(AFileName + " holds no configuration (" + parseError + ")");
  // Any other document would be read as one without a single setting: the
  // server would serve on the default ports with no users, without a word.
  const pugi::xml_node root = ADoc.document_element();
  if (!root || !common::SameText(root.name(), "CONFIG"))
    throw EConfigFileError(AFileName + " holds no configuration (its root element is <" +
                           std::string(root ? root.name() : "") + ">, not <CONFIG>)");
}

// Runs the parse and the whole read against default values and publishes nothing, so a text is
// refused for the same reasons a load would refuse it.
void CheckConfigText(const std::string& AFileName, const std::string& AText) {
  pugi::xml_document doc;
  ParseConfigText(AFileName, AText, doc);
  ReadConfigDocument(doc.document_element(), TTarvexConfig());
}

// ---- TConfigFolders ----

TConfigFolders TConfigFolders::FromAppFolders() {
  return {common::SettingsDir(), common::LayoutsDir(), common::CurrentDir()};
}

// ---- TTarvexConfiguration ----

TTarvexConfiguration::TTarvexConfiguration(TConfigFolders AFolders, TTarvexMessagingManager& AMessaging,
                                           std::string AConfigKey)
    : FFolders(std::move(AFolders)),
      FMessaging(AMessaging),
      FConfigKey(std::move(AConfigKey)),
      FNotFromFile(std::string(kConfigFileName) + " has not been read yet") {}

std::string TTarvexConfiguration::NotFromFileReason() const {
  std::lock_guard lock(FStateLock);
  return FNotFromFile;
}

std::string TTarvexConfiguration::ConfigurationKey() const {
  std::lock_guard lock(FKeyLock);
  return FConfigKey;
}

void TTarvexConfiguration::SetConfigurationKey(std::string AKey) {
  std::lock_guard lock(FKeyLock);
  FConfigKey = std::move(AKey);
}

void TTarvexConfiguration::Publish(TTarvexConfig AConfig) {
  // Taken under FWriteLock so that a publish cannot fall between a load's or an import's read of
  // the current configuration and its own publish.
  std::lock_guard lock(FWriteLock);
  FHolder.Publish(std::make_shared<const TTarvexConfig>(std::move(AConfig)));
}

std::string TTarvexConfiguration::ConfigFileName(const std::string& ASubDir) const {
  // The file is ProgramDir, then ASubDir, then Tarvex.cfg.
  return common::BuildPath({FFolders.ProgramDir, ASubDir, kConfigFileName});
}

std::string TTarvexConfiguration::DefaultUsersFileName() const {
  return common::BuildPath({FFolders.CurrentDir, "Tarvex", "ImpExp", "Users.dat"});
}

void TTarvexConfiguration::LoadConfig(const std::string& ASubDir) {
  std::lock_guard lock(FWriteLock);
  // The reason has its own lock, so NotFromFileReason does not wait for a whole load that holds
  // FWriteLock.
  auto setState = [this](std::string AReason) {
    std::lock_guard stateLock(FStateLock);
    FNotFromFile = std::move(AReason);
  };
  try {
    const std::string fileName = ConfigFileName(ASubDir);
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
      // Nothing there that a save could overwrite.
      setState("");
      common::ShowMessage(std::string(kConfigFileName) + " file was not found in " +
                          Quoted(FFolders.ProgramDir + ASubDir));
      return;
    }
    pugi::xml_document doc;
    // Decrypting, parsing and reading all finish before anything is published, so a failure at any
    // step leaves the running configuration untouched.
    ParseConfigText(fileName, ReadEncryptedFile(fileName, ConfigurationKey()), doc);
    TLoadedConfig loaded = ReadConfigDocument(doc.document_element(), *FHolder.Current());
    FHolder.Publish(std::make_shared<const TTarvexConfig>(std::move(loaded.Config)));
    // The process settings follow the publish, and each changes only when the file gave it.
    if (loaded.LoggingLevel) common::SetLogLevel(*loaded.LoggingLevel);
    if (loaded.Messaging) FMessaging.Replace(std::move(*loaded.Messaging));
    if (loaded.MailUseTLS) common::MailUseTLS = *loaded.MailUseTLS;
    setState("");
  } catch (const std::exception& e) {
    // The reason alone, without the frame of an internal error: the window shows it.
    const auto* internal = dynamic_cast<const common::EKSException*>(&e);
    setState(internal ? internal->RawMessage() : e.what());
    common::LogException(e, "LoadConfig");
    // Rethrown after recording, so the caller still learns of the failure.
    throw;
  }
}

void TTarvexConfiguration::SaveConfig(const std::string& ASubDir) {
  // The snapshot keeps this configuration alive while it is written, whatever is published
  // meanwhile.
  TConfigSnapshot config = Config();
  SaveConfig(ASubDir, *config);
}

void TTarvexConfiguration::SaveConfig(const std::string& ASubDir, const TTarvexConfig& AConfig) {
  // The messaging settings and logging level written are the process's current ones.
  SaveConfig(ASubDir, AConfig, FMessaging.Settings(), common::GetLogLevel());
}

void TTarvexConfiguration::SaveConfig(const std::string& ASubDir, const TTarvexConfig& AConfig,
                                      const TMessagingSettings& AMessaging, int ALoggingLevel) {
  std::lock_guard lock(FWriteLock);
  const std::string fileName = ConfigFileName(ASubDir);
  try {
    // Ports are checked before the document is built, so an invalid configuration leaves the file
    // as it was.
    CheckPorts(AConfig);
    pugi::xml_document doc;
    BuildConfigDocument(doc, AConfig, AMessaging, ALoggingLevel);
    WriteEncryptedFile(fileName, DocumentText(doc), ConfigurationKey());
  } catch (const std::exception& e) {
    common::LogException(e, "SaveConfig( " + fileName + " )");
    throw;
  }
}

void TTarvexConfiguration::MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                                                const std::string& AAdditional, std::string& AResult) const {
  try {
    // A device gets only the EFT processors and assignments, two FLAGS values and the print
    // layouts: no users, devices, SMTP, ports or customisations.
    TConfigSnapshot config = Config();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("CONFIG");
    SetAttr(root.append_child("FORMAT"), "version", kFormatVersion);
    AddProcessors(root, *config);
    AddAssignments(root, *config);
    pugi::xml_node flags = root.append_child("FLAGS");
    SetAttr(flags, "DefaultSbsNo", config->DefaultSbsNo);
    SetAttr(flags, "DefaultStoreNo", config->DefaultStoreNo);

    pugi::xml_node layouts = root.append_child("PRINTLAYOUTS");
    const std::vector<TPrintLayout> found = FindPrintLayouts(FFolders.LayoutsDir);
    // Finding no layouts is only logged at debug level; the device still gets an empty
    // PRINTLAYOUTS element.
    if (found.empty())
      common::LogDebug(
          "WARNING: No print layouts found using " + common::BuildPath({FFolders.LayoutsDir, "*.xsl"}),
          "MarshallDeviceConfig");
    for (const TPrintLayout& layout : found) {
      pugi::xml_node node = layouts.append_child("PRINTLAYOUT");
      SetAttr(node, "filedate", layout.FileDate);
      node.append_child(pugi::node_pcdata).set_value(layout.FileName.c_str());
    }

    std::string text = DocumentText(doc);
    // AAdditional is inserted as raw text before the closing tag, without being parsed or checked.
    if (!AAdditional.empty())
      if (std::size_t end = text.find(kConfigEnd); end != std::string::npos) text.insert(end, AAdditional);
    AResult = std::move(text);
  } catch (const std::exception& e) {
    common::LogException(e, "MarshallDeviceConfig( ADevice=" + Quoted(ADevice) + ", AUsername=" +
                                Quoted(AUsername) + ", AAdditional=" + Quoted(AAdditional) + " )");
    throw;
  }
}

void TTarvexConfiguration::ImportUsers(const std::string& AFileName, std::string& AMessage,
                                       const TProgressCallback& AProgress) {
  constexpr const char* kTitle = "Importing Users";
  // Set first, so the message is never left empty; it is replaced only on success.
  AMessage = "Unknown error importing users";
  // An empty name means Users.dat under CurrentDir's Tarvex/ImpExp folder.
  const std::string fileName = AFileName.empty() ? DefaultUsersFileName() : AFileName;
  try {
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) throw common::Exception(fileName + " not found");
    Progress(AProgress, kTitle, "Initializing", "Reading import file contents", 0, 0);
    const std::string text = ReadEncryptedFile(fileName, ConfigurationKey());

    Progress(AProgress, kTitle, "Initializing", "Parsing contents", 0, 0);
    pugi::xml_document doc;
    std::string parseError;
    pugi::xml_node root;
    if (LoadDocumentText(text, doc, parseError)) root = doc.first_child();
    // A failed parse leaves root null and gets the same error as a root with no children, which
    // includes a file exported with no users.
    if (!root || !root.first_child())
      throw common::Exception("User data missing or invalid in " + Quoted(fileName));

    // The count takes every child node, not just elements, as position does, since position
    // advances before the type is checked.
    const int count = static_cast<int>(std::distance(root.children().begin(), root.children().end()));
    TNamedList<TTarvexUser> users;
    int position = 0;
    for (pugi::xml_node child : root.children()) {
      Progress(AProgress, kTitle, "Importing", "Importing users", count, ++position);
      if (child.type() != pugi::node_element) continue;
      TTarvexUser user;
      user.ReadFromNode(child);
      std::string name = user.Username;
      users.Add(std::move(name), std::move(user));
    }

    Progress(AProgress, kTitle, "Clean up", "Refreshing users", 0, 0);
    const std::size_t imported = users.Count();
    {
      // Only UserList is replaced, on a copy of the configuration current under the lock, so
      // settings published meanwhile are kept.
      std::lock_guard lock(FWriteLock);
      TTarvexConfig config = *FHolder.Current();
      config.UserList = std::move(users);
      FHolder.Publish(std::make_shared<const TTarvexConfig>(std::move(config)));
    }
    // The count is that of the list as built, which is what was published.
    AMessage = std::to_string(imported) + " users imported from " + Quoted(fileName);
    Progress(AProgress, kTitle, "Done", "", 0, 0);
  } catch (const std::exception& e) {
    common::LogException(e, "ImportUsers( " + fileName + " )");
    throw;
  }
}

void TTarvexConfiguration::ExportUsers(const std::string& AFileName, std::string& AMessage,
                                       const TProgressCallback& AProgress) {
  constexpr const char* kTitle = "Exporting Users";
  AMessage = "unknown error exporting users";
  const std::string fileName = AFileName.empty() ? DefaultUsersFileName() : AFileName;
  try {
    Progress(AProgress, kTitle, "Initializing", "Creating structures", 0, 0);
    TConfigSnapshot config = Config();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("USERS");
    // The count and the users come from one snapshot, so the message matches what was written.
    const int count = static_cast<int>(config->UserList.Count());
    int position = 0;
    for (const auto& entry : config->UserList) {
      Progress(AProgress, kTitle, "Exporting", "Processing users", count, ++position);
      entry.Object.SetInList(root);
    }

    Progress(AProgress, kTitle, "Exporting", "Writing user data to file", 0, 0);
    // Only the default path has its folder created; a given path's folder must already exist.
    if (AFileName.empty()) std::filesystem::create_directories(std::filesystem::path(fileName).parent_path());
    WriteEncryptedFile(fileName, DocumentText(doc), ConfigurationKey());

    AMessage = std::to_string(count) + " users written to " + Quoted(fileName);
    Progress(AProgress, kTitle, "Export complete", AMessage, 0, 0);
    Progress(AProgress, kTitle, "Done", "", 0, 0);
  } catch (const std::exception& e) {
    common::LogException(e, "ExportUsers( " + fileName + " )");
    throw;
  }
}

// ---- The process's configuration ----

TTarvexConfiguration& Configuration() {
  // Built on the first call, taking the configuration key that the key settings hold at that
  // moment.
  static TTarvexConfiguration configuration(TConfigFolders::FromAppFolders(), MessagingManager(),
                                            KeySettings().ConfigurationKey);
  return configuration;
}

// Each free function below forwards to the process-wide instance, creating it on first use.
TConfigSnapshot Config() {
  return Configuration().Config();
}
void LoadConfig(const std::string& ASubDir) {
  Configuration().LoadConfig(ASubDir);
}
void SaveConfig(const std::string& ASubDir) {
  Configuration().SaveConfig(ASubDir);
}
void MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                          const std::string& AAdditional, std::string& AResult) {
  Configuration().MarshallDeviceConfig(ADevice, AUsername, AAdditional, AResult);
}
void ImportUsers(const std::string& AFileName, std::string& AMessage, const TProgressCallback& AProgress) {
  Configuration().ImportUsers(AFileName, AMessage, AProgress);
}
void ExportUsers(const std::string& AFileName, std::string& AMessage, const TProgressCallback& AProgress) {
  Configuration().ExportUsers(AFileName, AMessage, AProgress);
}
std::string DefaultUsersFileName() {
  return Configuration().DefaultUsersFileName();
}

}  // namespace tarvex::server
