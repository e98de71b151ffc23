#pragma once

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

  // Header names match ignoring letter case; the first header of the name counts.
  bool HasHeader(std::string_view AName) const;
  // The value, or empty text when the header is absent.
  std::string HeaderValue(std::string_view AName) const;
  // The first query parameter of the name (ignoring letter case), or empty text.
  std::string ParamValue(std::string_view AName) const;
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

// The server certificate and private key (PEM files); relative names are taken
// from the current folder.
struct TTlsFiles {
  std::string CertificateFile = "tarvexcert.pem";
  std::string PrivateKeyFile = "tarvexkey.pem";
};

// One HTTP listener: a port, plain or TLS, and one handler that receives every
// method. Each connection is served on a thread of the listener's own pool.
// A handler that raises is logged ("HandleCommandError") and answered 500 with
// no content; connection failures are logged as "HandleException". Without a
// handler every request gets the default reply.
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
  mutable std::mutex FLock;
  uint16_t FDefaultPort = 0;
  std::string FBindAddress = "0.0.0.0";
  std::optional<TTlsFiles> FTls;
  std::unique_ptr<TRunning> FRunning;
};

}  // namespace tarvex::server
