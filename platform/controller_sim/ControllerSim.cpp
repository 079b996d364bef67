#include "platform/controller_sim/ControllerSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace controllerSim {

namespace {

enum class programKind { none, teach, torque, move, syncPlain, syncTorque, timed };

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The six numbers of the first "[...]" after `from`; false when there are
// not six.
bool parseJointList(const std::string& line, size_t from, calibrationRig::joints& q) {
  const size_t open = line.find('[', from);
  const size_t close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return false;
  std::string inner = line.substr(open + 1, close - open - 1);
  std::replace(inner.begin(), inner.end(), ',', ' ');
  std::istringstream in(inner);
  for (double& v : q) {
    if (!(in >> v)) return false;
  }
  double extra = 0.0;
  return !(in >> extra);
}

// The value after "key=" in the line; false without one.
bool parameterValue(const std::string& line, const std::string& key, double& value) {
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return false;
  value = std::strtod(line.c_str() + at + key.size() + 1, nullptr);
  return std::isfinite(value) && value > 0.0;
}

// The number after "set_tcp(p[0,0," (the tool's offset along the flange's
// z axis); false without one.
bool toolOffset(const std::string& line, double& z) {
  const std::string key = "set_tcp(p[0,0,";
  const size_t at = line.find(key);
  if (at == std::string::npos) return false;
  char* end = nullptr;
  z = std::strtod(line.c_str() + at + key.size(), &end);
  return end != line.c_str() + at + key.size() && std::isfinite(z);
}

// Position error, then the axial vector of target * current^T.
std::array<double, 6> poseError(const math::Transform3d& current, const math::Transform3d& target) {
  std::array<double, 6> e{};
  for (size_t i = 0; i < 3; ++i) e[i] = target.translation[i] - current.translation[i];
  const math::Rotation3d m = target.rotation * current.rotation.transpose();
  e[3] = 0.5 * (m(2, 1) - m(1, 2));
  e[4] = 0.5 * (m(0, 2) - m(2, 0));
  e[5] = 0.5 * (m(1, 0) - m(0, 1));
  return e;
}

double norm(const std::array<double, 6>& e) {
  double sum = 0.0;
  for (double v : e) sum += v * v;
  return std::sqrt(sum);
}

// Solves (A + lambda I) x = b by Gaussian elimination with partial pivoting.
std::array<double, 6> solve6(std::array<std::array<double, 6>, 6> a, std::array<double, 6> b) {
  for (size_t c = 0; c < 6; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < 6; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    if (a[c][c] == 0.0) continue;
    for (size_t r = c + 1; r < 6; ++r) {
      const double f = a[r][c] / a[c][c];
      for (size_t k = c; k < 6; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  std::array<double, 6> x{};
  for (size_t c = 6; c-- > 0;) {
    double v = b[c];
    for (size_t k = c + 1; k < 6; ++k) v -= a[c][k] * x[k];
    x[c] = a[c][c] != 0.0 ? v / a[c][c] : 0.0;
  }
  return x;
}

// The joints that put the tool (the flange moved by z along its own z axis)
// at the pose on the chain, by damped least squares from `start`, no joint
// moving by more than 0.1 rad per iteration (so the solution stays on the
// start's branch, as a controller's inverse kinematics with its qnear does);
// false when it does not converge.
bool inverseKinematics(const calibrationRig::armChain& chain, double z, const math::Transform3d& pose,
                       const calibrationRig::joints& start, calibrationRig::joints& q) {
  math::Transform3d tool;
  tool.translation[2] = z;
  q = start;
  for (int iteration = 0; iteration < 300; ++iteration) {
    const std::array<double, 6> e = poseError(chain.forward(q) * tool, pose);
    if (norm(e) < 1e-12) return true;
    std::array<std::array<double, 6>, 6> jacobian{};  // jacobian[row][joint]
    constexpr double h = 1e-7;
    for (size_t j = 0; j < 6; ++j) {
      calibrationRig::joints moved = q;
      moved[j] += h;
      const std::array<double, 6> ej = poseError(chain.forward(moved) * tool, pose);
      for (size_t r = 0; r < 6; ++r) jacobian[r][j] = (e[r] - ej[r]) / h;
    }
    std::array<std::array<double, 6>, 6> normal{};
    std::array<double, 6> rhs{};
    for (size_t i = 0; i < 6; ++i) {
      for (size_t k = 0; k < 6; ++k) {
        for (size_t r = 0; r < 6; ++r) normal[i][k] += jacobian[r][i] * jacobian[r][k];
      }
      normal[i][i] += 1e-10;
      for (size_t r = 0; r < 6; ++r) rhs[i] += jacobian[r][i] * e[r];
    }
    std::array<double, 6> dq = solve6(normal, rhs);
    double largest = 0.0;
    for (double v : dq) largest = std::max(largest, std::fabs(v));
    const double scale = largest > 0.1 ? 0.1 / largest : 1.0;
    for (size_t j = 0; j < 6; ++j) q[j] += scale * dq[j];
  }
  return norm(poseError(chain.forward(q) * tool, pose)) < 1e-9;
}

}  // namespace

struct controllerSim::arm {
  struct segment {
    calibrationRig::joints target{};
    double duration = 0.0;
  };

  armSettings settings;
  int listener = -1;
  // A controller serves any number of clients; each has its own line buffer.
  std::vector<int> clients;
  std::vector<std::string> inboxes;
  // Clients that have not had their first package (with the configuration).
  std::vector<bool> fresh;
  // The kinematics sub-package last sent, and whether a DH set was applied
  // since (sent again even when its values did not change).
  Bytes lastKinematics;
  bool kinematicsApplied = false;
  std::string transcript;
  std::vector<std::string> unknown;
  armSnapshot snap;
  dhSet pending;
  std::array<uint32_t, 6> pendingChecksums{};
  int dhSetLines = 0;
  int dhSaves = 0;
  int statusDelay = 0;
  int statusCountdown = -1;
  int32_t pendingStatus = 0;
  bool offByOne = false;
  // The program being received.
  bool receiving = false;
  std::string receivingName;
  std::vector<std::string> receivingLines;
  // The program running.
  programKind kind = programKind::none;
  std::vector<segment> segments;
  size_t segmentIndex = 0;
  double segmentTime = 0.0;
  calibrationRig::joints segmentStart{};
  double waitLeft = 0.0;
  int syncCountAtStart = 0;
  // A plain synchronised move has met a torque one (their first sync point).
  bool syncMet = false;
  double timeUs = 0.0;
};

controllerSim::controllerSim(calibrationRig::rig& theRig, uint16_t listenPort) : rig(theRig), port(listenPort) {}

controllerSim::~controllerSim() {
  stop();
  for (auto& a : armList) {
    for (int c : a->clients) ::close(c);
    if (a->listener >= 0) ::close(a->listener);
  }
}

bool controllerSim::addArm(const armSettings& settings) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, settings.address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  auto a = std::make_unique<arm>();
  a->settings = settings;
  a->listener = fd;
  a->snap.generation = settings.generation;
  a->snap.controllerVersion = settings.generation == 3 ? 10 : 3;
  a->snap.robotType = settings.robotType;
  a->snap.robotMode = settings.generation == 3 ? 7 : 0;
  a->snap.joints = settings.start;
  // The controller believes in the nominal chain; the rig keeps the truth.
  const calibrationRig::armChain nominal = calibrationRig::birchNominal();
  for (size_t i = 0; i < 6; ++i) {
    a->snap.factory.theta[i] = nominal.links[i].theta;
    a->snap.factory.a[i] = nominal.links[i].a;
    a->snap.factory.d[i] = nominal.links[i].d;
    a->snap.factory.alpha[i] = nominal.links[i].alpha;
    a->snap.checksums[i] = 1000u + static_cast<uint32_t>(i);
  }
  a->snap.current = a->snap.factory;
  a->pending = a->snap.current;
  a->pendingChecksums = a->snap.checksums;
  const calibrationRig::joints f = calibrationRig::rig::fValues(static_cast<int>(armList.size()) + 1);
  for (size_t i = 0; i < 6; ++i) a->snap.values9[i] = f[i];
  std::lock_guard<std::mutex> guard(mutex);
  armList.push_back(std::move(a));
  return true;
}

void controllerSim::start(double rate, double scale) {
  rateHz = rate > 0.0 ? rate : 10.0;
  timeScale = scale > 0.0 ? scale : 1.0;
  stopRequested.store(false);
  service = std::thread([this] { run(); });
}

void controllerSim::stop() {
  stopRequested.store(true);
  if (service.joinable()) service.join();
}

void controllerSim::run() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration<double>(1.0 / rateHz);
  auto next = clock::now();
  auto last = next;
  while (!stopRequested.load()) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> guard(mutex);
      for (auto& a : armList) {
        fds.push_back({a->listener, POLLIN, 0});
        for (int c : a->clients) fds.push_back({c, POLLIN, 0});
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
    (void)::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 20))));
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& a : armList) serviceArm(*a);
    const auto now = clock::now();
    if (now >= next) {
      // A controller's clock advances by whole cycles, never by a jump: when
      // this loop was held up (a loaded machine), the simulated time goes on
      // by at most two periods, so that every program still spans the state
      // packages its length gives it.
      const double elapsed = std::min(std::chrono::duration<double>(now - last).count(), 2.0 * period.count());
      stepMotion(elapsed);
      last = now;
      for (auto& a : armList) sendState(*a);
      next += std::chrono::duration_cast<clock::duration>(period);
      if (next < now) next = now + std::chrono::duration_cast<clock::duration>(period);
    }
  }
}

