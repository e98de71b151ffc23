// Preloaded into a program, sends it SIGTERM from a library constructor: a
// stop that comes while the program is still being loaded, at a point that
// does not depend on how fast this machine is.
#include <signal.h>
#include <unistd.h>

[[gnu::constructor]] static void SendStopWhileLoading() {
  ::kill(::getpid(), SIGTERM);
}
