#include "server/http_connection.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/logging.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "server/v2_problems.h"

namespace tarvex::server {
namespace {

using Poco::Net::HTTPResponse;

// A chunk-size line or a trailer line longer than this is not HTTP.
constexpr size_t kMaxChunkLine = 1024;
constexpr int kMaxTrailerLines = 100;
// Bytes moved by one read or one write call.
constexpr size_t kReadPart = 64 << 10;
constexpr size_t kMaxTransfer = 1 << 20;
// The largest body that is copied behind its head to be written with it.
constexpr size_t kJoinedAnswer = 256 << 10;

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

// The characters of a method or a header name (RFC 9110 "token").
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view AText) {
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](char c) { return IsTokenChar(c); });
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && IsBlank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsBlank(AText.back())) AText.remove_suffix(1);
  return AText;
}

// Waits until the socket is ready as AEvents asks, at most ATimeout.
bool WaitFor(int AFd, short AEvents, std::chrono::milliseconds ATimeout) {
  pollfd probe{AFd, AEvents, 0};
  int n;
  do n = ::poll(&probe, 1, static_cast<int>(std::min<int64_t>(ATimeout.count(), INT_MAX)));
  while (n < 0 && errno == EINTR);
  return n > 0 && (probe.revents & (POLLERR | POLLNVAL)) == 0;
}

// A whole answer has ALimits.AnswerTimeout: a client that reads it slowly
// must not hold the thread for ever, a part at a time.
bool Send(THttpConnection& AConnection, const std::string& AVersion, bool AHead, const THttpResponseInfo& AAnswer,
          bool AKeepAlive, const THttpListenerLimits& ALimits) {
  const auto deadline = std::chrono::steady_clock::now() + ALimits.AnswerTimeout;
  const std::chrono::milliseconds timeout = ALimits.SocketTimeout;
  auto status = static_cast<HTTPResponse::HTTPStatus>(AAnswer.ResponseNo);
  const std::string reason = AAnswer.ResponseText.empty() ? std::string(HTTPResponse::getReasonForStatus(status))
                                                          : OneLine(AAnswer.ResponseText);
  HTTPResponse response(AVersion, status, reason);
  response.setDate(Poco::Timestamp());
  response.setKeepAlive(AKeepAlive);
  for (const auto& [name, value] : AAnswer.CustomHeaders) response.set(OneLine(name), OneLine(value));
  // A 204 or 304 ends at its head (RFC 9110, 15.3.5 and 15.4.5): a body after
  // it would be read as the next answer of the connection.
  const bool headOnly = AAnswer.ResponseNo == 204 || AAnswer.ResponseNo == 304;
  if (!AAnswer.ContentType.empty())
    response.setContentType(OneLine(AAnswer.ContentType));
  else if (!AAnswer.ContentText.empty() && !headOnly)
    response.setContentType("text/html");
  // A handler's "Connection: keep-alive" must not promise what the listener will not keep.
  if (!AKeepAlive) response.setKeepAlive(false);
  size_t length = headOnly ? 0 : AAnswer.ContentText.size();
  if (AAnswer.ContentLength >= 0) length = std::min(length, static_cast<size_t>(AAnswer.ContentLength));
  if (!headOnly) response.setContentLength64(static_cast<int64_t>(length));
  std::ostringstream head;
  response.write(head);
  std::string headText = head.str();
  if (AHead || length == 0) return AConnection.Write(headText, timeout, deadline);
  const std::string_view body = std::string_view(AAnswer.ContentText).substr(0, length);
  // The head and a body of a usual size leave in one write: a call to the
  // system and a segment to the client less.
  if (length <= kJoinedAnswer) {
    headText += body;
    return AConnection.Write(headText, timeout, deadline);
  }
  return AConnection.Write(headText, timeout, deadline) && AConnection.Write(body, timeout, deadline);
}

}  // namespace

// ---- The connection ----

