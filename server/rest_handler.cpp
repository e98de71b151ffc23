#include "server/rest_handler.h"

#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <exception>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "common/cp1252.h"
#include "common/exception.h"
#include "common/logging.h"
#include "common/run_cancellation.h"
#include "common/serializer.h"
#include "common/text.h"
#include "dataaccess/documents/held_work.h"
#include "rest/abstract_rest_bo.h"
#include "rest/bo_factory.h"
#include "rest/name_tables.h"
#include "rest/v8_rest_bo_decorator.h"
#include "script/command_exceptions.h"
#include "server/app_setup.h"
#include "server/authentication.h"
#include "server/key_settings.h"
#include "server/pool_session_connector.h"
#include "server/processor.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/v2_handler.h"

namespace tarvex::server {
namespace {

const std::string& Area() {
  static const std::string area = std::string(kMainFormClassName) + ".FRESTServerCommandGet";
  return area;
}

void Info(int ALevel, const std::string& AText, const std::string& AArea = Area()) {
  common::LogMsg(ALevel, AText, common::kLogInfo, AArea);
}

// Texts are kept in CP1252; an answer carries them as UTF-8, the encoding XML and
// JSON bodies are read in.
void SetText(THttpResponseInfo& AResponse, int AStatus, const std::string& AText) {
  AResponse.ResponseNo = AStatus;
  AResponse.ContentText = common::Cp1252ToUtf8(AText);
  AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
}

std::string StatusText(int AStatus) {
  return Poco::Net::HTTPResponse::getReasonForStatus(
      static_cast<Poco::Net::HTTPResponse::HTTPStatus>(AStatus));
}

// The fixed headers of every answer, in their order; Accept (no value here)
// names the served media types.
constexpr const char* kFixedHeaders[][2] = {
    {"Server", "TARVEX"},
    {"X-Powered-By", "Retail Pro 8"},
    {"Accept", nullptr},
    {"Accept-Charset", "utf-8, iso-8859-1, iso-8859-5, unicode-1-1;q=0.8"},
    {"Allow", "DELETE,GET,POST,PUT"},
    {"Cache-Control", "no-transform"},
    {"Connection", "keep-alive"},
};

using common::ByteText;

const std::string& AcceptHeaderValue() {
  static const std::string value = ServedMediaTypes(",");
  return value;
}

// Whether one media range of an Accept header takes a served type without
// naming it ("*/*", "application/*"), unless its quality is 0.
bool TakesServedType(std::string_view ARange) {
  const size_t semicolon = ARange.find(';');
  const std::string type = common::LowerCase(common::Trim(ARange.substr(0, semicolon)));
  if (type != "*/*" && type != "application/*") return false;
  std::string_view params = semicolon == std::string_view::npos ? "" : ARange.substr(semicolon + 1);
  while (!params.empty()) {
    const size_t end = params.find(';');
    const std::string param = common::LowerCase(common::Trim(params.substr(0, end)));
    params = end == std::string_view::npos ? "" : params.substr(end + 1);
    if (param.rfind("q=", 0) != 0) continue;
    const std::string value = common::Trim(param.substr(2));
    // "0", "0.", "0.0" ... "0.000" refuse the range.
    if (!value.empty() && value[0] == '0' &&
        (value.size() == 1 || (value[1] == '.' && value.find_first_not_of('0', 2) == std::string::npos)))
      return false;
  }
  return true;
}

// One record of a POST or PUT body, read before any is stored.
struct TBodyRecord {
  std::vector<std::string> Attributes;
  std::vector<std::string> Values;
};

// A body that cannot be used: nothing of it is stored.
void RefuseBody(rest::TRESTResponseInfo& AResponse, const std::string& AText) {
  AResponse.ResponseNo = 400;
  AResponse.ContentText = AText;
  AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
}

// Why a record's names or values cannot be stored, or "": a character that XML
// forbids could never be answered again in an XML body.
std::string RecordProblem(const TBodyRecord& ARecord, size_t ANumber) {
  const std::string record = "record " + std::to_string(ANumber);
  for (size_t i = 0; i < ARecord.Attributes.size(); ++i) {
    const std::string& name = ARecord.Attributes[i];
    if (const size_t bad = common::FindXmlForbiddenChar(name); bad != std::string::npos)
      return "Invalid request: an attribute name of " + record + " holds the control character " +
             ByteText(static_cast<unsigned char>(name[bad]));
    const std::string& value = i < ARecord.Values.size() ? ARecord.Values[i] : std::string();
    if (const size_t bad = common::FindXmlForbiddenChar(value); bad != std::string::npos)
      return "Invalid request: the value of \"" + name + "\" in " + record +
             " holds a character that XML does not allow (" +
             ByteText(static_cast<unsigned char>(value[bad])) + " at position " + std::to_string(bad) + ")";
  }
  return "";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first percent escape of a raw part of the request target that is not
// "%" and two hexadecimal digits, or "".
std::string BrokenEscape(std::string_view ARaw) {
  for (size_t i = ARaw.find('%'); i != std::string_view::npos; i = ARaw.find('%', i + 1)) {
    if (i + 2 >= ARaw.size() || HexDigit(ARaw[i + 1]) < 0 || HexDigit(ARaw[i + 2]) < 0)
      return std::string(ARaw.substr(i, 3));
    i += 2;
  }
  return "";
}

// One decoded part of the request target (the path, a query parameter's name
// or value) read as the UTF-8 it must be, into the single-byte text the
// server keeps. Returns why it cannot be, or "".
std::string ReadTargetPart(const std::string& ADecoded, const std::string& AWhat, std::string& AText) {
  if (std::string problem = common::RequestTextProblem(ADecoded, AWhat); !problem.empty()) return problem;
  AText = common::Utf8ToCp1252(ADecoded);
  return "";
}

// The path and query of a request as the handler reads them.
struct TRequestTarget {
  std::string Path;
  THttpHeaders Params;

  // The first parameter of the name, ignoring letter case; empty when absent.
  std::string Param(std::string_view AName) const {
    for (const auto& [name, value] : Params)
      if (common::SameText(name, AName)) return value;
    return "";
  }
};

// The target of a request, from what the listener decoded; returns why it
// cannot be read, or "". The listener keeps a broken escape as it was sent,
// so those are looked for in the target as sent.
std::string ReadTarget(const THttpRequestInfo& ARequest, TRequestTarget& ATarget) {
  const std::string_view uri = ARequest.URI;
  if (std::string broken = BrokenEscape(uri.substr(0, uri.find('?'))); !broken.empty())
    return "Invalid request: the path holds a broken percent escape (\"" + broken + "\")";
  for (const std::string& item : common::SplitText(ARequest.QueryString, '&')) {
    if (std::string broken = BrokenEscape(item); !broken.empty())
      return "Invalid request: the query parameter " + item.substr(0, item.find('=')) +
             " holds a broken percent escape (\"" + broken + "\")";
  }
  std::string problem = ReadTargetPart(ARequest.Document, "the path", ATarget.Path);
  for (const auto& [rawName, rawValue] : ARequest.Params) {
    if (!problem.empty()) break;
    std::string name;
    std::string value;
    problem = ReadTargetPart(rawName, "a query parameter's name", name);
    if (problem.empty()) problem = ReadTargetPart(rawValue, "the query parameter " + name, value);
    ATarget.Params.emplace_back(std::move(name), std::move(value));
  }
  return problem;
}

// A request that the server's stop, or its client's leaving, cancelled.
void AnswerCancelled(THttpResponseInfo& AResponse, const std::string& AMethod, const std::string& ARemote,
                     const common::ERunCancelled& ACancel) {
  AddHistoryLine(RESTHistory, AMethod, ARemote,
                 ACancel.ClientGone() ? "503 - Cancelled: the client has gone" : "503 - Cancelled by the shut-down");
  Info(3, std::string("Failure: 503 - ") + ACancel.what());
  SetText(AResponse, 503, ACancel.what());
}

// The one place where a business object is bound to a connection.
void BindToConnection(rest::TAbstractRESTBO& ABO, dataaccess::TRdaDBWrapper* AConnection) {
  if (auto* decorator = dynamic_cast<rest::TV8RESTBODecorator*>(ABO.FDecorator.get()))
    decorator->FAdapter = AConnection;
  else
    ABO.FDecorator = std::make_unique<rest::TV8RESTBODecorator>(&ABO, AConnection);
}

// The resource of a decoded path: the path is exactly "/v1/rest/" and the
// resource name, so that a front end's rules for these paths mean what they
// say; any other path names none ("").
std::string ResourceOf(std::string_view APath) {
  constexpr std::string_view kPrefix = "/v1/rest/";
  if (!APath.starts_with(kPrefix)) return "";
  const std::string_view name = APath.substr(kPrefix.size());
  return name.find('/') == std::string_view::npos ? std::string(name) : "";
}

}  // namespace

std::span<const TServedRepresentation> ServedRepresentations() {
  static constexpr TServedRepresentation kServed[] = {
      {common::TAcceptType::atXML, "application/xml"},
      {common::TAcceptType::atJSON, "application/json"},
      {common::TAcceptType::atCSV, "application/csv"},
  };
  return kServed;
}

std::string ServedMediaTypes(std::string_view ASeparator) {
  std::string text;
  for (const TServedRepresentation& served : ServedRepresentations()) {
    if (!text.empty()) text += ASeparator;
    text += served.MediaType;
  }
  return text;
}

std::optional<common::TAcceptType> NegotiateReadRepresentation(std::string_view AAccept) {
  const common::TAcceptType named = common::NamedRecordRepresentation(AAccept, true);
  if (named != common::TAcceptType::atNone) return named;
  if (common::Trim(AAccept).empty()) return common::TAcceptType::atXML;
  for (size_t begin = 0;;) {
    const size_t end = AAccept.find(',', begin);
    if (TakesServedType(AAccept.substr(begin, end == std::string_view::npos ? end : end - begin)))
      return common::TAcceptType::atXML;
    if (end == std::string_view::npos) return std::nullopt;
    begin = end + 1;
  }
}

std::span<const TRESTQueryKey> RESTQueryKeys() {
  // clang-format off
  static const TRESTQueryKey kKeys[] = {
      {"cols",    &TRESTCall::Cols,    "The columns to answer or write, separated by commas; a name in double quotes may hold a comma."},
      {"filters", &TRESTCall::Filters, "Filters separated by semicolons, each column,operator,value; IN and OS take several values (column,IN,v1,v2,...)."},
      {"sorts",   &TRESTCall::Sorts,   "Accepted and read, but the records are not sorted by it."},
      {"start",   &TRESTCall::Start,   "The number of the first record to answer, from 1."},
      {"limit",   &TRESTCall::Limit,   "The greatest number of records to answer; 0 or none answers all."},
  };
  // clang-format on
  return kKeys;
}

std::string TakePathSegment(std::string& APath) {
  if (APath.empty() || APath[0] != '/') return "";
  std::string rest = APath.substr(1);
  const size_t end = rest.find_first_of("/?");
  if (end == std::string::npos || end + 1 >= rest.size()) {
    APath.clear();
    return rest;
  }
  APath = rest.substr(end);
  rest.resize(end);
  return rest;
}

namespace {

// What the answer to a body's records begins and ends with in its representation.
std::string RecordsAnswerOpening(rest::TAbstractRESTBO& ABO, common::TAcceptType AType) {
  if (AType == common::TAcceptType::atXML) return "<" + ABO.PluralName() + ">";
  if (AType == common::TAcceptType::atJSON) return "{\"" + ABO.PluralName() + "\":[";
  return {};
}
std::string RecordsAnswerClosing(rest::TAbstractRESTBO& ABO, common::TAcceptType AType) {
  if (AType == common::TAcceptType::atXML) return "</" + ABO.PluralName() + ">";
  if (AType == common::TAcceptType::atJSON) return "]}";
  return {};
}

}  // namespace

void WriteBodyRecords(rest::TAbstractRESTBO& ABO, const TRESTCall& ACall,
                      rest::TRESTResponseInfo& AResponse) {
  const std::string format = rest::FormatCodeToName(ACall.Representation);
  // The Accept header names the body's representation too; one that names
  // none is the client's to mend, not a failure of the server.
  if (format.empty()) {
    RefuseBody(AResponse, "Invalid request: the Accept header names no representation to read the body in; "
                          "the representations read are " + ServedMediaTypes(", "));
    return;
  }
  // The body is read whole before any record is stored: a body that turns
  // out broken part-way stores nothing.
  if (common::Trim(ACall.Body).empty()) {
    RefuseBody(AResponse, "Invalid request: the body is empty");
    return;
  }
  // A body is UTF-8, as the path and query are; each value is then brought to the
  // code page the store keeps (BodyRecordToCodePage).
  if (const size_t bad = common::FindInvalidUtf8(ACall.Body); bad != std::string::npos) {
    RefuseBody(AResponse, "Invalid request: the body is not UTF-8 (byte " +
                              ByteText(static_cast<unsigned char>(ACall.Body[bad])) + " at position " +
                              std::to_string(bad) + ")");
    return;
  }
  std::vector<TBodyRecord> records;
  try {
    std::istringstream stream(ACall.Body);
    std::unique_ptr<common::TDeserializer> deserializer = common::DeserializerFactory().CreateDeserializer(
        format, stream, ABO.PluralName(), ABO.SingularName());
    if (!deserializer) throw common::Exception("No reader for the representation " + format);
    deserializer->ResolveEscapesAsUtf8(true);
    for (deserializer->First(); !deserializer->EndOfCollection(); deserializer->Next()) {
      TBodyRecord& record = records.emplace_back();
      rest::TAbstractRESTBO::ReadBodyRecord(*deserializer, record.Attributes, record.Values);
    }
    deserializer->RequireWholeBody();
  } catch (const common::ESerializerSyntaxError& e) {
    RefuseBody(AResponse, "Invalid request: the body cannot be read as " + format + " (" + e.what() + ")");
    return;
  } catch (const common::ESerializerException& e) {
    RefuseBody(AResponse, "Invalid request: the body cannot be read as " + format + " (" + e.what() + ")");
    return;
  }
  if (records.empty()) {
    RefuseBody(AResponse, "Invalid request: the body holds no record");
    return;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    std::string problem = RecordProblem(records[i], i + 1);
    if (problem.empty())
      problem = rest::TAbstractRESTBO::BodyRecordToCodePage(records[i].Attributes, records[i].Values, i + 1);
    if (problem.empty()) problem = ABO.BodyRecordProblem(records[i].Attributes, records[i].Values, i + 1);
    if (!problem.empty()) {
      RefuseBody(AResponse, problem);
      return;
    }
  }
  const common::TAcceptType type = ACall.Representation;
  AResponse.ContentText = RecordsAnswerOpening(ABO, type);
  for (TBodyRecord& record : records) {
    // A stopping server ends the request between two records; what the
    // records before did is then not finished (a held document is not written).
    common::CheckRunCancelled();
    ABO.SetAttributeValues(std::move(record.Attributes), std::move(record.Values));
    // A record that fails keeps what the records before it stored and
    // answered, so that a client does not send them again.
    try {
      if (ACall.Method == "POST")
        ABO.CreateRow(AResponse);
      else
        ABO.UpdateRow(AResponse);
    } catch (const script::ETarvexScriptException& e) {
      common::LogException(e, Area());
      ABO.RecordOutcome(e.HTTPErrorCode, e.HTTPErrorMessage + "  " + e.what(), AResponse);
    } catch (const std::exception& e) {
      common::LogException(e, Area());
      ABO.RecordOutcome(500, "Error processing request", AResponse);
    }
  }
  // The last record's run may have been the one cancelled.
  common::CheckRunCancelled();
  AResponse.ContentText += RecordsAnswerClosing(ABO, type);
  AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
}

// ---- The Retail Pro 8 resources ----

int32_t TV8RESTResources::ResourceType(const std::string& AResource) {
  return rest::ResourceNameToBOType(AResource);
}

void TV8RESTResources::CallResource(int32_t AType, TTarvexAuthentication& ASession, const TRESTCall& ACall,
                                    rest::TRESTResponseInfo& AResponse) {
  std::unique_ptr<rest::TAbstractRESTBO> bo = rest::BOFactory().BOforType(AType);
  dataaccess::TRdaDBWrapper* connection = SessionRdaDB(ASession.RdaDb());
  if (!connection) throw common::Exception("The session has no Retail Pro connection");
  BindToConnection(*bo, connection);
  TScriptSessionView sessionView(ASession);
  bo->FAuthentication = &sessionView;
  bo->SetFormat(ACall.Representation);
  bo->SetAttributeList(ACall.Cols);
  bo->SetFilterList(ACall.Filters);
  bo->SetSortList(ACall.Sorts);
  bo->SetStart(ACall.Start);
  bo->SetLimit(ACall.Limit);
  Info(3, "Resource:    " + ACall.Resource);
  if (common::GetLogLevel() > 3) {
    Info(4, "Columns:     " + ACall.Cols);
    Info(4, "Filters:     " + ACall.Filters);
    Info(4, "Sorts:       " + ACall.Sorts);
  }
  if (ACall.Method == "GET" || ACall.Method == "DELETE") {
    Info(8, "Calling resource...");
    if (ACall.Method == "GET")
      bo->ReadRows(AResponse);
    else
      bo->DeleteRow(AResponse);
  } else {
    // The records of one body change held documents all or not at all, and
    // each held document once.
    dataaccess::documents::THeldWork held(*connection);
    WriteBodyRecords(*bo, ACall, AResponse);
    if (const std::optional<dataaccess::documents::THeldWork::TFailure> failure = held.Complete()) {
      // Nothing of the body is kept: answered as one record that failed.
      AResponse.ResponseNo = failure->Status;
      AResponse.ContentText = RecordsAnswerOpening(*bo, ACall.Representation) + failure->Message + "\r\r" +
                              RecordsAnswerClosing(*bo, ACall.Representation);
      AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
    }
  }
  // A read cut short answers as cancelled, not with what it had read so far;
  // a body's records once written are answered as written (WriteBodyRecords
  // ends a cancelled body before its documents are written), and so is a
  // delete (DeleteRow runs it to its end once it started).
  if (ACall.Method == "GET") common::CheckRunCancelled();
  bo->FAuthentication = nullptr;
  Info(8, "Returned from resource call.");
}

// ---- The handler ----

TRESTHandler::TRESTHandler(TSessionList& ASessions, TRESTResources& AResources)
    : FSessions(ASessions), FResources(AResources) {}

TCommandHandler TRESTHandler::Handler() {
  return [this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
    HandleCommandGet(ARequest, AResponse);
  };
}

TBodyAdmission TRESTHandler::BodyWanted(const THttpRequestInfo& AHead) const {
  if (FV2Handler && TV2Handler::Serves(AHead.Document)) return FV2Handler->BodyWanted(AHead);
  if (AHead.Command != "POST" && AHead.Command != "PUT") return false;
  // A log-in reads its headers only.
  if (AHead.Command == "POST" && ResourceOf(AHead.Document) == kAuthResource) return false;
  const std::string token = AHead.HeaderValue("tvx-auth-token");
  return !token.empty() && FSessions.HasSession(token);
}

void TRESTHandler::HandleCommandGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  if (FV2Handler && TV2Handler::Serves(ARequest.Document)) return FV2Handler->Handle(ARequest, AResponse);
  common::LogEnter(9, Area());
  RESTServerStats.Connections++;
  std::string method;
  // What the request statistics count it under; clients cannot add to these.
  std::string resourceLabel = "other";
  // Counted out however the request ends.
  struct TCountOut {
    const THttpResponseInfo& Response;
    const std::string& Method;
    const std::string& Resource;
    std::chrono::steady_clock::time_point Started;
    ~TCountOut() {
      try {
        RequestStatistics.Record("rest", Resource, Method, Response.ResponseNo,
                                 std::chrono::steady_clock::now() - Started);
      } catch (...) {
        // Counting never fails a request.
      }
      RESTServerStats.Connections--;
      common::LogExit(9, Area());
    }
  } countOut{AResponse, method, resourceLabel, std::chrono::steady_clock::now()};
  RESTServerStats.Requests++;
  AResponse.ResponseNo = 500;
  std::string remote;
  try {
    remote = ARequest.RemoteIP;
    method = ARequest.Command;
    const std::string accept = ARequest.HeaderValue("Accept");
    TRequestTarget target;
    const std::string targetProblem = ReadTarget(ARequest, target);

    const std::string forwardedFor = ARequest.HeaderValue("X-Forwarded-For");
    const std::string forwardedProto = ARequest.HeaderValue("X-Forwarded-Proto");
    const bool forwarded = !forwardedFor.empty() && !forwardedProto.empty();
    const std::string origination = forwarded ? forwardedFor : remote;
    const std::string protocol = forwarded ? forwardedProto : ARequest.Version;
    Info(9, "Origination: " + origination);
    for (const auto& header : kFixedHeaders)
      AResponse.SetHeader(header[0], header[1] ? header[1] : AcceptHeaderValue());
    const common::TAcceptType representation = common::AcceptHeaderToType(accept);
    const std::optional<common::TAcceptType> readRepresentation = NegotiateReadRepresentation(accept);
    Info(3, "Remote host: " + origination);
    Info(3, "Protocol:    " + protocol);
    Info(3, "Accept:      " + accept);

    if (method != "GET" && method != "DELETE" && method != "POST" && method != "PUT") {
      AddHistoryLine(RESTHistory, method, remote, "405 - Method not allowed");
      SetText(AResponse, 405, "Method not allowed");
      AResponse.ContentType = "text/html";
    } else if (!targetProblem.empty()) {
      AddHistoryLine(RESTHistory, method, remote, "400 - " + targetProblem);
      SetText(AResponse, 400, targetProblem);
    } else {
      const std::string resource = ResourceOf(target.Path);
      if (ARequest.Document == kOpenAPIPath)
        resourceLabel = "openapi";
      else if (resource == kAuthResource)
        resourceLabel = kAuthResource;
      else if (FResources.ResourceType(resource) != 0)
        resourceLabel = common::LowerCase(common::Trim(resource));
      const std::string className = kMainFormClassName;
      Info(9, className + ":   Verb:           " + method, "");
      Info(9, className + ":   Representation: " + accept, "");
      Info(9, className + ":   Resource:       " + resource, "");
      Info(9, className + ":   Params:         ", "");

      const std::string token = ARequest.HeaderValue(kAuthTokenHeader);
      if (method == "GET" && ARequest.Document == kOpenAPIPath && !FOpenAPIDocument.empty()) {
        RESTServerStats.Successes++;
        AddHistoryLine(RESTHistory, method, remote, "OpenAPI: 200");
        SetText(AResponse, 200, FOpenAPIDocument);
        AResponse.ContentType = "application/json";
      } else if (method == "POST" && resource == kAuthResource) {
        const std::string username = ARequest.HeaderValue(kAuthUsernameHeader);
        const std::string password = ARequest.HeaderValue(kAuthPasswordHeader);
        const std::string workstation = ARequest.HeaderValue(kAuthWorkstationHeader);
        if (username.empty() || password.empty() || workstation.empty() || !token.empty()) {
          AddHistoryLine(RESTHistory, method, remote, "Auth: 400 - Invalid request");
          SetText(AResponse, 400, "Invalid request");
        } else {
          std::string newToken;
          int status = 401;
          FSessions.Authenticate(KeySettings().LoginKey, username, password, newToken, workstation, status,
                                 "", remote, TLoginChannel::REST);
          if (status == 200) {
            RESTServerStats.Successes++;
            AddHistoryLine(RESTHistory, method, remote, "Auth: 200");
            AResponse.ResponseNo = 200;
            AResponse.SetHeader(kAuthTokenHeader, newToken);
          } else {
            AddHistoryLine(RESTHistory, method, remote, "Auth: " + std::to_string(status) + " - " + newToken);
            SetText(AResponse, status, newToken);
          }
        }
      } else if (token.empty()) {
        AddHistoryLine(RESTHistory, method, remote, "401 - Not authenticated");
        SetText(AResponse, 401, "Not authenticated");
      } else if (std::shared_ptr<TTarvexAuthentication> session = FSessions.CheckAuthentication(token);
                 !session) {
        RESTServerStats.BadAuthTokens++;
        AddHistoryLine(RESTHistory, method, remote, "401 - Invalid auth token");
        SetText(AResponse, 401, "Invalid auth token");
      } else if (method == "DELETE" && resource == kAuthResource) {
        FSessions.Logout(token);
        AResponse.ResponseNo = 200;
      } else {
        for (size_t i = 0; i < target.Params.size(); ++i)
          Info(9,
               className + ":     " + std::to_string(i) + ". " + target.Params[i].first + "=" +
                   target.Params[i].second,
               "");
        const int32_t type = FResources.ResourceType(resource);
        if (type == 0) {
          RESTServerStats.Failures++;
          AddHistoryLine(RESTHistory, method, remote, "404 - Resource \"" + resource + "\" not found");
          SetText(AResponse, 404, "Resource not found");
        } else if (method == "GET" && !readRepresentation) {
          RESTServerStats.Failures++;
          AddHistoryLine(RESTHistory, method, remote, resource + ": 406 - " + StatusText(406));
          SetText(AResponse, 406, "Not acceptable: the representations served are " + ServedMediaTypes(", "));
        } else {
          TRESTCall call;
          call.Method = method;
          call.Resource = resource;
          call.Representation = method == "GET" ? *readRepresentation : representation;
          for (const TRESTQueryKey& key : RESTQueryKeys()) call.*key.Field = target.Param(key.Name);
          if (method == "POST" || method == "PUT") call.Body = ARequest.Body;
          rest::TRESTResponseInfo answer;
          answer.ResponseNo = 500;
          {
            // The requests of one session take turns on its connection.
            std::unique_lock turn = session->LockConnection();
            FResources.CallResource(type, *session, call, answer);
          }
          AResponse.ResponseNo = answer.ResponseNo;
          // A refusal for now says when to try again.
          if (answer.ResponseNo == 503 || answer.ResponseNo == 429)
            AResponse.SetHeader("Retry-After", std::to_string(FRetryAfter.count()));
          AResponse.ContentText = common::Cp1252ToUtf8(std::move(answer.ContentText));
          AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
          if (answer.ResponseNo == 200) {
            RESTServerStats.Successes++;
            Info(3, "Success.");
            AddHistoryLine(RESTHistory, method, remote, "200");
          } else {
            RESTServerStats.Failures++;
            const std::string text =
                std::to_string(answer.ResponseNo) + " - " + StatusText(answer.ResponseNo);
            // The reason the client is given, on one line and cut short: the log says why.
            std::string why = AResponse.ContentText.substr(0, 300);
            if (why.size() < AResponse.ContentText.size())
              while (!why.empty() && (static_cast<unsigned char>(why.back()) & 0x80)) why.pop_back();
            for (char& c : why)
              if (static_cast<unsigned char>(c) < 0x20) c = ' ';
            why = common::Trim(why);
            Info(3, "Failure: " + text + (why.empty() ? std::string() : ": " + why));
            AddHistoryLine(RESTHistory, method, remote, resource + ": " + text);
          }
        }
      }
    }
  } catch (const common::ERunCancelled& e) {
    AnswerCancelled(AResponse, method, remote, e);
  } catch (const std::exception& e) {
    if (common::RunsCancelled()) {
      // Whatever failed, it failed because the server is stopping.
      AnswerCancelled(AResponse, method, remote, common::ERunCancelled());
      return;
    }
    AddHistoryLine(RESTHistory, method, remote,
                   std::string("EXCEPTION: ") + common::ExceptionClassName(e) + " - " + e.what());
    common::LogException(e, Area());
  } catch (...) {
    AddHistoryLine(RESTHistory, method, remote, "EXCEPTION: unknown");
    common::LogError("unknown exception", Area());
  }
}

}  // namespace tarvex::server
