/*
 * Sends one mail over SMTP with Poco: it checks the host, port and single-line header inputs,
 * builds the whole MIME message in memory, then connects either with TLS from the start on port
 * 465 or in plain text with an optional STARTTLS, logs in and sends. Failures while building and
 * while talking to the server both go through RaiseMailError, which turns Poco and standard
 * exceptions into EMailError, ESMTPReplyError for a positive reply code, or ESocketError for a
 * socket or look-up code. SocketErrorName and SMTPReplyErrorName turn those codes into names.
 * Every connection gets a fresh TLS context that verifies strictly against the system's roots.
 */
#include "common/mail.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureSMTPClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/text.h"

namespace tarvex::common {

// The default for a SendMail call whose AUseTLS has no value; an atomic, so it can be set from any
// thread.
std::atomic<bool> MailUseTLS{false};

namespace {

// With TLS wanted and this port the connection is encrypted from its first byte; on any other port
// TLS is asked for with STARTTLS.
constexpr int kImplicitTLSPort = 465;
// Named in every text part's content type and used for the encoded words of the subject and sender
// name.
constexpr const char* kTextCharset = "windows-1252";

// Codes for failed host name look-ups; they have no errno counterpart.
constexpr int kHostNotFound = 11001;
constexpr int kHostTryAgain = 11002;
constexpr int kHostNoData = 11004;

// A code matches a row through either column; an errnoCode of 0 means only windowsCode can match.
struct SocketErrorRow {
  int windowsCode;
  int errnoCode;  // 0: none on Linux
  const char* name;
};

// clang-format off
constexpr SocketErrorRow kSocketErrors[] = {
  {10004, EINTR,           "SOCKETCLOSED"},
  {10013, EACCES,          "PERMISSIONDENIED"},
  {10014, EFAULT,          "BADADDRESS"},
  {10022, EINVAL,          "INVALIDARGUMENT"},
  {10024, EMFILE,          "TOOMANYOPENFILES"},
  {10035, EWOULDBLOCK,     "RESOURCETEMPORARILYUNAVAILABLE"},
  {10036, EINPROGRESS,     "BLOCKINGOPERATIONINPROGRESS"},
  {10037, EALREADY,        "NONBLOCKINGOPERATIONINPROGRESS"},
  {10038, ENOTSOCK,        "SOCKETOPERATIONONNONSOCKET"},
  {10039, EDESTADDRREQ,    "DESTINATIONADDRESSREQUIRED"},
  {10040, EMSGSIZE,        "MESSAGETOOLONG"},
  {10041, EPROTOTYPE,      "PROTOCOLWRONGTYPEFORSOCKET"},
  {10042, ENOPROTOOPT,     "BADPROTOCOLOPTION"},
  {10043, EPROTONOSUPPORT, "PROTOCOLNOTSUPPORTED"},
  {10044, ESOCKTNOSUPPORT, "SOCKETTYPENOTSUPPORTED"},
  {10045, EOPNOTSUPP,      "OPERATIONNOTSUPPORTEDONSOCKET"},
  {10046, EPFNOSUPPORT,    "PROTOCOLFAMILYNOTSUPPORTED"},
  {10047, EAFNOSUPPORT,    "ADDRESSFAMILYNOTSUPPORTEDBYPROTOCOL"},
  {10048, EADDRINUSE,      "ADDRESSALREADYINUSE"},
  {10049, EADDRNOTAVAIL,   "CANNOTASSIGNREQUESTEDADDRESS"},
  {10050, ENETDOWN,        "NETWORKISDOWN"},
  {10051, ENETUNREACH,     "NETWORKISUNREACHABLE"},
  {10052, ENETRESET,       "NETWORKDROPPEDCONNECTIONONRESET"},
  {10053, ECONNABORTED,    "SOFTWARECAUSEDCONNECTIONABORT"},
  {10054, ECONNRESET,      "CONNECTIONRESETBYPEER"},
  {10055, ENOBUFS,         "NOBUFFERSPACEAVAILABLE"},
  {10056, EISCONN,         "SOCKETISALREADYCONNECTED"},
  {10057, ENOTCONN,        "SOCKETISNOTCONNECTED"},
  {10058, ESHUTDOWN,       "CANNOTSENDAFTERSOCKETSHUTDOWN"},
  {10059, ETOOMANYREFS,    "TOOMANYREFERENCESCANNOTSPLICE"},
  {10060, ETIMEDOUT,       "CONNECTIONTIMEDOUT"},
  {10061, ECONNREFUSED,    "CONNECTIONREFUSED"},
  {10062, ELOOP,           "TOOMANYLEVELSOFSYMBOLICLINKS"},
  {10063, ENAMETOOLONG,    "FILENAMETOOLONG"},
  {10064, EHOSTDOWN,       "HOSTISDOWN"},
  {10065, EHOSTUNREACH,    "NOROUTETOHOST"},
  {10091, 0,               "NETWORKSUBSYSTEMISUNUSABLE"},
  {10092, 0,               "APPLICATIONNOTSUPPORTEDBYSOCKETS"},
  {10093, 0,               "WINSOCKNOTINITIALIZED"},
  {10101, 0,               "DISCONNECT"},
  {11001, 0,               "HOSTNOTFOUND"},
  {11002, 0,               "NONAUTHORITATIVEHOSTNOTFOUND"},
  {11003, 0,               "NONRECOVERABLEERROR"},
  {11004, 0,               "VALIDNAMENODATARECORDOFREQUESTEDTYPE"},
};
// clang-format on

// An SMTP session that can show the server's EHLO answer, to see whether it offers STARTTLS
// before asking for it.
class TMailSession : public Poco::Net::SecureSMTPClientSession {
 public:
  using SecureSMTPClientSession::SecureSMTPClientSession;

