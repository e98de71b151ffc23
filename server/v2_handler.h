#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/http_listener.h"
#include "server/kept_answers.h"

namespace tarvex::server {

class TSessionList;
struct TLimitSettings;

// Where the second REST API lives on the REST port, and its description.
inline constexpr const char* kV2Prefix = "/v2";
inline constexpr const char* kV2OpenAPIPath = "/v2/openapi.json";
// The base of the problem types: a problem's type is this and its kind.
inline constexpr const char* kV2ProblemBase = "https://tarvex.invalid/problems/";

// The bounds of the second REST API (tarvexv8.ini [LIMITS]).
struct TV2Limits {
  int32_t PageDefault = 100;
  int32_t PageMax = 1000;
  int64_t MaxBodySize = 1 << 20;
  int64_t LoginBodySize = 4096;
  // The answers of writes with an Idempotency-Key: how long, how many of
  // each user's and of all, and the longest key.
  std::chrono::seconds IdempotencyRetention{24 * 60 * 60};
  size_t IdempotencyEntries = 100000;
  size_t IdempotencyKeysPerUser = 10000;
  size_t IdempotencyKeyLength = 255;
  // What a 503 or 429 answer tells the client to wait.
  std::chrono::seconds RetryAfter{10};
};

// The bounds as tarvexv8.ini gives them; a default above the maximum is the maximum.
TV2Limits V2Limits(const TLimitSettings& ALimits);

// The changes of one record come one at a time, whichever sessions send them:
// what a change checks of the record (its ETag) still holds when it writes.
// A record is named by its resource, its document and its id; a name is kept
// only while a change of it runs.
class TRecordTurns {
 public:
  class TTurn {
   public:
    TTurn(TRecordTurns& AOwner, std::string AName) : FOwner(AOwner), FName(std::move(AName)) {}
    ~TTurn() { FOwner.Give(FName); }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;

   private:
    TRecordTurns& FOwner;
    std::string FName;
  };
  // Waits while another change of the record runs.
  [[nodiscard]] std::unique_ptr<TTurn> Take(const std::string& AName);

 private:
  void Give(const std::string& AName);
  std::mutex FLock;
  std::condition_variable FGiven;
  std::set<std::string> FTaken;
};

// The second REST API: resources by path, typed representations, problem
// answers, bearer tokens of the same sessions as the first API.
class TV2Handler {
 public:
  explicit TV2Handler(TSessionList& ASessions);

  static bool Serves(std::string_view ADocument);
  void SetLimits(const TV2Limits& ALimits);
  const TV2Limits& Limits() const { return FLimits; }
  // Keeps the answers of writes with an Idempotency-Key in the store of
  // ADataFolder (the notes of held writes are in ACacheFolder); before that,
  // a key is not kept.
  void KeepAnswersIn(const std::string& ADataFolder, const std::string& ACacheFolder);
  void SetOpenAPIDocument(std::string ADocument) { FOpenAPIDocument = std::move(ADocument); }
  // Never raises.
  void Handle(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);
  // A body is read for a live session's write, up to the body bound, and
  // for a log-in up to the log-in bound; a longer one is answered 413.
  TBodyAdmission BodyWanted(const THttpRequestInfo& AHead) const;

 private:
  struct TCall;
  void Route(TCall& ACall);
  void LogIn(TCall& ACall);
  void ServeResource(TCall& ACall);

  TSessionList& FSessions;
  TV2Limits FLimits;
  std::string FOpenAPIDocument;
  std::unique_ptr<TKeptAnswers> FKeptAnswers;
  TRecordTurns FRecordTurns;
};

// The token of a request: "Authorization: Bearer <token>", else tvx-auth-token.
std::string V2Token(const THttpRequestInfo& ARequest);

}  // namespace tarvex::server
