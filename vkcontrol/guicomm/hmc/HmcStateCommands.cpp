// The joint-position and joint-path commands and the state queries.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/KinematicsBuiltins.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/guicomm/SafetyPackages.h"
#include "vkcontrol/guicomm/hmc/HmcCommands.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/RectTrajectory.h"

namespace hmc {

namespace {

const char kEquals[] = "================================================";

void printVector(std::ostream& out, const math::Vector6d& v) {
  for (unsigned i = 0; i < 6; ++i) out << (i ? ", " : "") << v[i];
}

// A normal floating-point number: not zero, not subnormal, finite.
bool isNormalRadius(double r) { return std::fpclassify(r) == FP_NORMAL; }

}  // namespace

// Returns null for an id that is not in the command list, so a caller must test the result before
// printing it.
const char* hmcCommandWord(uint32_t ruleId) {
  switch (ruleId) {
// The list macro expands to one case per command, so a command added to VK_HMC_COMMANDS gets its
// word here without an edit, and a duplicate id fails to compile.
#define VK_HMC_COMMAND_WORD(cls, id, word) \
  case id:                                 \
    return word;
    VK_HMC_COMMANDS(VK_HMC_COMMAND_WORD)
#undef VK_HMC_COMMAND_WORD
    default:
      return nullptr;
  }
}

// ---- get_joint_positions ------------------------------------------------------

void hmc_get_joint_positions::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  // Chooses between the arm's device and the simulated one; in both cases the actual joint angles
  // are sent, not the target.
  dev::IRobotDevice& device = fromArm_ ? machine.getRobotDevice() : machine.getSimulationDevice();
  ReplyWriter w(result, id_);
  w.putDoubles(device.getActualQ().toVector());
  w.finish();
}

void hmc_get_joint_positions::printOn(std::ostream& out) const {
  printHead(out);
  out << " get_joint_positions(" << (fromArm_ ? "True" : "False") << ")" << std::endl;
}

// ---- pathj -----------------------------------------------------------------------

int32_t hmc_pathj::pointCount(double largestDistance, double step) {
  // Rounds the largest joint change over the step and adds one for the start point: 1.0 rad at 0.3
  // gives trunc(3.33 + 0.5) + 1 = 4 points. The result lies between 2 and PATHJ_MAX_POINTS, and
  // execute relies on the lower bound when it divides by n - 1.
  const double D = largestDistance;
  // A step of zero, or one longer than the move, becomes the whole move and so gives two points.
  const double d = step == 0.0 ? D : std::min(D, step);
  // A negative step, D = 0 and anything that is not a number give two points.
  double n = 2.0;
  if (d > 0.0 && std::isfinite(D)) n = std::trunc(D / d + 0.5) + 1.0;
  if (!(n >= 2.0)) n = 2.0;
  // Limits the value before the cast: a tiny step can make the quotient larger than an int32_t
  // holds, or infinite.
  if (n > PATHJ_MAX_POINTS) n = PATHJ_MAX_POINTS;
  return static_cast<int32_t>(n);
}

// Plans the joint move, cuts it to the time window between the two blend radii, and samples the
// TCP at n evenly spaced times in that window.
void hmc_pathj::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  const math::Vector6d s = qStart_.toVector();
  const math::Vector6d e = qEnd_.toVector();
  double D = 0.0;
  // The joint that turns farthest sets the number of points: changes of 0.2 and -0.5 give D = 0.5.
  // A NaN difference is passed over, as std::max then keeps D.
  for (unsigned i = 0; i < 6; ++i) D = std::max(D, std::fabs(e[i] - s[i]));
  const int32_t n = pointCount(D, step_);

  configuration::RobotKinematicModel& model = machine.getKinematicModel();
  ReplyWriter w(result, id_);
  // The count is already written here, so both branches below must put exactly n points.
  w.putI32(n);
  // Handled apart because there is no motion to plan or to search for blend times.
  if (!(D > 0.0)) {
    // A move of no length: both points are the TCP at the start.
    const math::Vector3d p =
        kinematics::forwardKinematicsPosition(qStart_, machine.getEnvironmentTcp(), model.getCalibratedLinks());
    for (int32_t i = 0; i < n; ++i) w.putPoint(p);
    w.finish();
    return;
  }
  // The points do not depend on the speed; a speed that is no positive number
  // plans with 1 rad/s.
  double v = jointConf_ != nullptr ? jointConf_->getDefaultJointSpeed() : 1.0;
  if (!(v > 0.0) || !std::isfinite(v)) v = 1.0;
  const trajectory::RectTrajectory move(s, e, v);
  const double T = move.getDuration();

  // Without usable radii the window is the whole move. A radius of zero, NaN or infinity leaves
  // its end unchanged; otherwise the radius, a TCP distance, is turned into a time on this
  // trajectory.
  double t1 = 0.0;
  double t2 = T;
  if (isNormalRadius(blendStart_)) {
    t1 = trajectory::timeAtTcpDistanceFromStart(move, blendStart_, machine.getEnvironmentTcp(),
                                                model.getCalibratedLinks());
  }
  if (isNormalRadius(blendEnd_)) {
    t2 = trajectory::timeAtTcpDistanceFromEnd(move, blendEnd_, machine.getEnvironmentTcp(),
                                              model.getCalibratedLinks());
  }
  const trajectory::JointTrajectorySegment window(trajectory::JointTrajectoryVariant(move), t1, t2);
  const double W = window.getDuration();
  for (int32_t i = 0; i < n; ++i) {
    // Even in time, not in distance: a window of 2 s with 5 points is sampled at 0, 0.5, 1, 1.5
    // and 2 s. Times count from the start of the window, not of the move.
    const double t = static_cast<double>(i) * W / static_cast<double>(n - 1);
    const math::Q q(window.getPos(t));
    w.putPoint(kinematics::forwardKinematicsPosition(q, machine.getEnvironmentTcp(), model.getCalibratedLinks()));
  }
  w.finish();
}