  // Greets the server with this machine's node name and scans each line of its reply from the
  // fifth character on, ignoring case; lines shorter than 12 characters are skipped.
  bool OffersStartTLS() {
    std::string response;
    login(Poco::Environment::nodeName(), response);
    std::istringstream lines(response);
    for (std::string line; std::getline(lines, line);) {
      // "250-STARTTLS" or "250 STARTTLS"
      if (line.size() >= 12 && SameText(Trim(line.substr(4)), "STARTTLS")) return true;
    }
    return false;
  }
};

// call_once runs the library's SSL set-up once per process even when senders race; each call still
// builds a new context.
Poco::Net::Context::Ptr ClientTLSContext() {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
  Poco::Net::Context::Params params;
  // Strict also checks the host name for loopback addresses; the system's trusted roots only.
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  params.loadDefaultCAs = true;
  params.cipherList = "DEFAULT";
  Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  // Servers that offer only versions below TLS 1.2 are refused.
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  return context;
}

// Line breaks in a header value or an address would let the caller write further headers or
// SMTP commands of its own.
void RequireSingleLine(const std::string& value, const char* what) {
  // A lone CR or a lone LF is enough to reject the value, before anything is sent.
  if (value.find_first_of("\r\n") != std::string::npos)
    throw EMailError(std::string("Line break in the mail ") + what);
}

// "Name <addr>" gives addr; a bare address stays as it is.
std::string AddressOf(const std::string& entry) {
  // Takes the first '<' and the last '>': "Ann <a@x>" gives "a@x"; "a@x" and "x> <y" come back
  // unchanged.
  auto open = entry.find('<');
  auto close = entry.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return Trim(entry.substr(open + 1, close - open - 1));
  return entry;
}

// The name of "Name <addr>" or "\"Name\" <addr>"; empty for a bare address.
std::string NameOf(const std::string& entry) {
  auto open = entry.find('<');
  if (open == std::string::npos) return {};
  std::string name = Trim(entry.substr(0, open));
  // One surrounding pair of quotes is removed: "\"Ann B\" <a@x>" gives "Ann B"; "<a@x>" gives an
  // empty name.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

// Printable ASCII without the listed specials; a space is allowed, so "Ann Lee" passes and "Lee,
// Ann" does not.
bool IsPlainPhrase(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F ||
        std::string_view("()<>[]:;@\\,.\"").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// Three forms: "Ann Lee" stays bare; "Lee, Ann" becomes "\"Lee, Ann\" <a@x>" with quotes and
// backslashes escaped; a name with a control or non-ASCII character becomes an encoded word.
std::string FromHeader(const std::string& address, const std::string& name) {
  if (name.empty()) return address;
  std::string phrase;
  if (IsPlainPhrase(name)) {
    phrase = name;
  } else {
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c >= 0x20 && c < 0x7F;
    if (ascii) {
      phrase = "\"";
      for (char c : name) {
        if (c == '"' || c == '\\') phrase += '\\';
        phrase += c;
      }
      phrase += '"';
    } else {
      phrase = Poco::Net::MailMessage::encodeWord(name, kTextCharset);
    }
  }
  return phrase + " <" + address + ">";
}

bool IsExistingFile(const std::string& entry) {
  std::error_code ec;
  // Errors from the file system count as no file, so such an entry is taken as HTML text.
  return !entry.empty() && std::filesystem::is_regular_file(entry, ec);
}

std::string TextMediaType(const char* subtype) {
  return std::string("text/") + subtype + "; charset=" + kTextCharset;
}

// Turns what the network and TLS layers raise into the errors the callers tell apart.
[[noreturn]] void RaiseMailError() {
  // Must run inside a catch block, since it rethrows the exception being handled; one that derives
  // from none of these types propagates unchanged.
  try {
    throw;
  } catch (const EMailError&) {
    // Errors already of this kind, such as those SendMail throws itself, pass unchanged.
    throw;
  } catch (const Poco::Net::SMTPException& e) {
    // Code 0: the server closed the connection instead of answering.
    if (e.code() > 0) throw ESMTPReplyError(e.code(), e.displayText());
    throw EMailError(e.displayText());
  } catch (const Poco::Net::SSLException& e) {
    throw EMailError(e.displayText());
  } catch (const Poco::Net::HostNotFoundException& e) {
    throw ESocketError(kHostNotFound, e.displayText());
  } catch (const Poco::Net::NoAddressFoundException& e) {
    throw ESocketError(kHostNoData, e.displayText());
  } catch (const Poco::Net::DNSException& e) {
    throw ESocketError(kHostTryAgain, e.displayText());
  } catch (const Poco::TimeoutException& e) {
    // Mapped to ETIMEDOUT, so SocketErrorName gives CONNECTIONTIMEDOUT for it.
    throw ESocketError(ETIMEDOUT, e.displayText());
  } catch (const Poco::IOException& e) {
    // The socket layer raises these with the errno value as code.
    if (e.code() > 0) throw ESocketError(e.code(), e.displayText());
    throw EMailError(e.displayText());
  } catch (const Poco::Exception& e) {
    throw EMailError(e.displayText());
  } catch (const std::exception& e) {
    throw EMailError(e.what());
  }
}

}  // namespace

// The first row matching either column wins, so 10060 and ETIMEDOUT both give
// "CONNECTIONTIMEDOUT"; 12345 gives "UNKNOWNSOCKETERROR12345".
std::string SocketErrorName(int code) {
  for (const auto& row : kSocketErrors) {
    if (row.windowsCode == code || (row.errnoCode != 0 && row.errnoCode == code)) return row.name;
  }
  return "UNKNOWNSOCKETERROR" + std::to_string(code);
}

// Only 535 and 550 have names; every other reply code shares one.
std::string SMTPReplyErrorName(int code) {
  switch (code) {
    case 535:
      return "AUTHREJECTED";
    case 550:
      return "INVALIDADDRESS";
    default:
      return "UNKNOWNREPLYERROR";
  }
}

void SendMail(const std::string& AHost, const std::string& AUser, const std::string& APassword, int APort,
              const std::string& AFromAddress, const std::string& AFromName, const std::string& ARecipients,
              const std::string& ASubject, const std::vector<std::string>& ABody,
              const std::vector<std::string>& AAttachments, std::optional<bool> AUseTLS) {
  // Host, port and header checks all throw before any message is built or connection opened.
  if (Trim(AHost).empty()) throw EMailError("No mail server given");
  if (APort <= 0 || APort > 65535) throw EMailError("Invalid mail server port " + std::to_string(APort));
  RequireSingleLine(AFromAddress, "sender address");
  RequireSingleLine(AFromName, "sender name");
  RequireSingleLine(ARecipients, "recipients");
  RequireSingleLine(ASubject, "subject");
  // An explicit AUseTLS overrides the process-wide default.
  const bool useTLS = AUseTLS.value_or(MailUseTLS.load());

  Poco::Net::MailMessage message;
  Poco::Net::SMTPClientSession::Recipients addresses;
  std::ostringstream content;
  try {
    message.setSender(FromHeader(AFromAddress, AFromName));
    for (const std::string& part : SplitText(ARecipients, ',')) {
      std::string entry = Trim(part);
      // Empty pieces from ",," or a trailing comma are skipped.
      if (entry.empty()) continue;
      // The bare address goes to the SMTP envelope; the header recipient also carries the name.
      addresses.push_back(AddressOf(entry));
      message.addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT,
                                                    addresses.back(), NameOf(entry)));
    }
    // Thrown inside the try, so RaiseMailError passes it on unchanged.
    if (addresses.empty()) throw EMailError("No recipient given");
    message.setSubject(Poco::Net::MailMessage::encodeWord(ASubject, kTextCharset));
    message.setDate(Poco::Timestamp());

    std::string body;
    // Each body line ends in CR LF; an empty ABody gives an empty text.
    for (const std::string& line : ABody) body += line + "\r\n";
    std::vector<std::string> files;
    std::vector<std::string> htmlTexts;
    for (const std::string& entry : AAttachments)
      (IsExistingFile(entry) ? files : htmlTexts).push_back(entry);
    if (files.empty() && htmlTexts.empty()) {
      message.setContentType(TextMediaType("plain"));
      message.setContent(body);
    } else {
      // Only with HTML present is the type multipart/alternative, so readers show the plain text
      // or the HTML.
      if (!htmlTexts.empty()) message.setContentType("multipart/alternative");
      // The message owns its part sources.
      message.addContent(new Poco::Net::StringPartSource(body, TextMediaType("plain")));
      for (const std::string& html : htmlTexts)
        message.addContent(new Poco::Net::StringPartSource(html, TextMediaType("html")));
      for (const std::string& file : files) {
        message.addAttachment(Poco::Path(file).getFileName(),
                              new Poco::Net::FilePartSource(file, "application/octet-stream"));
      }
    }
    // The whole message is written to memory first, so a message that cannot be built fails
    // without contacting the server.
    message.write(content);
  } catch (...) {
    RaiseMailError();
  }

