/*
 * Controls which offset provider of the trajectory offsetter acts on the motion. The conveyor
 * calls set up a linear or circular conveyor on an encoder and select it, the path-offset calls
 * work on one tracker, and the stop resets the providers and brakes the arm. Providers are looked
 * up by index on each use, so the builtins share state through them and not through their own
 * objects. Setting or reading an offset, or reading the motion frame, throws unless the tracker
 * has been enabled.
 */
#include "vkcontrol/builtin/ConveyorBuiltins.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "driverH5/dev/IRobotDevice.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/motion_control/Conveyor.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/OffsetProvider.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/runtime/EncoderManager.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;
using force_tracking::deviceOf;
using force_tracking::required;

namespace {

motion_control::ITrajectoryOffsetterControl& offsetterOf(const runtime::builtin_fun& b,
                                                         motion_control::ITrajectoryOffsetterControl* given) {
  // An offsetter given to the builtin's constructor wins over the environment's. Builtins that
  // hold none pass null and get the environment's.
  if (given != nullptr) return *given;
  return required(b, environmentOf(b).getTrajectoryOffsetterControl(), "trajectory offsetter");
}

// Provider `index` as a T; std::bad_cast when it is another kind.
template <class T>
T& providerAs(const runtime::builtin_fun& b, motion_control::ITrajectoryOffsetterControl& control, int index) {
  motion_control::IOffsetProvider& provider = required(b, control.getProvider(index), "offset provider");
  return dynamic_cast<T&>(provider);
}

motion_control::PathOffsetTracker& trackerOf(const runtime::builtin_fun& b,
                                             motion_control::ITrajectoryOffsetterControl* given) {
  return providerAs<motion_control::PathOffsetTracker>(b, offsetterOf(b, given), motion_control::PATH_OFFSET_INDEX);
}

std::int32_t popEncoderIndex(runtime::ValueStack& stack) {
  const std::int32_t index = stack.popInt();
  // The index is later cast to std::size_t, where -1 would turn into a huge encoder number.
  if (index < 0) throw rex::indexOutOfRangeException();
  return index;
}

double safeAcos(double x) {
  // The NaN test has to come first: fmax and fmin ignore a NaN operand, so the clamp below would
  // turn it into -1 and the result into pi.
  if (std::isnan(x)) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", x);
    throw std::invalid_argument(std::string("safeAcos") + ": Invalid argument, arg = " + text);
  }
  // Rounding can push a cosine slightly past 1, for example to 1.0000000002, for which acos alone
  // would return NaN.
  return std::acos(std::fmin(1.0, std::fmax(-1.0, x)));
}

}  // namespace

// ---- conveyors ------------------------------------------------------------------------------

conveyor_common::conveyor_common(std::int32_t id, std::int32_t required, std::int32_t optional,
                                 std::vector<std::string> keywords) {
  setSignature(*this, id, required, optional, std::move(keywords));
}

// Freedrive refuses the call outright, force mode only while axis locking is active, and an
// environment without a control mode passes. Both conveyor calls ask this before they touch an
// encoder or a provider, so a refused call leaves the current tracking as it was.
void conveyor_common::checkControlMode() const {
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  runtime::IControlMode* mode = e.getControlMode();
  if (mode == nullptr) return;
  const std::int32_t m = mode->getMode();
  if (m == runtime::control_mode::FREEDRIVE) throw rex::trajectoryInstructionInFreedriveModeException();
  if (m == runtime::control_mode::FORCE && e.isAxisLockingActive()) {
    throw rex::trajectoryInstructionInFreedriveModeException();
  }
}

motion_control::ITrajectoryOffsetterControl& conveyor_common::offsetter() const { return offsetterOf(*this, nullptr); }

track_conveyor_linear::track_conveyor_linear()
    : conveyor_common(ID, 2, 1, {"direction", "ticks_per_meter", "encoder_index"}) {}

void track_conveyor_linear::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }

void track_conveyor_linear::popArguments(runtime::ValueStack& stack) {
  // The last argument lies on top of the stack, so they are popped in reverse order.
  encoderIndex_ = popEncoderIndex(stack);
  ticksPerMetre_ = stack.popFloat();
  direction_ = stack.popPose();
}

