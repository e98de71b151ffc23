#include "server/v2_handler.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Exception.h>
#include <Poco/SHA2Engine.h>
#include <Poco/URI.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <span>
#include <vector>

#include "common/cp1252.h"
#include "common/logging.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "dataaccess/rda2/rda2.h"
#include "rest/v2/v2_representation.h"
#include "rest/v2/v2_resources.h"
#include "rest/v2/v2_store.h"
#include "server/authentication.h"
#include "server/key_settings.h"
#include "server/pool_session_connector.h"
#include "server/server_settings.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/tarvex_user.h"
#include "server/v2_http.h"
#include "server/v2_preconditions.h"
#include "server/v2_problems.h"

namespace tarvex::server {
namespace {

namespace v2 = rest::v2;

const char* kArea = "TV2Handler";

// A refusal on the way through a request: answered as its problem.
struct TProblem {
  int Status;
  std::string Kind;
  std::string Detail;
};

[[noreturn]] void Refuse(int AStatus, std::string AKind, std::string ADetail) {
  throw TProblem{AStatus, std::move(AKind), std::move(ADetail)};
}

std::string RFC3339(std::chrono::system_clock::time_point ATime) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(ATime);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

// The path segments after "/v2", each as the server keeps text.
std::vector<std::string> Segments(const std::string& ADocument) {
  std::vector<std::string> segments;
  if (std::string problem = common::RequestTextProblem(ADocument, "the path"); !problem.empty())
    Refuse(400, "invalid-path", std::move(problem));
  std::string_view rest = std::string_view(ADocument).substr(std::string_view(kV2Prefix).size());
  while (!rest.empty()) {
    if (rest.front() == '/') rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    segments.push_back(common::Utf8ToCp1252(segment));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return segments;
}

std::string Encoded(const std::string& AText) {
  std::string out;
  Poco::URI::encode(AText, "!#$&'()*+,/:;=?@[]", out);
  return out;
}

// The limit and offset of a collection read.
int64_t WholeNumber(const std::string& AKey, const std::string& AText, int64_t AMin, int64_t AMax) {
  int64_t value = 0;
  if (AText.empty() || AText.find_first_not_of("0123456789") != std::string::npos ||
      !common::TryParseInt64(AText, value) || value < AMin || value > AMax)
    Refuse(400, "invalid-query", "Invalid request: " + AKey + " must be a whole number from " + std::to_string(AMin) +
                                     " to " + std::to_string(AMax) + ", not \"" + AText + "\"");
  return value;
}

std::vector<const v2::TAttribute*> FieldsOf(const v2::TResource& AResource, const std::string& AText) {
  if (AText.empty()) return v2::ValueAttributes(AResource);
  std::vector<const v2::TAttribute*> fields;
  for (const std::string& name : common::SplitText(AText, ',')) {
    const v2::TAttribute* attribute = v2::FindAttribute(AResource, name);
    if (!attribute || attribute->Nested)
      Refuse(400, "unknown-field", "Invalid request: \"" + common::Trim(name) + "\" is not an attribute of the resource");
    // A record holds each attribute once: a JSON object with a name twice is not one.
    if (std::find(fields.begin(), fields.end(), attribute) != fields.end())
      Refuse(400, "invalid-query", "Invalid request: fields names \"" + attribute->Name + "\" twice");
    fields.push_back(attribute);
  }
  return fields;
}

std::vector<v2::TSortTerm> SortsOf(const v2::TResource& AResource, const std::string& AText) {
  std::vector<v2::TSortTerm> sorts;
  if (AText.empty()) return sorts;
  const v2::TAttribute* attribute = v2::FindAttribute(AResource, AText);
  if (!attribute || attribute->Nested)
    Refuse(400, "unknown-field", "Invalid request: the sort attribute \"" + AText + "\" is not an attribute of the resource");
  // The store orders records by one of its indexes, ascending.
  if (!attribute->Sortable)
    Refuse(400, "invalid-query", "Invalid request: the store keeps no index on \"" + attribute->Name +
                                     "\", so records cannot come in its order");
  sorts.push_back({attribute, true});
  return sorts;
}

// An id in a path has one spelling. The store reads "010000003", "+10000003",
// " 10000003" and "10000003.0" all as 10000003, while what is keyed by an
// id's text (a record's turn, a Location) would take them for other records:
// a whole-number id is its digits without a leading zero, and any other
// spelling names no record.
bool IsIDSpelling(const v2::TResource& AResource, const std::string& AID) {
  const v2::TAttribute* attribute = v2::FindAttribute(AResource, v2::RecordIDColumn(AResource));
  if (!attribute || (!attribute->LargeInteger && attribute->Type != v2::TValueType::Integer)) return true;
  int64_t value = 0;
  return !AID.empty() && AID.find_first_not_of("0123456789") == std::string::npos && (AID == "0" || AID[0] != '0') &&
         common::TryParseInt64(AID, value);
}

// The id as a record's turn knows it: a text id is compared by the store
// without regard to letter case.
std::string TurnSpelling(const v2::TResource& AResource, const std::string& AID) {
  const v2::TAttribute* attribute = v2::FindAttribute(AResource, v2::RecordIDColumn(AResource));
  return attribute && (attribute->LargeInteger || attribute->Type == v2::TValueType::Integer) ? AID
                                                                                              : common::UpperCase(AID);
}

// What tells one request from another for its Idempotency-Key: its path,
// Content-Type and body, kept as a digest, so that a kept key holds no body.
std::string RequestDigest(const THttpRequestInfo& ARequest) {
  Poco::SHA2Engine digest(Poco::SHA2Engine::SHA_256);
  for (const std::string& part : {ARequest.Document, ARequest.HeaderValue("Content-Type"), ARequest.Body}) {
    const std::string length = std::to_string(part.size()) + ":";
    digest.update(length);
    digest.update(part);
  }
  return Poco::DigestEngine::digestToHex(digest.digest());
}

TKeptAnswerLimits KeptAnswerLimits(const TV2Limits& ALimits) {
  return {ALimits.IdempotencyRetention, static_cast<int64_t>(ALimits.IdempotencyKeysPerUser),
          static_cast<int64_t>(ALimits.IdempotencyEntries)};
}

}  // namespace

TV2Limits V2Limits(const TLimitSettings& ALimits) {
  TV2Limits limits;
  limits.PageMax = static_cast<int32_t>(ALimits.V2PageMax);
  limits.PageDefault = static_cast<int32_t>(std::min(ALimits.V2PageDefault, ALimits.V2PageMax));
  limits.MaxBodySize = ALimits.V2MaxBodySize;
  limits.LoginBodySize = ALimits.V2LoginBodySize;
  limits.IdempotencyRetention = std::chrono::seconds(ALimits.V2IdempotencyRetention);
  limits.IdempotencyEntries = static_cast<size_t>(ALimits.V2IdempotencyEntries);
  limits.IdempotencyKeysPerUser = static_cast<size_t>(ALimits.V2IdempotencyKeysPerUser);
  limits.IdempotencyKeyLength = static_cast<size_t>(ALimits.V2IdempotencyKeyLength);
  limits.RetryAfter = std::chrono::seconds(ALimits.RetryAfter);
  return limits;
}

// ---- Record turns ----

std::unique_ptr<TRecordTurns::TTurn> TRecordTurns::Take(const std::string& AName) {
  std::unique_lock guard(FLock);
  FGiven.wait(guard, [&] { return !FTaken.contains(AName); });
  FTaken.insert(AName);
  return std::make_unique<TTurn>(*this, AName);
}

void TRecordTurns::Give(const std::string& AName) {
  {
    std::lock_guard guard(FLock);
    FTaken.erase(AName);
  }
  FGiven.notify_all();
}

// ---- The handler ----

struct TV2Handler::TCall {
  const THttpRequestInfo& Request;
  THttpResponseInfo& Response;
  std::vector<std::string> Path;
  std::string Label = "other";
  std::chrono::seconds RetryAfter{10};

