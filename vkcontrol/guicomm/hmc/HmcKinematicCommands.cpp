// The kinematic queries: inverse kinematics (direct and at the end of a
// simulated linear move), reachability by a linear move, the mounting check
// and the payload estimation.

#include <cmath>
#include <exception>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/safety/Setup.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/guicomm/hmc/HmcCommands.h"
#include "vkcontrol/guicomm/hmc/SimulationSandbox.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/PayloadEstimation.h"

namespace hmc {

namespace {

const char kEquals[] = "================================================";
constexpr double kPi = 3.14159265358979323846;
// 2 pi + 1 degree.
constexpr double kWrapBound = 2.0 * kPi + kPi / 180.0;
// Used for both the position error in metres and the rotation error in radians.
constexpr double kTolerance = 1e-10;
constexpr int kIterations = 1000;
constexpr int kMovelSteps = 1000;

// The text is built in a stream of its own, so std::fixed does not stay set on the caller's
// stream. With the default precision 0.5 prints as 0.500000.
void printPose(std::ostream& out, const math::Vector6d& v) {
  std::ostringstream text;
  text << std::fixed;
  for (unsigned i = 0; i < 6; ++i) text << (i ? ", " : "") << v[i];
  out << text.str();
}

void logFailure(const char* who, int32_t status, double positionError, double rotationError) {
  utility::log(0, "%s", kEquals);
  utility::log(0, "%s::%s: %s", who, "execute", kinematics::inverseKinematicsStatusText(status));
  utility::log(0, "Achieved position error (in meters): %f", positionError);
  utility::log(0, "Achieved orientation error (in radians): %f", rotationError);
  utility::log(0, "%s", kEquals);
}

// The linear move of the two movel commands, started in the sandbox at
// qStart and stepped by the sandbox cycle until it finishes (at most 1000
// steps). stopEarly is asked after every step.
template <class StopEarly>
void runLinearMove(SimulationSandbox& sandbox, builtin::movel& move, const math::Vector6d& target,
                   StopEarly stopEarly) {
  move.setArguments(target, 5.0, 10.0, 0.0, 0.0, false, "base");
  // Both start and advance can set this. If start already does, the loop body does not run and
  // stopEarly is not asked at all.
  bool finished = false;
  sandbox.start(move, finished);
  // Running out of steps is not reported: to the caller it looks like a finished move. Both
  // callers therefore go by the setpoint the sandbox ended with.
  for (int i = 0; i < kMovelSteps && !finished; ++i) {
    sandbox.advance(move, SimulationSandbox::kCycleTime, finished);
    if (stopEarly()) return;
  }
}

}  // namespace

// With lastUnwrapped the sixth joint gets its input value back after the wrap, so 10 rad there
// stays 10 rad while the other five are still wrapped.
math::Vector6d wrapJointValues(const math::Vector6d& q, bool lastUnwrapped) {
  math::Vector6d w = math::wrapVector(q, -kWrapBound, 2.0 * kWrapBound);
  if (lastUnwrapped) w[5] = q[5];
  return w;
}

// ---- get_inverse_kinematics ---------------------------------------------------------

void hmc_get_inverse_kinematics::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  // The TCP is either the machine's at the time of execution or the one sent with the command; the
  // rest of the calculation is the same for both.
  const math::Transform3d tcp = useActiveTcp_ ? machine.getEnvironmentTcp() : math::Transform3d(tcpPose_);
  const kinematics::CalibLinks links = machine.getKinematicModel().getCalibratedLinks();
  int32_t status = 0;
  double positionError = 0.0;
  double rotationError = 0.0;
  // qNear_ is the starting value of the search, so it influences which of several joint solutions
  // is found. The status and both errors come back through the arguments.
  const math::Q q = kinematics::inverseKinematics(math::Transform3d(target_), qNear_, tcp, links, status, true,
                                                  &positionError, &rotationError, kTolerance, kTolerance, kIterations);
  // A failure is answered by the header alone, so a client recognises it by the missing joint
  // values. Switching logFailures_ off silences the log but leaves the reply as it is.
  if (status != kinematics::IK_SUCCESS) {
    if (logFailures_) logFailure("hmc_get_inverse_kinematics", status, positionError, rotationError);
    writeHeaderOnly(result, id_);
    return;
  }
  ReplyWriter w(result, id_);
  w.putDoubles(wrapJointValues(q.toVector(), lastJointUnwrapped_));
  w.finish();
}