void track_conveyor_linear::init(bool& finished) {
  // Zero, negative and not-a-number ticks are refused here: none of them
  // may reach the conveyor.
  if (!(ticksPerMetre_ > 0.0) || !std::isfinite(ticksPerMetre_)) {
    throw rex::trackConveyorLinearInvalidTpmException("track_conveyor_linear", ticksPerMetre_);
  }
  // Only the first three numbers of the pose form the direction; its rotation part is ignored.
  const math::Vector3d direction(direction_[0], direction_[1], direction_[2]);
  // The negated comparison also catches a NaN length, which would pass a plain test for less than
  // 1e-6. The second test refuses infinite components.
  if (!(direction.norm() >= 1e-6) || !std::isfinite(direction.norm())) {
    throw rex::invalidArgumentValueException(name, "direction", "Direction cannot be a null-vector");
  }
  checkControlMode();
  motion_control::Encoder& encoder =
      required(*this, environmentOf(*this).getEncoderManager(), "encoder manager")
          .getEncoder(static_cast<std::size_t>(encoderIndex_));
  motion_control::ITrajectoryOffsetterControl& control = offsetter();
  auto& conveyor = providerAs<motion_control::LinearConveyor>(*this, control, motion_control::LINEAR_CONVEYOR_INDEX);
  // The conveyor gets its encoder, scale and direction before it is selected, so it does not
  // become active with the values of an earlier call.
  conveyor.setup(&encoder, ticksPerMetre_, direction);
  control.selectProvider(motion_control::LINEAR_CONVEYOR_INDEX);
  finished = true;
}

track_conveyor_circular::track_conveyor_circular()
    : conveyor_common(ID, 2, 2, {"conveyorCenter", "conveyorTicksPerRevolution", "rotate_tool", "encoder_index"}) {}

void track_conveyor_circular::pushDefaultArguments(runtime::ValueStack& heap) {
  // The defaults are pushed in argument order, rotate_tool before encoder_index, so that
  // popArguments finds the encoder index on top.
  heap.pushBool(false);
  heap.pushInt(0);
}

void track_conveyor_circular::popArguments(runtime::ValueStack& stack) {
  encoderIndex_ = popEncoderIndex(stack);
  rotateTool_ = stack.popBool();
  ticksPerRevolution_ = stack.popInt();
  centre_ = stack.popPose();
}

void track_conveyor_circular::init(bool& finished) {
  // The tick count is an integer here, so the sign test is enough; the finite check is needed for
  // the centre alone.
  if (ticksPerRevolution_ <= 0) {
    throw rex::trackConveyorCircularInvalidTprException("track_conveyor_circular", ticksPerRevolution_);
  }
  force_tracking::requireFinite(*this, "conveyorCenter", centre_);
  checkControlMode();
  motion_control::Encoder& encoder =
      required(*this, environmentOf(*this).getEncoderManager(), "encoder manager")
          .getEncoder(static_cast<std::size_t>(encoderIndex_));
  motion_control::ITrajectoryOffsetterControl& control = offsetter();
  auto& conveyor =
      providerAs<motion_control::CircularConveyor>(*this, control, motion_control::CIRCULAR_CONVEYOR_INDEX);
  conveyor.setup(&encoder, static_cast<double>(ticksPerRevolution_), centre_, rotateTool_);
  control.selectProvider(motion_control::CIRCULAR_CONVEYOR_INDEX);
  finished = true;
}

// ---- stop_conveyor_tracking ---------------------------------------------------------------------

stop_conveyor_tracking::stop_conveyor_tracking() : stop_conveyor_tracking(ID) {}

stop_conveyor_tracking::stop_conveyor_tracking(std::int32_t id) {
  // The stop's required deceleration becomes optional.
  name = builtinName(id);
  // The sum must be taken before the required count is cleared: one required and no optional
  // argument become none and one.
  optionalArgumentCount += requiredArgumentCount;
  requiredArgumentCount = 0;
}

