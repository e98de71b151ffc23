// TarvexV8 as a service runs it: headless with no GUI library, answering
// --help and --version without starting, stopping in order on a hang-up,
// reading its settings and keeping its state where it is told.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

// A library of a desktop: Qt, X11 and its xcb, Wayland, GTK and GDK, OpenGL, fonts.
const std::regex kGuiLibrary(
    R"(\blib(Qt\d|X[0-9A-Za-z]|xcb|wayland|gtk|gdk|GL|EGL|OpenGL|fontconfig|freetype|harfbuzz|cairo|pango)[^a-z])");

TEST(E2EProgramTest, TheHeadlessProgramLinksNoGuiLibrary) {
  const std::string readelf = FindValidator("readelf");
  if (readelf.empty()) GTEST_SKIP() << "readelf (binutils) is not installed";
  const CommandResult needed = RunCommand({readelf, "--dynamic", E2EServer::BuiltProgram()});
  ASSERT_EQ(needed.ExitCode, 0) << needed.Output;
  ASSERT_NE(needed.Output.find("(NEEDED)"), std::string::npos) << needed.Output;
  std::smatch found;
  EXPECT_FALSE(std::regex_search(needed.Output, found, kGuiLibrary)) << found.str() << "\n" << needed.Output;
  // Nor does any library it loads in turn.
  const std::string ldd = FindValidator("ldd");
  if (ldd.empty()) return;
  const CommandResult loaded = RunCommand({ldd, E2EServer::BuiltProgram()});
  ASSERT_EQ(loaded.ExitCode, 0) << loaded.Output;
  EXPECT_FALSE(std::regex_search(loaded.Output, found, kGuiLibrary)) << found.str() << "\n" << loaded.Output;
}

TEST(E2EProgramTest, HelpAndVersionAnswerWithoutStarting) {
  E2EServer server;
  const std::string program = server.ProgramDir() + "TarvexV8";
  const CommandResult version = RunCommand({program, "--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(std::regex_match(version.Output, std::regex(R"(TarvexV8 \d+\.\d+\.\d+\.\d+\n)"))) << version.Output;
  const CommandResult help = RunCommand({program, "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Output.rfind("usage: TarvexV8 ", 0), 0u) << help.Output;
  for (const char* item : {"-settingsdir:", "-statedir:", "-logsdir:", "SIGHUP", "TARVEX_STATE_DIR"})
    EXPECT_NE(help.Output.find(item), std::string::npos) << item;
  // Nothing was started: no log, no folders.
  EXPECT_FALSE(fs::exists(server.ProgramDir() + "logs"));
  EXPECT_FALSE(fs::exists(server.ProgramDir() + "Cache"));
}

TEST(E2EProgramTest, AHangUpStopsTheServerInOrder) {
  E2EServer server;
  server.Start();
  ::kill(server.Pid(), SIGHUP);
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.LogText();
  const size_t received = log.find("Signal " + std::to_string(SIGHUP) + " received, shutting down.");
  ASSERT_NE(received, std::string::npos) << log;
  EXPECT_NE(log.find("Service stopped.", received), std::string::npos);
}

TEST(E2EProgramTest, SettingsAndStateAreReadAndWrittenWhereTheEnvironmentSays) {
  E2EServer server;
  TempFolder elsewhere;
  const fs::path settings = fs::path(elsewhere.Path()) / "etc";
  const fs::path state = fs::path(elsewhere.Path()) / "lib";
  fs::create_directories(settings);
  fs::create_directories(state);
  for (const char* file : {"tarvexv8.ini", "Tarvex.cfg"})
    fs::rename(server.ProgramDir() + file, settings / file);
  fs::rename(server.ProgramDir() + "Web", state / "Web");
  server.SetEnvironment({{"TARVEX_SETTINGS_DIR", settings.string()}, {"TARVEX_STATE_DIR", state.string()}});
  server.Start();
  EXPECT_EQ(RESTLogin(server.RESTPort(), false).Status, 200);
  // The web pages come from the state folder.
  LoopbackClient client(server.ScriptPort());
  const HttpReply page = client.Send("GET", "/customer/5/index.html");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body, "<html><body id=\"5\">Customer 5</body></html>");
  EXPECT_EQ(server.Stop(), 0);
  for (const char* folder : {"Cache", "ImpExp", "PrintLayouts"}) {
    EXPECT_TRUE(fs::is_directory(state / folder)) << folder;
    EXPECT_FALSE(fs::exists(server.ProgramDir() + folder)) << folder;
  }
  const std::string log = server.LogText();
  EXPECT_NE(log.find("SettingsDir.." + settings.string() + "/"), std::string::npos) << log;
  EXPECT_NE(log.find("CacheDir....." + state.string() + "/Cache/"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::server::testing
