#pragma once
// dev::Joints: the six joint boards of the arm (bus nodes 1 to 6, joint
// index = node - 1), held by value in the arm's board set.
//
// Measured side, once per control cycle from the link's read:
//   receiveInputs takes the six joint status entries of the newest status
//   record into the measured arrays, counts cycles without a status (beyond
//   the lost-package limit the joint is NOT_RESPONDING), derives
//   accelerations and position speeds and re-synchronises the targets with
//   the arm when a joint enters IDLE, RUNNING or JOINT_BACKDRIVE.
// Command side, once per control cycle from the link's send:
//   a setter stores the runtime's setpoint, fillJointCommand turns it into
//   the two target sets and the feed-forward terms and writes the joint part
//   of the cycle's robot command; sendSpecialCommands and sendParameter send
//   the joints' pending special commands and parameters.
//
// Everything above runs on the control-cycle thread and allocates nothing.
// Readers on other threads take getPublishedState(), a whole copy published
// at the end of receiveInputs and of fillJointCommand.

#include <array>
#include <cstdint>
#include <utility>

#include "driverH5/dev/RobotCommand.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {
class IDhConf;
class IJointConf;
class ILastConf;
class JointModel;
}  // namespace configuration

namespace kinematics {
class Dynamics;
}

namespace lowlevelinterface {
class DataSender;
struct JointStatusEntry;
struct RobotControlDataRx;
}  // namespace lowlevelinterface

namespace dev {

class IMotionFilter;
class RobotArm;

// Which joints take part in a revolution-offset change.
class IJointSelection {
 public:
  virtual ~IJointSelection() = default;
  virtual bool isSelected(int joint) const = 0;
};

// Every joint takes part.
class AllJointsSelection : public IJointSelection {
 public:
  bool isSelected(int) const override { return true; }
};

// A fixed set of joints.
class JointMaskSelection : public IJointSelection {
 public:
  explicit JointMaskSelection(const std::array<bool, 6>& mask) : mask_(mask) {}
  bool isSelected(int joint) const override { return joint >= 0 && joint < 6 && mask_[joint]; }

 private:
  std::array<bool, 6> mask_;
};

// Joint board mode codes.
namespace jointmode {
constexpr uint32_t UNDEFINED = 0;
constexpr uint32_t NOT_RESPONDING = 1;
constexpr uint32_t CRITICAL_FAULT = 232;
constexpr uint32_t JOINT_BRAKE_FAILURE_IDLE = 233;
constexpr uint32_t JOINT_PARKING_IN_VIOLATION = 234;
constexpr uint32_t RESET = 235;
constexpr uint32_t JOINT_PARKING = 236;
constexpr uint32_t JOINT_BRAKE_FAILURE = 237;
constexpr uint32_t JOINT_BACKDRIVE = 238;
constexpr uint32_t POWER_OFF = 239;
constexpr uint32_t JOINT_READY_FOR_POWER_OFF = 240;
constexpr uint32_t SELF_DIAGNOSTIC = 245;
constexpr uint32_t JOINT_BRAKE_RELEASE = 246;
constexpr uint32_t BOOTING = 247;
constexpr uint32_t VIOLATION = 251;
constexpr uint32_t FAULT = 252;
constexpr uint32_t RUNNING = 253;
constexpr uint32_t IDLE = 255;
}  // namespace jointmode

// Command mode bytes of the joint command.
namespace jointcommandmode {
constexpr uint8_t ESTIMATED_ACCELERATION = 139;  // 0x8B
constexpr uint8_t ACCELERATION_GIVEN = 171;      // 0xAB
constexpr uint8_t ACCELERATION_DIRECT = 239;     // 0xEF
constexpr uint8_t TORQUE = 136;                  // 0x88
constexpr uint8_t POSITION_ONLY = 8;             // 0x08
}  // namespace jointcommandmode

class Joints {
 public:
  using Array6 = math::Vector6d;
  using Modes = std::array<uint32_t, 6>;
  using DriverMessageQueue = utility::MessageQueue2<message::RobotDriverMessage>;

