/*
 * Tests ReadPassword on plain streams and on a real pseudo-terminal. TTerminal opens a
 * pseudo-terminal pair, and AskOnTerminal runs ReadPassword on its Side while the prompts go to a
 * pipe. A typist thread reads that pipe until a prompt ends in ": ", then writes the answer to
 * Master, so the answer arrives only after echo is off. Afterwards, Shown reads what the terminal
 * echoed, and tcgetattr checks that echo was restored.
 */
#include "common/password_input.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/exception.h"

using namespace tarvex::common;

namespace {

// A pseudo-terminal: the tool reads its side, the test types on the other.
struct TTerminal {
  TTerminal() {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    // Side stays -1 if any step fails, and the terminal test then skips.
    if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0) Side = open(ptsname(Master), O_RDWR | O_NOCTTY);
  }
  ~TTerminal() {
    if (Side >= 0) close(Side);
    if (Master >= 0) close(Master);
  }
  // What the terminal has shown so far.
  std::string Shown() const {
    // Master is made non-blocking so the read loop stops once the output is drained instead of
    // waiting forever.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buffer[256];
    for (ssize_t n; (n = read(Master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    return shown;
  }
  int Master = -1;
  int Side = -1;
};

// Asks on a terminal, the prompts going through a pipe; each answer is typed once its
// prompt has come (the echo is off by then).
std::string AskOnTerminal(TTerminal& ATerminal, const std::vector<std::string>& AAnswers, bool AConfirm,
                          std::string& APrompts) {
  int prompts[2];
  if (pipe(prompts) != 0) throw std::runtime_error("no pipe");
  std::thread typist([&] {
    for (const std::string& answer : AAnswers) {
      std::string seen;
      char c;
      while (!seen.ends_with(": ") && read(prompts[0], &c, 1) == 1) seen += c;
      APrompts += seen;
      (void)!write(ATerminal.Master, answer.data(), answer.size());
    }
  });
  // The descriptor is duplicated because the filebuf closes what it holds, and Side must stay open
  // for later calls and for tcgetattr.
  __gnu_cxx::stdio_filebuf<char> inBuffer(dup(ATerminal.Side), std::ios::in);
  std::istream in(&inBuffer);
  std::string password;
  // The exception is held until the pipe is closed and the typist joined. Rethrowing earlier would
  // destroy a joinable std::thread, which terminates the process.
  std::exception_ptr failure;
  {
    // Closed at the end of the block: a typist still waiting for a prompt sees the end.
    __gnu_cxx::stdio_filebuf<char> askBuffer(prompts[1], std::ios::out);
    std::ostream ask(&askBuffer);
    try {
      password = ReadPassword(in, ATerminal.Side, ask, "Password: ", AConfirm);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  typist.join();
  close(prompts[0]);
  if (failure) std::rethrow_exception(failure);
  return password;
}

}  // namespace

// With no terminal (-1), the first line is returned with any trailing CR removed, and no prompt is
// written. Empty input throws.
TEST(PasswordInput, AnythingButATerminalGivesItsFirstLine) {
  const struct {
    std::string In, Password;
  } cases[] = {{"a password\nnext\n", "a password"}, {"crlf\r\n", "crlf"}, {"no line end", "no line end"}, {"\n", ""}};
  for (const auto& c : cases) {
    std::istringstream in(c.In);
    std::ostringstream ask;
    EXPECT_EQ(ReadPassword(in, -1, ask, "Password: ", true), c.Password);
    EXPECT_EQ(ask.str(), "") << "nobody to ask";
  }
  std::istringstream empty("");
  std::ostringstream ask;
  EXPECT_THROW(ReadPassword(empty, -1, ask, "Password: ", false), Exception);
}

TEST(PasswordInput, ATerminalIsAskedWithoutEchoAndTwiceToBeSure) {
  TTerminal terminal;
  if (terminal.Side < 0) GTEST_SKIP() << "no pseudo-terminal here";
  std::string prompts;
  // With confirmation on, the user is asked twice, first with "Password: " and then with "Again:
  // ".
  EXPECT_EQ(AskOnTerminal(terminal, {"secret word\n", "secret word\n"}, true, prompts), "secret word");
  EXPECT_EQ(prompts, "Password: Again: ");
  const std::string shown = terminal.Shown();
  // If "secret" is missing from Master's output, the answer was not echoed.
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.Side, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo is back on";

  prompts.clear();
  // Two different answers are refused with an Exception, and echo must be back on afterwards all
  // the same.
  EXPECT_THROW(AskOnTerminal(terminal, {"one\n", "another\n"}, true, prompts), Exception);
  ASSERT_EQ(tcgetattr(terminal.Side, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "back on after a refusal too";
  prompts.clear();
  // Without confirmation, only one prompt is shown.
  EXPECT_EQ(AskOnTerminal(terminal, {"once\n"}, false, prompts), "once");
  EXPECT_EQ(prompts, "Password: ");
}
