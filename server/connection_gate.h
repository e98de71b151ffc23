#pragma once

#include <Poco/Net/ServerSocket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http_connection.h"
#include "server/http_listener.h"

// OpenSSL's context type, without its header.
struct ssl_ctx_st;

namespace tarvex::server {

// The front of one listener. It accepts the connections and holds them,
// without a thread, for everything that waits on the client: the TLS
// handshake, the request head, the body, and an idle kept-alive connection's
// next request. A connection goes to the listener's threads only with a whole
// request, and comes back after the answer. So a client that is slow or idle
// costs a descriptor and its buffers, never a thread, and cannot shut out the
// others.
//
// It also enforces what a client may take before anyone has logged in:
// connections in all and per address, the size and time of a head, the size
// of a body, the time it may take and the rate it must keep, and the memory
// all bodies being received take together (RequestBodyBudget), those of this
// listener and those from one address, each charged as the bytes arrive. A request whose
// body the handler would not read (the body check) is served without waiting
// for it.
//
// One thread runs it (epoll). Connections refused for capacity are answered
// 503 on plain HTTP; a TLS connection can only be closed before its handshake.
class TConnectionGate : public TConnectionReturn {
 public:
  using TClock = std::chrono::steady_clock;
  // Hands a whole request to a thread (taking it); false when no thread or
  // queue place is free.
  using TDispatch = std::function<bool(std::unique_ptr<THttpExchange>&)>;

  // ATls is the TLS context of a TLS listener, nullptr for plain HTTP.
  TConnectionGate(Poco::Net::ServerSocket ASocket, ssl_ctx_st* ATls, const THttpListenerLimits& ALimits,
                  TBodyCheck ABodyCheck, TDispatch ADispatch);
  // Stops.
  ~TConnectionGate() override;
  TConnectionGate(const TConnectionGate&) = delete;
  TConnectionGate& operator=(const TConnectionGate&) = delete;

  void Start();
  // Closes the listening socket and every connection the gate holds, and
  // returns when its thread has ended. Connections handed back later are closed.
  void Stop();
  bool Stopping() const override { return FStopping.load(); }

  void ReturnIdle(std::unique_ptr<THttpConnection> AConnection) override;
  // The connection's sending side is closed, and what the client still sends
  // is read and dropped for a moment (at most a second and 1 MiB), so that the
  // answer reaches the client instead of a reset.
  void Linger(std::unique_ptr<THttpConnection> AConnection) override;

 private:
  enum class TPhase { Handshake, Head, Body, Lingering };
  // What became of a connection after a step.
  enum class TStep { Again, Wait, Gone };
  struct TEntry {
    std::unique_ptr<THttpConnection> Connection;
    TPhase Phase = TPhase::Head;
    TClock::time_point Deadline;
    // A kept-alive connection waits IdleTimeout for its first byte, then
    // HeadTimeout for the rest of its head.
    bool FirstByteSeen = false;
    // How far the input was searched for the head's end.
    size_t HeadSearched = 0;
    uint32_t Events = 0;
    int64_t Dropped = 0;
    // While the body arrives: the request, its framing, its start.
    std::unique_ptr<THttpExchange> Exchange;
    TBodyFraming Framing;
    TChunkedBody Chunks;
    TClock::time_point BodyStart;
    // The most bytes of this body, and whether the handler answers a longer one.
    int64_t MaxBody = 0;
    bool HandlerBoundsBody = false;
  };

  void Run();
  void HandBack(std::unique_ptr<THttpConnection> AConnection, TPhase APhase);
  void TakeHandedBack();
  void AcceptAll();
  void RefuseWithoutDescriptor();
  // Counts a connection from AAddress in; false when a limit is reached.
  bool CountIn(const std::string& AAddress);
  void CountOut(const std::string& AAddress);
  void Add(std::unique_ptr<THttpConnection> AConnection, TPhase APhase, TClock::time_point ADeadline,
           bool AFirstByteSeen);
  // Takes the connection as far as what has arrived allows.
  void Advance(int AFd);
  TStep AdvanceHead(int AFd, TEntry& AEntry);
  TStep StartRequest(int AFd, TEntry& AEntry, size_t AHeadLength);
  TStep AdvanceBody(int AFd, TEntry& AEntry);
  // Answers the status (with no content unless AText says why) and lingers.
  TStep Refuse(int AFd, TEntry& AEntry, int AStatus, const std::string& AVersion, const std::string& AText = "",
               std::string_view ATarget = {}, const std::string& AProblemDetail = "");
  // Room in the exchange's body for ANeeded bytes, growing by doubling up to
  // ACeiling; "" or why the budgets have none (the text of a 503).
  std::string MakeRoom(THttpExchange& AExchange, size_t ANeeded, size_t ACeiling);
  // The budget of the bodies from one address.
  std::shared_ptr<script::TMemoryBudget> AddressBodyBudget(const std::string& AAddress);
  // Hands the whole request on: the entry is gone either way.
  TStep Dispatch(int AFd, std::unique_ptr<THttpExchange> AExchange);
  TStep Wait(int AFd, TEntry& AEntry, THttpConnection::TIo AIo);
  TClock::time_point BodyDeadline(const TEntry& AEntry) const;
  void Remove(int AFd);
  void SetDeadline(TEntry& AEntry, int AFd, TClock::time_point ADeadline);
  void ExpireDeadlines(TClock::time_point ANow);
  int WaitMilliseconds(TClock::time_point ANow) const;
  void Wake();

  Poco::Net::ServerSocket FListenSocket;
  ssl_ctx_st* FTls;
  const THttpListenerLimits FLimits;
  TBodyCheck FBodyCheck;
  TDispatch FDispatch;
  int FEpoll = -1;
  int FWakeFd = -1;
  // Kept open so that a refusal is still possible when every descriptor is taken.
  int FReserveFd = -1;
  std::atomic<bool> FStopping{false};
  std::thread FThread;

  // Only the gate's thread touches these.
  std::unordered_map<int, TEntry> FEntries;
  std::set<std::pair<TClock::time_point, int>> FEntryDeadlines;

  // What the bodies of this listener hold together.
  script::TMemoryBudget FBodyBudget;

  // What one address holds: its connections, and the budget of its bodies.
  struct TAddressHold {
    int32_t Connections = 0;
    std::shared_ptr<script::TMemoryBudget> Bodies;
  };
  // Connections in all and per address; they end on any thread.
  mutable std::mutex FCountLock;
  std::atomic<int32_t> FOpen{0};
  std::unordered_map<std::string, TAddressHold> FPerAddress;

  // Connections handed back by the threads, under FLock.
  std::mutex FLock;
  std::vector<std::pair<std::unique_ptr<THttpConnection>, TPhase>> FHandedBack;
};

}  // namespace tarvex::server
