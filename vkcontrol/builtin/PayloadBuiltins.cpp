/*
 * Each builtin works in two stages: popArguments takes the arguments off the value stack into
 * fields, the last argument first, and init checks them and applies them to the device or the
 * runtime. Every init does its work in one call and sets finished at its end, so an exception
 * leaves finished untouched. The builtins share one process-wide flag, which set_payload sets or
 * clears, set_payload_cog and set_target_payload clear, and set_tcp reads to decide whether the
 * payload moves with the tool.
 */
#include "vkcontrol/builtin/PayloadBuiltins.h"

#include "vkcontrol/builtin/ForceTrackingSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/runtime/PayloadTransition.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// Relaxed access is enough for this flag: it stands alone, and no other data is published through
// it.
std::atomic<bool> cogFollowsTcp{false};

using force_tracking::deviceOf;

// Both ends of the range are accepted. With a rated payload of 5 the limit is 10: a mass of 10
// passes, while 10.1 throws with 10 as the reported limit. The negated condition makes NaN throw
// too.
void checkMass(double mass, double ratedPayload) {
  const double max = 2.0 * ratedPayload;
  if (!(mass >= 0.0 && mass <= max)) throw rex::setPayloadMassOutOfRangeException(max);
}

// Infinite and NaN components are tested first so that the log tells them apart and shows all
// three values. A finite component that is too large raises the same exception without a log
// entry.
void checkCog(const math::Vector3d& c) {
  if (std::isinf(c[0]) || std::isinf(c[1]) || std::isinf(c[2])) {
    utility::log(utility::LOG_ERROR, "Payload has infinite values: (%lf, %lf, %lf)\n", c[0], c[1], c[2]);
    throw rex::setPayloadInvalidCenterOfGravityException();
  }
  if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2])) {
    utility::log(utility::LOG_ERROR, "Payload has NaN values: (%lf, %lf, %lf)\n", c[0], c[1], c[2]);
    throw rex::setPayloadInvalidCenterOfGravityException();
  }
  // Each axis is tested by itself, so (10, 10, 10) passes although its length is above 10.
  for (unsigned i = 0; i < 3; ++i) {
    if (!(std::fabs(c[i]) <= 10.0)) throw rex::setPayloadInvalidCenterOfGravityException();
  }
}

// The payload was set explicitly: the freedrive logic learns of the change,
// and the payload no longer comes from attached frames.
void payloadSetExplicitly(runtime::IRuntimeEnvironment& e) {
  e.setFreedriveFlagB(true);
  e.setPayloadFromAttachedFrames(false);
}

// Finite values in [-20, 20] m/s^2; the finiteness check comes first.
void checkAcceleration(const std::string& function, const char* argument, const math::Vector3d& v) {
  // All three components are tested for finiteness before any range test, so (25, 0, NaN) reports
  // the invalid number and not the 25. Infinity is reported in the same way as NaN.
  for (unsigned i = 0; i < 3; ++i) {
    if (!std::isfinite(v[i])) throw rex::invalidArgumentValueException(function, argument, "Input is not a number.");
  }
  for (unsigned i = 0; i < 3; ++i) {
    if (!(v[i] >= -20.0 && v[i] <= 20.0)) {
      throw rex::argumentOutOfRangeException(function, argument, "< -20.0 m/s^2 or > 20.0 m/s^2");
    }
  }
}

}  // namespace

bool isCogFollowingTcp() { return cogFollowsTcp.load(std::memory_order_relaxed); }
void setCogFollowingTcp(bool follows) { cogFollowsTcp.store(follows, std::memory_order_relaxed); }

// ---- set_payload ---------------------------------------------------------------

set_payload::set_payload(double ratedPayload) : ratedPayload_(ratedPayload) {
  setSignature(*this, ID, 1, 1, {"mass", "cog"});
}

// The default is a bool because popArguments takes a bool to mean "use the TCP position". Its
// value has no effect: false would select the same case.
void set_payload::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(true); }

// The centre of gravity lies on top and the mass below it. The type is looked at before anything
// is popped, since it decides between the two forms, and a value of another type throws without
// changing the flag.
void set_payload::popArguments(runtime::ValueStack& stack) {
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_BOOL) {
    // Only the kind counts: the centre of gravity is the TCP position.
    stack.pop();
    // The flag keeps the choice alive after this call: each later set_tcp moves the centre of
    // gravity to its new translation until the flag is cleared.
    setCogFollowingTcp(true);
    cog_ = deviceOf(*this).getTcp().translation;
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    cog_ = stack.popVector3();
    setCogFollowingTcp(false);
  } else {
    throw rex::setPayloadParamException("set_payload");
  }
  mass_ = stack.popFloat();
}

