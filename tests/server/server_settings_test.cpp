/*
 * Tests ReadServerSettings and ReadIniSettings against ini files written into temporary folders.
 * [TARVEXV8] holds the store folder and log-in, [KEYS] overrides built-in keys, and [LIMITS] sets
 * numbers that must lie in each key's range. A missing file or section gives the defaults. Once
 * the file holds keys, its mode must be private (0600), or 0640 when root owns it. Refusals name
 * the chmod to run and never repeat a secret value. A secrets.ini beside the file overrides the
 * log-in and keys; it must itself be private and hold no empty key.
 */
#include "server/server_settings.h"

#include "server/ini_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

using namespace tarvex::server;
using namespace tarvex::server::testing;

namespace {

// The mode is set explicitly because the mode a new file gets depends on the umask. Every call
// rewrites the same tarvexv8.ini.
std::string WriteIni(const TempFolder& AFolder, const std::string& AText, mode_t AMode = 0600) {
  const std::string path = AFolder.File("tarvexv8.ini");
  WriteFileBytes(path, AText);
  chmod(path.c_str(), AMode);
  return path;
}

// Returns the message of the ESettingsError thrown, or an empty text when the file is accepted.
std::string ErrorOf(const std::string& APath) {
  try {
    ReadServerSettings(APath);
  } catch (const ESettingsError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// The second file is readable by anyone (0644) and is still accepted, because it holds no keys.
TEST(ServerSettings, AMissingFileOrSectionGivesTheDefaults) {
  TempFolder folder;
  for (const std::string& path :
       {folder.File("missing.ini"), WriteIni(folder, "[TARVEXV8]\r\nDIR=c:\\retail\r\n", 0644)}) {
    const TServerSettings settings = ReadServerSettings(path);
    EXPECT_EQ(settings.Keys.ConfigurationKey, TKeySettings().ConfigurationKey);
    EXPECT_EQ(settings.Keys.LoginKey, "k4tmoravel62pq9d");
    EXPECT_EQ(settings.ScriptServer.ScriptKey, "w8cq2zab7oyt5nev");
    // An empty KeysSet means no key was overridden.
    EXPECT_TRUE(settings.KeysSet.empty());
    // 32 << 20 is 32 MiB and 64 << 10 is 64 KiB. 12 * 60 * 60 is 43200 seconds.
    EXPECT_EQ(settings.Limits.RESTMaxBodySize, 32 << 20);
    EXPECT_EQ(settings.Limits.MessagingMaxBodySize, 64 << 10);
    EXPECT_EQ(settings.Limits.MaxSessions, 500);
    EXPECT_EQ(settings.Limits.SessionIdleLimit, 12 * 60 * 60);
  }
}

TEST(ServerSettings, KeysComeFromTheirOwnSectionOfAPrivateFile) {
  TempFolder folder;
  const std::string text =
      "[TARVEXV8]\r\nDIR=x\r\n[KEYS]\r\nConfigurationKey=site configuration k\r\nUserDataKey=site user data k\r\n"
      "LoginKey=site login key 01\r\nScriptKey=site script key 1\r\n"
      "PeerMarker=00112233445566778899AABBCCDDEEFF00112233\r\n";
  const TServerSettings settings = ReadServerSettings(WriteIni(folder, text));
  EXPECT_EQ(settings.Keys.ConfigurationKey, "site configuration k");
  EXPECT_EQ(settings.Keys.UserDataKey, "site user data k");
  EXPECT_EQ(settings.Keys.LoginKey, "site login key 01");
  EXPECT_EQ(settings.ScriptServer.ScriptKey, "site script key 1");
  EXPECT_EQ(settings.ScriptServer.PeerMarker, "00112233445566778899AABBCCDDEEFF00112233");
  // Five keys are given, so five are recorded as set.
  EXPECT_EQ(settings.KeysSet.size(), 5u);

  // Each of these modes grants some group or other bit. The error must suggest "chmod 600" and
  // must not contain the login key's value.
  for (mode_t mode : {0604, 0620, 0660, 0644}) {
    SCOPED_TRACE(mode);
    const std::string error = ErrorOf(WriteIni(folder, text, mode));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find("site login key"), std::string::npos) << error;
  }
  // A group may read it when root owns it (root:tarvexv8 0640), not when a user does.
  const std::string shared = WriteIni(folder, text, 0640);
  // Changing the owner to root needs root, so that half runs only as root. Owner 65534 then stands
  // for a user other than root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
    EXPECT_EQ(ErrorOf(shared), "");
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  }
  EXPECT_NE(ErrorOf(shared).find("chmod 640"), std::string::npos);
  // Some keys only: the others keep their built-in values.
  const TServerSettings some = ReadServerSettings(WriteIni(folder, "[KEYS]\r\nLoginKey=other login key\r\n"));
  EXPECT_EQ(some.Keys.LoginKey, "other login key");
  EXPECT_EQ(some.Keys.UserDataKey, "11grain sheets11");
  // Refused values: an empty key, a marker that is too short, and a 40-character marker with a
  // non-hex 'Z'.
  const std::string refused[] = {"[KEYS]\r\nLoginKey=\r\n", "[KEYS]\r\nPeerMarker=1234\r\n",
                                 "[KEYS]\r\nPeerMarker=00112233445566778899AABBCCDDEEFF0011223Z\r\n"};
  for (const std::string& bad : refused) EXPECT_NE(ErrorOf(WriteIni(folder, bad)), "") << bad;
}

// Limits not given keep their defaults, such as ScriptMaxBodySize at 32 MiB. 0 is within range for
// LoginBlockTime.
TEST(ServerSettings, LimitsAreReadWithinTheirRanges) {
  TempFolder folder;
  const TServerSettings settings = ReadServerSettings(
      WriteIni(folder, "[LIMITS]\r\nRESTMaxBodySize=1000\r\nHeadTimeout=5\r\nMaxSessions=1\r\nLoginBlockTime=0\r\n"));
  EXPECT_EQ(settings.Limits.RESTMaxBodySize, 1000);
  EXPECT_EQ(settings.Limits.HeadTimeout, 5);
  EXPECT_EQ(settings.Limits.MaxSessions, 1);
  EXPECT_EQ(settings.Limits.LoginBlockTime, 0);
  EXPECT_EQ(settings.Limits.ScriptMaxBodySize, 32 << 20);
  // Builds one listener's limits from the settings, with its body size given as the second
  // argument (here 1000). HeadTimeout turns from whole seconds into a duration.
  const THttpListenerLimits limits = ListenerLimits(settings.Limits, 1000);
  EXPECT_EQ(limits.HeadTimeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.MaxBodySize, 1000);
  // The limits a client may take before a log-in reach the listeners.
  const TLimitSettings defaults;
  EXPECT_EQ(limits.MaxConnectionsPerAddress, defaults.MaxConnectionsPerAddress);
  EXPECT_EQ(limits.MinBodyRate, defaults.MinBodyRate);
  const TServerSettings chosen = ReadServerSettings(
      WriteIni(folder, "[LIMITS]\r\nMaxConnectionsPerAddress=7\r\nMinBodyRate=0\r\nBodyMemoryBudget=1048576\r\n"));
  EXPECT_EQ(ListenerLimits(chosen.Limits, 1000).MaxConnectionsPerAddress, 7);
  EXPECT_EQ(ListenerLimits(chosen.Limits, 1000).MinBodyRate, 0);
  EXPECT_EQ(chosen.Limits.BodyMemoryBudget, 1 << 20);

  // Each entry is out of its key's range or is not a whole number: zero, negative, a word, empty,
  // too small, or a fraction.
  for (const std::string bad : {"MaxSessions=0", "HeadTimeout=-1", "MaxThreads=many", "IdleTimeout=",
                                "MaxHeadSize=1023", "LogQueueLimit=1.5", "MaxConnectionsPerAddress=0",
                                "ScriptMemoryBudget=1000", "LoginAddressFailureLimit=0", "ShutdownTimeout=0"}) {
    const std::string error = ErrorOf(WriteIni(folder, "[LIMITS]\r\n" + bad + "\r\n"));
    // The error must name the key, which is the text before '='; for example "MaxHeadSize".
    EXPECT_NE(error.find(bad.substr(0, bad.find('='))), std::string::npos) << bad << ": " << error;
  }
}

// A secrets.ini beside the file replaces USR, PWD and any key it holds. DIR and the keys it lacks
// still come from the file.
TEST(ServerSettings, TheStoresLoginAndTheKeysOfSecretsIniBesideTheFileWin) {
  TempFolder folder;
  const std::string ini = WriteIni(folder,
                                   "[TARVEXV8]\r\nDIR=/srv/data\r\nUSR=template-user\r\nPWD=template-pw\r\n"
                                   "[KEYS]\r\nLoginKey=template login k\r\nScriptKey=template script 1\r\n",
                                   0600);
  const std::string secrets = folder.File("secrets.ini");
  // secrets.ini ends its lines with LF alone, while the ini uses CR LF; both are read.
  WriteFileBytes(secrets, "[TARVEXV8]\nUSR=ann\nPWD=a password\n[KEYS]\nLoginKey=site login key 01\n");
  chmod(secrets.c_str(), 0600);
  const TIniSettings store = ReadIniSettings(ini);
  EXPECT_EQ(store.DbDir, "/srv/data") << "the rest of the section stays the file's";
  EXPECT_EQ(store.DbUsr, "ann");
  EXPECT_EQ(store.DbPwd, "a password");
  const TServerSettings settings = ReadServerSettings(ini);
  EXPECT_EQ(settings.Keys.LoginKey, "site login key 01");
  EXPECT_EQ(settings.ScriptServer.ScriptKey, "template script 1") << "a key it lacks comes from the file";

  // Without keys of its own the file may be read by anyone; secrets.ini may not.
  const std::string open = WriteIni(folder, "[TARVEXV8]\r\nDIR=/srv/data\r\n", 0644);
  EXPECT_EQ(ReadServerSettings(open).Keys.LoginKey, "site login key 01");
  // secrets.ini with any group or other bit is refused by both readers. The error names its path
  // and never the password.
  for (mode_t mode : {0644, 0660, 0604}) {
    SCOPED_TRACE(mode);
    chmod(secrets.c_str(), mode);
    const std::string error = ErrorOf(open);
    EXPECT_NE(error.find(secrets + " holds secrets"), std::string::npos) << error;
    EXPECT_EQ(error.find("a password"), std::string::npos) << error;
    EXPECT_THROW(ReadIniSettings(open), ESettingsError);
  }
  chmod(secrets.c_str(), 0600);
  // An empty key in secrets.ini is an error naming the file, the section and the key.
  WriteFileBytes(secrets, "[KEYS]\nUserDataKey=\n");
  EXPECT_NE(ErrorOf(open).find(secrets + ": [KEYS] UserDataKey is empty"), std::string::npos) << ErrorOf(open);
}
