/*
 * Lets safety code run without hardware by standing in for the interfaces it reads from and writes
 * to. A test sets public fields on the fakes, runs the code under test, and the getters hand those
 * values back unchanged or as a simple derived answer. Traffic in the other direction is kept in
 * vectors, one for limit switches and one for transmitted records. Raw status bytes are assembled
 * by chained setters and wrapped in a data record, while register access goes through real files.
 * A value set on a fake stays until something sets it again, so steps within a test build on each
 * other.
 */
#pragma once
// Test doubles for the safety control board and the safety mode handling:
// configuration fakes, a settable board face, watched boards and a teach
// pendant, a setup that records limit switches, a sender that records the
// messages it is given, processor status messages and register files.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driverH5/dev/IArmStatus.h"
#include "driverH5/dev/IDeviceModeAccessor.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISCBSafety.h"
#include "driverH5/dev/ITPInput.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/safety/Setup.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/configuration/IBaseFilterBoardConf.h"
#include "vkcontrol/configuration/IFanControlConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/IToolConf.h"

namespace scbtest {

// The joint count is derived from the presence flags, so the two answers stay in step. The
// parameter array is separate: a joint marked absent still has its entry, and getJoint still
// returns it.
class FakeJointConf : public configuration::IJointConf {
 public:
  std::array<bool, 6> present{true, true, true, true, true, true};
  bool isJointPresent(int i) const override { return present[static_cast<size_t>(i)]; }
  int32_t getNumberOfJoints() const override {
    int n = 0;
    // Clearing present[2] and present[5], for example, gives 4, while index 4 is still a present
    // joint. The count is therefore no upper bound for the indexes in use.
    for (bool p : present) n += p ? 1 : 0;
    return n;
  }
  JointParameters* getJoints() override { return joints; }
  // Points into this object, so writes through the pointer show in later calls, and the pointer
  // must not outlive the fake. The index must be 0 to 5.
  JointParameters* getJoint(int i) override { return &joints[i]; }
  const JointParameters* getJoint(int i) const override { return &joints[i]; }
  double getDefaultJointSpeed() const override { return 1.0; }
  double getDefaultJointAcceleration() const override { return 1.0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  math::Vector6d getJointSpeedLimits() const override { return {}; }
  math::Vector6d getJointAccelerationLimits() const override { return {}; }
  math::Vector6d getJointTorqueLimits() const override { return {}; }
  void writeMotorConstantsToFile(const std::string&) override {}
  JointParameters joints[6];
};

class FakeToolConf : public configuration::IToolConf {
 public:
  int32_t ignoreMissing = 0;
  double getDefaultToolSpeed() const override { return 0.25; }
  double getDefaultToolAcceleration() const override { return 1.2; }
  double getEquivalentRadius() const override { return 0.1; }
  int32_t getIgnoreMissingTool() const override { return ignoreMissing; }
};

class FakeBfbConf : public configuration::IBaseFilterBoardConf {
 public:
  bool ignoreMissing = false;
  bool ignoreMissingBaseFilterBoard() const override { return ignoreMissing; }
};

// The stored values are returned as they are (0 included), so a test sees
// the board's own fallbacks.
class FakeFanConf : public configuration::IFanControlConf {
 public:
  float resistance = 0, averageTime = 5, rampUpTime = 1, rampDownTime = 50, warning = 0, stop = 0;
  std::vector<int32_t> types{1};
  bool ignoreType = false;
  float getEnergyEaterResistance(bool) const override { return resistance; }
  float getEnergyEaterAverageTime() const override { return averageTime; }
  float getFanRampUpTime() const override { return rampUpTime; }
  float getFanRampDownTime() const override { return rampDownTime; }
  const std::vector<int32_t>& getEnergyEaterTypes() const override { return types; }
  bool getIgnoreEnergyEaterType() const override { return ignoreType; }
  float getScbWarningTemperature(bool) const override { return warning; }
  float getScbStopTemperature(bool) const override { return stop; }
};

class FakeLinkConf : public configuration::ILinkConf {
 public:
  math::Vector3d gravity{0.0, 0.0, 9.82};
  math::Vector6d getMasses() const override { return {}; }
  math::Vector3d getGravity() const override { return gravity; }
  std::array<math::Vector3d, 6> getCentersOfMass() const override { return {}; }
  std::array<math::Matrix3d, 6> getInertiaMatrices() const override { return {}; }
  void setGravity(const math::Vector3d& g) override { gravity = g; }
};

// By default no stop, fault or input is reported and the limit state is 0. A bit set in a stop
// byte, or a flag set in faultFlags, stays until the test clears it.
class FakeBoard : public dev::ISCBSafety {
 public:
  int32_t operationalMode = 0, limitState = 0;
  bool operationalModeInput = false, enablingInput = false;
  std::array<bool, 3> inputFlags{}, faultFlags{};
  uint8_t emergency = 0, safeguard = 0, enabling = 0;
  int32_t getOperationalMode() const override { return operationalMode; }
  bool isOperationalModeInputActive() const override { return operationalModeInput; }
  bool isThreePositionEnablingInputActive() const override { return enablingInput; }
  int32_t getLimitState() const override { return limitState; }
  std::array<bool, 3> getSafetyInputFlags() const override { return inputFlags; }
  std::array<bool, 3> getFaultFlags() const override { return faultFlags; }
  uint8_t getEmergencyStopFlags() const override { return emergency; }
  uint8_t getSafeguardStopFlags() const override { return safeguard; }
  uint8_t getThreePositionEnablingStopFlags() const override { return enabling; }
};

class FakeDevice : public dev::IDeviceModeAccessor {
 public:
  // 255 is the resting value: the handler tests expect a fault for 252 and 232, but none while a
  // device stays at 255.
  int32_t mode = 255;
  int32_t getDeviceMode() const override { return mode; }
};

class FakeTP : public dev::ITPInput {
 public:
  int32_t inputType = 0;
  bool flag2 = false;
  int32_t getInputType() const override { return inputType; }
  // Derived from inputType, so setting that field to 2 changes both answers together; flag2 is
  // independent of it.
  bool isThreePositionEnablingType() const override { return inputType == 2; }
  bool getStatusFlag0() const override { return false; }
  bool getStatusFlag2() const override { return flag2; }
};

class FakeArm : public dev::IArmStatus {
 public:
  math::Q positions;
  math::Vector6d speeds;
  math::Q getActualJointPositions() override { return positions; }
  math::Vector6d getTargetJointSpeeds(int) override { return speeds; }
};

// A robot mode fixed by the test.
class FixedRobotMode : public dev::IRobotMode {
 public:
  // One number drives the mode queries below, and the single-mode ones test distinct values, so at
  // most one of those is true. The default 7 makes isRunning true, and with it the three group
  // queries.
  int32_t mode = 7;
  int32_t getReportedMode() const override { return mode; }
  int32_t getInternalMode() const override { return mode; }
  bool isNoController() const override { return mode == -1; }
  bool isDisconnected() const override { return mode == 0; }
  bool isConfirmSafety() const override { return mode == 1; }
  bool isPowerOff() const override { return mode == 3; }
  bool isBooting() const override { return mode == 2; }
  bool isArmBooting() const override { return mode == 10; }
  bool isPowerOn() const override { return mode == 4; }
  bool isIdle() const override { return mode == 5; }
  bool isBackdrive() const override { return mode == 6; }
  bool isRunning() const override { return mode == 7; }
  bool isUpdating() const override { return mode == 8; }
  bool isArmUpdating() const override { return mode == 11; }
  bool isPoweringOff() const override { return mode == 9; }
  // Modes 8 and 9 are left out although they lie between accepted values. 10 and 11 count here,
  // while isIdleToRunning rejects them.
  bool isPoweredOnOrArmActive() const override {
    return mode == 4 || mode == 5 || mode == 6 || mode == 7 || mode == 10 || mode == 11;
  }
  bool isIdleToRunning() const override { return mode == 5 || mode == 6 || mode == 7; }
  bool isArmBootingOrIdleToRunning() const override { return mode == 10 || isIdleToRunning(); }
  // Does not follow mode: it stays true even for mode 0, so this fake cannot show a joint that
  // lags behind.
  bool areAllJointsIdleOrRunning() const override { return true; }
};

// Records every limit switch the collection asks for.
class RecordingSetup : public safety::Setup {
 public:
  RecordingSetup() : safety::Setup(nullptr) {}
  // The request is recorded and then passed on, so the base class still handles it. Repeats are
  // kept: two requests for mode 2 leave {2, 2}, which lets a test detect a redundant switch.
  void updateActiveLimits(int32_t mode) override {
    calls.push_back(mode);
    safety::Setup::updateActiveLimits(mode);
  }
  void setIo(const safety::SafetyIOConfiguration& io) { setSafetyIOConfiguration(&io); }
  std::vector<int32_t> calls;
};

// Records the messages handed to it; nothing reaches a device.
class RecordingSender : public lowlevelinterface::BasicDataSender {
 public:
  void disconnect() override {}
  void connect() override {}
  bool connectIfNot() override { return true; }
  // Stores a copy, so later changes to the caller's record do not alter what was recorded.
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    sent.push_back(record);
    return 0;
  }
  // Packages are accepted but not kept, so they leave no entry in sent.
  int transmit(const lowlevelinterface::serdes::Package&) override { return 0; }
  std::vector<lowlevelinterface::RobotDataData> sent;
};

// One processor status message (39 bytes) as the board sends it.
struct StatusMessage {
  // Zero-filled, so an offset the test does not set reads as 0, apart from byte 0, which the
  // constructor sets to 3.
  uint8_t bytes[39] = {};
  StatusMessage() { bytes[0] = 3; }
  StatusMessage& mainState(uint8_t raw) { return set(1, raw); }
  StatusMessage& limitState(uint8_t v) { return set(2, v); }
  StatusMessage& robotState(uint8_t v) { return set(3, v); }
  StatusMessage& safetyState(uint8_t v) { return set(4, v); }
  // Returns the message itself so that setters can be chained, as in
  // StatusMessage().robotState(7).safetyState(1). The offset must be below 39.
  StatusMessage& set(size_t offset, uint8_t v) {
    bytes[offset] = v;
    return *this;
  }
  // The float goes in with the byte order of the host. memcpy allows an offset that is not a
  // multiple of 4; the last usable one is 35, since 35 + 4 = 39.
  StatusMessage& setFloat(size_t offset, float v) {
    std::memcpy(bytes + offset, &v, 4);
    return *this;
  }
  // Low byte first on any host: setU16(10, 0x1234) puts 0x34 at 10 and 0x12 at 11. The last usable
  // offset is 37.
  StatusMessage& setU16(size_t offset, uint16_t v) {
    bytes[offset] = static_cast<uint8_t>(v);
    bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  // A smaller length gives a truncated message: 20 writes bytes 0 to 19. A larger one is cut to
  // 39, so nothing beyond the array is read.
  lowlevelinterface::RobotDataData record(uint32_t sourceDevice, uint32_t length = 39) const {
    lowlevelinterface::RobotDataData r(0, 8, 3);
    r.setSourceDevice(sourceDevice);
    r.setSourceNode(0);
    r.writeBytes(bytes, length < 39 ? length : 39);
    return r;
  }
};

// A 64-byte register space in a file of the test folder, opened by a
// reader and a writer.
struct RegisterFiles {
  // Members are constructed in declaration order, so both files are written before the readers and
  // the writer receive their paths. A path moved below its reader would be used before it is
  // constructed.
  std::string statusPath = vktest::writeFile("regs/status", std::string(64, '\0'));
  std::string configPath = vktest::writeFile("regs/config", std::string(64, '\0'));
  lowlevelinterface::charinterface::RegisterReader status{statusPath};
  lowlevelinterface::charinterface::RegisterWriter config{configPath};
  // Opens the config file a second time, so a check reads what is in the file and does not depend
  // on the writer.
  lowlevelinterface::charinterface::RegisterReader configReadBack{configPath};
  RegisterFiles() {
    status.open();
    config.open();
    configReadBack.open();
  }
  // The status member can only read, so a temporary writer on the same file plays the part of the
  // board. The four bytes go in as they lie in host memory.
  void writeStatusWord(uint32_t offset, uint32_t value) {
    lowlevelinterface::charinterface::RegisterWriter w(statusPath);
    w.open();
    w.writeData(offset, &value, 4);
  }
  std::vector<uint8_t> readConfig(uint32_t offset, size_t size) {
    // The result has size elements however much readData delivers; elements it does not fill stay
    // 0.
    std::vector<uint8_t> out(size);
    configReadBack.readData(offset, out.data(), size);
    return out;
  }
};

}  // namespace scbtest
