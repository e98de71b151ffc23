/*
 * Accepts connections on one listening socket and carries each of them, on a single thread's epoll
 * loop, through the TLS handshake, the request head and the body, under the limits of
 * THttpListenerLimits (counts per port and per address, sizes, deadlines, body memory), and then
 * hands the whole exchange to FDispatch. Other threads give connections back through ReturnIdle
 * and Linger; these queue them in FHandedBack under FLock and wake the loop through the eventfd.
 * Every entry keeps one deadline in the ordered FEntryDeadlines, and each turn of Run reads events
 * first, then takes what was handed back, then removes expired entries. A refused request is
 * answered, then its input is drained for kLingerTime before the connection closes.
 */
#include "server/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/logging.h"
#include "common/text.h"
#include "server/v2_problems.h"

namespace tarvex::server {
namespace {

// Events taken per epoll_wait; any more are reported by the next wait.
constexpr int kMaxEvents = 64;
// Connections taken from the kernel at one turn, so the others wait no longer.
constexpr int kAcceptsPerTurn = 256;
// How long a refused or lingering connection may keep sending input that is dropped before it is
// closed.
constexpr std::chrono::milliseconds kLingerTime{1000};
// The framing of a chunked body is read this much at a time.
constexpr size_t kChunkedRead = 64 << 10;
// A body grows by doubling from this, so that what it holds stays within
// twice what has arrived.
constexpr size_t kFirstBodyPart = 64 << 10;
// The refusals for capacity say why, so that a client (and its operator) can tell them from a failure.
std::string ServiceUnavailable(std::string_view AWhy) {
  // Content-Length counts the bytes of AWhy, and the connection is announced as closing.
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(AWhy.size()) + "\r\nConnection: close\r\n\r\n" + std::string(AWhy);
}
const std::string& TooManyConnections() {
  static const std::string text =
      ServiceUnavailable("Service unavailable: too many connections to this port, or from this address; try again later");
  return text;
}
constexpr const char* kNoThreadFree =
    "Service unavailable: every thread of this port is busy and its queue is full; try again later";
const std::string& NoThreadFree() {
  static const std::string text = ServiceUnavailable(kNoThreadFree);
  return text;
}
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// EPOLLRDHUP also wakes the loop when the peer shuts down its sending side.
constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kWritable = EPOLLOUT;

// A short answer for a connection the gate ends before it has one; sent
// without waiting: a client that does not read it loses it.
void SendShortAnswer(int AFd, std::string_view AAnswer) {
  // MSG_NOSIGNAL keeps a peer that is already gone from raising SIGPIPE; a partial send is not
  // retried.
  ssize_t ignored = ::send(AFd, AAnswer.data(), AAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

std::string AddressText(const sockaddr_storage& AAddress) {
  char text[INET6_ADDRSTRLEN] = "";
  if (AAddress.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(AAddress).sin_addr, text, sizeof text);
  } else if (AAddress.ss_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(AAddress).sin6_addr;
    // An IPv4 client of a dual-stack socket is counted by its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&address))
      ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
    else
      ::inet_ntop(AF_INET6, &address, text, sizeof text);
  }
  return text;
}

bool ExpectsContinue(const THttpRequestInfo& ARequest) {
  // Trimmed and compared with SameText, so " 100-Continue " matches as well.
  const std::string expect = common::Trim(ARequest.HeaderValue("Expect"));
  return common::SameText(expect, "100-continue");
}

}  // namespace

TConnectionGate::TConnectionGate(Poco::Net::ServerSocket ASocket, ssl_ctx_st* ATls,
                                 const THttpListenerLimits& ALimits, TBodyCheck ABodyCheck, TDispatch ADispatch)
    : FListenSocket(std::move(ASocket)),
      FTls(ATls),
      FLimits(ALimits),
      FBodyCheck(std::move(ABodyCheck)),
      FDispatch(std::move(ADispatch)),
      FBodyBudget(static_cast<size_t>(std::max<int64_t>(0, ALimits.BodyMemoryShare))) {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The descriptor RefuseWithoutDescriptor gives up; if it cannot be opened, the gate still works
  // without it.
  FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (FEpoll < 0 || FWakeFd < 0)
    throw EListenerError(std::string("The listener cannot watch its connections: ") + std::strerror(errno));
  // Non-blocking, so AcceptAll's loop ends at EAGAIN instead of blocking the thread; both
  // descriptors are watched level-triggered and told apart by data.fd.
  FListenSocket.setBlocking(false);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = static_cast<int>(FListenSocket.impl()->sockfd());
  ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, event.data.fd, &event);
  event.data.fd = FWakeFd;
  ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeFd, &event);
}

