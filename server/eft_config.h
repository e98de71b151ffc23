#pragma once

#include <cstdint>
#include <string>

#include <pugixml.hpp>

namespace tarvex::server {

// One EFT payment processor and how a device reaches it.
class TTarvexEFTConfig {
 public:
  bool Active = false;
  std::string Name;
  std::string Host;
  int32_t Port = 80;
  std::string Path = "/";
  std::string MerchantID;
  std::string Password;
  int32_t CallbackPort = 0;
  bool Tokenized = false;

  virtual ~TTarvexEFTConfig() = default;

  virtual void Assign(const TTarvexEFTConfig& AConfig);
  // Reads a PROCESSOR element; missing attributes take the file defaults
  // (active true, port 80, path "/", callbackport 0, tokenized false).
  virtual void ReadFromNode(const pugi::xml_node& AEFTNode);
  // Writes the attributes onto AEFTNode in the file's order.
  virtual void AddValuesToNode(pugi::xml_node AEFTNode) const;
  // Appends this processor as a PROCESSOR element to AList.
  void SetInList(pugi::xml_node AList) const;

  bool operator==(const TTarvexEFTConfig&) const = default;
};

}  // namespace tarvex::server
