/*
 * Copies a device, reads it from a DEVICE element and appends it as one. ReadFromNode and
 * SetInList use the same deviceid and active attributes.
 */
#include "server/devices.h"

#include "common/ks_common.h"
#include "common/xml_utils.h"

namespace tarvex::server {

void TTarvexDevice::Assign(const TTarvexDevice& ADevice) {
  DeviceID = ADevice.DeviceID;
  Active = ADevice.Active;
}

void TTarvexDevice::ReadFromNode(const pugi::xml_node& ADeviceNode) {
  DeviceID = common::GetAttrStr(ADeviceNode, "deviceid", "");
  // A missing active attribute reads as true, although the member's default is false.
  Active = common::GetAttrBool(ADeviceNode, "active", true);
}

void TTarvexDevice::SetInList(pugi::xml_node AList) const {
  pugi::xml_node node = AList.append_child("DEVICE");
  node.append_attribute("deviceid").set_value(DeviceID.c_str());
  node.append_attribute("active").set_value(common::BoolToText(Active).c_str());
}

}  // namespace tarvex::server
