/*
 * Turns each operation called on the target into one formatted line in calls, in call order, so
 * that a test can compare a whole command sequence with a list of strings. Queries answer from
 * public fields that the test sets beforehand, and they leave no line. The two sides are not
 * connected: targetRobotMode records its argument, but getArmRobotMode goes on returning
 * robotMode. requestDhSave is the one method that both records and answers from a field. Arrays
 * and doubles pass through join and number, so expected strings must follow their formatting.
 */
#pragma once
// A recording double of what the control commands operate on: every
// operation is a line of text, the queries answer from plain fields.
// Header-only; the command table's tests and its fuzz target use it.

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "message/ReplyMessage.h"
#include "vkcontrol/runtime/ControlCommandTarget.h"

namespace commandtest {

// Puts a comma before each element but the first and no spaces, so the default offsets read
// "11,12,13,14,15,16".
inline std::string join(const std::array<std::int32_t, 6>& v) {
  std::ostringstream s;
  for (std::size_t i = 0; i < 6; ++i) s << (i ? "," : "") << v[i];
  return s.str();
}

class RecordingTarget : public runtime::IControlCommandTarget {
 public:
  // std::to_string promotes the byte to int, so 6 is recorded as "6". A stream would write an
  // std::uint8_t as a character.
  void raiseProgramRequest(std::uint8_t r) override { add("request " + std::to_string(r)); }
  void pauseProgram() override { add("pause 0"); }
  // The label comes last and unquoted, so one with spaces runs on to the end of the line: id 3
  // with label "a b" gives "break add 3 a b".
  void addBreakPoint(std::int32_t id, const std::string& l) override { add("break add " + std::to_string(id) + " " + l); }
  void removeBreakPoint(std::int32_t id, const std::string& l) override {
    add("break remove " + std::to_string(id) + " " + l);
  }
  void clearBreakPoints() override { add("break clear"); }
  void requestStep() override { add("step"); }
  std::int32_t getArmRobotMode() override { return robotMode; }
  bool isArmPowered() override { return powered; }
  bool isBrakeFailure() override { return brakeFailure; }
  void targetRobotMode(std::int32_t m) override { add("target " + std::to_string(m)); }
  void setBrakeFailurePowerOff() override { add("brake failure power off"); }
  void prepareShutdown() override { add("prepare shutdown"); }
  void zeroAllJoints() override { add("zero all"); }
  void zeroJoint(std::int32_t j) override { add("zero " + std::to_string(j)); }
  std::array<std::int32_t, 6> getJointOffsets() override { return offsets; }
  // Recorded but not stored: getJointOffsets still returns the offsets field afterwards.
  void setJointOffsets(const std::array<std::int32_t, 6>& o) override { add("offsets " + join(o)); }
  bool isDhPending() override { return dhPending; }
  void requestDhLoad() override { add("dh load"); }
  // The line is added before the notice is returned, so the save shows in calls whatever the
  // notice says.
  std::string requestDhSave() override {
    add("dh save");
    return dhSaveNotice;
  }
  void setDhStatus(std::int32_t s) override { add("dh status " + std::to_string(s)); }
  void setDhJointChecksum(std::int32_t j, std::int32_t c) override {
    add("dh checksum " + std::to_string(j) + " " + std::to_string(c));
  }
  void setDhValue(std::int32_t i, double v) override { add("dh value " + std::to_string(i) + " " + number(v)); }
  void setDhOffset(std::int32_t i, double v) override { add("dh offset " + std::to_string(i) + " " + number(v)); }
  void setRealRobotRequested(bool real) override { add(real ? "real" : "sim"); }
  void setTargetSpeedFraction(double f) override { add("speed " + number(f)); }
  void setSpeedLimit(double l) override { add("speed limit " + number(l)); }
  void setTeachEnabled(bool e) override { add(e ? "teach on" : "teach off"); }
  void setFreedriveCommandRequest(std::int32_t r) override { add("freedrive " + std::to_string(r)); }
  bool isLockAxesBlocking() override { return lockAxesBlocking; }
  // One letter per axis, F for free and L for locked. Enabled, with the first and last axis free,
  // tool set and a pose from 0.1 to 0, this gives "laf on FLLLLF tcp 0.1 0".
  void requestLockAxes(bool enabled, const std::array<bool, 6>& free, bool tool,
                       const std::array<double, 6>& pose) override {
    std::string s = std::string("laf ") + (enabled ? "on " : "off ");
    for (bool f : free) s += f ? 'F' : 'L';
    s += tool ? " tcp " : " frame ";
    // Just the first and last pose elements are recorded, so a change in the four between them
    // does not show in the line.
    s += number(pose[0]) + " " + number(pose[5]);
    add(s);
  }
  void unlockProtectiveStop() override { add("unlock"); }
  bool canRestartSafetyBoard() override { return canRestart; }
  void restartSafetyBoard() override { add("restart"); }
  void raiseFault(std::uint8_t s, std::int32_t c, std::int32_t sc) override {
    add("fault " + std::to_string(s) + " " + std::to_string(c) + " " + std::to_string(sc));
  }
  void confirmUserSafetyParameters() override { add("confirm"); }
  void setOperationalMode(std::int32_t m) override { add("operational " + std::to_string(m)); }
  bool hasProgram() override { return program; }
  std::string programStartHold() override { return hold; }
  // A constant instead of a clock keeps the reply lines reproducible.
  std::uint64_t replyTimestamp() override { return 4242; }
  // The time is read from the reply itself, so the line ends in "at 4242" when the command stamped
  // the reply with replyTimestamp().
  void pushReply(const message::ReplyMessage& r) override {
    std::ostringstream s;
    r.printOn(s);
    add("reply " + s.str() + " at " + std::to_string(r.getTimestamp()));
  }
  void uploadForceTorqueCalibration(const std::string& p) override { add("ft upload " + p); }
  void uploadForceTorqueCompensation(const std::string& p) override { add("ft compensation " + p); }
  void verifyForceTorqueCalibration(const std::string& p) override { add("ft verify " + p); }
  void setFirmwareFolder(const std::string& f) override { add("firmware " + f); }
  void writeMotorConstants(const std::string& p) override { add("motor constants " + p); }
  void setRobotArmSerial(const std::string& s) override { add("serial " + s); }
  void resetTeachPendantUsb() override { add("reset tp usb"); }
  void clearFailedBrake(std::int32_t j) override { add("clear brake " + std::to_string(j)); }
  void deleteBootloaderCertificate(std::uint8_t n) override { add("delete certificate " + std::to_string(n)); }
  void setBootloaderCertificate(std::uint8_t n, const std::string& p) override {
    add("certificate " + std::to_string(n) + " " + p);
  }
  void requestQuit() override { add("quit"); }

  // Uses the stream's default format, which drops trailing zeros: 0.5 becomes "0.5", where
  // std::to_string would give "0.500000". It keeps six significant digits, so 0.12345678 is
  // recorded as "0.123457" and values closer than that look equal.
  static std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  void add(const std::string& s) { calls.push_back(s); }

  // The defaults describe a powered arm with a program, no brake failure and nothing pending or
  // blocking; a test changes just the field its case is about.
  std::int32_t robotMode = 3;
  bool powered = true;
  bool brakeFailure = false;
  bool dhPending = false;
  std::string dhSaveNotice;
  bool lockAxesBlocking = false;
  bool canRestart = true;
  bool program = true;
  std::string hold;
  // Six different values, so that a swapped or shifted joint changes the recorded line.
  std::array<std::int32_t, 6> offsets{11, 12, 13, 14, 15, 16};
  // Nothing here clears the list; a test that reuses the target has to do so itself.
  std::vector<std::string> calls;
};

}  // namespace commandtest
