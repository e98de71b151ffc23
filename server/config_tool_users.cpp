// tarvex-config's users and devices. A log-in is proven by the store's own user table
// (its password hashes), so the store is where users are added, changed and removed;
// Tarvex.cfg adds what restricts a user (the MAC addresses of its devices) and the devices.
#include <algorithm>
#include <iomanip>
#include <istream>
#include <map>
#include <ostream>

#include "common/crypt.h"
#include "common/password_input.h"
#include "common/text.h"
#include "common/xml_utils.h"
#include "dataaccess/rda2/store_admin.h"
#include "server/config_tool_site.h"
#include "server/devices.h"
#include "server/tarvex_user.h"

namespace tarvex::server::configtool {
namespace {

void Expect(const std::vector<std::string>& AArgs, size_t AMin, size_t AMax, const char* AUse) {
  if (AArgs.size() < AMin || AArgs.size() > AMax) throw EToolRefusal(std::string("usage: tarvex-config ") + AUse);
}

// Any failure to read the password becomes a refusal, and a password the store names a problem for
// is refused before the store is touched.
std::string NewPassword(TToolStreams& AStreams, const std::string& AUser) {
  std::string password;
  try {
    password = common::ReadPassword(AStreams.In, AStreams.InputFd, AStreams.Err,
                                    "New password for " + AUser + ": ", true);
  } catch (const common::Exception& e) {
    throw EToolRefusal(e.what());
  }
  if (const std::string problem = rda2::RdaPasswordProblem(password); !problem.empty()) throw EToolRefusal(problem);
  return password;
}

// A MAC address a device could send: text without blanks or control characters.
void CheckMacAddress(const std::string& AAddress) {
  // Only bytes above 0x20 other than 0x7f pass, and the lambda takes them as unsigned, so bytes
  // from 0x80 up pass too: "00:1A:2B" passes, "00 1A" and "" are refused.
  const bool plain = !AAddress.empty() && std::all_of(AAddress.begin(), AAddress.end(), [](unsigned char c) {
    return c > 0x20 && c != 0x7f;
  });
  if (!plain) throw EToolRefusal("\"" + AAddress + "\" is no MAC address (a text without blanks, as 00:1A:2B:3C:4D:5E)");
}

// Unlike a MAC address, a blank inside is allowed: "front desk" passes, while " front desk" fails
// because Trim changes it.
void CheckDeviceId(const std::string& AId) {
  if (AId.empty() || common::Trim(AId) != AId || std::any_of(AId.begin(), AId.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7f;
      }))
    throw EToolRefusal("\"" + AId + "\" is no device id (a text without blanks around it or control characters)");
}

// Every element under MACADDRESSES is deciphered, whatever its name; text and comment nodes are
// skipped.
std::vector<std::string> MacsOf(const TToolSite& ASite, const pugi::xml_node& AUser) {
  std::vector<std::string> macs;
  for (pugi::xml_node mac : common::FindChildNode(AUser, "MACADDRESSES").children())
    if (mac.type() == pugi::node_element) macs.push_back(DecipherUserData(ASite, mac.child_value()));
  return macs;
}

// Rows are keyed by the upper-cased name, so "Anna" in the store and "ANNA" in Tarvex.cfg share
// one row, printed in key order; the store's spelling wins because it fills Name first, and "-"
// marks a source without the user.
void ListUsers(const TToolSite& ASite, TConfigDocument& ADoc, std::ostream& AOut) {
  struct Row {
    std::string Name, Store = "-", Config = "-", Macs;
  };
  std::map<std::string, Row> rows;  // by upper-cased name: names match ignoring case
  for (const rda2::RdaUser& user : rda2::ListRdaUsers(ASite.Store.DbDir)) {
    Row& row = rows[common::UpperCase(user.name)];
    row.Name = user.name;
    row.Store = user.active ? "active" : "disabled";
  }
  for (pugi::xml_node node : ADoc.Users().children("USER")) {
    TTarvexUser user;
    user.ReadFromNode(node);
    Row& row = rows[common::UpperCase(user.Username)];
    if (row.Name.empty()) row.Name = user.Username;
    row.Config = user.Active ? "active" : "inactive";
    const std::vector<std::string> macs = MacsOf(ASite, node);
    for (const std::string& mac : macs) row.Macs += (row.Macs.empty() ? "" : " ") + mac;
  }
  // Four is the width of the "USER" heading; the column is two wider than the longest name, so
  // "administrator" (13) gives 15.
  size_t width = 4;
  for (const auto& [key, row] : rows) width = std::max(width, row.Name.size());
  AOut << std::left << std::setw(static_cast<int>(width) + 2) << "USER" << std::setw(10) << "STORE" << std::setw(11)
       << "TARVEX.CFG" << "MAC ADDRESSES\n";
  for (const auto& [key, row] : rows)
    AOut << std::setw(static_cast<int>(width) + 2) << row.Name << std::setw(10) << row.Store << std::setw(11)
         << row.Config << (row.Macs.empty() ? "any device" : row.Macs) << "\n";
}

// All addresses are checked before the document is read, so one bad address writes nothing; the
// list replaces the old one, and an empty list lifts the restriction.
void SetMacs(const TToolSite& ASite, const std::string& AName, const std::vector<std::string>& AMacs,
             std::ostream& AErr) {
  for (const std::string& mac : AMacs) CheckMacAddress(mac);
  TConfigDocument doc(ASite);
  pugi::xml_node node = doc.FindUser(AName);
  if (!node) {
    // A user of the store alone logs in from anywhere; its entry here restricts it.
    TTarvexUser user;
    user.Username = AName;
    user.Active = true;
    user.SetInList(doc.Users());
    // Looked up again because the shown SetInList gives no node back.
    node = doc.FindUser(AName);
  }
  pugi::xml_node macs = common::FindChildNode(node, "MACADDRESSES");
  if (!macs) macs = node.append_child("MACADDRESSES");
  while (macs.first_child()) macs.remove_child(macs.first_child());
  for (const std::string& mac : AMacs)
    macs.append_child("MACADDRESS").append_child(pugi::node_pcdata).set_value(EncipherUserData(ASite, mac).c_str());
  doc.Save();
  // Looked up only after saving: a user missing from the store gets a hint, not a refusal.
  bool inStore = false;
  for (const rda2::RdaUser& user : rda2::ListRdaUsers(ASite.Store.DbDir))
    inStore = inStore || common::SameText(user.name, AName);
  AErr << "tarvex-config: " << AName << " logs in from "
       << (AMacs.empty() ? std::string("any device") : std::to_string(AMacs.size()) + " listed MAC addresses only")
       << " once the server reads " << ASite.ConfigPath() << " again\n";
  if (!inStore)
    AErr << "tarvex-config: " << AName << " is no user of the store yet: tarvex-config user add " << AName << "\n";
}

// Returns whether an entry was removed; when there is no Tarvex.cfg it returns before Save, so no
// file is begun.
bool RemoveFromConfig(const TToolSite& ASite, const std::string& AName) {
  TConfigDocument doc(ASite);
  if (!doc.Exists()) return false;
  pugi::xml_node node = doc.FindUser(AName);
  if (!node) return false;
  node.parent().remove_child(node);
  doc.Save();
  return true;
}

}  // namespace

