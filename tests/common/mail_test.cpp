/*
 * Tests SendMail against a local SMTP test server that records the commands it receives, the
 * credentials it is given and the mails it accepts. The tests cover how recipients are split, when
 * authentication is skipped, how the TLS choice is made and how the server certificate is checked.
 * They also cover which exception and error name each failure gives, which input is refused before
 * any connection, and how attachments and HTML entries shape the message. The global MailUseTLS is
 * changed in one test and set back to false at its end.
 */
#include "common/mail.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/smtp_test_server.h"

using namespace tarvex::common;
using tarvex::testsupport::SmtpTestServer;
using tarvex::testsupport::SmtpTestServerOptions;
using tarvex::testsupport::TestCertificate;

namespace {

// The body holds a line that starts with a dot and an empty line; the test of the received data
// expects both exactly as given here.
const std::vector<std::string> kBody = {"First line", ".starts with a dot", "", "Last line"};

// useTLS is optional: false or true decides for this call, while std::nullopt leaves the choice to
// MailUseTLS.
void Send(const SmtpTestServer& server, std::optional<bool> useTLS = false,
          const std::string& recipients = "anna@example.test",
          const std::vector<std::string>& attachments = {}, const std::string& subject = "Greetings") {
  SendMail("localhost", "mailer", "s3cret", server.Port(), "shop@example.test", "The Shop", recipients,
           subject, kBody, attachments, useTLS);
}

// rfind(prefix, 0) == 0 is a starts-with test, applied to each command the server received.
bool Received(const SmtpTestServer& server, const std::string& prefix) {
  auto commands = server.Commands();
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 of the zeroed address lets the system pick a free loopback port, and
  // getsockname reads back which one it picked.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Once the socket is closed, nothing listens on the port, so a connection to it is refused.
  close(fd);
  return ntohs(address.sin_port);
}

// Makes the test's own certificate the only trusted root for the TLS client while it lives.
class TrustedRoot {
 public:
  // The third argument, 1, overwrites any value already set; the destructor unsets the variable
  // instead of restoring an earlier value.
  explicit TrustedRoot(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedRoot() { unsetenv("SSL_CERT_FILE"); }
};

}  // namespace

TEST(SendMail, DeliversToEachTrimmedRecipient) {
  SmtpTestServer server;
  // The list is split at commas and each part is trimmed; the trailing empty part is dropped. An
  // entry with a display name yields only the bare address in RCPT TO, while the To header keeps
  // the name and puts brackets around a bare address.
  Send(server, false, " anna@example.test ,  Bert <bert@example.test>,");

  auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mailFrom, "shop@example.test");
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"anna@example.test", "bert@example.test"}));
  auto commands = server.Commands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("RCPT TO:", 0) == 0; }),
            2);
  EXPECT_EQ(server.AuthUser(), "mailer");
  EXPECT_EQ(server.AuthPassword(), "s3cret");

  const std::string& data = mails[0].data;
  EXPECT_NE(data.find("From: The Shop <shop@example.test>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("To: <anna@example.test>, Bert <bert@example.test>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Subject: Greetings\r\n"), std::string::npos) << data;
  // rfind with position 0 checks that the message data starts with the Date header.
  EXPECT_EQ(data.rfind("Date: ", 0), 0u) << data;
  EXPECT_NE(data.find("First line\r\n.starts with a dot\r\n\r\nLast line\r\n"), std::string::npos) << data;
}

TEST(SendMail, WithoutUserNameSkipsAuthentication) {
  SmtpTestServer server;
  SendMail("localhost", "", "", server.Port(), "shop@example.test", "", "anna@example.test", "s", kBody);
  EXPECT_EQ(server.Mails().size(), 1u);
  EXPECT_FALSE(Received(server, "AUTH"));
}

TEST(SendMail, TLSRequestedButNotOfferedSendsNothing) {
  // The choice comes with the call or, when the call leaves it open, from MailUseTLS.
  struct Case {
    bool flag;
    std::optional<bool> perCall;
    bool delivered;
  };
  // The rows are: a per-call true overrides a false flag and fails; no per-call value falls back
  // to a true flag and fails; a per-call false overrides a true flag and delivers. The default
  // server offers no STARTTLS.
  const Case cases[] = {{false, true, false}, {true, std::nullopt, false}, {true, false, true}};
  for (const Case& c : cases) {
    SmtpTestServer server;
    MailUseTLS = c.flag;
    if (c.delivered) {
      EXPECT_NO_THROW(Send(server, c.perCall));
    } else {
      EXPECT_THROW(Send(server, c.perCall), EMailError);
      // The refusal comes before the credentials or the sender are sent.
      EXPECT_FALSE(Received(server, "AUTH"));
      EXPECT_FALSE(Received(server, "MAIL FROM"));
    }
    EXPECT_EQ(server.Mails().size(), c.delivered ? 1u : 0u);
  }
  MailUseTLS = false;
}

TEST(SendMail, StartTLSVerifiesTheServerCertificate) {
  TestCertificate certificate;
  SmtpTestServerOptions options;
  options.offerStartTLS = true;
  options.certificateFile = certificate.CertificateFile();
  options.privateKeyFile = certificate.PrivateKeyFile();

  {
    // The self-signed certificate is not among the trusted roots.
    SmtpTestServer server(options);
    EXPECT_THROW(Send(server, true), EMailError);
    EXPECT_TRUE(Received(server, "STARTTLS"));
    EXPECT_FALSE(Received(server, "AUTH"));
    EXPECT_FALSE(Received(server, "MAIL FROM"));
    EXPECT_TRUE(server.Mails().empty());
  }
  // From here to the end of the test, the self-signed certificate is trusted for the two remaining
  // blocks.
  TrustedRoot trust(certificate.CertificateFile());
  {
    // Trusted, but issued for another name than the one connected to.
    SmtpTestServer server(options);
    EXPECT_THROW(SendMail("127.0.0.1", "mailer", "s3cret", server.Port(), "shop@example.test", "",
                          "anna@example.test", "s", kBody, {}, true),
                 EMailError);
    EXPECT_FALSE(Received(server, "AUTH"));
    EXPECT_TRUE(server.Mails().empty());
  }
  {
    SmtpTestServer server(options);
    Send(server, true);
    auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].overTLS);
    // The credentials went only after the upgrade.
    auto commands = server.Commands();
    // Comparing the two iterators checks that STARTTLS comes before the first AUTH command in the
    // order the server received them.
    auto startTLS = std::find(commands.begin(), commands.end(), "STARTTLS");
    auto auth = std::find_if(commands.begin(), commands.end(),
                             [](const std::string& c) { return c.rfind("AUTH", 0) == 0; });
    EXPECT_LT(startTLS, auth);
  }
}

