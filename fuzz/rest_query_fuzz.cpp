// Feeds arbitrary bytes to the REST API as the query of a request target: the
// listener's decoding of the target, the handler's reading of it (broken
// escapes, control characters, UTF-8) and the business object's reading of
// its cols, filters, sorts, start and limit. Every query is either refused
// with a text that says why or read; nothing may crash, hang or grow.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "rest/abstract_rest_bo.h"
#include "rest/bo_factory.h"
#include "rest/name_tables.h"
#include "server/http_connection.h"
#include "server/rest_handler.h"
#include "server/sessions.h"
#include "server/user_data_cipher.h"

using namespace tarvex;
using namespace tarvex::server;

namespace {

// No resource is ever reached without a log-in: the handler's part is the target.
class TNoResources : public TRESTResources {
 public:
  int32_t ResourceType(const std::string& AResource) override { return rest::ResourceNameToBOType(AResource); }
  void CallResource(int32_t, TTarvexAuthentication&, const TRESTCall&, rest::TRESTResponseInfo&) override {
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    rest::RegisterRESTBOClasses();
    return true;
  }();
  (void)registered;
  static TSessionList sessions(nullptr, [] { return TConfigSnapshot(); }, UserDataCipher());
  static TNoResources resources;
  static TRESTHandler handler(sessions, resources);

  const std::string query(reinterpret_cast<const char*>(data), size);
  THttpHead head;
  head.Method = "GET";
  head.Target = "/v1/rest/customer?" + query;
  head.Version = "HTTP/1.1";
  head.Headers = {{"Host", "t"}};
  THttpRequestInfo request = RequestInfoOf(head, "127.0.0.1");

  THttpResponseInfo answer;
  handler.HandleCommandGet(request, answer);
  // Without a token the answer is a refusal that says why: the target's fault, or the missing log-in.
  if (answer.ResponseNo != 400 && answer.ResponseNo != 401) std::abort();
  if (answer.ContentText.empty()) std::abort();

  // The business object's reading of the keys, as a logged-in request would reach it.
  std::unique_ptr<rest::TAbstractRESTBO> bo = rest::BOFactory().BOforType(rest::ResourceNameToBOType("customer"));
  if (!bo) std::abort();
  bo->SetAttributeList(request.ParamValue("cols"));
  bo->SetFilterList(request.ParamValue("filters"));
  bo->SetSortList(request.ParamValue("sorts"));
  bo->SetStart(request.ParamValue("start"));
  bo->SetLimit(request.ParamValue("limit"));
  // A fault is named as a refusal is.
  if (!bo->FilterProblem().empty() && bo->FilterProblem().rfind("Invalid request: ", 0) != 0) std::abort();
  return 0;
}
