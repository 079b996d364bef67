/*
 * Supplies the values behind the robot-state getters and pushes them on the script's stack. For
 * most getters the base template calls read() from init or pushResult and hands the result to a
 * push function; the three classes at the end do these steps themselves. The values come from the
 * robot device, from the runtime environment's path and TCP data through the kinematics, or from
 * the computed target. The small helpers at the top turn a missing environment or device into a
 * runtime error that names the builtin.
 */
#include "vkcontrol/builtin/RobotStateBuiltins.h"

#include <string>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/builtin/KinematicsBuiltins.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/CircularHistory.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
namespace args = kinematics_args;

namespace state_getters {

// List6 and PoseValue carry the same six-number type, so the kind chosen for a getter alone
// decides whether the script receives a list or a pose.
void List6::push(runtime::ValueStack& stack, const Value& v) { stack.pushNumberList(v); }
void PoseValue::push(runtime::ValueStack& stack, const Value& v) { stack.pushPose(v); }
void Float::push(runtime::ValueStack& stack, const Value& v) { stack.pushFloat(v); }
void List3::push(runtime::ValueStack& stack, const Value& v) { stack.pushNumberList(v); }
void BoolValue::push(runtime::ValueStack& stack, const Value& v) { stack.pushBool(v); }

}  // namespace state_getters

