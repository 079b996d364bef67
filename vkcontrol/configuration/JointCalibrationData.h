#pragma once
// JointCalibrationData: the result of a joint board's motor self-test, one bus
// message of type 192 (revision 5, 224 payload bytes, little-endian):
//
//   0 revision (5)   1 data status (1 or 2)   2 major   4 minor   6 patch
//   8 self-test revision hash   12 + 24 i: sample i, six floats
//   204 Rpp   208 Lpp   212 Kb   216 Kt   220 T0
//
// Sample floats: 0 angular velocity, 1 and 2 the voltage components
// (voltage = sqrt(f1^2 + f2^2)), 3 unused, 4 current, 5 temperature.
// The joint id and source device are the low and high nibble of the
// message's source address.

#include <cstdint>
#include <ostream>
#include <string>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "vkcontrol/configuration/JointModel.h"

namespace jointcalibration {

enum DataStatus : uint8_t {
  DATA_INVALID = 0,
  DATA_VALID_UNCALIBRATED = 1,
  DATA_VALID_CALIBRATED = 2,
};

// The enumerator's name, or "<UNKNOWN_ENUM=<value>>".
std::string dataStatusToString(uint8_t status);

class JointCalibrationData {
 public:
  static constexpr uint8_t MESSAGE_REVISION = 5;
  static constexpr uint32_t PAYLOAD_SIZE = 224;
  static constexpr int SAMPLE_COUNT = 8;

  JointCalibrationData() = default;
  JointCalibrationData(const JointCalibrationData&) = default;
  JointCalibrationData& operator=(const JointCalibrationData&) = default;
  virtual ~JointCalibrationData() = default;

  // Fills the record from the message, advancing its read position. Throws
  // std::runtime_error on a payload shorter than the layout (nothing read),
  // a revision other than 5 or a status other than 1 or 2 (nothing read
  // after the failing field).
  void readFrom(lowlevelinterface::serdes::Message& message);

  uint8_t getJointId() const { return jointId; }
  // jointId - 1 in 32-bit unsigned arithmetic (node 0 gives 4294967295).
  uint32_t getJointIndex() const { return static_cast<uint32_t>(jointId) - 1u; }
  int32_t getSourceDevice() const { return sourceDevice; }
  bool isDataValid() const {
    return dataStatus == DATA_VALID_UNCALIBRATED || dataStatus == DATA_VALID_CALIBRATED;
  }
  double getMotorKt() const { return motorKt; }
  // "major.minor.patch".
  std::string getSelftestVersion() const;
  configuration::JointModelCalibrationData toJointModelCalibrationData() const;
  // "<folder>/joint_motor_calibration_id<index in hex>.txt"; false when the
  // file could not be written.
  bool writeToFile(const std::string& folder) const;
  // The report file's text.
  std::string reportText() const;

  friend std::ostream& operator<<(std::ostream& out, const JointCalibrationData& data);

  uint8_t jointId = 255;
  int32_t sourceDevice = 0;
  uint8_t messageRevision = 0;
  uint8_t dataStatus = 0;
  uint16_t selftestMajor = 0;
  uint16_t selftestMinor = 0;
  uint16_t selftestPatch = 0;
  uint32_t selftestGitSHA = 0;
  configuration::JointModelSample calibrationDataSamples[SAMPLE_COUNT] = {};
  float motorRpp = 0.0f;
  float motorLpp = 0.0f;
  float motorKb = 0.0f;
  float motorKt = 0.0f;
  float motorParmT0 = 0.0f;
};

}  // namespace jointcalibration