TConnectionGate::~TConnectionGate() {
  // Stop joins the thread first, so that no turn uses the descriptors closed below.
  Stop();
  if (FReserveFd >= 0) ::close(FReserveFd);
  if (FWakeFd >= 0) ::close(FWakeFd);
  if (FEpoll >= 0) ::close(FEpoll);
}

void TConnectionGate::Start() {
  FThread = std::thread(&TConnectionGate::Run, this);
}

void TConnectionGate::Stop() {
  {
    std::lock_guard lock(FLock);
    // Set under FLock so that a HandBack either queues before this (and is swapped out below) or
    // sees the flag and lets its connection close.
    FStopping.store(true);
  }
  Wake();
  if (FThread.joinable()) FThread.join();
  std::vector<std::pair<std::unique_ptr<THttpConnection>, TPhase>> handed;
  {
    std::lock_guard lock(FLock);
    // The handed-back connections are destroyed with this vector, closing them.
    handed.swap(FHandedBack);
  }
}

void TConnectionGate::Wake() {
  const uint64_t one = 1;
  // Adds one to the eventfd's counter; since the descriptor is non-blocking, a full counter makes
  // the write fail rather than block, and the loop's read resets it.
  ssize_t ignored = ::write(FWakeFd, &one, sizeof one);
  (void)ignored;
}

void TConnectionGate::ReturnIdle(std::unique_ptr<THttpConnection> AConnection) {
  HandBack(std::move(AConnection), TPhase::Head);
}

void TConnectionGate::Linger(std::unique_ptr<THttpConnection> AConnection) {
  AConnection->EndSending();
  HandBack(std::move(AConnection), TPhase::Lingering);
}

// May be called from any thread; the loop adds the connection at its next turn.
void TConnectionGate::HandBack(std::unique_ptr<THttpConnection> AConnection, TPhase APhase) {
  {
    std::lock_guard lock(FLock);
    if (FStopping.load()) return;  // closed as it goes out of scope
    FHandedBack.emplace_back(std::move(AConnection), APhase);
  }
  Wake();
}

int TConnectionGate::WaitMilliseconds(TClock::time_point ANow) const {
  // -1 makes epoll_wait wait without end while no connection has a deadline.
  if (FEntryDeadlines.empty()) return -1;
  const TClock::time_point next = FEntryDeadlines.begin()->first;
  if (next <= ANow) return 0;
  // Rounded up so that a deadline 0.3 ms away waits 1 ms instead of 0 and does not spin; 2500.2 ms
  // becomes 2501, and waits are capped at 60 s.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - ANow).count();
  return static_cast<int>(std::min<int64_t>(wait, 60'000));
}

void TConnectionGate::Run() {
  epoll_event events[kMaxEvents];
  const int listenFd = static_cast<int>(FListenSocket.impl()->sockfd());
  while (!FStopping.load()) {
    const int count = ::epoll_wait(FEpoll, events, kMaxEvents, WaitMilliseconds(TClock::now()));
    // Any error but an interruption ends the loop.
    if (count < 0 && errno != EINTR) {
      common::LogError(std::string("epoll_wait failed: ") + std::strerror(errno), "HandleException");
      break;
    }
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == FWakeFd) {
        uint64_t value;
        ssize_t ignored = ::read(FWakeFd, &value, sizeof value);
        (void)ignored;
      } else if (fd == listenFd) {
        AcceptAll();
      } else if (FEntries.contains(fd)) {
        Advance(fd);
      }
    }
    TakeHandedBack();
    ExpireDeadlines(TClock::now());
  }
  // Clearing the entries closes every connection still held here.
  FEntries.clear();
  FEntryDeadlines.clear();
  FListenSocket.close();
}

