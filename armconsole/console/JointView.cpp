/*
 * Runs one joint's jog controller and connects it to the keys, the table row and the control port.
 * Keys and commands store a target speed, a ramp, a requested mode or limits, or post a request to
 * the arm's mailbox. The control thread acts on the stored values in updateControl, which issues
 * mode calls and then writes one speed into the output vector. The atomics and the locked ramp are
 * shared between the threads, and commandedVelocity_ carries the speed from one cycle to the next.
 * With an index above 5 the control path does nothing and measured values read as zero.
 */
#include "armconsole/console/JointView.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "utility/Log.h"

namespace logger {

namespace {

constexpr double kTwoPi = 2.0 * M_PI;
// The single-precision constants of the jog controller, used in double
// arithmetic.
constexpr double kSpeedStep = static_cast<double>(0.001f);
// Applied once per control cycle while braking, so braking changes the commanded speed fifty times
// faster than a jog does.
constexpr double kBrakeStep = static_cast<double>(0.05f);
// Below this measured speed, in either direction, braking ends and isStopped answers true.
constexpr double kStoppedSpeed = static_cast<double>(0.1f);

// The exact width keeps the columns of all joint rows aligned, whatever the text.
tui::Element cell(const std::string& text, int width) {
  return tui::hcenter(tui::text(text)) | tui::size(tui::WIDTH, tui::EQUAL, width);
}

// snprintf cuts an overlong number at 63 characters instead of overrunning the buffer.
std::string formatNumber(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

}  // namespace

const char* JointView::jointName(uint32_t index) {
  static const char* const kNames[6] = {"Base", "Shoulder", "Elbow", "Wrist1", "Wrist2", "Wrist3"};
  return index < 6 ? kNames[index] : "Unknown";
}

JointView::JointView(arm::Arm& arm, uint8_t jointIndex) : arm_(arm), index_(jointIndex) {
  // The handlers are members built with a pointer to this view. Handlers in a copied view would
  // still act on the view they were copied from, hence the deleted copy operations.
  deviceHandler_.addCommandHandler(&setSpeed_);
  deviceHandler_.addCommandHandler(&setPosition_);
  deviceHandler_.addCommandHandler(&ignoreRotationLimit_);
  deviceHandler_.addCommandHandler(&speedAndAccelLimit_);
  deviceHandler_.addCommandHandler(&gotoRunning_);
  deviceHandler_.addCommandHandler(&gotoIdle_);
}

JointView::~JointView() = default;

// ---- control cycle ------------------------------------------------------------------
void JointView::updateMode() {
  if (index_ > 5) return;
  const arm::ArmSnapshot s = arm_.snapshot();
  arm::IJoints& joints = arm_.devices().joints;
  const int joint = static_cast<int>(index_);
  int32_t requested = requestedMode_.load();
  // The reported mode decides what a request can do now. A request stays set after it is carried
  // out, so RUNNING asked for while booting takes two steps: gotoIdle while the joint reports 247,
  // then gotoRunning once it reports 255.
  switch (static_cast<int32_t>(jointMode(s))) {
    case kModeBackdrive:
      // The call is repeated in each cycle for as long as the request stands.
      if (requested == kModeBackdrive) joints.gotoBackdrive(joint);
      break;
    case kModeBooting:
      // A booting joint starts from rest: an old jog target must not move it once it runs.
      commandedVelocity_.store(0.0);
      targetVelocity_.store(0.0);
      if (requested == kModeRunning || requested == kModeIdle) joints.gotoIdle(joint);
      break;
    case kModeRunning:
      if (requested == kModeIdle) {
        joints.gotoIdle(joint);
        // Without this the old jog target would still be there when the joint returns to RUNNING.
        targetVelocity_.store(0.0);
      }
      break;
    case kModeIdle:
      if (requested == kModeBackdrive) {
        joints.gotoBackdrive(joint);
      } else if (requested == kModeRunning) {
        joints.gotoRunning(joint);
      }
      break;
    default:
      // A request made meanwhile is cleared in the next cycle the same way.
      requestedMode_.compare_exchange_strong(requested, 0);
      break;
  }
}

void JointView::updateControl(math::Vector6d& out, int32_t robotMode) {
  if (index_ > 5) return;
  // Mode requests go first, so the speed is computed after this cycle's mode calls. updateMode may
  // also zero the target speed that updateSpeed then reads.
  updateMode();
  updateSpeed(out, robotMode);
}

// Cases are tested by priority: safety stop, robot not running, braking, then jog or ramp. Each
// one stores in commandedVelocity_ the same value it writes to out, so the next cycle continues
// from what was really commanded.
void JointView::updateSpeed(math::Vector6d& out, int32_t robotMode) {
  if (index_ > 5) return;
  const int i = static_cast<int>(index_);
  if (safetyStopped_.load()) {
    // A stop holds the joint until it is reset, whatever the robot mode and
    // the sender do meanwhile: the jog or move is dropped, not resumed.
    if (!heldByStop_) {
      // Limits the warning to one per stop; the flag falls again in the first cycle without a
      // stop.
      heldByStop_ = true;
      utility::log(utility::LOG_WARNING,
                   "JointView[%i]::%s: the arm is in a stop: the joint is held, a new command moves it after the reset",
                   i, "updateControl");
    }
    // A brake request left set would come before any new command after the reset, until the
    // measured speed counted as stopped.
    stopping_.store(false);
    commandedVelocity_.store(0.0);
    targetVelocity_.store(0.0);
    {
      utility::AutoLock lock(mutex_);
      if (!ramp_.isDone()) ramp_.cancel();
    }
    out[index_] = 0.0;
    return;
  }
  heldByStop_ = false;
  // The warnings below do not repeat every cycle, because zeroing the commanded velocity and
  // cancelling the ramp remove what triggers them.
  if (robotMode != kRobotModeRunning) {
    const double commanded = commandedVelocity_.load();
    if (commanded != 0.0 || std::isnan(commanded)) {
      utility::log(utility::LOG_WARNING, "JointView[%i]::%s: target Velocity set but arm is not ready", i,
                   "updateControl");
    } else {
      utility::AutoLock lock(mutex_);
      if (!ramp_.isDone()) {
        utility::log(utility::LOG_WARNING,
                     "JointView[%i]::%s: position movement requested but arm is not ready", i, "updateControl");
        // The move is dropped, not postponed.
        ramp_.cancel();
      }
    }
    commandedVelocity_.store(0.0);
    out[index_] = 0.0;
    return;
  }

  // Braking goes by the measured speed, not the commanded one. After stop() has zeroed the
  // command, a joint measured at 0.3 rad/s gets -0.05, then -0.10 and so on, against its motion,
  // until the measured speed is under 0.1.
  if (stopping_.load()) {
    const double measured = arm_.snapshot().joints.actualSpeeds[index_];
    double commanded = commandedVelocity_.load();
    if (measured >= kStoppedSpeed) {
      commanded -= kBrakeStep;
    } else if (measured <= -kStoppedSpeed) {
      commanded += kBrakeStep;
    } else {
      // A measured speed that is not a number also lands here, since both comparisons fail, so
      // braking cannot go on without end. Zeroing the target drops a jog speed that was set during
      // braking.
      stopping_.store(false);
      commanded = 0.0;
      targetVelocity_.store(0.0);
    }
    commandedVelocity_.store(commanded);
    out[index_] = commanded;
    return;
  }

  double commanded = commandedVelocity_.load();
  {
    // The test and the step share one lock, so a move started by another thread cannot replace the
    // ramp between them.
    utility::AutoLock lock(mutex_);
    if (ramp_.isDone()) {
      const double target = targetVelocity_.load();
      // The jog moves at most 0.001 rad/s per cycle and lands exactly on the target: from 0 to
      // 0.0025 it commands 0.001, 0.002, 0.0025. Without the last case it would swing around the
      // target.
      if (target - commanded > kSpeedStep) {
        commanded += kSpeedStep;
      } else if (target - commanded < -kSpeedStep) {
        commanded -= kSpeedStep;
      } else {
        commanded = target;
      }
    } else {
      ramp_.step(static_cast<float>(dev::getControlPeriod()));
      commanded = ramp_.velocity();
      // The target follows the ramp, so a finished ramp hands its own last speed to the jog branch
      // and not an older jog target. It also means a target speed set during a move is
      // overwritten.
      targetVelocity_.store(commanded);
    }
  }
  commandedVelocity_.store(commanded);
  out[index_] = commanded;
}

// ---- moves -----------------------------------------------------------------------------
void JointView::setTargetPosition(float angle) {
  if (index_ > 5) return;
  // Angle, revolution count and speed come from one snapshot, so they describe the same moment.
  const arm::ArmSnapshot s = arm_.snapshot();
  const double q = s.joints.actualPositions.angles[index_];
  const int32_t n = s.joints.actualPositions.revolutions[index_];
  const float w = static_cast<float>(s.joints.actualSpeeds[index_]);
  const int32_t c = rotationLimit_.load();
  if (!std::isfinite(angle) || !std::isfinite(q)) {
    utility::log(utility::LOG_WARNING, "JointView[%i]::%s: target or measured angle is not a number, no move",
                 static_cast<int>(index_), "setTargetPosition");
    return;
  }
  utility::AutoLock lock(mutex_);
  // The shorter direction.
  float x = angle;
  // With both angles within one turn, this brings the target to within half a turn of the measured
  // angle, possibly below 0 or above 2 pi.
  if (static_cast<double>(x) - q > M_PI) {
    x = static_cast<float>(static_cast<double>(x) - kTwoPi);
  } else if (static_cast<double>(x) - q < -M_PI) {
    x = static_cast<float>(static_cast<double>(x) + kTwoPi);
  }
  if (static_cast<double>(x) > kTwoPi) {
    // With the default count of 2, crossing upwards is refused from revolution 1 on and crossing
    // downwards from -1 on; a count of 0 switches both checks off. A refused move leaves a ramp
    // already under way as it is.
    if (c != 0 && n >= c - 1) {
      utility::log(utility::LOG_INFO, "JointView rotation limit reached, skipping movement.");
      return;
    }
    // Start and target shift down together, which keeps the distance. From 6.0 to 0.2, x is 6.483
    // and the ramp runs from -0.283 to 0.2, a short way up through zero.
    ramp_.start(static_cast<float>(q - kTwoPi), w, static_cast<float>(static_cast<double>(x) - kTwoPi), 0.0f);
  } else if (x < 0.0f) {
    if (c != 0 && n <= 1 - c) {
      utility::log(utility::LOG_INFO, "JointView rotation limit reached, skipping movement.");
      return;
    }
    // The mirror case: from 0.2 to 6.0, x is -0.283 and the ramp runs from 6.483 down to 6.0.
    ramp_.start(static_cast<float>(q + kTwoPi), w, static_cast<float>(static_cast<double>(x) + kTwoPi), 0.0f);
  } else {
    ramp_.start(static_cast<float>(q), w, x, 0.0f);
  }
  // A ramp that ends at once (no distance, no usable limits) ends at rest,
  // as every ramp does.
  if (ramp_.isDone()) targetVelocity_.store(0.0);
}

// Steps start at the measured angle, not at the previous target, so quick repeated presses do not
// add up to their full sum. The rotation limit applies as for any other move.
void JointView::moveBy(float delta) {
  if (index_ > 5) return;
  const float measured = static_cast<float>(arm_.snapshot().joints.actualPositions.angles[index_]);
  setTargetPosition(measured + delta);
}

// Only prepares the stop; the braking speeds come from updateSpeed in the following control
// cycles.
void JointView::stop() {
  stopping_.store(true);
  commandedVelocity_.store(0.0);
  targetVelocity_.store(0.0);
  utility::AutoLock lock(mutex_);
  ramp_.finish();
}

bool JointView::isStopped() const {
  const double w = getActualSpeed();
  // Not a number counts as stopped, matching the way braking ends, so a caller waiting for
  // standstill is not held up by it.
  return std::isnan(w) || std::fabs(w) < kStoppedSpeed;
}

void JointView::toggleBackdriveMode() {
  // The exchange loop makes read and write one step against other threads. Afterwards requested
  // holds the value that was replaced, which picks the log text. Enabling overwrites a pending
  // RUNNING or IDLE request, and disabling leaves 0 rather than restoring it.
  int32_t requested = requestedMode_.load();
  for (;;) {
    const int32_t next = requested == kModeBackdrive ? 0 : kModeBackdrive;
    if (requestedMode_.compare_exchange_weak(requested, next)) break;
  }
  utility::log(utility::LOG_INFO,
               requested == kModeBackdrive ? "JointView(%i)::%s - Disabling back-drive"
                                           : "JointView(%i)::%s - Enabling back-drive",
               static_cast<int>(index_), "toggleBackdriveMode");
}

void JointView::enterBackdrive() {
  // A single mailbox request, unlike the toggle, which leaves a standing request for updateMode.
  arm_.post(arm::ArmRequest::of(arm::RequestKind::JointGotoBackdrive, static_cast<int32_t>(index_)));
}

void JointView::setSpeedAndAccelLimit(double vMax, double aMax) {
  // The limits are taken as given; the control port's handler checks and bounds them before
  // calling.
  utility::AutoLock lock(mutex_);
  ramp_.setLimits(vMax, aMax);
}

void JointView::setSafetySpeedLimit(double limit) {
  // FLT_MAX stands for no bound. The bound only lowers vMax: a higher one set later does not raise
  // it again.
  const double bound = std::isfinite(limit) && limit > 0.0 ? limit : static_cast<double>(FLT_MAX);
  safetySpeedLimit_.store(bound);
  utility::AutoLock lock(mutex_);
  if (static_cast<double>(ramp_.getVMax()) > bound) ramp_.setLimits(bound, static_cast<double>(ramp_.getAMax()));
}

double JointView::clampedToSpeedLimit(double speed, const char* caller) const {
  // getRamp takes the view's lock, so this must not be called with mutex_ held.
  const double vMax = static_cast<double>(getRamp().getVMax());
  // Written as a negation so that a speed that is not a number passes through unchanged; the
  // SetSpeed handler refuses such values first. With vMax 3, a speed of -5 becomes -3.
  if (!(std::fabs(speed) > vMax)) return speed;
  const double target = std::copysign(vMax, speed);
  utility::log(utility::LOG_WARNING, "%s - Target speed %g clamped to %f (the speed limit %f)", caller, speed, target,
               vMax);
  return target;
}

// A key press steps the target from where it stands; the control cycle may
// store a ramp's speed meanwhile, and the step then goes from that.
void JointView::stepTargetSpeed(double step, const char* caller) {
  double current = targetVelocity_.load();
  double next = 0.0;
  do {
    // A failed exchange reloads current, so the clamp has to be worked out again inside the loop;
    // a retry may log it twice.
    next = clampedToSpeedLimit(current + step, caller);
  } while (!targetVelocity_.compare_exchange_weak(current, next));
}

void JointView::increaseTargetSpeed(float step) {
  stepTargetSpeed(static_cast<double>(step), "JointView::increaseTargetSpeed");
}

void JointView::decreaseTargetSpeed(float step) {
  stepTargetSpeed(-static_cast<double>(step), "JointView::decreaseTargetSpeed");
}

// Returns a copy taken under the lock: the reader sees one consistent state, and changing the copy
// does not affect the running ramp.
CSpline JointView::getRamp() const {
  utility::AutoLock lock(mutex_);
  return ramp_;
}

void JointView::placeCommand(int32_t code) {
  arm_.post(arm::ArmRequest::jointCommand(static_cast<int>(index_), code));
}

void JointView::sendSpecialCommand83() {
  // Addressed by node id, which is the joint index plus one: joint 2 is node 3.
  arm_.post(arm::ArmRequest::of(arm::RequestKind::LinkSpecialCommand83, getNodeId(), 0));
}

// ---- measured values -------------------------------------------------------------------
double JointView::getActualPosition() const {
  return index_ <= 5 ? arm_.snapshot().joints.actualPositions.angles[index_] : 0.0;
}
double JointView::getActualSpeed() const { return index_ <= 5 ? arm_.snapshot().joints.actualSpeeds[index_] : 0.0; }
int32_t JointView::getRevolutions() const {
  return index_ <= 5 ? arm_.snapshot().joints.actualPositions.revolutions[index_] : 0;
}

bool JointView::isInAbnormalMode() const {
  // The codes listed count as normal, among them back-drive, booting, RUNNING and IDLE. An index
  // above 5 reads as mode 0 and so as abnormal.
  switch (jointMode(arm_.snapshot())) {
    case 235:
    case 236:
    case 238:
    case 246:
    case 247:
    case 253:
    case 255:
      return false;
    default:
      return true;
  }
}

// ---- keys --------------------------------------------------------------------------------
bool JointView::handleKey(tui::Event event) {
  if (event.is_character() && !event.input().empty()) {
    switch (event.input()[0]) {
      // Upper case takes the coarse step, lower case the fine one: 0.01 against 0.001 rad/s here,
      // 10 degrees against half a degree for the moves below.
      case 'F': increaseTargetSpeed(0.01f); return true;
      case 'R': decreaseTargetSpeed(0.01f); return true;
      case 'f': increaseTargetSpeed(0.001f); return true;
      case 'r': decreaseTargetSpeed(0.001f); return true;
      case 'Y': moveBy(0.17453292f); return true;
      case 'H': moveBy(-0.17453292f); return true;
      case 'y': moveBy(0.008726646f); return true;
      case 'h': moveBy(-0.008726646f); return true;
      case 'Q': placeCommand(kCommand8); return true;
      case 'o': zeroJoint(); return true;
      case 'x':
        // Shutdown is placed only from IDLE. In any other mode the key just logs a warning, yet it
        // still counts as used.
        if (jointMode(arm_.snapshot()) == static_cast<uint32_t>(kModeIdle)) {
          shutdownJoint();
        } else {
          utility::log(utility::LOG_WARNING, "JointView[%i]::%s: Joint not ready to shut down",
                       static_cast<int>(index_), "handleKey");
        }
        return true;
      case 'z': enterBackdrive(); return true;
      case 'Z': toggleBackdriveMode(); return true;
      case 'a': gotoRunning(); return true;
      case 'b': gotoIdle(); return true;
      default: break;
    }
  }
  if (event == keyAltCtrlI) {
    sendSpecialCommand83();
    return true;
  }
  return false;
}

// ---- the table row ----------------------------------------------------------------------
tui::Element JointView::render(tui::Screen&) {
  const arm::ArmSnapshot s = arm_.snapshot();
  const bool selected = selected_.load();
  const tui::Color colour =
      selected ? tui::Color::Green : (index_ % 2 == 0 ? tui::Color::BlueLight : tui::Color::CyanLight);
  // Keeps the array reads in bounds for an index above 5; known then replaces the values with
  // zeros.
  const size_t j = index_ <= 5 ? index_ : 0;
  const bool known = index_ <= 5;
  std::string number = selected ? "-> " : "   ";
  number += std::to_string(index_);
  const std::string texts[9] = {
      number,
      jointName(index_),
      dev::deviceModeToString(known ? static_cast<int32_t>(s.joints.modes[j]) : 0),
      formatNumber("%7.4f", known ? s.joints.targetPositions.angles[j] : 0.0),
      formatNumber("%7.4f", known ? s.joints.actualPositions.angles[j] : 0.0),
      formatNumber("%7.4f", known ? s.joints.targetVelocities[j] : 0.0),
      formatNumber("%7.4f", known ? s.joints.actualSpeeds[j] : 0.0),
      [&] {
        char buffer[64];
        // The width includes the sign: 3 shows as 00003 and -3 as -0003.
        std::snprintf(buffer, sizeof(buffer), "%05i", known ? s.joints.actualPositions.revolutions[j] : 0);
        return std::string(buffer);
      }(),
      formatNumber("%7.4f", known ? s.joints.actualCurrents[j] : 0.0),
  };
  tui::Elements row;
  for (int c = 0; c < 9; ++c) {
    if (c > 0) row.push_back(tui::separator());
    row.push_back(cell(texts[c], kCellWidths[c]));
  }
  return tui::hbox(std::move(row)) | tui::color(colour);
}

// ---- control port -------------------------------------------------------------------------
bool JointView::JointHandler::handle(const uint8_t* bytes, size_t length) {
  // A message for this joint starts with 1 and the joint index, followed by at least one byte.
  // Anything else goes to the base handler.
  if (length < 3 || bytes[0] != 1 || bytes[1] != view_->index_) return NetHandler::handle(bytes, length);
  if (!handleCommand(bytes + 2, length - 2)) {
    utility::log(utility::LOG_WARNING, "JointView::JointHandler(%i)::%s - No handler found for command",
                 static_cast<int>(view_->index_), "handle");
  }
  // An unknown command still counts as handled, because the address matched this joint.
  return true;
}

void JointView::SetSpeedHandler::execute(const uint8_t* arguments) {
  const double speed = netcontrol::readBigEndianDouble(arguments);
  // An infinite target would make the commanded velocity grow without end.
  if (!std::isfinite(speed)) {
    utility::log(utility::LOG_WARNING, "JointView::SetSpeedHandler::%s - Refused target speed: %f is not finite",
                 "execute", speed);
    return;
  }
  // The ramp runs towards any target; a target beyond the view's speed
  // limit is held at the limit.
  const double target = view_->clampedToSpeedLimit(speed, "JointView::SetSpeedHandler::execute");
  utility::log(utility::LOG_INFO, "JointView::SetSpeedHandler::%s - Tgt Speed set to %f", "execute", target);
  // This takes effect only while no ramp runs and no stop is in progress, as both overwrite the
  // target.
  view_->setTargetSpeed(target);
}

void JointView::SetPositionHandler::execute(const uint8_t* arguments) {
  const double angle = netcontrol::readBigEndianDouble(arguments);
  if (!std::isfinite(angle)) {
    utility::log(utility::LOG_WARNING, "JointView::SetPositionHandler::%s - Refused target position: %f is not finite",
                 "execute", angle);
    return;
  }
  // Targets are kept in single precision.
  if (std::fabs(angle) > static_cast<double>(FLT_MAX)) {
    utility::log(utility::LOG_WARNING,
                 "JointView::SetPositionHandler::%s - Refused target position: %g is out of range", "execute", angle);
    return;
  }
  // Logged before the move is tried, so the line also appears when the rotation limit then refuses
  // it.
  utility::log(utility::LOG_INFO, "JointView::SetPositionHandler::%s - Tgt position set to %f", "execute", angle);
  view_->setTargetPosition(static_cast<float>(angle));
}

void JointView::IgnoreRotationLimitHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "JointView::IgnoreRotationLimitHandler::%s - Disabled rotation limit", "execute");
  // The limit stays off until setRotationLimitCount is given a count other than 0.
  view_->setRotationLimitCount(0);
}

