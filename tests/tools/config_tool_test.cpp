// tarvex-config over a program folder of its own.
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
#include "tests/common/support/temp_folder.h"

namespace tarvex::server {
namespace {

using testsupport::ReadAll;
using testsupport::TempFolder;

void WriteFileBytes(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

struct ToolRun {
  int Code;
  std::string Out;
  std::string Err;
};

ToolRun RunTool(const std::vector<std::string>& AArgs, const std::string& AIn = "") {
  std::istringstream in(AIn);
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunConfigTool(AArgs, in, out, err);
  return {code, out.str(), err.str()};
}

class ConfigToolTest : public ::testing::Test {
 protected:
  // The configuration as the forms would load it from the folder, with AKey.
  TConfigSnapshot Load(const std::string& AKey = TKeySettings().ConfigurationKey) {
    common::TScriptedMessageBox box;
    common::TMessageBoxScope scope(box);
    TTarvexMessagingManager messaging;
    TTarvexConfiguration configuration({Folder.Dir(), Folder.Dir(), Folder.Dir()}, messaging, AKey);
    configuration.LoadConfig("");
    return configuration.Config();
  }

  TempFolder Folder;
  std::string CfgFile() const { return Folder.Dir() + "Tarvex.cfg"; }
};

TEST_F(ConfigToolTest, DecryptShowsWhatEncryptWritesAndTheServerReads) {
  const std::string xml =
      "<CONFIG><FORMAT version=\"1.2\"/><USERS/><PORTS ScriptServerPort=\"21601\" RESTServerPort=\"8088\"/></CONFIG>";
  ToolRun written = RunTool({"encrypt", Folder.Dir()}, xml + "\n");
  ASSERT_EQ(written.Code, 0) << written.Err;
  EXPECT_EQ(Load()->ScriptServerPort, 21601);
  EXPECT_EQ(Load()->RESTServerPort, 8088);
  ToolRun shown = RunTool({"decrypt", Folder.Dir()});
  EXPECT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_EQ(shown.Out, xml + "\n");
}

TEST_F(ConfigToolTest, WhatTheServerWouldRefuseIsNotWritten) {
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>").Code, 0);
  const std::string before = ReadAll(CfgFile());
  // Each refusal says plainly what is wrong, on one line.
  struct Case {
    std::string Xml;
    std::string Says;
  };
  const Case cases[] = {
      {"", "holds no configuration (it is empty)"},
      {"not xml", "holds no configuration"},
      {"<CONFIG><USERS>", "holds no configuration"},
      {"<OTHER/>", "holds no configuration (its root element is <OTHER>, not <CONFIG>)"},
      {"<OTHER><FORMAT/><PORTS RESTServerPort=\"9000\"/></OTHER>", "its root element is <OTHER>"},
      {"<CONFIG><FORMAT/><PORTS ScriptServerPort=\"70000\"/></CONFIG>",
       "Invalid port value found in ScriptServerPort: \"70000\" (a port is a number from 1 to 65535)"},
      {"<CONFIG><FORMAT/><FLAGS DefaultSbsNo=\"one\"/></CONFIG>", "DefaultSbsNo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Xml);
    ToolRun refused = RunTool({"encrypt", Folder.Dir()}, c.Xml);
    EXPECT_EQ(refused.Code, 1);
    EXPECT_EQ(refused.Err.rfind("tarvex-config: ", 0), 0u) << refused.Err;
    EXPECT_NE(refused.Err.find(c.Says), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Err.find("INTERNAL ERROR"), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Err.find('\n'), refused.Err.size() - 1) << refused.Err;
    EXPECT_EQ(ReadAll(CfgFile()), before);
  }
}

TEST_F(ConfigToolTest, TheKeyIsTheOneTarvexV8IniSets) {
  const std::string ini = Folder.Dir() + "tarvexv8.ini";
  WriteFileBytes(ini, "[KEYS]\r\nConfigurationKey=the site's own key\r\n");
  chmod(ini.c_str(), 0600);
  const std::string xml = "<CONFIG><FORMAT version=\"1.2\"/><PORTS RESTServerPort=\"9090\"/></CONFIG>";
  ASSERT_EQ(RunTool({"encrypt", Folder.Dir()}, xml).Code, 0);
  EXPECT_EQ(Load("the site's own key")->RESTServerPort, 9090);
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"show"}, {"decrypt", "a", "b"}}) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find("usage: tarvex-config"), std::string::npos);
  }
  EXPECT_EQ(RunTool({"decrypt", Folder.Dir()}).Code, 1);  // no Tarvex.cfg there
}

}  // namespace
}  // namespace tarvex::server