// Both checks run before the device is touched, so a refused mass or centre of gravity leaves the
// device's payload as it was.
void set_payload::init(bool& finished) {
  checkMass(mass_, ratedPayload_);
  checkCog(cog_);
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  deviceOf(*this).setPayload(configuration::PayloadData(mass_, cog_, math::Vector6d()));
  payloadSetExplicitly(e);
  finished = true;
}

// ---- set_payload_mass -------------------------------------------------------------

set_payload_mass::set_payload_mass(double ratedPayload) : ratedPayload_(ratedPayload) {
  setSignature(*this, ID, 1, 0);
}

void set_payload_mass::popArguments(runtime::ValueStack& stack) { mass_ = stack.popFloat(); }

// The centre of gravity is read back from the device and kept, while the inertia becomes zero. The
// cog-follows-TCP flag is left alone, so a payload that followed the TCP before still does so with
// the new mass.
void set_payload_mass::init(bool& finished) {
  checkMass(mass_, ratedPayload_);
  dev::IRobotDevice& device = deviceOf(*this);
  device.setPayload(configuration::PayloadData(mass_, device.getPayloadCog(), math::Vector6d()));
  payloadSetExplicitly(environmentOf(*this));
  finished = true;
}

// ---- set_payload_cog ----------------------------------------------------------------

set_payload_cog::set_payload_cog() { setSignature(*this, ID, 1, 0); }

void set_payload_cog::popArguments(runtime::ValueStack& stack) { cog_ = stack.popVector3(); }

// The mass comes from the device, and only the centre of gravity is new. Clearing the flag keeps a
// later set_tcp from replacing this explicit value with the TCP position.
void set_payload_cog::init(bool& finished) {
  checkCog(cog_);
  dev::IRobotDevice& device = deviceOf(*this);
  device.setPayload(configuration::PayloadData(device.getPayloadMass(), cog_, math::Vector6d()));
  setCogFollowingTcp(false);
  payloadSetExplicitly(environmentOf(*this));
  finished = true;
}

// ---- set_target_payload -----------------------------------------------------------------

set_target_payload::set_target_payload(double ratedPayload) : ratedPayload_(ratedPayload) {
  setSignature(*this, ID, 2, 2, {"mass", "cog", "inertia", "transition_time"});
}

set_target_payload::set_target_payload(std::int32_t id, double ratedPayload) : ratedPayload_(ratedPayload) {
  setSignature(*this, id, 0, 0);
}

// The defaults are pushed in argument order, inertia and then transition time, so that the time
// ends on top, where popArguments expects it. They stand for zero inertia and a transition time of
// zero.
void set_target_payload::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNumberList(math::Vector6d());
  heap.pushFloat(0.0);
}

void set_target_payload::popArguments(runtime::ValueStack& stack) {
  transitionTime_ = stack.popFloat();
  inertia_ = stack.popList6();
  cog_ = stack.popVector3();
  mass_ = stack.popFloat();
}

void set_target_payload::init(bool& finished) {
  startTransition();
  finished = true;
}

// All values are checked before the transition is looked up, and the flags change only after it
// has started, so a refused call leaves both flags as they were. Unlike payloadSetExplicitly, this
// leaves the freedrive flag alone.
void set_target_payload::startTransition() {
  checkMass(mass_, ratedPayload_);
  checkCog(cog_);
  // A NaN moment passes this check and fails the range check below.
  for (unsigned i = 0; i < 3; ++i) {
    if (inertia_[i] < 0.0) throw rex::negativeMomentOfInertiaException();
  }
  // The magnitude is limited for all six values, but only the first three must not be negative: -1
  // at index 0 is refused above, while -1 at index 4 passes both loops.
  for (unsigned i = 0; i < 6; ++i) {
    if (!(std::fabs(inertia_[i]) <= kMaxInertia)) throw rex::momentOfInertiaOutOfRangeException(kMaxInertia);
  }
  // NaN fails the comparison and infinity fails isfinite. Zero is accepted.
  if (!(transitionTime_ >= 0.0 && std::isfinite(transitionTime_))) {
    throw rex::setTargetPayloadInvalidTransitionTimeException();
  }
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  runtime::PayloadTransition* transition = e.getPayloadTransition();
  if (transition == nullptr) throw rex::unknownRuntimeErrorException(name + ": no payload transition");
  transition->start(mass_, {cog_[0], cog_[1], cog_[2]},
                    {inertia_[0], inertia_[1], inertia_[2], inertia_[3], inertia_[4], inertia_[5]},
                    transitionTime_);
  setCogFollowingTcp(false);
  e.setPayloadFromAttachedFrames(false);
}