void JointView::SpeedAndAccelLimitHandler::execute(const uint8_t* arguments) {
  const double vMax = netcontrol::readBigEndianDouble(arguments);
  const double aMax = netcontrol::readBigEndianDouble(arguments + 8);
  // The limits are kept in single precision; a ramp under limits that are
  // not positive finite numbers of a usable size would never run or never end.
  const auto usable = [](double limit, double floor) {
    return std::isfinite(limit) && limit >= floor && limit <= static_cast<double>(FLT_MAX);
  };
  // Both limits are checked before either is used, so one bad value leaves the pair unchanged.
  if (!usable(vMax, kMinSpeedLimit) || !usable(aMax, kMinAccelLimit)) {
    utility::log(utility::LOG_WARNING,
                 "JointView::SpeedAndAccelLimitHandler::%s - Refused limits: vMax %g, aMax %g (at least %g and %g, "
                 "finite)",
                 "execute", vMax, aMax, kMinSpeedLimit, kMinAccelLimit);
    return;
  }
  // The jog speed stays within what the safety set allows the joint, the
  // acceleration within the ramp's default.
  double speedLimit = vMax;
  const double speedBound = view_->getSafetySpeedLimit();
  // Too large a value is lowered, not refused: with a bound of 3, a vMax of 5 becomes 3, and an
  // aMax of 40 becomes 10 pi, about 31.4.
  if (speedLimit > speedBound) {
    speedLimit = speedBound;
    utility::log(utility::LOG_WARNING,
                 "JointView::SpeedAndAccelLimitHandler::%s - vMax %g bounded to %f (the safety set's joint speed "
                 "limit)",
                 "execute", vMax, speedLimit);
  }
  double accelLimit = aMax;
  if (accelLimit > kMaxAccelLimit) {
    accelLimit = kMaxAccelLimit;
    utility::log(utility::LOG_WARNING,
                 "JointView::SpeedAndAccelLimitHandler::%s - aMax %g bounded to %f (the ramp's default)", "execute",
                 aMax, accelLimit);
  }
  utility::log(utility::LOG_INFO, "JointView::SpeedAndAccelLimitHandler::%s - vMax: %6.4f, aMax: %6.4f", "execute",
               speedLimit, accelLimit);
  view_->setSpeedAndAccelLimit(speedLimit, accelLimit);
}

void JointView::GotoRunningHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "JointView::GotoRunningHandler::%s - Go to Running", "execute");
  // Only stores the request; updateMode carries it out on the control thread, or clears it if the
  // joint is in a mode it does not act on.
  view_->gotoRunning();
}

void JointView::GotoIdleHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "JointView::GotoIdleHandler::%s - Go to Idle", "execute");
  // From RUNNING, carrying this out also zeroes the target speed.
  view_->gotoIdle();
}

}  // namespace logger