// Two exception kinds are shown: ESocketError carries a socket code named by SocketErrorName, and
// ESMTPReplyError carries the server's reply code named by SMTPReplyErrorName.
TEST(SendMail, FailuresAreRaisedWithTheirNames) {
  try {
    SendMail("127.0.0.1", "u", "p", ClosedPort(), "shop@example.test", "", "anna@example.test", "s", kBody);
    FAIL() << "no error for a closed port";
  } catch (const ESocketError& e) {
    EXPECT_EQ(SocketErrorName(e.Code()), "CONNECTIONREFUSED");
  }

  struct Case {
    int authReply;
    int recipientReply;
    int dataReply;
    const char* name;
  };
  // Each row makes exactly one step fail: authentication, the recipient, or the reply after the
  // data was sent. 554 has no name of its own in the table, so it falls back to UNKNOWNREPLYERROR.
  const Case cases[] = {
      {535, 250, 250, "AUTHREJECTED"},
      {235, 550, 250, "INVALIDADDRESS"},
      {235, 250, 554, "UNKNOWNREPLYERROR"},  // refused after the message was transmitted
  };
  for (const Case& c : cases) {
    SmtpTestServerOptions options;
    options.authReply = c.authReply;
    options.recipientReply = c.recipientReply;
    options.dataReply = c.dataReply;
    SmtpTestServer server(options);
    try {
      Send(server);
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const ESMTPReplyError& e) {
      EXPECT_EQ(SMTPReplyErrorName(e.ReplyCode()), c.name);
    }
    // Even when the data was sent, a refused message is not among the server's accepted mails.
    EXPECT_TRUE(server.Mails().empty());
  }
}

