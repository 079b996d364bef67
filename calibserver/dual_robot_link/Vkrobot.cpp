// The robot proxy: construction and teardown, the connection, the robot-state
// tests and the state handlers.

#include "calibserver/dual_robot_link/Vkrobot.h"

#include <cmath>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/dual_robot_link/RobotProxyTexts.h"

namespace dualRobot {
namespace {

using comm::calibLog;
using comm::timeOfDay;

bool simulating() { return comm::simulationMode.load(); }

// A text from outside as it may appear in a log line: control bytes as "?",
// at most 300 bytes.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text.substr(0, 300)) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7F ? '?' : c;
  }
  if (text.size() > 300) out += "...";
  return out;
}

}  // namespace

std::string jobName(int job) {
  static const char* const names[] = {
      "noJob",        "freeDriveJob", "torqueModeJob", "movejJob",   "movejSyncJob",       "moveDisconnect",
      "movelJob",     "moveVerCartJob", "popupJob",    "logJob",     "applyCalibJob",      "setZeroJob",
      "saveCalibrationJob", "job_size"};
  if (job < 0 || job > job_size) return "undefinedVkrobotJob";
  return names[job];
}

Vkrobot::ConnectionFactory Vkrobot::defaultConnectionFactory() {
  return [](const std::string& hostText) -> std::unique_ptr<client::IControllerLink> {
    return std::make_unique<client::controllerConnection>(hostText);
  };
}

Vkrobot::Vkrobot(const std::string& robotName, calibUtil::baseState* ownerMachine, IDualCalibMessageHandler* handler)
    : Vkrobot(robotName, ownerMachine, handler, defaultConnectionFactory()) {}

Vkrobot::Vkrobot(const std::string& robotName, calibUtil::baseState* ownerMachine, IDualCalibMessageHandler* handler,
                 ConnectionFactory connectionFactory)
    : IRobotProxy(robotName),
      owner(ownerMachine),
      messageHandler(handler),
      factory(connectionFactory ? std::move(connectionFactory) : defaultConnectionFactory()) {
  program.clear();
  if (messageHandler != nullptr) {
    postFiveCodes();
    lastConnected = false;
  }
}

Vkrobot::~Vkrobot() {
  stopJobProgramBeforeClosing();
  if (messageHandler != nullptr) postFiveCodes();
  lastConnected = false;
  connection.reset();  // sends what is queued while the link is up, then closes
  retired.clear();
}

// ---- Connection ---------------------------------------------------------------

namespace {

// A dotted quad: four non-empty parts of digits, each below 256 (leading
// zeros allowed), 1 to 15 characters in all.
bool isIpv4Address(const std::string& text) {
  if (text.empty() || text.size() > 15) return false;
  int parts = 0, digits = 0, value = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      ++digits;
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3;
}

// 1 to 253 characters, not digits and dots alone; labels between dots of 1
// to 63 letters, digits and '-', neither first nor last a '-'.
bool isHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  if (text.find_first_not_of("0123456789.") == std::string::npos) return false;
  size_t label = 0;
  char previous = '.';
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else if (alnum || c == '-') {
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    previous = c;
  }
  return label > 0 && previous != '-';
}

}  // namespace

bool Vkrobot::isValidHost(const std::string& text) { return text.empty() || isIpv4Address(text) || isHostName(text); }

void Vkrobot::stopJobProgramBeforeClosing() {
  if (connection && jobProgramMayRun()) {
    logLine(" stops the program of " + jobName(job) + " before its connection closes\n");
    connection->queueMessage(stopProgramCommand);
  }
}

void Vkrobot::replaceConnection(std::unique_ptr<client::IControllerLink> fresh) {
  stopJobProgramBeforeClosing();
  if (connection) retired.push_back(std::move(connection));
  connection = std::move(fresh);
  queuedWhileDown.clear();
}

bool Vkrobot::connect(const std::string& newHost) {
  if (!isValidHost(newHost)) {
    logLine(" - Refused host name (" + printable(newHost) + ")\n");
    return false;
  }
  host = newHost;
  if (!connection) {
    if (host.empty()) {
      logLine(" - Is already disconnected (" + host + ")\n");
      post(0x0101);
    } else {
      logLine(" - Connect (" + host + ")\n");
      replaceConnection(factory(host));
      post(0x0001);
    }
    return true;
  }
  const std::string current = connection->getHost();
  if (host.empty()) {
    logLine(" - Disconnect (" + current + ")\n");
    replaceConnection(factory(""));
    postFiveCodes();
    lastConnected = false;
  } else if (host == current && connection->isConnected()) {
    // Already there.
  } else {
    logLine(" - Change connection from (" + current + ") to (" + host + ")\n");
    replaceConnection(factory(host));
    post(0x0001);
  }
  return true;
}