void RunUserCommand(const TToolSite& ASite, const std::vector<std::string>& AArgs, TToolStreams& AStreams) {
  const std::string verb = AArgs.empty() ? "" : AArgs[0];
  // Read before the count is checked so a short AArgs gives "" instead of indexing past its end;
  // Expect refuses such a call afterwards.
  const std::string name = AArgs.size() > 1 ? AArgs[1] : "";
  const std::string& data = ASite.Store.DbDir;
  const std::string said = "tarvex-config: user " + name;
  if (verb == "list") {
    Expect(AArgs, 1, 1, "user list");
    TConfigDocument doc(ASite);
    ListUsers(ASite, doc, AStreams.Out);
  } else if (verb == "add" || verb == "password") {
    Expect(AArgs, 2, 2, "user add|password NAME (the password is read from standard input)");
    // The name is checked before the password is asked for, so a refused name asks nothing.
    if (const std::string problem = rda2::RdaUserNameProblem(name); !problem.empty()) throw EToolRefusal(problem);
    const std::string password = NewPassword(AStreams, name);
    try {
      if (verb == "add")
        rda2::AddRdaUser(data, name, password);
      else
        rda2::SetRdaUserPassword(data, name, password);
    } catch (const rda2::ERdaUserRefused& e) {
      throw EToolRefusal(e.what());
    }
    AStreams.Err << said << (verb == "add" ? " added to the store in " : ": its password changed in the store in ")
                 << data << "; log-ins take it at once\n";
  } else if (verb == "disable" || verb == "enable") {
    Expect(AArgs, 2, 2, "user disable|enable NAME");
    // Only the store's flag changes; the user's Active in Tarvex.cfg is left as it is.
    rda2::SetRdaUserActive(data, name, verb == "enable");
    AStreams.Err << said << (verb == "enable" ? " may log in again" : " is refused at log-in from now on") << "\n";
  } else if (verb == "remove") {
    Expect(AArgs, 2, 2, "user remove NAME");
    // Both removals always run; only a name found in neither fails, as a failure rather than a
    // refusal.
    const bool fromStore = rda2::RemoveRdaUser(data, name);
    const bool fromConfig = RemoveFromConfig(ASite, name);
    if (!fromStore && !fromConfig)
      throw common::Exception("there is no user " + name + " in the store in " + data + " or in " + ASite.ConfigPath());
    AStreams.Err << said << " removed from " << (fromStore ? "the store" : "") << (fromStore && fromConfig ? " and " : "")
                 << (fromConfig ? ASite.ConfigPath() : "") << "\n";
  } else if (verb == "macs") {
    // At most 1000 arguments: the verb, the name and up to 998 addresses.
    Expect(AArgs, 2, 1000, "user macs NAME [ADDRESS]...");
    if (const std::string problem = rda2::RdaUserNameProblem(name); !problem.empty()) throw EToolRefusal(problem);
    SetMacs(ASite, name, {AArgs.begin() + 2, AArgs.end()}, AStreams.Err);
  } else {
    throw EToolRefusal("usage: tarvex-config user list|add|password|disable|enable|remove|macs ...");
  }
}

