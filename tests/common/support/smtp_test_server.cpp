/*
 * Runs a scripted SMTP server for tests on a loopback port, serving one client at a time on a
 * worker thread that the constructor starts. The worker accepts a connection and wraps it in a
 * Connection, which reads CRLF-ended lines from the plain socket or, after STARTTLS, through
 * OpenSSL. Talk answers each command with fixed text and with the reply codes from the options.
 * Received lines, the last credentials and each accepted message go into State under its mutex,
 * and the getters copy them out. The destructor sets stopping and shuts the sockets down, so
 * blocked accept and read calls return and the worker can be joined.
 */
#include "support/smtp_test_server.h"

#include <Poco/Base64Decoder.h>
#include <Poco/StreamCopier.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvex::testsupport {

namespace {

// Decodes through Poco's stream into a string; the result may hold NUL bytes, which the AUTH PLAIN
// parsing relies on.
std::string Base64Decode(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::string out;
  Poco::StreamCopier::copyToString(decoder, out);
  return out;
}

// Only s is upper-cased, so prefix must be written in upper case; a line shorter than prefix, such
// as "QUI" against "QUIT", never matches.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// The address between "<" and ">" of a MAIL FROM or RCPT TO line.
std::string AngleAddress(const std::string& line) {
  // With no "<", find('>', npos) also gives npos, so both cases return an empty address; "MAIL
  // FROM:<a@b>" has "<" at 10 and ">" at 14, giving substr(11, 3) = "a@b".
  auto open = line.find('<');
  auto close = line.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

// One client connection: line-based reading over a plain socket or, after STARTTLS, over TLS.
class Connection {
 public:
  Connection(int fd, SSL_CTX* tls) : FFd(fd), FTlsContext(tls) {}
  // Only a connection that reached StartTLS owns an SSL object; the socket itself is closed by
  // Serve.
  ~Connection() {
    if (FSsl) {
      SSL_shutdown(FSsl);
      SSL_free(FSsl);
    }
  }

  // Returns one line without its CRLF, reading further 4096-byte chunks only while the buffer
  // holds no complete line; bytes after that line stay buffered for the next call. A lone LF never
  // ends a line, and end of stream or a read error returns false.
  bool ReadLine(std::string& line) {
    for (;;) {
      auto end = FBuffer.find("\r\n");
      if (end != std::string::npos) {
        line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      int n =
          FSsl ? SSL_read(FSsl, chunk, sizeof chunk) : static_cast<int>(recv(FFd, chunk, sizeof chunk, 0));
      if (n <= 0) return false;
      FBuffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE in the test process.
  void WriteLine(const std::string& line) {
    std::string out = line + "\r\n";
    if (FSsl)
      SSL_write(FSsl, out.data(), static_cast<int>(out.size()));
    else
      send(FFd, out.data(), out.size(), MSG_NOSIGNAL);
  }

  // Runs the server side of the handshake on the same descriptor; afterwards ReadLine and
  // WriteLine go through FSsl. On failure the error queue is cleared so later OpenSSL calls in the
  // process do not see this error.
  bool StartTLS() {
    FBuffer.clear();  // nothing sent before the handshake may count afterwards
    FSsl = SSL_new(FTlsContext);
    SSL_set_fd(FSsl, FFd);
    if (SSL_accept(FSsl) == 1) return true;
    ERR_clear_error();
    return false;
  }

  bool OverTLS() const { return FSsl != nullptr; }

 private:
  int FFd;
  SSL_CTX* FTlsContext;
  SSL* FSsl = nullptr;
  std::string FBuffer;
};

}  // namespace

// Everything shared by the worker and the test thread; options, port and tls are set before the
// worker starts and only read afterwards.
struct SmtpTestServer::State {
  SmtpTestServerOptions options;
  int listenFd = -1;
  uint16_t port = 0;
  SSL_CTX* tls = nullptr;
  std::atomic<bool> stopping{false};
  mutable std::mutex lock;
  int clientFd = -1;  // under lock, so that the destructor can wake a blocked read
  std::vector<std::string> commands;
  std::vector<SmtpReceivedMail> mails;
  std::string authUser;
  std::string authPassword;
  std::thread worker;

  // Locks because Commands may copy the list from the test thread at the same moment.
  void Record(const std::string& line) {
    std::lock_guard guard(lock);
    commands.push_back(line);
  }

  // A second client waits in the listen backlog until Talk returns. A failed accept ends the loop
  // only once stopping is set; otherwise it retries.
  void Serve() {
    for (;;) {
      int fd = accept(listenFd, nullptr, nullptr);
      if (fd < 0) {
        if (stopping) return;
        continue;
      }
      {
        // Checking stopping and publishing clientFd under the destructor's lock means either the
        // destructor sees this descriptor and shuts it down, or this code sees stopping and closes
        // it.
        std::lock_guard guard(lock);
        if (stopping) {
          close(fd);
          return;
        }
        clientFd = fd;
      }
      {
        // The inner scope destroys the Connection, and any TLS session, before the descriptor is
        // closed below.
        Connection connection(fd, tls);
        Talk(connection);
      }
      {
        // Cleared before close so the destructor never shuts down a descriptor number that may be
        // reused.
        std::lock_guard guard(lock);
        clientFd = -1;
      }
      close(fd);
    }
  }

  // Ends on client close, on QUIT, or on a failed read inside a multi-line exchange. Commands are
  // matched by case-insensitive prefix in the order below, and the first match wins. mail holds
  // one transaction from MAIL FROM to the end of DATA.
  void Talk(Connection& c) {
    c.WriteLine("220 localhost ESMTP test server");
    SmtpReceivedMail mail;
    std::string line;
    while (c.ReadLine(line)) {
      Record(line);
      if (StartsWithNoCase(line, "EHLO")) {
        c.WriteLine("250-localhost");
        if (options.offerStartTLS && !c.OverTLS()) c.WriteLine("250-STARTTLS");
        c.WriteLine("250-AUTH LOGIN PLAIN");
        c.WriteLine("250 8BITMIME");
      } else if (StartsWithNoCase(line, "HELO")) {
        c.WriteLine("250 localhost");
      } else if (StartsWithNoCase(line, "STARTTLS")) {
        if (!options.offerStartTLS || c.OverTLS()) {
          c.WriteLine("502 5.5.1 STARTTLS not available");
          continue;
        }
        c.WriteLine("220 2.0.0 Ready to start TLS");
        if (!c.StartTLS()) return;
        // Drops any transaction begun before the upgrade, so the client must send MAIL FROM again
        // over TLS.
        mail = {};
      } else if (StartsWithNoCase(line, "AUTH LOGIN")) {
        std::string user, password;
        c.WriteLine("334 VXNlcm5hbWU6");  // "Username:"
        if (!c.ReadLine(user)) return;
        Record(user);
        c.WriteLine("334 UGFzc3dvcmQ6");  // "Password:"
        if (!c.ReadLine(password)) return;
        Record(password);
        Authenticated(c, Base64Decode(user), Base64Decode(password));
      } else if (StartsWithNoCase(line, "AUTH PLAIN")) {
        // Skips the 11 characters of "AUTH PLAIN ", so "AUTH PLAIN abc" yields "abc"; a bare "AUTH
        // PLAIN" yields nothing and the credentials are asked for after a 334.
        std::string credentials = line.size() > 11 ? line.substr(11) : std::string();
        if (credentials.empty()) {
          c.WriteLine("334 ");
          if (!c.ReadLine(credentials)) return;
          Record(credentials);
        }
        // authorisation id NUL user NUL password
        std::string decoded = Base64Decode(credentials);
        // Both NULs must be found; the user is the text between them and the password is
        // everything after the second.
        auto first = decoded.find('\0');
        auto second = decoded.find('\0', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
          c.WriteLine("501 5.5.2 Bad credentials");
          continue;
        }
        Authenticated(c, decoded.substr(first + 1, second - first - 1), decoded.substr(second + 1));
      } else if (StartsWithNoCase(line, "MAIL FROM:")) {
        mail = {};
        mail.mailFrom = AngleAddress(line);
        c.WriteLine("250 2.1.0 Ok");
      } else if (StartsWithNoCase(line, "RCPT TO:")) {
        // A 2xx accepts the recipient; with recipientReply 550 the answer is "550 5.1.1 Recipient
        // rejected", nothing is added, and a following DATA gets 554.
        int reply = options.recipientReply;
        if (reply / 100 == 2) mail.recipients.push_back(AngleAddress(line));
        c.WriteLine(std::to_string(reply) + (reply / 100 == 2 ? " 2.1.5 Ok" : " 5.1.1 Recipient rejected"));
      } else if (StartsWithNoCase(line, "DATA")) {
        if (mail.recipients.empty()) {
          c.WriteLine("554 5.5.1 No valid recipients");
          continue;
        }
        c.WriteLine("354 End data with <CR><LF>.<CR><LF>");
        std::string data;
        std::string dataLine;
        // Message lines are not passed to Record, so Commands holds only the commands around them.
        for (;;) {
          if (!c.ReadLine(dataLine)) return;  // a message cut off is not delivered
          if (dataLine == ".") break;
          // Undoes dot-stuffing: a sent ".." is kept as "." and "..x" as ".x".
          if (!dataLine.empty() && dataLine[0] == '.') dataLine.erase(0, 1);
          data += dataLine + "\r\n";
        }
        mail.data = data;
        mail.overTLS = c.OverTLS();
        int reply = options.dataReply;
        // Only a 2xx dataReply stores the message, but the transaction ends either way.
        if (reply / 100 == 2) {
          std::lock_guard guard(lock);
          mails.push_back(mail);
        }
        mail = {};
        c.WriteLine(std::to_string(reply) +
                    (reply / 100 == 2 ? " 2.0.0 Ok: queued" : " 5.7.1 Message refused"));
      } else if (StartsWithNoCase(line, "RSET")) {
        mail = {};
        c.WriteLine("250 2.0.0 Ok");
      } else if (StartsWithNoCase(line, "NOOP")) {
        c.WriteLine("250 2.0.0 Ok");
      } else if (StartsWithNoCase(line, "QUIT")) {
        c.WriteLine("221 2.0.0 Bye");
        return;
      } else {
        c.WriteLine("500 5.5.2 Command not recognized");
      }
    }
  }

  // Stores the credentials whether or not authReply accepts them, so the getters report what the
  // client last sent.
  void Authenticated(Connection& c, const std::string& user, const std::string& password) {
    {
      std::lock_guard guard(lock);
      authUser = user;
      authPassword = password;
    }
    int reply = options.authReply;
    c.WriteLine(std::to_string(reply) +
                (reply / 100 == 2 ? " 2.7.0 Authentication successful" : " 5.7.8 Authentication failed"));
  }
};

// Port 0 lets the kernel choose a free port, which getsockname reads back. Each failure releases
// what was made and throws before the worker exists.
SmtpTestServer::SmtpTestServer(SmtpTestServerOptions options) : FState(std::make_unique<State>()) {
  State& s = *FState;
  s.options = std::move(options);
  if (s.options.offerStartTLS) {
    s.tls = SSL_CTX_new(TLS_server_method());
    if (!s.tls ||
        SSL_CTX_use_certificate_file(s.tls, s.options.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.tls, s.options.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(s.tls);
      throw std::runtime_error("SMTP test server: cannot load the certificate");
    }
  }
  s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (s.listenFd < 0 || bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s.listenFd, 4) != 0 ||
      getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (s.listenFd >= 0) close(s.listenFd);
    SSL_CTX_free(s.tls);
    throw std::runtime_error("SMTP test server: cannot listen on loopback");
  }
  s.port = ntohs(address.sin_port);
  // The lambda holds a reference into the heap State, which stays in place under FState until the
  // destructor has joined the worker.
  s.worker = std::thread([&s] { s.Serve(); });
}

// Setting stopping first makes a woken accept, or a late connection, end Serve. The listening
// descriptor is closed only after join, so the worker never calls accept on a closed descriptor.
SmtpTestServer::~SmtpTestServer() {
  State& s = *FState;
  {
    std::lock_guard guard(s.lock);
    s.stopping = true;
    // Wakes the blocked accept and read; Linux lets shutdown do that for a listening socket too.
    if (s.clientFd >= 0) shutdown(s.clientFd, SHUT_RDWR);
  }
  shutdown(s.listenFd, SHUT_RDWR);
  s.worker.join();
  close(s.listenFd);
  SSL_CTX_free(s.tls);
}

uint16_t SmtpTestServer::Port() const {
  return FState->port;
}

// Each getter returns a copy made under the lock, so the worker can keep appending.
std::vector<std::string> SmtpTestServer::Commands() const {
  std::lock_guard guard(FState->lock);
  return FState->commands;
}

std::vector<SmtpReceivedMail> SmtpTestServer::Mails() const {
  std::lock_guard guard(FState->lock);
  return FState->mails;
}

std::string SmtpTestServer::AuthUser() const {
  std::lock_guard guard(FState->lock);
  return FState->authUser;
}

std::string SmtpTestServer::AuthPassword() const {
  std::lock_guard guard(FState->lock);
  return FState->authPassword;
}

// mkdtemp fills in the trailing XXXXXX in place, so the pattern is passed as writable data.
// openssl writes an unencrypted key and a self-signed localhost certificate into the folder; a
// nonzero exit removes the folder and throws.
TestCertificate::TestCertificate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-cert-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("TestCertificate: cannot make a temporary folder");
  FFolder = pattern;
  FCertificateFile = FFolder + "/cert.pem";
  FPrivateKeyFile = FFolder + "/key.pem";
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
      FPrivateKeyFile + "' -out '" + FCertificateFile + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(FFolder);
    throw std::runtime_error("TestCertificate: openssl req failed");
  }
}

// The error_code overload keeps a removal failure from throwing out of the destructor.
TestCertificate::~TestCertificate() {
  std::error_code ec;
  std::filesystem::remove_all(FFolder, ec);
}

}  // namespace tarvex::testsupport