std::vector<std::unique_ptr<client::IControllerLink>> Vkrobot::takeRetiredConnections() {
  std::vector<std::unique_ptr<client::IControllerLink>> out;
  out.swap(retired);
  return out;
}

std::string Vkrobot::getHost() const { return connection ? connection->getHost() : std::string(); }

client::controllerState* Vkrobot::isConnected() { return linkUp() ? &connection->getState() : nullptr; }

int Vkrobot::getControllerGeneration() const { return generation(); }

bool Vkrobot::linkUp() const { return connection && connection->isConnected(); }

int Vkrobot::generation() const { return linkUp() ? connection->getControllerGeneration() : -1; }

bool Vkrobot::programRunning() const { return connection && connection->getState().modeFlag6.get() != 0; }

bool Vkrobot::programPaused() const { return connection && connection->getState().modeFlag7.get() != 0; }

uint64_t Vkrobot::stateTimestamp() const { return connection ? connection->getState().stateTimestamp.get() : 0; }

uint8_t Vkrobot::robotMode() const { return connection ? connection->getState().modeByte1.get() : 0; }

int32_t Vkrobot::robotType() const { return connection ? connection->getState().robotType.get() : 0; }

// ---- Robot state ----------------------------------------------------------------

bool Vkrobot::isRunning() const {
  const int g = generation();
  return g == 3 ? robotMode() == 7 : g == 2 ? robotMode() == 0 : false;
}

bool Vkrobot::isFreeDrive() const {
  const int g = generation();
  if (g == 3) return robotMode() == 7 && connection->getState().modeByte2.get() == 1;
  return g == 2 && robotMode() == 1;
}

bool Vkrobot::isTorqueMode() const {
  return generation() == 3 && robotMode() == 7 && connection->getState().modeByte2.get() == 3;
}

bool Vkrobot::isPoweredOff() const {
  const int g = generation();
  return g == 3 ? robotMode() == 3 : g == 2 ? robotMode() == 7 : true;
}

bool Vkrobot::isDisconnected() const {
  const int g = generation();
  return g == 3 ? robotMode() == 0 : g == 2 ? robotMode() == 8 : true;
}

bool Vkrobot::isStopped() const {
  const int g = generation();
  if (g == 3) return connection->getState().boardByte10.get() != 1;
  return g == 2 && robotMode() == 4;
}

bool Vkrobot::isPoweredOnIdle() const {
  const int g = generation();
  return g == 3 ? robotMode() == 5 : g == 2 ? robotMode() == 2 : false;
}

bool Vkrobot::isNear(const calibUtil::vector<double>& joints, double tolerance) const {
  if (joints.size == 0) return tolerance > 0.0;
  if (!connection) return false;
  const calibUtil::vector<double> actual = connection->getState().actualJointPositions.get();
  const uint32_t n = joints.size < actual.size ? joints.size : actual.size;
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double d = joints.data[i] - actual.data[i];
    sum += d * d;
  }
  return tolerance > std::sqrt(sum);
}

bool Vkrobot::isAtTarget(double tolerance) const { return isNear(target, tolerance); }

bool Vkrobot::isAtHomePosition(double tolerance) const { return isNear(homePosition(), tolerance); }

calibUtil::vector<double> Vkrobot::homePosition() {
  calibUtil::vector<double> home(6);
  const double values[6] = {0.0, -1.570796327, 0.0, -1.570796327, 0.0, 0.0};
  for (uint32_t i = 0; i < 6; ++i) home.data[i] = values[i];
  return home;
}

// ---- Queues, messages and the log --------------------------------------------------

void Vkrobot::queue(const std::string& text) {
  if (connection) connection->queueMessage(text);
}

void Vkrobot::queueWaiting(const std::string& text) {
  if (!connection) return;
  if (connection->isConnected()) {
    connection->queueMessage(text);
  } else if (queuedWhileDown.insert(text).second) {
    connection->queueMessage(text);
  }
}

void Vkrobot::post(int32_t code) {
  if (messageHandler != nullptr) messageHandler->addMessage(new dualCalibMessageCode(code, name));
}

void Vkrobot::postFiveCodes() {
  for (const int32_t code : {0x0101, 0x0102, 0x0106, 0x0104, 0x0105}) post(code);
}

void Vkrobot::logLine(const std::string& text) { calibLog() << timeOfDay() << " " << name << text; }

void Vkrobot::logResult(const std::string& text) {
  calibLog() << timeOfDay() << " " << text << name << "@" << host << "\n";
}

void Vkrobot::abortOwner() {
  if (owner != nullptr) owner->setCommand(calibUtil::ABORT);
}

bool Vkrobot::isProgramJob() const {
  switch (job) {
    case movejJob:
    case movejSyncJob:
    case moveDisconnect:
    case moveVerCartJob:
    case popupJob:
    case logJob:
      return true;
    default:
      return false;
  }
}

