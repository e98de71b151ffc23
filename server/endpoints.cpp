/*
 * Reads and writes the messaging end-points of the configuration and keeps the process's list of
 * them. ReadSettings parses a MESSAGING element into a TMessagingSettings without touching any
 * manager; Replace then clears the manager and moves those end-points in while holding the busy
 * lock. FCS guards the list for the length of each single call, while the busy lock (FLocked,
 * waited on through FUnlocked) spans a whole replacement. Settings and SetInList work on copies,
 * so edits never reach the live end-points.
 */
#include "server/endpoints.h"

#include "common/ks_common.h"
#include "common/text.h"
#include "common/xml_utils.h"

namespace tarvex::server {

using common::GetAttrBool;
using common::GetAttrInt;
using common::GetAttrStr;

void TTarvexEndPoint::ReadFromNode(const pugi::xml_node& AEndPointNode) {
  SbsNo = GetAttrStr(AEndPointNode, "SBSNO", "");
  StoreNo = GetAttrStr(AEndPointNode, "STORENO", "");
  Hostname = GetAttrStr(AEndPointNode, "HOSTNAME", "");
  // A missing PORT gives 7403 and a missing ACTIVE gives false, although a default-built end-point
  // is active.
  Port = GetAttrInt(AEndPointNode, "PORT", 7403);
  Username = GetAttrStr(AEndPointNode, "USERNAME", "");
  Password = GetAttrStr(AEndPointNode, "PASSWORD", "");
  Active = GetAttrBool(AEndPointNode, "ACTIVE", false);
}

void TTarvexEndPoint::SetInList(pugi::xml_node AList) const {
  pugi::xml_node node = AList.append_child("ENDPOINT");
  node.append_attribute("SBSNO").set_value(SbsNo.c_str());
  node.append_attribute("STORENO").set_value(StoreNo.c_str());
  node.append_attribute("HOSTNAME").set_value(Hostname.c_str());
  node.append_attribute("PORT").set_value(std::to_string(Port).c_str());
  node.append_attribute("USERNAME").set_value(Username.c_str());
  node.append_attribute("PASSWORD").set_value(Password.c_str());
  node.append_attribute("ACTIVE").set_value(common::BoolToText(Active).c_str());
}

TMessagingSettings::TMessagingSettings(const TMessagingSettings& AOther)
    : HasChildren(AOther.HasChildren), Username(AOther.Username), Password(AOther.Password) {
  // Each end-point is copied into a new one, so the copy and the original own separate objects.
  for (const auto& endPoint : AOther.EndPoints)
    EndPoints.push_back(std::make_unique<TTarvexEndPoint>(*endPoint));
}

TMessagingSettings& TMessagingSettings::operator=(const TMessagingSettings& AOther) {
  // The copy is built before anything is assigned, so a copy that throws leaves *this unchanged.
  if (this != &AOther) *this = TMessagingSettings(AOther);
  return *this;
}

void TTarvexMessagingManager::Add(std::unique_ptr<TTarvexEndPoint> AEndPoint) {
  std::lock_guard lock(FCS);
  // The key is taken before AEndPoint is moved. Duplicate keys are not refused: both entries stay,
  // and Find and Remove reach the first one.
  std::string key = AEndPoint->Key();
  FEndPoints.push_back({std::move(key), std::move(AEndPoint)});
}

std::unique_ptr<TTarvexEndPoint> TTarvexMessagingManager::Remove(const TTarvexEndPoint& AEndPoint) {
  std::lock_guard lock(FCS);
  const std::string key = AEndPoint.Key();
  for (auto it = FEndPoints.begin(); it != FEndPoints.end(); ++it)
    if (common::SameText(it->Key, key)) {
      std::unique_ptr<TTarvexEndPoint> endPoint = std::move(it->EndPoint);
      FEndPoints.erase(it);
      return endPoint;
    }
  return nullptr;
}

void TTarvexMessagingManager::Clear() {
  std::lock_guard lock(FCS);
  while (!FEndPoints.empty()) FEndPoints.pop_back();
}

TTarvexEndPoint* TTarvexMessagingManager::Find(const std::string& ASbsNo, const std::string& AStoreNo) const {
  // For example, "001" and "2" look up the key "001:2".
  return Find(ASbsNo + ":" + AStoreNo);
}

TTarvexEndPoint* TTarvexMessagingManager::Find(const std::string& AEndpointID) const {
  std::lock_guard lock(FCS);
  for (const Entry& entry : FEndPoints)
    if (common::SameText(entry.Key, AEndpointID)) return entry.EndPoint.get();
  return nullptr;
}

std::size_t TTarvexMessagingManager::Count() const {
  std::lock_guard lock(FCS);
  return FEndPoints.size();
}

TTarvexEndPoint* TTarvexMessagingManager::GetEndPoint(std::size_t AIndex) const {
  std::lock_guard lock(FCS);
  // An index of Count() or more makes at() throw std::out_of_range.
  return FEndPoints.at(AIndex).EndPoint.get();
}

void TTarvexMessagingManager::Lock() {
  std::unique_lock lock(FCS);
  // The wait releases FCS, so Find, Add and Count keep working in other threads while this one
  // waits.
  FUnlocked.wait(lock, [this] { return !FLocked; });
  FLocked = true;
}

void TTarvexMessagingManager::Unlock() {
  {
    std::lock_guard lock(FCS);
    FLocked = false;
  }
  // Notifying after the mutex is released wakes one waiter, since only one can take the lock.
  FUnlocked.notify_one();
}

TMessagingSettings TTarvexMessagingManager::ReadSettings(const pugi::xml_node& AMessagingNode) {
  TMessagingSettings settings;
  // Any child node counts. With none, Apply leaves the manager's credentials and end-points as
  // they are.
  settings.HasChildren = static_cast<bool>(AMessagingNode.first_child());
  if (!settings.HasChildren) return settings;
  settings.Username = GetAttrStr(AMessagingNode, "USERNAME", "");
  settings.Password = GetAttrStr(AMessagingNode, "PASSWORD", "");
  pugi::xml_node endPoints = common::FindChildNode(AMessagingNode, "ENDPOINTS");
  for (pugi::xml_node child : endPoints.children()) {
    // Text and comments are skipped, but element names are not checked, so every element child is
    // read as an end-point.
    if (child.type() != pugi::node_element) continue;
    auto endPoint = std::make_unique<TTarvexEndPoint>();
    endPoint->ReadFromNode(child);
    settings.EndPoints.push_back(std::move(endPoint));
  }
  return settings;
}

void TTarvexMessagingManager::Apply(TMessagingSettings& ASettings) {
  if (!ASettings.HasChildren) return;
  Username = ASettings.Username;
  Password = ASettings.Password;
  // Each Add takes FCS on its own, so readers that use only FCS may see the list partly filled.
  for (auto& endPoint : ASettings.EndPoints) Add(std::move(endPoint));
  ASettings.EndPoints.clear();
}

void TTarvexMessagingManager::ReadFromNode(const pugi::xml_node& AMessagingNode) {
  TMessagingSettings settings = ReadSettings(AMessagingNode);
  Apply(settings);
}

void TTarvexMessagingManager::Replace(TMessagingSettings ASettings) {
  Lock();
  try {
    // Between Clear and Apply, Find and Count, which do not take the busy lock, see an empty list.
    Clear();
    Apply(ASettings);
  } catch (...) {
    // Without this Unlock, an exception from Apply would leave the busy lock held, and every later
    // Lock would wait for ever.
    Unlock();
    throw;
  }
  Unlock();
}

void TTarvexMessagingManager::SetInList(pugi::xml_node AList) const {
  SetInList(AList, Settings());
}

void TTarvexMessagingManager::SetInList(pugi::xml_node AList, const TMessagingSettings& ASettings) {
  pugi::xml_node node = AList.append_child("MESSAGING");
  node.append_attribute("USERNAME").set_value(ASettings.Username.c_str());
  node.append_attribute("PASSWORD").set_value(ASettings.Password.c_str());
  pugi::xml_node list = node.append_child("ENDPOINTS");
  for (const auto& endPoint : ASettings.EndPoints) endPoint->SetInList(list);
}

TMessagingSettings TTarvexMessagingManager::Settings() const {
  TMessagingSettings settings;
  // HasChildren is true, so applying this copy always sets the credentials, even empty ones.
  settings.HasChildren = true;
  settings.Username = Username;
  settings.Password = Password;
  std::lock_guard lock(FCS);
  for (const Entry& entry : FEndPoints)
    settings.EndPoints.push_back(std::make_unique<TTarvexEndPoint>(*entry.EndPoint));
  return settings;
}

TTarvexMessagingManager& MessagingManager() {
  // A function-local static is built once, on first call, even when several threads call at once.
  static TTarvexMessagingManager manager;
  return manager;
}

}  // namespace tarvex::server
