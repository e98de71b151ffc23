// tarvex-seed: writes a demo Retail Pro data folder for trying the server out.
#include <iostream>
#include <string>
#include <vector>

#include "common/version_utils.h"
#include "dataaccess/rda2/demo_seed.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "tarvex-seed " << tarvex::common::GetFileVersionStr("/proc/self/exe") << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << "usage: tarvex-seed FOLDER [--retail-folder DIR] [--customers N] [--items N] [--invoices N]"
                 " [--today yyyy-mm-dd] [--user NAME] [--overwrite]\n"
                 "Writes a demo Retail Pro data folder (its store rda2.db, preferences and pictures) and\n"
                 "RPro/setup1.dat under the Retail folder; the users' password is TARVEX_SEED_PASSWORD.\n";
    return 0;
  }
  return tarvex::rda2::RunSeedTool(args, std::cout, std::cerr);
}
