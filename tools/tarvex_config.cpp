// tarvex-config: Tarvex.cfg, the store's users, the devices, the limits and a
// backup of the site, without the configuration forms.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "server/config_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvex::server::RunConfigTool(args, std::cin, std::cout, std::cerr, STDIN_FILENO, STDOUT_FILENO);
}