bool TConnectionGate::CountIn(const std::string& AAddress) {
  // FCountLock is taken because CountOut can run from the close of a connection on another thread.
  std::lock_guard lock(FCountLock);
  if (FOpen.load() >= FLimits.MaxConnections) return false;
  TAddressHold& fromThere = FPerAddress[AAddress];
  if (fromThere.Connections >= FLimits.MaxConnectionsPerAddress) {
    // With a per-address limit of 0 or less, the entry that operator[] has just made is erased
    // again.
    if (fromThere.Connections == 0) FPerAddress.erase(AAddress);
    return false;
  }
  ++fromThere.Connections;
  FOpen.fetch_add(1);
  return true;
}

void TConnectionGate::CountOut(const std::string& AAddress) {
  std::lock_guard lock(FCountLock);
  FOpen.fetch_sub(1);
  auto found = FPerAddress.find(AAddress);
  // The address's entry goes with its last connection; a body still being served keeps that
  // entry's budget through its shared_ptr.
  if (found != FPerAddress.end() && --found->second.Connections <= 0) FPerAddress.erase(found);
}

std::shared_ptr<script::TMemoryBudget> TConnectionGate::AddressBodyBudget(const std::string& AAddress) {
  std::lock_guard lock(FCountLock);
  TAddressHold& hold = FPerAddress[AAddress];
  // A body outlives its entry when its connection ends while it is served.
  if (!hold.Bodies)
    hold.Bodies = std::make_shared<script::TMemoryBudget>(
        static_cast<size_t>(std::max<int64_t>(0, FLimits.AddressBodyMemory)));
  return hold.Bodies;
}

void TConnectionGate::AcceptAll() {
  const int listenFd = static_cast<int>(FListenSocket.impl()->sockfd());
  // At most 256 connections per turn; the listening socket stays readable, so the next wait
  // returns at once for the rest.
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE)
        RefuseWithoutDescriptor();
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        common::LogError(std::string("accept failed: ") + std::strerror(errno), "HandleException");
      // EAGAIN and logged errors end the turn; EINTR and ECONNABORTED retry, each using one of the
      // turn's accepts.
      if (errno != EINTR && errno != ECONNABORTED) return;
      continue;
    }
    const std::string peer = AddressText(address);
    if (!CountIn(peer)) {
      // A TLS client expects a handshake, so it is closed without the plain-text answer.
      if (!FTls) SendShortAnswer(fd, TooManyConnections());
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = nullptr;
    if (FTls) {
      ssl = SSL_new(FTls);
      if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        if (ssl) SSL_free(ssl);
        ::close(fd);
        // No connection object exists yet to give the count back, so it is given back here.
        CountOut(peer);
        continue;
      }
      SSL_set_accept_state(ssl);
    }
    // Each counted connection carries the CountOut for its own address, captured by value.
    auto connection = std::make_unique<THttpConnection>(fd, ssl, peer, [this, peer] { CountOut(peer); });
    // A new connection's deadline runs from its start: the handshake and the head together.
    Add(std::move(connection), FTls ? TPhase::Handshake : TPhase::Head, TClock::now() + FLimits.HeadTimeout, true);
  }
}

// Every descriptor is taken: the one kept in reserve makes room for a moment,
// so that the waiting connection is answered instead of spinning the gate.
void TConnectionGate::RefuseWithoutDescriptor() {
  // Closing the reserve frees one descriptor for a moment, so the waiting connection can be
  // accepted, answered and closed; otherwise it stays in the backlog and the level-triggered
  // socket wakes the loop at once again and again.
  if (FReserveFd >= 0) ::close(FReserveFd);
  const int fd = ::accept4(static_cast<int>(FListenSocket.impl()->sockfd()), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    if (!FTls) SendShortAnswer(fd, TooManyConnections());
    ::close(fd);
  }
  FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// AFirstByteSeen tells whether the deadline already counts from the head's start; for an idle
// connection it is false, and its first byte replaces IdleTimeout with HeadTimeout.
void TConnectionGate::Add(std::unique_ptr<THttpConnection> AConnection, TPhase APhase, TClock::time_point ADeadline,
                          bool AFirstByteSeen) {
  const int fd = AConnection->Fd();
  TEntry& entry = FEntries[fd];
  // The descriptor's number may have been used before, so the entry starts fresh.
  entry = TEntry();
  entry.Connection = std::move(AConnection);
  entry.Phase = APhase;
  entry.FirstByteSeen = AFirstByteSeen;
  entry.Events = kReadable;
  SetDeadline(entry, fd, ADeadline);
  epoll_event event{};
  event.events = kReadable;
  event.data.fd = fd;
  if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    Remove(fd);
    return;
  }
  // Bytes may be waiting already: read ahead with the last request, or held by
  // TLS. Those of a plain socket that waits for its next head are reported by
  // the next wait, as it reports the socket readable.
  if (APhase == TPhase::Head && !entry.Connection->Tls() && entry.Connection->Input().empty()) return;
  Advance(fd);
}