void hmc_get_inverse_kinematics::printOn(std::ostream& out) const {
  printHead(out);
  out << " " << "get_inverse_kinematics" << "(" << "[";
  printPose(out, target_);
  out << "]" << "," << qNear_;
  // The TCP is printed when the command brought its own, so its absence in the output means the
  // machine's TCP is used.
  if (!useActiveTcp_) {
    out << "," << "[";
    printPose(out, tcpPose_);
    out << "]";
  }
  out << "," << (logFailures_ ? 1 : 0) << ")" << std::endl;
}

// ---- get_inverse_kinematics_movel -------------------------------------------------------

void hmc_get_inverse_kinematics_movel::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  SimulationSandbox sandbox(machine, jointConf_, linkConf_, toolConf_, parameters_, setup_);
  sandbox.placeAt(qStart_, true, 31, {0, 0, 0});
  builtin::movel move(jointConf_, toolConf_);
  // The callback returns false at every step, so the move ends by finishing or by reaching the
  // step limit.
  runLinearMove(sandbox, move, target_, [] { return false; });
  // The joints at the end of the simulated move seed the solver below, in place of a near position
  // from the client. This ties the solution to the arm configuration that the linear path leads to
  // from qStart_.
  const math::Q qEnd = sandbox.target().getSetpoint().positions;

  int32_t status = 0;
  double positionError = 0.0;
  double rotationError = 0.0;
  const math::Q q = kinematics::inverseKinematics(math::Transform3d(target_), qEnd, machine.getEnvironmentTcp(),
                                                  machine.getKinematicModel().getCalibratedLinks(), status, true,
                                                  &positionError, &rotationError, kTolerance, kTolerance, kIterations);
  if (status != kinematics::IK_SUCCESS) {
    logFailure("hmc_get_inverse_kinematics_movel", status, positionError, rotationError);
    writeHeaderOnly(result, id_);
    return;
  }
  ReplyWriter w(result, id_);
  // The solution is sent as the solver gives it, without the wrapJointValues step of
  // get_inverse_kinematics.
  w.putDoubles(q.toVector());
  w.finish();
}

void hmc_get_inverse_kinematics_movel::printOn(std::ostream& out) const {
  printHead(out);
  out << " " << "get_inverse_kinematics_movel" << "(" << "[";
  printPose(out, target_);
  out << "]" << "," << qStart_ << ")" << std::endl;
}

// ---- hmc_can_be_reached_by_movel ------------------------------------------------------------

void hmc_can_be_reached_by_movel::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  // An exception in the simulation becomes the regular answer 0 here. In
  // get_inverse_kinematics_movel it leaves execute, and HmcExecutor answers with a header-only
  // package.
  int32_t answer = 0;
  try {
    SimulationSandbox sandbox(machine, jointConf_, linkConf_, toolConf_, parameters_, setup_);
    sandbox.placeAt(qStart_, true, 30, {0, 0, 0});
    builtin::movel move(jointConf_, toolConf_);
    bool runaway = false;
    runLinearMove(sandbox, move, target_, [&] {
      const math::Vector6d qd = sandbox.target().getSetpoint().speeds;
      // Reset at each step, but the first true ends the run, so after the loop the flag tells
      // whether the move was stopped for its speed.
      runaway = false;
      for (unsigned i = 0; i < 6; ++i) {
        // A speed that is not a number counts as a runaway too.
        if (!(std::fabs(qd[i]) <= kRunawaySpeed)) runaway = true;
      }
      return runaway;
    });
    // A runaway gives 0 without a look at the positions, even if the arm happened to be near
    // qExpected_ when it was stopped.
    if (!runaway) answer = qExpected_.isClose(sandbox.target().getSetpoint().positions, 0.05) ? 1 : 0;
  } catch (const std::exception& e) {
    // A linear move that cannot be planned does not reach the target.
    utility::log(0, "hmc_can_be_reached_by_movel::%s: %s", "execute", e.what());
    answer = 0;
  }
  ReplyWriter w(result, id_);
  w.putI32(answer);
  w.finish();
}