void RunDeviceCommand(const TToolSite& ASite, const std::vector<std::string>& AArgs, TToolStreams& AStreams) {
  const std::string verb = AArgs.empty() ? "" : AArgs[0];
  if (verb == "list") {
    Expect(AArgs, 1, 1, "device list");
    TConfigDocument doc(ASite);
    for (pugi::xml_node node : doc.Devices().children("DEVICE")) {
      TTarvexDevice device;
      device.ReadFromNode(node);
      AStreams.Out << device.DeviceID << (device.Active ? "" : "\t(inactive)") << "\n";
    }
    return;
  }
  if (verb != "add" && verb != "remove") throw EToolRefusal("usage: tarvex-config device list|add|remove [ID]");
  Expect(AArgs, 2, 2, "device add|remove ID");
  const std::string& id = AArgs[1];
  // Checked before the document is read, so a refused id reads and writes nothing.
  CheckDeviceId(id);
  TConfigDocument doc(ASite);
  // Devices() is called before FindDevice so that a file of the older layout is converted first;
  // Save then writes the conversion together with the change.
  pugi::xml_node devices = doc.Devices();
  pugi::xml_node found = doc.FindDevice(id);
  if (verb == "add") {
    // FindDevice ignores letter case, so "Kiosk" is refused when "kiosk" exists.
    if (found) throw common::Exception("there is a device " + id + " in " + ASite.ConfigPath() + " already");
    TTarvexDevice{id, true}.SetInList(devices);
  } else {
    if (!found) throw common::Exception("there is no device " + id + " in " + ASite.ConfigPath());
    devices.remove_child(found);
  }
  doc.Save();
  AStreams.Err << "tarvex-config: device " << id << (verb == "add" ? " added to " : " removed from ")
               << ASite.ConfigPath() << "; the server takes it when it reads the file again\n";
}

}  // namespace tarvex::server::configtool