void TConnectionGate::SetDeadline(TEntry& AEntry, int AFd, TClock::time_point ADeadline) {
  // The old pair is erased first, so the set holds exactly one deadline per entry.
  FEntryDeadlines.erase({AEntry.Deadline, AFd});
  AEntry.Deadline = ADeadline;
  FEntryDeadlines.emplace(ADeadline, AFd);
}

void TConnectionGate::Remove(int AFd) {
  auto found = FEntries.find(AFd);
  if (found == FEntries.end()) return;
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, AFd, nullptr);
  FEntryDeadlines.erase({found->second.Deadline, AFd});
  // Closes the connection unless it was handed on.
  FEntries.erase(found);
}

void TConnectionGate::Advance(int AFd) {
  // Repeats while a step returns Again and looks the entry up again on each pass; Gone means the
  // entry is already erased.
  for (;;) {
    TEntry& entry = FEntries.at(AFd);
    TStep step = TStep::Wait;
    switch (entry.Phase) {
      case TPhase::Handshake: {
        const THttpConnection::TIo io = entry.Connection->Handshake();
        if (io == THttpConnection::TIo::Done) {
          entry.Phase = TPhase::Head;
          step = TStep::Again;
        } else {
          step = Wait(AFd, entry, io);
        }
        break;
      }
      case TPhase::Head:
        step = AdvanceHead(AFd, entry);
        break;
      case TPhase::Body:
        step = AdvanceBody(AFd, entry);
        break;
      case TPhase::Lingering:
        // DropInput's true keeps the entry waiting for more input or its deadline; false removes
        // it.
        if (entry.Connection->DropInput(entry.Dropped)) {
          step = TStep::Wait;
        } else {
          Remove(AFd);
          step = TStep::Gone;
        }
        break;
    }
    if (step != TStep::Again) return;
  }
}

TConnectionGate::TStep TConnectionGate::Wait(int AFd, TEntry& AEntry, THttpConnection::TIo AIo) {
  using TIo = THttpConnection::TIo;
  if (AIo != TIo::WantRead && AIo != TIo::WantWrite) {
    // Ended or failed while the gate waited on it: nobody to answer.
    Remove(AFd);
    return TStep::Gone;
  }
  const uint32_t events = AIo == TIo::WantRead ? kReadable : kWritable;
  // The interest changes only when it differs, since a TLS connection can want to write while it
  // reads, and back.
  if (events != AEntry.Events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = AFd;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, AFd, &event);
    AEntry.Events = events;
  }
  return TStep::Wait;
}

