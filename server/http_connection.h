#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "script/script_limits.h"
#include "server/http_listener.h"

// OpenSSL's session type, without its header.
struct ssl_st;

namespace tarvex::server {

// One client connection: its socket, which never blocks, its TLS session when
// the listener speaks TLS, and the bytes read from it that no request has used
// yet. The gate reads from it without waiting; a thread writes an answer to it,
// waiting no longer than it is told. Closed when it ends.
class THttpConnection {
 public:
  enum class TIo {
    // Something was done (bytes read, handshake finished).
    Done,
    // Nothing more for now: wait until the socket is readable ...
    WantRead,
    // ... or writable.
    WantWrite,
    // The client ended the connection in order.
    Closed,
    Failed,
  };

  // Takes the descriptor (and the TLS session); AOnEnd runs when it ends.
  THttpConnection(int AFd, ssl_st* ASsl, std::string APeer, std::function<void()> AOnEnd);
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  int Fd() const { return FFd; }
  bool Tls() const { return FSsl != nullptr; }
  // The client's address, as text.
  const std::string& Peer() const { return FPeer; }

  // Takes the TLS handshake as far as the bytes that have arrived allow.
  TIo Handshake();
  // Appends to ABuffer what has arrived, at most AMax bytes.
  TIo Read(std::string& ABuffer, size_t AMax);
  // The bytes read but not used yet.
  std::string& Input() { return FInput; }
  // Writes all of AData, waiting at most ATimeout for the client to take each
  // part, and no later than ADeadline in all.
  bool Write(std::string_view AData, std::chrono::milliseconds ATimeout,
             std::chrono::steady_clock::time_point ADeadline = std::chrono::steady_clock::time_point::max());
  // Writes what the socket takes now; the rest is lost (a short last answer).
  void WriteNow(std::string_view AData);
  // Nothing more is sent: the client reads the end of the data.
  void EndSending();
  // Reads and drops what has arrived; false once the client has gone.
  bool DropInput(int64_t& ADropped);
  // False once the client has closed its side or the connection failed.
  bool PeerStillConnected() const;

 private:
  TIo Outcome(int AResult);

  int FFd;
  ssl_st* FSsl;
  std::string FPeer;
  std::function<void()> FOnEnd;
  std::string FInput;
  // The TLS session failed: it must not be used again, not even to close it.
  bool FFatal = false;
};

// The head of one request as it came.
struct THttpHead {
  std::string Method;
  std::string Target;
  std::string Version;
  THttpHeaders Headers;
};

// Takes off the empty lines a client may send before a request line.
void DropLeadingLineEnds(std::string& AInput);
// The length of the head at the start of AData, its empty line included, or
// npos while it is not whole. The search starts at AFrom: a caller that adds
// bytes to a head passes the length it searched before, less two.
size_t HeadLength(std::string_view AData, size_t AFrom = 0);

// Reads a whole head. 0, or the status to refuse it with: 400 for a head that
// is not HTTP (a broken line, a name that is no token, a control character,
// more than AMaxFields fields, a folded line, two Host fields or none in
// HTTP/1.1), 505 for another HTTP version; AReason, when given, says which.
int ParseHead(std::string_view AHead, int32_t AMaxFields, THttpHead& AOut, std::string* AReason = nullptr);

// How the body of a request comes: Refusal is 0, or the status to refuse the
// request with (400 for a length that cannot be trusted, a length beside
// chunks, or codings that are not chunks alone, all Transfer-Encoding fields
// taken as one list; 413 for a declared length beyond AMaxBody). Length is -1
// without a Content-Length.
struct TBodyFraming {
  int Refusal = 0;
  std::string Reason;  // why it is refused
  int64_t Length = -1;
  bool Chunked = false;
  bool HasBody() const { return Chunked || Length > 0; }
};
TBodyFraming BodyFramingOf(const THttpHead& AHead, int64_t AMaxBody);

// A request target in absolute form ("http://host/path?query") in origin form
// ("/path?query") with its authority (the host it names); other forms as sent
// and no authority.
struct TOriginForm {
  std::string Target;
  std::string Authority;
};
TOriginForm OriginForm(const std::string& ATarget);

// The body of a request sent in chunks, taken as its bytes arrive.
class TChunkedBody {
 public:
  enum class TResult { NeedMore, Complete, TooLarge, Broken };
  // Uses what it can of AInput (and takes it off) and appends the chunks'
  // data to ABody; a body beyond AMaxBody is TooLarge.
  TResult Take(std::string& AInput, std::string& ABody, int64_t AMaxBody);