bool Vkrobot::isTransferJob() const {
  return job == applyCalibJob || job == setZeroJob || job == saveCalibrationJob;
}

bool Vkrobot::jobProgramMayRun() const {
  if (job == noJob || !jobProgramQueued) return false;
  if (programRunning() || programPaused()) return true;
  switch (getState()) {
    case calibUtil::starting:
    case calibUtil::execute:
    case calibUtil::completing:
    case calibUtil::holding:
    case calibUtil::held:
    case calibUtil::unholding:
      return true;
    default:
      return false;
  }
}

// ---- State handlers --------------------------------------------------------------------

void Vkrobot::onStarting(bool entered) {
  if (!connection) {
    logLine(" is not connected (starting state)\n");
    abortOwner();
    return;
  }
  switch (job) {
    case noJob:
      setCommand(calibUtil::ABORT);
      return;
    case freeDriveJob:
    case torqueModeJob: {
      if (entered) post(0x0102);
      const bool inMode = job == freeDriveJob ? isFreeDrive() : isTorqueMode();
      if (!inMode && !simulating()) {
        queueWaiting(job == freeDriveJob ? startFreeDriveCommand() : startTorqueModeProgramText());
        jobProgramQueued = true;
        return;
      }
      programStart = stateTimestamp();
      nextState();
      return;
    }
    case movejJob:
    case moveDisconnect:
      if (!entered) return;
      if (isAtTarget(kStartTolerance)) {
        nextState();
        return;
      }
      queue(program);
      program.clear();
      jobProgramQueued = true;
      programStart = stateTimestamp();
      nextState();
      return;
    case movejSyncJob:
    case moveVerCartJob:
    case popupJob:
    case logJob:
      if (!entered) return;
      if (job == movejSyncJob || job == moveVerCartJob) post(0x0102);
      queue(program);
      program.clear();
      jobProgramQueued = true;
      programStart = stateTimestamp();
      nextState();
      return;
    case applyCalibJob:
    case setZeroJob:
    case saveCalibrationJob:
      if (job == applyCalibJob) calibrationApplied = false;
      if (entered && (!isRunning() || programRunning() || programPaused())) {
        logLine(" is not in idle\n");
        // Nothing has gone to the controller: the arm's result is told at
        // once, as for an apply or save that the controller did not confirm,
        // so that the front end does not wait for one that never comes.
        if (job == applyCalibJob) {
          logResult("Calibration was NOT applied on ");
          post(0x104);
        } else if (job == saveCalibrationJob) {
          logResult("Calibration was NOT saved on ");
          post(0x105);
        }
        setCommand(calibUtil::ABORT);
        return;
      }
      if (isRunning()) nextState();
      return;
    default:
      logLine(" warning in starting\n");
      return;
  }
}

void Vkrobot::onExecute(bool entered) {
  if (!connection) {
    logLine(" no controller connection (execute state)\n");
    abortOwner();
    return;
  }
  const uint64_t now = stateTimestamp();
  const uint64_t step = now - lastStateTime;
  if (step >= 1 && step <= 999) programDoneDelay = kFastProgramDoneDelay;
  lastStateTime = now;

  if (isProgramJob()) {
    const bool running = programRunning();
    if (running && !connection->isConnected()) queueWaiting(stopProgramCommand);
    if (running) return;
    const uint64_t doneAt = programStart + static_cast<uint64_t>(static_cast<int64_t>(programDoneDelay));
    if (now > doneAt) nextState();
    return;
  }
  if (isTransferJob()) {
    runTransferJob(entered);
    return;
  }
  switch (job) {
    case noJob:
      nextState();
      return;
    case freeDriveJob:
      if (!isFreeDrive() && !simulating()) {
        queueWaiting(startFreeDriveCommand());
        jobProgramQueued = true;
      }
      return;
    case torqueModeJob:
      if (!isTorqueMode() && !simulating()) {
        queueWaiting(startTorqueModeProgramText());
        jobProgramQueued = true;
      }
      return;
    default:
      logLine(" warning in execute\n");
      return;
  }
}

void Vkrobot::onCompleting(bool) {
  if (!connection) {
    logLine(" is not connected (completing state)\n");
    abortOwner();
    return;
  }
  if (isProgramJob()) {
    if (!programRunning()) nextState();
    return;
  }
  if (isTransferJob()) {
    nextState();
    return;
  }
  switch (job) {
    case freeDriveJob:
      if (isFreeDrive() && !simulating()) {
        queueWaiting(stopFreeDriveCommand());
      } else {
        nextState();
      }
      return;
    case torqueModeJob:
      if (isTorqueMode() && !simulating()) {
        queueWaiting(resetTorqueModeProgramText());
      } else {
        nextState();
      }
      return;
    default:
      logLine(" warning in completing\n");
      return;
  }
}