TConnectionGate::TStep TConnectionGate::AdvanceHead(int AFd, TEntry& AEntry) {
  std::string& input = AEntry.Connection->Input();
  for (;;) {
    // Empty lines in front of a request line are dropped only when a new head begins.
    if (AEntry.HeadSearched == 0) DropLeadingLineEnds(input);
    const size_t length = HeadLength(input, AEntry.HeadSearched);
    const auto tooLarge = [&] {
      return Refuse(AFd, AEntry, 431, "HTTP/1.1", "", RequestLineTarget(input),
                    "The request's head is larger than the server takes (" + std::to_string(FLimits.MaxHeadSize) +
                        " bytes, tarvexv8.ini [LIMITS] MaxHeadSize)");
    };
    if (length != std::string::npos)
      return length > static_cast<size_t>(FLimits.MaxHeadSize) ? tooLarge() : StartRequest(AFd, AEntry, length);
    if (input.size() > static_cast<size_t>(FLimits.MaxHeadSize)) return tooLarge();
    // The search resumes two bytes before the end instead of at the start, so the bytes of a
    // slowly arriving head are not searched over and over.
    AEntry.HeadSearched = input.size() > 2 ? input.size() - 2 : 0;
    // One byte past MaxHeadSize is read to prove a head too large: with 8192, input stops at 8193,
    // and without an end found that is a 431.
    const size_t limit = static_cast<size_t>(FLimits.MaxHeadSize) + 1;
    // Doubling would take a long head's buffer past the head's limit: it gets the limit.
    if (input.capacity() < limit && 2 * input.capacity() > limit) input.reserve(limit);
    const THttpConnection::TIo io = AEntry.Connection->Read(input, limit - input.size());
    if (io != THttpConnection::TIo::Done) {
      // A client that stopped sending before its head was whole is closed.
      return Wait(AFd, AEntry, io);
    }
    if (!AEntry.FirstByteSeen) {
      AEntry.FirstByteSeen = true;
      SetDeadline(AEntry, AFd, TClock::now() + FLimits.HeadTimeout);
    }
  }
}

TConnectionGate::TStep TConnectionGate::StartRequest(int AFd, TEntry& AEntry, size_t AHeadLength) {
  std::string& input = AEntry.Connection->Input();
  THttpHead head;
  std::string reason;
  const int status =
      ParseHead(std::string_view(input).substr(0, AHeadLength), FLimits.MaxHeaderFields, head, &reason);
  if (status != 0) {
    const std::string target(RequestLineTarget(input));
    // The head leaves the input in both branches, so that what remains is its body or the next
    // request.
    input.erase(0, AHeadLength);
    AEntry.HeadSearched = 0;
    return Refuse(AFd, AEntry, status, "HTTP/1.1", "", target, reason);
  }
  input.erase(0, AHeadLength);
  AEntry.HeadSearched = 0;
  const TBodyFraming framing = BodyFramingOf(head, FLimits.MaxBodySize);
  // A 413 from the framing waits, because the handler may bound the body itself.
  if (framing.Refusal != 0 && framing.Refusal != 413)
    return Refuse(AFd, AEntry, framing.Refusal, head.Version, "", head.Target, framing.Reason);

  std::unique_ptr<THttpExchange> exchange = ExchangeOf(head, AEntry.Connection->Peer());
  if (!framing.HasBody()) return Dispatch(AFd, std::move(exchange));
  const TBodyAdmission admission = FBodyCheck ? FBodyCheck(exchange->Request) : TBodyAdmission();
  const bool handlerBounds = admission.MaxBytes >= 0;
  const int64_t maxBody = handlerBounds ? std::min(admission.MaxBytes, FLimits.MaxBodySize) : FLimits.MaxBodySize;
  // With MaxBodySize 100 MB and a handler bound of 10 MB, a 20 MB body is dispatched unread with
  // BodyTooLarge set; without a handler bound it is refused with 413.
  if (framing.Refusal == 413 || framing.Length > maxBody) {
    if (!handlerBounds)
      return Refuse(AFd, AEntry, 413, exchange->Request.Version, "", exchange->Request.Document,
                    "The body is larger than the server takes (" + std::to_string(maxBody) + " bytes)");
    exchange->Request.BodyTooLarge = true;
    exchange->BodyLeftUnread = true;
    return Dispatch(AFd, std::move(exchange));
  }
  // A body the handler would not read (a request without a valid log-in) is
  // neither waited for nor stored.
  if (!admission.Read) {
    exchange->BodyLeftUnread = true;
    return Dispatch(AFd, std::move(exchange));
  }
  // What a body holds is charged as its bytes come, never for a length only declared.
  exchange->BodyShare.Bind(&FBodyBudget, AddressBodyBudget(AEntry.Connection->Peer()));
  // 100 Continue is sent only to a client that asked for it, and only once its body is to be read.
  if (ExpectsContinue(exchange->Request)) AEntry.Connection->WriteNow(kContinue);
  AEntry.Exchange = std::move(exchange);
  AEntry.Framing = framing;
  AEntry.Chunks = TChunkedBody();
  AEntry.MaxBody = maxBody;
  AEntry.HandlerBoundsBody = handlerBounds;
  AEntry.Phase = TPhase::Body;
  AEntry.BodyStart = TClock::now();
  SetDeadline(AEntry, AFd, BodyDeadline(AEntry));
  return TStep::Again;
}

