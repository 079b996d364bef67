// vkbus-emulator: serves a bus directory in place of the FPGA bridge and
// the arm's boards, so the controller can run on a machine without the
// hardware.
//
//   vkbus-emulator --dir D [--lockstep] [options]
//
// Point the controller at it with VKCONTROL_BUS_DIR=D. Runs until SIGINT,
// SIGTERM or SIGHUP (its terminal closed), then prints what it exchanged and
// removes the devices it created. It holds a lock on D while it runs: a
// second emulator on D is refused, and devices left in D by one that was
// killed are taken over. A reset requested through the kernel operations of the bus
// folder (D/.kernelops/) unplugs and replugs the devices.

#include <signal.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/vkbus_emulator/BoardModels.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "platform/vkbus_emulator/EmulatorOptions.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

void usage(FILE* out) {
  std::fprintf(out,
               "usage: vkbus-emulator --dir DIRECTORY [--lockstep] [options]\n"
               "  --dir DIRECTORY     bus directory to create (the controller's VKCONTROL_BUS_DIR)\n"
               "  --lockstep          send the next control frame only after the controller's answer\n"
               "                      (or after the answer time-out), at most one per frame period\n"
               "  --answer-timeout MS lockstep: how long to wait for an answer (default %d)\n"
               "  --frame-period US   lockstep: the least time between two control frames, in microseconds\n"
               "                      (default 1000). The controller's clock still counts 1 ms per frame;\n"
               "                      a longer period gives a controller without real-time scheduling\n"
               "                      more time for each of its cycles\n"
               "  --no-boards         no board models: all-zero statuses, nothing answered\n"
               "  --immi              model an IMMI board (node 14)\n"
               "  --cable-extenders   model the two cable extender modules (nodes 9 and 10)\n"
               "  --bootloader        boards start in their boot loader and wait for command 40\n"
               "  --joints-boot-loader\n"
               "                      the joints and the tool have power only with the arm, as on a real\n"
               "                      arm: their boot loaders are silent while it is off, and they come\n"
               "                      up in their boot loader at every power-up and wait for the\n"
               "                      controller's start command (with --bootloader alone they answer\n"
               "                      while it is off and come up in their boot loader at every power-up;\n"
               "                      with neither they always answer and come up in their application)\n"
               "  --first-order       joints follow their targets with a first-order lag\n"
               "  --joint-positions A,B,C,D,E,F\n"
               "                      the six joints' angles at start, in radians (default all 0)\n"
               "  --energy-eater-type N\n"
               "                      type of the safety board's energy eater, 0 or 1 (default %d, the\n"
               "                      type that energy_eater_type of the sample configuration names)\n"
               "  --firmware DIRECTORY\n"
               "                      where a board that took a firmware image finds the version it then\n"
               "                      reports: the \".vkb\" section holding the image's bytes (default\n"
               "                      $VK_BINDIR/firmware of the emulator's own environment, /root/firmware\n"
               "                      without VK_BINDIR; give the controller's folder when they differ)\n"
               "  --rescans N         PCI rescans a reset needs before the devices return (0: never)\n"
               "  --silent-board N    the board of node N (0-15) never answers (a board the robot type lacks)\n"
               "  --base-filter-board model a base filter board (node 11). Without it node 11 stays silent, as\n"
               "                      the sample configuration's robot type has none: a controller on it\n"
               "                      never commands a modelled one out of BOOTING, and the arm would stay\n"
               "                      in POWER_ON\n",
               static_cast<int>(platform::vkbus::EmulatorOptions::DEFAULT_ANSWER_TIMEOUT_MS),
               static_cast<int>(platform::vkbus::SafetyBoard::Options{}.energyEaterType));
}

}  // namespace

