/*
 * Serves the script protocol over HTTP: GET goes to the web pages, while POST and HEAD carry an
 * enciphered envelope holding one request. The envelope is a mode character, a 40-character peer
 * marker and hexadecimal cipher text, which is either one head or four length-prefixed fields
 * (head, script template, format parameters, replacement parameters). HandleScriptRequest builds
 * the keys and a TScriptEnvelope, then deciphers only the first line, which must be an
 * AUTHENTICATE log-in or an AUTHTOKEN of a live session. Only after the token check does it
 * decipher and fill in the whole text, read the header lines, lease a processor, run the script
 * and answer with the enciphered response body. Settings are shared under a mutex and every path
 * updates the ScriptServerStats counters.
 */
#include "server/script_server.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "common/crypt.h"
#include "common/date_time.h"
#include "common/ks_common.h"
#include "common/logging.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "script/command_exceptions.h"
#include "script/response_status.h"
#include "script/script_language_common.h"
#include "script/script_limits.h"
#include "server/authentication.h"
#include "server/key_settings.h"
#include "server/login_brake.h"
#include "server/processor.h"
#include "server/request_counter.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/web_pages.h"

namespace tarvex::server {
namespace {

constexpr const char* kArea = "TTarvexServerPlugin.HandleCommandGet";
// Number of characters after the mode character that must equal the configured peer marker, so the
// cipher data starts at offset 41.
constexpr size_t kPeerMarkerLength = 40;

// Guards gSettings; readers only ever get a copy through ScriptServerSettings, so a concurrent
// SetScriptServerSettings never tears a read.
std::mutex gSettingsLock;
TScriptServerSettings gSettings;

void Log(const std::string& AText) {
  common::LogDebug(AText, kArea);
}

// The length is the text's byte count, so a kept-alive connection is not left with stray or
// missing bytes.
void SetText(THttpResponseInfo& AResponse, int AStatus, const std::string& AText) {
  AResponse.ResponseNo = AStatus;
  AResponse.ContentText = AText;
  AResponse.ContentLength = static_cast<int64_t>(AText.size());
}

// Letter case is ignored; either marker ends the reading of header lines.
bool IsScriptMarker(const std::string& ALine) {
  return common::SameText(ALine, "BEGINSCRIPT") || common::SameText(ALine, "ENDSCRIPT");
}

// One field of a mode "1" envelope: 8 hexadecimal digits of length, then the text.
std::string_view ReadLengthField(std::string_view AData, size_t& APosition, const char* AName) {
  // A field starting exactly at the end reads as empty instead of failing, so a mode "1" envelope
  // may stop after any whole field; an empty field also passes RequireCipherText, since 0 digits
  // is even and a whole number of blocks.
  if (APosition >= AData.size()) return "";
  if (AData.size() - APosition < 8)
    throw EScriptEnvelopeMalformed(std::string("Truncated field length in script envelope (the ") + AName +
                                   " field)");
  uint32_t length = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char c = AData[APosition + i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      throw EScriptEnvelopeMalformed(std::string("Invalid field length in script envelope (the ") + AName +
                                     " field)");
    // Big-endian hex: "0000001A" gives 26. Eight digits fill exactly 32 bits, so the shift cannot
    // lose bits.
    length = length << 4 | static_cast<uint32_t>(digit);
  }
  APosition += 8;
  // Compared with the bytes left rather than position plus length, so a huge length cannot
  // overflow. Example: 30 bytes of data, position 8 after the digits, 22 left, length 26 throws.
  if (length > AData.size() - APosition)
    throw EScriptEnvelopeMalformed(std::string("The length of the ") + AName + " field (" + std::to_string(length) +
                                   ") passes the end of the script envelope");
  const std::string_view field = AData.substr(APosition, length);
  APosition += field.size();
  return field;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A cipher text that cannot be deciphered is refused before any of it is.
void RequireCipherText(std::string_view AHex, const char* AWhat) {
  const std::string what = std::string("The script envelope's ") + AWhat;
  if (AHex.size() % 2 != 0) throw EScriptEnvelopeMalformed(what + " has an odd number of hexadecimal digits");
  // Two-key triple DES enciphers whole blocks of 8 bytes.
  if (AHex.size() % 16 != 0) throw EScriptEnvelopeMalformed(what + " does not end on a whole cipher block");
  // The reported position counts from the start of this field, not from the start of the body.
  const auto bad = std::find_if_not(AHex.begin(), AHex.end(), IsHexDigit);
  if (bad != AHex.end())
    throw EScriptEnvelopeMalformed(what + " holds a character that is no hexadecimal digit (at position " +
                                   std::to_string(bad - AHex.begin()) + ")");
}

// Used for whole fields once the request is authenticated; FirstLine deciphers the head piecewise
// instead.
std::string Decipher(const std::string& AKey, std::string_view ACipherText) {
  common::TCrypt crypt(AKey);
  return common::Trim(crypt.DecStr(ACipherText));
}

}  // namespace

// Returns a snapshot by value under the lock, so callers can read several settings consistently
// without holding it.
TScriptServerSettings ScriptServerSettings() {
  std::lock_guard lock(gSettingsLock);
  return gSettings;
}

void SetScriptServerSettings(const TScriptServerSettings& ASettings) {
  std::lock_guard lock(gSettingsLock);
  gSettings = ASettings;
}

// ---- The envelope ----

std::vector<std::string> ReadParameterList(std::string_view AText) {
  // Reads items of the form "|length|text" until a character other than "|" or the end. Example:
  // "|3|abc|2|de" gives close 2, length 3, item "abc", position 6; then close 8, length 2, item
  // "de", position 11, so the result is {"abc","de"}. Empty text gives an empty list, and anything
  // after the last item is ignored.
  std::vector<std::string> items;
  size_t position = 0;
  while (position < AText.size() && AText[position] == '|') {
    const size_t close = AText.find('|', position + 1);
    int32_t length = 0;
    if (close == std::string_view::npos ||
        !common::TryParseInt32(AText.substr(position + 1, close - position - 1), length) || length < 0)
      throw EScriptEnvelopeError("Invalid parameter length in script envelope");
    // substr clamps at the end, so a length past the text yields only what is left, and the loop
    // then stops at the end.
    std::string_view item = AText.substr(close + 1, static_cast<size_t>(length));
    items.emplace_back(item);
    position = close + 1 + item.size();
  }
  return items;
}

// Fills a template whose only conversion is a string: "%%", or "%[index:][-][width][.precision]s"
// (or "S"). Examples: "A%5sB" with {"xy"} gives "A   xyB"; "%-4.1s" with {"xyz"} gives "x   ";
// "%1:s %0:s" with {"a","b"} gives "b a". An index sets the next value used, and each conversion
// then moves on by one.
std::string FormatScriptTemplate(std::string_view ATemplate, const std::vector<std::string>& AValues,
                                 size_t AMaxLength) {
  // A zero limit means the default script value limit.
  const size_t maxLength = AMaxLength ? AMaxLength : script::DefaultScriptLimits().MaxValueLength;
  const auto invalid = [&] {
    return EScriptEnvelopeError("Format '" + std::string(ATemplate) +
                                "' invalid or incompatible with argument");
  };
  // A device never needs a value longer than a script may hold; a larger
  // width would only take the server's memory.
  const auto tooLong = [&] {
    return EScriptEnvelopeError("Script template needs more than " + std::to_string(maxLength) +
                                " characters (the script value limit)");
  };
  std::string result;
  size_t next = 0;
  for (size_t i = 0; i < ATemplate.size(); ++i) {
    if (ATemplate[i] != '%') {
      result += ATemplate[i];
      if (result.size() > maxLength) throw tooLong();
      continue;
    }
    // A lone "%" at the end of the template is invalid.
    if (++i >= ATemplate.size()) throw invalid();
    if (ATemplate[i] == '%') {
      result += '%';
      continue;
    }
    // [index ":"] ["-"] [width] ["." precision] type
    const auto readNumber = [&](size_t& AValue) {
      // Digits are read as a decimal number and refused as soon as it passes the limit, so a width
      // like "99999999999" cannot overflow or allocate; returns whether any digit was read.
      const size_t start = i;
      AValue = 0;
      while (i < ATemplate.size() && ATemplate[i] >= '0' && ATemplate[i] <= '9') {
        AValue = AValue * 10 + static_cast<size_t>(ATemplate[i++] - '0');
        if (AValue > maxLength) throw tooLong();
      }
      return i > start;
    };
    size_t number = 0;
    bool hasNumber = readNumber(number);
    // A number followed by ":" is an index, not a width. After a width has been read, a "-" is no
    // longer accepted, so "%5-s" fails at the type check.
    if (hasNumber && i < ATemplate.size() && ATemplate[i] == ':') {
      next = number;
      ++i;
      hasNumber = false;
    }
    bool left = false;
    if (!hasNumber && i < ATemplate.size() && ATemplate[i] == '-') {
      left = true;
      ++i;
    }
    size_t width = 0;
    if (hasNumber)
      width = number;
    else
      readNumber(width);
    // npos means no truncation. A "." with no digits leaves precision at 0, so "%.s" inserts an
    // empty string.
    size_t precision = std::string::npos;
    if (i < ATemplate.size() && ATemplate[i] == '.') {
      ++i;
      readNumber(precision);
    }
    // Running out of values is as invalid as a wrong type character.
    if (i >= ATemplate.size() || (ATemplate[i] != 's' && ATemplate[i] != 'S') || next >= AValues.size())
      throw invalid();
    const std::string& source = AValues[next++];
    // Checked before the padded value is built: with width 10 and a 3-character source the field
    // adds 10 characters; with precision 2 and no width it adds 2.
    if (result.size() + std::max(width, std::min(source.size(), precision)) > maxLength) throw tooLong();
    std::string value = source.substr(0, precision);
    if (value.size() < width) {
      const std::string pad(width - value.size(), ' ');
      value = left ? value + pad : pad + value;
    }
    result += value;
  }
  return result;
}

// Any mode other than "0" or "1", including an empty body, builds an empty envelope without
// throwing, and FirstLine and RequestText then return "". A mode "0" body is a single head cipher,
// while mode "1" holds four length fields.
TScriptEnvelope::TScriptEnvelope(const std::string& ABody, const TEnvelopeKeys& AKeys) : FKeys(AKeys) {
  FMode = ABody.empty() ? '\0' : ABody[0];
  if (FMode != '0' && FMode != '1') return;
  // An empty configured marker never matches, and the body must have at least one character after
  // the marker.
  const bool hasKeys = !AKeys.PeerMarker.empty() && ABody.size() > kPeerMarkerLength &&
                       ABody.compare(1, kPeerMarkerLength, AKeys.PeerMarker) == 0;
  if (!hasKeys)
    throw EScriptEnvelopeError("Request from an unknown client application: no keys for its envelope");
  const std::string_view data = std::string_view(ABody).substr(1 + kPeerMarkerLength);
  if (FMode == '0') {
    RequireCipherText(data, "cipher text");
    FHeadCipher = data;
    return;
  }
  size_t position = 0;
  FHeadCipher = ReadLengthField(data, position, "header");
  FScriptField = ReadLengthField(data, position, "script");
  FFormatField = ReadLengthField(data, position, "format parameter");
  FReplaceField = ReadLengthField(data, position, "replacement parameter");
  // All four lengths are read before any content is checked, so a bad length is reported ahead of
  // a bad digit.
  RequireCipherText(FHeadCipher, "header");
  RequireCipherText(FScriptField, "script");
  RequireCipherText(FFormatField, "format parameters");
  RequireCipherText(FReplaceField, "replacement parameters");
}

// Deciphers only as many leading blocks as the first line needs, so an unauthenticated request
// cannot make the server decipher a large body.
std::string TScriptEnvelope::FirstLine(size_t AMaxLength) {
  if (FMode != '0' && FMode != '1') return "";
  // Cipher blocks of 8 bytes as 16 digits; with a fixed IV the first blocks
  // decipher alone. Twice as many each time, until the line has ended.
  constexpr size_t kBlockDigits = 16;
  const size_t blocks = FHeadCipher.size() / kBlockDigits;
  common::TCrypt crypt(FKeys.EnvelopeKey);
  // Example: a head of 300 blocks is tried with 64, then 128, then 256, then 300 blocks (512
  // capped to 300). Each try starts again from the first block, and the loop ends once a line end
  // appears or every block is used.
  for (size_t take = 64;; take *= 2) {
    take = std::min(take, blocks);
    const std::string plain = crypt.DecStr(FHeadCipher.substr(0, take * kBlockDigits));
    size_t start = 0;
    while (start < plain.size() && static_cast<unsigned char>(plain[start]) <= ' ') ++start;
    const size_t end = plain.find_first_of("\r\n", start);
    // The line with the blanks before it: neither may make the server decipher more.
    if ((end == std::string::npos ? plain.size() : end) > AMaxLength)
      throw EScriptEnvelopeMalformed("The request's first line is longer than " + std::to_string(AMaxLength) +
                                     " characters");
    // When no line end was found, end - start still reaches past the text, so substr takes the
    // rest.
    if (end != std::string::npos || take == blocks)
      return common::Trim(std::string_view(plain).substr(start, end - start));
  }
}

// Mode "0" answers the deciphered head alone. Mode "1" deciphers the template with the script key
// and the rest with the envelope key, fills the format parameters into the template, then applies
// the "name=value" replacements, and answers head, CRLF, then the script.
std::string TScriptEnvelope::RequestText(const TEnvelopeLog& ALog) {
  if (FMode != '0' && FMode != '1') return "";
  if (FMode == '0') return Decipher(FKeys.EnvelopeKey, FHeadCipher);
  const auto log = [&](const std::string& AText) {
    if (ALog) ALog(AText);
  };
  const std::string script = Decipher(FKeys.ScriptKey, FScriptField);
  const std::string formatText = Decipher(FKeys.EnvelopeKey, FFormatField);
  const std::string replaceText = Decipher(FKeys.EnvelopeKey, FReplaceField);

  const std::vector<std::string> formatParams = ReadParameterList(formatText);
  std::string joined;
  for (const std::string& param : formatParams) joined += "\r\n" + param;
  log("Formatting parameters into script: " + joined);
  std::string formatted = FormatScriptTemplate(script, formatParams);

  const std::vector<std::string> replaceParams = ReadParameterList(replaceText);
  joined.clear();
  for (const std::string& param : replaceParams) joined += "\r\n" + param;
  log(std::to_string(replaceParams.size()) + " replacement parameters received: " + joined);
  for (const std::string& param : replaceParams) {
    // A parameter without "=" uses all of its text as the name and an empty value.
    const size_t equals = param.find('=');
    const std::string name = param.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : param.substr(equals + 1);
    // Only the first "@name" is replaced, and the search is plain text, so "@ID" also matches the
    // start of "@IDX". Example: "QTY=5" turns "N=@QTY" into "N=5".
    const size_t found = formatted.find("@" + name);
    if (found != std::string::npos) {
      log("Replacing \"@" + name + " with value.");
      formatted.replace(found, name.size() + 1, value);
    } else {
      log("WARNING: Parameter \"" + param + "\" not found in script!");
    }
  }
  log("Script prepared");
  return Decipher(FKeys.EnvelopeKey, FHeadCipher) + "\r\n" + formatted;
}

// Deciphers the whole envelope at once, with no first-line limit and no token check in between.
std::string DecodeScriptEnvelope(const std::string& ABody, const TEnvelopeKeys& AKeys,
                                 const TEnvelopeLog& ALog) {
  TScriptEnvelope envelope(ABody, AKeys);
  return envelope.RequestText(ALog);
}

// A line ends at CR or LF; one CR and then one LF are skipped, so CRLF, LF and CR each end one
// line, while LF followed by CR ends two. The line is returned trimmed.
std::string TRequestTextReader::ReadRequestLine() {
  size_t end = FPosition;
  while (end < FText.size() && FText[end] != '\r' && FText[end] != '\n') ++end;
  std::string line = FText.substr(FPosition, end - FPosition);
  FPosition = end;
  if (FPosition < FText.size() && FText[FPosition] == '\r') ++FPosition;
  if (FPosition < FText.size() && FText[FPosition] == '\n') ++FPosition;
  return common::Trim(line);
}

// Reads "user/password/mac|workstation:version". Example: "u1/pw/00-11|WS1:3" gives user "u1",
// password "pw", MAC "00-11", workstation "WS1" and version "3". The version follows the last
// colon; with no colon nothing is set and HasVersion stays false, and only the password is
// trimmed.
TLoginLine ParseLoginLine(std::string_view ARest) {
  TLoginLine login;
  const size_t colon = ARest.rfind(':');
  if (colon == std::string_view::npos) return login;
  login.HasVersion = true;
  login.Version = std::string(ARest.substr(colon + 1));
  std::string text(ARest.substr(0, colon));
  const size_t bar = text.find('|');
  if (bar != std::string::npos) {
    login.Workstation = text.substr(bar + 1);
    text.resize(bar);
  }
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    login.Username = text;
    return login;
  }
  login.Username = text.substr(0, slash);
  const std::string rest = text.substr(slash + 1);
  const size_t second = rest.find('/');
  login.Password = common::Trim(rest.substr(0, second));
  if (second != std::string::npos) login.MACAddress = rest.substr(second + 1);
  return login;
}

// Prefixes ignore letter case. Each value starts one character past the colon, so "DEVICE: T1"
// gives "T1". Any line starting with LOGOUT sets Logout, and any other line becomes a script line.
void ParseScriptHeaderLine(const std::string& ALine, TScriptHeader& AHeader) {
  if (common::StartsText("SCRIPTNAME:", ALine))
    AHeader.ScriptName = ALine.size() > 12 ? ALine.substr(12) : "";
  else if (common::StartsText("DEVICE:", ALine))
    AHeader.Device = ALine.size() > 8 ? ALine.substr(8) : "";
  else if (common::StartsText("LOGOUT", ALine))
    AHeader.Logout = true;
  else
    AHeader.ScriptLines.push_back(ALine);
}

// BEGINSCRIPT stops the loop with EndedByEndScript false, leaving the script lines to the caller;
// ENDSCRIPT stops it with EndedByEndScript true.
void ReadScriptHeader(TRequestTextReader& AReader, TScriptHeader& AHeader) {
  while (AReader.HasMore()) {
    const std::string line = AReader.ReadRequestLine();
    if (IsScriptMarker(line)) {
      AHeader.EndedByEndScript = common::SameText(line, "ENDSCRIPT");
      break;
    }
    ParseScriptHeaderLine(line, AHeader);
  }
}

// ---- The server ----

TScriptServer::TScriptServer(TSessionList& ASessions, TScriptProcessorSource& AProcessors,
                             TScriptRequestCounter& ACounter, TWebPages* AWebPages)
    : FSessions(ASessions), FProcessors(AProcessors), FCounter(ACounter), FWebPages(AWebPages) {}

// The handler keeps this server's address, so the server must outlive every use of it.
TCommandHandler TScriptServer::Handler() {
  return [this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
    HandleCommandGet(ARequest, AResponse);
  };
}

// The body is not consulted: every request gets the login key, plus the script key and peer marker
// of the current settings.
TEnvelopeKeys TScriptServer::KeysOf(const std::string& /*ABody*/) const {
  const TScriptServerSettings settings = ScriptServerSettings();
  return {KeySettings().LoginKey, settings.ScriptKey, settings.PeerMarker};
}

void TScriptServer::HandleCommandGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  // Counts the request in for as long as it runs; the guard counts it out on every way out.
  const TScriptRequestCounter::TGuard counted = FCounter.CountIn();
  try {
    // Only GET, POST and HEAD are acted on here.
    if (ARequest.Command == "GET") {
      if (FWebPages)
        FWebPages->HandleGet(ARequest, AResponse);
      else
        SetText(AResponse, 404, "Not found");
    } else if (ARequest.Command == "POST" || ARequest.Command == "HEAD") {
      HandleScriptRequest(ARequest, AResponse);
    }
    // Other methods get the listener's default reply.
  } catch (const std::exception& e) {
    // Script requests handle their own failures; this is a web page or picture.
    common::LogException(e, "HandleCommandGet");
    AddScriptHistory("[unspecified]", "",
                     std::string("Device: [[unspecified]]  ") + common::ExceptionClassName(e) + ": " + e.what());
    ScriptServerStats.Failures++;
    // Reset, so that nothing set before the failure is sent with the 500.
    AResponse = THttpResponseInfo();
    AResponse.ResponseNo = 500;
  } catch (const common::ERunCancelled& e) {
    // The server's stop cut the script short.
    common::LogMsg(0, std::string(e.ClassName()) + ": " + e.what(), common::kLogInfo, "HandleCommandGet");
    ScriptServerStats.Failures++;
    AResponse = THttpResponseInfo();
    AResponse.ResponseNo = 503;
    // The cancellation message goes into the status line's text.
    AResponse.ResponseText = e.what();
  } catch (...) {
    common::LogError("unknown exception", "HandleCommandGet");
    ScriptServerStats.Failures++;
    AResponse = THttpResponseInfo();
    AResponse.ResponseNo = 500;
  }
}

