/*
 * Keeps one user of the configuration: copying it from another user, reading and writing it as a
 * USER element with a MACADDRESSES child, and checking a login. The check opens a session
 * connection through the given connector to prove the password, then applies the MAC list and the
 * Active flag, and gives back either the connection or nothing with a reason. ReadFromNode and
 * SetInList use the same attribute names.
 */
#include "server/tarvex_user.h"

#include "common/exception.h"
#include "common/ks_common.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/xml_utils.h"
#include "server/login_brake.h"

namespace tarvex::server {

using common::GetAttrBool;
using common::GetAttrInt;
using common::GetAttrStr;

// Copies one field at a time, leaving EmployeeName alone; an exception from a copy is logged under
// "TTarvexUser.Assign" and rethrown, and the fields copied before it keep their new values.
void TTarvexUser::Assign(const TTarvexUser& AUser) {
  try {
    Username = AUser.Username;
    EncryptedPassword = AUser.EncryptedPassword;
    EmployeeID = AUser.EmployeeID;
    TiePermissionsToRProUser = AUser.TiePermissionsToRProUser;
    EncryptedMacAddresses = AUser.EncryptedMacAddresses;
    Active = AUser.Active;
  } catch (const std::exception& e) {
    common::LogException(e, std::string(ClassName()) + ".Assign");
    throw;
  }
}

void TTarvexUser::ReadFromNode(const pugi::xml_node& AUserNode) {
  // A missing attribute takes the default given here; for tiepermissionstorprouser that is false,
  // though a new user starts with true.
  Username = GetAttrStr(AUserNode, "username", "");
  EncryptedPassword = GetAttrStr(AUserNode, "encryptedpassword", "");
  Active = GetAttrBool(AUserNode, "active", true);
  EmployeeID = GetAttrInt(AUserNode, "employeeid", 0);
  TiePermissionsToRProUser = GetAttrBool(AUserNode, "tiepermissionstorprouser", false);
  // Cleared first so that a re-read replaces the list. Every element child counts, whatever its
  // name, while text and comment nodes between the elements are skipped.
  EncryptedMacAddresses.clear();
  pugi::xml_node macs = common::FindChildNode(AUserNode, "MACADDRESSES");
  for (pugi::xml_node mac : macs.children())
    if (mac.type() == pugi::node_element) EncryptedMacAddresses.push_back(mac.child_value());
}

void TTarvexUser::SetInList(pugi::xml_node AList) const {
  pugi::xml_node node = AList.append_child("USER");
  node.append_attribute("username").set_value(Username.c_str());
  node.append_attribute("encryptedpassword").set_value(EncryptedPassword.c_str());
  node.append_attribute("active").set_value(common::BoolToText(Active).c_str());
  node.append_attribute("employeeid").set_value(std::to_string(EmployeeID).c_str());
  node.append_attribute("tiepermissionstorprouser")
      .set_value(common::BoolToText(TiePermissionsToRProUser).c_str());
  // The MACADDRESSES element is written even for an empty list, and each address becomes the text
  // of its own MACADDRESS element.
  pugi::xml_node macs = node.append_child("MACADDRESSES");
  for (const std::string& mac : EncryptedMacAddresses)
    macs.append_child("MACADDRESS").append_child(pugi::node_pcdata).set_value(mac.c_str());
}

std::unique_ptr<TSessionConnection> TTarvexUser::ComparePassword(TSessionConnector& AConnector,
                                                                 common::TCrypt& AUserCipher,
                                                                 const std::string& APassword,
                                                                 const std::string& AMACAddress,
                                                                 int32_t AWorkstation, std::string& AReason) {
  // Cleared so that a success leaves no reason behind.
  AReason.clear();
  const std::string area = std::string(ClassName()) + ".ComparePassword";
  // To the caller every failure to open is a refused password; the log keeps the cause.
  std::unique_ptr<TSessionConnection> connection;
  std::string openError;
  // An exception from Open is caught and turned into openError, so it is handled below exactly
  // like a refused open.
  try {
    connection = AConnector.Open(Username, APassword, AWorkstation, openError);
  } catch (const std::exception& e) {
    connection.reset();
    openError = std::string(common::ExceptionClassName(e)) + ": " + e.what();
  }
  // The log line names the user through UserNameForLog and gives the cause; the password is not
  // written.
  if (!connection)
    common::LogMsg(3, "Login connection for \"" + UserNameForLog(Username) + "\" not opened: " + openError,
                   common::kLogInfo, area);
  try {
    if (!connection) {
      AReason = "bad password";
    } else if (!EncryptedMacAddresses.empty()) {
      // A user with a MAC list logs in from a listed device only: leaving the
      // MAC address out proves nothing.
      bool listed = false;
      if (!AMACAddress.empty()) {
        // The given address is enciphered with the user cipher and compared, ignoring case, with
        // each stored cipher text, so the list must have been written with the same cipher. For
        // example, with two entries and no match the reason is "bad MAC out of 2".
        const std::string cipherText = AUserCipher.EncStr(AMACAddress);
        for (const std::string& mac : EncryptedMacAddresses)
          listed = listed || common::SameText(mac, cipherText);
      }
      if (!listed) {
        AReason = "bad MAC out of " + std::to_string(EncryptedMacAddresses.size());
        connection.reset();
      }
    }
    // Runs after the MAC check, so an inactive user on a listed device gets "user inactive", while
    // a check already refused keeps its earlier reason.
    if (connection && !Active) {
      AReason = "user inactive";
      connection.reset();
    }
    // Overwrites the stored flag with the outcome, so a user that was active shows false after any
    // refused check.
    Active = connection != nullptr;
    return connection;
  } catch (const std::exception& e) {
    common::LogException(e, area);
    throw;
  }
}

}  // namespace tarvex::server