  try {
    // The range check above keeps the port within 16 bits.
    const auto port = static_cast<Poco::UInt16>(APort);
    std::unique_ptr<TMailSession> session;
    // Port 465 without TLS wanted connects in plain text like any other port.
    if (useTLS && APort == kImplicitTLSPort) {
      // AHost is also given as the peer name that the strict verification checks the certificate
      // against.
      Poco::Net::SecureStreamSocket socket(Poco::Net::SocketAddress(AHost, port), AHost, ClientTLSContext());
      session = std::make_unique<TMailSession>(socket);
    } else {
      session = std::make_unique<TMailSession>(AHost, port);
      if (useTLS) {
        // With TLS wanted there is no fallback to plain text: a server without STARTTLS fails the
        // send.
        if (!session->OffersStartTLS()) throw EMailError("The mail server does not offer STARTTLS");
        if (!session->startTLS(ClientTLSContext())) throw EMailError("The mail server refused STARTTLS");
      }
    }
    // After STARTTLS this greets the server again over the encrypted channel; an empty user sends
    // no authentication.
    if (AUser.empty())
      session->login();
    else
      session->login(Poco::Net::SMTPClientSession::AUTH_LOGIN, AUser, APassword);
    // The envelope sender is the bare address, while the header uses the form FromHeader built.
    session->sendAddresses(AddressOf(AFromAddress), addresses);
    session->sendData();
    std::istringstream stream(content.str());
    session->sendMessage(stream);
    // The server has taken the message: a failing QUIT must not make the caller send it again.
    try {
      session->close();
    } catch (...) {
    }
  } catch (...) {
    // The session's destructor has closed the connection by now.
    RaiseMailError();
  }
}

}  // namespace tarvex::common
