/*
 * Turns the joints' status entries into measured state and sends the commands and parameters
 * queued for them. Each receiveInputs call saves the old modes, converts the entries from joint to
 * arm convention, subtracts the revolution offsets and then acts on mode changes, so the order of
 * its steps matters. The goto methods, powerOff and the setters only fill one pending slot per
 * joint; sendSpecialCommands and sendParameter empty those slots later. Methods that change
 * published state end in publish(), which hands other threads one complete copy.
 */
#include "driverH5/dev/Joints.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/IMotionFilter.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace dev {

namespace {

using namespace jointmode;

constexpr double kTwoPi = 6.283185307179586;
constexpr int8_t kFailureSource = -3;
constexpr int32_t kFailureReportLevel = 4;

// One flag per joint for the whole process: a lost joint is reported once
// until it is heard again.
std::array<std::atomic<bool>, 6>& seenFlags() {
  static std::array<std::atomic<bool>, 6> flags{true, true, true, true, true, true};
  return flags;
}

// Fault modes count as powered here, unlike in allPoweredDown.
bool isUnpowered(uint32_t mode) { return mode == UNDEFINED || mode == NOT_RESPONDING || mode == POWER_OFF; }

}  // namespace

Joints::Joints(kinematics::Dynamics& dynamics, configuration::IJointConf& jointConf, IMotionFilter& motionFilter,
               configuration::JointModel& jointModel, configuration::ILastConf* lastConf,
               DriverMessageQueue* driverMessages, uint32_t lostPackageLimit, int32_t constructionValue)
    : dynamics_(dynamics),
      jointConf_(jointConf),
      motionFilter_(motionFilter),
      jointModel_(jointModel),
      lastConf_(lastConf),
      driverMessages_(driverMessages),
      lostPackageLimit_(lostPackageLimit),
      constructionValue_(constructionValue) {
  // Gives readers a defined state before the first cycle: all modes UNDEFINED, command mode
  // ESTIMATED_ACCELERATION.
  publish();
}

Joints::~Joints() = default;

void Joints::resetSeenFlagsForTest() {
  for (auto& f : seenFlags()) f.store(true);
}

// ---- measured side -------------------------------------------------------------

void Joints::receiveInputs(const lowlevelinterface::RobotControlDataRx& record, const configuration::IDhConf& dh) {
  receiveInputs(record.joints, dh);
}

