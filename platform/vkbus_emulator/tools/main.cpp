// vkbus-emulator: serves a bus directory in place of the FPGA bridge so the
// controller can run on a machine without the hardware.
//
//   vkbus-emulator --dir D [--lockstep]
//
// Point the controller at it with VKCONTROL_BUS_DIR=D. Runs until SIGINT or
// SIGTERM, then removes the devices it created.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "platform/vkbus_emulator/BusEmulator.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

void usage(FILE* out) {
  std::fprintf(out,
               "usage: vkbus-emulator --dir DIRECTORY [--lockstep]\n"
               "  --dir DIRECTORY  bus directory to create (the controller's VKCONTROL_BUS_DIR)\n"
               "  --lockstep       send the next control frame only after the controller's answer\n"
               "                   (or after %d ms without one) instead of every millisecond\n",
               100);
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  bool lockstep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      directory = argv[++i];
    } else if (std::strcmp(argv[i], "--lockstep") == 0) {
      lockstep = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "vkbus-emulator: unknown argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (directory.empty()) {
    usage(stderr);
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    platform::vkbus::BusEmulator::Options options;
    options.mode = lockstep ? platform::vkbus::BusEmulator::Mode::Lockstep
                            : platform::vkbus::BusEmulator::Mode::FreeRunning;
    platform::vkbus::BusEmulator emulator(directory, options);
    std::printf("vkbus-emulator: serving %s (%s)\n", emulator.directory().c_str(),
                lockstep ? "lockstep" : "free-running, 1 ms cycle");
    std::fflush(stdout);
    while (!stopRequested) {
      if (lockstep) {
        emulator.stepAndWaitForAnswer(std::chrono::milliseconds(100));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    std::printf("vkbus-emulator: %llu control frames sent, %llu command frames received\n",
                static_cast<unsigned long long>(emulator.framesSent()),
                static_cast<unsigned long long>(emulator.commandFrameCount()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkbus-emulator: %s\n", e.what());
    return 1;
  }
  return 0;
}
