// tarvex-config over a program folder of its own: Tarvex.cfg as XML and the limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/crypt.h"
#include "common/message_box.h"
#include "server/config_file.h"
#include "server/config_tool.h"
#include "server/encrypted_file.h"
#include "server/endpoints.h"
#include "server/key_settings.h"
#include "server/server_settings.h"
#include "support/tool_site.h"

namespace tarvex::server::testing {
namespace {

// Each test gets a fresh TempFolder as the program folder, and Load reads Tarvex.cfg back through
// TTarvexConfiguration rather than looking at its bytes, so every check goes through the same
// reader the forms use.
class ConfigToolTest : public ::testing::Test {
 protected:
  // The configuration as the forms would load it from the folder, with AKey.
  TConfigSnapshot Load(const std::string& AKey = TKeySettings().ConfigurationKey) {
    common::TScriptedMessageBox box;
    common::TMessageBoxScope scope(box);
    TTarvexMessagingManager messaging;
    // The one folder fills all three folder arguments, and AKey decides whether the encrypted file
    // can be read: a key other than the one it was written with makes the load throw, which
    // TheKeyIsTheOneTarvexV8IniSets relies on.
    TTarvexConfiguration configuration({Folder.Dir(), Folder.Dir(), Folder.Dir()}, messaging, AKey);
    configuration.LoadConfig("");
    return configuration.Config();
  }

  TempFolder Folder;
  std::string CfgFile() const { return Folder.Dir() + "Tarvex.cfg"; }
};

// The XML goes in on standard input. An attribute left empty, as MessageServerPort here, is taken
// rather than refused, while the ports that are given must read back as numbers.
TEST_F(ConfigToolTest, DecryptShowsWhatEncryptWritesAndTheServerReads) {
  // An empty port is one left unset: taken, and the server keeps its own.
  const std::string xml =
      "<CONFIG><FORMAT version=\"1.2\"/><USERS/><PORTS ScriptServerPort=\"21601\" MessageServerPort=\"\" "
      "RESTServerPort=\"8088\"/></CONFIG>";
  ToolRun written = RunTool({"encrypt", Folder.Dir()}, xml + "\n");
  ASSERT_EQ(written.Code, 0) << written.Err;
  EXPECT_EQ(Load()->ScriptServerPort, 21601);
  EXPECT_EQ(Load()->RESTServerPort, 8088);
  ToolRun shown = RunTool({"decrypt", Folder.Dir()});
  EXPECT_EQ(shown.Code, 0) << shown.Err;
  // The decrypted text equals the input byte for byte, final newline included, so encrypt stores
  // the text as given rather than rewriting it from the parsed settings.
  EXPECT_EQ(shown.Out, xml + "\n");
}

// A valid file is written first, so that after each refusal the test can check the bytes on disk
// are still exactly the same.
TEST_F(ConfigToolTest, WhatTheServerWouldRefuseIsNotWritten) {
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>").Code, 0);
  const std::string before = ReadAll(CfgFile());
  // Each refusal says plainly what is wrong, on one line.
  struct Case {
    std::string Xml;
    std::string Says;
  };
  // Empty or broken XML, a wrong root element, port values outside 1 to 65535 or not numbers at
  // all, and a non-numeric DefaultSbsNo are all refused. This holds even where no FORMAT element
  // is given.
  const Case cases[] = {
      {"", "holds no configuration (it is empty)"},
      {"not xml", "holds no configuration"},
      {"<CONFIG><USERS>", "holds no configuration"},
      {"<OTHER/>", "holds no configuration (its root element is <OTHER>, not <CONFIG>)"},
      {"<OTHER><FORMAT/><PORTS RESTServerPort=\"9000\"/></OTHER>", "its root element is <OTHER>"},
      {"<CONFIG><FORMAT/><PORTS ScriptServerPort=\"70000\"/></CONFIG>",
       "Invalid port value found in ScriptServerPort: \"70000\" (a port is a number from 1 to 65535)"},
      {"<CONFIG><FORMAT/><FLAGS DefaultSbsNo=\"one\"/></CONFIG>", "DefaultSbsNo"},
      // Ports the listeners would not take, also where the server would pass over them.
      {"<CONFIG><PORTS RESTServerPort=\"0\"/></CONFIG>", "Invalid port value found in RESTServerPort: \"0\""},
      {"<CONFIG><FORMAT/><PORTS ScriptServerPort=\"abc\"/></CONFIG>",
       "Invalid port value found in ScriptServerPort: \"abc\" (a port is a number from 1 to 65535)"},
      {"<CONFIG><PORTS MessageServerPort=\"99999\"/></CONFIG>", "MessageServerPort: \"99999\""},
      {"<CONFIG><FORMAT/><SMTP Port=\"-25\"/></CONFIG>", "Invalid port value found in Port: \"-25\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Xml);
    ToolRun refused = RunTool({"encrypt", Folder.Dir()}, c.Xml);
    // Bad input gives exit code 2. Elsewhere in these tests, a missing file or a key file that
    // others can read gives 1.
    EXPECT_EQ(refused.Code, 2);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the tool's name.
    EXPECT_EQ(refused.Err.rfind("tarvex-config: ", 0), 0u) << refused.Err;
    EXPECT_NE(refused.Err.find(c.Says), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Err.find("INTERNAL ERROR"), std::string::npos) << refused.Err;
    // The first newline is the last character, so the message is exactly one line and ends with a
    // newline.
    EXPECT_EQ(refused.Err.find('\n'), refused.Err.size() - 1) << refused.Err;
    EXPECT_EQ(ReadAll(CfgFile()), before);
  }
}

TEST_F(ConfigToolTest, TheKeyIsTheOneTarvexV8IniSets) {
  const std::string ini = Folder.Dir() + "tarvexv8.ini";
  // The key file uses CRLF line ends and must be mode 0600 before the tool will read it (see the
  // refusal after the chmod to 0644).
  WriteFileBytes(ini, "[KEYS]\r\nConfigurationKey=the site's own key\r\n");
  chmod(ini.c_str(), 0600);
  const std::string xml = "<CONFIG><FORMAT version=\"1.2\"/><PORTS RESTServerPort=\"9090\"/></CONFIG>";
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, xml).Code, 0);
  EXPECT_EQ(Load("the site's own key")->RESTServerPort, 9090);
  // Loading with the default ConfigurationKey fails, which proves the file was encrypted with the
  // key from the ini and not the built-in one.
  EXPECT_ANY_THROW(Load());
  // A file with keys that others may read is refused, as the server refuses it.
  chmod(ini.c_str(), 0644);
  ToolRun refused = RunTool({"decrypt", Folder.Dir()});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_NE(refused.Err.find("chmod 600"), std::string::npos) << refused.Err;
}

TEST_F(ConfigToolTest, TarvexCfgIsOfTheFolderGroupAndReadableByNoOneElse) {
  const std::string xml = "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>";
  // root writes it for the service's group (the group of /etc/tarvexv8) to read.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Folder.Dir().c_str(), 0, 65534), 0);
  }
  struct stat folder {};
  ASSERT_EQ(stat(Folder.Dir().c_str(), &folder), 0);
  // With umask 022 a newly created file would get 0644, so the expected 0640 must come from the
  // tool setting the mode itself. The old umask is restored at the end.
  const mode_t umask = ::umask(022);
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, xml).Code, 0);
  struct stat info {};
  ASSERT_EQ(stat(CfgFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_gid, folder.st_gid);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // A file that others could read loses that, and the group's write, when it is written again.
  ASSERT_EQ(chmod(CfgFile().c_str(), 0666), 0);
  if (root) {
    ASSERT_EQ(::chown(CfgFile().c_str(), 65534, 0), 0);
  }
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, xml).Code, 0);
  ASSERT_EQ(stat(CfgFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_gid, folder.st_gid);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
  }
  // A mode stricter than 0640 stays as it is: the tool only takes bits away and never adds them.
  ASSERT_EQ(chmod(CfgFile().c_str(), 0600), 0);
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, xml).Code, 0);
  ASSERT_EQ(stat(CfgFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ::umask(umask);
}

TEST_F(ConfigToolTest, HelpAndVersionAnswerOnStandardOutput) {
  ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_NE(help.Out.find("usage: tarvex-config"), std::string::npos);
  EXPECT_EQ(help.Err, "");
  ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.Code, 0);
  EXPECT_EQ(version.Out.rfind("tarvex-config ", 0), 0u) << version.Out;
}