THttpConnection::THttpConnection(int AFd, ssl_st* ASsl, std::string APeer, std::function<void()> AOnEnd)
    : FFd(AFd), FSsl(ASsl), FPeer(std::move(APeer)), FOnEnd(std::move(AOnEnd)) {
  // An answer is written in parts as the socket takes them.
  if (FSsl) SSL_set_mode(FSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

THttpConnection::~THttpConnection() {
  if (FSsl) {
    // The client learns the end from close_notify when the session stands;
    // a failed one must not be touched again.
    if (!FFatal && SSL_is_init_finished(FSsl)) {
      ERR_clear_error();
      SSL_shutdown(FSsl);
    }
    SSL_free(FSsl);
  }
  ::close(FFd);
  if (FOnEnd) FOnEnd();
}

THttpConnection::TIo THttpConnection::Outcome(int AResult) {
  switch (SSL_get_error(FSsl, AResult)) {
    case SSL_ERROR_WANT_READ:
      return TIo::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return TIo::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return TIo::Closed;
    default:
      FFatal = true;
      ERR_clear_error();
      return TIo::Failed;
  }
}

THttpConnection::TIo THttpConnection::Handshake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(FSsl);
  return result == 1 ? TIo::Done : Outcome(result);
}

THttpConnection::TIo THttpConnection::Read(std::string& ABuffer, size_t AMax) {
  // Through a buffer of its own: only the bytes that came are written to
  // ABuffer, so a client sending a byte at a time costs a byte at a time.
  char scratch[kReadPart];
  const size_t want = std::min(AMax, sizeof scratch);
  if (want == 0) return TIo::Done;
  if (FSsl) {
    ERR_clear_error();
    const int n = SSL_read(FSsl, scratch, static_cast<int>(want));
    if (n <= 0) return Outcome(n);
    ABuffer.append(scratch, static_cast<size_t>(n));
    return TIo::Done;
  }
  ssize_t n;
  do n = ::recv(FFd, scratch, want, 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    ABuffer.append(scratch, static_cast<size_t>(n));
    return TIo::Done;
  }
  if (n == 0) return TIo::Closed;
  return errno == EAGAIN || errno == EWOULDBLOCK ? TIo::WantRead : TIo::Failed;
}

bool THttpConnection::Write(std::string_view AData, std::chrono::milliseconds ATimeout,
                            std::chrono::steady_clock::time_point ADeadline) {
  while (!AData.empty()) {
    const size_t part = std::min(AData.size(), kMaxTransfer);
    short waitFor = POLLOUT;
    if (FSsl) {
      ERR_clear_error();
      const int n = SSL_write(FSsl, AData.data(), static_cast<int>(part));
      if (n > 0) {
        AData.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const TIo outcome = Outcome(n);
      if (outcome != TIo::WantRead && outcome != TIo::WantWrite) return false;
      if (outcome == TIo::WantRead) waitFor = POLLIN;
    } else {
      const ssize_t n = ::send(FFd, AData.data(), part, MSG_NOSIGNAL);
      if (n > 0) {
        AData.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    }
    // The client takes too long to read its answer: it loses it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitFor(FFd, waitFor, std::min(ATimeout, left))) return false;
  }
  return true;
}

void THttpConnection::WriteNow(std::string_view AData) {
  if (FSsl) {
    if (!SSL_is_init_finished(FSsl)) return;
    ERR_clear_error();
    const int n = SSL_write(FSsl, AData.data(), static_cast<int>(AData.size()));
    if (n <= 0) Outcome(n);
    return;
  }
  ssize_t ignored = ::send(FFd, AData.data(), AData.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

void THttpConnection::EndSending() {
  if (FSsl && !FFatal && SSL_is_init_finished(FSsl)) {
    ERR_clear_error();
    if (SSL_shutdown(FSsl) < 0) FFatal = true;
  }
  ::shutdown(FFd, SHUT_WR);
}

bool THttpConnection::DropInput(int64_t& ADropped) {
  char scratch[16384];
  for (;;) {
    const ssize_t n = ::recv(FFd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      ADropped += n;
      if (ADropped > (1 << 20)) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

bool THttpConnection::PeerStillConnected() const {
  pollfd probe{FFd, POLLIN | POLLRDHUP, 0};
  if (::poll(&probe, 1, 0) <= 0) return true;
  return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// ---- Reading a request ----

void DropLeadingLineEnds(std::string& AInput) {
  size_t at = 0;
  for (;;) {
    if (AInput.compare(at, 2, "\r\n") == 0)
      at += 2;
    else if (AInput.compare(at, 1, "\n") == 0)
      at += 1;
    else
      break;
  }
  AInput.erase(0, at);
}

size_t HeadLength(std::string_view AData, size_t AFrom) {
  for (size_t at = AData.find('\n', AFrom); at != std::string_view::npos; at = AData.find('\n', at + 1)) {
    if (at + 1 < AData.size() && AData[at + 1] == '\n') return at + 2;
    if (at + 2 < AData.size() && AData[at + 1] == '\r' && AData[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

int ParseHead(std::string_view AHead, int32_t AMaxFields, THttpHead& AOut, std::string* AReason) {
  constexpr int kBadRequest = 400;
  const auto refuse = [&](int AStatus, std::string_view AWhy) {
    if (AReason) *AReason = AWhy;
    return AStatus;
  };
  std::vector<std::string_view> lines;
  while (!AHead.empty()) {
    const size_t end = AHead.find('\n');
    std::string_view line = AHead.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    AHead.remove_prefix(end + 1);
  }
  if (lines.empty()) return refuse(kBadRequest, "The request has no request line");

  // The request line's three parts, parted by blanks.
  std::vector<std::string_view> parts;
  std::string_view rest = lines[0];
  while (!(rest = TrimBlanks(rest)).empty()) {
    const size_t end = rest.find_first_of(" \t");
    parts.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (parts.size() != 3 || !IsToken(parts[0]))
    return refuse(kBadRequest, "The request line is not a method, a target and an HTTP version");
  if (std::any_of(parts[1].begin(), parts[1].end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return refuse(kBadRequest, "The request target holds a control character");
  const std::string_view version = parts[2];
  const bool wellFormed = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
                          version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (version != "HTTP/1.0" && version != "HTTP/1.1")
    return wellFormed || version.substr(0, 5) == "HTTP/"
               ? refuse(505, "The HTTP version is not served: HTTP/1.0 and HTTP/1.1 are")
               : refuse(kBadRequest, "The request line names no HTTP version");
  AOut.Method = std::string(parts[0]);
  AOut.Target = std::string(parts[1]);
  AOut.Version = std::string(version);

  if (static_cast<int64_t>(lines.size()) - 1 > AMaxFields)
    return refuse(kBadRequest, "The head has more than " + std::to_string(AMaxFields) + " header fields");
  AOut.Headers.clear();
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A folded line continues the one before; nothing sends them any more.
    if (IsBlank(line.front())) return refuse(kBadRequest, "A header field is folded onto a second line");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
      return refuse(kBadRequest, "A header line is no field name, a colon and a value");
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    // NUL, CR and the other control characters have no place in a value.
    if (std::any_of(value.begin(), value.end(),
                    [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }))
      return refuse(kBadRequest, "A header field's value holds a control character");
    AOut.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // The host a request is for must be one: a front end and this server could
  // otherwise each take another of two, and HTTP/1.1 always names it.
  const auto hosts = std::count_if(AOut.Headers.begin(), AOut.Headers.end(),
                                   [](const auto& AHeader) { return common::SameText(AHeader.first, "Host"); });
  if (hosts > 1) return refuse(kBadRequest, "The head has more than one Host field");
  if (hosts == 0 && AOut.Version == "HTTP/1.1") return refuse(kBadRequest, "An HTTP/1.1 request needs a Host field");
  return 0;
}

TBodyFraming BodyFramingOf(const THttpHead& AHead, int64_t AMaxBody) {
  TBodyFraming framing;
  int lengths = 0;
  for (const auto& [name, value] : AHead.Headers) {
    if (!common::SameText(name, "Content-Length")) continue;
    const std::string_view text = TrimBlanks(value);
    // Two lengths, a sign, anything but digits: a length that cannot be
    // trusted. 18 digits always fit; a longer number is no length this server takes.
    if (++lengths > 1 || text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      framing.Refusal = 400;
      framing.Reason = lengths > 1 ? "The head has more than one Content-Length field"
                                   : "The Content-Length is no length of up to 18 digits";
      return framing;
    }
    framing.Length = std::stoll(std::string(text));
  }
  // Every Transfer-Encoding field adds to one list of codings: a front end
  // that reads only the first field or the last one must not frame the body
  // otherwise than this server does.
  std::vector<std::string> codings;
  bool hasCoding = false;
  for (const auto& [name, value] : AHead.Headers) {
    if (!common::SameText(name, "Transfer-Encoding")) continue;
    hasCoding = true;
    for (const std::string& item : common::SplitText(value, ',')) {
      const std::string_view coding = TrimBlanks(item);
      if (!coding.empty()) codings.emplace_back(coding);
    }
  }
  if (hasCoding) {
    // A length beside chunks could be read either way; chunks alone are the only coding taken.
    if (framing.Length >= 0 || codings.size() != 1 || Poco::icompare(codings.front(), "chunked") != 0) {
      framing.Refusal = 400;
      framing.Reason = framing.Length >= 0 ? "A body has a Content-Length and a Transfer-Encoding"
                                           : "The only Transfer-Encoding served is chunked, alone";
      return framing;
    }
    framing.Chunked = true;
  }
  if (framing.Length > AMaxBody) {
    framing.Refusal = 413;
    framing.Reason = "The body is larger than the server takes (" + std::to_string(AMaxBody) + " bytes)";
  }
  return framing;
}

TOriginForm OriginForm(const std::string& ATarget) {
  TOriginForm form{ATarget, ""};
  const size_t scheme = ATarget.find("://");
  if (scheme == std::string::npos || scheme == 0 || !std::isalpha(static_cast<unsigned char>(ATarget[0])))
    return form;
  for (size_t i = 0; i < scheme; ++i) {
    const char c = ATarget[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return form;
  }
  const size_t start = scheme + 3;
  const size_t end = std::min(ATarget.find_first_of("/?#", start), ATarget.size());
  std::string authority = ATarget.substr(start, end - start);
  // A user name in the authority names no host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string target = ATarget.substr(end);
  const size_t fragment = target.find('#');
  if (fragment != std::string::npos) target.resize(fragment);
  if (target.empty() || target[0] != '/') target.insert(0, "/");
  form.Target = std::move(target);
  form.Authority = std::move(authority);
  return form;
}

TChunkedBody::TResult TChunkedBody::Take(std::string& AInput, std::string& ABody, int64_t AMaxBody) {
  size_t at = 0;
  const auto done = [&](TResult AResult) {
    AInput.erase(0, at);
    return AResult;
  };
  // The next line of the framing, without its line end; false while it is not whole.
  std::string_view line;
  bool tooLong = false;
  const auto nextLine = [&] {
    const size_t end = AInput.find('\n', at);
    if (end == std::string::npos) {
      // A CR at the end may be the line's own, its LF still to come: the line
      // is judged as it will be once whole, however the bytes are split.
      const size_t pending = AInput.size() - at;
      tooLong = pending - (pending > 0 && AInput.back() == '\r' ? 1 : 0) > kMaxChunkLine;
      return false;
    }
    line = std::string_view(AInput).substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    tooLong = line.size() > kMaxChunkLine;
    at = end + 1;
    return !tooLong;
  };
  for (;;) {
    switch (FPart) {
      case TPart::Size: {
        if (!nextLine()) return done(tooLong ? TResult::Broken : TResult::NeedMore);
        const std::string_view sizeText = TrimBlanks(line.substr(0, line.find(';')));
        if (sizeText.empty() || sizeText.size() > 15) return done(TResult::Broken);
        int64_t size = 0;
        for (char c : sizeText) {
          const int digit = HexValue(c);
          if (digit < 0) return done(TResult::Broken);
          size = size * 16 + digit;
        }
        if (size == 0) {
          FPart = TPart::Trailer;
          break;
        }
        if (static_cast<int64_t>(ABody.size()) + size > AMaxBody) return done(TResult::TooLarge);
        FLeft = size;
        FPart = TPart::Data;
        break;
      }
      case TPart::Data: {
        const size_t part = std::min(static_cast<size_t>(FLeft), AInput.size() - at);
        ABody.append(AInput, at, part);
        at += part;
        FLeft -= static_cast<int64_t>(part);
        if (FLeft > 0) return done(TResult::NeedMore);
        FPart = TPart::DataEnd;
        break;
      }
      case TPart::DataEnd:
        // Only the line end may follow a chunk's data.
        if (!nextLine()) return done(AInput.size() - at > 2 ? TResult::Broken : TResult::NeedMore);
        if (!line.empty()) return done(TResult::Broken);
        FPart = TPart::Size;
        break;
      case TPart::Trailer:
        // The trailer ends with an empty line; a body without it is not whole.
        if (!nextLine()) return done(tooLong ? TResult::Broken : TResult::NeedMore);
        if (line.empty()) return done(TResult::Complete);
        if (++FTrailerLines > kMaxTrailerLines) return done(TResult::Broken);
        break;
    }
  }
}

THttpRequestInfo RequestInfoOf(THttpHead& AHead, const std::string& APeer) {
  THttpRequestInfo info;
  info.Command = std::move(AHead.Method);
  TOriginForm origin = OriginForm(AHead.Target);
  info.URI = std::move(origin.Target);
  const size_t query = info.URI.find('?');
  info.Document = PercentDecode(std::string_view(info.URI).substr(0, query), false);
  if (query != std::string::npos) {
    info.QueryString = info.URI.substr(query + 1);
    info.Params = ParseQuery(info.QueryString);
  }
  info.Version = std::move(AHead.Version);
  info.RemoteIP = APeer;
  info.Headers = std::move(AHead.Headers);
  if (!origin.Authority.empty()) {
    // The host the target names counts, not a Host header beside it.
    std::erase_if(info.Headers, [](const auto& AHeader) { return common::SameText(AHeader.first, "Host"); });
    info.Headers.emplace_back("Host", std::move(origin.Authority));
  }
  return info;
}

std::unique_ptr<THttpExchange> ExchangeOf(THttpHead& AHead, const std::string& APeer) {
  auto exchange = std::make_unique<THttpExchange>();
  exchange->Request = RequestInfoOf(AHead, APeer);
  exchange->KeepAlive = WantsKeepAlive(exchange->Request);
  return exchange;
}

bool WantsKeepAlive(const THttpRequestInfo& ARequest) {
  bool keepAlive = ARequest.Version == "HTTP/1.1";
  for (const auto& [name, value] : ARequest.Headers) {
    // An HTTP/1.0 request in chunks may have been framed otherwise on its way
    // here: the connection ends after its answer (RFC 9112, 6.1).
    if (ARequest.Version == "HTTP/1.0" && common::SameText(name, "Transfer-Encoding")) return false;
    if (!common::SameText(name, "Connection")) continue;
    for (const std::string& option : common::SplitText(value, ',')) {
      const std::string word = common::Trim(option);
      if (common::SameText(word, "close")) return false;
      if (common::SameText(word, "keep-alive")) keepAlive = true;
    }
  }
  return keepAlive;
}

std::string_view RequestLineTarget(std::string_view AHead) {
  const std::string_view line = AHead.substr(0, AHead.find_first_of("\r\n"));
  const size_t start = line.find_first_of(" \t");
  if (start == std::string_view::npos) return {};
  const size_t from = line.find_first_not_of(" \t", start);
  if (from == std::string_view::npos) return {};
  return line.substr(from, line.find_first_of(" \t", from) - from);
}

std::string RefusalText(int AStatus, const std::string& AVersion, const std::string& AText, std::string_view ATarget,
                        const std::string& AProblemDetail) {
  HTTPResponse response(AVersion, static_cast<HTTPResponse::HTTPStatus>(AStatus));
  response.setDate(Poco::Timestamp());
  response.setKeepAlive(false);
  std::string body = AText;
  if (IsV2Target(ATarget)) {
    body = V2ListenerProblem(AStatus, AProblemDetail.empty() ? AText : AProblemDetail);
    response.setContentType("application/problem+json");
  } else if (!AText.empty()) {
    response.setContentType("text/plain");
  }
  response.setContentLength64(static_cast<int64_t>(body.size()));
  std::ostringstream head;
  response.write(head);
  return head.str() + body;
}

// ---- Body memory ----

void TBodyMemory::Bind(script::TMemoryBudget* AListener, std::shared_ptr<script::TMemoryBudget> AAddress) {
  if (AListener) FListener.emplace(*AListener);
  FAddressBudget = std::move(AAddress);
  if (FAddressBudget) FAddress.emplace(*FAddressBudget);
}

std::string TBodyMemory::GrowTo(size_t ABytes) {
  if (FAddress && !FAddress->GrowTo(ABytes))
    return "Service unavailable: the requests from this address hold all the memory for request bodies that "
           "one address may take; try again when they are done";
  if (FListener && !FListener->GrowTo(ABytes))
    return "Service unavailable: the requests to this port hold all the memory for request bodies it may take; "
           "try again later";
  if (!FProcess.GrowTo(ABytes))
    return "Service unavailable: the server's memory for request bodies is taken; try again later";
  return "";
}

void TBodyMemory::Release() {
  FProcess.Release();
  if (FListener) FListener->Release();
  if (FAddress) FAddress->Release();
}

// ---- Serving a request ----

namespace {

// Cancels the runs of a request whose client has gone, as a stop of the
// server cancels them: a client that gave up gets nothing done for it. The
// socket is looked at no more often than every few milliseconds, from
// whichever thread runs the request's records or lines.
class TClientWatch : public common::TRunCancelSource {
 public:
  explicit TClientWatch(const THttpConnection& AClient) : FClient(&AClient) {}

  bool Cancelled() override {
    if (FGone.load(std::memory_order_relaxed)) return true;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(FLock);
    if (!FClient || now < FNextLook) return false;
    FNextLook = now + std::chrono::milliseconds(20);
    if (!FClient->PeerStillConnected()) FGone.store(true);
    return FGone.load();
  }
  // The request has been handled: the connection is no longer looked at.
  void Detach() {
    std::lock_guard lock(FLock);
    FClient = nullptr;
  }

 private:
  std::mutex FLock;
  const THttpConnection* FClient;
  std::chrono::steady_clock::time_point FNextLook{};
  std::atomic<bool> FGone{false};
};

}  // namespace

namespace {

// Serves one exchange on the connection: the handler, then the answer.
// Whether the answer was sent; AKeepAlive: the connection serves a next request.
bool ServeOne(THttpConnection& AConnection, THttpExchange& AExchange, const TCommandHandler& AHandler,
              const THttpListenerLimits& ALimits, TConnectionReturn& AGate, bool& AKeepAlive) {
  THttpRequestInfo& request = AExchange.Request;
  THttpConnection* client = &AConnection;
  request.ClientConnected = [client] { return client->PeerStillConnected(); };

  THttpResponseInfo answer;
  bool failed = false;
  const auto watch = std::make_shared<TClientWatch>(AConnection);
  if (AHandler) {
    try {
      const common::TRunCancelScope scope(watch);
      AHandler(request, answer);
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
  watch->Detach();
  request.ClientConnected = nullptr;
  // The body's memory goes back before the answer is written.
  std::string().swap(request.Body);
  AExchange.BodyShare.Release();

  AKeepAlive = !failed && AExchange.KeepAlive && !AExchange.BodyLeftUnread && !AGate.Stopping();
  return Send(AConnection, request.Version, request.Command == "HEAD", answer, AKeepAlive, ALimits);
}

// The connection's next request when it comes within ALimits.NextRequestWait
// and needs nothing of the gate: a whole head that reads well, without a body.
// Anything else (no request in time, part of a head, a body, a head to refuse)
// stays in the connection's input, which the gate goes on with as it does
// with bytes read ahead.
std::unique_ptr<THttpExchange> NextRequest(THttpConnection& AConnection, const THttpListenerLimits& ALimits) {
  std::string& input = AConnection.Input();
  if (AConnection.Tls() || !input.empty()) return nullptr;
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(ALimits.NextRequestWait);
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
  pollfd probe{AConnection.Fd(), POLLIN, 0};
  if (::ppoll(&probe, 1, &timeout, nullptr) <= 0 || (probe.revents & POLLIN) == 0) return nullptr;
  if (AConnection.Read(input, static_cast<size_t>(ALimits.MaxHeadSize) + 1) != THttpConnection::TIo::Done)
    return nullptr;
  DropLeadingLineEnds(input);
  const size_t length = HeadLength(input);
  if (length == std::string::npos || length > static_cast<size_t>(ALimits.MaxHeadSize)) return nullptr;
  THttpHead head;
  if (ParseHead(std::string_view(input).substr(0, length), ALimits.MaxHeaderFields, head) != 0) return nullptr;
  const TBodyFraming framing = BodyFramingOf(head, ALimits.MaxBodySize);
  if (framing.Refusal != 0 || framing.HasBody()) return nullptr;
  input.erase(0, length);
  return ExchangeOf(head, AConnection.Peer());
}

}  // namespace

void ServeExchange(THttpExchange& AExchange, const TCommandHandler& AHandler, const THttpListenerLimits& ALimits,
                   TConnectionReturn& AGate, TNextRequestWaits& AWaits) {
  std::unique_ptr<THttpConnection> connection = std::move(AExchange.Connection);
  THttpExchange* exchange = &AExchange;
  std::unique_ptr<THttpExchange> next;
  for (;;) {
    bool keepAlive = false;
    if (!ServeOne(*connection, *exchange, AHandler, ALimits, AGate, keepAlive)) return;
    if (!keepAlive) {
      if (exchange->BodyLeftUnread && !AGate.Stopping()) AGate.Linger(std::move(connection));
      return;
    }
    // A client that sends its next request at once has it served here, by
    // this thread, without the gate's wait and hand-over; only while the
    // listener's threads are not short (TNextRequestWaits).
    next.reset();
    if (ALimits.NextRequestWait.count() > 0 && !AGate.Stopping() && AWaits.Begin()) {
      next = NextRequest(*connection, ALimits);
      AWaits.End();
      // A stop that began meanwhile serves no new request: the gate closes the connection.
      if (AGate.Stopping()) next.reset();
    }
    if (!next) {
      AGate.ReturnIdle(std::move(connection));
      return;
    }
    exchange = next.get();
  }
}

}  // namespace tarvex::server
