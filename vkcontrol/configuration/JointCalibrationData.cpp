/*
 * Decodes a joint board's motor self-test message and passes the result on in three forms: a model
 * calibration record, a text report and a one-line dump. readFrom() has to succeed first, since
 * the other methods work on whatever the fields hold and do not check them. The report and the
 * model record carry a validity flag taken from the data status. Joints are named there by index,
 * one below the node number.
 */
#include "vkcontrol/configuration/JointCalibrationData.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/FileReplace.h"

namespace jointcalibration {

std::string dataStatusToString(uint8_t status) {
  switch (status) {
    case DATA_INVALID:
      return "DATA_INVALID";
    case DATA_VALID_UNCALIBRATED:
      return "DATA_VALID_UNCALIBRATED";
    case DATA_VALID_CALIBRATED:
      return "DATA_VALID_CALIBRATED";
    // std::to_string() promotes the byte to int, so status 7 gives "<UNKNOWN_ENUM=7>" and not a
    // character.
    default:
      return "<UNKNOWN_ENUM=" + std::to_string(status) + ">";
  }
}

void JointCalibrationData::readFrom(lowlevelinterface::serdes::Message& message) {
  // The source is stored before the first check, so it is known even when the message is then
  // rejected. The fields are written as they are read: after a throw the record may hold a new
  // revision or status beside older samples.
  jointId = message.getSourceNode();
  sourceDevice = message.getSourceDevice();
  const uint32_t available = configuration::availablePayload(message);
  if (available < PAYLOAD_SIZE)
    throw std::runtime_error("Message too short: " + std::to_string(available) + " payload bytes, expected " +
                             std::to_string(PAYLOAD_SIZE));
  messageRevision = message.read<uint8_t>();
  if (messageRevision != MESSAGE_REVISION)
    throw std::runtime_error("Unsupported msg revision " + std::to_string(messageRevision) + ", expected " +
                             std::to_string(MESSAGE_REVISION));
  dataStatus = message.read<uint8_t>();
  if (!isDataValid()) throw std::runtime_error("Data not valid, status=" + dataStatusToString(dataStatus));
  selftestMajor = message.read<uint16_t>();
  selftestMinor = message.read<uint16_t>();
  selftestPatch = message.read<uint16_t>();
  selftestGitSHA = message.read<uint32_t>();
  for (configuration::JointModelSample& sample : calibrationDataSamples) {
    // All six floats are read, the unused f[3] too, because each sample takes 24 bytes. Eight of
    // them fill offsets 12 to 203, and the motor constants follow at 204.
    float f[6];
    for (float& value : f) value = message.read<float>();
    sample.velocity = f[0];
    sample.current = f[4];
    // Widened to double before squaring, so large float components cannot overflow. Components 3
    // and 4 give a voltage of 5; the sign of either is lost.
    const double u1 = f[1];
    const double u2 = f[2];
    sample.voltage = std::sqrt(u1 * u1 + u2 * u2);
    sample.temperature = f[5];
    sample.factor = 0.0;
  }
  motorRpp = message.read<float>();
  motorLpp = message.read<float>();
  motorKb = message.read<float>();
  motorKt = message.read<float>();
  motorParmT0 = message.read<float>();
}

std::string JointCalibrationData::getSelftestVersion() const {
  return std::to_string(selftestMajor) + "." + std::to_string(selftestMinor) + "." + std::to_string(selftestPatch);
}

// The result's jointId is the index, not this record's node number: node 3 becomes 2. The motor
// constants are not carried over, and calibrated is true for both valid statuses, 1 and 2.
configuration::JointModelCalibrationData JointCalibrationData::toJointModelCalibrationData() const {
  configuration::JointModelCalibrationData data;
  data.samples.assign(std::begin(calibrationDataSamples), std::end(calibrationDataSamples));
  data.jointId = getJointIndex();
  data.selftestMajor = selftestMajor;
  data.selftestMinor = selftestMinor;
  data.selftestPatch = selftestPatch;
  data.selftestGitSHA = selftestGitSHA;
  data.calibrated = isDataValid();
  return data;
}

std::string JointCalibrationData::reportText() const {
  char line[128];
  std::string text;
  std::snprintf(line, sizeof line, "**** Joint id: 0x%02x\n\n", getJointIndex());
  text += line;
  std::snprintf(line, sizeof line, "%11s%5s%9s%10s\n", "Ang. vel.", "U", "I", "Temp");
  text += line;
  for (const configuration::JointModelSample& s : calibrationDataSamples) {
    std::snprintf(line, sizeof line, "%+9.2f%+10.3f%+9.3f%+8.2f\n", s.velocity, s.voltage, s.current,
                  s.temperature);
    text += line;
  }
  text += isDataValid() ? "valid 1\n" : "valid 0\n";
  text += std::string(66, '-') + "\n\n";
  return text;
}

// The name begins with the slash, so the folder is passed without one at its end. The index is in
// hex: node 1 writes to "id0", node 11 to "ida". An earlier report of the same joint has the same
// path.
bool JointCalibrationData::writeToFile(const std::string& folder) const {
  char name[64];
  std::snprintf(name, sizeof name, "/joint_motor_calibration_id%x.txt", getJointIndex());
  return configuration::replaceFileContent(folder + name, reportText());
}

std::ostream& operator<<(std::ostream& out, const JointCalibrationData& data) {
  // The one-byte revision is cast because a stream would print a uint8_t as a character; revision
  // 5 would come out as a control code.
  out << "JointCalibrationData{"
      << "jointId=" << data.getJointIndex() << ", messageRevision=" << static_cast<unsigned>(data.messageRevision)
      << ", dataStatus=" << dataStatusToString(data.dataStatus) << ", selftestMajor=" << data.selftestMajor
      << ", selftestMinor=" << data.selftestMinor << ", selftestPatch=" << data.selftestPatch
      << ", selftestGitSHA=" << data.selftestGitSHA << ", calibrationDataSamples="
      << ", motorRpp=" << static_cast<double>(data.motorRpp) << ", motorLpp=" << static_cast<double>(data.motorLpp)
      << ", motorKb=" << static_cast<double>(data.motorKb) << ", motorKt=" << static_cast<double>(data.motorKt)
      << ", motorParmT0=" << static_cast<double>(data.motorParmT0) << "}";
  return out;
}

}  // namespace jointcalibration
