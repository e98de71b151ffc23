#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvex::server::testing {

// A bare TCP connection to a loopback port, for requests no HTTP client
// library would send: broken framing, half-closed bodies, trickled heads.
class RawConnection {
 public:
  // From ASource (another loopback address, such as "127.0.0.2") when given.
  explicit RawConnection(uint16_t APort, const char* ASource = nullptr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the server has closed or reset the connection.
  bool Send(const std::string& ABytes);
  // Ends the sending side (the server reads the end of the input).
  void ShutdownWrite();
  // What arrives until the server closes the connection or ATimeout passes.
  std::string ReadUntilClosed(std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
  // One answer: its head and the Content-Length bytes after it.
  std::string ReadAnswer(std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
  // True when the server closed the connection within ATimeout (nothing, or
  // only an answer, arrived before the close).
  bool ClosedWithin(std::chrono::milliseconds ATimeout);
  void Close();
  int Descriptor() const { return FFd; }

 private:
  int FFd = -1;
  std::string FPending;
};

// The status code of the first answer in AText; 0 when there is none.
int StatusOf(const std::string& AText);
// The body of the first answer in AText (after the empty line).
std::string BodyOf(const std::string& AText);

}  // namespace tarvex::server::testing