TEST_F(ConfigToolTest, WrongUseShowsHowToUseIt) {
  // No arguments, an unknown verb, and one argument too many each print the usage text on standard
  // error with code 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"show"}, {"decrypt", "a", "b"}}) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find("usage: tarvex-config"), std::string::npos);
  }
  // A missing Tarvex.cfg is a failure (code 1), not wrong use (code 2).
  EXPECT_EQ(RunTool({"decrypt", Folder.Dir()}).Code, 1);  // no Tarvex.cfg there
  EXPECT_EQ(RunTool({"user", "add"}).Code, 2);
  EXPECT_EQ(RunTool({"limit", "MaxSessions", "--folder"}).Code, 2);
}

TEST_F(ConfigToolTest, AKeyOfSecretsIniWins) {
  WriteFileBytes(Folder.Dir() + "tarvexv8.ini", "[KEYS]\r\nConfigurationKey=the template's key\r\n");
  WriteFileBytes(Folder.Dir() + "secrets.ini", "[KEYS]\nConfigurationKey=the site's secret k\n");
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>").Code, 0);
  // When both files set ConfigurationKey, the key in secrets.ini is the one used to encrypt.
  EXPECT_NO_THROW(Load("the site's secret k"));
}

// A decrypted configuration holds passwords: a file it goes to that others could read is made private.
TEST_F(ConfigToolTest, DecryptIntoAFileOthersCouldReadMakesItTheOwnersOnly) {
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>").Code, 0);
  for (mode_t mode : {0644, 0664, 0600}) {
    SCOPED_TRACE(mode);
    const std::string out = Folder.Dir() + "config.xml";
    // The file is created as 0600 and then set to the mode under test, so the mode it starts with
    // is exactly the one checked for.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    // The open descriptor is handed to the run, which writes the decrypted text into it.
    ToolRun shown = RunTool({"decrypt", Folder.Dir()}, "", fd);
    ::close(fd);
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // Group and other bits are removed and the owner's bits stay, for example 0664 & 0700 = 0600.
    EXPECT_EQ(info.st_mode & 07777, mode & 0700);
    // A warning appears only when the mode actually had to be changed, so the 0600 case runs
    // silently.
    EXPECT_EQ(shown.Err.empty(), mode == 0600) << shown.Err;
  }
}

