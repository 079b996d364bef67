/*
 * Lets tests run the arm code without hardware: getters answer from plain fields, and commands
 * turn into text lines in one shared log. The two sides are not connected. A command changes no
 * value that a getter returns, so a test that needs the arm to react must set the fields itself,
 * for instance from the link's onCall hook. The fakes keep references to the log and ArmDevices
 * refers to the fakes, so a FakeArm must outlive whatever uses its devices.
 */
#pragma once
// Recording fakes of every interface of the arm seam, and FakeArm, which
// holds one of each and hands them out as ArmDevices. Read-side values are
// public fields a test sets; every write and every link operation is
// recorded as one line ("resetStates", "setZeroCommand 2 8", ...) in the
// order of the calls. The fakes are driven from one thread (the control
// thread of a test), like the real devices.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "armconsole/arm/ArmInterfaces.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"

namespace logger {
namespace arm {
namespace test {

// The calls of all fakes of one FakeArm, in order.
// Filled by the control thread and by the Logger's board restart thread.
class CallLog {
 public:
  // Takes the line by value and moves it in, so a temporary built by the caller is not copied
  // again.
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can compare it while another thread goes on
  // adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lets a test forget the lines of its setup and check only what a later step records.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Compares whole lines, arguments included: "gotoIdle" does not count "gotoIdle 5".
  size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line ? 1 : 0;
    return n;
  }

 private:
  // Mutable because the const readers lock it too. It also makes CallLog, and with it FakeArm,
  // impossible to copy, so a fake cannot end up writing to the log of another FakeArm.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Only the boot state can be set. The node list is empty and the lookups give null for every id,
// so code under test takes its "no node" paths here.
class FakeBootStatusProvider : public bootloader::IBootloaderStatusProvider {
 public:
  int32_t bootState = 4;
  int32_t getBootState() override { return bootState; }
  bootloader::BootNodeList getBootNodes() override { return {}; }
  std::shared_ptr<bootloader::IBootNodeData> getBootNode(uint8_t) override { return nullptr; }
  std::shared_ptr<bootloader::BootDevice> getBootDevice(uint8_t, int32_t) override { return nullptr; }
  double getUpdateProgress() override { return 0.0; }
};

// A boot entry whose devices have the given states (-1: no device).
class FakeBootNode : public bootloader::IBootNodeData {
 public:
  // Each state becomes one entry in the same order, and any negative state a null one. {4, -1, 4}
  // gives three entries with null in the middle, so device indices keep their meaning.
  explicit FakeBootNode(std::vector<int32_t> states) {
    for (int32_t s : states) devices.push_back(s < 0 ? nullptr : std::make_shared<bootloader::BootDevice>(s));
  }
  uint8_t getNetworkId() const override { return 0; }
  uint32_t getBoardType() const override { return 0; }
  // Fixed, and not derived from the states of the devices.
  int32_t getState() const override { return 4; }
  // The vector is a copy but the pointers are shared, so callers see the same BootDevice objects
  // as the test.
  std::vector<std::shared_ptr<bootloader::BootDevice>> getDevices() const override { return devices; }
  std::vector<std::shared_ptr<bootloader::BootDevice>> devices;
};

// The one fake with a hook: each operation goes through record, which logs the line and then calls
// onCall. Queries such as isBusLost and getBootEntry are not recorded, so polling them does not
// disturb an exact comparison of the log.
class FakeLink : public ILink {
 public:
  explicit FakeLink(CallLog& log) : log_(log) {}
  // The comma operator records the call and then yields true, so opening succeeds every time.
  bool open() override { return record("open"), true; }
  void read() override { record("read"); }
  // The cycle number is part of the line, so count("send 3") finds one particular cycle, while
  // count("send") finds none.
  void send(int32_t cycle) override { record("send " + std::to_string(cycle)); }
  void close() override { record("close"); }
  void stopBlockAndFlush() override { record("stopBlockAndFlush"); }
  void restart() override { record("restart"); }
  void setFolder(const std::string& folder) override { record("setFolder " + folder); }
  void resetStates() override { record("resetStates"); }
  void gotoPowerOff() override { record("gotoPowerOff"); }
  void zeroAllJoints() override { record("zeroAllJoints"); }
  // The std::string is needed, since two character pointers cannot be added. Flags are written as
  // 1 or 0 throughout these fakes.
  void setBrakeFailurePowerOff(bool value) override { record(std::string("setBrakeFailurePowerOff ") + (value ? "1" : "0")); }
  void resetTpUsb() override { record("resetTpUsb"); }
  void requestAppInfo() override { record("requestAppInfo"); }
  void rebootBoards() override { record("rebootBoards"); }
  void sendSpecialCommand81() override { record("sendSpecialCommand81"); }
  void sendSpecialCommand88() override { record("sendSpecialCommand88"); }
  bool sendSpecialCommand83(int8_t node, uint8_t argument) override {
    // to_string promotes the two byte-sized arguments to int, so node 4 with argument 0 reads "4
    // 0" and not as raw characters.
    record("sendSpecialCommand83 " + std::to_string(node) + " " + std::to_string(argument));
    return true;
  }
  // Index 0 gives whatever the test has put in bootEntry, which may be null; all other indices
  // give null.
  std::shared_ptr<bootloader::IBootNodeData> getBootEntry(uint8_t index) override {
    return index == 0 ? bootEntry : nullptr;
  }
  // Refers to the member below, so a test can change boot.bootState at any time and the next query
  // sees it.
  bootloader::IBootloaderStatusProvider& getBootStatusProvider() override { return boot; }
  bool isBusLost() override { return busLost; }

