// controller-sim: simulated controllers on port 30002 of the given addresses,
// joined by the simulated calibration tool.
//
//   controller-sim [--rate HZ] [--time-scale F] [--port P] [--control PATH]
//                  [--trajectories FOLDER COUNT] [--spread RAD] [--perturb SIGMA SEED]
//                  [--offsets SIGMA SEED] [--noise SIGMA SEED] ADDRESS...
//
// --perturb changes the rig's hidden true a, d and alpha of both arms by
// seeded Gaussian amounts, --offsets their joint offsets (theta); --noise
// adds noise to every reported joint. --time-scale multiplies the motion
// durations; the controller clock (the packages' time stamp) keeps the
// wall clock's pace.
// --trajectories writes the automatic measurement's two BIRCH trajectory
// files into FOLDER first: COUNT closed pose pairs of the rig each, around
// the arms' start poses (level 0 with the still values, level 1 without),
// within --spread rad per joint (0.35 by default).
//
// The control channel is standard input and, with --control, a local
// socket at PATH (one command per connection or per line): "mount",
// "unmount", "safety on|off ARM", "status-delay ARM N", "off-by-one ARM
// on|off", "transcript ARM" and "unknown ARM" (the text, then a line
// "--end--"), "dh-set-lines ARM", "dh-saves ARM", "dh ARM" (the current DH
// values, theta a d alpha per joint), "truth ARM" (the rig's true chain, the
// same way), "quit". Each answer ends with a line
// "ok" or "error".

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/calibration_rig/CalibrationRig.h"
#include "platform/controller_sim/ControllerSim.h"
#include "platform/controller_sim/SimOptions.h"

namespace {

std::atomic<bool> quitRequested{false};

calibrationRig::rig* theRig = nullptr;

std::string runCommand(controllerSim::controllerSim& sim, const std::string& line) {
  std::istringstream in(line);
  std::ostringstream out;
  out << std::setprecision(17);
  std::string command, what;
  size_t arm = 0;
  in >> command;
  bool ok = true;
  if (command == "mount" || command == "unmount") {
    sim.mount(command == "mount");
  } else if (command == "safety" && (in >> what >> arm)) {
    sim.setSafetyStop(arm, what == "on");
  } else if (command == "status-delay" && (in >> arm)) {
    int n = 0;
    in >> n;
    sim.setStatusDelay(arm, n);
  } else if (command == "off-by-one" && (in >> arm >> what)) {
    sim.setValueOffByOne(arm, what == "on");
  } else if (command == "transcript" && (in >> arm)) {
    out << sim.transcript(arm) << "\n--end--\n";
  } else if (command == "unknown" && (in >> arm)) {
    for (const std::string& u : sim.unknown(arm)) out << u << "\n";
    out << "--end--\n";
  } else if (command == "dh-set-lines" && (in >> arm)) {
    out << sim.dhSetLines(arm) << "\n";
  } else if (command == "dh-saves" && (in >> arm)) {
    out << sim.dhSaves(arm) << "\n";
  } else if (command == "dh" && (in >> arm)) {
    const controllerSim::dhSet dh = sim.currentDh(arm);
    for (size_t i = 0; i < 6; ++i) out << dh.theta[i] << " " << dh.a[i] << " " << dh.d[i] << " " << dh.alpha[i] << "\n";
  } else if (command == "nominal") {
    for (const calibrationRig::dhLink& l : calibrationRig::birchNominal().links) {
      out << l.theta << " " << l.a << " " << l.d << " " << l.alpha << "\n";
    }
  } else if (command == "truth" && (in >> arm) && arm < 2) {
    const calibrationRig::armChain& chain = arm == 0 ? theRig->arm1 : theRig->arm2;
    for (const calibrationRig::dhLink& l : chain.links) out << l.theta << " " << l.a << " " << l.d << " " << l.alpha << "\n";
  } else if (command == "quit") {
    quitRequested.store(true);
  } else {
    ok = false;
  }
  out << (ok ? "ok" : "error") << "\n";
  return out.str();
}

void serveControlSocket(controllerSim::controllerSim& sim, int listener) {
  while (!quitRequested.load()) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string line;
    char ch = 0;
    while (::recv(c, &ch, 1, 0) == 1) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      const std::string answer = runCommand(sim, line);
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      line.clear();
    }
    ::close(c);
  }
}

// The start poses of the two arms in the automatic measurement.
const calibrationRig::joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const calibrationRig::joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};

