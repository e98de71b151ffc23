#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/http_utils.h"
#include "rest/rest_response.h"
#include "server/http_listener.h"

namespace tarvex::rest {
class TAbstractRESTBO;
}

namespace tarvex::server {

class TSessionList;
class TTarvexAuthentication;
class TV2Handler;

// A path segment, taken off the front of APath: a leading "/" removed, the
// text up to the next "/" or "?", which stays in the path. When the path does
// not begin with "/" the segment is empty and the path unchanged; when no such
// character comes before the last one, the whole rest is the segment.
std::string TakePathSegment(std::string& APath);

// The log-in headers and the session token header.
inline constexpr const char* kAuthUsernameHeader = "tvx-auth-username";
inline constexpr const char* kAuthPasswordHeader = "tvx-auth-password";
inline constexpr const char* kAuthWorkstationHeader = "tvx-auth-workstation";
inline constexpr const char* kAuthTokenHeader = "tvx-auth-token";
// The resource of log-in (POST) and log-out (DELETE).
inline constexpr const char* kAuthResource = "auth";
// Where the REST API describes itself; answered without a login.
inline constexpr const char* kOpenAPIPath = "/v1/openapi.json";

// The representations the REST API serves, with the media type that names each.
struct TServedRepresentation {
  common::TAcceptType Type;
  const char* MediaType;
};
std::span<const TServedRepresentation> ServedRepresentations();
// Their media types joined by ASeparator, in their order.
std::string ServedMediaTypes(std::string_view ASeparator);

// The representation of a GET's answer by its Accept header: the first of XML,
// JSON and CSV that the header names (letter case ignored); XML when it names
// none of them but accepts any type the server serves (no header, "*/*",
// "application/*"); nullopt when it accepts none of them (answered 406).
std::optional<common::TAcceptType> NegotiateReadRepresentation(std::string_view AAccept);

// What a business object needs of one REST request.
struct TRESTCall {
  std::string Method;
  std::string Resource;
  common::TAcceptType Representation = common::TAcceptType::atNone;
  std::string Cols;
  std::string Filters;
  std::string Sorts;
  std::string Start;
  std::string Limit;
  std::string Body;
};

// A query key that the handler hands to the business object, and what it means.
struct TRESTQueryKey {
  const char* Name;
  std::string TRESTCall::*Field;
  const char* Meaning;
};
std::span<const TRESTQueryKey> RESTQueryKeys();

// The records of a POST or PUT body through the business object: the body is
// read whole first (a body that is empty, cannot be read, holds no record or
// a name or value with a character XML forbids answers 400 and stores
// nothing), then each record is created or updated in turn; a record whose
// operation raises is answered as failed and the others still count. A stop
// of the server ends it between two records with common::ERunCancelled.
void WriteBodyRecords(rest::TAbstractRESTBO& ABO, const TRESTCall& ACall, rest::TRESTResponseInfo& AResponse);

// The resources behind the REST handler.
class TRESTResources {
 public:
  virtual ~TRESTResources() = default;
  // The business-object type of a resource name; 0 when unknown.
  virtual int32_t ResourceType(const std::string& AResource) = 0;
  // Runs the operation on a business object of the type, bound to the
  // session's connection; fills status and content. The caller holds the
  // session's connection.
  virtual void CallResource(int32_t AType, TTarvexAuthentication& ASession, const TRESTCall& ACall,
                            rest::TRESTResponseInfo& AResponse) = 0;
};

// The Retail Pro 8 business objects of the REST layer.
class TV8RESTResources : public TRESTResources {
 public:
  int32_t ResourceType(const std::string& AResource) override;
  void CallResource(int32_t AType, TTarvexAuthentication& ASession, const TRESTCall& ACall,
                    rest::TRESTResponseInfo& AResponse) override;
};

// The REST listener's handler: fixed headers, log-in and log-out on "auth",
// the token check, and the resource call.
class TRESTHandler {
 public:
  TRESTHandler(TSessionList& ASessions, TRESTResources& AResources);

  // Never raises.
  void HandleCommandGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);
  TCommandHandler Handler();
  // Whether HandleCommandGet reads the body of the request of this head: only
  // for the records of a POST or PUT of a live session (the listener's body check).
  TBodyAdmission BodyWanted(const THttpRequestInfo& AHead) const;
  // The document answered at kOpenAPIPath; until set that path is no resource.
  void SetOpenAPIDocument(std::string ADocument) { FOpenAPIDocument = std::move(ADocument); }
  // The second API, served on the same port for its own paths; not owned.
  void SetV2Handler(TV2Handler* AHandler) { FV2Handler = AHandler; }
  // What an answer of a store that is busy or full (503) tells the client to wait.
  void SetRetryAfter(std::chrono::seconds ASeconds) { FRetryAfter = ASeconds; }

 private:
  TSessionList& FSessions;
  TRESTResources& FResources;
  std::string FOpenAPIDocument;
  std::chrono::seconds FRetryAfter{10};
  TV2Handler* FV2Handler = nullptr;
};

}  // namespace tarvex::server