void controllerSim::serviceArm(arm& a) {
  pollfd p{a.listener, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const int fd = ::accept4(a.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      a.clients.push_back(fd);
      a.inboxes.emplace_back();
      a.fresh.push_back(true);
    }
  }
  for (size_t c = 0; c < a.clients.size();) {
    char buffer[8192];
    bool closed = false;
    for (;;) {
      const ssize_t n = ::recv(a.clients[c], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        a.transcript.append(buffer, static_cast<size_t>(n));
        a.inboxes[c].append(buffer, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      break;
    }
    size_t end = 0;
    while ((end = a.inboxes[c].find('\n')) != std::string::npos) {
      const std::string line = a.inboxes[c].substr(0, end);
      a.inboxes[c].erase(0, end + 1);
      handleLine(a, line);
    }
    if (closed) {
      ::close(a.clients[c]);
      a.clients.erase(a.clients.begin() + static_cast<std::ptrdiff_t>(c));
      a.inboxes.erase(a.inboxes.begin() + static_cast<std::ptrdiff_t>(c));
      a.fresh.erase(a.fresh.begin() + static_cast<std::ptrdiff_t>(c));
    } else {
      ++c;
    }
  }
}

void controllerSim::handleLine(arm& a, const std::string& line) {
  if (a.receiving) {
    if (line == "end") {
      a.receiving = false;
      startProgram(a, a.receivingName, a.receivingLines);
    } else {
      a.receivingLines.push_back(line);
    }
    return;
  }
  if (startsWith(line, "def ") && line.size() > 7 && line.compare(line.size() - 3, 3, "():") == 0) {
    a.receiving = true;
    a.receivingName = line.substr(4, line.size() - 7);
    a.receivingLines.clear();
    return;
  }
  std::istringstream in(line);
  std::string w1, w2, w3;
  in >> w1 >> w2 >> w3;
  if (line == "run program" || line == "set speed 1" || line.empty()) return;
  if (w1 == "dh" && w2 == "set") {
    ++a.dhSetLines;
    if (w3 == "checksum") {
      size_t i = 0;
      uint32_t c = 0;
      if (in >> i >> c && i < 6) a.pendingChecksums[i] = c;
      return;
    }
    if (w3 == "value") {
      size_t k = 0;
      double v = 0.0;
      if (in >> k >> v && k < 24) {
        const size_t joint = k / 4;
        switch (k % 4) {
          case 0: a.pending.d[joint] = v; break;
          case 1: a.pending.a[joint] = v; break;
          case 2: a.pending.alpha[joint] = v; break;
          default: a.pending.theta[joint] = v; break;
        }
      }
      return;
    }
    if (w3 == "status") {
      int32_t s = 0;
      if (in >> s) {
        a.pendingStatus = s;
        a.statusCountdown = a.statusDelay;
      }
      return;
    }
  }
  if (line == "dh save") {
    ++a.dhSaves;
    return;
  }
  if (line == "dh load") {
    a.snap.current = a.snap.factory;
    a.pending = a.snap.current;
    return;
  }
  if (line == "power on") {
    // Powered off to powered on and idle: generation 3 modes 3 to 5,
    // generation 2 modes 7 to 2.
    if (a.settings.generation == 3 && a.snap.robotMode == 3) a.snap.robotMode = 5;
    if (a.settings.generation == 2 && a.snap.robotMode == 7) a.snap.robotMode = 2;
    return;
  }
  if (line == "set robotmode run") {
    a.snap.robotMode = a.settings.generation == 3 ? 7 : 0;
    a.snap.controlMode = 0;
    a.snap.safetyStopped = false;
    return;
  }
  if (line == "set robotmode freedrive") {
    if (a.settings.generation == 2) a.snap.robotMode = 1;
    return;
  }
  if (line == "set all joints to zero") {
    // Powered off; the readings stay as they are, so the truth is unchanged.
    a.snap.robotMode = a.settings.generation == 3 ? 3 : 7;
    return;
  }
  if (line == "stop program") {
    a.kind = programKind::none;
    a.snap.programRunning = false;
    a.snap.programPaused = false;
    a.snap.controlMode = 0;
    return;
  }
  if (line == "pause program") {
    if (a.snap.programRunning) a.snap.programPaused = true;
    return;
  }
  if (line == "resume program") {
    a.snap.programPaused = false;
    return;
  }
  a.unknown.push_back(line);
}

void controllerSim::startProgram(arm& a, const std::string& name, const std::vector<std::string>& lines) {
  a.segments.clear();
  a.segmentIndex = 0;
  a.segmentTime = 0.0;
  a.segmentStart = a.snap.joints;
  a.waitLeft = 0.0;
  a.snap.programPaused = false;
  const auto addMoves = [&a, &lines]() {
    calibrationRig::joints from = a.snap.joints;
    for (const std::string& l : lines) {
      const size_t at = l.find("movej([");
      if (at == std::string::npos) continue;
      arm::segment s;
      if (!parseJointList(l, at, s.target)) continue;
      double t = 0.0;
      double v = 0.0;
      if (!parameterValue(l, "t", t)) {
        double largest = 0.0;
        for (size_t i = 0; i < 6; ++i) largest = std::max(largest, std::fabs(s.target[i] - from[i]));
        t = parameterValue(l, "v", v) ? largest / v : 2.0;
      }
      s.duration = t;
      a.segments.push_back(s);
      from = s.target;
    }
  };
  if (name == "startTeachMode") {
    a.kind = programKind::teach;
    a.snap.controlMode = 1;
  } else if (name == "startTorqueMode") {
    a.kind = programKind::torque;
    a.snap.controlMode = 3;
  } else if (name == "stopTeachMode" || name == "resetTorqueMode") {
    a.kind = programKind::timed;
    a.snap.controlMode = 0;
    a.waitLeft = 0.1;
  } else if (name == "move" || name == "disconnect_move") {
    a.kind = programKind::move;
    a.waitLeft = name == "disconnect_move" ? 0.5 : 0.0;
    addMoves();
  } else if (name == "syncMovej") {
    a.kind = programKind::syncPlain;
    a.syncMet = false;
    addMoves();
  } else if (name == "syncMovejTorqueMode") {
    a.kind = programKind::syncTorque;
    a.syncCountAtStart = syncMovesDone;
  } else if (name == "VerifProgram") {
    // The optional movej to the inverse kinematics of the pose (from its
    // qnear), then the movel to the pose; both solved on the arm's true
    // kinematics with the tool offset set before them. The movel is run as a
    // joint move to the same end.
    a.kind = programKind::move;
    if (!addVerificationMoves(a, lines)) return;
  } else if (name == "strToLog") {
    a.kind = programKind::timed;
    int texts = 0;
    for (const std::string& l : lines) texts += l.find("textmsg(") != std::string::npos ? 1 : 0;
    a.waitLeft = 0.5 * std::max(1, texts);
  } else {
    a.unknown.push_back("program " + name);
    return;
  }
  a.snap.programRunning = true;
}

bool controllerSim::addVerificationMoves(arm& a, const std::vector<std::string>& lines) {
  size_t index = 0;
  while (index < armList.size() && armList[index].get() != &a) ++index;
  const calibrationRig::armChain chain =
      index == 0 ? rig.arm1 : index == 1 ? rig.arm2 : calibrationRig::birchNominal();
  double z = 0.0;
  calibrationRig::joints from = a.snap.joints;
  for (const std::string& l : lines) {
    double offset = 0.0;
    if (toolOffset(l, offset)) z = offset;
    const size_t inverse = l.find("movej(get_inverse_kin(p[");
    const size_t linear = l.find("movel(p[");
    if (inverse == std::string::npos && linear == std::string::npos) continue;
    calibrationRig::joints values{};
    calibrationRig::joints start = from;
    const size_t qnear = l.find("qnear=");
    bool ok = parseJointList(l, inverse != std::string::npos ? inverse : linear, values);
    if (ok && inverse != std::string::npos && qnear != std::string::npos) ok = parseJointList(l, qnear, start);
    arm::segment s;
    if (ok) {
      const math::Transform3d pose{math::Vector6d(values)};
      ok = inverseKinematics(chain, z, pose, start, s.target);
    }
    if (!ok) {
      a.unknown.push_back("unreachable pose: " + l);
      a.segments.clear();
      a.kind = programKind::none;
      return false;
    }
    double t = 0.0;
    s.duration = parameterValue(l, "t", t) ? t : 2.0;
    a.segments.push_back(s);
    from = s.target;
  }
  return true;
}

bool controllerSim::compliant(const arm& a) const {
  // Generation 2 has free drive as a robot mode of its own.
  if (a.settings.generation == 2 && a.snap.robotMode == 1) return true;
  return a.snap.programRunning && (a.kind == programKind::teach || a.kind == programKind::torque ||
                                   a.kind == programKind::syncTorque);
}

void controllerSim::stepMotion(double elapsed) {
  // The controller's clock (the packages' time stamp) keeps the wall
  // clock's pace; only the motion runs faster by the time scale. A client
  // that gives a program some controller time to show up as running (the
  // robot proxy's done delay) thus gets the same wall time as from a real
  // controller, also on a loaded machine.
  const double dt = elapsed / timeScale;
  for (auto& p : armList) {
    arm& a = *p;
    a.timeUs += elapsed * 1e6;
    if (!a.snap.programRunning || a.snap.programPaused) continue;
    switch (a.kind) {
      case programKind::syncPlain:
        // The two programs pass their first sync point together: the plain
        // one waits there until a torque one runs on another arm, so that
        // the torque one is never left waiting for a move that has ended.
        if (!a.syncMet) {
          for (const auto& other : armList) {
            if (other.get() != &a && other->snap.programRunning && other->kind == programKind::syncTorque) {
              a.syncMet = true;
            }
          }
          if (!a.syncMet) break;
        }
        [[fallthrough]];
      case programKind::move: {
        double left = dt;
        if (a.waitLeft > 0.0) {
          const double used = std::min(a.waitLeft, left);
          a.waitLeft -= used;
          left -= used;
        }
        while (left > 0.0 && a.segmentIndex < a.segments.size()) {
          const arm::segment& s = a.segments[a.segmentIndex];
          const double used = std::min(left, s.duration - a.segmentTime);
          a.segmentTime += used;
          left -= used;
          const double f = s.duration > 0.0 ? std::min(1.0, a.segmentTime / s.duration) : 1.0;
          for (size_t i = 0; i < 6; ++i) a.snap.joints[i] = a.segmentStart[i] + f * (s.target[i] - a.segmentStart[i]);
          if (f >= 1.0) {
            a.segmentStart = s.target;
            a.segmentTime = 0.0;
            ++a.segmentIndex;
          }
          if (used <= 0.0) break;
        }
        if (a.waitLeft <= 0.0 && a.segmentIndex >= a.segments.size()) {
          a.snap.programRunning = false;
          if (a.kind == programKind::syncPlain) ++syncMovesDone;
          a.kind = programKind::none;
        }
        break;
      }
      case programKind::timed:
        a.waitLeft -= dt;
        if (a.waitLeft <= 0.0) {
          a.snap.programRunning = false;
          a.kind = programKind::none;
        }
        break;
      case programKind::syncTorque:
        if (syncMovesDone > a.syncCountAtStart) {
          a.snap.programRunning = false;
          a.kind = programKind::none;
        }
        break;
      default:
        break;
    }
  }
  // The compliant arm follows the other through the tool.
  if (toolMounted && armList.size() >= 2) {
    arm& r1 = *armList[0];
    arm& r2 = *armList[1];
    const bool c1 = compliant(r1);
    const bool c2 = compliant(r2);
    calibrationRig::joints solved{};
    if (c2 && !c1 && rig.closeLoop(r1.snap.joints, r2.snap.joints, solved)) r2.snap.joints = solved;
    if (c1 && !c2 && rig.closeLoopForRobot1(r2.snap.joints, r1.snap.joints, solved)) r1.snap.joints = solved;
  }
}

void controllerSim::sendState(arm& a) {
  if (a.statusCountdown >= 0 && a.statusCountdown-- == 0) {
    a.snap.current = a.pending;
    if (a.offByOne) a.snap.current.a[1] += 1e-9;
    a.snap.checksums = a.pendingChecksums;
    a.snap.calibrationStatus = a.pendingStatus;
    a.statusCountdown = -1;
    a.kinematicsApplied = true;
  }
  if (a.clients.empty()) return;
  armSnapshot s = a.snap;
  s.timestampUs = static_cast<uint64_t>(a.timeUs);
  // A generation-2 controller shows a safety stop as robot mode 4 (until
  // "set robotmode run" clears it); generation 3 in the board data.
  if (a.settings.generation == 2 && a.snap.safetyStopped) s.robotMode = 4;
  // The reported joints carry the rig's noise.
  s.joints = rig.report(a.snap.joints);
  const Bytes kinematics = kinematicsInfo(s);
  const bool changed = a.kinematicsApplied || kinematics != a.lastKinematics;
  a.kinematicsApplied = false;
  a.lastKinematics = kinematics;
  const Bytes usual = robotStatePackage(s, changed ? kinematics : Bytes{}, false);
  Bytes first;
  for (size_t i = 0; i < a.clients.size(); ++i) {
    const int c = a.clients[i];
    if (a.fresh[i] && first.empty()) first = robotStatePackage(s, kinematics, true);
    const Bytes& bytes = a.fresh[i] ? first : usual;
    a.fresh[i] = false;
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
}

void controllerSim::mount(bool mounted) {
  std::lock_guard<std::mutex> guard(mutex);
  toolMounted = mounted;
}

void controllerSim::setSafetyStop(size_t i, bool stopped) {
  std::lock_guard<std::mutex> guard(mutex);
  if (i < armList.size()) armList[i]->snap.safetyStopped = stopped;
}

void controllerSim::setStatusDelay(size_t i, int packages) {
  std::lock_guard<std::mutex> guard(mutex);
  if (i < armList.size()) armList[i]->statusDelay = std::max(0, packages);
}

void controllerSim::setValueOffByOne(size_t i, bool on) {
  std::lock_guard<std::mutex> guard(mutex);
  if (i < armList.size()) armList[i]->offByOne = on;
}

std::string controllerSim::transcript(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? armList[i]->transcript : std::string();
}

std::vector<std::string> controllerSim::unknown(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? armList[i]->unknown : std::vector<std::string>();
}

int controllerSim::dhSetLines(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? armList[i]->dhSetLines : 0;
}

int controllerSim::dhSaves(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? armList[i]->dhSaves : 0;
}

dhSet controllerSim::currentDh(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? armList[i]->snap.current : dhSet{};
}

calibrationRig::joints controllerSim::joints(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? armList[i]->snap.joints : calibrationRig::joints{};
}

uint64_t controllerSim::clockUs(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() ? static_cast<uint64_t>(armList[i]->timeUs) : 0;
}

bool controllerSim::clientConnected(size_t i) const {
  std::lock_guard<std::mutex> guard(mutex);
  return i < armList.size() && !armList[i]->clients.empty();
}

size_t controllerSim::arms() const {
  std::lock_guard<std::mutex> guard(mutex);
  return armList.size();
}

}  // namespace controllerSim
