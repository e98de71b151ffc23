#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/variant.h"

namespace tarvex::server {

// A messaging end-point: another server that messages can be sent to.
class TTarvexEndPoint {
 public:
  std::string SbsNo;
  std::string StoreNo;
  std::string Hostname;
  int32_t Port = 7403;
  std::string Username;
  std::string Password;
  bool Active = true;
  common::TDateTime LastAccessAttempt = 0;
  std::string LastErrorMessage;
  // What happened on this end-point, oldest first.
  std::vector<std::string> History;

  // SbsNo + ":" + StoreNo, the end-point's key in the manager.
  std::string Key() const { return SbsNo + ":" + StoreNo; }

  // Reads an ENDPOINT element (port 7403 and active false when missing).
  void ReadFromNode(const pugi::xml_node& AEndPointNode);
  // Appends this end-point as an ENDPOINT element to AList.
  void SetInList(pugi::xml_node AList) const;

  bool operator==(const TTarvexEndPoint&) const = default;
};

// The messaging settings of one MESSAGING element, read apart from the manager
// so that a load can fail before anything is replaced.
struct TMessagingSettings {
  bool HasChildren = false;
  std::string Username;
  std::string Password;
  std::vector<std::unique_ptr<TTarvexEndPoint>> EndPoints;

  TMessagingSettings() = default;
  // A copy holds end-points of its own, never the ones it was copied from.
  TMessagingSettings(const TMessagingSettings& AOther);
  TMessagingSettings& operator=(const TMessagingSettings& AOther);
  TMessagingSettings(TMessagingSettings&&) = default;
  TMessagingSettings& operator=(TMessagingSettings&&) = default;
};

// The messaging end-points and the credentials other servers use for this
// one. One per process (MessagingManager()); its busy lock guards the list
// while a configuration load replaces it.
class TTarvexMessagingManager {
 public:
  std::string Username;
  std::string Password;

  TTarvexMessagingManager() = default;
  TTarvexMessagingManager(const TTarvexMessagingManager&) = delete;
  TTarvexMessagingManager& operator=(const TTarvexMessagingManager&) = delete;

  // Takes ownership and appends under the end-point's key.
  void Add(std::unique_ptr<TTarvexEndPoint> AEndPoint);
  // Takes the entry of the end-point's key out of the list and hands the
  // end-point back; nullptr when no entry has that key.
  std::unique_ptr<TTarvexEndPoint> Remove(const TTarvexEndPoint& AEndPoint);
  void Clear();

  TTarvexEndPoint* Find(const std::string& ASbsNo, const std::string& AStoreNo) const;
  TTarvexEndPoint* Find(const std::string& AEndpointID) const;
  std::size_t Count() const;
  TTarvexEndPoint* GetEndPoint(std::size_t AIndex) const;

  // The busy lock: waits while another holder has it. Not re-entrant.
  void Lock();
  void Unlock();

  // Reads a MESSAGING element into the manager (which the caller has
  // cleared): credentials and end-points only when the element has children.
  void ReadFromNode(const pugi::xml_node& AMessagingNode);
  // Appends a MESSAGING element with the credentials and every end-point.
  void SetInList(pugi::xml_node AList) const;
  // The same element for settings that are not (yet) the manager's.
  static void SetInList(pugi::xml_node AList, const TMessagingSettings& ASettings);

  // A copy of the credentials and end-points, to be edited and written
  // before anything of it is put in force.
  TMessagingSettings Settings() const;

  // Parses a MESSAGING element without touching any manager.
  static TMessagingSettings ReadSettings(const pugi::xml_node& AMessagingNode);
  // Clears the manager and takes the parsed settings in, under the busy lock.
  void Replace(TMessagingSettings ASettings);

 private:
  struct Entry {
    std::string Key;
    std::unique_ptr<TTarvexEndPoint> EndPoint;
  };
  void Apply(TMessagingSettings& ASettings);

  mutable std::mutex FCS;
  std::condition_variable FUnlocked;
  bool FLocked = false;
  std::vector<Entry> FEndPoints;
};

// The process's messaging manager, made on first use.
TTarvexMessagingManager& MessagingManager();

}  // namespace tarvex::server