int main(int argc, char** argv) {
  namespace vkbus = platform::vkbus;
  const vkbus::EmulatorCommandLine commandLine = vkbus::parseOptions(argc, argv);
  if (commandLine.action == vkbus::EmulatorCommandLine::Action::Help) {
    usage(stdout);
    return 0;
  }
  if (commandLine.action == vkbus::EmulatorCommandLine::Action::Error) {
    if (!commandLine.error.empty()) std::fprintf(stderr, "vkbus-emulator: %s\n", commandLine.error.c_str());
    usage(stderr);
    return 2;
  }
  const vkbus::EmulatorOptions& parsed = commandLine.options;
  const std::string& directory = parsed.directory;
  const bool lockstep = parsed.lockstep, boards = parsed.boards, baseFilterBoard = parsed.baseFilterBoard;
  const long answerTimeout = parsed.answerTimeoutMs, rescans = parsed.rescans, framePeriodUs = parsed.framePeriodUs;
  std::vector<long> silentBoards = parsed.silentBoards;
  vkbus::ArmBoards::Options boardOptions = parsed.boardOptions;
  if (boardOptions.firmwareFolder.empty()) boardOptions.firmwareFolder = vkbus::EmulatorOptions::defaultFirmwareFolder();
  // With the boards starting in their boot loader, as at a real power-up,
  // the joints and the tool, which are reset with the arm's power, also
  // come up in theirs at every power-up of the arm.
  boardOptions.jointsBootLoaderAtPowerUp = boardOptions.waitInBootloader;

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    vkbus::BusEmulator::Options options;
    options.mode = lockstep ? vkbus::BusEmulator::Mode::Lockstep : vkbus::BusEmulator::Mode::FreeRunning;
    if (lockstep) options.cyclePeriod = std::chrono::microseconds(framePeriodUs);
    vkbus::BusEmulator emulator(directory, options);
    emulator.setRescansToReplug(static_cast<uint32_t>(rescans));
    if (boards) {
      auto models = vkbus::ArmBoards::attach(emulator, boardOptions);
      if (!baseFilterBoard) silentBoards.push_back(vkbus::boardmsg::BFB_NODE);
      for (long node : silentBoards) models->silenceBoard(static_cast<int>(node), 0x7FFFFFFF);
    }
    std::printf("vkbus-emulator: serving %s (%s, %s)\n", emulator.directory().c_str(),
                lockstep ? "lockstep" : "free-running, 1 ms cycle", boards ? "with board models" : "no board models");
    if (boards) {
      std::printf("vkbus-emulator: energy eater type %d\n", static_cast<int>(boardOptions.safety.energyEaterType));
      std::printf("vkbus-emulator: base filter board %s, joints and tool %s at power-up\n",
                  baseFilterBoard ? "modelled" : "silent",
                  boardOptions.jointsBootOnPowerUp ? "in their boot loader, silent while the arm is off"
                                                   : "in their boot loader");
    }
    std::fflush(stdout);
    // Lockstep: frames the controller did not answer, counted once it has
    // answered one and while the devices are plugged in.
    uint64_t lost = 0;
    // Lockstep keeps the bus's pace as its upper bound: frame k goes out no
    // earlier than k cycles after the start, so the controller's clock (one
    // cycle per frame) does not run ahead of the wall clock.
    auto nextFrame = std::chrono::steady_clock::now();
    while (!stopRequested) {
      if (!lockstep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (!emulator.pluggedIn()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::this_thread::sleep_until(nextFrame);
      nextFrame += options.cyclePeriod;
      const auto now = std::chrono::steady_clock::now();
      if (now - nextFrame > 10 * options.cyclePeriod) nextFrame = now;  // far behind: a new schedule
      // The wait ends early on a stop request.
      const uint64_t before = emulator.answeredFrames();
      emulator.step();
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeout);
      while (emulator.answeredFrames() == before && !stopRequested && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const bool answered = emulator.answeredFrames() != before;
      if (!answered && before > 0 && emulator.pluggedIn() && !stopRequested) ++lost;
    }
    std::printf(
        "vkbus-emulator: %llu control frames sent, %llu command frames received, %llu answered, %llu extra, "
        "%llu unanswered after the first answer\n",
        static_cast<unsigned long long>(emulator.framesSent()),
        static_cast<unsigned long long>(emulator.commandFrameCount()),
        static_cast<unsigned long long>(emulator.answeredFrames()),
        static_cast<unsigned long long>(emulator.extraCommandFrames()), static_cast<unsigned long long>(lost));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkbus-emulator: %s\n", e.what());
    return 1;
  }
  return 0;
}