TConnectionGate::TClock::time_point TConnectionGate::BodyDeadline(const TEntry& AEntry) const {
  TClock::time_point deadline = AEntry.BodyStart + FLimits.BodyTimeout;
  if (FLimits.MinBodyRate > 0) {
    // After a grace of HeadTimeout the body must keep the rate on average:
    // each byte that comes earns the time its share of the rate allows.
    const int64_t received = static_cast<int64_t>(AEntry.Exchange->Request.Body.size());
    // With MinBodyRate 1000 and HeadTimeout 10 s, 50000 bytes earn 50 s: the deadline is BodyStart
    // + 60 s, unless BodyTimeout comes earlier.
    const auto earned = std::chrono::milliseconds(received * 1000 / FLimits.MinBodyRate);
    deadline = std::min(deadline, AEntry.BodyStart + FLimits.HeadTimeout + earned);
  }
  return deadline;
}

std::string TConnectionGate::MakeRoom(THttpExchange& AExchange, size_t ANeeded, size_t ACeiling) {
  std::string& body = AExchange.Request.Body;
  if (ANeeded <= body.capacity()) return "";
  // The budget first, then the memory.
  const size_t grown = std::max(ANeeded, std::min(std::max(2 * body.capacity(), kFirstBodyPart), ACeiling));
  std::string refusal = AExchange.BodyShare.GrowTo(grown);
  if (refusal.empty()) body.reserve(grown);
  return refusal;
}

TConnectionGate::TStep TConnectionGate::AdvanceBody(int AFd, TEntry& AEntry) {
  using TIo = THttpConnection::TIo;
  THttpExchange& exchange = *AEntry.Exchange;
  std::string& body = exchange.Request.Body;
  std::string& input = AEntry.Connection->Input();
  TIo io;
  if (!AEntry.Framing.Chunked) {
    const size_t length = static_cast<size_t>(AEntry.Framing.Length);
    const size_t left = length - body.size();
    // Room for what has arrived, or for one read.
    const size_t coming = input.empty() ? std::min(left, kFirstBodyPart) : std::min(left, input.size());
    if (std::string refusal = MakeRoom(exchange, body.size() + coming, length); !refusal.empty())
      return Refuse(AFd, AEntry, 503, exchange.Request.Version, refusal, exchange.Request.Document);
    if (!input.empty()) {
      body.append(input, 0, coming);
      input.erase(0, coming);
    }
    if (body.size() == length) return Dispatch(AFd, std::move(AEntry.Exchange));
    // Reads straight into the body, within the room already reserved.
    io = AEntry.Connection->Read(body, std::min(length - body.size(), body.capacity() - body.size()));
  } else {
    if (!input.empty()) {
      // The chunks may add what has arrived.
      if (std::string refusal = MakeRoom(exchange, body.size() + input.size(), static_cast<size_t>(AEntry.MaxBody));
          !refusal.empty())
        return Refuse(AFd, AEntry, 503, exchange.Request.Version, refusal, exchange.Request.Document);
      switch (AEntry.Chunks.Take(input, body, AEntry.MaxBody)) {
        case TChunkedBody::TResult::Complete:
          return Dispatch(AFd, std::move(AEntry.Exchange));
        case TChunkedBody::TResult::TooLarge:
          if (!AEntry.HandlerBoundsBody)
            return Refuse(AFd, AEntry, 413, exchange.Request.Version, "", exchange.Request.Document,
                          "The body is larger than the server takes (" + std::to_string(AEntry.MaxBody) + " bytes)");
          // The handler answers it, without what has come of it.
          std::string().swap(body);
          exchange.BodyShare.Release();
          exchange.Request.BodyTooLarge = true;
          exchange.BodyLeftUnread = true;
          return Dispatch(AFd, std::move(AEntry.Exchange));
        case TChunkedBody::TResult::Broken:
          return Refuse(AFd, AEntry, 400, exchange.Request.Version, "", exchange.Request.Document,
                        "The body's chunks cannot be read");
        case TChunkedBody::TResult::NeedMore:
          break;
      }
    }
    io = AEntry.Connection->Read(input, kChunkedRead);
  }
  if (io == TIo::Done) {
    // Each read moves the deadline by what its bytes earned.
    SetDeadline(AEntry, AFd, BodyDeadline(AEntry));
    return TStep::Again;
  }
  // The body ended before it was whole: nothing of it counts.
  if (io == TIo::Closed)
    return Refuse(AFd, AEntry, 400, exchange.Request.Version, "", exchange.Request.Document,
                  "The body ended before it was whole");
  return Wait(AFd, AEntry, io);
}