void Joints::receiveInputs(const lowlevelinterface::JointStatusEntry (&entries)[6],
                           const configuration::IDhConf& dh) {
  // Must come before the loop overwrites modes_: the target reset and the last-seen storage both
  // detect a change by comparing the two.
  previousModes_ = modes_;
  const double* directions = dh.getJointDirections();
  const double* offsets = dh.getHomeOffsets();
  math::Q raw;
  for (int j = 0; j < 6; ++j) {
    const lowlevelinterface::JointStatusEntry& e = entries[j];
    const double d = directions[j];
    if (e.isReceived()) {
      // With direction -1 and home offset 0.5, a reported angle of 1.0 and 2 revolutions become
      // angle -0.5 and -2 revolutions.
      double angle = static_cast<double>(e.getFloat(3)) * d + offsets[j];
      const double revolutions = static_cast<double>(e.getInt32(2)) * d;
      int32_t revs;
      // A count beyond the 32-bit range (only -2^31 x -1 gets there, or a
      // NaN direction) saturates with the angle at the matching end.
      if (!(revolutions >= -2147483648.0)) {
        // The negated comparison is also true for NaN, which keeps it out of the integer cast
        // below, where it would be undefined behaviour.
        revs = std::numeric_limits<int32_t>::min();
        angle = 0.0;
      } else if (revolutions > 2147483647.0) {
        revs = std::numeric_limits<int32_t>::max();
        angle = kTwoPi;
      } else {
        revs = static_cast<int32_t>(static_cast<int64_t>(revolutions));
      }
      raw.setJoint(j, angle, revs);
      actualCurrents_[j] = e.getFloat(5) * d;
      gearTorsions_[j] = e.getFloat(6) * d;
      jointVoltages_[j] = e.getFloat(7);
      statusWord18_[j] = e.getFloat(18);
      jointTemperatures_[j] = e.getFloat(9);
      actualSpeeds_[j] = e.getFloat(4) * d;
      statusWord10_[j] = e.getFloat(10) * d;
      targetCurrents_[j] = e.getFloat(11) * d;
      // Reported bounds of -5 and 3 become -3 and 5 on a mirrored joint; without the swap the
      // minimum would be 5 and the maximum -3.
      if (d == -1.0) {
        // Mirrored joint: the bounds swap so that the pair stays ordered.
        minimumCurrents_[j] = e.getFloat(13) * d;
        maximumCurrents_[j] = e.getFloat(12) * d;
      } else {
        minimumCurrents_[j] = e.getFloat(12);
        maximumCurrents_[j] = e.getFloat(13);
      }
      seenFlags()[j].store(true);
      modes_[j] = e.getWord(1);
      lostPackages_[j] = 0;
    } else {
      // The measured position already has the offset taken off, and updateMeasuredPositions takes
      // it off again, so it is added back first: measured 3 with offset 2 gives raw 5, then 3
      // again. The sum is formed in 64 bits because two 32-bit values can overflow.
      const int64_t revs = static_cast<int64_t>(measured_.revolutions[j]) + revolutionOffsets_[j];
      raw.setJoint(j, measured_.angles[j],
                   static_cast<int32_t>(std::clamp<int64_t>(revs, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max())));
      // Until the limit is passed the joint keeps its last mode and readings. With a limit of 400
      // the counter reaches 401 on the 401st missed cycle, and the 402nd sets NOT_RESPONDING.
      if (lostPackages_[j] <= lostPackageLimit_) {
        ++lostPackages_[j];
      } else {
        modes_[j] = NOT_RESPONDING;
        // A joint still UNDEFINED was never heard by this object, so its silence is not logged as
        // a loss.
        if (seenFlags()[j].load() && previousModes_[j] > NOT_RESPONDING) {
          utility::log(utility::LOG_WARNING, "Joints::%s: Too many packages were lost, joint state changed from %s to %s",
                       "receiveInputs", deviceModeToString(static_cast<int32_t>(previousModes_[j])),
                       "NOT_RESPONDING");
          seenFlags()[j].store(false);
        }
      }
    }
  }
  // The positions must be updated before the last-seen values are stored, since those are read
  // from measured_; publishing comes last so that readers get the finished cycle.
  updateAccelerations();
  updateMeasuredPositions(raw);
  storeLastSeenOnPowerUp();
  publish();
}

// A joint without a new status keeps its old speed and so gets acceleration 0. A speed going from
// 0.10 to 0.12 in a period of 0.002 gives 10.
void Joints::updateAccelerations() {
  const double t = getControlPeriod();
  for (int j = 0; j < 6; ++j) actualAccelerations_[j] = (actualSpeeds_[j] - previousActualSpeeds_[j]) / t;
  previousActualSpeeds_ = actualSpeeds_;
}

void Joints::updateMeasuredPositions(const math::Q& raw) {
  const double t = getControlPeriod();
  math::Q offsets;
  for (int j = 0; j < 6; ++j) offsets.revolutions[j] = revolutionOffsets_[j];
  const math::Q next = raw - offsets;
  // Needs the previous measured_, so it runs before the assignment below. Total angles are used so
  // that passing a full revolution does not show up as a jump in speed.
  for (unsigned j = 0; j < 6; ++j)
    speedsFromPositions_[j] = (next.getTotalAngle(j) - measured_.getTotalAngle(j)) / t;
  measured_ = next;
  torquesFromCurrents_ = jointModel_.currentToTorque(actualCurrents_);
  resetTargetsOnModeChange();
}

// In JOINT_BACKDRIVE the targets follow the measured position every cycle. For IDLE and RUNNING
// they are set only on entry, since doing it each cycle would overwrite the commanded motion.
void Joints::resetTargetsOnModeChange() {
  bool reset = false;
  for (int j = 0; j < 6; ++j) {
    const uint32_t mode = modes_[j];
    const bool entered = (mode == IDLE || mode == RUNNING) && mode != previousModes_[j];
    if (mode != JOINT_BACKDRIVE && !entered) continue;
    for (math::Q& target : targetPositions_) target.setJoint(j, measured_.angles[j], measured_.revolutions[j]);
    reset = true;
  }
  if (reset) {
    motionFilter_.requestReset();
    newTarget_ = true;
  }
}