  static constexpr uint32_t kDefaultLostPackageLimit = 400;
  static constexpr double kSpecialCommandSpacing = 0.005;
  static constexpr int32_t kParameterCommand = 39;
  static constexpr int32_t kZeroCommand = 15;
  static constexpr int32_t kRunCommand = 4;
  static constexpr int32_t kBackdriveCommand = 3;
  static constexpr int32_t kParkCommand = 26;
  static constexpr int32_t kPowerOffCommand = 27;
  static constexpr int32_t kBootWithSerialCommand = 42;
  static constexpr int32_t kBootCommand = 8;
  // Magnitude of an actual speed above which the arm counts as moving.
  static constexpr double kMovingSpeed = 0.05;

  // The copy of the state that other threads read.
  struct PublishedState {
    Modes modes{};
    Modes previousModes{};
    math::Q actualPositions;
    Array6 actualSpeeds{};
    Array6 actualAccelerations{};
    Array6 speedsFromPositions{};
    Array6 actualCurrents{};
    Array6 targetCurrents{};
    Array6 minimumCurrents{};
    Array6 maximumCurrents{};
    Array6 gearTorsions{};
    Array6 jointVoltages{};
    Array6 jointTemperatures{};
    Array6 statusWord10{};
    Array6 statusWord18{};
    Array6 torquesFromCurrents{};
    std::array<math::Q, 2> targetPositions{};
    std::array<Array6, 2> targetSpeeds{};
    std::array<Array6, 2> targetAccelerations{};
    // Dynamics terms 1 to 7; the sixth is the target moment.
    std::array<Array6, 7> dynamicsTerms{};
    Array6 currentWindow{};
    std::array<int32_t, 6> revolutionOffsets{};
    uint8_t activeCommandMode = jointcommandmode::ESTIMATED_ACCELERATION;
    uint8_t requestedCommandMode = jointcommandmode::ESTIMATED_ACCELERATION;
    bool moving = false;
  };

  // All references must outlive the object; lastConf and driverMessages may
  // be null (no last-seen positions written, failures not reported).
  Joints(kinematics::Dynamics& dynamics, configuration::IJointConf& jointConf, IMotionFilter& motionFilter,
         configuration::JointModel& jointModel, configuration::ILastConf* lastConf,
         DriverMessageQueue* driverMessages, uint32_t lostPackageLimit = kDefaultLostPackageLimit,
         int32_t constructionValue = 1);
  Joints(const Joints&) = delete;
  Joints& operator=(const Joints&) = delete;
  ~Joints();

  // ---- measured side, per cycle ----------------------------------------------
  void receiveInputs(const lowlevelinterface::JointStatusEntry (&entries)[6], const configuration::IDhConf& dh);
  void receiveInputs(const lowlevelinterface::RobotControlDataRx& record, const configuration::IDhConf& dh);
  // True when a code went out in this call.
  bool sendSpecialCommands(lowlevelinterface::DataSender& sender);
  bool sendParameter(lowlevelinterface::DataSender& sender);

  // ---- special-command requests ------------------------------------------------
  void setZeroCommand(int joint, int32_t code);
  void gotoRunning();
  void gotoRunning(int joint);
  void gotoBackdrive();
  void gotoBackdrive(int joint);
  void gotoIdle();
  void gotoIdle(int joint);
  void powerOff();
  int32_t getSpecialCommand(int joint) const;

  // ---- parameters: joint 0..5, otherwise std::out_of_range ------------------------
  void setJointParameter(size_t joint, int32_t parameterId, double value);
  std::pair<int32_t, double> getJointParameter(size_t joint) const;

  // ---- predicates -------------------------------------------------------------------
  bool allPoweredDown() const;
  bool allConfiguredJointsPowered() const;

  // ---- revolution offsets ----------------------------------------------------------
  std::array<int32_t, 6> getRevolutionOffsets() const;
  void setRevolutionOffsets(const std::array<int32_t, 6>& offsets, const IJointSelection& selection);
  void shiftRevolutionOffsets(const std::array<int32_t, 6>& deltas, const IJointSelection& selection);
  void clearRevolutionOffsets();

  // ---- other --------------------------------------------------------------------------
  void reportCommunicationFailures();
  void requestPowerOffToFlashJointIds() { powerOffToFlashJointIdsRequested_ = true; }
  bool takePowerOffToFlashJointIdsRequest();

