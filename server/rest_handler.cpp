#include "server/rest_handler.h"

#include <Poco/Net/HTTPResponse.h>

#include <exception>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "common/exception.h"
#include "common/logging.h"
#include "common/serializer.h"
#include "common/text.h"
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

namespace tarvex::server {
namespace {

const std::string& Area() {
  static const std::string area = std::string(kMainFormClassName) + ".FRESTServerCommandGet";
  return area;
}

void Info(int ALevel, const std::string& AText, const std::string& AArea = Area()) {
  common::LogMsg(ALevel, AText, common::kLogInfo, AArea);
}

void SetText(THttpResponseInfo& AResponse, int AStatus, const std::string& AText) {
  AResponse.ResponseNo = AStatus;
  AResponse.ContentText = AText;
  AResponse.ContentLength = static_cast<int64_t>(AText.size());
}

std::string StatusText(int AStatus) {
  return Poco::Net::HTTPResponse::getReasonForStatus(
      static_cast<Poco::Net::HTTPResponse::HTTPStatus>(AStatus));
}

// The fixed headers of every answer, in their order.
constexpr const char* kFixedHeaders[][2] = {
    {"Server", "TARVEX"},
    {"X-Powered-By", "Retail Pro 8"},
    {"Accept", "application/xml,application/json,application/csv"},
    {"Accept-Charset", "utf-8, iso-8859-1, iso-8859-5, unicode-1-1;q=0.8"},
    {"Allow", "DELETE,GET,POST,PUT"},
    {"Cache-Control", "no-transform"},
    {"Connection", "keep-alive"},
};

// One record of a POST or PUT body, read before any is stored.
struct TBodyRecord {
  std::vector<std::string> Attributes;
  std::vector<std::string> Values;
};

// A body that cannot be read: nothing of it is stored.
void RefuseBody(rest::TRESTResponseInfo& AResponse, const std::string& AReason) {
  AResponse.ResponseNo = 400;
  AResponse.ContentText = "Invalid request: the body cannot be read (" + AReason + ")";
  AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
}

// The one place where a business object is bound to a connection.
void BindToConnection(rest::TAbstractRESTBO& ABO, dataaccess::TRdaDBWrapper* AConnection) {
  if (auto* decorator = dynamic_cast<rest::TV8RESTBODecorator*>(ABO.FDecorator.get()))
    decorator->FAdapter = AConnection;
  else
    ABO.FDecorator = std::make_unique<rest::TV8RESTBODecorator>(&ABO, AConnection);
}

// The resource of what is left of the path: the text after its last "/", without a query.
std::string ResourceOf(std::string APath) {
  const size_t query = APath.find('?');
  if (query != std::string::npos) APath.resize(query);
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

}  // namespace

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

void WriteBodyRecords(rest::TAbstractRESTBO& ABO, const TRESTCall& ACall,
                      rest::TRESTResponseInfo& AResponse) {
  const std::string format = rest::FormatCodeToName(ACall.Representation);
  if (format.empty())
    throw common::Exception("No reader for the request body's representation: send it as XML, JSON or CSV");
  // The body is read whole before any record is stored: a body that turns
  // out broken part-way stores nothing.
  std::vector<TBodyRecord> records;
  try {
    std::istringstream stream(ACall.Body);
    std::unique_ptr<common::TDeserializer> deserializer = common::DeserializerFactory().CreateDeserializer(
        format, stream, ABO.PluralName(), ABO.SingularName());
    if (!deserializer) throw common::Exception("No reader for the representation " + format);
    for (deserializer->First(); !deserializer->EndOfCollection(); deserializer->Next()) {
      TBodyRecord& record = records.emplace_back();
      rest::TAbstractRESTBO::ReadBodyRecord(*deserializer, record.Attributes, record.Values);
    }
  } catch (const common::ESerializerSyntaxError& e) {
    RefuseBody(AResponse, e.what());
    return;
  } catch (const common::ESerializerException& e) {
    RefuseBody(AResponse, e.what());
    return;
  }
  const common::TAcceptType type = ACall.Representation;
  if (type == common::TAcceptType::atXML)
    AResponse.ContentText = "<" + ABO.PluralName() + ">";
  else if (type == common::TAcceptType::atJSON)
    AResponse.ContentText = "{\"" + ABO.PluralName() + "\":[";
  for (TBodyRecord& record : records) {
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
  if (type == common::TAcceptType::atXML)
    AResponse.ContentText += "</" + ABO.PluralName() + ">";
  else if (type == common::TAcceptType::atJSON)
    AResponse.ContentText += "]}";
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
    WriteBodyRecords(*bo, ACall, AResponse);
  }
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

bool TRESTHandler::BodyWanted(const THttpRequestInfo& AHead) const {
  if (AHead.Command != "POST" && AHead.Command != "PUT") return false;
  std::string path = AHead.Document;
  TakePathSegment(path);
  TakePathSegment(path);
  // A log-in reads its headers only.
  if (AHead.Command == "POST" && ResourceOf(path) == "auth") return false;
  const std::string token = AHead.HeaderValue("tvx-auth-token");
  return !token.empty() && FSessions.HasSession(token);
}

void TRESTHandler::HandleCommandGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  common::LogEnter(9, Area());
  RESTServerStats.Connections++;
  // Counted out however the request ends.
  struct TCountOut {
    ~TCountOut() {
      RESTServerStats.Connections--;
      common::LogExit(9, Area());
    }
  } countOut;
  RESTServerStats.Requests++;
  AResponse.ResponseNo = 500;
  std::string method;
  std::string remote;
  try {
    remote = ARequest.RemoteIP;
    method = ARequest.Command;
    const std::string accept = ARequest.HeaderValue("Accept");
    std::string path = ARequest.Document;
    TakePathSegment(path);
    TakePathSegment(path);

    const std::string forwardedFor = ARequest.HeaderValue("X-Forwarded-For");
    const std::string forwardedProto = ARequest.HeaderValue("X-Forwarded-Proto");
    const bool forwarded = !forwardedFor.empty() && !forwardedProto.empty();
    const std::string origination = forwarded ? forwardedFor : remote;
    const std::string protocol = forwarded ? forwardedProto : ARequest.Version;
    Info(9, "Origination: " + origination);
    for (const auto& header : kFixedHeaders) AResponse.SetHeader(header[0], header[1]);
    const common::TAcceptType representation = common::AcceptHeaderToType(accept);
    Info(3, "Remote host: " + origination);
    Info(3, "Protocol:    " + protocol);
    Info(3, "Accept:      " + accept);

    if (method != "GET" && method != "DELETE" && method != "POST" && method != "PUT") {
      AddHistoryLine(RESTHistory, method, remote, "405 - Method not allowed");
      SetText(AResponse, 405, "Method not allowed");
      AResponse.ContentType = "text/html";
    } else {
      const std::string resource = ResourceOf(path);
      const std::string className = kMainFormClassName;
      Info(9, className + ":   Verb:           " + method, "");
      Info(9, className + ":   Representation: " + accept, "");
      Info(9, className + ":   Resource:       " + resource, "");
      Info(9, className + ":   Params:         ", "");

      const std::string token = ARequest.HeaderValue("tvx-auth-token");
      if (method == "POST" && resource == "auth") {
        const std::string username = ARequest.HeaderValue("tvx-auth-username");
        const std::string password = ARequest.HeaderValue("tvx-auth-password");
        const std::string workstation = ARequest.HeaderValue("tvx-auth-workstation");
        if (username.empty() || password.empty() || workstation.empty() || !token.empty()) {
          AddHistoryLine(RESTHistory, method, remote, "Auth: 400 - Invalid request");
          SetText(AResponse, 400, "Invalid request");
        } else {
          std::string newToken;
          int status = 401;
          FSessions.Authenticate(KeySettings().LoginKey, username, password, newToken, workstation, status,
                                 "", remote);
          if (status == 200) {
            RESTServerStats.Successes++;
            AddHistoryLine(RESTHistory, method, remote, "Auth: 200");
            AResponse.ResponseNo = 200;
            AResponse.SetHeader("tvx-auth-token", newToken);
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
      } else if (method == "DELETE" && resource == "auth") {
        FSessions.Logout(token);
        AResponse.ResponseNo = 200;
      } else {
        for (size_t i = 0; i < ARequest.Params.size(); ++i)
          Info(9,
               className + ":     " + std::to_string(i) + ". " + ARequest.Params[i].first + "=" +
                   ARequest.Params[i].second,
               "");
        const int32_t type = FResources.ResourceType(resource);
        if (type == 0) {
          RESTServerStats.Failures++;
          AddHistoryLine(RESTHistory, method, remote, "404 - Resource \"" + resource + "\" not found");
          SetText(AResponse, 404, "Resource not found");
        } else {
          TRESTCall call{method,
                         resource,
                         representation,
                         ARequest.ParamValue("cols"),
                         ARequest.ParamValue("filters"),
                         ARequest.ParamValue("sorts"),
                         ARequest.ParamValue("start"),
                         ARequest.ParamValue("limit"),
                         method == "POST" || method == "PUT" ? ARequest.Body : std::string()};
          rest::TRESTResponseInfo answer;
          answer.ResponseNo = 500;
          {
            // The requests of one session take turns on its connection.
            std::unique_lock turn = session->LockConnection();
            FResources.CallResource(type, *session, call, answer);
          }
          AResponse.ResponseNo = answer.ResponseNo;
          AResponse.ContentText = std::move(answer.ContentText);
          AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
          if (answer.ResponseNo == 200) {
            RESTServerStats.Successes++;
            Info(3, "Success.");
            AddHistoryLine(RESTHistory, method, remote, "200");
          } else {
            RESTServerStats.Failures++;
            const std::string text =
                std::to_string(answer.ResponseNo) + " - " + StatusText(answer.ResponseNo);
            Info(3, "Failure: " + text);
            AddHistoryLine(RESTHistory, method, remote, resource + ": " + text);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    AddHistoryLine(RESTHistory, method, remote,
                   std::string("EXCEPTION: ") + common::ExceptionClassName(e) + " - " + e.what());
    common::LogException(e, Area());
  } catch (...) {
    AddHistoryLine(RESTHistory, method, remote, "EXCEPTION: unknown");
    common::LogError("unknown exception", Area());
  }
}

}  // namespace tarvex::server