void TScriptServer::HandleLogin(const std::string& ALine, const TEnvelopeKeys& AKeys,
                                const std::string& ARemoteAddress, THttpResponseInfo& AResponse) {
  Log("Processing authentication...");
  // Skips "AUTHENTICATE" and the one character after it; the rest is the login line.
  const TLoginLine login = ParseLoginLine(ALine.size() > 13 ? std::string_view(ALine).substr(13) : "");
  // The version must match the expected protocol version exactly; both a missing version and a
  // mismatch answer "Missing protocol version".
  if (!login.HasVersion || login.Version != kScriptProtocolVersion) {
    if (!login.HasVersion) {
      Log("Missing protocol version");
      ScriptServerStats.MissingProtocol++;
    } else {
      Log("Protocol version mismatch: [" + login.Version + "] <> [" + kScriptProtocolVersion + "]");
      ScriptServerStats.ProtocolVersionMismatch++;
    }
    ScriptServerStats.Failures++;
    SetText(AResponse, 400, "Missing protocol version");
    AddScriptHistory("AUTH", "", "Missing protocol version");
    return;
  }
  Log("Authenticating \"" + UserNameForLog(login.Username) + "\"");
  std::string token;
  // Stays 401 unless Authenticate sets another status.
  int status = 401;
  FSessions.Authenticate(AKeys.EnvelopeKey, login.Username, login.Password, token, login.Workstation, status,
                         login.MACAddress, ARemoteAddress);
  // On failure the token variable holds what is sent back as text, so it is logged; a token that
  // succeeded is never logged in clear.
  Log("result = [" + std::to_string(status) + " " + (status == 200 ? std::string() : token) + "]");
  if (status == 200) {
    common::TCrypt crypt(AKeys.EnvelopeKey);
    // A successful token is returned enciphered with the envelope key.
    SetText(AResponse, status, crypt.EncStr(token));
  } else {
    SetText(AResponse, status, token);
  }
  AddScriptHistory("AUTH", UserNameForLog(login.Username), LoginHistoryMessage(status));
}