 private:
  enum class TPart { Size, Data, DataEnd, Trailer };
  TPart FPart = TPart::Size;
  int64_t FLeft = 0;
  int FTrailerLines = 0;
};

// What one request body holds of the budgets for bodies: the process's, its
// listener's and its client address's. Charged as the body's bytes arrive,
// never for what a client only declares.
class TBodyMemory {
 public:
  // The listener's and the address's budgets, besides the process's.
  void Bind(script::TMemoryBudget* AListener, std::shared_ptr<script::TMemoryBudget> AAddress);
  // "" once ABytes are held in all; otherwise why they cannot be (the text of
  // a 503 answer), and no more is held.
  std::string GrowTo(size_t ABytes);
  void Release();

 private:
  script::TMemoryShare FProcess{RequestBodyBudget()};
  std::optional<script::TMemoryShare> FListener;
  std::shared_ptr<script::TMemoryBudget> FAddressBudget;
  std::optional<script::TMemoryShare> FAddress;
};

// One request whose head and body have been read, with the connection it came on.
struct THttpExchange {
  std::unique_ptr<THttpConnection> Connection;
  THttpRequestInfo Request;
  // The budgets the body holds while the request is served.
  TBodyMemory BodyShare;
  bool KeepAlive = false;
  // The body was not read: the connection cannot serve a next request.
  bool BodyLeftUnread = false;
};

// The request info of a head: method, target (an absolute one in origin
// form), path and query decoded, headers, peer.
THttpRequestInfo RequestInfoOf(THttpHead& AHead, const std::string& APeer);
// Whether the client asks to keep the connection open after the answer.
bool WantsKeepAlive(const THttpRequestInfo& ARequest);
// The exchange of a head that reads well: its request info and whether the
// connection is kept alive after it; the one way both the gate and a thread
// serving a connection's next request make it.
std::unique_ptr<THttpExchange> ExchangeOf(THttpHead& AHead, const std::string& APeer);

// A short answer ending the connection: no content unless AText says why. A
// request for a path of the second REST API (ATarget, as the request line
// names it) is answered as its problem, whose detail is AProblemDetail (AText
// when that is empty).
std::string RefusalText(int AStatus, const std::string& AVersion, const std::string& AText = "",
                        std::string_view ATarget = {}, const std::string& AProblemDetail = "");
// The target of the request line at the start of AHead, which may be cut
// short; empty when the line has none yet.
std::string_view RequestLineTarget(std::string_view AHead);

// What the gate does with a connection after its request was answered.
class TConnectionReturn {
 public:
  virtual ~TConnectionReturn() = default;
  // Kept open: waits for its next request.
  virtual void ReturnIdle(std::unique_ptr<THttpConnection> AConnection) = 0;
  // Ended after an error answer: what the client still sends is dropped for a moment.
  virtual void Linger(std::unique_ptr<THttpConnection> AConnection) = 0;
  virtual bool Stopping() const = 0;
};

// Which of a listener's threads may wait on the connection they answered for
// its next request (THttpListenerLimits::NextRequestWait).
class TNextRequestWaits {
 public:
  virtual ~TNextRequestWaits() = default;
  // Whether this thread may wait now; each Begin that answers true is ended by End.
  virtual bool Begin() = 0;
  virtual void End() = 0;
};

// Serves one exchange on a thread of the listener: the handler, then the
// answer; and, while AWaits allows, the requests that follow on the connection at
// once, each a whole head without a body, before it goes back to the gate.
void ServeExchange(THttpExchange& AExchange, const TCommandHandler& AHandler, const THttpListenerLimits& ALimits,
                   TConnectionReturn& AGate, TNextRequestWaits& AWaits);

}  // namespace tarvex::server