  FakeBootStatusProvider boot;
  // What isBusLost answers (a test sets it, for instance from onCall).
  bool busLost = false;
  // What getBootEntry(0) answers (none by default).
  std::shared_ptr<bootloader::IBootNodeData> bootEntry;
  // Called with every recorded line, after it is recorded (a test's arm
  // reacting to its commands).
  std::function<void(const std::string&)> onCall;

 private:
  // The log gets a copy because the hook still needs the text. The log's lock is released before
  // the hook runs, so the hook may read the log or call the link again. Such a nested call comes
  // back through here, so a hook that answers a line with the same operation needs a condition
  // that ends it.
  void record(std::string line) {
    log_.add(line);
    if (onCall) onCall(line);
  }
  CallLog& log_;
};

// Commands only leave a line: gotoRunning, for example, does not change modes. A test that expects
// a joint to follow has to set modes itself.
class FakeJoints : public IJoints {
 public:
  explicit FakeJoints(CallLog& log) : log_(log) {}
  Modes getJointModes() const override { return modes; }
  // The argument is ignored here and in getTargetVelocities: every value gets the same answer.
  math::Q getTargetPositions(int) const override { return targetPositions; }
  Array6 getTargetVelocities(int) const override { return targetVelocities; }
  math::Q getActualPositions() const override { return actualPositions; }
  Array6 getActualSpeeds() const override { return actualSpeeds; }
  Array6 getActualCurrents() const override { return actualCurrents; }
  Array6 getTargetCurrents() const override { return targetCurrents; }
  Array6 getMotorTemperatures() const override { return motorTemperatures; }
  void setTargetSpeeds(const Array6& speeds, bool newTarget) override {
    // Kept even when nothing is recorded, so a test can look at the last speeds without filling
    // the log.
    lastSpeeds = speeds;
    // The line holds only the newTarget flag; the speeds themselves are in lastSpeeds. It is off
    // by default because a line for each call would get in the way of tests that compare the whole
    // log.
    if (recordSpeeds) log_.add(std::string("setTargetSpeeds ") + (newTarget ? "1" : "0"));
  }
  // Joint and code are written as given: joint 2 with code 8 becomes "setZeroCommand 2 8".
  void setZeroCommand(int joint, int32_t code) override {
    log_.add("setZeroCommand " + std::to_string(joint) + " " + std::to_string(code));
  }
  void gotoRunning(int joint) override { log_.add("gotoRunning " + std::to_string(joint)); }
  void gotoBackdrive(int joint) override { log_.add("gotoBackdrive " + std::to_string(joint)); }
  void gotoIdle(int joint) override { log_.add("gotoIdle " + std::to_string(joint)); }

  Modes modes{};
  math::Q targetPositions;
  Array6 targetVelocities{};
  math::Q actualPositions;
  Array6 actualSpeeds{};
  Array6 actualCurrents{};
  Array6 targetCurrents{};
  Array6 motorTemperatures{};
  Array6 lastSpeeds{};
  // True: setTargetSpeeds is recorded too.
  bool recordSpeeds = false;

 private:
  CallLog& log_;
};

// The buttons, the mode and the temperature are independent fields, so a test can build any
// combination of them.
class FakeTeachPendant : public ITeachPendant {
 public:
  explicit FakeTeachPendant(CallLog& log) : log_(log) {}
  int32_t getMode() const override { return mode; }
  int32_t getKind() const override { return kind; }
  bool isEmergencyStopPressed() const override { return emergencyStop; }
  bool isFreedrivePressed() const override { return freedrive; }
  bool isEnablingDeviceActive() const override { return enablingDevice; }
  float getTemperature() const override { return temperature; }
  // Keeps no on or off state: two toggles leave two equal lines.
  void toggleResetTest() override { log_.add("toggleResetTest"); }

