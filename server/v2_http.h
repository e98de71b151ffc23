#pragma once

#include "server/http_listener.h"

namespace tarvex::server {

// What HTTP asks of the second REST API's answers beyond their bodies.

// The GET that a HEAD asks for: the same answer, whose body the connection
// leaves out (RFC 9110 9.3.2).
THttpRequestInfo V2GetOfHead(const THttpRequestInfo& AHead);

// The challenge of a 401 (RFC 9110 15.5.2, RFC 6750 3): Bearer, and
// error="invalid_token" when the request sent a token that opens no session.
void V2SetChallenge(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);

// A GET whose If-None-Match names the answer's ETag (or is "*") is answered
// 304 with the ETag and no body (RFC 9110 13.1.2: weak comparison); an
// answer other than 200, or without an ETag, is left as it is.
void V2AnswerNotModified(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);

}  // namespace tarvex::server