namespace {

runtime::IRuntimeEnvironment& envOf(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment* env = b.environment();
  if (env == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no runtime environment");
  return *env;
}

// The device the program drives.
dev::IRobotDevice& device(const runtime::builtin_fun& b) {
  dev::IRobotDevice* d = envOf(b).getRobotDevice();
  if (d == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no active robot device");
  return *d;
}

// The device the runtime machine was built with (an environment that names
// none gives its active device).
dev::RealRobotDevice& robotDevice(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment& env = envOf(b);
  dev::IRobotDevice* d = env.getRealDevice();
  if (d == nullptr) d = env.getRobotDevice();
  // The cast of a null pointer gives null, so the one check below covers both a missing device and
  // a device of another class.
  auto* arm = dynamic_cast<dev::RealRobotDevice*>(d);
  if (arm == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no robot device");
  return *arm;
}

// The TCP velocity along the path: the Jacobian at the path's target joint positions times the
// path's joint speeds, scaled by the time scale. At a scale of 0.5, a joint speed of 1.0 enters as
// 0.5.
math::Vector6d along(const runtime::builtin_fun& b, const math::Transform3d& tcp) {
  runtime::IRuntimeEnvironment& env = envOf(b);
  const math::Matrix6d j = kinematics::jacobian(env.getPathTargetPositions(), tcp, args::activeLinks(&env, b.name));
  return j * (env.getPathTargetSpeeds() * env.getPathTimeScale());
}

}  // namespace

using V6 = math::Vector6d;

// Removing the taught TCP first gives the flange pose, and the wanted TCP is then added to it.
// Taught with a TCP 0.10 m along the flange's z and asked for one at 0.25 m, both unrotated, the
// pose moves 0.15 m along that axis. The factors don't commute, so their order must stay.
V6 waypointPoseForTcp(const V6& waypoint, const math::Transform3d& waypointTcp, const math::Transform3d& tcp) {
  return (math::Transform3d(waypoint) * waypointTcp.inverse() * tcp).toPose();
}

V6 targetWaypointPose(const kinematics::CalibLinks& links, const V6& fallback, const math::Transform3d& tcp,
                      const runtime::TargetMotionInfo& motionInfo) {
  const runtime::TargetMotionSegment* segment = nullptr;
  // The first segment takes precedence when both are valid.
  if (motionInfo.firstSegment().valid()) {
    segment = &motionInfo.firstSegment();
  } else if (motionInfo.secondSegment().valid()) {
    segment = &motionInfo.secondSegment();
  }
  if (segment == nullptr) return fallback;
  // Joint targets hold no TCP of their own, so the wanted one goes straight into the forward
  // kinematics.
  if (segment->kind == runtime::TargetMotionSegment::JOINT_TARGET) {
    return kinematics::forwardKinematicsPose(segment->target, tcp, links);
  }
  // For a pose target, the segment's frame serves as the TCP the pose was taught with.
  return waypointPoseForTcp(segment->poseTarget(), segment->frame, tcp);
}

V6 get_actual_joint_positions::read() { return device(*this).getActualJointPositions().toVector(); }
V6 get_actual_joint_speeds::read() { return device(*this).getActualJointSpeeds(); }
V6 get_actual_joint_accelerations::read() { return device(*this).getActualJointAccelerations(); }
// Reads the same measured speeds as get_actual_joint_speeds; the two differ in that this one is
// not allowed in restricted programs.
V6 get_joint_speeds::read() { return device(*this).getActualJointSpeeds(); }
// Taken from the computed target and not from the device, unlike the neighbouring joint getters.
V6 get_joint_positions::read() {
  runtime::IComputedTarget* target = computedTarget();
  if (target == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
  return target->getJointPositions().toVector();
}
V6 get_target_joint_positions::read() { return device(*this).getTargetJointPositions(1).toVector(); }
V6 get_target_joint_speeds::read() { return device(*this).getTargetJointSpeeds(1); }
V6 get_target_joint_accelerations::read() { return device(*this).getTargetJointAccelerations(1); }
V6 get_joint_torques::read() { return device(*this).getJointTorques(); }
V6 get_gear_torsions::read() { return device(*this).getGearTorsions(); }
V6 get_actual_tcp_pose::read() { return device(*this).getActualTcpPose(); }
V6 get_actual_tcp_speed::read() { return device(*this).getActualTcpSpeed(); }
V6 get_target_tcp_pose::read() { return device(*this).getTargetTcpPose(1); }
V6 get_target_tcp_speed::read() { return device(*this).getTargetTcpSpeed(1); }
// Gives the target speed, as get_target_tcp_speed does, not the measured one.
V6 get_tcp_speed::read() { return device(*this).getTargetTcpSpeed(1); }
V6 get_actual_tool_flange_pose::read() {
  return kinematics::forwardKinematicsFlange(device(*this).getActualJointPositions(),
                                             args::activeLinks(&envOf(*this), name))
      .toPose();
}
// Computed here from the measured joints and the environment's TCP offset, whereas
// get_actual_tcp_pose takes the pose the device reports.
V6 tool_pose::read() {
  return kinematics::forwardKinematicsPose(device(*this).getActualJointPositions(), envOf(*this).getTcpOffset(),
                                           args::activeLinks(&envOf(*this), name));
}
V6 get_tcp_offset::read() { return envOf(*this).getTcpOffset().toPose(); }
// Uses the path's own TCP, which is fetched separately from the offset that get_tcp_offset
// returns.
V6 get_target_tcp_pose_along_path::read() {
  runtime::IRuntimeEnvironment& env = envOf(*this);
  return kinematics::forwardKinematics(env.getPathTargetPositions(), env.getPathTcp(), args::activeLinks(&env, name))
      .toPose();
}
V6 get_target_tcp_speed_along_path::read() { return along(*this, envOf(*this).getPathTcp()); }
V6 get_target_flange_pose_along_path::read() {
  runtime::IRuntimeEnvironment& env = envOf(*this);
  return kinematics::forwardKinematicsFlange(env.getPathTargetPositions(), args::activeLinks(&env, name)).toPose();
}
// A default transform stands in for the TCP, meaning no offset, so the result is the speed of the
// flange itself.
V6 get_target_flange_speed_along_path::read() { return along(*this, math::Transform3d()); }
V6 get_tcp_force::read() { return device(*this).getTcpWrench(); }
double force::read() { return device(*this).getTcpForceNorm(); }
double get_tcp_power::read() { return device(*this).getTcpPower(); }
double get_robot_power::read() { return device(*this).getRobotPower(); }
double get_controller_temp::read() { return device(*this).getControllerTemperature(); }
math::Vector3d get_tool_accelerometer_reading::read() { return device(*this).getToolAccelerometer(); }
double get_target_payload::read() { return device(*this).getPayloadMass(); }
math::Vector3d get_target_payload_cog::read() { return device(*this).getPayloadCog(); }
// True only in state code 2 with a control mode that reports itself as the initial one; a missing
// mode counts as not steady.
bool is_steady::read() {
  runtime::IRuntimeEnvironment& env = envOf(*this);
  if (env.getStateCode() != 2) return false;
  runtime::IControlMode* mode = env.getControlMode();
  return mode != nullptr && mode->isInitialMode();
}

double get_tool_temp::read() { return robotDevice(*this).getToolTemperature(); }
V6 get_target_waypoint::read() {
  runtime::IRuntimeEnvironment& env = envOf(*this);
  runtime::IComputedTarget* target = computedTarget();
  if (target == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
  // The fallback pose is read before the segments are looked at, so a missing device fails the
  // call even when a segment holds a waypoint.
  return targetWaypointPose(args::activeLinks(&env, name), device(*this).getTargetTcpPose(0), env.getTcpOffset(),
                            target->getMotionInfo());
}

get_target_payload_inertia::get_target_payload_inertia() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 0;
}

void get_target_payload_inertia::pushResult(runtime::ValueStack& stack) {
  // Looks the device up directly because device() would throw where this getter has to answer
  // None.
  dev::IRobotDevice* d = environment() == nullptr ? nullptr : environment()->getRobotDevice();
  if (d == nullptr) {
    stack.pushNone();
    return;
  }
  stack.pushNumberList(d->getPayloadInertia());
}

get_actual_joint_positions_history::get_actual_joint_positions_history() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 1;
  argumentNames = {"steps"};
}

void get_actual_joint_positions_history::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }
void get_actual_joint_positions_history::popArguments(runtime::ValueStack& stack) { steps_ = stack.popInt(); }

void get_actual_joint_positions_history::init(bool& finished) {
  runtime::IRuntimeEnvironmentServices::JointPositionHistory* history = envOf(*this).getJointPositionHistory();
  if (history == nullptr) throw rex::unknownRuntimeErrorException(name + ": no joint position history");
  // Compared as unsigned: -1 is 4294967295 and out of range.
  const std::uint32_t steps = static_cast<std::uint32_t>(steps_);
  // With 3 entries, steps 0 to 2 pass and 3 is refused; an empty history refuses 0 as well.
  if (steps >= history->size()) {
    // The message shows the unsigned number, so a script that passed -1 reads 4294967295 there.
    throw rex::invalidArgumentValueException("get_actual_joint_positions_history", "steps", std::to_string(steps));
  }
  result_ = history->at(steps).toVector();
  finished = true;
}

void get_actual_joint_positions_history::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }

get_joint_temp::get_joint_temp() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 0;
  argumentNames = {"jointNo"};
}

void get_joint_temp::popArguments(runtime::ValueStack& stack) { joint_ = stack.popInt(); }

void get_joint_temp::init(bool& finished) {
  const std::uint32_t joint = static_cast<std::uint32_t>(joint_);
  // The unsigned comparison also catches negative numbers: -1 becomes 4294967295, which is above
  // 5. Such a joint number gets its answer without the device being asked, so the call succeeds
  // even when there is none, and the array is indexed only with 0 to 5.
  result_ = joint > 5u ? -273.15 : device(*this).getJointTemperatures()[joint];
  finished = true;
}

void get_joint_temp::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

}  // namespace builtin
