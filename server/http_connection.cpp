#include "server/http_connection.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string_view>

#include "common/logging.h"
#include "common/text.h"
#include "server/connection_gate.h"

namespace tarvex::server {
namespace {

using Poco::Net::HTTPResponse;
using TClock = TConnectionGate::TClock;

constexpr int kBadRequest = 400;
constexpr int kEntityTooLarge = 413;
constexpr int kNotImplemented = 501;
constexpr int kVersionNotSupported = 505;
// A chunk-size line or a trailer line longer than this is not HTTP.
constexpr size_t kMaxChunkLine = 1024;
constexpr int kMaxTrailerLines = 100;

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A broken escape is kept as it was sent rather than failing the request: the
// handler then answers it as the unknown path or value it is.
std::string PercentDecode(std::string_view AText, bool APlusIsBlank) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c == '%' && i + 2 < AText.size()) {
      int hi = HexValue(AText[i + 1]);
      int lo = HexValue(AText[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (APlusIsBlank && c == '+') ? ' ' : c;
  }
  return out;
}

THttpHeaders ParseQuery(std::string_view AQuery) {
  THttpHeaders params;
  for (const std::string& item : common::SplitText(AQuery, '&')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view name = std::string_view(item).substr(0, eq);
    std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(item).substr(eq + 1);
    params.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
  }
  return params;
}

// A line break inside a status line or header would end it early and let the
// rest be read as headers or as a body of its own.
std::string OneLine(std::string AText) {
  std::replace(AText.begin(), AText.end(), '\r', ' ');
  std::replace(AText.begin(), AText.end(), '\n', ' ');
  return AText;
}

// The session of one connection, with the byte-wise reads the body reader needs.
class TServerSession : public Poco::Net::HTTPServerSession {
 public:
  using HTTPServerSession::HTTPServerSession;
  int Get() { return get(); }
  int Peek() { return peek(); }
  int Read(char* ABuffer, std::streamsize ALength) { return read(ABuffer, ALength); }
  int Buffered() const { return buffered(); }
};

// The socket of AFd is shut down at the deadline unless the scope ends first.
class TArmedDeadline {
 public:
  TArmedDeadline(TConnectionGate& AGate, int AFd, std::chrono::milliseconds ATime)
      : FGate(AGate), FTicket(AGate.Arm(AFd, TClock::now() + ATime)) {}
  ~TArmedDeadline() { FGate.Disarm(FTicket); }
  TArmedDeadline(const TArmedDeadline&) = delete;
  TArmedDeadline& operator=(const TArmedDeadline&) = delete;

 private:
  TConnectionGate& FGate;
  uint64_t FTicket;
};

enum class TBodyResult { Complete, TooLarge, Broken };

TBodyResult ReadFixedBody(TServerSession& ASession, int64_t ALength, std::string& ABody) {
  ABody.resize(static_cast<size_t>(ALength));
  int64_t got = 0;
  while (got < ALength) {
    const int n = ASession.Read(ABody.data() + got, static_cast<std::streamsize>(std::min<int64_t>(
                                                           ALength - got, 1 << 20)));
    // The body ended before its declared length: nothing of it counts.
    if (n <= 0) return TBodyResult::Broken;
    got += n;
  }
  return TBodyResult::Complete;
}

// One line of the chunked framing (a size line or a trailer), without its line end.
bool ReadChunkLine(TServerSession& ASession, std::string& ALine) {
  ALine.clear();
  for (;;) {
    const int c = ASession.Get();
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '\n') break;
    if (ALine.size() >= kMaxChunkLine) return false;
    ALine += static_cast<char>(c);
  }
  if (!ALine.empty() && ALine.back() == '\r') ALine.pop_back();
  return true;
}

TBodyResult ReadChunkedBody(TServerSession& ASession, int64_t AMaxBody, std::string& ABody) {
  std::string line;
  for (;;) {
    if (!ReadChunkLine(ASession, line)) return TBodyResult::Broken;
    const std::string_view sizeText = std::string_view(line).substr(0, line.find(';'));
    const std::string trimmed = common::Trim(sizeText);
    if (trimmed.empty() || trimmed.size() > 15) return TBodyResult::Broken;
    int64_t size = 0;
    for (char c : trimmed) {
      const int digit = HexValue(c);
      if (digit < 0) return TBodyResult::Broken;
      size = size * 16 + digit;
    }
    if (size == 0) break;
    if (static_cast<int64_t>(ABody.size()) + size > AMaxBody) return TBodyResult::TooLarge;
    const size_t start = ABody.size();
    ABody.resize(start + static_cast<size_t>(size));
    int64_t got = 0;
    while (got < size) {
      const int n = ASession.Read(ABody.data() + start + got,
                                  static_cast<std::streamsize>(std::min<int64_t>(size - got, 1 << 20)));
      if (n <= 0) return TBodyResult::Broken;
      got += n;
    }
    if (!ReadChunkLine(ASession, line) || !line.empty()) return TBodyResult::Broken;
  }
  // The trailer ends with an empty line; a body without it is not whole.
  for (int i = 0; i < kMaxTrailerLines; ++i) {
    if (!ReadChunkLine(ASession, line)) return TBodyResult::Broken;
    if (line.empty()) return TBodyResult::Complete;
  }
  return TBodyResult::Broken;
}

// The declared body length: -1 without a Content-Length header; false for a
// request whose length cannot be trusted (two headers, a sign, anything but digits).
bool DeclaredLength(const Poco::Net::HTTPRequest& ARequest, int64_t& ALength) {
  ALength = -1;
  int count = 0;
  for (const auto& [name, value] : ARequest) {
    if (Poco::icompare(name, "Content-Length") != 0) continue;
    if (++count > 1) return false;
    const std::string text = common::Trim(value);
    // 18 digits always fit; a longer number is no length this server takes.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
          return c >= '0' && c <= '9';
        }))
      return false;
    ALength = std::stoll(text);
  }
  return true;
}

