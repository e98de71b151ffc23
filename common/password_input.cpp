#include "common/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <istream>
#include <ostream>

#include "common/exception.h"

namespace tarvex::common {
namespace {

// The terminal's echo off while the object lives, and back as it was however the read ends.
class TEchoOff {
 public:
  explicit TEchoOff(int AFd) : FFd(AFd) {
    if (tcgetattr(FFd, &FSaved) != 0) return;
    termios quiet = FSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    FOff = tcsetattr(FFd, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (FOff) tcsetattr(FFd, TCSAFLUSH, &FSaved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int FFd;
  termios FSaved{};
  bool FOff = false;
};

std::string Line(std::istream& AIn) {
  std::string line;
  if (!std::getline(AIn, line)) throw Exception("no password was given on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Asked(std::istream& AIn, int AFd, std::ostream& AAsk, const std::string& APrompt) {
  // The echo goes off first: what is typed once the prompt shows is never echoed.
  TEchoOff quiet(AFd);
  AAsk << APrompt << std::flush;
  return Line(AIn);
}

}  // namespace

std::string ReadPassword(std::istream& AIn, int AFd, std::ostream& AAsk, const std::string& APrompt,
                         bool AConfirm) {
  if (AFd < 0 || !isatty(AFd)) return Line(AIn);
  std::string password = Asked(AIn, AFd, AAsk, APrompt);
  if (AConfirm && Asked(AIn, AFd, AAsk, "Again: ") != password)
    throw Exception("the two passwords differ; nothing was changed");
  return password;
}

}  // namespace tarvex::common
