// tarvex-seed: writes a demo Retail Pro data folder for trying the server out.
#include <iostream>
#include <string>
#include <vector>

#include "dataaccess/rda2/demo_seed.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvex::rda2::RunSeedTool(args, std::cout, std::cerr);
}
