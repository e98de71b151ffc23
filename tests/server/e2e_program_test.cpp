// TarvexV8 as a service runs it: headless with no GUI library, answering
// --help and --version without starting, stopping in order on a hang-up (also
// one that comes while it is being loaded), reading its settings and keeping
// its state where it is told, refusing settings it cannot read or take, and
// never touching the data of another copy that serves it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "server/encrypted_file.h"
#include "server/key_settings.h"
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

TEST(E2EProgramTest, AHangUpReloadsAndAStopSignalStopsInOrder) {
  E2EServer server;
  server.Start();
  ::kill(server.Pid(), SIGHUP);
  ASSERT_TRUE(server.AwaitLog("Reload: done")) << server.LogText();
  EXPECT_EQ(RESTLogin(server.RESTPort()).Status, 200);
  ::kill(server.Pid(), SIGINT);
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.LogText();
  EXPECT_NE(log.find("Signal " + std::to_string(SIGHUP) + " received, reloading the settings."), std::string::npos);
  const size_t received = log.find("Signal " + std::to_string(SIGINT) + " received, shutting down.");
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

// Every file of a folder with its content.
std::map<std::string, std::string> FolderContent(const std::string& AFolder) {
  std::map<std::string, std::string> content;
  for (const auto& entry : fs::directory_iterator(AFolder))
    if (entry.is_regular_file())
      content[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return content;
}

// A settings file that is there but cannot be read stops the start, naming it
// and why, with the exit code the unit does not retry on: read as a missing
// one, it would drop the site's keys and limits without a word.
TEST(E2EProgramTest, ASettingsFileThatIsThereButCannotBeReadStopsTheStart) {
  E2EServer server;
  const std::string ini = server.ProgramDir() + "tarvexv8.ini";
  struct Case {
    const char* Name;
    bool Folder;
    const char* Reason;
  };
  std::vector<Case> cases = {{"a folder in its place", true, "Is a directory"}};
  // Root reads a file whatever its mode.
  if (::geteuid() != 0) cases.push_back({"another user's", false, "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(ini);
    if (c.Folder)
      fs::create_directory(ini);
    else
      server.WriteIni("[KEYS]\r\nLoginKey=the site's own key\r\n[LIMITS]\r\nMaxSessions=5\r\n", 0000);
    const E2EServer::ExitResult result = server.RunUntilExit();
    EXPECT_EQ(result.Code, 78) << result.Stderr;
    EXPECT_NE(result.Stderr.find("TarvexV8 could not start: EIniFileError: " + ini +
                                 " cannot be read: " + c.Reason),
              std::string::npos)
        << result.Stderr;
  }
  EXPECT_EQ(server.LogText().find("Service started."), std::string::npos);
}

// A value a setting cannot take stops the start with the exit code of
// settings, in one line that names the setting, the value and what it may be.
TEST(E2EProgramTest, SettingsThatCannotBeTakenStopTheStartNamingThem) {
  E2EServer server;
  const std::string ini = server.ProgramDir() + "tarvexv8.ini";
  const std::string cfg = server.ProgramDir() + "Tarvex.cfg";
  struct Case {
    std::string IniExtra;   // after the [TARVEXV8] keys
    std::string ConfigXml;  // Tarvex.cfg in place of the usual one, when not empty
    std::string Says;
    std::vector<std::string> Switches = {};
  };
  const Case cases[] = {
      {"STOREBUSYTIMEOUT=-5\r\n", "",
       ini + ": [TARVEXV8] STOREBUSYTIMEOUT=\"-5\" is not a whole number from 0 to 86400000 (ms)"},
      {"STOREBUSYTIMEOUT=abc\r\n", "", ini + ": [TARVEXV8] STOREBUSYTIMEOUT=\"abc\" is not a whole number"},
      {"[LIMITS]\r\nV2PageDefault=2000\r\nV2PageMax=1000\r\n", "",
       ini + ": [LIMITS] V2PageDefault=2000 is above V2PageMax=1000"},
      // Texts no host is named by, so that no name is looked up.
      {"[METRICS]\r\nPort=0\r\nBindAddress=no such host\r\n", "",
       ini + ": [METRICS] BindAddress=\"no such host\" is no address to listen on"},
      {"[METRICS]\r\nPort=70000\r\n", "",
       ini + ": [METRICS] Port=\"70000\" is not a whole number from 0 to 65535 (0 turns it off)"},
      {"", "<OTHER><FORMAT version=\"1.2\"/></OTHER>",
       cfg + " holds no configuration (its root element is <OTHER>, not <CONFIG>)"},
      {"", "<CONFIG><FORMAT version=\"1.2\"/><PORTS RESTServerPort=\"70000\"/></CONFIG>",
       "Invalid port value found in RESTServerPort: \"70000\" (a port is a number from 1 to 65535)"},
      {"", "", "-bindaddress:no_such_host is no address to listen on", {"-bindaddress:no_such_host"}},
      {"", "", "-tlsport:abc is not a port (a number from 1 to 65535)", {"-tlsport:abc"}},
      {"", "", "-tlsport:0 is not a port", {"-tlsport:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    server.WriteIni(c.IniExtra);
    if (c.ConfigXml.empty())
      server.WriteConfig(server.RESTPort());
    else
      WriteEncryptedFile(cfg, c.ConfigXml, KeySettings().ConfigurationKey);
    server.SetArguments(c.Switches);
    const E2EServer::ExitResult result = server.RunUntilExit();
    EXPECT_EQ(result.Code, 78) << result.Stderr;
    EXPECT_EQ(result.Stderr.rfind("TarvexV8 could not start: ", 0), 0u) << result.Stderr;
    EXPECT_NE(result.Stderr.find(c.Says), std::string::npos) << result.Stderr;
    EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
    EXPECT_EQ(result.Stderr.find("(("), std::string::npos) << result.Stderr;
  }
  EXPECT_EQ(server.LogText().find("Service started."), std::string::npos);
}

// The start-up log shows every setting but the password at the level of the
// others, each name apart from its value.
TEST(E2EProgramTest, TheStartUpLogShowsEverySettingApartFromItsValue) {
  E2EServer server;
  server.SetLogLevel(0);
  server.Start();
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.LogText();
  for (const std::string& line : {"     DbDir..................." + server.DataDir(),
                                  std::string("     DbUsr...................quintole"),
                                  std::string("     STOREBUSYTIMEOUT........5000 ms"),
                                  "     Script server port......" + std::to_string(server.ScriptPort()),
                                  "     Messaging server port..." + std::to_string(server.MessagingPort()),
                                  "     REST server port........" + std::to_string(server.RESTPort()),
                                  std::string("     MaxConnectionsPerAddress...256 "),
                                  std::string("     LoginAddressFailureLimit...50 "),
                                  std::string("     ShutdownTimeout........10 seconds")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A listener that cannot take its port names itself and its setting, and the
// log tells the stop of that failed start from the stop of a service that ran.
TEST(E2EProgramTest, AListenerThatCannotListenNamesItsSettingAndTheStartIsLoggedAsFailed) {
  E2EServer server;
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);
  server.WriteConfig(port);
  const E2EServer::ExitResult result = server.RunUntilExit();
  ::close(taken);
  EXPECT_EQ(result.Code, 1) << result.Stderr;
  EXPECT_NE(result.Stderr.find("The REST server cannot listen on port " + std::to_string(port) +
                               " (RESTServerPort in PORTS of Tarvex.cfg): "),
            std::string::npos)
      << result.Stderr;
  EXPECT_NE(result.Stderr.find("Address already in use"), std::string::npos) << result.Stderr;
  const std::string log = server.LogText();
  EXPECT_NE(log.find("The start failed: what it had started is stopped."), std::string::npos) << log;
  EXPECT_EQ(log.find("Service stopped."), std::string::npos) << log;
}

// A stop that comes while the program is still being loaded (before any of
// its own code could take it) is an orderly stop, logged, not the end of the
// process by the signal.
TEST(E2EProgramTest, AStopWhileTheProgramIsBeingLoadedIsAnOrderlyStop) {
  E2EServer server;
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // The preloaded library comes before the sanitiser's runtime, which would refuse to start so.
  const std::string options =
      std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "verify_asan_link_order=0";
  server.SetEnvironment({{"LD_PRELOAD", TARVEX_STOP_AT_LOAD}, {"ASAN_OPTIONS", options}});
  const E2EServer::ExitResult result = server.RunUntilExit();
  EXPECT_EQ(result.Signal, 0) << result.Stderr;
  EXPECT_EQ(result.Code, 0) << result.Stderr;
  const std::string log = server.LogText();
  const size_t received = log.find("Signal " + std::to_string(SIGTERM) + " received, shutting down.");
  ASSERT_NE(received, std::string::npos) << log;
  EXPECT_NE(log.find("Service stopped.", received), std::string::npos) << log;
}

// A second copy on the same store and state folders, with a lock folder and
// ports of its own, ends before it touches anything: the running copy's held
// documents and a finalisation it is making stay as they are.
TEST(E2EProgramTest, ASecondCopyOnTheSameDataEndsWithoutTouchingIt) {
  E2EServer server;
  server.Start();
  LoopbackClient client(server.RESTPort());
  const auto headers = RESTLogInHeaders(client);
  ASSERT_FALSE(headers.empty());
  const HttpReply held =
      client.Send("POST", "/v1/rest/invoice",
                  "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>", headers);
  ASSERT_EQ(held.Status, 200) << held.Body;
  // What a take-up would act on: a finalisation under way and a held file being written.
  const std::string cache = server.ProgramDir() + "Cache/";
  WriteFileBytes(cache + "being-finalised.xml.finalising", "<Invoice/>");
  WriteFileBytes(cache + "being-written.xml.tmpABCDEF", "<Invoice");
  const auto before = FolderContent(cache);

  TempFolder other;
  const std::string settings = other.Path() + "settings/";
  fs::create_directories(settings);
  fs::copy_file(server.ProgramDir() + "tarvexv8.ini", settings + "tarvexv8.ini");
  E2EServer::WriteConfig(settings, FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort());
  const E2EServer::ExitResult second =
      server.RunOtherCopyUntilExit(other.Path() + "lock", {{"TARVEX_SETTINGS_DIR", settings}});
  EXPECT_EQ(second.Code, 1) << second.Stderr;
  EXPECT_NE(second.Stderr.find(server.DataDir()), std::string::npos) << second.Stderr;
  EXPECT_NE(second.Stderr.find("is in use by another running copy of TarvexV8 (process " +
                               std::to_string(server.Pid()) + ")"),
            std::string::npos)
      << second.Stderr;

  EXPECT_EQ(FolderContent(cache), before);
  // The running copy serves on, its held invoice as it was.
  std::smatch sid;
  ASSERT_TRUE(std::regex_search(held.Body, sid, std::regex(R"(id=['"]Invoice SID['"]>(\d+)<)"))) << held.Body;
  const HttpReply read = client.Send(
      "GET", "/v1/rest/invoice?cols=Held&filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + sid[1].str(),
      "", headers);
  EXPECT_EQ(read.Status, 200) << read.Body;
  EXPECT_TRUE(std::regex_search(read.Body, std::regex(R"(id=['"]Held['"]>TRUE<)"))) << read.Body;
  EXPECT_EQ(server.Stop(), 0);
}

// Run by root on folders of another user (the service's), either program would leave
// files there that the service cannot open: it refuses before it makes any, saying why.
TEST(E2EProgramTest, RootRefusesFoldersOfAnotherUserAndLeavesNothingInThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root is refused";
  std::vector<std::string> programs = {"TarvexV8"};
  if (fs::exists(E2EServer::BuiltProgram("TarvexV8Desktop"))) programs.push_back("TarvexV8Desktop");
  struct Case {
    const char* What;
    const char* Switch;  // the folder goes after it; none: the store's folder
  };
  const Case cases[] = {{"the state folder", "-statedir:"}, {"the log folder", "-logsdir:"}, {"the store", nullptr}};
  for (const std::string& program : programs)
    for (const Case& c : cases) {
      SCOPED_TRACE(program + ", " + c.What);
      E2EServer server;
      server.UseProgram(program);
      TempFolder theirs;
      ASSERT_EQ(::chown(theirs.Path().c_str(), 65534, 65534), 0);
      if (c.Switch)
        server.SetArguments({std::string(c.Switch) + theirs.Path()});
      else
        server.WriteIni("", 0644, theirs.Path());
      const E2EServer::ExitResult result = server.RunUntilExit();
      EXPECT_NE(result.Code, 0) << result.Stderr;
      EXPECT_NE(result.Stderr.find(theirs.Path() + " (" + c.What + ") belongs to the user "), std::string::npos)
          << result.Stderr;
      EXPECT_TRUE(fs::is_empty(theirs.Path())) << "nothing made there";
      ASSERT_EQ(::chown(theirs.Path().c_str(), 0, 0), 0);
    }
}

}  // namespace
}  // namespace tarvex::server::testing
