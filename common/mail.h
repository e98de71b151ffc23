#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"

namespace tarvex::common {

// The configured default for whether mail goes over TLS ("UseTLS" of the SMTP settings). A call
// that must not depend on it (the mail test window) passes its own choice to SendMail instead of
// switching this flag under the feet of other senders.
extern std::atomic<bool> MailUseTLS;

// Any failure to send a message.
TARVEX_EXCEPTION(EMailError, Exception);

// The connection failed at socket level: Code() is the system's socket error (a Linux errno value,
// or 11001 to 11004 for a failed host name look-up); SocketErrorName turns it into a name.
class ESocketError : public EMailError {
 public:
  ESocketError(int code, const std::string& message) : EMailError(message), FCode(code) {}
  const char* ClassName() const noexcept override { return "ESocketError"; }
  int Code() const noexcept { return FCode; }

 private:
  int FCode;
};

// The mail server refused a command: ReplyCode() is its SMTP reply code.
class ESMTPReplyError : public EMailError {
 public:
  ESMTPReplyError(int replyCode, const std::string& message) : EMailError(message), FReplyCode(replyCode) {}
  const char* ClassName() const noexcept override { return "ESMTPReplyError"; }
  int ReplyCode() const noexcept { return FReplyCode; }

 private:
  int FReplyCode;
};

// Sends one message and returns only once the server has accepted it; every failure raises.
// ARecipients holds addresses separated by ","; each is trimmed. Each attachment entry that names
// an existing file is attached as that file; any other entry is HTML text, sent as the HTML
// alternative of the body. With TLS (AUseTLS, or MailUseTLS when not given) port 465 speaks TLS
// from the first byte and any other port upgrades with STARTTLS; the server's certificate is
// verified against the system's trusted roots, and the message never goes in plain text then.
void SendMail(const std::string& AHost, const std::string& AUser, const std::string& APassword, int APort,
              const std::string& AFromAddress, const std::string& AFromName, const std::string& ARecipients,
              const std::string& ASubject, const std::vector<std::string>& ABody,
              const std::vector<std::string>& AAttachments = {}, std::optional<bool> AUseTLS = std::nullopt);

// The fixed name of a socket error; Windows socket codes and their Linux errno counterparts give
// the same name. Any other code gives "UNKNOWNSOCKETERROR" followed by the code.
std::string SocketErrorName(int code);
// 535 "AUTHREJECTED", 550 "INVALIDADDRESS", anything else "UNKNOWNREPLYERROR".
std::string SMTPReplyErrorName(int code);

}  // namespace tarvex::common