// ---- set_tcp --------------------------------------------------------------------------------

set_tcp::set_tcp() { setSignature(*this, ID, 1, 1, {"pose", "tcp_name"}); }

void set_tcp::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }

void set_tcp::popArguments(runtime::ValueStack& stack) {
  // The type is tested before popping so that the error can name the type that was passed instead
  // of a string.
  if (!runtime::isStringType(stack.typeFromTop(0))) {
    throw rex::typeMismatchException("String", runtime::getTypeName(stack.fromTop(0)));
  }
  std::string text = stack.popString();
  // The name is shortened without an error: a text of 2000 bytes keeps its first 1023.
  if (text.size() > kNameCapacity - 1) text.resize(kNameCapacity - 1);
  const math::Vector6d pose = stack.popPose();
  // A pose the kinematics cannot use never reaches the TCP or the payload.
  force_tracking::requireFinite(*this, "pose", pose);
  // The fields are assigned only after the pose has passed its check, so a refused call keeps the
  // name and pose of the previous one.
  tcpName_ = std::move(text);
  pose_ = pose;
}

// The device gets the TCP and its name first, then the payload if it follows the TCP, and the
// world model last.
void set_tcp::init(bool& finished) {
  dev::IRobotDevice& device = deviceOf(*this);
  const math::Transform3d tcp(pose_);
  device.setTcp(tcp);
  dev::extensionOf(device).setTcpName(tcpName_);
  // The mass is kept, the centre of gravity becomes the new TCP translation and the inertia
  // becomes zero. Only the freedrive flag is raised: the payload-from-attached-frames flag stays,
  // as no payload was given explicitly here.
  if (isCogFollowingTcp()) {
    device.setPayload(configuration::PayloadData(device.getPayloadMass(), tcp.translation, math::Vector6d()));
    environmentOf(*this).setFreedriveFlagB(true);
  }
  actin::interfaces::IActinSetup& setup = device.getActinSetup();
  // The world model's frame is updated only once the setup exists; before that, the device alone
  // holds the new TCP.
  if (setup.isSetUp()) setup.setTcpFrame(tcp);
  finished = true;
}

// ---- set_tcp_wrench ------------------------------------------------------------------------------

set_tcp_wrench::set_tcp_wrench() { setSignature(*this, ID, 1, 1, {"wrench", "base_coordinates"}); }

void set_tcp_wrench::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(true); }

// The bool was pushed last and is popped first. The wrench is taken as a pose value, which carries
// its six numbers.
void set_tcp_wrench::popArguments(runtime::ValueStack& stack) {
  baseCoordinates_ = stack.popBool();
  wrench_ = stack.popPose();
}

void set_tcp_wrench::init(bool& finished) {
  deviceOf(*this).setTcpWrench(wrench_, baseCoordinates_);
  finished = true;
}

// ---- set_gravity / set_base_acceleration ----------------------------------------------------------

set_gravity::set_gravity() { setSignature(*this, ID, 1, 0, {"g"}); }

void set_gravity::popArguments(runtime::ValueStack& stack) { gravity_ = stack.popVector3(); }

// The vector is checked before the handler is fetched, so a bad value is reported even when there
// is no handler. A null handler raises an exception and is never dereferenced.
void set_gravity::init(bool& finished) {
  checkAcceleration(name, "gravity", gravity_);
  runtime::CombinedGravityHandler* handler = environmentOf(*this).getGravityHandler();
  if (handler == nullptr) throw rex::unknownRuntimeErrorException(name + ": no gravity handler");
  handler->setGravity(gravity_);
  finished = true;
}

set_base_acceleration::set_base_acceleration() { setSignature(*this, ID, 1, 0); }

void set_base_acceleration::popArguments(runtime::ValueStack& stack) { acceleration_ = stack.popVector3(); }

void set_base_acceleration::init(bool& finished) {
  // This test comes before the value checks, so a robot attached to an axis gets this error
  // whatever vector was passed.
  if (deviceOf(*this).getAxisGroup().getAttachedAxis("base").has_value()) {
    throw rex::unknownRuntimeErrorException("Cannot set base acceleration since the robot is attached to an axis.");
  }
  checkAcceleration(name, "base acceleration", acceleration_);
  runtime::CombinedGravityHandler* handler = environmentOf(*this).getGravityHandler();
  if (handler == nullptr) throw rex::unknownRuntimeErrorException(name + ": no gravity handler");
  handler->setBaseAcceleration(acceleration_);
  finished = true;
}

}  // namespace builtin