  // ---- command side: setters ---------------------------------------------------------
  void setTarget(const math::Q& position, const Array6& speeds, bool newTarget);
  void setTargetWithAcceleration(const math::Q& position, const Array6& speeds, const Array6& accelerations,
                                 bool newTarget);
  void setTargetWithAccelerationDirect(const math::Q& position, const Array6& speeds, const Array6& accelerations,
                                       bool newTarget);
  void setTargetSpeeds(const Array6& speeds, bool newTarget);
  void setTargetWithTorques(const math::Q& position, const Array6& speeds, const Array6& torques, bool newTarget);
  void setTargetWithTorques(const math::Q& position, const Array6& speeds, const Array6& torques, bool bit7,
                            bool newTarget);

  // ---- command side: per cycle --------------------------------------------------------
  // The arm gives the payload and the wrench its force/torque model holds.
  bool fillJointCommand(controldatabridge::RobotCommand& command, controldatabridge::IForceLimitation& compliance,
                        const RobotArm& arm, bool limitAccelerationsOff);
  bool fillJointCommand(controldatabridge::RobotCommand& command, controldatabridge::IForceLimitation& compliance,
                        const configuration::PayloadData& payload, const math::Vector6d& tcpWrench,
                        bool limitAccelerationsOff);
  void takeTargetsFromCommand(const controldatabridge::RobotCommand& command);
  // The bus is lost: no command reaches the joints, which stop by
  // themselves, and nothing measures them. The targets stay at those the
  // last cycle before the loss published (what its read left, found by its
  // fill; the target that fill sent, or one the runtime steps to meanwhile,
  // is not taken; before any fill, the current ones), with zero speeds and
  // accelerations, and the actual speeds and accelerations read 0, so that
  // no motion is published that nothing carries out or measured.
  void holdStill();
  // The bus answers again: a later loss holds the targets of its own start.
  void releaseHold() { holding_ = false; }
  // The boards' modes become UNDEFINED (a lost bus: what they reported
  // is the old arm's; the next status of each board sets its mode again).
  void forgetModes();

  // ---- accessors (control-cycle thread) -------------------------------------------
  const Modes& getJointModes() const { return modes_; }
  const Modes& getPreviousJointModes() const { return previousModes_; }
  const math::Q& getActualPositions() const { return measured_; }
  const Array6& getActualSpeeds() const { return actualSpeeds_; }
  const Array6& getActualAccelerations() const { return actualAccelerations_; }
  const Array6& getSpeedsFromPositions() const { return speedsFromPositions_; }
  const Array6& getJointVector() const { return actualCurrents_; }
  const Array6& getActualCurrents() const { return actualCurrents_; }
  const Array6& getTargetCurrents() const { return targetCurrents_; }
  const Array6& getMinimumCurrents() const { return minimumCurrents_; }
  const Array6& getMaximumCurrents() const { return maximumCurrents_; }
  const Array6& getGearTorsions() const { return gearTorsions_; }
  const Array6& getJointVoltages() const { return jointVoltages_; }
  const Array6& getJointTemperatures() const { return jointTemperatures_; }
  const Array6& getStatusWord10() const { return statusWord10_; }
  const Array6& getStatusWord18() const { return statusWord18_; }
  const Array6& getTorquesFromCurrents() const { return torquesFromCurrents_; }
  const std::array<uint32_t, 6>& getLostPackageCounters() const { return lostPackages_; }

