// Feeds arbitrary bytes to the script server's request reading: the envelope,
// the first line read before the token is checked, the log-in line and the
// header lines. The first byte says how the rest is sent: as the body itself
// (any bytes, broken envelopes above all), or as the text of a mode "0" or a
// mode "1" envelope that the target enciphers, so that the first line read
// from the first cipher blocks can be held against the whole text.
#include "server/script_server.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/crypt.h"

using namespace tarvex::server;

namespace {

const TEnvelopeKeys& Keys() {
  static const TEnvelopeKeys keys{"k4tmoravel62pq9d", "w8cq2zab7oyt5nev", TScriptServerSettings().PeerMarker};
  return keys;
}

std::string Field(const std::string& AText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string length(8, '0');
  for (size_t i = 0; i < 8; ++i) length[7 - i] = kHex[(AText.size() >> (4 * i)) & 15];
  return length + AText;
}

void ReadRequest(const std::string& ABody, size_t AMaxFirstLine) {
  TScriptEnvelope envelope(ABody, Keys());
  std::string first;
  bool tooLong = false;
  try {
    first = envelope.FirstLine(AMaxFirstLine);
  } catch (const EScriptEnvelopeMalformed&) {
    tooLong = true;
  }
  if (first.size() > AMaxFirstLine) std::abort();
  if (first.compare(0, 12, "AUTHENTICATE") == 0) {
    const TLoginLine login = ParseLoginLine(first.size() > 13 ? std::string_view(first).substr(13) : "");
    if (!login.HasVersion && (!login.Username.empty() || !login.Password.empty())) std::abort();
    return;
  }
  // The whole text begins with the first line read from its first blocks.
  const std::string text = envelope.RequestText();
  TRequestTextReader reader(text);
  const std::string wholeFirst = reader.ReadRequestLine();
  if (!tooLong && wholeFirst != first) std::abort();
  TScriptHeader header;
  ReadScriptHeader(reader, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A small limit lets the fuzzer reach it.
  const size_t maxFirstLine = 64 + (data[0] >> 2) * 8;
  std::string body;
  switch (data[0] & 3) {
    case 0:
      body = rest;
      break;
    case 1:
      body = "0" + Keys().PeerMarker + tarvex::common::TCrypt(Keys().EnvelopeKey).EncStr(rest);
      break;
    default: {
      // Mode "1": the header, then the script and its parameters, parted by NUL.
      const size_t cut = rest.find('\0');
      const std::string header = rest.substr(0, cut);
      const std::string script = cut == std::string::npos ? "" : rest.substr(cut + 1);
      tarvex::common::TCrypt envelope(Keys().EnvelopeKey);
      tarvex::common::TCrypt scriptCipher(Keys().ScriptKey);
      body = "1" + Keys().PeerMarker + Field(envelope.EncStr(header)) + Field(scriptCipher.EncStr(script)) +
             Field(envelope.EncStr("")) + Field(envelope.EncStr(""));
      break;
    }
  }
  try {
    ReadRequest(body, maxFirstLine);
  } catch (const EScriptEnvelopeError&) {
    // Refused as the server refuses it: no keys, a broken field, a template that does not fit.
  }
  return 0;
}