// Stores a joint's position in the one cycle where it goes from an unpowered mode to a powered
// one. Coming back from NOT_RESPONDING to IDLE counts as well.
void Joints::storeLastSeenOnPowerUp() {
  if (lastConf_ == nullptr) return;
  for (unsigned j = 0; j < 6; ++j) {
    if (!isUnpowered(previousModes_[j]) || isUnpowered(modes_[j])) continue;
    lastConf_->setLastSeenRevolution(j, measured_.revolutions[j]);
    lastConf_->setLastSeenJointAngle(j, measured_.angles[j]);
  }
}

// The comparison relies on UNDEFINED (0) and NOT_RESPONDING (1) being the two lowest mode codes.
bool Joints::gateOpen() const {
  // All joints follow joint 0: while it is unknown, lost or in its self
  // test, no joint is commanded.
  return modes_[0] != SELF_DIAGNOSTIC && modes_[0] > NOT_RESPONDING;
}

// A code that was sent stays in its slot until the next call clears it: sent at 1.000 s and called
// again at 1.002 s, the 0.002 s are below the 0.005 s spacing, so the slot becomes 0. A code found
// while the gate is closed is dropped in the same way, not kept for later.
bool Joints::sendSpecialCommands(lowlevelinterface::DataSender& sender) {
  const double now = utility::getControllerTimeSeconds();
  const bool gate = gateOpen();
  bool sent = false;
  for (int j = 0; j < 6; ++j) {
    if (pendingCommands_[j] != 0 && now - lastCommandTimes_[j] >= kSpecialCommandSpacing && gate) {
      sender.sendSpecialCommand(static_cast<uint8_t>(j + 1), lowlevelinterface::DataSender::Device::DEVICE_6,
                                static_cast<uint8_t>(pendingCommands_[j]));
      lastCommandTimes_[j] = now;
      sent = true;
    } else {
      pendingCommands_[j] = 0;
    }
  }
  return sent;
}

// Unlike special commands, parameters wait in their slots while the gate is closed. Parameter id 0
// marks an empty slot.
bool Joints::sendParameter(lowlevelinterface::DataSender& sender) {
  if (!gateOpen()) return false;
  bool sent = false;
  for (int j = 0; j < 6; ++j) {
    if (pendingParameterIds_[j] == 0) continue;
    const int32_t id = pendingParameterIds_[j];
    const float value = static_cast<float>(pendingParameterValues_[j]);
    // The slot is emptied before sending, so each stored parameter goes out once.
    pendingParameterIds_[j] = 0;
    pendingParameterValues_[j] = 0.0;
    sender.sendSpecialCommand(static_cast<uint8_t>(j + 1), lowlevelinterface::DataSender::Device::DEVICE_6,
                              static_cast<uint8_t>(kParameterCommand), static_cast<uint32_t>(id), value);
    utility::log(utility::LOG_INFO, "Joints::%s: Sending joint param_id: %d, val: %f, to node id %d", "sendParameter",
                 id, static_cast<double>(value), j + 1);
    sent = true;
  }
  return sent;
}

// ---- special-command requests ------------------------------------------------------

void Joints::setZeroCommand(int joint, int32_t code) { pendingCommands_.at(joint) = code; }

void Joints::gotoRunning() {
  for (int j = 0; j < 6; ++j) gotoRunning(j);
}

void Joints::gotoRunning(int joint) {
  // at() throws std::out_of_range for a bad joint before the unchecked access to the pending slot.
  // A request made outside IDLE is ignored.
  if (modes_.at(joint) == IDLE) pendingCommands_[joint] = kRunCommand;
}

void Joints::gotoBackdrive() {
  for (int j = 0; j < 6; ++j) gotoBackdrive(j);
}

void Joints::gotoBackdrive(int joint) {
  const uint32_t mode = modes_.at(joint);
  // Only an empty slot is filled, so this request never displaces one already waiting, whereas
  // gotoRunning and gotoIdle overwrite it.
  if ((mode == JOINT_BACKDRIVE || mode == IDLE) && pendingCommands_[joint] == 0)
    pendingCommands_[joint] = kBackdriveCommand;
}

void Joints::gotoIdle() {
  for (int j = 0; j < 6; ++j) gotoIdleOne(j);
}

void Joints::gotoIdle(int joint) { gotoIdleOne(joint); }

