#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/conversion_errors.h"
#include "common/exception.h"
#include "script/script_limits.h"

namespace tarvex::server {

// The declaring macro names its base twice, so the base goes by a plain name.
using TListenerExceptionBase = common::Exception;

// A port value outside 0..65535.
using common::ERangeError;
// A listener that could not start (port taken, certificate unreadable, ...).
TARVEX_EXCEPTION(EListenerError, TListenerExceptionBase);

using THttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What a request handler sees of one request.
struct THttpRequestInfo {
  // The method as sent ("GET", "POST", "PROPFIND" ...).
  std::string Command;
  // The request target as sent: path and query.
  std::string URI;
  // The path of the target, percent escapes decoded.
  std::string Document;
  // What follows the "?" of the target, as sent.
  std::string QueryString;
  // The query parameters in their order, decoded ("+" is a blank).
  THttpHeaders Params;
  // "HTTP/1.1" or "HTTP/1.0".
  std::string Version;
  std::string RemoteIP;
  THttpHeaders Headers;
  // The whole request body, as its bytes.
  std::string Body;
  // Whether the client still holds the connection open; empty means it does.
  std::function<bool()> ClientConnected;
  // The body is longer than the handler's bound for it (TBodyAdmission): it
  // was not read, and Body is empty.
  bool BodyTooLarge = false;

  // Header names match ignoring letter case; the first header of the name counts.
  bool HasHeader(std::string_view AName) const;
  // The value, or empty text when the header is absent.
  std::string HeaderValue(std::string_view AName) const;
  // The first query parameter of the name (ignoring letter case), or empty text.
  std::string ParamValue(std::string_view AName) const;
  // False once the client has closed its side of the connection.
  bool IsClientConnected() const { return !ClientConnected || ClientConnected(); }
};

// What a request handler fills in. Left as it is, it is the listener's default
// reply: 200 with no content.
struct THttpResponseInfo {
  int ResponseNo = 200;
  // The reason phrase; empty gives the standard one of ResponseNo.
  std::string ResponseText;
  // Empty with content present gives "text/html".
  std::string ContentType;
  // The body, as its bytes.
  std::string ContentText;
  // The Content-Length to declare, -1 for the length of ContentText. Only that
  // many bytes of ContentText are sent; a length beyond the content is cut to it,
  // so the client never waits for bytes that do not come.
  int64_t ContentLength = -1;
  // Further headers in their order.
  THttpHeaders CustomHeaders;

