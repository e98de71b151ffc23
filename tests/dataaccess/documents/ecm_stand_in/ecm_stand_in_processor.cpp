// A stand-in for the ECM processor, copied as ecmproc.exe into a test's ECM
// folder. It reads "stand_in.conf" beside itself (line 1: the proc-in folder,
// line 2: the exit code) and records its run under runs/<pid>/ there: "args"
// (each argument followed by a NUL byte), "cwd", and "procin/" with the files
// matching invoice*.xml that it takes in from the proc-in folder, as the
// processor does. Without "stand_in.conf" it ends at once with exit code 0.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fs::path home = fs::path(argv[0]).parent_path();
  std::ifstream conf(home / "stand_in.conf");
  if (!conf) return 0;
  std::string procIn, exitCode;
  std::getline(conf, procIn);
  std::getline(conf, exitCode);

  const fs::path run = home / "runs" / std::to_string(::getpid());
  fs::create_directories(run / "procin");
  {
    std::ofstream args(run / "args", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\0';
  }
  std::ofstream(run / "cwd", std::ios::binary) << fs::current_path().string();
  if (!procIn.empty())
    for (const auto& entry : fs::directory_iterator(procIn)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!name.starts_with("invoice") || !name.ends_with(".xml")) continue;
      // Another run may have taken it already.
      std::error_code ec;
      fs::rename(entry.path(), run / "procin" / entry.path().filename(), ec);
    }
  // Written last: a run is complete once this file exists.
  std::ofstream(run / "done");
  return exitCode.empty() ? 0 : std::stoi(exitCode);
}