// Each call is wrong in one way: an empty host, port 0, a recipient list of only a comma and
// spaces, or a CR LF in the subject or an address that would start a new header or command. An
// empty command list proves all were refused before connecting.
TEST(SendMail, RefusesBadInputBeforeConnecting) {
  SmtpTestServer server;
  auto send = [&](const std::string& host, int port, const std::string& recipients,
                  const std::string& subject) {
    SendMail(host, "u", "p", port, "shop@example.test", "The Shop", recipients, subject, kBody);
  };
  EXPECT_THROW(send("", server.Port(), "anna@example.test", "s"), EMailError);
  EXPECT_THROW(send("localhost", 0, "anna@example.test", "s"), EMailError);
  EXPECT_THROW(send("localhost", server.Port(), " , ", "s"), EMailError);
  EXPECT_THROW(send("localhost", server.Port(), "anna@example.test", "s\r\nBcc: eve@example.test"),
               EMailError);
  EXPECT_THROW(send("localhost", server.Port(), "anna@example.test>\r\nRCPT TO:<eve@example.test", "s"),
               EMailError);
  EXPECT_TRUE(server.Commands().empty());
}

TEST(SendMail, AttachesFilesAndSendsOtherEntriesAsHTML) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarvex-mail-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; it returns
  // null on failure.
  ASSERT_TRUE(mkdtemp(folder.data()));
  const std::string file = folder + "/receipt.txt";
  std::ofstream(file) << "receipt contents";

  {
    SmtpTestServer server;
    // An attachment entry that names an existing file turns the message into multipart/mixed with
    // a part carrying the file's name.
    Send(server, false, "anna@example.test", {file});
    auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].data.find("multipart/mixed"), std::string::npos);
    EXPECT_NE(mails[0].data.find("receipt.txt"), std::string::npos);
  }
  {
    SmtpTestServer server;
    // An entry that is not a file is sent as HTML in a multipart/alternative message, which still
    // holds the plain text body.
    Send(server, false, "anna@example.test", {"<html><body><b>Thank you</b></body></html>"});
    auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& data = mails[0].data;
    EXPECT_NE(data.find("Content-Type: multipart/alternative"), std::string::npos) << data;
    EXPECT_NE(data.find("text/html"), std::string::npos) << data;
    EXPECT_NE(data.find("<b>Thank you</b>"), std::string::npos) << data;
    EXPECT_NE(data.find("First line"), std::string::npos) << data;
  }
  std::filesystem::remove_all(folder);
}

TEST(MailErrorNames, AsTabled) {
  struct Case {
    int code;
    const char* name;
  };
  // Each named error appears both under its number in this table and under the matching errno
  // constant where one is listed. A code with no entry gives "UNKNOWNSOCKETERROR" followed by the
  // number, 0 included.
  const Case socketCases[] = {
      {10061, "CONNECTIONREFUSED"},
      {ECONNREFUSED, "CONNECTIONREFUSED"},
      {10004, "SOCKETCLOSED"},
      {10060, "CONNECTIONTIMEDOUT"},
      {ETIMEDOUT, "CONNECTIONTIMEDOUT"},
      {ECONNRESET, "CONNECTIONRESETBYPEER"},
      {EHOSTUNREACH, "NOROUTETOHOST"},
      {10101, "DISCONNECT"},
      {11001, "HOSTNOTFOUND"},
      {11004, "VALIDNAMENODATARECORDOFREQUESTEDTYPE"},
      {12345, "UNKNOWNSOCKETERROR12345"},
      {0, "UNKNOWNSOCKETERROR0"},
  };
  for (const Case& c : socketCases) EXPECT_EQ(SocketErrorName(c.code), c.name) << c.code;
  // Only 535 and 550 have names here; any other reply code, such as 421, gives UNKNOWNREPLYERROR.
  EXPECT_EQ(SMTPReplyErrorName(535), "AUTHREJECTED");
  EXPECT_EQ(SMTPReplyErrorName(550), "INVALIDADDRESS");
  EXPECT_EQ(SMTPReplyErrorName(421), "UNKNOWNREPLYERROR");
}