  // Target type 0 or 1; any other raises std::invalid_argument "Invalid target type".
  const math::Q& getTargetPositions(int type) const;
  const Array6& getTargetSpeeds(int type) const;
  const Array6& getTargetAccelerations(int type) const;
  // The console's name for the target speeds.
  const Array6& getTargetVelocities(int type) const { return getTargetSpeeds(type); }
  const Array6& getDynamicsTerm1() const { return dynamicsTerms_[0]; }
  const Array6& getDynamicsTerm2() const { return dynamicsTerms_[1]; }
  const Array6& getDynamicsTerm3() const { return dynamicsTerms_[2]; }
  const Array6& getDynamicsTerm4() const { return dynamicsTerms_[3]; }
  const Array6& getDynamicsTerm5() const { return dynamicsTerms_[4]; }
  const Array6& getTargetMoment() const { return dynamicsTerms_[5]; }
  const Array6& getDynamicsTerm7() const { return dynamicsTerms_[6]; }
  const Array6& getCurrentWindow() const { return currentWindow_; }
  uint8_t getActiveCommandMode() const { return activeMode_; }
  uint8_t getRequestedCommandMode() const { return requestedMode_; }
  bool isMoving() const { return moving_; }
  bool isNewTargetPending() const { return newTarget_; }
  const math::Q& getCommandedPosition() const { return commandedPosition_; }

  // ---- other threads ----------------------------------------------------------------
  PublishedState getPublishedState() const { return published_.load(); }

  // The per-process "seen" flags start true; tests set them back.
  static void resetSeenFlagsForTest();

 private:
  void updateAccelerations();
  void updateMeasuredPositions(const math::Q& raw);
  void resetTargetsOnModeChange();
  void storeLastSeenOnPowerUp();
  void gotoIdleOne(int joint);
  bool gateOpen() const;
  void computeFeedForward(controldatabridge::IForceLimitation& compliance,
                          const configuration::PayloadData& payload, const math::Vector6d& wrench);
  void recomputeFeedForwardAtTarget(const Array6& accelerations, const configuration::PayloadData& payload,
                                    const math::Vector6d& wrench);
  void clampTargetMoment(double factor);
  void publish();

  // Configuration and collaborators (not owned).
  kinematics::Dynamics& dynamics_;
  configuration::IJointConf& jointConf_;
  IMotionFilter& motionFilter_;
  configuration::JointModel& jointModel_;
  configuration::ILastConf* lastConf_;
  DriverMessageQueue* driverMessages_;
  const uint32_t lostPackageLimit_;
  const int32_t constructionValue_;

  // Measured side.
  math::Q measured_;
  std::array<int32_t, 6> revolutionOffsets_{};
  Array6 statusWord18_{};
  Array6 speedsFromPositions_{};
  Array6 actualSpeeds_{};
  Array6 previousActualSpeeds_{};
  Array6 statusWord10_{};
  Array6 actualAccelerations_{};
  Array6 torquesFromCurrents_{};
  Array6 actualCurrents_{};
  Array6 targetCurrents_{};
  Array6 minimumCurrents_{};
  Array6 maximumCurrents_{};
  Array6 gearTorsions_{};
  Array6 jointVoltages_{};
  Array6 jointTemperatures_{};
  Modes modes_{};
  Modes previousModes_{};
  std::array<uint32_t, 6> lostPackages_{};
  std::array<int32_t, 6> pendingCommands_{};
  std::array<int32_t, 6> pendingParameterIds_{};
  Array6 pendingParameterValues_{};
  bool powerOffToFlashJointIdsRequested_ = false;
  Array6 lastCommandTimes_{};

  // Command side.
  std::array<math::Q, 2> targetPositions_{};
  std::array<Array6, 2> targetSpeeds_{};
  std::array<Array6, 2> targetAccelerations_{};
  bool previousAccelerationGiven_ = false;
  std::array<Array6, 7> dynamicsTerms_{};
  Array6 currentWindow_{};
  uint8_t requestedMode_ = jointcommandmode::ESTIMATED_ACCELERATION;
  uint8_t activeMode_ = jointcommandmode::ESTIMATED_ACCELERATION;
  bool newTarget_ = false;
  math::Q commandedPosition_;
  Array6 commandedSpeeds_{};
  Array6 commandedTorques_{};
  Array6 commandedAccelerations_{};
  bool moving_ = false;
  // The targets held while the bus is lost (holdStill), and the targets the
  // last fill found: those the cycle's read left, which its client packages
  // carried (they are collected between the read and the fill).
  bool holding_ = false;
  std::array<math::Q, 2> heldTargets_{};
  std::array<math::Q, 2> targetsLastPublished_{};
  bool filled_ = false;

  configuration::SeqLock<PublishedState> published_;
};

}  // namespace dev