  void Answer(int AStatus, const std::string& AContentType, std::string ABody) {
    Response.ResponseNo = AStatus;
    Response.ContentType = AContentType;
    Response.ContentText = std::move(ABody);
    Response.ContentLength = static_cast<int64_t>(Response.ContentText.size());
  }
  void AnswerProblem(int AStatus, const std::string& AKind, const std::string& ADetail) {
    Answer(AStatus, "application/problem+json", V2ProblemBody(AStatus, AKind, ADetail));
    // A refusal for now says when to try again.
    if (AStatus == 503 || AStatus == 429) Response.SetHeader("Retry-After", std::to_string(RetryAfter.count()));
    if (AStatus == 401) V2SetChallenge(Request, Response);
  }
  // The problem of the exception being handled (called in a catch block).
  void AnswerFailure() {
    try {
      throw;
    } catch (const TProblem& problem) {
      AnswerProblem(problem.Status, problem.Kind, problem.Detail);
    } catch (const v2::EStoreRefusal& refusal) {
      AnswerProblem(refusal.Status, refusal.Kind, refusal.what());
    } catch (const common::ERunCancelled& e) {
      AnswerProblem(503, "shutting-down", e.what());
    } catch (const std::exception& e) {
      common::LogException(e, kArea);
      if (common::RunsCancelled())
        AnswerProblem(503, "shutting-down", common::ERunCancelled().what());
      else
        AnswerProblem(500, "server-error", "The request could not be served; the server's log tells why");
    }
  }
  bool Has(std::string_view AKey) const {
    for (const auto& param : Request.Params)
      if (param.first == AKey) return true;
    return false;
  }
  std::string Query(std::string_view AKey) const {
    for (const auto& [name, value] : Request.Params)
      if (name == AKey) return common::Utf8ToCp1252(value);
    return "";
  }
};

std::string V2Token(const THttpRequestInfo& ARequest) {
  const std::string authorization = common::Trim(ARequest.HeaderValue("Authorization"));
  if (authorization.size() > 7 && common::SameText(authorization.substr(0, 7), "Bearer "))
    return common::Trim(authorization.substr(7));
  return ARequest.HeaderValue("tvx-auth-token");
}

TV2Handler::TV2Handler(TSessionList& ASessions) : FSessions(ASessions) {}

bool TV2Handler::Serves(std::string_view ADocument) {
  return ADocument == kV2Prefix || ADocument.starts_with(std::string(kV2Prefix) + "/");
}

void TV2Handler::SetLimits(const TV2Limits& ALimits) {
  FLimits = ALimits;
  if (FKeptAnswers) FKeptAnswers->SetLimits(KeptAnswerLimits(ALimits));
}

void TV2Handler::KeepAnswersIn(const std::string& ADataFolder, const std::string& ACacheFolder) {
  FKeptAnswers = std::make_unique<TKeptAnswers>(ADataFolder, ACacheFolder);
  FKeptAnswers->SetLimits(KeptAnswerLimits(FLimits));
}

TBodyAdmission TV2Handler::BodyWanted(const THttpRequestInfo& AHead) const {
  const std::string& method = AHead.Command;
  if (method != "POST" && method != "PUT" && method != "PATCH") return false;
  // Before a log-in only a small body is taken, however it is framed.
  if (AHead.Document == std::string(kV2Prefix) + "/auth") return {true, FLimits.LoginBodySize};
  const std::string token = V2Token(AHead);
  return {!token.empty() && FSessions.HasSession(token), FLimits.MaxBodySize};
}

void TV2Handler::Handle(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  if (ARequest.Command == "HEAD") return Handle(V2GetOfHead(ARequest), AResponse);
  TCall call{ARequest, AResponse, {}};
  call.RetryAfter = FLimits.RetryAfter;
  const auto started = std::chrono::steady_clock::now();
  // The REST listener's counters take /v2 requests as they take /v1's.
  RESTServerStats.Requests++;
  RESTServerStats.Connections++;
  try {
    call.Path = Segments(ARequest.Document);
    Route(call);
  } catch (...) {
    call.AnswerFailure();
  }
  RESTServerStats.Connections--;
  // A request without a token of a live session is neither (as on /v1).
  if (AResponse.ResponseNo < 400)
    RESTServerStats.Successes++;
  else if (AResponse.ResponseNo != 401)
    RESTServerStats.Failures++;
  try {
    AddHistoryLine(RESTHistory, ARequest.Command, ARequest.RemoteIP,
                   "v2 " + std::to_string(AResponse.ResponseNo));
    RequestStatistics.Record("rest", "v2 " + call.Label, ARequest.Command, AResponse.ResponseNo,
                             std::chrono::steady_clock::now() - started);
  } catch (...) {
    // Counting never fails a request.
  }
}

void TV2Handler::Route(TCall& ACall) {
  const std::string& method = ACall.Request.Command;
  const std::vector<std::string>& path = ACall.Path;
  if (path.size() == 1 && path[0] == "openapi.json") {
    ACall.Label = "openapi";
    if (method != "GET") {
      ACall.Response.SetHeader("Allow", "GET, HEAD");
      Refuse(405, "method-not-allowed", "The description is read by GET");
    }
    ACall.Answer(200, "application/json", FOpenAPIDocument);
    return;
  }
  if (path.size() == 1 && path[0] == "auth") {
    ACall.Label = "auth";
    if (method == "POST") return LogIn(ACall);
    if (method != "DELETE") {
      ACall.Response.SetHeader("Allow", "POST, DELETE");
      Refuse(405, "method-not-allowed", "The session is begun by POST and ended by DELETE");
    }
    const std::string token = V2Token(ACall.Request);
    if (token.empty()) Refuse(401, "not-authenticated", "Not authenticated");
    if (!FSessions.HasSession(token)) Refuse(401, "invalid-token", "Invalid auth token");
    FSessions.Logout(token);
    ACall.Answer(204, "", "");
    return;
  }
  ServeResource(ACall);
}

void TV2Handler::LogIn(TCall& ACall) {
  if (!v2::BodyFormat(ACall.Request.HeaderValue("Content-Type")).has_value() ||
      *v2::BodyFormat(ACall.Request.HeaderValue("Content-Type")) != v2::TFormat::JSON)
    Refuse(415, "unsupported-media-type", "The log-in is a JSON body (Content-Type: application/json)");
  if (ACall.Request.BodyTooLarge || static_cast<int64_t>(ACall.Request.Body.size()) > FLimits.LoginBodySize)
    Refuse(413, "body-too-large", "The log-in body is larger than " + std::to_string(FLimits.LoginBodySize) + " bytes");
  std::string fields[3];
  const char* names[3] = {"username", "password", "workstation"};
  std::optional<std::string> duplicate;
  try {
    Poco::JSON::Object::Ptr object = v2::ParseJSON(ACall.Request.Body, duplicate).extract<Poco::JSON::Object::Ptr>();
    for (int i = 0; i < 3; ++i) {
      const Poco::Dynamic::Var value = object->get(names[i]);
      // A password is a text: a number sent for one is no password a client typed.
      if (value.isString() || (i != 1 && value.isInteger() && !value.isBoolean())) fields[i] = common::Utf8ToCp1252(value.convert<std::string>());
      else if (!value.isEmpty()) Refuse(400, "invalid-body", std::string("Invalid request: the log-in's ") + names[i] + " is not a text");
    }
  } catch (const Poco::Exception&) {
    Refuse(400, "unreadable-body", "Invalid request: the log-in body is not a JSON object");
  }
  if (duplicate) Refuse(400, "invalid-body", "Invalid request: the log-in names \"" + common::Utf8ToCp1252(*duplicate) + "\" twice");
  for (int i = 0; i < 3; ++i)
    if (fields[i].empty()) Refuse(400, "invalid-body", std::string("Invalid request: the log-in names no ") + names[i]);
  std::string token;
  int status = 401;
  FSessions.Authenticate(KeySettings().LoginKey, fields[0], fields[1], token, fields[2], status, "",
                         ACall.Request.RemoteIP, TLoginChannel::REST);
  // A workstation that is no number of one is the body's fault.
  if (status == 400) Refuse(400, "invalid-body", token);
  if (status != 200) Refuse(401, "login-failed", token);
  const std::chrono::seconds idle = std::chrono::duration_cast<std::chrono::seconds>(FSessions.Limits().IdleLimit);
  std::string body = "{\"token\":";
  v2::AppendJSONString(body, token);
  body += ",\"tokenType\":\"Bearer\",\"idleLimitSeconds\":" + std::to_string(idle.count()) + ",\"expiresAt\":";
  v2::AppendJSONString(body, RFC3339(std::chrono::system_clock::now() + idle));
  body += '}';
  ACall.Answer(200, "application/json", std::move(body));
  ACall.Response.SetHeader("Cache-Control", "no-store");
}

void TV2Handler::ServeResource(TCall& ACall) {
  const std::string& method = ACall.Request.Command;
  const std::vector<std::string>& path = ACall.Path;
  // What the path names: a collection or a record of a resource of its own,
  // of a document's lines (the document's id first), or a document's finalisation.
  const v2::TResource* top = path.empty() ? nullptr : v2::FindResource(path[0]);
  const v2::TResource* resource = top;
  std::string parentID;
  std::optional<std::string> id;
  bool finalise = false;
  if (top && path.size() == 2) id = path[1];
  if (top && path.size() >= 3) {
    parentID = path[1];
    if (path.size() == 3 && v2::IsDocument(*top) && path[2] == "finalise")
      finalise = true;
    else
      resource = v2::FindResource(path[2], top->Path);
    if (path.size() == 4) id = path[3];
  }
  if (!resource || path.size() > 4) Refuse(404, "not-found", "Resource not found");
  ACall.Label = resource->Parent ? std::string(resource->Parent) + "/" + resource->Path : resource->Path;
  if (finalise) ACall.Label += "/finalise";
  const bool lines = resource->Parent != nullptr;
  const bool document = !lines && v2::IsDocument(*resource);
  const bool collection = !id && !finalise;
  const bool allowed = finalise     ? method == "POST"
                       : collection ? (method == "GET" || method == "POST")
                                    : (method == "GET" || method == "PUT" || method == "PATCH" || method == "DELETE");
  const std::string token = V2Token(ACall.Request);
  if (token.empty()) Refuse(401, "not-authenticated", "Not authenticated");
  std::shared_ptr<TTarvexAuthentication> session = FSessions.CheckAuthentication(token);
  if (!session) {
    RESTServerStats.BadAuthTokens++;
    Refuse(401, "invalid-token", "Invalid auth token");
  }
  if (!allowed) {
    ACall.Response.SetHeader("Allow", finalise ? "POST" : collection ? "GET, HEAD, POST" : "GET, HEAD, PUT, PATCH, DELETE");
    Refuse(405, "method-not-allowed", "Method not allowed");
  }
  if ((top != resource || finalise) && !IsIDSpelling(*top, parentID)) Refuse(404, "not-found", "Matching record not found");
  if (id && !IsIDSpelling(*resource, *id)) Refuse(404, "not-found", "Matching record not found");
  const std::optional<v2::TFormat> answer = v2::NegotiateAnswer(ACall.Request.HeaderValue("Accept"));
  if (!answer)
    Refuse(406, "not-acceptable", "Not acceptable: the representations served are application/json, application/xml, text/csv");

  // The query keys each operation takes; any other is a client's mistake.
  static const std::vector<std::string> kCollectionKeys = {"fields", "filter", "sort", "limit", "offset"};
  const std::vector<std::string> taken = method != "GET"           ? std::vector<std::string>{}
                                         : collection && !lines    ? kCollectionKeys
                                                                   : std::vector<std::string>{"fields"};
  for (auto param = ACall.Request.Params.begin(); param != ACall.Request.Params.end(); ++param) {
    const std::string& name = param->first;
    if (std::find(taken.begin(), taken.end(), name) == taken.end())
      Refuse(400, "invalid-query", "Invalid request: the query key \"" + common::Utf8ToCp1252(name) + "\" is not taken here");
    // Two values of one key are one too many: which one a peer before the server read is not known.
    if (std::any_of(ACall.Request.Params.begin(), param, [&](const auto& AOther) { return AOther.first == name; }))
      Refuse(400, "invalid-query", "Invalid request: the query key \"" + common::Utf8ToCp1252(name) + "\" is given twice");
  }
  // A value is kept as the store's text, as the path is: one it cannot be is refused, not changed.
  for (const auto& [name, value] : ACall.Request.Params)
    if (std::string problem = common::RequestTextProblem(value, "the query parameter " + name); !problem.empty())
      Refuse(400, "invalid-query", std::move(problem));

  const bool writes = !finalise && (method == "POST" || method == "PUT" || method == "PATCH");
  std::optional<v2::TFormat> bodyFormat;
  if (writes) {
    if (ACall.Request.BodyTooLarge || static_cast<int64_t>(ACall.Request.Body.size()) > FLimits.MaxBodySize)
      Refuse(413, "body-too-large",
             "The body is larger than the server takes (" + std::to_string(FLimits.MaxBodySize) +
                 " bytes, tarvexv8.ini [LIMITS] V2MaxBodySize)");
    bodyFormat = v2::BodyFormat(ACall.Request.HeaderValue("Content-Type"));
    if (!bodyFormat)
      Refuse(415, "unsupported-media-type",
             "The body's Content-Type is not served; the representations read are application/json, application/xml, text/csv");
  }
  // The values of a write's body (a document's "Held" is set by its own operations only).
  auto bodyValues = [&](const std::string& AID) {
    return v2::ReadRecordBody(*bodyFormat, *resource, ACall.Request.Body, AID);
  };

  dataaccess::TRdaDBWrapper* connection = SessionRdaDB(session->RdaDb());
  if (!connection) throw common::Exception("The session has no Retail Pro connection");
  v2::TStore store(*connection);
  const std::string mediaType = v2::MediaTypeOf(*answer);
  const std::string collectionPath = std::string(kV2Prefix) + "/" + top->Path + "/" +
                                     (lines ? Encoded(parentID) + "/" + resource->Path + "/" : "");

  if (collection && method == "GET" && !lines) {
    v2::TReadRequest read;
    read.Fields = FieldsOf(*resource, ACall.Query("fields"));
    const std::string filter = ACall.Query("filter");
    if (!filter.empty()) read.Filters = v2::TStore::ParseFilters(*resource, filter);
    read.Sorts = SortsOf(*resource, ACall.Query("sort"));
    read.Limit = ACall.Has("limit") ? static_cast<int32_t>(WholeNumber("limit", ACall.Query("limit"), 1, FLimits.PageMax))
                                    : FLimits.PageDefault;
    read.Offset = ACall.Has("offset") ? WholeNumber("offset", ACall.Query("offset"), 0, int64_t{1} << 40) : 0;
    // JSON is written as the walk goes; XML and CSV from the records read.
    v2::TPage page;
    std::optional<v2::TJSONPageWriter> json;
    if (*answer == v2::TFormat::JSON) json.emplace(read.Fields);
    {
      std::unique_lock turn = session->LockConnection();
      if (json)
        page.More = store.WalkPage(*resource, read, [&](v2::TRecordReader& AReader) { json->Add(AReader); });
      else
        page = store.ReadPage(*resource, read);
    }
    std::string next;
    if (page.More) {
      next = std::string(kV2Prefix) + "/" + resource->Path + "?";
      for (const char* key : {"fields", "filter", "sort"})
        if (ACall.Has(key)) next += std::string(key) + "=" + Encoded(ACall.Request.ParamValue(key)) + "&";
      next += "limit=" + std::to_string(read.Limit) + "&offset=" + std::to_string(read.Offset + read.Limit);
      ACall.Response.SetHeader("Link", "<" + next + ">; rel=\"next\"");
    }
    ACall.Answer(200, mediaType, json ? json->Finish(next) : v2::WriteCollection(*answer, *resource, read.Fields, page.Records, next));
    return;
  }

  std::unique_lock turn = session->LockConnection();
  if (collection && method == "GET") {  // a document's lines: all of them, one page
    const std::vector<const v2::TAttribute*> fields = FieldsOf(*resource, ACall.Query("fields"));
    std::optional<std::vector<v2::TRecord>> records = store.ReadLines(*resource, parentID, fields);
    ACall.Answer(200, mediaType, v2::WriteCollection(*answer, *resource, fields, *records, ""));
    return;
  }

  // What a client sees of one record: its values and their tag.
  const std::vector<const v2::TAttribute*> all = v2::ValueAttributes(*resource);
  auto find = [&](const std::string& AID) {
    return lines ? store.ReadLine(*resource, parentID, AID, all) : store.ReadRecord(*resource, AID, all);
  };
  auto readBack = [&](const std::string& AID) {
    std::optional<v2::TRecord> record = find(AID);
    if (!record) Refuse(404, "not-found", "Matching record not found");
    return *record;
  };
  auto answerRecord = [&](int AStatus, const v2::TRecord& ARecord, const std::vector<const v2::TAttribute*>& AFields) {
    ACall.Response.SetHeader("ETag", v2::EntityTag(ARecord));
    v2::TRecord shown;
    for (const v2::TAttribute* field : AFields)
      for (const auto& value : ARecord.Values)
        if (value.first == field) shown.Values.push_back(value);
    ACall.Answer(AStatus, mediaType, v2::WriteRecord(*answer, *resource, shown));
  };

  // A write with an Idempotency-Key: a retry answers what the first answered,
  // or, when the first was written but its answer never sent, the record it
  // wrote; nothing is written twice.
  std::optional<TKeptAnswers::TTurn> keyTurn;
  const std::string key = ACall.Request.HeaderValue("Idempotency-Key");
  if (!key.empty() && FKeptAnswers && (collection || finalise)) {
    if (std::string problem = IdempotencyKeyProblem(key, FLimits.IdempotencyKeyLength); !problem.empty())
      Refuse(400, "invalid-idempotency-key", std::move(problem));
    // The user's name in one letter case, as the log-in compares it: a retry of
    // a log-in typed otherwise is the same user's.
    const std::string owner = common::UpperCase(session->User().Username);
    // A retry waits for its first request, which holds the connection: the turn is let go meanwhile.
    turn.unlock();
    try {
      keyTurn.emplace(FKeptAnswers->Begin(owner, key, RequestDigest(ACall.Request)));
    } catch (const rda2::EOleException& e) {
      if (!e.IsUnavailable()) throw;
      Refuse(503, "store-unavailable", std::string("The Idempotency-Key cannot be looked up now: ") + e.what());
    }
    turn.lock();
    switch (keyTurn->Outcome()) {
      case TKeptAnswers::TOutcome::OtherRequest:
        Refuse(422, "idempotency-key-reused", "The Idempotency-Key was sent before with another request");
      case TKeptAnswers::TOutcome::Full:
        ACall.Response.SetHeader("Retry-After", std::to_string(keyTurn->RetryAfter().count()));
        Refuse(429, "limit-reached",
               "The user has as many Idempotency-Keys kept as it may (tarvexv8.ini [LIMITS] "
               "V2IdempotencyKeysPerUser=" + std::to_string(FLimits.IdempotencyKeysPerUser) +
                   ", V2IdempotencyEntries=" + std::to_string(FLimits.IdempotencyEntries) +
                   " for all users); each is kept " + std::to_string(FLimits.IdempotencyRetention.count()) +
                   " seconds");
      case TKeptAnswers::TOutcome::Replay: {
        const rda2::KeptAnswer& kept = keyTurn->Kept();
        for (const auto& [name, value] : kept.headers) ACall.Response.SetHeader(name, value);
        ACall.Answer(kept.status, kept.contentType, kept.body);
        return;
      }
      case TKeptAnswers::TOutcome::Rebuild:
      case TKeptAnswers::TOutcome::Run:
        break;
    }
  }
  // The answer of a write, kept for the key's retries: whatever is answered
  // once the record is written is what a retry is answered.
  auto keepAnswer = [&](const std::string& AID) {
    if (!keyTurn) return;
    std::vector<std::pair<std::string, std::string>> headers;
    for (const char* name : {"Location", "ETag"})
      for (const auto& header : ACall.Response.CustomHeaders)
        if (common::SameText(header.first, name)) headers.push_back(header);
    keyTurn->Keep(AID, ACall.Response.ResponseNo, ACall.Response.ContentType, std::move(headers),
                  ACall.Response.ContentText);
  };
  auto answerWritten = [&](const std::string& AID, const std::optional<v2::TRecord>& AWritten) {
    try {
      if (AID.empty()) Refuse(500, "store-failure", "The record was written, but the store gave it no id to be read by");
      ACall.Response.SetHeader("Location", collectionPath + Encoded(AID));
      const std::optional<v2::TRecord> record = AWritten ? AWritten : find(AID);
      if (!record) Refuse(500, "store-failure", "The record was written, but cannot be read back by its id " + AID);
      answerRecord(201, *record, all);
    } catch (...) {
      ACall.AnswerFailure();
    }
    keepAnswer(AID);
  };
  if (keyTurn && keyTurn->Outcome() == TKeptAnswers::TOutcome::Rebuild) {
    // Written before a stop, never answered: the record as it reads now.
    const std::string written = keyTurn->Kept().note.id;
    std::optional<v2::TRecord> record;
    try {
      record = find(written);
    } catch (const v2::EStoreRefusal&) {
      // Its document is gone since: the record's path is all there is to answer.
    }
    if (record) {
      answerWritten(written, record);
    } else {
      ACall.Response.SetHeader("Location", collectionPath + Encoded(written));
      ACall.Answer(201, "", "");
      keepAnswer(written);
    }
    return;
  }
  if (keyTurn) store.NoteAnswer(keyTurn->AnswerNote());

  if (finalise) {
    const std::optional<std::string> stored = store.FinaliseDocument(*resource, parentID);
    if (!stored) Refuse(404, "not-found", "Matching record not found");
    answerWritten(*stored, std::nullopt);
    return;
  }

  if (collection) {  // POST
    const v2::TWrittenValues values = bodyValues("");
    std::optional<v2::TRecord> written;
    const std::string created = lines      ? store.CreateLine(*resource, parentID, values, all, written)
                                : document ? store.CreateDocument(*resource, values)
                                           : store.CreateRecord(*resource, values);
    // The record is written: whatever is answered now is what a retry with the
    // key is answered, so that no retry writes it twice.
    answerWritten(created, written);
    return;
  }

  if (method == "GET") {
    answerRecord(200, readBack(*id), FieldsOf(*resource, ACall.Query("fields")));
    V2AnswerNotModified(ACall.Request, ACall.Response);
    return;
  }
  const v2::TWrittenValues values = writes ? bodyValues(*id) : v2::TWrittenValues{};
  // The tag is compared and the record written in one turn of the record, so
  // no other change comes between; a write on a record changed since the
  // client read it changes nothing.
  const std::unique_ptr<TRecordTurns::TTurn> recordTurn =
      FRecordTurns.Take(ACall.Label + "\n" + TurnSpelling(*top, parentID) + "\n" + TurnSpelling(*resource, *id));
  // Several If-Match field lines are one list (RFC 9110 5.3).
  std::string ifMatch;
  for (const auto& [name, value] : ACall.Request.Headers)
    if (common::SameText(name, "If-Match")) ifMatch += (ifMatch.empty() ? "" : ",") + value;
  ifMatch = common::Trim(ifMatch);
  const std::optional<v2::TRecord> current = find(*id);
  // A record that is gone matches no tag (RFC 9110 13.1.1).
  if (!current && !ifMatch.empty()) Refuse(412, "precondition-failed", "The record is gone since its ETag was read");
  if (!current) Refuse(404, "not-found", "Matching record not found");
  if (!IfMatchMet(ifMatch, v2::EntityTag(*current)))
    Refuse(412, "precondition-failed", "The record was changed since its ETag was read");
  if (method == "DELETE") {
    const bool deleted = lines ? store.DeleteLine(*resource, parentID, *id) : store.DeleteRecord(*resource, *id);
    if (!deleted) Refuse(404, "not-found", "Matching record not found");
    ACall.Answer(204, "", "");
    return;
  }
  std::optional<v2::TRecord> written;
  const bool updated = lines      ? store.UpdateLine(*resource, parentID, *id, values, all, written)
                       : document ? store.UpdateDocument(*resource, *id, values)
                                  : store.UpdateRecord(*resource, *id, values);
  if (!updated) Refuse(404, "not-found", "Matching record not found");
  answerRecord(200, written ? *written : readBack(*id), all);
}

}  // namespace tarvex::server
