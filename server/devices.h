#pragma once

#include <string>

#include <pugixml.hpp>

namespace tarvex::server {

// A device that the configuration knows by its id.
class TTarvexDevice {
 public:
  std::string DeviceID;
  bool Active = false;

  void Assign(const TTarvexDevice& ADevice);
  // Reads a DEVICE element (deviceid empty and active true when missing).
  void ReadFromNode(const pugi::xml_node& ADeviceNode);
  // Appends this device as a DEVICE element to AList.
  void SetInList(pugi::xml_node AList) const;

  bool operator==(const TTarvexDevice&) const = default;
};

}  // namespace tarvex::server