  int32_t mode = 0;
  int32_t kind = 0;
  bool emergencyStop = false;
  bool freedrive = false;
  bool enablingDevice = false;
  float temperature = 0.0f;

 private:
  CallLog& log_;
};

// Ports are recorded as they arrive, with no range check, so a test sees exactly which number the
// caller passed.
class FakeSafetyBoard : public ISafetyBoard {
 public:
  explicit FakeSafetyBoard(CallLog& log) : log_(log) {}
  int32_t getStatusValue() const override { return statusValue; }
  int32_t getSCBModeA() const override { return modeA; }
  int32_t getSCBModeB() const override { return modeB; }
  float getInputVoltage() const override { return inputVoltage; }
  float getTemperature() const override { return temperature; }
  float getRobotVoltage() const override { return robotVoltage; }
  float getRobotCurrent() const override { return robotCurrent; }
  // Port 7 with level true becomes "setStandardDigitalOutput 7 1".
  void setStandardDigitalOutput(unsigned port, bool level) override {
    log_.add("setStandardDigitalOutput " + std::to_string(port) + " " + (level ? "1" : "0"));
  }
  void setConfigurableDigitalOutput(unsigned port, bool level) override {
    log_.add("setConfigurableDigitalOutput " + std::to_string(port) + " " + (level ? "1" : "0"));
  }

  // The status value and the two modes are separate fields; setting one does not affect the
  // others.
  int32_t statusValue = 0;
  int32_t modeA = 0;
  int32_t modeB = 0;
  float inputVoltage = 0.0f;
  float temperature = 0.0f;
  float robotVoltage = 0.0f;
  float robotCurrent = 0.0f;

 private:
  CallLog& log_;
};

// Getters for the paired inputs and outputs mask the index, while the setters record it unmasked.
// A wrong index therefore shows up in the log but not in a value that was read.
class FakeTool : public ITool {
 public:
  explicit FakeTool(CallLog& log) : log_(log) {}
  int32_t getDeviceMode() const override { return deviceMode; }
  int32_t getDeviceModeA() const override { return deviceModeA; }
  int32_t getDeviceModeB() const override { return deviceModeB; }
  double getToolVoltage() const override { return voltage; }
  double getToolCurrent() const override { return current; }
  double getTemperature() const override { return temperature; }
  double getCoreTemperature() const override { return coreTemperature; }
  // to_string writes a double with six decimals, so an expected line must read "setToolVoltage
  // 24.000000".
  void setToolVoltage(double volts) override { log_.add("setToolVoltage " + std::to_string(volts)); }
  // The mask keeps the index within the two elements: 2 reads element 0 and 3 reads element 1.
  bool getDigitalInput(int i) const override { return digitalInputs[i & 1]; }
  bool getDigitalOutput(int i) const override { return digitalOutputs[i & 1]; }
  // Leaves digitalOutputs as it was, so getDigitalOutput goes on answering what the test has set.
  void setDigitalOutput(int i, bool level) override {
    log_.add("setDigitalOutput " + std::to_string(i) + " " + (level ? "1" : "0"));
  }
  int32_t getDigitalOutputMode(int i) const override { return digitalOutputModes[i & 1]; }
  void setDigitalOutputMode(int i, int32_t mode) override {
    log_.add("setDigitalOutputMode " + std::to_string(i) + " " + std::to_string(mode));
  }
  double getAnalogInput(int i) const override { return analogInputs[i & 1]; }
  int32_t getAnalogInputDomain(int i) const override { return analogInputDomains[i & 1]; }
  void setAnalogInputDomain(int i, int32_t domain) override {
    log_.add("setAnalogInputDomain " + std::to_string(i) + " " + std::to_string(domain));
  }
  int32_t isCommunicationInterfaceEnabled() const override { return communicationEnabled; }
  // The number is written as it is, not reduced to 1 or 0.
  void setCommunicationInterfaceEnabled(int32_t enabled) override {
    log_.add("setCommunicationInterfaceEnabled " + std::to_string(enabled));
  }
  SerialSettings getSerialSettings() const override { return serial; }
  // Only the baud rate goes into the line, so settings that differ elsewhere look the same in the
  // log. getSerialSettings still answers the serial field.
  void setSerialSettings(const SerialSettings& s) override {
    log_.add("setSerialSettings " + std::to_string(s.baudRate));
  }
  std::array<double, 3> getAccelerometer() const override { return accelerometer; }

