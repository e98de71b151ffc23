// tarvex-seed: writes a demo Retail Pro data folder for trying the server out.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "common/version_utils.h"
#include "dataaccess/rda2/demo_seed.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --version and --help are handled only when they are the sole argument; the version is read
  // from the running executable through /proc/self/exe.
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "tarvex-seed " << tarvex::common::GetFileVersionStr("/proc/self/exe") << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << "usage: tarvex-seed FOLDER [--retail-folder DIR] [--customers N] [--items N] [--invoices N]"
                 " [--today yyyy-mm-dd] [--user NAME] [--overwrite]\n"
                 "Writes a demo Retail Pro data folder (its store rda2.db, preferences and pictures) and\n"
                 "RPro/setup1.dat under the Retail folder. The password of --user NAME is read from the\n"
                 "terminal (without echo) or the first line of standard input; without --user the store's\n"
                 "user and password are the built-in defaults.\n";
    return 0;
  }
  // Every other argument list goes to the seed tool, which gets standard input's descriptor so it
  // can read the --user password from the terminal.
  return tarvex::rda2::RunSeedTool(args, std::cin, std::cout, std::cerr, STDIN_FILENO);
}
