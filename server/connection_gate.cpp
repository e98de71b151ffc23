#include "server/connection_gate.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/logging.h"

namespace tarvex::server {
namespace {

constexpr int kMaxEvents = 64;
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr int64_t kLingerBytes = 1 << 20;
constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int FdOf(const Poco::Net::StreamSocket& ASocket) {
  return static_cast<int>(ASocket.impl()->sockfd());
}

// A whole request head: the empty line that ends it has arrived.
bool HeadComplete(std::string_view AData) {
  return AData.find("\r\n\r\n") != std::string_view::npos || AData.find("\n\n") != std::string_view::npos;
}

// Reads and drops what has arrived, without waiting; false once the peer has
// closed its side or the connection failed.
bool DropInput(int AFd, std::vector<char>& AScratch, int64_t& ADropped) {
  for (;;) {
    const ssize_t n = ::recv(AFd, AScratch.data(), AScratch.size(), MSG_DONTWAIT);
    if (n > 0) {
      ADropped += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A short answer for a connection the gate ends itself; sent without waiting:
// a client that does not read it loses it.
void SendShortAnswer(int AFd, std::string_view AAnswer) {
  ssize_t ignored = ::send(AFd, AAnswer.data(), AAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

}  // namespace

TConnectionGate::TConnectionGate(Poco::Net::ServerSocket ASocket, bool ATls, const THttpListenerLimits& ALimits,
                                 TDispatch ADispatch)
    : FListenSocket(std::move(ASocket)),
      FTls(ATls),
      FLimits(ALimits),
      FDispatch(std::move(ADispatch)),
      FScratch(static_cast<size_t>(std::max<int64_t>(ALimits.MaxHeadSize + 1, 64 << 10))) {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (FEpoll < 0 || FWakeFd < 0)
    throw EListenerError(std::string("The listener cannot watch its connections: ") + std::strerror(errno));
  FListenSocket.setBlocking(false);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = static_cast<int>(FListenSocket.impl()->sockfd());
  ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, event.data.fd, &event);
  event.data.fd = FWakeFd;
  ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeFd, &event);
}

TConnectionGate::~TConnectionGate() {
  Stop();
  if (FReserveFd >= 0) ::close(FReserveFd);
  if (FWakeFd >= 0) ::close(FWakeFd);
  if (FEpoll >= 0) ::close(FEpoll);
}

void TConnectionGate::Start() {
  FThread = std::thread(&TConnectionGate::Run, this);
}

void TConnectionGate::Stop() {
  FStopping.store(true);
  Wake();
  if (FThread.joinable()) FThread.join();
  std::lock_guard lock(FLock);
  // Threads still reading a head or a body give up now; a request that is being
  // handled is not armed and finishes.
  for (const auto& [ticket, armed] : FArmed) ::shutdown(armed.first, SHUT_RDWR);
  FArmed.clear();
  FArmedDeadlines.clear();
  for (auto& [socket, state] : FHandedBack) {
    socket.close();
    Closed();
  }
  FHandedBack.clear();
}

void TConnectionGate::Wake() {
  const uint64_t one = 1;
  ssize_t ignored = ::write(FWakeFd, &one, sizeof one);
  (void)ignored;
}

void TConnectionGate::ReturnIdle(Poco::Net::StreamSocket ASocket) {
  HandBack(std::move(ASocket), TState::AwaitingRequest);
}

void TConnectionGate::Linger(Poco::Net::StreamSocket ASocket) {
  // A TLS connection would need its own reads to drop what follows; it is closed.
  if (FTls) {
    ASocket.close();
    Closed();
    return;
  }
  ::shutdown(FdOf(ASocket), SHUT_WR);
  HandBack(std::move(ASocket), TState::Lingering);
}

void TConnectionGate::HandBack(Poco::Net::StreamSocket ASocket, TState AState) {
  {
    std::lock_guard lock(FLock);
    if (!FStopping.load()) {
      FHandedBack.emplace_back(std::move(ASocket), AState);
      ASocket = Poco::Net::StreamSocket();
    }
  }
  if (ASocket.impl()->initialized()) {
    ASocket.close();
    Closed();
    return;
  }
  Wake();
}

uint64_t TConnectionGate::Arm(int AFd, TClock::time_point ADeadline) {
  bool wake = false;
  uint64_t ticket;
  {
    std::lock_guard lock(FLock);
    ticket = FNextTicket++;
    FArmed.emplace(ticket, std::make_pair(AFd, ADeadline));
    FArmedDeadlines.emplace(ADeadline, ticket);
    wake = ADeadline < FPlannedWake;
  }
  if (wake) Wake();
  return ticket;
}

void TConnectionGate::Disarm(uint64_t ATicket) {
  std::lock_guard lock(FLock);
  auto found = FArmed.find(ATicket);
  if (found == FArmed.end()) return;
  FArmedDeadlines.erase({found->second.second, ATicket});
  FArmed.erase(found);
}

int TConnectionGate::WaitMilliseconds(TClock::time_point ANow) {
  TClock::time_point next = FEntryDeadlines.empty() ? TClock::time_point::max() : FEntryDeadlines.begin()->first;
  {
    std::lock_guard lock(FLock);
    if (!FArmedDeadlines.empty()) next = std::min(next, FArmedDeadlines.begin()->first);
    FPlannedWake = next;
  }
  if (next == TClock::time_point::max()) return -1;
  if (next <= ANow) return 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - ANow).count();
  return static_cast<int>(std::min<int64_t>(wait, 60'000));
}

void TConnectionGate::Run() {
  epoll_event events[kMaxEvents];
  const int listenFd = static_cast<int>(FListenSocket.impl()->sockfd());
  while (!FStopping.load()) {
    const int count = ::epoll_wait(FEpoll, events, kMaxEvents, WaitMilliseconds(TClock::now()));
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
        AcceptOne();
      } else {
        OnReadable(fd, events[i].events);
      }
    }
    TakeHandedBack();
    ExpireDeadlines(TClock::now());
  }
  for (auto& [fd, entry] : FEntries) {
    entry.Socket.close();
    Closed();
  }
  FEntries.clear();
  FEntryDeadlines.clear();
  FListenSocket.close();
}

void TConnectionGate::AcceptOne() {
  Poco::Net::StreamSocket socket;
  try {
    socket = FListenSocket.acceptConnection();
  } catch (const Poco::Exception& e) {
    if (e.code() == EMFILE || e.code() == ENFILE)
      RefuseWithoutDescriptor();
    else if (e.code() != EAGAIN && e.code() != EWOULDBLOCK && e.code() != EINTR)
      common::LogException(e, "HandleException");
    return;
  }
  const int fd = FdOf(socket);
  if (FOpen.load() >= FLimits.MaxConnections) {
    if (!FTls) SendShortAnswer(fd, kServiceUnavailable);
    socket.close();
    return;
  }
  FOpen.fetch_add(1);
  socket.setNoDelay(true);
  // A new connection's head deadline runs from its start, idle or not.
  Add(std::move(socket), TState::AwaitingRequest, TClock::now() + FLimits.HeadTimeout, true);
}

// Every descriptor is taken: the one kept in reserve makes room for a moment,
// so that the waiting connection is answered instead of spinning the gate.
void TConnectionGate::RefuseWithoutDescriptor() {
  if (FReserveFd >= 0) ::close(FReserveFd);
  const int fd = ::accept4(static_cast<int>(FListenSocket.impl()->sockfd()), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    if (!FTls) SendShortAnswer(fd, kServiceUnavailable);
    ::close(fd);
  }
  FReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void TConnectionGate::Add(Poco::Net::StreamSocket ASocket, TState AState, TClock::time_point ADeadline,
                          bool AFirstByteSeen) {
  const int fd = FdOf(ASocket);
  TEntry& entry = FEntries[fd];
  entry.Socket = std::move(ASocket);
  entry.State = AState;
  entry.FirstByteSeen = AFirstByteSeen;
  entry.Dropped = 0;
  SetDeadline(entry, fd, ADeadline);
  epoll_event event{};
  // Edge-triggered: a head that is still incomplete after a look stays unread
  // in the socket, and only new bytes wake the gate again.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.fd = fd;
  if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event) != 0) Remove(fd, true);
}

void TConnectionGate::SetDeadline(TEntry& AEntry, int AFd, TClock::time_point ADeadline) {
  FEntryDeadlines.erase({AEntry.Deadline, AFd});
  AEntry.Deadline = ADeadline;
  FEntryDeadlines.emplace(ADeadline, AFd);
}

void TConnectionGate::Remove(int AFd, bool AClose) {
  auto found = FEntries.find(AFd);
  if (found == FEntries.end()) return;
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, AFd, nullptr);
  FEntryDeadlines.erase({found->second.Deadline, AFd});
  if (AClose) {
    found->second.Socket.close();
    Closed();
  }
  FEntries.erase(found);
}

void TConnectionGate::OnReadable(int AFd, uint32_t AEvents) {
  auto found = FEntries.find(AFd);
  if (found == FEntries.end()) return;
  TEntry& entry = found->second;
  if (entry.State == TState::Lingering) {
    if (!DropInput(AFd, FScratch, entry.Dropped) || entry.Dropped > kLingerBytes) Remove(AFd, true);
    return;
  }
  // TLS bytes cannot be looked at before the handshake: the first of them
  // hands the connection on, and the thread reads the head under its deadline.
  if (FTls) {
    Dispatch(AFd);
    return;
  }
  const size_t want = static_cast<size_t>(FLimits.MaxHeadSize) + 1;
  ssize_t n;
  do n = ::recv(AFd, FScratch.data(), want, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    Remove(AFd, true);
    return;
  }
  if (n < 0) return;
  if (!entry.FirstByteSeen) {
    entry.FirstByteSeen = true;
    SetDeadline(entry, AFd, TClock::now() + FLimits.HeadTimeout);
  }
  if (HeadComplete(std::string_view(FScratch.data(), static_cast<size_t>(n)))) {
    Dispatch(AFd);
  } else if (n > FLimits.MaxHeadSize) {
    DropInput(AFd, FScratch, entry.Dropped);
    SendShortAnswer(AFd, kHeadTooLarge);
    Remove(AFd, true);
  } else if (AEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    // The client stopped sending before its head was whole.
    Remove(AFd, true);
  }
}

void TConnectionGate::Dispatch(int AFd) {
  auto found = FEntries.find(AFd);
  Poco::Net::StreamSocket socket = found->second.Socket;
  Remove(AFd, false);
  if (FDispatch(socket)) return;
  if (!FTls) {
    int64_t dropped = 0;
    DropInput(AFd, FScratch, dropped);
    SendShortAnswer(AFd, kServiceUnavailable);
  }
  socket.close();
  Closed();
}

void TConnectionGate::TakeHandedBack() {
  std::vector<std::pair<Poco::Net::StreamSocket, TState>> handed;
  {
    std::lock_guard lock(FLock);
    handed.swap(FHandedBack);
  }
  const TClock::time_point now = TClock::now();
  for (auto& [socket, state] : handed) {
    if (state == TState::Lingering)
      Add(std::move(socket), state, now + kLingerTime, true);
    else
      Add(std::move(socket), state, now + FLimits.IdleTimeout, false);
  }
}

void TConnectionGate::ExpireDeadlines(TClock::time_point ANow) {
  while (!FEntryDeadlines.empty() && FEntryDeadlines.begin()->first <= ANow)
    Remove(FEntryDeadlines.begin()->second, true);
  std::lock_guard lock(FLock);
  while (!FArmedDeadlines.empty() && FArmedDeadlines.begin()->first <= ANow) {
    const uint64_t ticket = FArmedDeadlines.begin()->second;
    FArmedDeadlines.erase(FArmedDeadlines.begin());
    auto armed = FArmed.find(ticket);
    if (armed == FArmed.end()) continue;
    // Under the lock: the thread disarms before it closes, so the descriptor
    // is still its own here.
    ::shutdown(armed->second.first, SHUT_RDWR);
    FArmed.erase(armed);
  }
}

}  // namespace tarvex::server