// Serves as the deceleration when the call gives none.
void stop_conveyor_tracking::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(20.0); }

// Only arms the stop. The work waits for the first advance, because the start state depends on how
// far into the cycle that call comes. Clearing offsetsOff_ makes a repeated call go through the
// whole start again.
void stop_conveyor_tracking::init(bool& finished) {
  offsetsOff_ = false;
  finished = false;
}

// The first call switches the offsets off, writes the measured state as setpoint and starts the
// base class's stop; that same call and later ones then run the braking itself.
double stop_conveyor_tracking::advance(double s, bool& finished) {
  if (!offsetsOff_) {
    runtime::IRuntimeEnvironment& e = environmentOf(*this);
    // Every provider is reset: conveyors, path offset and frame tracking end.
    if (motion_control::OffsetHandler* handler = e.getOffsetHandler()) {
      handler->disableOffsets();
    } else if (motion_control::ITrajectoryOffsetterControl* control = e.getTrajectoryOffsetterControl()) {
      // Taken only when the environment has no offset handler. With neither of the two, the stop
      // still goes on.
      control->clearProviders();
    }
    // The stop starts from where the arm actually is, moved on to the end
    // of this cycle.
    dev::IRobotDevice& device = deviceOf(*this);
    const math::Vector6d speeds = device.getJointSpeeds(0);
    runtime::Setpoint actual;
    // s is the part of the 0.002 s cycle already gone. At s = 0.0005 a joint moving at 1 rad/s is
    // placed 0.0015 rad ahead of its measured position.
    actual.positions = device.getJointPositions(0) + speeds * (0.002 - s);
    actual.speeds = speeds;
    actual.accelerations = device.getJointAccelerations(0);
    actual.index = -1;
    actual.targetCode = SETPOINT_KIND;
    actual.modified = true;
    // The setpoint must be in place before the base's init below, or the stop would begin from the
    // last commanded state instead of the measured one.
    required(*this, e.getComputedTarget(), "computed target").setSetpoint(actual);
    // What the base's init reports is dropped, so finished comes from its advance alone.
    bool startFinished = false;
    torque_unlimited_stopj::init(startFinished);
    // Set last, so that an exception in the steps above leaves the start to be done again in full.
    offsetsOff_ = true;
  }
  return torque_unlimited_stopj::advance(s, finished);
}

// ---- path offsets ---------------------------------------------------------------------------------

path_offset_enable::path_offset_enable(motion_control::ITrajectoryOffsetterControl* offsetter)
    : offsetter_(offsetter) {
  setSignature(*this, ID, 0, 0);
}

void path_offset_enable::init(bool& finished) {
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  if (e.isLockAxesEngaged()) throw rex::trajectoryInstructionInFreedriveModeException();
  motion_control::ITrajectoryOffsetterControl& control = offsetterOf(*this, offsetter_);
  // The runtime environment gave the tracker its path-offset environment
  // when it was built.
  trackerOf(*this, &control).enable();
  // While frame tracking is the selected provider it stays selected, and the path tracker is
  // enabled without taking its place. With no provider or another one selected, the path tracker
  // takes over.
  const motion_control::IOffsetProvider* active = control.getSelectedProvider();
  if (active == nullptr || active->getProviderIndex() != motion_control::FRAME_TRACKER_INDEX) {
    control.selectProvider(motion_control::PATH_OFFSET_INDEX);
  }
  finished = true;
}

path_offset_disable::path_offset_disable() : stop_conveyor_tracking(ID) {}

// Has two ways to end. With frame tracking enabled, control passes to it and the call finishes
// here without braking the arm. Otherwise the inherited stop is armed, finished stays false, and
// advance resets the providers and brakes.
void path_offset_disable::init(bool& finished) {
  motion_control::ITrajectoryOffsetterControl& control = offsetterOf(*this, nullptr);
  // Looked up before the choice below, so a missing tracker shows up on both ways.
  motion_control::IOffsetProvider& path = required(*this, control.getProvider(motion_control::PATH_OFFSET_INDEX),
                                                   "path offset tracker");
  motion_control::IOffsetProvider* frames = control.getProvider(motion_control::FRAME_TRACKER_INDEX);
  if (frames == nullptr || !frames->isEnabled()) {
    stop_conveyor_tracking::init(finished);
    return;
  }
  // The frame tracker is selected before the path tracker is reset, so the provider being cleared
  // is no longer the active one.
  control.selectProvider(motion_control::FRAME_TRACKER_INDEX);
  if (path.isEnabled()) path.reset();
  finished = true;
}

