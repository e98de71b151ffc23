#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception.h"
#include "server/http_listener.h"

namespace tarvex::server {

class TSessionList;
class TScriptProcessorSource;
class TScriptRequestCounter;
class TWebPages;

// A request envelope that cannot be read: no keys, a broken length field, a
// script template that does not fit its values.
TARVEX_EXCEPTION(EScriptEnvelopeError, TListenerExceptionBase);
// An envelope that is not one: a length field that is cut short or passes
// its end, a cipher text that is not whole blocks of hexadecimal digits, a
// first line beyond its limit. The client's fault: answered 400 with the reason.
TARVEX_EXCEPTION(EScriptEnvelopeMalformed, EScriptEnvelopeError);

// The protocol version a login line must name.
inline constexpr const char* kScriptProtocolVersion = "001.000.000";

// The settings of the script server. The envelope key is the REST login key
// of the key settings; the devices share these values, so a changed one must
// be changed on the devices too.
struct TScriptServerSettings {
  // Enciphers the script field of a mode "1" envelope.
  std::string ScriptKey = "w8cq2zab7oyt5nev";
  // The 40 hexadecimal digits by which the client application identifies itself.
  std::string PeerMarker = "5A3F0C9E81B2D74466E0A1C3B5D7F9082E4C6A8B";
  // The longest first line (log-in or token) read before the token is
  // checked; only what it needs of an envelope is deciphered for it.
  size_t MaxFirstLineLength = 65536;
};

TScriptServerSettings ScriptServerSettings();
void SetScriptServerSettings(const TScriptServerSettings& ASettings);

// The keys of one request; empty when its envelope lacks the peer marker.
struct TEnvelopeKeys {
  std::string EnvelopeKey;
  std::string ScriptKey;
  std::string PeerMarker;
};

// Receives the envelope's debug lines.
using TEnvelopeLog = std::function<void(const std::string&)>;

// A request body read as far as its first line needs. Only the cipher blocks
// that hold the first line are deciphered for it; the rest of the text, and
// the script of a mode "1" envelope with its template, stay enciphered until
// RequestText: a request whose token is not valid then costs little more
// than its body, whatever it holds. Raises EScriptEnvelopeError for a body in
// mode "0" or "1" without the peer marker, EScriptEnvelopeMalformed for a
// broken field or cipher text. It reads from ABody, which must outlive it.
class TScriptEnvelope {
 public:
  TScriptEnvelope(const std::string& ABody, const TEnvelopeKeys& AKeys);

  // The request's first line, read trimmed from the text's start (mode "0"'s
  // text, mode "1"'s header; empty for any other mode). Raises
  // EScriptEnvelopeMalformed when it is longer than AMaxLength.
  std::string FirstLine(size_t AMaxLength);
  // The request text: mode "1"'s header, CR LF and the script with its
  // parameters filled in; the whole text for the other modes. Once only.
  std::string RequestText(const TEnvelopeLog& ALog = {});

 private:
  TEnvelopeKeys FKeys;
  char FMode = '\0';
  // The cipher text of mode "0"'s text or of mode "1"'s header, in the body.
  std::string_view FHeadCipher;
  // Mode "1": the script, format and replacement fields as sent.
  std::string_view FScriptField;
  std::string_view FFormatField;
  std::string_view FReplaceField;
};

// The request text of a request body: mode "0" (one cipher text), mode "1"
// (header, script template, format and replacement parameters) or, for any
// other mode character, empty text. Raises as TScriptEnvelope does.
std::string DecodeScriptEnvelope(const std::string& ABody, const TEnvelopeKeys& AKeys,
                                 const TEnvelopeLog& ALog = {});

// The items of a parameter list: "|" + length + "|" + text, repeated; reading
// stops at the first position that holds no "|".
std::vector<std::string> ReadParameterList(std::string_view AText);

// The template with each "%s" filled with the next value ("%%" is a percent
// sign; an index "%1:s", a width and a precision are read as well). A
// placeholder without a value, or one of another type, raises
// EScriptEnvelopeError, as does a width, a precision or a result beyond
// AMaxLength (the script value limit unless given), before it is allocated.
std::string FormatScriptTemplate(std::string_view ATemplate, const std::vector<std::string>& AValues,
                                 size_t AMaxLength = 0);

// The lines of a request text: each ends at a CR (or a lone LF) and is read trimmed.
class TRequestTextReader {
 public:
  explicit TRequestTextReader(std::string AText) : FText(std::move(AText)) {}
  std::string ReadRequestLine();
  bool HasMore() const { return FPosition < FText.size(); }

 private:
  std::string FText;
  size_t FPosition = 0;
};

// The parts of an AUTHENTICATE line after its first 13 characters.
struct TLoginLine {
  bool HasVersion = false;
  std::string Version;
  std::string Username;
  std::string Password;
  std::string MACAddress;
  std::string Workstation;
};
TLoginLine ParseLoginLine(std::string_view ARest);

// What the header lines of a script request say.
struct TScriptHeader {
  std::string ScriptName = "[unspecified]";
  std::string Device = "[unspecified]";
  bool Logout = false;
  // The header part was ended by "ENDSCRIPT": the script is what the header
  // lines gave, and nothing after it is read.
  bool EndedByEndScript = false;
  // Header lines that are none of the above join the script.
  std::vector<std::string> ScriptLines;
};

// Reads the header lines up to "BEGINSCRIPT" or "ENDSCRIPT" (any letter case),
// or to the end of the text; every one of them counts, the last one too.
void ReadScriptHeader(TRequestTextReader& AReader, TScriptHeader& AHeader);
void ParseScriptHeaderLine(const std::string& ALine, TScriptHeader& AHeader);

// The script server: logs devices in, checks their tokens, runs their scripts
// on pooled connections and answers with the enciphered response body; GET
// requests go to the web pages.
class TScriptServer {
 public:
  TScriptServer(TSessionList& ASessions, TScriptProcessorSource& AProcessors, TScriptRequestCounter& ACounter,
                TWebPages* AWebPages);

  // The listener's handler: never raises.
  void HandleCommandGet(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);
  TCommandHandler Handler();

 private:
  void HandleScriptRequest(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);
  void HandleLogin(const std::string& ALine, const TEnvelopeKeys& AKeys, const std::string& ARemoteAddress,
                   THttpResponseInfo& AResponse);
  TEnvelopeKeys KeysOf(const std::string& ABody) const;

  TSessionList& FSessions;
  TScriptProcessorSource& FProcessors;
  TScriptRequestCounter& FCounter;
  TWebPages* FWebPages;
};

}  // namespace tarvex::server