// The command depends on the mode: a joint that is running, releasing its brake or parking is told
// to park, a booting one gets a boot command, and the rest get none.
void Joints::gotoIdleOne(int joint) {
  const uint32_t mode = modes_.at(joint);
  switch (mode) {
    case JOINT_PARKING:
    case JOINT_BRAKE_RELEASE:
    case RUNNING:
      pendingCommands_[joint] = kParkCommand;
      break;
    case BOOTING: {
      configuration::JointModelH5* model = jointModel_.getJointModel(static_cast<uint32_t>(joint));
      // A joint without a model is treated like one whose serial number has not arrived.
      const bool serial = model != nullptr && model->getSerialNumberReceiver().isReceived();
      pendingCommands_[joint] = serial ? kBootWithSerialCommand : kBootCommand;
      break;
    }
    case CRITICAL_FAULT:
    case JOINT_PARKING_IN_VIOLATION:
    case RESET:
    case JOINT_BRAKE_FAILURE:
    case JOINT_BACKDRIVE:
    case POWER_OFF:
    case JOINT_READY_FOR_POWER_OFF:
    case SELF_DIAGNOSTIC:
    case VIOLATION:
    case FAULT:
    case IDLE:
    case UNDEFINED:
    case NOT_RESPONDING:
      break;
    // Reached by codes not listed above, such as JOINT_BRAKE_FAILURE_IDLE; the pending slot stays
    // as it was.
    default:
      utility::log(utility::LOG_WARNING, "gotoIdle() Unhandled case %s", deviceModeToString(static_cast<int32_t>(mode)));
      break;
  }
}

void Joints::powerOff() {
  for (int j = 0; j < 6; ++j) {
    // A waiting zero command is the one request that powering off does not replace.
    if (pendingCommands_[j] == kZeroCommand) continue;
    const uint32_t mode = modes_[j];
    // A running joint or one releasing its brake is parked first, so it takes a further call,
    // after it has left that mode, to queue the power-off command.
    pendingCommands_[j] = (mode == JOINT_BRAKE_RELEASE || mode == RUNNING) ? kParkCommand : kPowerOffCommand;
  }
}

int32_t Joints::getSpecialCommand(int joint) const { return pendingCommands_.at(joint); }

// ---- parameters ------------------------------------------------------------------------

void Joints::setJointParameter(size_t joint, int32_t parameterId, double value) {
  // at() throws before either array changes. A second parameter set before sending replaces the
  // first.
  pendingParameterIds_.at(joint) = parameterId;
  pendingParameterValues_[joint] = value;
}

std::pair<int32_t, double> Joints::getJointParameter(size_t joint) const {
  return {pendingParameterIds_.at(joint), pendingParameterValues_[joint]};
}

// ---- predicates ------------------------------------------------------------------------

bool Joints::allPoweredDown() const {
  for (uint32_t mode : modes_) {
    // Faulted joints and those ready for power-off pass too, so this can be true while isUnpowered
    // is false for a joint.
    if (mode != UNDEFINED && mode != NOT_RESPONDING && mode != CRITICAL_FAULT && mode != POWER_OFF &&
        mode != JOINT_READY_FOR_POWER_OFF && mode != FAULT)
      return false;
  }
  return true;
}

// Joints that are not configured are skipped, so with none configured the answer is true.
bool Joints::allConfiguredJointsPowered() const {
  for (int j = 0; j < 6; ++j)
    if (jointConf_.isJointConfigured(j) && isUnpowered(modes_[j])) return false;
  return true;
}

// ---- revolution offsets ------------------------------------------------------------------

std::array<int32_t, 6> Joints::getRevolutionOffsets() const { return revolutionOffsets_; }

// Turns absolute offsets into differences: wanted 5 with 2 in place gives 3. Subtracting as
// unsigned avoids signed overflow, which is undefined.
void Joints::setRevolutionOffsets(const std::array<int32_t, 6>& offsets, const IJointSelection& selection) {
  std::array<int32_t, 6> deltas{};
  for (int j = 0; j < 6; ++j)
    deltas[j] = static_cast<int32_t>(static_cast<uint32_t>(offsets[j]) - static_cast<uint32_t>(revolutionOffsets_[j]));
  shiftRevolutionOffsets(deltas, selection);
}

