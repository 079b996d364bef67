// armconsole: the service console daemon (see DaemonMain.h).
#include "armconsole/ControllerStop.h"
#include "armconsole/DaemonMain.h"

int main(int argc, char** argv) {
  logger::ShellControllerStopper stopper;
  return logger::runDaemon(argc, argv, stopper);
}
