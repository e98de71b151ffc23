/*
 * Speaks TCP directly to a loopback port, so tests control every byte and every close. A
 * RawConnection owns one socket from construction until Close or destruction. Send and
 * ShutdownWrite write to it; ReadAnswer, ReadUntilClosed and ClosedWithin read from it against a
 * poll deadline. ReadAnswer keeps bytes past one answer in FPending and ReadUntilClosed starts
 * from them, so both reads can be used on one connection. StatusOf and BodyOf pick apart the texts
 * these reads return.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace tarvex::server::testing {
namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds left for poll, clamped at 0, so a passed deadline polls without waiting.
int Remaining(TClock::time_point ADeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

RawConnection::RawConnection(uint16_t APort, const char* ASource) {
  FFd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (FFd >= 0 && ASource) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, ASource, &source.sin_addr);
    // Binding before connect makes the server see ASource as the peer address.
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      Close();
      throw std::runtime_error(std::string("cannot bind to ") + ASource);
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket() also lands here, so any failure throws with the descriptor closed.
  if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    throw std::runtime_error("cannot connect to the loopback port");
  }
}

RawConnection::~RawConnection() {
  Close();
}

void RawConnection::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool RawConnection::Send(const std::string& ABytes) {
  size_t sent = 0;
  while (sent < ABytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE in
    // the test process. Partial sends continue from where they stopped.
    const ssize_t n = ::send(FFd, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void RawConnection::ShutdownWrite() {
  ::shutdown(FFd, SHUT_WR);
}

std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds ATimeout) {
  const auto deadline = TClock::now() + ATimeout;
  std::string text = std::move(FPending);
  FPending.clear();
  char buffer[65536];
  for (;;) {
    pollfd probe{FFd, POLLIN, 0};
    // A timeout, a poll error, a peer close or a recv error all end the read with what has
    // arrived.
    if (::poll(&probe, 1, Remaining(deadline)) <= 0) return text;
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

std::string RawConnection::ReadAnswer(std::chrono::milliseconds ATimeout) {
  const auto deadline = TClock::now() + ATimeout;
  std::string& text = FPending;
  char buffer[65536];
  for (;;) {
    const size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      // Only these two spellings are found. Both are 16 characters long, which the offset below
      // skips.
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        const size_t at = text.find(name);
        if (at != std::string::npos && at < end) length = std::stoul(text.substr(at + 16));
      }
      // For example, a head whose blank line starts at 40 with Content-Length 5 needs 49 bytes.
      // Any bytes beyond that stay in FPending for the next read.
      if (text.size() >= end + 4 + length) {
        std::string answer = text.substr(0, end + 4 + length);
        text.erase(0, answer.size());
        return answer;
      }
    }
    pollfd probe{FFd, POLLIN, 0};
    if (::poll(&probe, 1, Remaining(deadline)) <= 0) break;
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // On a timeout or close, the partial text is returned and FPending is emptied.
  std::string partial = std::move(text);
  text.clear();
  return partial;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds ATimeout) {
  const auto deadline = TClock::now() + ATimeout;
  char buffer[65536];
  for (;;) {
    pollfd probe{FFd, POLLIN, 0};
    if (::poll(&probe, 1, Remaining(deadline)) <= 0) return false;
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    // Arriving data is read and dropped; only a zero or failed recv counts as a close.
    if (n <= 0) return true;
  }
}

int StatusOf(const std::string& AText) {
  if (AText.rfind("HTTP/1.", 0) != 0 || AText.size() < 12) return 0;
  // Skips "HTTP/1.x " to the three digits: "HTTP/1.1 404 Not Found" gives 404.
  return std::stoi(AText.substr(9, 3));
}

std::string BodyOf(const std::string& AText) {
  const size_t end = AText.find("\r\n\r\n");
  // Everything after the first blank line, including any later answers in AText.
  return end == std::string::npos ? std::string() : AText.substr(end + 4);
}

}  // namespace tarvex::server::testing