  // Sets a header, replacing one of the same name (ignoring letter case).
  void SetHeader(const std::string& AName, const std::string& AValue);
};

// Serves one request; runs on the connection's thread, several at once.
using TCommandHandler = std::function<void(const THttpRequestInfo&, THttpResponseInfo&)>;

// What the handler takes of a request's body, asked as soon as its head has
// come (the info holds all but the body). A request whose body it would not
// read is served at once without it, and its connection ends after the
// answer. A handler that bounds the body of this request (MaxBytes) answers a
// longer one itself: the request is served without it, marked BodyTooLarge,
// and its connection ends after the answer. Without a bound of its own the
// listener's MaxBodySize holds, and the listener answers 413.
struct TBodyAdmission {
  // A check that only says whether the body is read; implicit, so that such a
  // check returns its bool.
  TBodyAdmission(bool ARead = true) : Read(ARead) {}
  TBodyAdmission(bool ARead, int64_t AMaxBytes) : Read(ARead), MaxBytes(AMaxBytes) {}
  bool Read = true;
  // -1: the listener's MaxBodySize; a bound above it is the listener's.
  int64_t MaxBytes = -1;
};
// Runs on the listener's gate thread: quick, and never blocking.
using TBodyCheck = std::function<TBodyAdmission(const THttpRequestInfo&)>;

// The process's budget for request bodies: every body being received or
// served, on every listener. A body that does not fit is answered 503. 1 GiB
// unless the host sets it.
script::TMemoryBudget& RequestBodyBudget();

// The server certificate and private key (PEM files).
struct TTlsFiles {
  std::string CertificateFile = "tarvexcert.pem";
  std::string PrivateKeyFile = "tarvexkey.pem";
};

// What one listener lets a client take before anyone has logged in. Every
// value is a setting (see server_settings.h); these are the defaults.
struct THttpListenerLimits {
  // The largest request body, counted as it arrives; a larger one is answered 413.
  int64_t MaxBodySize = 32 << 20;
  // The request line and headers together; a longer head is answered 431.
  int64_t MaxHeadSize = 64 << 10;
  // Header fields of one request (the HTTP library's own limit, set explicitly).
  int32_t MaxHeaderFields = 100;
  // Threads that serve requests; a request waits in the queue while all are busy.
  int32_t MaxThreads = 128;
  // Requests that wait for a thread; beyond them a request is answered 503.
  int32_t MaxQueued = 256;
  // Open connections, idle ones included; beyond them a new one is answered 503.
  int32_t MaxConnections = 4096;
  // The same for the connections from one address.
  int32_t MaxConnectionsPerAddress = 256;
  // From the connection's start (or a kept-alive connection's first byte) to
  // the end of the request head.
  std::chrono::milliseconds HeadTimeout{10'000};
  // From the end of the head to the end of the body.
  std::chrono::milliseconds BodyTimeout{120'000};
  // Bytes a second a body must keep on average once HeadTimeout has passed
  // since its head; a slower one is cut. 0: no minimum.
  int64_t MinBodyRate = 1024;
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds IdleTimeout{15'000};
  // How long a thread that answered a kept-alive plain connection waits on it
  // for its next request, served then by that thread without the gate's
  // hand-over; 0: none. Only while no request waits for a thread, and by at
  // most half the threads at once.
  std::chrono::microseconds NextRequestWait{1000};
  // Each single send on a connection.
  std::chrono::milliseconds SocketTimeout{30'000};
  // A whole answer, from its first byte sent to its last.
  std::chrono::milliseconds AnswerTimeout{120'000};
  // Bytes the bodies of this listener may take together of the process's
  // body budget, so that one listener's clients cannot starve the others'.
  int64_t BodyMemoryShare = int64_t{512} << 20;
  // Bytes the bodies from one client address may take together on this listener.
  int64_t AddressBodyMemory = int64_t{128} << 20;
};

// One HTTP listener: a port, plain or TLS, and one handler that receives every
// method. A connection holds no thread while it is idle or still sending (its
// TLS handshake, its head, its body); each whole request runs on a thread of
// the listener's own pool. A handler that raises is logged
// ("HandleCommandError") and answered 500 with no content. Without a handler
// every request gets the default reply.
class THttpListener {
 public:
  explicit THttpListener(TCommandHandler AHandler = {});
  // Deactivates.
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  // The port of the next activation; 0 takes a free one. Outside 0..65535
  // raises ERangeError and keeps the port.
  void SetDefaultPort(int64_t APort);
  uint16_t DefaultPort() const;
  // The local address to listen on: every interface ("0.0.0.0") unless set.
  void SetBindAddress(const std::string& AAddress);
  // TLS with these files from the next activation on; nullopt for plain HTTP.
  void SetTls(std::optional<TTlsFiles> AFiles);
  bool UsesTls() const;
  // The body check of the next activation; without one every body is read.
  void SetBodyCheck(TBodyCheck ACheck);
  // The limits of the next activation.
  void SetLimits(const THttpListenerLimits& ALimits);
  THttpListenerLimits Limits() const;

  // Starts listening; does nothing when active. Raises when the port cannot be
  // taken or the TLS files cannot be loaded, and stays inactive then.
  void Activate();
  // Closes the connections and waits for their threads; does nothing when inactive.
  void Deactivate();
  bool Active() const;
  // The port listened on (the one taken when 0 was asked); 0 when inactive.
  uint16_t BoundPort() const;

 private:
  struct TRunning;

  TCommandHandler FHandler;
  TBodyCheck FBodyCheck;
  mutable std::mutex FLock;
  uint16_t FDefaultPort = 0;
  std::string FBindAddress = "0.0.0.0";
  std::optional<TTlsFiles> FTls;
  THttpListenerLimits FLimits;
  std::unique_ptr<TRunning> FRunning;
};

}  // namespace tarvex::server
