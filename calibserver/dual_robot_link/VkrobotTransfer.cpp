// The three calibration-transfer jobs of the robot proxy: zeroing the
// joints, applying a DH calibration with confirmation and retries, and
// saving it on the controller. Each is a list of numbered steps walked once
// per tick while the proxy executes (and, without a reset, while it stops or
// aborts, so that a transfer that has begun runs to its end step).
//
// A walk goes over the step numbers in ascending order; a step entered since
// the last walk posts its code and runs its entry action, an active one its
// do action; the changes an action requests are applied after each step
// number, so a step activated by a lower-numbered one runs in the same tick.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/dual_robot_link/RobotProxyTexts.h"
#include "calibserver/dual_robot_link/Vkrobot.h"

namespace dualRobot {
namespace {

using comm::calibLog;
using comm::timeOfDay;

bool simulating() { return comm::simulationMode.load(); }

constexpr uint32_t kStabilisationTicks = 100;
constexpr uint32_t kZeroRepeatPeriod = 256;
constexpr uint32_t kModeChangeLimit = 3000;
constexpr uint32_t kPowerOnDelay = 100;
constexpr uint32_t kRunModeDelay = 50;
constexpr uint32_t kRunModeLimit = 1200;
constexpr uint32_t kApplyConfirmTicks = 60;
constexpr uint32_t kApplyRetries = 9;
constexpr uint32_t kStatusConfirmTicks = 30;
constexpr uint32_t kSaveReportTicks = 300;

// One walk over a step list.
template <class Entered, class Action>
void walk(calibUtil::stateActivation& steps, Entered onEntered, Action action) {
  for (unsigned n = 0; n < steps.numberOfStates; ++n) {
    if (steps.active.data[n]) {
      if (steps.entryPending.data[n]) {
        steps.entryPending.data[n] = false;
        onEntered(static_cast<int>(n));
        action(static_cast<int>(n), true);
      } else {
        action(static_cast<int>(n), false);
      }
    }
    steps.applyPending();
  }
}

}  // namespace

void Vkrobot::goTo(calibUtil::stateActivation& steps, int from, int to) {
  if (steps.deActivate(from)) steps.activate(to);
}

bool Vkrobot::endStep(calibUtil::stateActivation& steps, int endStepNumber) {
  if (steps.pendingCount() > 0) return false;
  for (unsigned n = 0; n < steps.numberOfStates; ++n) {
    if (static_cast<int>(n) != endStepNumber && steps.active.data[n]) return false;
  }
  nextState();
  return true;
}

void Vkrobot::runTransferJob(bool entered) {
  switch (job) {
    case applyCalibJob:
      runApplyCalibJob(entered);
      break;
    case setZeroJob:
      runSetZeroJob(entered);
      break;
    case saveCalibrationJob:
      runSaveCalibrationJob(entered);
      break;
    default:
      break;
  }
}

// ---- Resets ----------------------------------------------------------------------------

void Vkrobot::applyCalibrationReset() {
  withdrawApplyLines(true);
  applyLinesSent = 0;
  applySteps.reset();
  applySteps.activate(1);
  post(0x9001);
  applySteps.applyPending();
  logLine(" applyCalibrationReset\n");
}

void Vkrobot::zeroJointsReset() {
  zeroSteps.reset();
  zeroSteps.activate(1);
  post(0x7002);
  zeroSteps.applyPending();
  logLine(" zeroJointsReset\n");
}

void Vkrobot::saveCalibrationToFileReset() {
  saveSteps.reset();
  saveSteps.activate(1);
  post(0xA001);
  saveSteps.applyPending();
  calibrationSaved = false;
  logLine(" saveCalibrationToFileReset\n");
}

// ---- Zero all joints ----------------------------------------------------------------------

void Vkrobot::runSetZeroJob(bool entered) {
  if (entered && previousState != calibUtil::unholding) zeroJointsReset();
  ++zeroTicks;
  walk(
      zeroSteps,
      [this](int step) {
        post(0x7000 + step);
        zeroTicks = 0;
      },
      [this](int step, bool entry) { zeroStep(step, entry); });
  // A job that never began (stopped before it executed) has no step to end
  // it: it ends at once.
  if (!zeroSteps.anyActive() && zeroSteps.pendingCount() == 0) nextState();
}

void Vkrobot::zeroStep(int step, bool entry) {
  switch (step) {
    case 1:
      if (entry) {
        logLine(" zero stabilization time - start\n");
        return;
      }
      if (zeroTicks > kStabilisationTicks) goTo(zeroSteps, 1, 2);
      return;
    case 2:
      // The first test that matches decides: disabled, a failed send,
      // powered off, the time limit.
      if (entry) {
        logLine(" zero joints\n");
        zeroTicks = 0;
      }
      if (!zeroJointsEnabled.load()) {
        goTo(zeroSteps, 2, 7);
        return;
      }
      if (!entry && zeroTicks % kZeroRepeatPeriod != 0) {
        if (linkUp()) {
          queue("set all joints to zero\n");
        } else {
          logLine(" could not set all joints to zero due to missing communication\n");
          goTo(zeroSteps, 2, 8);
          return;
        }
      }
      if (isPoweredOff()) {
        goTo(zeroSteps, 2, 3);
        return;
      }
      if (zeroTicks > kModeChangeLimit) {
        logLine(" could not apply set the joint offset\n");
        goTo(zeroSteps, 2, 8);
      }
      return;
    case 3:
      if (entry) logLine(" is powered off\n");
      if (zeroTicks > kPowerOnDelay) {
        if (linkUp()) {
          queue("power on\n");
        } else {
          logLine(" could not power on robot due to missing communication\n");
          goTo(zeroSteps, 3, 8);
          return;
        }
      }
      if (isStopped()) zeroTicks = 0;
      if (linkUp() && isPoweredOnIdle()) {
        goTo(zeroSteps, 3, 4);
        return;
      }
      if (zeroTicks > kModeChangeLimit) {
        logLine(" could not turn on\n");
        goTo(zeroSteps, 3, 8);
      }
      return;
    case 4:
      if (entry) logLine(" is powered on\n");
      if (zeroTicks > kRunModeDelay) {
        if (linkUp()) {
          queue(runModeResetCommand);
        } else {
          logLine(" could not set robotmode to run, missing communication\n");
          goTo(zeroSteps, 4, 8);
          return;
        }
      }
      if (isStopped()) zeroTicks = 0;
      if (isRunning()) {
        goTo(zeroSteps, 4, 6);
        return;
      }
      if (zeroTicks > kRunModeLimit) {
        logLine(" could not go into run mode\n");
        goTo(zeroSteps, 4, 8);
      }
      return;
    case 6:
      zeroResult = "All joints have been zeroed successfully\n";
      post(6);
      goTo(zeroSteps, 6, 9);
      return;
    case 7:
      zeroResult = "Zeroing of the joints have been disabled\n";
      post(6);
      goTo(zeroSteps, 7, 9);
      return;
    case 8:
      zeroResult = "Zeroing of the joints failed\n";
      post(0x106);
      goTo(zeroSteps, 8, 9);
      return;
    case 9:
      // Without a connection no program counts as running.
      if (!programRunning()) goTo(zeroSteps, 9, 10);
      return;
    case 10:
      if (entry) {
        calibLog() << timeOfDay() << " " << name << " " << zeroResult;
        if (linkUp()) {
          queue(logProgram(zeroResult));
          jobProgramQueued = true;
          programStart = stateTimestamp();
        } else {
          logLine(" could not print status log due to missing communication\n");
        }
      }
      if (!linkUp()) {
        logLine(" could not print status log\n");
        goTo(zeroSteps, 10, 12);
        return;
      }
      if (programRunning()) {
        goTo(zeroSteps, 10, 11);
        return;
      }
      // A controller may run the short log program between two state
      // packages, so that its running flag never shows. As for the program
      // jobs, the program counts as finished once the controller's clock has
      // passed the program-done delay after it was queued and no program
      // runs; until then the wait goes on.
      if (stateTimestamp() > programStart + static_cast<uint64_t>(static_cast<int64_t>(programDoneDelay))) {
        goTo(zeroSteps, 10, 12);
      }
      return;
    case 11:
      if (!programRunning()) goTo(zeroSteps, 11, 12);
      return;
    case 12:
      if (endStep(zeroSteps, 12)) calibLog() << timeOfDay() << " " << name << " " << "zero joints - End\n";
      return;
    default:
      return;
  }
}

// ---- Apply the calibration ------------------------------------------------------------------

void Vkrobot::runApplyCalibJob(bool entered) {
  if (entered && previousState != calibUtil::unholding) applyCalibrationReset();
  walk(
      applySteps,
      [this](int step) {
        post(0x9000 + step);
        logLine(" apply step " + std::to_string(step) + "\n");
      },
      [this](int step, bool entry) { applyStep(step, entry); });
  if (!applySteps.anyActive() && applySteps.pendingCount() == 0) nextState();
}

void Vkrobot::applyStep(int step, bool entry) {
  switch (step) {
    case 1:
      if (entry) {
        logLine(" apply calibration - start\n");
        retries = 0;
      }
      if (!linkUp()) {
        logLine(" can not apply the calibration due to missing communication\n");
        goTo(applySteps, 1, 6);
        return;
      }
      if (dhParameters.size() != 6) {
        calibLog().logToFile(timeOfDay() + " " + name +
                             " can not apply the calibration. Need 6 dh parameter set, have " +
                             std::to_string(dhParameters.size()) + "\n");
        goTo(applySteps, 1, 6);
        return;
      }
      if (simulating()) {
        logLine(" can not apply the calibration as the calibrationBackend is running in simulated mode\n");
        goTo(applySteps, 1, 4);
        return;
      }
      if (programRunning() || programPaused()) return;
      goTo(applySteps, 1, 2);
      return;
    case 2:
      // A retry takes back what of the last send has not gone out. The
      // lines go out as one unit, and only to a controller that is being
      // heard: a controller that has stopped would take them into its
      // socket and act on them when it runs again, after the apply was
      // reported not applied.
      withdrawApplyLines(false);
      if (linkUp()) {
        applyLines = dhCommands(dhParameters, &connection->getState());
        applyLink = connection.get();
        applyUnit = connection->queueUnit(applyLines);
        goTo(applySteps, 2, 3);
      } else {
        logLine(" can not send the calibration due to missing communication\n");
        withdrawApplyLines(true);
        goTo(applySteps, 2, 6);
      }
      return;
    case 3: {
      if (entry) waitTicks = 0;
      const client::controllerState* record = isConnected();
      // Values the controller held already are confirmed only once the
      // lines have gone out too.
      if (isCalibrationApplied(dhParameters, record) && record->calibrationStatus.get() == 3 &&
          applyLink == connection.get() && connection->unitBytesSent(applyUnit) >= applyUnit.length) {
        goTo(applySteps, 3, 4);
      } else if (waitTicks > kApplyConfirmTicks) {
        if (retries > kApplyRetries) {
          goTo(applySteps, 3, 5);
        } else {
          goTo(applySteps, 3, 2);
          ++retries;
        }
      }
      ++waitTicks;
      return;
    }
    case 4:
      if (entry) {
        applyLink = nullptr;
        applyLines.clear();
        applyLinesSent = 0;
        logResult("Calibration is applied on ");
        post(4);
        calibrationApplied = true;
      }
      goTo(applySteps, 4, 6);
      return;
    case 5:
      if (entry) {
        withdrawApplyLines(true);
        logResult("Calibration was NOT applied on ");
        post(0x104);
        calibrationApplied = false;
      }
      goTo(applySteps, 5, 6);
      return;
    case 6:
      if (endStep(applySteps, 6)) logLine(" apply calibration - End\n");
      return;
    default:
      return;
  }
}

void Vkrobot::withdrawApplyLines(bool givenUp) {
  const auto lineCount = [](const std::string& text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  };
  if (applyLink != nullptr) {
    std::string dropped;
    // A connection replaced since (a host change) was retired with its
    // queue: its units are held while its controller is not heard.
    if (applyLink == connection.get()) dropped = connection->withdrawUnit(applyUnit);
    if (!dropped.empty()) {
      logLine(" apply: " + std::to_string(lineCount(dropped)) +
              " lines of the calibration not sent to the controller are dropped\n");
    }
    applyLinesSent += lineCount(applyLines) - lineCount(dropped);
    applyLink = nullptr;
    applyLines.clear();
  }
  if (givenUp && applyLinesSent > 0) {
    logLine(" apply: the controller was sent " + std::to_string(applyLinesSent) +
            " lines of the calibration but did not report the values: its DH values may be partly changed; "
            "check them\n");
    applyLinesSent = 0;
  }
}

bool Vkrobot::isCalibrationApplied(const kinematicsCalib::DHParameterList& targetList,
                                   const client::controllerState* record) const {
  if (record == nullptr || targetList.size() != 6) return false;
  uint32_t checksums[6];
  for (size_t i = 0; i < 6; ++i) checksums[i] = record->jointChecksums[i].get();
  const std::vector<double> theta = targetList.getTheta();
  const std::vector<double> a = targetList.getA();
  const std::vector<double> d = targetList.getD();
  const std::vector<double> alpha = targetList.getAlpha();
  for (size_t i = 0; i < 6; ++i) {
    const struct {
      const char* label;
      double wanted;
      double reported;
    } values[4] = {
        {" theta: ", theta[i], record->calibratedTheta[i].get()},
        {" a:     ", a[i], record->calibratedA[i].get()},
        {" d:     ", d[i], record->calibratedD[i].get()},
        {" alpha: ", alpha[i], record->calibratedAlpha[i].get()},
    };
    for (const auto& v : values) {
      if (!(std::fabs(v.wanted - v.reported) < kCalibrationTolerance)) {
        std::ostringstream line;
        line << std::setprecision(20) << timeOfDay() << " " << name << v.label << v.wanted << " " << v.reported
             << "\n";
        calibLog().logToFile(line.str());
        return false;
      }
    }
    // The kinematics data changed while they were compared.
    if (record->jointChecksums[i].get() != checksums[i]) return false;
  }
  return true;
}

// ---- Save the calibration on the controller ------------------------------------------------

void Vkrobot::runSaveCalibrationJob(bool entered) {
  if (entered && previousState != calibUtil::unholding) saveCalibrationToFileReset();
  walk(
      saveSteps,
      [this](int step) {
        post(0xA000 + step);
        logLine(" save calibration step " + std::to_string(step) + "\n");
      },
      [this](int step, bool entry) { saveStep(step, entry); });
  if (!saveSteps.anyActive() && saveSteps.pendingCount() == 0) nextState();
}

void Vkrobot::saveStep(int step, bool entry) {
  const bool commandsEnabled = saveCalibrationEnabled.load() && sendSaveCommands;
  switch (step) {
    case 1:
      if (entry) {
        logLine(" save calibration - start\n");
        retries = 0;
      }
      if (!linkUp()) {
        logLine(" can not save the calibration, missing communication\n");
        goTo(saveSteps, 1, 5);
        return;
      }
      if (simulating()) {
        logLine(" can not save the calibration as the calibrationBackend is running in simulated mode\n");
        goTo(saveSteps, 1, 5);
        return;
      }
      if (!calibrationApplied) {
        logLine(" can not save calibration that was not validated and applied to robot\n");
        goTo(saveSteps, 1, 5);
        return;
      }
      if (programRunning() || programPaused()) return;
      goTo(saveSteps, 1, 2);
      return;
    case 2:
      if (!entry) return;
      waitTicks = 0;
      if (commandsEnabled) {
        queue("dh set status 2\n");
        programStart = stateTimestamp();
        goTo(saveSteps, 2, 3);
      } else {
        post(0x205);
        logResult("'Set calibration status' command have been be disabled for ");
        goTo(saveSteps, 2, 6);
      }
      return;
    case 3: {
      if (entry) waitTicks = 0;
      const client::controllerState* record = isConnected();
      if (record != nullptr && record->calibrationStatus.get() == 2) {
        logResult("'Set calibration status' command sent to");
        goTo(saveSteps, 3, 4);
      } else if (waitTicks > kStatusConfirmTicks) {
        if (retries <= kApplyRetries) {
          goTo(saveSteps, 3, 2);
          ++retries;
        } else {
          if (linkUp()) {
            logLine(" failed to apply CALIBRATION_STATUS_LINEARIZED prior to saving the new calibration\n");
          } else {
            logLine(
                " can not apply CALIBRATION_STATUS_LINEARIZED prior to saving the new calibration due to missing "
                "communication\n");
          }
          goTo(saveSteps, 3, 5);
        }
      }
      ++waitTicks;
      return;
    }
    case 4:
      if (entry) {
        waitTicks = 0;
        if (commandsEnabled) {
          queue("dh save\n");
          programStart = stateTimestamp();
        }
      }
      if (waitTicks > kSaveReportTicks) {
        if (!commandsEnabled) {
          post(0x205);
          logResult("'Save calibration' command have been be disabled for ");
          goTo(saveSteps, 4, 6);
        } else if (linkUp()) {
          logResult("'Save calibration' command send to");
          post(5);
          calibrationSaved = true;
          goTo(saveSteps, 4, 6);
        } else {
          logLine(" can not save the calibration due to missing communication\n");
          goTo(saveSteps, 4, 5);
        }
      }
      // Resets a security stop that the save may cause.
      if (linkUp()) {
        queue(runModeResetCommand);
      } else {
        logLine(" can not reset security stop due to missing communication \n");
      }
      ++waitTicks;
      return;
    case 5:
      if (entry) {
        logResult("Calibration was NOT saved on ");
        post(0x105);
      }
      goTo(saveSteps, 5, 6);
      return;
    case 6:
      if (endStep(saveSteps, 6)) logLine(" save calibration - End\n");
      return;
    default:
      return;
  }
}

}  // namespace dualRobot
