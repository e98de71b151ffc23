/*
 * Implements the tarvex-config command-line tool. ReadChoices turns the arguments into a settings
 * folder, a state folder and the command words. Run then sends decrypt and encrypt straight to
 * Tarvex.cfg, handles restore before any site is opened, and for the other commands opens a
 * TToolSite whose keys and store settings come from tarvexv8.ini. TConfigDocument loads
 * Tarvex.cfg, or starts a new one, for editing. Its Save checks the text the way the server and
 * its listeners would read it before anything is written. RunConfigTool catches every exception
 * and returns 2 for a refusal and 1 for any other failure.
 */
#include "server/config_tool.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "common/app_folders.h"
#include "common/crypt.h"
#include "common/exception.h"
#include "common/ks_exception.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/version_utils.h"
#include "common/xml_utils.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "server/config_file.h"
#include "server/config_tool_site.h"
#include "server/encrypted_file.h"
#include "server/site_backup.h"
#include "server/startup.h"

namespace tarvex::server {
namespace configtool {
namespace {

// RunConfigTool prints this for --help, and Run throws it as a refusal for an unknown command;
// because it starts with "usage: ", it is printed without the tool's prefix.
constexpr const char* kUsage =
    "usage: tarvex-config COMMAND [ARGUMENT]... [--folder FOLDER] [--state-folder STATE]\n"
    "Tarvex.cfg:\n"
    "  decrypt [FOLDER]             print Tarvex.cfg as XML (a file it goes to is made\n"
    "                               readable by its owner only)\n"
    "  encrypt [FOLDER]             write Tarvex.cfg from the XML on standard input\n"
    "Users (log-ins check the store's; Tarvex.cfg may restrict them to devices):\n"
    "  user list                    the users, whether they may log in, their MAC addresses\n"
    "  user add NAME                add a user to the store; the password is read from the\n"
    "                               terminal (without echo) or standard input\n"
    "  user password NAME           give a user a new password, read the same way\n"
    "  user disable NAME            refuse the user's log-ins (its password is kept)\n"
    "  user enable NAME             let it log in again\n"
    "  user remove NAME             remove the user from the store and from Tarvex.cfg\n"
    "  user macs NAME [ADDRESS]...  the MAC addresses it may log in from (none: any)\n"
    "Devices (Tarvex.cfg):\n"
    "  device list | device add ID | device remove ID\n"
    "Limits (tarvexv8.ini [LIMITS]):\n"
    "  limit NAME VALUE             set a limit, within the range the server takes\n"
    "Backup (a folder that holds the site's keys: keep it private):\n"
    "  backup FOLDER                the store (while the server runs), the held documents\n"
    "                               and the settings, into a new folder\n"
    "  restore FOLDER [--replace]   put a backup in place, with the server stopped\n"
    "FOLDER (--folder) is the settings folder: /etc/tarvexv8 for the installed tool, else\n"
    "the current one; its tarvexv8.ini (with secrets.ini) gives the keys and the store.\n"
    "STATE is the state folder (Cache/, Web/, ...): /var/lib/tarvexv8 for the installed\n"
    "tool, else FOLDER. Tarvex.cfg is written readable by its owner and the folder's group\n"
    "only (root:tarvexv8 0640 in /etc/tarvexv8). The server takes a change when it reads\n"
    "its settings again; the store's users change at once.\n"
    "Exit status: 0 done, 1 failed, 2 wrong use or a value refused (nothing written).\n";

// A listener's or the mail server's port that the server would not take,
// whatever else the document holds: a file that reads does not prove its ports.
// A text that is no number is refused too: the server would pass over it and
// keep its port. An empty one is a port left unset.
void CheckPorts(const pugi::xml_node& ARoot) {
  // Each pair is an element found under the root and the attribute on it that holds a port.
  const std::pair<const char*, const char*> ports[] = {{"PORTS", "ScriptServerPort"},
                                                      {"PORTS", "MessageServerPort"},
                                                      {"PORTS", "RESTServerPort"},
                                                      {"SMTP", "Port"}};
  for (const auto& [element, name] : ports) {
    // A missing element gives a null node, and its attribute is null too, so a missing element and
    // a missing attribute are both skipped.
    const pugi::xml_attribute attribute = common::FindChildNode(ARoot, element).attribute(name);
    if (!attribute) continue;
    const std::string text = common::Trim(attribute.value());
    if (text.empty()) continue;
    // Surrounding blanks are trimmed before parsing: " 8080 " passes, while "0", "70000" and "80a"
    // raise EToolRefusal (exit status 2), and the message quotes the untrimmed value.
    int32_t port = 0;
    if (!common::TryParseInt32(text, port) || port < 1 || port > 65535)
      throw EToolRefusal(std::string("Invalid port value found in ") + name + ": \"" + attribute.value() +
                         "\" (a port is a number from 1 to 65535)");
  }
}

// The text checked as the server reads it, its ports as the listeners take them.
void CheckConfiguration(const std::string& AFileName, const std::string& AText) {
  // CheckConfigText raises first for text the server could not load. The ports are checked only
  // when LoadDocumentText also reads the text, and its error string is not reported here.
  CheckConfigText(AFileName, AText);
  pugi::xml_document doc;
  std::string error;
  if (LoadDocumentText(AText, doc, error)) CheckPorts(doc.document_element());
}

// The folders a command works on, from its options and the defaults.
struct TChoices {
  std::string SettingsDir;
  std::string StateDir;
  bool Replace = false;
  std::vector<std::string> Words;  // the command and its arguments
};

// Options may come anywhere among the words, and a repeated option keeps its last value. With
// "decrypt /srv/x" the folder is taken by the older form below, but with "--folder A decrypt B"
// both words stay and Run refuses the call with the usage text.
TChoices ReadChoices(const std::vector<std::string>& AArgs) {
  TChoices choices;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    if (arg == "--folder" || arg == "--state-folder") {
      if (i + 1 >= AArgs.size()) throw EToolRefusal(arg + " needs a folder");
      (arg == "--folder" ? choices.SettingsDir : choices.StateDir) = AArgs[++i];
    } else if (arg == "--replace") {
      choices.Replace = true;
    } else {
      choices.Words.push_back(arg);
    }
  }
  const std::string& command = choices.Words.empty() ? std::string() : choices.Words[0];
  // The older form: the folder after decrypt or encrypt.
  if ((command == "decrypt" || command == "encrypt") && choices.Words.size() == 2 && choices.SettingsDir.empty()) {
    choices.SettingsDir = choices.Words[1];
    choices.Words.pop_back();
  }
  // The defaults are the installed folders when the program runs from its installed folder,
  // otherwise the current folder.
  const bool installed = common::IsInstalledProgramFolder(common::ProgramFileFolder());
  if (choices.SettingsDir.empty()) choices.SettingsDir = installed ? common::kInstalledSettingsDir : ".";
  // This runs after SettingsDir is settled, so the state folder follows a folder given by --folder
  // or by the older form.
  if (choices.StateDir.empty()) choices.StateDir = installed ? common::kInstalledStateDir : choices.SettingsDir;
  return choices;
}

// Plain text of the configuration in a file others may read would hand them its
// passwords: a file standard output goes to is made its owner's only.
void MakeOutputPrivate(int AFd, std::ostream& AErr) {
  struct stat info {};
  // Nothing is changed for a bad descriptor, a terminal or pipe (not a regular file), or a file
  // that group and others already cannot read.
  if (AFd < 0 || fstat(AFd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return;
  // Masking with 0700 keeps only the owner's bits: 0644 becomes 0600.
  if (fchmod(AFd, info.st_mode & 0700) != 0)
    throw common::Exception("standard output goes to a file that others may read, and it cannot be made "
                            "private; nothing was written");
  AErr << "tarvex-config: the file standard output goes to is now readable by its owner only\n";
}

void Decrypt(const TChoices& AChoices, std::ostream& AOut, int AOutputFd, std::ostream& AErr) {
  const std::string fileName = common::BuildPath({AChoices.SettingsDir, "Tarvex.cfg"});
  const TServerSettings settings = ReadServerSettings(common::BuildPath({AChoices.SettingsDir, kIniFileName}));
  std::error_code error;
  // An error while checking for the file counts as the file not being found.
  if (!std::filesystem::exists(fileName, error)) throw common::Exception(fileName + " was not found");
  const std::string text = ReadEncryptedFile(fileName, settings.Keys.ConfigurationKey);
  // This runs after the file was read and deciphered, so a failed read changes no mode, and a
  // failed chmod throws before any text is written.
  MakeOutputPrivate(AOutputFd, AErr);
  AOut << text << "\n";
}

void Encrypt(const TChoices& AChoices, std::istream& AIn, std::ostream& AErr) {
  const std::string fileName = common::BuildPath({AChoices.SettingsDir, "Tarvex.cfg"});
  // The same keys the server reads, with the same refusal of a file others may read.
  const TServerSettings settings = ReadServerSettings(common::BuildPath({AChoices.SettingsDir, kIniFileName}));
  // All of standard input is read and trimmed. It is checked before writing, so a refused text
  // leaves Tarvex.cfg as it was, and "the XML read" names it in any error.
  const std::string text = common::Trim(std::string(std::istreambuf_iterator<char>(AIn), {}));
  CheckConfiguration("the XML read", text);
  WriteEncryptedFile(fileName, text, settings.Keys.ConfigurationKey);
  AErr << "tarvex-config: " << fileName << " written\n";
}

// The file's text with [ASection] AKey=AValue: the key's line replaced where it
// is, else put after the key's commented default (";AKey=..."), else after the
// section's last line, the section made when missing. The line ends are kept.
std::string WithIniValue(const std::string& AText, const std::string& ASection, const std::string& AKey,
                         const std::string& AValue) {
  // The whole file uses CRLF as soon as one CRLF appears anywhere in it.
  const std::string eol = AText.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  // Each piece keeps its own '\n', so joining the pieces gives back the text unchanged, and no
  // piece is ever empty.
  for (size_t at = 0; at < AText.size();) {
    const size_t end = AText.find('\n', at);
    lines.push_back(AText.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    at = end == std::string::npos ? AText.size() : end + 1;
  }
  // A last line without a line end gets one, so a line appended after it starts on a line of its
  // own.
  if (!lines.empty() && lines.back().back() != '\n') lines.back() += eol;
  const std::string line = AKey + "=" + AValue + eol;
  auto keyOf = [](const std::string& ALine) {
    const size_t equals = ALine.find('=');
    return equals == std::string::npos ? std::string() : common::Trim(ALine.substr(0, equals));
  };
  auto header = [](const std::string& ATrimmed) {
    return ATrimmed.size() >= 2 && ATrimmed.front() == '[' && ATrimmed.back() == ']';
  };
  auto joined = [&] {
    std::string text;
    for (const std::string& each : lines) text += each;
    return text;
  };
  size_t start = lines.size();
  // Only the first header that matches, ignoring case, is used.
  for (size_t i = 0; i < lines.size() && start == lines.size(); ++i) {
    const std::string trimmed = common::Trim(lines[i]);
    if (header(trimmed) && common::SameText(trimmed.substr(1, trimmed.size() - 2), ASection)) start = i;
  }
  // A missing section is appended at the end; for empty text the result is "[LIMITS]\nKEY=V\n".
  if (start == lines.size()) return joined() + "[" + ASection + "]" + eol + line;
  size_t end = start + 1;
  while (end < lines.size() && !header(common::Trim(lines[end]))) ++end;
  size_t insertAt = start + 1;
  for (size_t i = start + 1; i < end; ++i) {
    const std::string trimmed = common::Trim(lines[i]);
    // The first one is the one the server reads.
    if (common::SameText(keyOf(trimmed), AKey)) {
      lines[i] = line;
      return joined();
    }
    // Tracking the last non-blank line keeps blank lines between this section and the next one.
    if (!trimmed.empty()) insertAt = i + 1;
  }
  for (size_t i = start + 1; i < end; ++i) {
    const std::string trimmed = common::Trim(lines[i]);
    // Example: in "[LIMITS]\n;MaxX=10\nFoo=1\n", the new "MaxX=v" goes right after ";MaxX=10",
    // before "Foo=1".
    if (trimmed.starts_with(";") && common::SameText(keyOf(trimmed.substr(1)), AKey)) {
      insertAt = i + 1;
      break;
    }
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
  return joined();
}

void SetLimit(const TToolSite& ASite, const std::vector<std::string>& AWords, std::ostream& AErr) {
  if (AWords.size() != 3) throw EToolRefusal("usage: tarvex-config limit NAME VALUE");
  const TLimitSetting* row = nullptr;
  std::string names;
  for (const TLimitSetting& each : LimitSettingTable()) {
    // Names match ignoring case, and the line is written with the table's spelling of the name.
    if (common::SameText(each.Name, AWords[1])) row = &each;
    names += (names.empty() ? "" : ", ") + std::string(each.Name);
  }
  if (!row) throw EToolRefusal("there is no limit " + AWords[1] + " (the limits are " + names + ")");
  const std::string value = common::Trim(AWords[2]);
  // A line break would let the value add further lines to the ini file.
  if (value.find_first_of("\r\n") != std::string::npos) throw EToolRefusal("a limit's value is one line");
  const std::string path = ASite.IniPath();
  std::string text;
  {
    // A missing or unreadable file gives empty text, so the section and key are then made from
    // scratch.
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  const std::string changed = WithIniValue(text, kLimitsSection, row->Name, value);
  try {
    // The changed text is read as the server reads its limits; a value out of range becomes a
    // refusal, and nothing is written.
    ReadLimitSettings(common::IniFile::FromText(changed), path);
  } catch (const ESettingsError& e) {
    throw EToolRefusal(e.what());
  }
  ReplaceFileContent(path, changed);
  AErr << "tarvex-config: [" << kLimitsSection << "] " << row->Name << "=" << value << " written to " << path
       << "; the server takes it when it reads its settings again\n";
}

int Run(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut, std::ostream& AErr,
        int AInputFd, int AOutputFd) {
  const TChoices choices = ReadChoices(AArgs);
  const std::vector<std::string>& words = choices.Words;
  const std::string command = words.empty() ? std::string() : words[0];
  // At this point the older folder word has already been moved into SettingsDir, so any word left
  // over is wrong use.
  if (command == "decrypt" || command == "encrypt") {
    if (words.size() != 1) throw EToolRefusal(kUsage);
    if (command == "decrypt")
      Decrypt(choices, AOut, AOutputFd, AErr);
    else
      Encrypt(choices, AIn, AErr);
    return 0;
  }
  if (command != "user" && command != "device" && command != "limit" && command != "backup" && command != "restore")
    throw EToolRefusal(kUsage);
  // restore goes ahead without opening the site through OpenSite first.
  if (command == "restore") {
    if (words.size() != 2) throw EToolRefusal("usage: tarvex-config restore FOLDER [--replace]");
    RestoreSite(choices.SettingsDir, choices.StateDir, words[1], choices.Replace, AErr);
    return 0;
  }
  const TToolSite site = OpenSite(choices.SettingsDir, choices.StateDir);
  TToolStreams streams{AIn, AOut, AErr, AInputFd};
  // The user and device commands get the words after the command, while SetLimit gets all of them
  // and checks for exactly three itself.
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (command == "user") {
    RunUserCommand(site, rest, streams);
  } else if (command == "device") {
    RunDeviceCommand(site, rest, streams);
  } else if (command == "limit") {
    SetLimit(site, words, AErr);
  } else {
    // The command set was checked above, so this branch is always backup.
    if (words.size() != 2) throw EToolRefusal("usage: tarvex-config backup FOLDER");
    BackupSite(site, words[1], AErr);
  }
  return 0;
}

bool IsRefusal(const std::exception& AError) {
  // These kinds of error mean wrong use or a refused value and map to exit status 2; every other
  // failure maps to 1.
  return dynamic_cast<const EToolRefusal*>(&AError) || dynamic_cast<const EConfigFileError*>(&AError) ||
         dynamic_cast<const common::EKSException*>(&AError);
}

}  // namespace

// ---- The site ----

std::string TToolSite::IniPath() const {
  return common::BuildPath({SettingsDir, kIniFileName});
}

std::string TToolSite::ConfigPath() const {
  return common::BuildPath({SettingsDir, "Tarvex.cfg"});
}

TToolSite OpenSite(const std::string& ASettingsDir, const std::string& AStateDir) {
  // The server settings give the keys and the ini settings give the store; the busy timeout is set
  // before any command uses the store.
  TToolSite site{ASettingsDir, AStateDir, {}, {}};
  site.Settings = ReadServerSettings(site.IniPath());
  site.Store = ReadIniSettings(site.IniPath());
  rda2::SetRdaBusyTimeout(std::chrono::milliseconds(site.Store.StoreBusyTimeoutMs));
  return site;
}

std::string EncipherUserData(const TToolSite& ASite, const std::string& AText) {
  return common::TCrypt(ASite.Settings.Keys.UserDataKey).EncStr(AText);
}

std::string DecipherUserData(const TToolSite& ASite, const std::string& ACipherText) {
  // The deciphered text is trimmed before it is returned.
  return common::Trim(common::TCrypt(ASite.Settings.Keys.UserDataKey).DecStr(ACipherText));
}

// ---- Tarvex.cfg ----

TConfigDocument::TConfigDocument(const TToolSite& ASite) : FSite(ASite) {
  const std::string path = ASite.ConfigPath();
  std::error_code ec;
  FExists = std::filesystem::exists(path, ec);
  if (FExists) {
    // An existing file is parsed by the same rules the server uses, so a file that cannot be read
    // raises EConfigFileError, a refusal.
    ParseConfigText(path, ReadEncryptedFile(path, ASite.Settings.Keys.ConfigurationKey), FDoc);
    return;
  }
  // A missing file starts as CONFIG holding only a FORMAT version 1.2, and FExists stays false
  // until Save.
  FDoc.append_child("CONFIG").append_child("FORMAT").append_attribute("version").set_value("1.2");
}

pugi::xml_node TConfigDocument::Users() {
  pugi::xml_node root = Root();
  const pugi::xml_node format = common::FindChildNode(root, "FORMAT");
  // Without FORMAT the users sit directly under the root. With FORMAT, a USERS element is added
  // after FORMAT when missing, so even a lookup can change the document in memory.
  if (!format) return root;
  pugi::xml_node users = common::FindChildNode(root, "USERS");
  return users ? users : root.insert_child_after("USERS", format);
}

pugi::xml_node TConfigDocument::Devices() {
  pugi::xml_node root = Root();
  if (!common::FindChildNode(root, "FORMAT")) {
    // The elements are collected first because moving them while iterating over the root's
    // children would break the iteration.
    std::vector<pugi::xml_node> users;
    for (pugi::xml_node child : root.children())
      if (child.type() == pugi::node_element) users.push_back(child);
    // Converts the layout without FORMAT: every element under the root moves into a new USERS
    // placed after a new FORMAT, and DEVICES is then added after USERS when missing.
    pugi::xml_node format = root.prepend_child("FORMAT");
    format.append_attribute("version").set_value("1.2");
    pugi::xml_node list = root.insert_child_after("USERS", format);
    for (pugi::xml_node user : users) list.append_move(user);
  }
  pugi::xml_node devices = common::FindChildNode(root, "DEVICES");
  return devices ? devices : root.insert_child_after("DEVICES", Users());
}

pugi::xml_node TConfigDocument::FindUser(const std::string& AName) {
  // Usernames are compared ignoring case; a null node means there is no such user.
  for (pugi::xml_node user : Users().children())
    if (user.type() == pugi::node_element && common::SameText(common::GetAttrStr(user, "username", ""), AName))
      return user;
  return {};
}

pugi::xml_node TConfigDocument::FindDevice(const std::string& AId) {
  for (pugi::xml_node device : Devices().children())
    if (device.type() == pugi::node_element && common::SameText(common::GetAttrStr(device, "deviceid", ""), AId))
      return device;
  return {};
}

void TConfigDocument::Save() {
  const std::string text = DocumentText(FDoc);
  // The same checks as encrypt run first, so refused text leaves the file on disk as it was.
  CheckConfiguration(FSite.ConfigPath(), text);
  WriteEncryptedFile(FSite.ConfigPath(), text, FSite.Settings.Keys.ConfigurationKey);
  FExists = true;
}

}  // namespace configtool

int RunConfigTool(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                  std::ostream& AErr, int AInputFd, int AOutputFd) {
  // --help and --version count only when they are the sole argument; anywhere else they become
  // command words and are refused.
  if (AArgs.size() == 1 && AArgs[0] == "--help") {
    AOut << configtool::kUsage;
    return 0;
  }
  if (AArgs.size() == 1 && AArgs[0] == "--version") {
    AOut << "tarvex-config " << common::GetFileVersionStr("/proc/self/exe") << "\n";
    return 0;
  }
  try {
    return configtool::Run(AArgs, AIn, AOut, AErr, AInputFd, AOutputFd);
  } catch (const std::exception& e) {
    const std::string reason = FailureReason(e);
    // A usage text says all; a refusal or failure is one line.
    if (reason.starts_with("usage: "))
      AErr << reason << (reason.back() == '\n' ? "" : "\n");
    else
      AErr << "tarvex-config: " << reason << "\n";
    // Exit status 2 for a refusal and 1 for any other failure; success returns 0 from Run.
    return configtool::IsRefusal(e) ? 2 : 1;
  }
}

}  // namespace tarvex::server