  int32_t deviceMode = 0, deviceModeA = 0, deviceModeB = 0;
  double voltage = 0.0, current = 0.0, temperature = 0.0, coreTemperature = 0.0;
  std::array<bool, 2> digitalInputs{}, digitalOutputs{};
  std::array<int32_t, 2> digitalOutputModes{}, analogInputDomains{};
  std::array<double, 2> analogInputs{};
  int32_t communicationEnabled = 0;
  SerialSettings serial;
  std::array<double, 3> accelerometer{};

 private:
  CallLog& log_;
};

// Has no commands and so needs no log. The stop flags are not worked out from the inputs; a test
// that wants them to agree sets both.
class FakeImmi : public IImmi {
 public:
  int32_t getDeviceModeA() const override { return modeA; }
  int32_t getDeviceModeB() const override { return modeB; }
  uint32_t getInputA() const override { return inputA; }
  uint32_t getInputB() const override { return inputB; }
  bool isEmergencyStopActive() const override { return emergencyStop; }
  bool isSafeguardStopActive() const override { return safeguardStop; }

  int32_t modeA = 0, modeB = 0;
  uint32_t inputA = 0, inputB = 0;
  bool emergencyStop = false, safeguardStop = false;
};

class FakeBaseFilterBoard : public IBaseFilterBoard {
 public:
  int32_t getDeviceMode() const override { return mode; }
  LightColor getLightColor() const override { return light; }
  BaseFilterBoardStatus getStatus() const override { return status; }

  int32_t mode = 0;
  LightColor light;
  BaseFilterBoardStatus status;
};

// The two ends have their own fields, so with different values a test can tell when near and far
// are swapped.
class FakeCableExtenders : public ICableExtenders {
 public:
  CableModuleStatus getNearStatus() const override { return nearModule; }
  CableModuleStatus getFarStatus() const override { return farModule; }

  CableModuleStatus nearModule, farModule;
};

class FakeRobotMode : public IRobotModeSource {
 public:
  int32_t getMode() const override { return mode; }
  // Derived from the mode, so the two answers cannot contradict each other: 7 gives true, while 3,
  // 8 and 9 give false.
  bool isPowered() const override {
    return mode == 4 || mode == 5 || mode == 6 || mode == 7 || mode == 10 || mode == 11;
  }
  // A fresh fake is unpowered until the test sets another mode.
  int32_t mode = 3;
};

class FakeSafetyMode : public ISafetyModeSource {
 public:
  explicit FakeSafetyMode(CallLog& log) : log_(log) {}
  int32_t getSafetyMode() const override { return safetyMode; }
  // Recorded only: safetyMode stays as set, so a test that expects the stop to clear must change
  // it.
  void resetProtectiveStop() override { log_.add("resetProtectiveStop"); }
  void resetFaultAndViolation() override { log_.add("resetFaultAndViolation"); }
  int32_t safetyMode = 1;

 private:
  CallLog& log_;
};

// One fake of each, sharing one call log.
struct FakeArm {
  // Declared first because members are built in this order and destroyed in reverse: the fakes
  // below bind a reference to the log and must not outlive it.
  CallLog calls;
  FakeLink link{calls};
  FakeJoints joints{calls};
  FakeTeachPendant teachPendant{calls};
  FakeSafetyBoard safetyBoard{calls};
  FakeTool tool{calls};
  FakeImmi immi;
  FakeBaseFilterBoard baseFilterBoard;
  FakeCableExtenders cableExtenders;
  FakeRobotMode robotMode;
  FakeSafetyMode safetyMode{calls};

  ArmDevices devices() {
    // Matched by position, so the order must follow the fields of ArmDevices. The result refers to
    // these members, so values set later are seen through it.
    return ArmDevices{link, joints, teachPendant, safetyBoard, tool, immi, baseFilterBoard, cableExtenders,
                      robotMode, safetyMode};
  }
  // Sets joint j's measured angle (0 .. 2pi), revolution count and speed.
  void setMeasured(int j, double angle, int32_t revolutions, double speed) {
    // The three values are stored as given. An angle above one turn is not carried over into the
    // revolution count, and the speed is not derived from changes of the angle.
    joints.actualPositions.angles[j] = angle;
    joints.actualPositions.revolutions[j] = revolutions;
    joints.actualSpeeds[j] = speed;
  }
};

}  // namespace test
}  // namespace arm
}  // namespace logger