void hmc_pathj::printOn(std::ostream& out) const {
  printHead(out);
  out << " pathj([";
  printVector(out, qStart_.toVector());
  out << "]";
  // Each radius is printed behind its own joint vector, and only when positive.
  if (blendStart_ > 0.0) out << ", r=" << blendStart_;
  out << ", [";
  printVector(out, qEnd_.toVector());
  out << "]";
  if (blendEnd_ > 0.0) out << ", r=" << blendEnd_;
  out << ", " << step_ << ")" << std::endl;
}

// ---- get_flags ---------------------------------------------------------------------

void hmc_get_flags::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  dev::IRobotDevice& device = machine.getRobotDevice();
  // The branch is taken from the target joints, not the measured ones, and with the uncalibrated
  // links, unlike the path and pose commands, which use the calibrated ones.
  const math::Q q = device.getTargetQ(0);
  int32_t status = 0;
  const int index = kinematics::analyticBranchIndex(q, machine.getKinematicModel().getUncalibratedLinks(), status);
  if (status != kinematics::IK_SUCCESS) {
    utility::log(0, "%s", kEquals);
    utility::log(0, "hmc_get_flags::%s %s", "execute", kinematics::inverseKinematicsStatusText(status));
    utility::log(0, "%s", kEquals);
    // On failure the client gets a reply with the header alone, so it can tell this from a valid
    // index, which adds one byte.
    writeHeaderOnly(result, id_);
    return;
  }
  ReplyWriter w(result, id_);
  w.putU8(static_cast<uint8_t>(index));
  w.finish();
}

void hmc_get_flags::printOn(std::ostream& out) const {
  printHead(out);
  out << " get_flags()" << std::endl;
}

// ---- get_payload_mass ----------------------------------------------------------------

void hmc_get_payload_mass::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  ReplyWriter w(result, id_);
  // Asks the active device, where get_joint_positions chooses between arm and simulation by its
  // flag.
  w.putDouble(machine.getActiveDevice().getPayloadMass());
  w.finish();
}

void hmc_get_payload_mass::printOn(std::ostream& out) const {
  printHead(out);
  out << " get_payload_mass()" << std::endl;
}

// ---- get_tcp_pose ----------------------------------------------------------------------

void hmc_get_tcp_pose::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  // A joint value beyond the turns a joint position counts (a value beyond
  // the range of a double is read as the largest one) or no number keeps
  // the largest count of turns: it has no pose of its own and is refused
  // (the failure logged), by the rule get_forward_kin applies.
  for (unsigned i = 0; i < 6; ++i) {
    // Checked for all six joints before the writer is created, so a refused command leaves result
    // untouched by this method. The exception names the first joint out of range, counted from 0.
    if (!builtin::kinematics_args::isWithinJointAngleRange(q_.getTotalAngle(i))) {
      char text[96];
      std::snprintf(text, sizeof text, "get_tcp_pose: joint %u is beyond the range of a joint angle", i);
      throw std::invalid_argument(text);
    }
  }
  // Pose of the joints given with the command, not of the arm's current position; the TCP and
  // calibrated links are the live ones.
  const math::Vector6d pose = kinematics::forwardKinematicsPose(q_, machine.getEnvironmentTcp(),
                                                                machine.getKinematicModel().getCalibratedLinks());
  ReplyWriter w(result, id_);
  w.putDoubles(pose);
  w.finish();
}

void hmc_get_tcp_pose::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_get_tcp_pose(" << q_ << ")" << std::endl;
}

// ---- get_tcp_force -----------------------------------------------------------------------

void hmc_get_tcp_force::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  ReplyWriter w(result, id_);
  // The flag is handed to the arm's device, which returns the wrench; nothing is corrected here.
  w.putDoubles(machine.getRobotDevice().getTcpWrench(payloadCompensation_));
  w.finish();
}

void hmc_get_tcp_force::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_get_tcp_force(" << (payloadCompensation_ ? "True" : "False") << ")" << std::endl;
}

// ---- get_tp_serial_number ------------------------------------------------------------------

void hmc_get_tp_serial_number::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  std::string serial;
  ReplyWriter w(result, id_);
  // When the device reports no serial number the reply is finished without any text. The bytes are
  // sent by length, with no terminator.
  if (machine.getActiveDevice().getTeachPendantSerialNumber(serial)) w.putBytes(serial.data(), serial.size());
  w.finish();
}

void hmc_get_tp_serial_number::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_get_tp_serial_number(" << ")" << std::endl;
}

// ---- request_safety_setup --------------------------------------------------------------------

void hmc_request_safety_setup::execute(IHmcMachine&, std::vector<uint8_t>& result) {
  ReplyWriter w(result, id_);
  // Zeroed because its first byte may be sent as it stands: when nothing was written, that single
  // 0 is the flag meaning no parameters.
  uint8_t payload[kPayloadCapacity] = {};
  size_t written = 0;
  // The set-up comes from the command itself, so the machine is not consulted. The capacity is
  // passed along so that the writer can report 0 when there is no room.
  if (setup_ != nullptr) written = guicomm::writeUserConfigParameters(payload, kPayloadCapacity, *setup_);
  // Without a set-up (or without room) the flag alone says: no parameters.
  if (written == 0) written = 1;
  w.putBytes(payload, written);
  w.finish();
}

void hmc_request_safety_setup::printOn(std::ostream& out) const {
  printHead(out);
  out << " hmc_request_safety_setup()" << std::endl;
}

}  // namespace hmc
