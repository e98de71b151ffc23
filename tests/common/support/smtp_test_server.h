#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::testsupport {

// One message as the server took it in.
struct SmtpReceivedMail {
  std::string mailFrom;                 // the address inside MAIL FROM:<...>
  std::vector<std::string> recipients;  // the address of each RCPT TO:<...>, in order
  std::string data;                     // the text between DATA and the final ".", dot-stuffing undone
  bool overTLS = false;
};

struct SmtpTestServerOptions {
  // Offers and accepts STARTTLS with this PEM certificate and key.
  bool offerStartTLS = false;
  std::string certificateFile;
  std::string privateKeyFile;
  int authReply = 235;       // the answer to the password of AUTH LOGIN
  int recipientReply = 250;  // the answer to every RCPT TO
  int dataReply = 250;       // the answer to the end of the message; a 2xx keeps it
};

// A small SMTP server on 127.0.0.1 and a free port, for one connection at a time, that keeps what
// it was sent. It speaks EHLO/HELO, AUTH LOGIN and PLAIN, STARTTLS (when offered), MAIL, RCPT,
// DATA, RSET, NOOP and QUIT. The destructor stops it.
class SmtpTestServer {
 public:
  explicit SmtpTestServer(SmtpTestServerOptions options = {});
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  uint16_t Port() const;
  // Every command line received, in order (AUTH credential lines included, as sent).
  std::vector<std::string> Commands() const;
  std::vector<SmtpReceivedMail> Mails() const;
  // The decoded user name and password of the last AUTH.
  std::string AuthUser() const;
  std::string AuthPassword() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// A self-signed certificate for "localhost" with its key, in a temporary folder that is removed
// again; made with the openssl command.
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::string& CertificateFile() const { return FCertificateFile; }
  const std::string& PrivateKeyFile() const { return FPrivateKeyFile; }

 private:
  std::string FFolder;
  std::string FCertificateFile;
  std::string FPrivateKeyFile;
};

}  // namespace tarvex::testsupport
