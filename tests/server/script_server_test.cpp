// The script server's envelope and request text, without a listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypt.h"
#include "server/script_server.h"

namespace tarvex::server {
namespace {

// Keys shared by every envelope below: an envelope key, a script key and a 40-character peer
// marker. Bodies built with other values do not decode.
const TEnvelopeKeys kKeys{"k4tmoravel62pq9d", "w8cq2zab7oyt5nev", std::string(40, 'A')};

// Encrypts AText under AKey with a fresh TCrypt, producing the cipher text the decoder is given.
std::string Cipher(const std::string& AKey, const std::string& AText) {
  common::TCrypt crypt(AKey);
  return crypt.EncStr(AText);
}

// Prefixes AText with its length as exactly eight upper-case hex digits. A 5-byte text, for
// example, becomes "00000005" followed by the text. The buffer holds the eight digits plus the
// terminating null.
std::string Field(const std::string& AText) {
  char length[9];
  std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(AText.size()));
  return length + AText;
}

// Mode "0" carries one cipher text right after the marker. It is decrypted with the envelope key
// and trimmed of the surrounding spaces and CR LF.
TEST(ScriptEnvelopeTest, ModeZeroIsOneTrimmedCipherText) {
  EXPECT_EQ(
      DecodeScriptEnvelope("0" + kKeys.PeerMarker + Cipher(kKeys.EnvelopeKey, "  AUTHTOKEN: X\r\n  "), kKeys),
      "AUTHTOKEN: X");
  // Any other mode gives no request text; without the marker there are no keys.
  EXPECT_EQ(DecodeScriptEnvelope("2" + kKeys.PeerMarker + "00", kKeys), "");
  // A marker of the right length but the wrong value is refused with an exception rather than an
  // empty text.
  EXPECT_THROW(DecodeScriptEnvelope("0" + std::string(40, 'B') + Cipher(kKeys.EnvelopeKey, "x"), kKeys),
               EScriptEnvelopeError);
  EXPECT_THROW(DecodeScriptEnvelope("0", kKeys), EScriptEnvelopeError);
}

// Mode "1" carries four length-prefixed fields: the request header under the envelope key, a
// script template under the script key, a "%s" parameter list, and a name=value list for "@"
// names. "@x + @x" becomes "1 + @x" because only the first occurrence is replaced. "y" has no "@y"
// in the script, which yields the warning.
TEST(ScriptEnvelopeTest, ModeOneFillsTheTemplateAndReplacesFirstOccurrences) {
  const std::string body = "1" + kKeys.PeerMarker + Field(Cipher(kKeys.EnvelopeKey, "AUTHTOKEN: T")) +
                           Field(Cipher(kKeys.ScriptKey, "SET A = \"%s\"\rSET B = @x + @x")) +
                           Field(Cipher(kKeys.EnvelopeKey, "|5|hello")) +
                           Field(Cipher(kKeys.EnvelopeKey, "|3|x=1|5|y=two"));
  std::vector<std::string> log;
  const std::string text =
      DecodeScriptEnvelope(body, kKeys, [&](const std::string& ALine) { log.push_back(ALine); });
  // The header and the filled script are joined with CR LF, while the script keeps its own bare CR
  // line ends.
  EXPECT_EQ(text, "AUTHTOKEN: T\r\nSET A = \"hello\"\rSET B = 1 + @x");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Script prepared");
  bool warned = false;
  for (const std::string& line : log) warned |= line == "WARNING: Parameter \"y=two\" not found in script!";
  EXPECT_TRUE(warned);

  // "00G00001" is not a hex length, so reading the first field throws.
  EXPECT_THROW(DecodeScriptEnvelope("1" + kKeys.PeerMarker + "00G00001x", kKeys), EScriptEnvelopeError);
}

TEST(ScriptEnvelopeTest, ParameterListsAndTemplates) {
  // Each item is "|", a decimal length, "|", then exactly that many bytes. "|2|x|" therefore
  // yields "x|", since content may hold the separator, and "|0|" yields an empty item.
  EXPECT_EQ(ReadParameterList("|3|abc|0||2|x|"), (std::vector<std::string>{"abc", "", "x|"}));
  // Reading stops at the first position without "|"; a length past the end takes what is there.
  EXPECT_EQ(ReadParameterList("|1|ab|1|c"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ReadParameterList("|9|abc"), (std::vector<std::string>{"abc"}));
  EXPECT_THROW(ReadParameterList("|x|abc"), EScriptEnvelopeError);

  EXPECT_EQ(FormatScriptTemplate("%s and %s, 100%%", {"a", "b"}), "a and b, 100%");
  // "%1:s" picks index 1 ("b"), and later specifiers continue from there. "%-3s" takes "cd" and
  // pads it on the right to "cd ". "%3s" takes "ef" and pads it on the left to " ef". "%.1s" takes
  // "gh" and cuts it to "g".
  EXPECT_EQ(FormatScriptTemplate("[%1:s][%-3s][%3s][%.1s]", {"a", "b", "cd", "ef", "gh"}),
            "[b][cd ][ ef][g]");
  // Too few parameters throws, and so does any conversion other than "s".
  EXPECT_THROW(FormatScriptTemplate("%s %s", {"a"}), EScriptEnvelopeError);
  EXPECT_THROW(FormatScriptTemplate("%d", {"1"}), EScriptEnvelopeError);
}

// The version follows the last ':' ("ann:1:…" keeps "ann:1" as the user), and the user and
// password split at '/'. A third '/' part holds the MAC address, with the workstation after '|'.
// Fields are trimmed. Without any ':' there is no version and every field stays empty.
TEST(ScriptRequestTextTest, LoginLines) {
  struct Case {
    const char* Rest;
    bool HasVersion;
    const char* Version;
    const char* User;
    const char* Password;
    const char* MAC;
    const char* Workstation;
  };
  const Case cases[] = {
      {"ann/pw:001.000.000", true, "001.000.000", "ann", "pw", "", ""},
      {"ann/ pw /00-11-22|7:001.000.000", true, "001.000.000", "ann", "pw", "00-11-22", "7"},
      {"ann:1:001.000.000", true, "001.000.000", "ann:1", "", "", ""},
      {"ann/pw", false, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rest);
    const TLoginLine login = ParseLoginLine(c.Rest);
    EXPECT_EQ(login.HasVersion, c.HasVersion);
    EXPECT_EQ(login.Version, c.Version);
    EXPECT_EQ(login.Username, c.User);
    EXPECT_EQ(login.Password, c.Password);
    EXPECT_EQ(login.MACAddress, c.MAC);
    EXPECT_EQ(login.Workstation, c.Workstation);
  }
}

// Header keys match in any letter case, and lines end at CR or CR LF. A final line with no line
// end is still read.
TEST(ScriptRequestTextTest, EveryHeaderLineCountsTheLastOneToo) {
  TRequestTextReader reader("AUTHTOKEN: T\r\nscriptname: daily\rDEVICE: till 2\rLOGOUT");
  EXPECT_EQ(reader.ReadRequestLine(), "AUTHTOKEN: T");
  TScriptHeader header;
  ReadScriptHeader(reader, header);
  EXPECT_EQ(header.ScriptName, "daily");
  EXPECT_EQ(header.Device, "till 2");
  EXPECT_TRUE(header.Logout);

  // The header stops at "beginscript". Lines before it that are not header keys become
  // ScriptLines, and what follows is left in the reader. The trailing CR leaves nothing after "SET
  // B = 2".
  TRequestTextReader script("DEVICE: x\rSET A = 1\rbeginscript\rSET B = 2\r");
  TScriptHeader other;
  ReadScriptHeader(script, other);
  EXPECT_FALSE(other.Logout);
  EXPECT_EQ(other.ScriptLines, (std::vector<std::string>{"SET A = 1"}));
  EXPECT_EQ(script.ReadRequestLine(), "SET B = 2");
  EXPECT_FALSE(script.HasMore());
}

}  // namespace
}  // namespace tarvex::server