void hmc_can_be_reached_by_movel::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_can_be_reached_by_movel(" << "[";
  printPose(out, target_);
  out << "]" << "," << qStart_ << "," << qExpected_ << ")" << std::endl;
}

// ---- is_robot_mounting_correct ----------------------------------------------------------------

void hmc_is_robot_mounting_correct::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  dev::IRobotDevice& device = machine.getRobotDevice();
  dev::IRobotDeviceExtension& extension = dev::extensionOf(device);
  // Starts at 1, and that is also the answer when the comparison is skipped: check unavailable,
  // tool missing or ignored, or no link configuration. A 1 therefore does not prove that a
  // measurement was made.
  int32_t answer = 1;
  if (!extension.mountingCheckUnavailable() && !extension.isToolMissingOrIgnored() && linkConf_ != nullptr) {
    const math::Vector3d m = device.getAccelerometerReading();
    const math::Vector3d g = linkConf_->getGravity();
    // The accelerometer reading is turned by the flange orientation at the actual joint angles,
    // which brings it into the frame of the configured gravity before the two are compared.
    const math::Transform3d flange = kinematics::forwardKinematicsToJoint(
        device.getActualQ(), 6, machine.getKinematicModel().getUncalibratedLinks());
    // Converted from radians to degrees to match the threshold; 0.5236 rad becomes about 30.
    const double angle = math::angleBetween(flange.rotation * m, g) * 180.0 / kPi;
    // An angle that is not a number (a zero reading) fails the check.
    if (!(std::fabs(angle) <= kThresholdDegrees)) {
      // The threshold is printed with %d, so it has to remain an int or the format must change
      // with it.
      utility::log(1, "hmc_is_robot_mounting_correct::%s: measurement angle (%f) > threshold (%d)", "execute", angle,
                   kThresholdDegrees);
      answer = 0;
    }
  }
  ReplyWriter w(result, id_);
  w.putI32(answer);
  w.finish();
}

void hmc_is_robot_mounting_correct::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_robot_is_mounting_correct()" << std::endl;
}

// ---- estimate_payload ------------------------------------------------------------------------

void hmc_estimate_payload::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  // Gravity is passed on with its sign reversed, unlike in the mounting check. Without a link
  // configuration a default-constructed vector takes its place and the estimation still runs.
  const math::Vector3d g = linkConf_ != nullptr ? linkConf_->getGravity() * -1.0 : math::Vector3d();
  // This is the TCP the device has when the command executes; the client does not send the one
  // that was active when the poses were recorded.
  const math::Transform3d tcp = machine.getRobotDevice().getTcp();
  const std::vector<math::Transform3d> frames = kinematics::PayloadEstimation::toSensorFrames(poses_, tcp);
  const std::vector<math::Vector6d> samples = kinematics::PayloadEstimation::toSensorPoses(frames, wrenches_);
  const kinematics::PayloadEstimationData data(frames, samples, g);
  const kinematics::PayloadEstimationResult estimate = kinematics::PayloadEstimation::estimatePayload(data);
  std::ostringstream text;
  text << estimate;
  utility::log(2, "hmc_estimate_payload() result: %s", text.str().c_str());
  ReplyWriter w(result, id_);
  // Mass and centre of gravity follow whether or not the estimation succeeded, so the package
  // keeps one layout and the reader has to check this byte first.
  w.putU8(estimate.success ? 1 : 0);
  w.putDouble(estimate.mass);
  w.putPoint(estimate.centerOfGravity);
  w.finish();
}

// Poses and wrenches are left out of the printed form, so the line shows that the command was
// built but not with which data.
void hmc_estimate_payload::printOn(std::ostream& out) const {
  printHead(out);
  out << " estimate_payload(" << ")" << std::endl;
}

}  // namespace hmc