bool SendAll(Poco::Net::StreamSocket& ASocket, const char* AData, size_t ALength) {
  while (ALength > 0) {
    const int n = ASocket.sendBytes(AData, static_cast<int>(std::min<size_t>(ALength, 1 << 20)));
    if (n <= 0) return false;
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
  return true;
}

bool PeerStillConnected(int AFd) {
  pollfd probe{AFd, POLLIN | POLLRDHUP, 0};
  if (::poll(&probe, 1, 0) <= 0) return true;
  return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

class THttpConnection : public Poco::Net::TCPServerConnection {
 public:
  THttpConnection(const Poco::Net::StreamSocket& ASocket, const TCommandHandler& AHandler, TConnectionGate& AGate,
                  const THttpListenerLimits& ALimits, bool ATls, Poco::Net::HTTPServerParams::Ptr AParams)
      : TCPServerConnection(ASocket),
        FHandler(AHandler),
        FGate(AGate),
        FLimits(ALimits),
        FTls(ATls),
        FParams(std::move(AParams)) {}

  void run() override;

 private:
  // How a served request leaves the connection.
  enum class TNext { KeepOpen, Close, Linger };

  TNext ServeOne(TServerSession& ASession);
  // Answers a request the listener refuses itself, with no content, and ends the connection.
  TNext Refuse(TServerSession& ASession, int AStatus, const std::string& AVersion);
  bool Send(TServerSession& ASession, const std::string& AVersion, bool AHead, const THttpResponseInfo& AAnswer,
            bool AKeepAlive);

  const TCommandHandler& FHandler;
  TConnectionGate& FGate;
  const THttpListenerLimits& FLimits;
  const bool FTls;
  Poco::Net::HTTPServerParams::Ptr FParams;
};

void THttpConnection::run() {
  TServerSession session(socket(), FParams);
  session.socket().setSendTimeout(Poco::Timespan(FLimits.SocketTimeout.count() * 1000));
  TNext next = TNext::Close;
  try {
    for (;;) {
      next = ServeOne(session);
      if (next != TNext::KeepOpen || FGate.Stopping()) break;
      // A request already read ahead (pipelined) is served on this thread;
      // otherwise the connection waits in the gate, without a thread.
      const bool readAhead = session.Buffered() > 0 || (FTls && session.socket().available() > 0);
      if (!readAhead) {
        FGate.ReturnIdle(session.detachSocket());
        return;
      }
    }
  } catch (const Poco::Exception& e) {
    common::LogException(e, "HandleException");
    next = TNext::Close;
  } catch (const std::exception& e) {
    common::LogException(e, "HandleException");
    next = TNext::Close;
  }
  if (next == TNext::Linger && !FGate.Stopping()) {
    FGate.Linger(session.detachSocket());
    return;
  }
  try {
    session.socket().close();
  } catch (const Poco::Exception&) {
    // Already gone.
  }
  FGate.Closed();
}

THttpConnection::TNext THttpConnection::Refuse(TServerSession& ASession, int AStatus,
                                               const std::string& AVersion) {
  THttpResponseInfo answer;
  answer.ResponseNo = AStatus;
  Send(ASession, AVersion, false, answer, false);
  return TNext::Linger;
}

THttpConnection::TNext THttpConnection::ServeOne(TServerSession& ASession) {
  const int fd = static_cast<int>(ASession.socket().impl()->sockfd());
  Poco::Net::HTTPRequest request;
  request.setFieldLimit(FLimits.MaxHeaderFields);
  try {
    // Plain heads are whole before the gate hands them on; TLS heads and
    // pipelined ones arrive here and must come in time all the same.
    TArmedDeadline deadline(FGate, fd, FLimits.HeadTimeout);
    Poco::Net::HTTPHeaderInputStream head(ASession);
    request.read(head);
  } catch (const Poco::Net::NoMessageException&) {
    return TNext::Close;
  } catch (const Poco::Net::MessageException&) {
    return Refuse(ASession, kBadRequest, "HTTP/1.1");
  } catch (const Poco::Exception&) {
    // A time-out, a reset or a failed handshake: nobody to answer.
    return TNext::Close;
  }

  const std::string version = request.getVersion();
  if (version != Poco::Net::HTTPMessage::HTTP_1_0 && version != Poco::Net::HTTPMessage::HTTP_1_1)
    return Refuse(ASession, version.rfind("HTTP/", 0) == 0 ? kVersionNotSupported : kBadRequest, "HTTP/1.1");
  int64_t length = -1;
  if (!DeclaredLength(request, length)) return Refuse(ASession, kBadRequest, version);
  bool chunked = false;
  if (request.has("Transfer-Encoding")) {
    // A length beside chunks could be read either way; chunks are the only coding taken.
    if (length >= 0) return Refuse(ASession, kBadRequest, version);
    if (Poco::icompare(common::Trim(request.get("Transfer-Encoding")), "chunked") != 0)
      return Refuse(ASession, kNotImplemented, version);
    chunked = true;
  }
  if (length > FLimits.MaxBodySize) return Refuse(ASession, kEntityTooLarge, version);

  THttpRequestInfo info;
  if (length >= 0 || chunked) {
    if (request.getExpectContinue() && (length > 0 || chunked)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!SendAll(ASession.socket(), kContinue.data(), kContinue.size())) return TNext::Close;
    }
    TBodyResult result;
    try {
      TArmedDeadline deadline(FGate, fd, FLimits.BodyTimeout);
      result = chunked ? ReadChunkedBody(ASession, FLimits.MaxBodySize, info.Body)
                       : ReadFixedBody(ASession, length, info.Body);
    } catch (const Poco::Exception&) {
      result = TBodyResult::Broken;
    }
    if (result == TBodyResult::TooLarge) return Refuse(ASession, kEntityTooLarge, version);
    if (result == TBodyResult::Broken) return Refuse(ASession, kBadRequest, version);
  }

  info.Command = request.getMethod();
  info.URI = request.getURI();
  const size_t query = info.URI.find('?');
  info.Document = PercentDecode(std::string_view(info.URI).substr(0, query), false);
  if (query != std::string::npos) {
    info.QueryString = info.URI.substr(query + 1);
    info.Params = ParseQuery(info.QueryString);
  }
  info.Version = version;
  try {
    info.RemoteIP = ASession.socket().peerAddress().host().toString();
  } catch (const Poco::Exception&) {
    return TNext::Close;
  }
  for (const auto& [name, value] : request) info.Headers.emplace_back(name, value);
  info.ClientConnected = [fd] { return PeerStillConnected(fd); };

  THttpResponseInfo answer;
  bool failed = false;
  if (FHandler) {
    try {
      FHandler(info, answer);
    } catch (const std::exception& e) {
      common::LogException(e, "HandleCommandError");
      failed = true;
    } catch (...) {
      common::LogError("unknown exception", "HandleCommandError");
      failed = true;
    }
    if (failed) {
      answer = THttpResponseInfo();
      answer.ResponseNo = 500;
    }
  }
  const bool keepAlive = !failed && request.getKeepAlive() && !FGate.Stopping();
  if (!Send(ASession, version, request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD, answer, keepAlive))
    return TNext::Close;
  return keepAlive ? TNext::KeepOpen : TNext::Close;
}

bool THttpConnection::Send(TServerSession& ASession, const std::string& AVersion, bool AHead,
                           const THttpResponseInfo& AAnswer, bool AKeepAlive) {
  auto status = static_cast<HTTPResponse::HTTPStatus>(AAnswer.ResponseNo);
  const std::string reason = AAnswer.ResponseText.empty() ? std::string(HTTPResponse::getReasonForStatus(status))
                                                          : OneLine(AAnswer.ResponseText);
  HTTPResponse response(AVersion, status, reason);
  response.setDate(Poco::Timestamp());
  response.setKeepAlive(AKeepAlive);
  for (const auto& [name, value] : AAnswer.CustomHeaders) response.set(OneLine(name), OneLine(value));
  if (!AAnswer.ContentType.empty())
    response.setContentType(OneLine(AAnswer.ContentType));
  else if (!AAnswer.ContentText.empty())
    response.setContentType("text/html");
  // A handler's "Connection: keep-alive" must not promise what the listener will not keep.
  if (!AKeepAlive) response.setKeepAlive(false);
  size_t length = AAnswer.ContentText.size();
  if (AAnswer.ContentLength >= 0) length = std::min(length, static_cast<size_t>(AAnswer.ContentLength));
  response.setContentLength64(static_cast<int64_t>(length));
  std::ostringstream head;
  response.write(head);
  const std::string headText = head.str();
  try {
    if (!SendAll(ASession.socket(), headText.data(), headText.size())) return false;
    if (!AHead && length > 0 && !SendAll(ASession.socket(), AAnswer.ContentText.data(), length)) return false;
  } catch (const Poco::Exception& e) {
    common::LogException(e, "HandleException");
    return false;
  }
  return true;
}

}  // namespace

THttpConnectionFactory::THttpConnectionFactory(const TCommandHandler& AHandler, TConnectionGate& AGate,
                                               const THttpListenerLimits& ALimits, bool ATls)
    : FHandler(AHandler), FGate(AGate), FLimits(ALimits), FTls(ATls), FParams(Poco::makeAuto<Poco::Net::HTTPServerParams>()) {
  FParams->setTimeout(Poco::Timespan(ALimits.SocketTimeout.count() * 1000));
  FParams->setKeepAlive(true);
}

Poco::Net::TCPServerConnection* THttpConnectionFactory::createConnection(const Poco::Net::StreamSocket& ASocket) {
  // Poco takes ownership of the connection and frees it when it has run.
  return std::make_unique<THttpConnection>(ASocket, FHandler, FGate, FLimits, FTls, FParams).release();
}

}  // namespace tarvex::server