path_offset_set::path_offset_set(motion_control::ITrajectoryOffsetterControl* offsetter) : offsetter_(offsetter) {
  setSignature(*this, ID, 2, 0, {"offset", "type"});
}

void path_offset_set::popArguments(runtime::ValueStack& stack) {
  // Set anew for each call, since a list carries no frame and would otherwise inherit the one of
  // an earlier struct.
  frame_ = "base";
  type_ = stack.popInt();
  // The offset under the type decides the form. A list is popped as it is read, while a struct is
  // read in place and needs its own pop afterwards.
  const std::uint32_t kind = stack.typeFromTop(0);
  if (kind == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    offset_ = stack.popList6();
  } else if (kind == runtime::RUNTIME_VARIABLE_TYPE_STRUCT) {
    const runtime::struct_val s = runtime::struct_val::of(stack.fromTop(0));
    // A struct is meant to hold just offset and frame. One with three or more members is refused,
    // with its printed content in the error.
    if (s.memberCount() >= 3) {
      std::ostringstream text;
      s.print(text);
      throw rex::gotAnUnexpectedKeywordArgumentException("path_offset_set", text.str());
    }
    offset_ = s.getVector6("offset");
    frame_ = s.getString("frame");
    stack.pop();
  } else {
    throw rex::typeNotListException(runtime::getTypeName(stack.fromTop(0)));
  }
}

void path_offset_set::init(bool& finished) {
  // The frame is checked first, so an unknown name is reported even while path offsets are
  // disabled.
  if (!deviceOf(*this).getWorldModelFrames().isFrame(frame_)) {
    throw rex::worldModelObjectDoesNotExistException("frame", frame_);
  }
  motion_control::PathOffsetTracker& tracker = trackerOf(*this, offsetter_);
  if (!tracker.isEnabled()) throw rex::pathOffsetNotEnabledException();
  // The tracker checks type, both norms (a NaN fails them) and the frame.
  tracker.setPathOffset(offset_, type_, frame_);
  finished = true;
}

path_offset_get::path_offset_get(motion_control::ITrajectoryOffsetterControl* offsetter) : offsetter_(offsetter) {
  setSignature(*this, ID, 1, 0, {"type"});
}

void path_offset_get::popArguments(runtime::ValueStack& stack) { type_ = stack.popInt(); }

void path_offset_get::init(bool& finished) {
  motion_control::PathOffsetTracker& tracker = trackerOf(*this, offsetter_);
  if (!tracker.isEnabled()) throw rex::pathOffsetNotEnabledException();
  result_ = tracker.getPathOffset(type_);
  finished = true;
}

void path_offset_get::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }

path_offset_set_alpha_filter::path_offset_set_alpha_filter(motion_control::ITrajectoryOffsetterControl* offsetter)
    : offsetter_(offsetter) {
  setSignature(*this, ID, 1, 0);
}

void path_offset_set_alpha_filter::popArguments(runtime::ValueStack& stack) { alpha_ = stack.popFloat(); }

void path_offset_set_alpha_filter::init(bool& finished) {
  // There is no test for an enabled tracker here, nor in path_offset_set_max_offset, so neither
  // call itself insists on path_offset_enable having run.
  trackerOf(*this, offsetter_).setAlphaFilter(alpha_);
  finished = true;
}

path_offset_set_max_offset::path_offset_set_max_offset() {
  setSignature(*this, ID, 2, 0, {"maxPositionNorm", "maxOrientationNorm"});
}

void path_offset_set_max_offset::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushFloat(0.1);
  heap.pushFloat(0.523598776);
}

