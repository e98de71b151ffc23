/*
 * Holds a payment processor's settings, copied, read from and written as attributes of a PROCESSOR
 * element. ReadFromNode and AddValuesToNode use the same attribute names, so a written element
 * reads back the same values. Assign copies each value that ReadFromNode reads.
 */
#include "server/eft_config.h"

#include "common/ks_common.h"
#include "common/xml_utils.h"

namespace tarvex::server {

using common::GetAttrBool;
using common::GetAttrInt;
using common::GetAttrStr;

void TTarvexEFTConfig::Assign(const TTarvexEFTConfig& AConfig) {
  Active = AConfig.Active;
  Name = AConfig.Name;
  Host = AConfig.Host;
  Port = AConfig.Port;
  Path = AConfig.Path;
  MerchantID = AConfig.MerchantID;
  Password = AConfig.Password;
  CallbackPort = AConfig.CallbackPort;
  Tokenized = AConfig.Tokenized;
}

void TTarvexEFTConfig::ReadFromNode(const pugi::xml_node& AEFTNode) {
  // Missing attributes give these defaults: active true, port 80, path "/", callbackport 0,
  // tokenized false, and the text values empty.
  Active = GetAttrBool(AEFTNode, "active", true);
  Name = GetAttrStr(AEFTNode, "name", "");
  Host = GetAttrStr(AEFTNode, "host", "");
  Port = GetAttrInt(AEFTNode, "port", 80);
  Path = GetAttrStr(AEFTNode, "path", "/");
  MerchantID = GetAttrStr(AEFTNode, "merchantid", "");
  Password = GetAttrStr(AEFTNode, "password", "");
  CallbackPort = GetAttrInt(AEFTNode, "callbackport", 0);
  Tokenized = GetAttrBool(AEFTNode, "tokenized", false);
}

void TTarvexEFTConfig::AddValuesToNode(pugi::xml_node AEFTNode) const {
  AEFTNode.append_attribute("active").set_value(common::BoolToText(Active).c_str());
  AEFTNode.append_attribute("name").set_value(Name.c_str());
  AEFTNode.append_attribute("host").set_value(Host.c_str());
  // Numbers are written as decimal text, which GetAttrInt reads back on the next ReadFromNode.
  AEFTNode.append_attribute("port").set_value(std::to_string(Port).c_str());
  AEFTNode.append_attribute("path").set_value(Path.c_str());
  AEFTNode.append_attribute("merchantid").set_value(MerchantID.c_str());
  AEFTNode.append_attribute("password").set_value(Password.c_str());
  AEFTNode.append_attribute("callbackport").set_value(std::to_string(CallbackPort).c_str());
  AEFTNode.append_attribute("tokenized").set_value(common::BoolToText(Tokenized).c_str());
}

void TTarvexEFTConfig::SetInList(pugi::xml_node AList) const {
  // Each call appends a new PROCESSOR child, so calling it twice on one list writes two elements.
  AddValuesToNode(AList.append_child("PROCESSOR"));
}

}  // namespace tarvex::server
