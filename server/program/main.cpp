// TarvexV8: the server beside a Retail Pro 8 installation, headless: it links
// no GUI library, so a server machine needs no desktop for it.
#include "server/program/program_main.h"

int main(int argc, char** argv) {
  return tarvex::server::program::ProgramMain(argc, argv, {});
}
