#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http_listener.h"

namespace tarvex::server {

// The front of one listener. It accepts the connections and keeps them,
// without a thread, while they are idle or (plain HTTP) still sending their
// request head, and hands a connection to the listener's threads only once a
// request is ready. So idle and slow clients cost a descriptor each, not a
// thread, and cannot shut out the others. It also ends what overstays: a head
// that takes too long, an idle kept-alive connection, and, for the threads, a
// request whose deadline (Arm) has passed.
//
// One thread runs it (epoll). Connections refused for capacity are answered
// 503 on plain HTTP; a TLS connection can only be closed before its handshake.
class TConnectionGate {
 public:
  using TClock = std::chrono::steady_clock;
  // Hands a connection with a request ready to a thread; false when no thread
  // or queue place is free.
  using TDispatch = std::function<bool(const Poco::Net::StreamSocket&)>;

  TConnectionGate(Poco::Net::ServerSocket ASocket, bool ATls, const THttpListenerLimits& ALimits,
                  TDispatch ADispatch);
  // Stops.
  ~TConnectionGate();
  TConnectionGate(const TConnectionGate&) = delete;
  TConnectionGate& operator=(const TConnectionGate&) = delete;

  void Start();
  // Closes the listening socket and every connection the gate holds, ends
  // every armed deadline at once (their sockets are shut down), and returns
  // when its thread has ended. Connections handed back later are closed.
  void Stop();
  bool Stopping() const { return FStopping.load(); }

  // A connection whose request was answered and that stays open for the next.
  void ReturnIdle(Poco::Net::StreamSocket ASocket);
  // A connection the server ends after an error answer: its sending side is
  // closed, and what the client still sends is read and dropped for a moment
  // (at most a second and 1 MiB), so that the answer reaches the client
  // instead of a reset.
  void Linger(Poco::Net::StreamSocket ASocket);
  // A connection a thread has closed for good.
  void Closed() { FOpen.fetch_sub(1); }

  // The socket of AFd is shut down at ADeadline unless the ticket is disarmed
  // before: a thread blocked reading from it then wakes and ends the request.
  uint64_t Arm(int AFd, TClock::time_point ADeadline);
  void Disarm(uint64_t ATicket);

  // Open connections (held here or by a thread), for the tests.
  int32_t OpenConnections() const { return FOpen.load(); }

 private:
  enum class TState { AwaitingRequest, Lingering };
  struct TEntry {
    Poco::Net::StreamSocket Socket;
    TState State = TState::AwaitingRequest;
    TClock::time_point Deadline;
    // A kept-alive connection waits IdleTimeout for its first byte, then
    // HeadTimeout for the rest of its head.
    bool FirstByteSeen = false;
    int64_t Dropped = 0;
  };

  void Run();
  // Takes a connection back from a thread; closes it when the gate is stopping.
  void HandBack(Poco::Net::StreamSocket ASocket, TState AState);
  void AcceptOne();
  void RefuseWithoutDescriptor();
  void Add(Poco::Net::StreamSocket ASocket, TState AState, TClock::time_point ADeadline, bool AFirstByteSeen);
  void OnReadable(int AFd, uint32_t AEvents);
  void Dispatch(int AFd);
  void Remove(int AFd, bool AClose);
  void SetDeadline(TEntry& AEntry, int AFd, TClock::time_point ADeadline);
  void ExpireDeadlines(TClock::time_point ANow);
  void TakeHandedBack();
  int WaitMilliseconds(TClock::time_point ANow);
  void Wake();

  Poco::Net::ServerSocket FListenSocket;
  const bool FTls;
  const THttpListenerLimits FLimits;
  TDispatch FDispatch;
  int FEpoll = -1;
  int FWakeFd = -1;
  // Kept open so that a refusal is still possible when every descriptor is taken.
  int FReserveFd = -1;
  std::atomic<bool> FStopping{false};
  std::atomic<int32_t> FOpen{0};
  std::thread FThread;
  std::vector<char> FScratch;

  // Only the gate's thread touches these.
  std::unordered_map<int, TEntry> FEntries;
  std::set<std::pair<TClock::time_point, int>> FEntryDeadlines;

  // Shared with the threads, under FLock.
  std::mutex FLock;
  std::vector<std::pair<Poco::Net::StreamSocket, TState>> FHandedBack;
  uint64_t FNextTicket = 1;
  std::map<uint64_t, std::pair<int, TClock::time_point>> FArmed;
  std::set<std::pair<TClock::time_point, uint64_t>> FArmedDeadlines;
  // When the gate's thread wakes next on its own; a sooner deadline wakes it.
  TClock::time_point FPlannedWake = TClock::time_point::max();
};

}  // namespace tarvex::server