void TScriptServer::HandleScriptRequest(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  // Refused before the connection count goes up.
  if (ARequest.Body.empty()) {
    SetText(AResponse, 400, "No content detected");
    return;
  }
  ScriptServerStats.Connections++;
  struct TCountOut {
    // Counts the connection out on every return or throw.
    ~TCountOut() { ScriptServerStats.Connections--; }
  } countOut;

  std::string scriptName = "[unspecified]";
  std::string device = "[unspecified]";
  bool statusSet = false;
  // The request's record gets its finish time and status on every way out.
  std::shared_ptr<TTarvexRequestRecord> record;
  // Declared before the try block, so it runs after any catch block has set the final status, and
  // the record gets that status.
  struct TFinishRecord {
    const std::shared_ptr<TTarvexRequestRecord>& Record;
    const THttpResponseInfo& Response;
    ~TFinishRecord() {
      if (!Record) return;
      Record->SetFinish(common::Now());
      Record->SetStatus(Response.ResponseNo);
    }
  } finishRecord{record, AResponse};
  try {
    Log("Connection opened, reading authentication information");
    const TEnvelopeKeys keys = KeysOf(ARequest.Body);
    TScriptEnvelope envelope(ARequest.Body, keys);
    // Only the first line is deciphered here, within the configured limit.
    const std::string first = envelope.FirstLine(ScriptServerSettings().MaxFirstLineLength);
    if (first.compare(0, 12, "AUTHENTICATE") == 0) {
      statusSet = true;
      HandleLogin(first, keys, ARequest.RemoteIP, AResponse);
      return;
    }

    Log("Checking for authtoken...");
    // Needs the exact text "AUTHTOKEN: ", upper case with its blank; the token is everything after
    // it.
    if (first.compare(0, 11, "AUTHTOKEN: ") != 0) {
      Log("Authentication token not found, disconnecting");
      statusSet = true;
      SetText(AResponse, 400, "Not authenticated");
      AddScriptHistory("SCRIPT", "", "Script missing AUTHTOKEN");
      ScriptServerStats.Failures++;
      ScriptServerStats.BadAuthTokens++;
      return;
    }
    const std::string token = first.substr(11);
    std::shared_ptr<TTarvexAuthentication> session = FSessions.CheckAuthentication(token);
    if (!session) {
      Log("Auth token did not match existing authentication");
      statusSet = true;
      SetText(AResponse, 400, "Invalid auth token");
      AddScriptHistory("SCRIPT", "", "Invalid AUTHTOKEN [" + token + "]");
      ScriptServerStats.Failures++;
      return;
    }

    // Only now is the script deciphered and its template filled in.
    std::string text = envelope.RequestText(Log);
    // The text is copied a few times on its way into the engine; it counts
    // with the script values while the request lasts.
    script::TMemoryShare textShare(script::ScriptValueBudget());
    // Claims four times the text's size from the shared script budget for as long as the request
    // runs; for example, a 1 MB script claims 4 MB, or the request is refused.
    if (!textShare.GrowTo(4 * text.size()))
      throw script::EScriptMemoryExhausted("The script needs more memory than the server has left for scripts; "
                                           "try again later");
    TRequestTextReader reader(std::move(text));
    // Skips the AUTHTOKEN line, which was already checked.
    reader.ReadRequestLine();
    TScriptHeader header;
    ReadScriptHeader(reader, header);
    scriptName = header.ScriptName;
    device = header.Device;
    // The history record exists only from here on; earlier exits leave it null, and TFinishRecord
    // then does nothing.
    record = session->AddHistory();
    record->SetStart(common::Now());
    ScriptServerStats.Requests++;
    Log("Auth token found");

    // A logout answers 200 with no body and runs no script.
    if (header.Logout) {
      Log("Per request, logging user out...");
      FSessions.Logout(token);
      statusSet = true;
      AResponse.ResponseNo = 200;
      return;
    }

    // The processor and its connection go back on every way out.
    struct TProcessorLease {
      TScriptProcessorSource& Source;
      std::unique_ptr<TScriptProcessor> Processor;
      // Hands the processor back on every way out, thrown errors included.
      ~TProcessorLease() { Source.DeallocateProcessor(std::move(Processor)); }
    };
    // Outlives the processor, which refers to it while it runs.
    TScriptSessionView sessionView(*session);
    std::unique_ptr<TScriptProcessor> allocated = FProcessors.AllocateProcessor();
    Log("Creating script processor...");
    TProcessorLease lease{FProcessors, std::move(allocated)};
    TScriptProcessor& processor = *lease.Processor;
    record->SetScriptName(scriptName);
    Log("Device = [" + device + "]");
    Log("Reading script \"" + scriptName + "\"...");

    std::vector<std::string> lines = std::move(header.ScriptLines);
    // An ENDSCRIPT among the header lines ends the script there.
    bool sawEnd = header.EndedByEndScript;
    // Stops at ENDSCRIPT, at the end of the text, or when the client drops the connection.
    while (!sawEnd && reader.HasMore() && ARequest.IsClientConnected()) {
      const std::string line = reader.ReadRequestLine();
      Log("     : " + line);
      if (common::SameText(line, "ENDSCRIPT")) {
        sawEnd = true;
        break;
      }
      lines.push_back(line);
    }
    Log("End of script detected");
    if (!sawEnd && !reader.HasMore()) Log("WARNING: end of input detected before ENDSCRIPT encountered.");
    Log("Processing script...");
    // A device that gave up must not have its script run (and its invoice committed).
    if (!ARequest.IsClientConnected()) {
      Log("Connection dropped, aborting script processing...");
      return;
    }

    // Preset so that a script that never sets a code answers 200.
    processor.ScriptVars().SetValue("RESPONSECODE", "200");
    Log("     Setting script property on processor...");
    processor.SetAuthentication(&sessionView);
    processor.SetScript(common::JoinText(lines, "\r\n"));
    Log("     Processing...");
    processor.OpenScript();
    processor.Execute(true);
    processor.SetAuthentication(nullptr);
    Log("     Processing complete.");
    Log(std::string(60, '='));
    Log("Response:");
    Log(std::string(60, '='));

    // The code and the body are both taken from script variables; quotes in the body are
    // unescaped.
    std::string code = processor.ScriptVars().Value("RESPONSECODE");
    std::string body = common::UnescapeQuotes(processor.ScriptVars().Value("RESPONSEBODY"));
    int32_t status = 200;
    if (processor.ErrorCode() != 0 || !processor.ErrorMessage().empty()) {
      // A run that the engine ended on an error answers that error, not the
      // part of the body written before it.
      status = 500;
      code = "500";
      body = processor.ErrorMessage();
    } else if (const std::optional<int32_t> asked = script::ScriptResponseStatus(code)) {
      status = *asked;
    } else {
      // No status an answer can carry: the device must not misread this
      // answer nor the next one on its connection.
      status = 500;
      body = script::InvalidResponseCodeText(code);
      common::LogMsg(0, body + ", answered 500 (script " + scriptName + ", device " + device + ")",
                     common::kLogWarning, "HandleCommandGet");
    }
    // Counting follows the code text: any code other than "200", such as "201", counts as a
    // failure.
    if (code != "200") {
      ScriptServerStats.Failures++;
      AddScriptHistory(scriptName, "", "Device: [" + device + "]  Failed: " + code);
    } else {
      ScriptServerStats.Successes++;
      AddScriptHistory(scriptName, "", "Device: [" + device + "]  Success.");
    }
    // The body may carry secrets (device configurations hold processor
    // passwords), so only its length goes to the log.
    Log("Response body: " + std::to_string(body.size()) + " characters");
    common::TCrypt crypt(keys.EnvelopeKey);
    // The body goes back enciphered with the envelope key that the request used.
    const std::string cipher = crypt.EncStr(body);
    statusSet = true;
    AResponse.ResponseNo = status;
    // When the client has gone, only the status is set and no content is prepared.
    if (ARequest.IsClientConnected()) {
      Log("Transmitting response...");
      // The two CRs are sent, so they are counted: a shorter length would leave
      // them at the head of the next response of a kept-alive connection.
      AResponse.ContentText = cipher + "\r\r";
      AResponse.ContentLength = static_cast<int64_t>(AResponse.ContentText.size());
      Log(std::string(60, '='));
    }
  } catch (const EScriptEnvelopeMalformed& e) {
    // The client sent something that is no envelope: it learns why.
    Log(std::string(e.ClassName()) + ": " + e.what());
    AddScriptHistory(scriptName, "", "Device: [" + device + "]  " + e.ClassName() + ": " + e.what());
    ScriptServerStats.Failures++;
    SetText(AResponse, 400, std::string("Invalid request: ") + e.what());
  } catch (const script::ETarvexScriptException& e) {
    std::string message = e.what();
    for (char& c : message)
      if (c == '\r' || c == '\n') c = ' ';
    AResponse.ContentText.clear();
    AResponse.ContentLength = -1;
    AResponse.ResponseNo = e.HTTPErrorCode;
    AResponse.ResponseText = e.HTTPErrorMessage + "  " + message;
  } catch (const std::exception& e) {
    // A failure of any other kind is logged, recorded in the history and counted.
    common::LogException(e, "HandleCommandGet");
    AddScriptHistory(scriptName, "",
                     "Device: [" + device + "]  " + common::ExceptionClassName(e) + ": " + e.what());
    ScriptServerStats.Failures++;
    // A failure is never answered as a success.
    if (!statusSet || AResponse.ResponseNo == 200) AResponse.ResponseNo = 500;
    // Whatever content was prepared before the failure is dropped.
    AResponse.ContentText.clear();
    AResponse.ContentLength = -1;
  }
}

}  // namespace tarvex::server
