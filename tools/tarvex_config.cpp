// tarvex-config: reads and writes the encrypted Tarvex.cfg without the configuration forms.
#include <iostream>
#include <string>
#include <vector>

#include "server/config_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvex::server::RunConfigTool(args, std::cin, std::cout, std::cerr);
}
