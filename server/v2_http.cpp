/*
 * Gives the second REST API's answers what HTTP asks beyond their bodies: a HEAD turned into the
 * GET it stands for, the Bearer challenge of a 401, and the 304 a conditional GET earns.
 * V2AnswerNotModified works on an answer already built, so it runs after the handler has set the
 * status and headers.
 */
#include "server/v2_http.h"

#include <string>
#include <string_view>

#include "common/text.h"
#include "server/v2_handler.h"

namespace tarvex::server {
namespace {

// An entity tag without its weakness mark: W/"x" and "x" are one tag to If-None-Match.
std::string_view Opaque(std::string_view ATag) {
  // Only a leading W/ is cut, so W/"a" and "a" compare equal while the quotes stay part of the
  // tag.
  if (ATag.size() >= 2 && ATag[0] == 'W' && ATag[1] == '/') ATag.remove_prefix(2);
  return ATag;
}

}  // namespace

THttpRequestInfo V2GetOfHead(const THttpRequestInfo& AHead) {
  THttpRequestInfo get = AHead;
  get.Command = "GET";
  return get;
}

void V2SetChallenge(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  AResponse.SetHeader("WWW-Authenticate", V2Token(ARequest).empty() ? "Bearer" : "Bearer error=\"invalid_token\"");
}

void V2AnswerNotModified(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  if (AResponse.ResponseNo != 200) return;
  std::string tag;
  // When the answer holds several ETag headers, the last one is compared.
  for (const auto& [name, value] : AResponse.CustomHeaders)
    if (common::SameText(name, "ETag")) tag = value;
  // Several If-None-Match field lines are one list (RFC 9110 5.3).
  std::string wanted;
  for (const auto& [name, value] : ARequest.Headers)
    if (common::SameText(name, "If-None-Match")) wanted += (wanted.empty() ? "" : ",") + value;
  if (tag.empty() || common::Trim(wanted).empty()) return;
  // A lone "*" matches any answer that has an ETag; otherwise each listed tag is tried, e.g.
  // If-None-Match W/"v1", "v2" against ETag "v2" matches on the second item.
  bool matches = common::Trim(wanted) == "*";
  for (const std::string& listed : common::SplitText(wanted, ','))
    matches = matches || Opaque(common::Trim(listed)) == Opaque(tag);
  if (!matches) return;
  // The headers, the ETag among them, are kept; only the status and the body change.
  AResponse.ResponseNo = 304;
  AResponse.ContentType.clear();
  AResponse.ContentText.clear();
  AResponse.ContentLength = 0;
}

}  // namespace tarvex::server
