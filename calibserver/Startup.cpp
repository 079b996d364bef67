#include "calibserver/Startup.h"

#include <signal.h>

#include <cstring>

#include "calibserver/CalibServer.h"
#include "calibserver/comm/CalibrationFileHandler.h"

namespace comm {

startupOptions readStartupWords(int argc, const char* const* argv) {
  startupOptions options;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::strcmp(argv[i], "sim") == 0) {
      options.simulation = true;
    } else if (std::strcmp(argv[i], "tool=0") == 0) {
      options.tool = false;
    } else if (std::strcmp(argv[i], "tool=1") == 0) {
      options.tool = true;
    }
  }
  return options;
}

int runCalibServer(int argc, const char* const* argv) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  if (::sigaction(SIGINT, &ignore, &previous) == 0 && previous.sa_handler != SIG_IGN) {
    struct sigaction route {};
    route.sa_handler = &calibServer::handler;
    sigemptyset(&route.sa_mask);
    route.sa_flags = SA_RESTART;  // blocking reads of the connections go on
    (void)::sigaction(SIGINT, &route, nullptr);
  }

  const startupOptions options = readStartupWords(argc, argv);
  if (options.simulation) calibLog() << timeOfDay() << " " << "In simulation mode\n";

  calibServer server(kFrontEndPort, options.simulation, options.tool);
  server.join();
  return 0;
}

}  // namespace comm
