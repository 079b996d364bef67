/*
 * Evaluates the harmonic correction for the sensor channels and turns a compensation record into
 * the text of its configuration file. The text is built in layers: the model prints its H and K
 * lines, the record puts its own fields around them, and toText appends the two current serials.
 * That text then goes through write to replaceFileContent, and save adds the default path and the
 * error log.
 */
#include "vkcontrol/configuration/ForceTorqueCompensationConf.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

#include "utility/Log.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/configuration/FileReplace.h"

namespace configuration {

// ---- model ------------------------------------------------------------------------

std::array<double, ForceTorqueCompensationModel::CHANNELS> ForceTorqueCompensationModel::computeCorrection(
    double theta) const {
  std::array<double, CHANNELS> c{};
  const unsigned n = getHarmonicCount();
  for (unsigned g = 0; g < n; ++g) {
    // The harmonic order scales the angle: order 2 at theta 0.5 gives a = 1.0. An order of 0 gives
    // cos 1 and sin 0, so its cosine coefficient acts as a constant offset and its sine
    // coefficient has no effect.
    const double a = static_cast<double>(getHarmonic(g)) * theta;
    const double s = std::sin(a);
    const double co = std::cos(a);
    for (unsigned i = 0; i < CHANNELS; ++i) {
      c[i] += static_cast<double>(getCoefficient(1, g, i)) * co;
      c[i] += static_cast<double>(getCoefficient(0, g, i)) * s;
    }
  }
  return c;
}

void ForceTorqueCompensationModel::compensate(std::span<float> sample, double theta) const {
  // Checked before anything is written, so a short sample is never partly corrected. Values beyond
  // the eighth stay as they are.
  if (sample.size() < CHANNELS) return;
  const std::array<double, CHANNELS> c = computeCorrection(theta);
  for (unsigned i = 0; i < CHANNELS; ++i) sample[i] = static_cast<float>(static_cast<double>(sample[i]) - c[i]);
}

bool ForceTorqueCompensationModel::operator==(const ForceTorqueCompensationModel& other) const {
  // The floats are compared as bytes because == would treat 0 and -0 as equal and a NaN as
  // different from itself.
  return parameters_ == other.parameters_ &&
         std::memcmp(table_.data(), other.table_.data(), sizeof(float) * table_.size()) == 0;
}

std::ostream& operator<<(std::ostream& out, const ForceTorqueCompensationModel& model) {
  out << "H = [";
  // The cast to unsigned makes the order print as a number; a uint8_t would be streamed as a
  // character.
  for (unsigned g = 0; g < model.getHarmonicCount(); ++g)
    out << (g ? ", " : "") << static_cast<unsigned>(model.getHarmonic(g));
  out << "]\nK = [";
  unsigned terms = 0, harmonics = 0, channels = 0;
  model.getDimensions(terms, harmonics, channels);
  for (unsigned i = 0; i < channels; ++i) {
    out << (i ? ", " : "") << "[";
    bool first = true;
    // The term runs fastest, so a row reads sine, cosine of harmonic 0, then sine, cosine of
    // harmonic 1, and so on. The value at position 5 is therefore j = 1, g = 2.
    for (unsigned g = 0; g < harmonics; ++g)
      for (unsigned j = 0; j < terms; ++j) {
        out << (first ? "" : ", ") << static_cast<double>(model.getCoefficient(j, g, i));
        first = false;
      }
    out << "]";
  }
  out << "]";
  return out;
}

// ---- paths and texts ----------------------------------------------------------------

std::string getForceTorqueCompensationFolder() {
  const std::string home = utility::getEnvOrDefault("HOME", std::string());
  // Trailing slashes are dropped so that appending "/" and a file name gives one separator:
  // "/data/arm//" becomes "/data/arm". A lone "/" is kept.
  std::string folder = utility::getEnvOrDefault("VKCONTROL_CONFDIR", home + "/.vkcontrol");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string getForceTorqueCompensationFilePath() {
  return getForceTorqueCompensationFolder() + "/" + ForceTorqueCompensationConf::LOCAL_FILE_NAME;
}

std::string sanitizeConfigurationWord(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Replacement is byte for byte, so the length never changes: "A 1=b" becomes "A_1_b". Line
    // feeds fall under 0x20, so a serial cannot start a new line in the file.
    if (u <= 0x20 || u >= 0x7F || c == '[' || c == ']' || c == '=' || c == '#') c = '_';
  }
  return out;
}

// ---- record ---------------------------------------------------------------------------

bool ForceTorqueCompensationConf::operator==(const ForceTorqueCompensationConf& other) const {
  if (!(model == other.model) || time_stamp != other.time_stamp ||
      tool_serial_from_meas != other.tool_serial_from_meas)
    return false;
  // The negated <= also rejects NaN: a record with a NaN wrench value is unequal even to its own
  // copy.
  for (size_t i = 0; i < wrench_error.size(); ++i)
    if (!(std::fabs(wrench_error[i] - other.wrench_error[i]) <= WRENCH_TOLERANCE)) return false;
  return true;
}

std::ostream& operator<<(std::ostream& out, const ForceTorqueCompensationConf& record) {
  out << "[" << ForceTorqueCompensationConf::SECTION << "]\n";
  out << "test_step = 3\n";
  out << "time_stamp = " << utility::ConvertTimestampFromUnixToString(static_cast<time_t>(record.time_stamp)) << "\n";
  out << "tool_serial_from_meas = " << sanitizeConfigurationWord(record.tool_serial_from_meas) << "\n";
  out << record.model << "\n";
  out << "wrench_error = [";
  // showpoint keeps the decimal point, so at the default precision 0 prints as 0.00000. The saved
  // flags are put back so that the caller's stream formats later numbers as before.
  const std::ios_base::fmtflags flags = out.flags();
  out << std::showpoint;
  for (size_t i = 0; i < record.wrench_error.size(); ++i) out << (i ? ", " : "") << record.wrench_error[i];
  out.flags(flags);
  out << "]";
  return out;
}

std::string ForceTorqueCompensationConf::toText(const std::string& toolSerialNow,
                                                const std::string& jointSerial) const {
  // A fresh stream gives default number formatting, whatever the caller's own streams are set to.
  std::ostringstream text;
  text << *this << "\n";
  text << "tool_serial_now = " << sanitizeConfigurationWord(toolSerialNow) << "\n";
  text << "joint_serial = " << sanitizeConfigurationWord(jointSerial) << "\n";
  return text.str();
}

bool ForceTorqueCompensationConf::write(const std::string& toolSerialNow, const std::string& jointSerial,
                                        const std::string& path) const {
  return replaceFileContent(path, toText(toolSerialNow, jointSerial));
}

bool ForceTorqueCompensationConf::save(const std::string& toolSerialNow, const std::string& jointSerial) const {
  // The path is resolved once, so the log names the very file that was tried even if the
  // environment changes meanwhile.
  const std::string path = getForceTorqueCompensationFilePath();
  if (write(toolSerialNow, jointSerial, path)) return true;
  utility::log(utility::LOG_ERROR, "ForceTorqueCompensationConf::%s, could not write %s", "save", path.c_str());
  return false;
}

}  // namespace configuration
