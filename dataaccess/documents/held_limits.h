#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

// How many held documents there may be: each user's new ones within a share,
// all of them within a bound, and those no one changed for long enough
// deleted. The held documents' files are counted as the process writes and
// removes them, each with the user who made it; those found at the start
// belong to no user and count among all only.
namespace tarvex::dataaccess::documents {

// Unbounded, and kept for ever, until the server sets its settings.
struct THeldDocumentLimits {
  int64_t PerUser = std::numeric_limits<int64_t>::max();
  int64_t All = std::numeric_limits<int64_t>::max();
  std::chrono::seconds Expiry{0};  // 0: kept for ever
};
void SetHeldDocumentLimits(const THeldDocumentLimits& ALimits);
THeldDocumentLimits HeldDocumentLimits();

// Whether the file name is one of a held document (not a pending, claimed or other file).
bool IsHeldDocumentFileName(const std::string& AName);

// A new held document's file APath that AOwner makes ("": counted among all only):
// counted, or EV8DAOLimit naming the limit it would pass, and then not counted.
void AdmitHeldDocument(const std::string& APath, const std::string& AOwner);
// The file is no held document any more (voided, finalised, expired, not written after all).
void ReleaseHeldDocument(const std::string& APath);
// The held documents of the folder as found (at the start, before any session).
void CountHeldDocuments(const std::string& AFolder);
// How many held documents the user has, and all of them (tests, the log).
int64_t HeldDocumentsOf(const std::string& AOwner);
int64_t HeldDocumentsInAll();

// Deletes the held documents whose files no one changed (nor put in place) for
// longer than the expiry before ANow, each logged; how many. At most once an
// hour unless AForce.
int ExpireHeldDocuments(bool AForce = false,
                        std::chrono::system_clock::time_point ANow = std::chrono::system_clock::now());

}  // namespace tarvex::dataaccess::documents