// The client's remaining input is drained in the lingering phase, since closing a socket with
// unread input can reset it before the answer arrives; Again lets Advance start draining at once.
TConnectionGate::TStep TConnectionGate::Refuse(int AFd, TEntry& AEntry, int AStatus, const std::string& AVersion,
                                               const std::string& AText, std::string_view ATarget,
                                               const std::string& AProblemDetail) {
  AEntry.Connection->WriteNow(RefusalText(AStatus, AVersion, AText, ATarget, AProblemDetail));
  AEntry.Connection->EndSending();
  AEntry.Exchange.reset();
  AEntry.Phase = TPhase::Lingering;
  AEntry.Dropped = 0;
  SetDeadline(AEntry, AFd, TClock::now() + kLingerTime);
  Wait(AFd, AEntry, THttpConnection::TIo::WantRead);
  return TStep::Again;
}

TConnectionGate::TStep TConnectionGate::Dispatch(int AFd, std::unique_ptr<THttpExchange> AExchange) {
  // The connection leaves the entry before Remove, so removing the entry does not close it.
  AExchange->Connection = std::move(FEntries.at(AFd).Connection);
  Remove(AFd);
  if (FDispatch(AExchange)) return TStep::Gone;
  // No thread and no place in the queue.
  THttpConnection& connection = *AExchange->Connection;
  int64_t dropped = 0;
  // The pending input is dropped before the 503; the connection closes when AExchange goes out of
  // scope; targets IsV2Target accepts get the answer in RefusalText's form, others the plain-text
  // one.
  connection.DropInput(dropped);
  if (IsV2Target(AExchange->Request.Document))
    connection.WriteNow(RefusalText(503, "HTTP/1.1", kNoThreadFree, AExchange->Request.Document));
  else
    connection.WriteNow(NoThreadFree());
  return TStep::Gone;
}

void TConnectionGate::TakeHandedBack() {
  std::vector<std::pair<std::unique_ptr<THttpConnection>, TPhase>> handed;
  {
    std::lock_guard lock(FLock);
    // Swapped under the lock and added outside it, so HandBack waits only for the swap.
    handed.swap(FHandedBack);
  }
  const TClock::time_point now = TClock::now();
  for (auto& [connection, phase] : handed) {
    if (phase == TPhase::Lingering) {
      Add(std::move(connection), phase, now + kLingerTime, true);
      continue;
    }
    // An idle connection keeps no buffer; one read ahead has begun its next head.
    std::string& input = connection->Input();
    // clear() would keep the capacity; the swap frees it.
    if (input.empty()) std::string().swap(input);
    const bool begun = !input.empty();
    // Input read ahead has begun a head and gets HeadTimeout; an empty one waits for IdleTimeout.
    Add(std::move(connection), phase, now + (begun ? FLimits.HeadTimeout : FLimits.IdleTimeout), begun);
  }
}

void TConnectionGate::ExpireDeadlines(TClock::time_point ANow) {
  while (!FEntryDeadlines.empty() && FEntryDeadlines.begin()->first <= ANow) Remove(FEntryDeadlines.begin()->second);
}

}  // namespace tarvex::server