void path_offset_set_max_offset::popArguments(runtime::ValueStack& stack) {
  maxOrientation_ = stack.popFloat();
  maxPosition_ = stack.popFloat();
}

// Both limits are tested before the tracker is touched, so a bad orientation limit does not leave
// a new position limit behind. Zero is accepted.
void path_offset_set_max_offset::init(bool& finished) {
  // A NaN limit is refused here rather than disabling the limit.
  if (!(maxPosition_ >= 0.0)) throw rex::argumentOutOfRangeException(name, "maxPositionNorm", "< 0");
  if (!(maxOrientation_ >= 0.0)) throw rex::argumentOutOfRangeException(name, "maxOrientationNorm", "< 0");
  trackerOf(*this, nullptr).setMaxOffset(maxPosition_, maxOrientation_);
  finished = true;
}

path_offset_get_motion_frame::path_offset_get_motion_frame(motion_control::ITrajectoryOffsetterControl* offsetter)
    : offsetter_(offsetter) {
  setSignature(*this, ID, 0, 0);
}

void path_offset_get_motion_frame::init(bool& finished) {
  motion_control::PathOffsetTracker& tracker = trackerOf(*this, offsetter_);
  if (!tracker.isEnabled()) throw rex::pathOffsetNotEnabledException();
  // The result mixes two sources: the rotation is that of the motion frame, the position that of
  // the TCP pose.
  const math::Vector3d r = motionFrameRotationVector(tracker.getMotionFrame());
  const math::Vector3d& p = tracker.getTcpPose().translation;
  result_ = math::Vector6d(p[0], p[1], p[2], r[0], r[1], r[2]);
  finished = true;
}

void path_offset_get_motion_frame::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

// Turns a rotation matrix into axis times angle. The trace is 1 + 2 cos(angle), and s, half the
// antisymmetric part, is the axis times sin(angle). A quarter turn about z has trace 1, so the
// angle is pi/2, s is (0, 0, 1) and the result (0, 0, 1.5708). Angles near 0 and near pi need
// their own branches, because there s has almost no length to divide by.
math::Vector3d motionFrameRotationVector(const math::Rotation3d& r) {
  constexpr double kPi = 3.14159265358979323846;
  const double angle = safeAcos((r(0, 0) + r(1, 1) + r(2, 2) - 1.0) / 2.0);
  const math::Vector3d s((r(2, 1) - r(1, 2)) / 2.0, (r(0, 2) - r(2, 0)) / 2.0, (r(1, 0) - r(0, 1)) / 2.0);
  // For tiny angles the sine equals the angle, so s is already the result. At the identity the
  // last line would divide zero by zero.
  if (angle < 1e-6) return s;
  if (std::fabs(angle - kPi) < 1e-6) {
    // Near a half turn the antisymmetric part vanishes: the axis comes from
    // the largest diagonal term.
    const double d[3] = {(1.0 + r(0, 0)) / 2.0, (1.0 + r(1, 1)) / 2.0, (1.0 + r(2, 2)) / 2.0};
    // At a half turn each d[i] is the square of an axis component and the three add up to 1. The
    // largest is then at least 1/3, which keeps the division by c well conditioned.
    unsigned k = 0;
    for (unsigned i = 1; i < 3; ++i) {
      if (d[i] > d[k]) k = i;
    }
    math::Vector3d axis(1.0, 0.0, 0.0);
    if (d[k] >= 1e-14) {
      const double c = std::sqrt(d[k]);
      // Each off-diagonal pair sums to four times the product of components i and k, so dividing
      // by 4c leaves component i with its sign relative to k. A half turn about z has d = (0, 0,
      // 1), so k is 2 and the axis (0, 0, 1).
      for (unsigned i = 0; i < 3; ++i) axis[i] = i == k ? c : (r(i, k) + r(k, i)) / (4.0 * c);
    }
    // The norm of s is sin(angle), which near pi equals pi minus the angle, so the vector gets the
    // angle as its length.
    return axis * (kPi - s.norm());
  }
  // Here sin(angle) is clear of zero; dividing by it makes s a unit axis, which the angle then
  // scales.
  return s * (angle / s.norm());
}

}  // namespace builtin