void Vkrobot::onComplete(bool entered) {
  if (!connection) {
    logLine(" is not connected (complete state)\n");
    abortOwner();
    return;
  }
  if (job < noJob || job > saveCalibrationJob) {
    logLine(" warning in complete\n");
    return;
  }
  if (job == moveDisconnect && entered && isAtTarget(kOnTargetTolerance)) {
    calibLog() << timeOfDay() << " " << "Vkrobot::complete - " << name << " is on target.\n";
    post(0x0002);
  }
}

void Vkrobot::onResetting(bool) {
  if (!connection) {
    job = noJob;
    jobProgramQueued = false;
    logLine(" is not connected (resetting state)\n");
    nextState();
    return;
  }
  if (isFreeDrive()) {
    queueWaiting(stopFreeDriveCommand());
  } else if (isTorqueMode()) {
    queueWaiting(resetTorqueModeProgramText());
  } else if (programRunning() || programPaused()) {
    queueWaiting(stopProgramCommand);
  } else if (isStopped()) {
    queueWaiting(runModeResetCommand);
  } else if (isRunning()) {
    job = noJob;
    jobProgramQueued = false;
    nextState();
  } else {
    job = noJob;
    jobProgramQueued = false;
    queueWaiting(runModeResetCommand);
  }
}

void Vkrobot::onHolding(bool) {
  if (!connection) {
    logLine(" is not connected (holding state)\n");
    abortOwner();
    return;
  }
  if (isProgramJob()) {
    // A running program is paused first; one that has ended, or is paused
    // already, is held at once.
    if (programRunning() && !programPaused()) {
      queueWaiting(pauseProgramCommand);
    } else {
      nextState();
    }
    return;
  }
  if (isTransferJob()) {
    nextState();
    return;
  }
  switch (job) {
    case freeDriveJob:
      if (isFreeDrive()) {
        queueWaiting(stopFreeDriveCommand());
      } else {
        nextState();
      }
      return;
    case torqueModeJob:
      if (isTorqueMode()) {
        queueWaiting(resetTorqueModeProgramText());
      } else {
        nextState();
      }
      return;
    default:
      logLine(" warning in holding\n");
      return;
  }
}

void Vkrobot::onUnholding(bool) {
  if (!connection) {
    logLine(" is not connected (unholding state)\n");
    abortOwner();
    return;
  }
  if (isProgramJob()) {
    if (programPaused()) {
      queueWaiting(resumeProgramCommand);
    } else {
      nextState();
    }
    return;
  }
  if (isTransferJob()) {
    nextState();
    return;
  }
  switch (job) {
    case freeDriveJob:
      if (!isFreeDrive() && !simulating()) {
        queueWaiting(startFreeDriveCommand());
        jobProgramQueued = true;
      } else {
        nextState();
      }
      return;
    case torqueModeJob:
      if (!isTorqueMode() && !simulating()) {
        queueWaiting(startTorqueModeProgramText());
        jobProgramQueued = true;
      } else {
        nextState();
      }
      return;
    default:
      logLine(" warning in unholding\n");
      return;
  }
}

void Vkrobot::onStopping(bool) {
  if (!connection) {
    logLine(" is not connected (stopping state)\n");
    nextState();
    return;
  }
  if (isProgramJob()) {
    if (programRunning()) {
      queueWaiting(stopProgramCommand);
    } else {
      nextState();
    }
    return;
  }
  if (isTransferJob()) {
    runTransferJob(false);
    return;
  }
  switch (job) {
    case freeDriveJob:
      if (isFreeDrive() && !simulating()) {
        queueWaiting(stopFreeDriveCommand());
      } else {
        nextState();
      }
      return;
    case torqueModeJob:
      if (isTorqueMode() && !simulating()) {
        queueWaiting(resetTorqueModeProgramText());
      } else {
        nextState();
      }
      return;
    default:
      logLine(" warning in stopping\n");
      nextState();
      return;
  }
}

void Vkrobot::onAborting(bool entered) { onStopping(entered); }

void Vkrobot::stateChanged(int previous, int current) {
  if (messageHandler != nullptr) post(0x8000 + current);
  calibLog() << timeOfDay() << " " << name << " change state from " << getStateName(previous) << " to "
             << getStateName(current) << "\n";
}

void Vkrobot::afterUpdate() {
  if (linkUp()) queuedWhileDown.clear();
  if (messageHandler == nullptr || !connection) return;
  const bool c = connection->isConnected();
  if (c != lastConnected) {
    lastConnected = c;
    post(c ? 0x0001 : 0x0101);
  }
}

}  // namespace dualRobot
