#include "server/rest_handler.h"

#include <Poco/Net/HTTPResponse.h>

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

// A byte as the messages name it: "0x1F".
std::string ByteText(unsigned char AByte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[AByte >> 4] + kHex[AByte & 15];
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

// One part of the request target (the path, a query parameter's name or
// value) decoded: its percent escapes resolved and its UTF-8 read as the
// single-byte text the server keeps. Returns why it cannot be, or "".
std::string DecodeTargetPart(std::string_view ARaw, bool APlusIsBlank, const std::string& AWhat,
                             std::string& AText) {
  std::string bytes;
  bytes.reserve(ARaw.size());
  for (size_t i = 0; i < ARaw.size(); ++i) {
    const char c = ARaw[i];
    if (c == '%') {
      const bool whole = i + 2 < ARaw.size();
      const int hi = whole ? HexDigit(ARaw[i + 1]) : -1;
      const int lo = whole ? HexDigit(ARaw[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return "Invalid request: " + AWhat + " holds a broken percent escape (\"" +
               std::string(ARaw.substr(i, 3)) + "\")";
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += (APlusIsBlank && c == '+') ? ' ' : c;
    }
  }
  if (const size_t bad = common::FindXmlForbiddenChar(bytes); bad != std::string::npos)
    return "Invalid request: " + AWhat + " holds the control character " +
           ByteText(static_cast<unsigned char>(bytes[bad]));
  if (const size_t bad = common::FindInvalidUtf8(bytes); bad != std::string::npos)
    return "Invalid request: " + AWhat + " is not UTF-8 (byte " +
           ByteText(static_cast<unsigned char>(bytes[bad])) + " at position " + std::to_string(bad) +
           " of its decoded text)";
  AText = common::Utf8ToCp1252(bytes);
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

// Decodes the target as sent; returns why it cannot be, or "".
std::string DecodeTarget(const std::string& AURI, TRequestTarget& ATarget) {
  const size_t query = AURI.find('?');
  std::string problem =
      DecodeTargetPart(std::string_view(AURI).substr(0, query), false, "the path", ATarget.Path);
  if (!problem.empty() || query == std::string::npos) return problem;
  for (const std::string& item : common::SplitText(std::string_view(AURI).substr(query + 1), '&')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string name;
    std::string value;
    problem = DecodeTargetPart(std::string_view(item).substr(0, eq), true, "a query parameter's name", name);
    if (problem.empty() && eq != std::string::npos)
      problem =
          DecodeTargetPart(std::string_view(item).substr(eq + 1), true, "the query parameter " + name, value);
    if (!problem.empty()) return problem;
    ATarget.Params.emplace_back(std::move(name), std::move(value));
  }
  return "";
}

// A request that the server's stop cancelled.
void AnswerCancelled(THttpResponseInfo& AResponse, const std::string& AMethod, const std::string& ARemote,
                     const std::string& AText) {
  AddHistoryLine(RESTHistory, AMethod, ARemote, "503 - Cancelled by the shut-down");
  Info(3, "Failure: 503 - " + AText);
  SetText(AResponse, 503, AText);
}

// The one place where a business object is bound to a connection.
void BindToConnection(rest::TAbstractRESTBO& ABO, dataaccess::TRdaDBWrapper* AConnection) {
  if (auto* decorator = dynamic_cast<rest::TV8RESTBODecorator*>(ABO.FDecorator.get()))
    decorator->FAdapter = AConnection;
  else
    ABO.FDecorator = std::make_unique<rest::TV8RESTBODecorator>(&ABO, AConnection);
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
  if (common::Trim(ACall.Body).empty()) {
    RefuseBody(AResponse, "Invalid request: the body is empty");
    return;
  }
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
    if (std::string problem = RecordProblem(records[i], i + 1); !problem.empty()) {
      RefuseBody(AResponse, problem);
      return;
    }
  }
  const common::TAcceptType type = ACall.Representation;
  if (type == common::TAcceptType::atXML)
    AResponse.ContentText = "<" + ABO.PluralName() + ">";
  else if (type == common::TAcceptType::atJSON)
    AResponse.ContentText = "{\"" + ABO.PluralName() + "\":[";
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
  // A run cut short answers as cancelled, not with what it had done so far.
  common::CheckRunCancelled();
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
    TRequestTarget target;
    const std::string targetProblem = DecodeTarget(ARequest.URI, target);
    std::string path = target.Path;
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
    } else if (!targetProblem.empty()) {
      AddHistoryLine(RESTHistory, method, remote, "400 - " + targetProblem);
      SetText(AResponse, 400, targetProblem);
    } else {
      const size_t query = path.find('?');
      if (query != std::string::npos) path.resize(query);
      const size_t slash = path.rfind('/');
      const std::string resource = slash == std::string::npos ? path : path.substr(slash + 1);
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
        } else {
          TRESTCall call{method,
                         resource,
                         representation,
                         target.Param("cols"),
                         target.Param("filters"),
                         target.Param("sorts"),
                         target.Param("start"),
                         target.Param("limit"),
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
  } catch (const common::ERunCancelled& e) {
    AnswerCancelled(AResponse, method, remote, e.what());
  } catch (const std::exception& e) {
    if (common::RunsCancelled()) {
      // Whatever failed, it failed because the server is stopping.
      AnswerCancelled(AResponse, method, remote, common::ERunCancelled().what());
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
