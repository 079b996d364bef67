#pragma once
// Key names of the data files that the device layer reads and writes.
// Constant-initialised, so a unit that reads them during its own static
// initialisation always sees the value.

namespace dev {

// The force/torque compensation file stored on the wrist joint.
namespace ftcompensationkeys {
inline constexpr char kToolSerialFromMeasurement[] = "tool_serial_from_meas";
inline constexpr char kToolSerialNow[] = "tool_serial_now";
inline constexpr char kJointSerial[] = "joint_serial";
inline constexpr char kK[] = "K";
inline constexpr char kH[] = "H";
inline constexpr char kWrenchError[] = "wrench_error";
inline constexpr char kTimeStamp[] = "time_stamp";
inline constexpr char kTestStep[] = "test_step";
inline constexpr char kSection[] = "ftcompensation";
}  // namespace ftcompensationkeys

// A board's application information.
namespace appinfokeys {
inline constexpr char kYmlVersion[] = "yml_version";
inline constexpr char kBootloader[] = "bootloader";
inline constexpr char kMainApp[] = "mainapp";
inline constexpr char kTimestamp[] = "timestamp";
inline constexpr char kBoardRevision[] = "board_revision";
inline constexpr char kBoardValue[] = "board_value";
inline constexpr char kMcu[] = "MCU";
inline constexpr char kAppType[] = "apptype";
inline constexpr char kVersion[] = "version";
inline constexpr char kBoard[] = "board";
inline constexpr char kCrc[] = "CRC";
}  // namespace appinfokeys

// The force/torque model file.
namespace ftmodelkeys {
inline constexpr char kSection[] = "[FT_Parameters]";
inline constexpr char kG[] = "G";
inline constexpr char kK[] = "K";
inline constexpr char kMean[] = "mean";
inline constexpr char kScale[] = "scale";
inline constexpr char kC1[] = "C1";
inline constexpr char kC0[] = "C0";
inline constexpr char kBeta[] = "beta";
inline constexpr char kAlpha[] = "alpha";
}  // namespace ftmodelkeys

}  // namespace dev