// A limit is written where the server reads it, within the range the server takes.
TEST(ConfigToolLimits, ALimitGoesIntoTarvexV8IniAsTheServerTakesIt) {
  TempFolder folder;
  const std::string ini = folder.Dir() + "tarvexv8.ini";
  // The LIMITS section holds only commented defaults, uses CRLF line ends, and the file has mode
  // 0640, so the test can see placement, line ends and mode all kept.
  WriteFileBytes(ini, "[TARVEXV8]\r\nDIR=/x\r\n\r\n[LIMITS]\r\n; What a client may take.\r\n;MaxThreads=128\r\n"
                      ";MaxSessions=500\r\n;IdleTimeout=15\r\n\r\n[METRICS]\r\n;Port=9431\r\n",
                 0640);
  const auto limit = [&](const std::string& AName, const std::string& AValue) {
    return RunTool({"limit", AName, AValue, "--folder", folder.Dir()});
  };
  // The name is given in lower case, yet it is written as MaxSessions, directly below its
  // commented default, with CRLF.
  ToolRun set = limit("maxsessions", "7");
  ASSERT_EQ(set.Code, 0) << set.Err;
  EXPECT_EQ(ReadAll(ini), "[TARVEXV8]\r\nDIR=/x\r\n\r\n[LIMITS]\r\n; What a client may take.\r\n;MaxThreads=128\r\n"
                          ";MaxSessions=500\r\nMaxSessions=7\r\n;IdleTimeout=15\r\n\r\n[METRICS]\r\n;Port=9431\r\n")
      << "after its commented default, in its own spelling, with the file's line ends";
  ASSERT_EQ(limit("MaxSessions", "9").Code, 0);
  ASSERT_EQ(limit("HeldDocumentWait", "45").Code, 0);
  // Setting MaxSessions a second time replaces the value in place. HeldDocumentWait has no
  // commented default, so it goes at the end of LIMITS, before the blank line that comes ahead of
  // METRICS.
  EXPECT_NE(ReadAll(ini).find("MaxSessions=9\r\n;IdleTimeout=15\r\nHeldDocumentWait=45\r\n\r\n[METRICS]"),
            std::string::npos)
      << ReadAll(ini);
  // ReadServerSettings reads back the values written, so the server's own parser accepts what the
  // tool wrote.
  const TServerSettings settings = ReadServerSettings(ini);
  EXPECT_EQ(settings.Limits.MaxSessions, 9);
  EXPECT_EQ(settings.Limits.HeldDocumentWait, 45);
  struct stat info {};
  ASSERT_EQ(stat(ini.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file keeps its mode";

  const std::string before = ReadAll(ini);
  struct Case {
    std::string Name, Value, Says;
  };
  // The refusals cover the 1 to 2147483647 range, non-numbers, too-large sizes, a limit that
  // conflicts with another (V2PageDefault above V2PageMax), an unknown name (which lists the known
  // ones), and a value with a newline that would inject a second key.
  const Case refused[] = {
      {"MaxSessions", "0", "[LIMITS] MaxSessions=\"0\" is not a whole number from 1 to 2147483647 (sessions)"},
      {"RESTMaxBodySize", "abc", "RESTMaxBodySize=\"abc\" is not a whole number"},
      {"MaxHeadSize", "99999999", "MaxHeadSize=\"99999999\""},
      {"V2PageDefault", "5000", "V2PageDefault=5000 is above V2PageMax=1000"},
      {"NoSuchLimit", "1", "there is no limit NoSuchLimit (the limits are RESTMaxBodySize, "},
      {"MaxSessions", "5\nMaxThreads=1", "one line"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Name + "=" + c.Value);
    ToolRun run = limit(c.Name, c.Value);
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_EQ(ReadAll(ini), before);
  }
  // A file without the section gets it.
  TempFolder bare;
  // With no tarvexv8.ini present, the tool creates one holding only the section and the value,
  // with LF line ends.
  ASSERT_EQ(RunTool({"limit", "MaxThreads", "16", "--folder", bare.Dir()}).Code, 0);
  EXPECT_EQ(ReadAll(bare.Dir() + "tarvexv8.ini"), "[LIMITS]\nMaxThreads=16\n");
}

}  // namespace
}  // namespace tarvex::server::testing
