#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/crypt.h"
#include "server/session_connector.h"

namespace tarvex::server {

// An application user: a Retail Pro login that the configuration knows, with
// the MAC addresses its devices may log in from.
class TTarvexUser {
 public:
  std::string Username;
  // The password as cipher text of the user-data cipher.
  std::string EncryptedPassword;
  // Each permitted MAC address as cipher text of the user-data cipher.
  std::vector<std::string> EncryptedMacAddresses;
  bool Active = false;
  // The Retail Pro employee id.
  int32_t EmployeeID = 0;
  std::string EmployeeName;
  // The device takes its permissions from the Retail Pro user.
  bool TiePermissionsToRProUser = true;

  const char* ClassName() const { return "TTarvexUser"; }

  // Copies another user, Active included; EmployeeName stays.
  void Assign(const TTarvexUser& AUser);

  // Reads a USER element; a missing attribute gives its default, a value that
  // does not convert raises EKSException.
  void ReadFromNode(const pugi::xml_node& AUserNode);
  // Appends this user as a USER element to AList.
  void SetInList(pugi::xml_node AList) const;

  // Proves the password by opening a Retail Pro connection for this user, then
  // checks the device's MAC address against the listed ones (a user with a
  // list needs a listed one; an empty MAC address is none) and that the user
  // is active. The open connection, or nullptr with
  // AReason saying why (never the password); a refused check closes the
  // connection it opened. Active tells afterwards whether a connection
  // remains.
  std::unique_ptr<TSessionConnection> ComparePassword(TSessionConnector& AConnector,
                                                      common::TCrypt& AUserCipher,
                                                      const std::string& APassword,
                                                      const std::string& AMACAddress, int32_t AWorkstation,
                                                      std::string& AReason);

  bool operator==(const TTarvexUser&) const = default;
};

}  // namespace tarvex::server