// Offsets go up while the measured and target positions go down by the same revolutions, so their
// distance stays the same and no motion results. With raw 7 and offset 2 the joint measures 5; a
// shift of 1 gives offset 3 and measured 4, which is also what the next cycle computes from raw 7.
void Joints::shiftRevolutionOffsets(const std::array<int32_t, 6>& deltas, const IJointSelection& selection) {
  math::Q shift;
  for (int j = 0; j < 6; ++j) shift.revolutions[j] = selection.isSelected(j) ? deltas[j] : 0;
  math::Q offsets;
  for (int j = 0; j < 6; ++j) offsets.revolutions[j] = revolutionOffsets_[j];
  offsets = offsets + shift;
  for (unsigned j = 0; j < 6; ++j) {
    revolutionOffsets_[j] = offsets.revolutions[j];
    if (lastConf_ != nullptr) lastConf_->setLastSeenRevolutionOffset(j, revolutionOffsets_[j]);
  }
  measured_ = measured_ - shift;
  for (math::Q& target : targetPositions_) target = target - shift;
  // The targets have just moved by whole revolutions, so the filter must not carry on from the old
  // ones.
  motionFilter_.requestReset();
  publish();
}

void Joints::holdStill() {
  // Only the first call of a hold captures the targets; later calls write the same ones back,
  // undoing any change made to them in between.
  if (!holding_) {
    heldTargets_ = filled_ ? targetsLastPublished_ : targetPositions_;
    holding_ = true;
  }
  for (int k = 0; k < 2; ++k) {
    targetPositions_[k] = heldTargets_[k];
    targetSpeeds_[k] = Array6();
    targetAccelerations_[k] = Array6();
  }
  actualSpeeds_ = Array6();
  // Cleared together with the actual speeds so that the next acceleration is a difference from the
  // 0 that was published.
  previousActualSpeeds_ = Array6();
  actualAccelerations_ = Array6();
  publish();
}

void Joints::forgetModes() {
  // The next receiveInputs copies the UNDEFINED modes over these. A joint that then reports IDLE
  // or RUNNING counts as having entered it, which puts its targets back on the measured position
  // and stores its last-seen values.
  previousModes_ = modes_;
  modes_.fill(0);
  publish();
}

// Does not shift measured_ or the targets, unlike shiftRevolutionOffsets: a joint measured at 5
// with offset 2 reads 7 after its next status.
void Joints::clearRevolutionOffsets() {
  revolutionOffsets_.fill(0);
  publish();
}

// ---- other ---------------------------------------------------------------------------------

void Joints::reportCommunicationFailures() {
  if (driverMessages_ == nullptr) return;
  for (unsigned j = 0; j < 6; ++j) {
    // Nothing remembers earlier reports, so each call sends one message for each joint that is
    // still not responding.
    if (modes_[j] != NOT_RESPONDING) continue;
    message::RobotDriverMessage* m = driverMessages_->getEmpty();
    if (m == nullptr) return;  // an empty pool drops the report
    m->setError(errorcodes::COMM_ISSUE::JOINT_COMMUNICATION_FAILED(j), utility::getControllerTimeUs(), kFailureSource,
                kFailureReportLevel);
    driverMessages_->pushFilled(m);
  }
}

// Reading the request also clears it, so one request is acted on once.
bool Joints::takePowerOffToFlashJointIdsRequest() {
  const bool requested = powerOffToFlashJointIdsRequested_;
  powerOffToFlashJointIdsRequested_ = false;
  return requested;
}

// The copy is assembled locally and stored in one step, so a reader does not get modes from one
// cycle with positions from another. A field added to PublishedState must be filled here too, or
// readers see its default.
void Joints::publish() {
  PublishedState s;
  s.modes = modes_;
  s.previousModes = previousModes_;
  s.actualPositions = measured_;
  s.actualSpeeds = actualSpeeds_;
  s.actualAccelerations = actualAccelerations_;
  s.speedsFromPositions = speedsFromPositions_;
  s.actualCurrents = actualCurrents_;
  s.targetCurrents = targetCurrents_;
  s.minimumCurrents = minimumCurrents_;
  s.maximumCurrents = maximumCurrents_;
  s.gearTorsions = gearTorsions_;
  s.jointVoltages = jointVoltages_;
  s.jointTemperatures = jointTemperatures_;
  s.statusWord10 = statusWord10_;
  s.statusWord18 = statusWord18_;
  s.torquesFromCurrents = torquesFromCurrents_;
  s.targetPositions = targetPositions_;
  s.targetSpeeds = targetSpeeds_;
  s.targetAccelerations = targetAccelerations_;
  s.dynamicsTerms = dynamicsTerms_;
  s.currentWindow = currentWindow_;
  s.revolutionOffsets = revolutionOffsets_;
  s.activeCommandMode = activeMode_;
  s.requestedCommandMode = requestedMode_;
  s.moving = moving_;
  published_.store(s);
}

}  // namespace dev