std::vector<std::pair<calibrationRig::joints, calibrationRig::joints>> rigPairs(const calibrationRig::rig& rig,
                                                                                size_t count, double spread,
                                                                                unsigned seed) {
  return rig.closedPairsAround(kMasterStart, kSlaveStart, spread, count, seed);
}

bool writeTrajectories(const calibrationRig::rig& rig, const std::string& folder, size_t count, double spread) {
  const auto level0 = rigPairs(rig, count, spread, 5);
  const auto level1 = rigPairs(rig, count, spread, 6);
  return level0.size() == count && level1.size() == count &&
         calibrationRig::rig::writeTrajectoryFile(folder + "/calibration_trajectory_level0_BIRCHH5.ct", level0, true) &&
         calibrationRig::rig::writeTrajectoryFile(folder + "/calibration_trajectory_level1_BIRCHH5.ct", level1, false);
}

void usage(std::ostream& out) {
  out << "usage: controller-sim [--rate HZ] [--time-scale F] [--port P] [--control PATH]\n"
         "                     [--trajectories FOLDER COUNT] [--spread RAD] [--perturb SIGMA SEED]\n"
         "                     [--offsets SIGMA SEED] [--noise SIGMA SEED] ADDRESS...\n";
}

}  // namespace

int main(int argc, char** argv) {
  const controllerSim::simCommandLine commandLine = controllerSim::parseOptions(argc, argv);
  for (const std::string& error : commandLine.errors) std::cerr << "controller-sim: " << error << "\n";
  if (commandLine.what == controllerSim::simCommandLine::action::help) {
    usage(std::cout);
    return 0;
  }
  if (commandLine.what != controllerSim::simCommandLine::action::run) {
    usage(std::cerr);
    return 2;
  }
  const controllerSim::simOptions& parsed = commandLine.options;
  const double rate = parsed.rate, scale = parsed.timeScale, spread = parsed.spread;
  const int port = parsed.port;
  const std::string& controlPath = parsed.controlPath;
  const std::string& trajectoryFolder = parsed.trajectoryFolder;
  const size_t trajectoryCount = parsed.trajectoryCount;
  const double perturbSigma = parsed.perturbSigma, offsetSigma = parsed.offsetSigma, noiseSigma = parsed.noiseSigma;
  const unsigned perturbSeed = parsed.perturbSeed, offsetSeed = parsed.offsetSeed, noiseSeed = parsed.noiseSeed;
  const std::vector<std::string>& addresses = parsed.addresses;
  calibrationRig::rig rig;
  theRig = &rig;
  if (perturbSigma > 0.0) {
    rig.perturbGeometry(1, perturbSigma, perturbSeed);
    rig.perturbGeometry(2, perturbSigma, perturbSeed + 1);
  }
  if (offsetSigma > 0.0) {
    std::mt19937 g(offsetSeed);
    std::normal_distribution<double> n(0.0, offsetSigma);
    for (int arm = 1; arm <= 2; ++arm) {
      calibrationRig::joints offsets{};
      for (double& o : offsets) o = n(g);
      rig.injectJointOffsets(arm, offsets);
    }
  }
  if (!trajectoryFolder.empty() && !writeTrajectories(rig, trajectoryFolder, trajectoryCount, spread)) {
    std::cerr << "controller-sim: cannot write the trajectory files in " << trajectoryFolder << "\n";
    return 1;
  }
  // The trajectory poses are exact; only what the arms report is noisy.
  if (noiseSigma > 0.0) rig.setNoise(noiseSigma, noiseSeed);
  controllerSim::controllerSim sim(rig, static_cast<uint16_t>(port));
  for (const std::string& address : addresses) {
    controllerSim::armSettings settings;
    settings.address = address;
    if (!sim.addArm(settings)) {
      std::perror(("controller-sim: cannot listen on " + address).c_str());
      return 1;
    }
  }
  int listener = -1;
  if (!controlPath.empty()) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || controlPath.size() >= sizeof sa.sun_path) {
      std::cerr << "controller-sim: bad control path\n";
      return 1;
    }
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", controlPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 4) != 0) {
      std::perror("controller-sim: control socket");
      return 1;
    }
  }
  sim.start(rate, scale);
  std::thread control;
  if (listener >= 0) {
    control = std::thread([&sim, listener] { serveControlSocket(sim, listener); });
    control.detach();  // ends with the process
  }
  std::cout << "listening" << std::endl;
  std::string line;
  while (!quitRequested.load() && std::getline(std::cin, line)) std::cout << runCommand(sim, line) << std::flush;
  // Without standard input (a background run) the control socket decides.
  while (!quitRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sim.stop();
  if (!controlPath.empty()) ::unlink(controlPath.c_str());
  return 0;
}
