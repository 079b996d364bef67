// "calibration.conf": loading it into the calibration record and the two
// lists, saving them back, and the dated backup made before a calibration
// taken over from the arm replaces the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <exception>
#include <locale>
#include <sstream>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/configuration/CalibrationFile.h"
#include "vkcontrol/configuration/ConfigReader.h"
#include "vkcontrol/configuration/ConfigWriter.h"
#include "vkcontrol/configuration/FileReplace.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/KinematicCalibration.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"

namespace configuration {
namespace {

const char* const kSection = "mounting";
const char* const kStatusComment = " # 0 == notInitialized / 1 == notLinearised / 2 == Linearised";

template <class T>
std::string numberList(const T* values, std::size_t count) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(18);
  out << "[ ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out << ", ";
    out << values[i];
  }
  out << "]";
  return out.str();
}

std::string hexList(const uint32_t* values, std::size_t count) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "[ ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out << ", ";
    out << "0x" << std::hex << values[i];
  }
  out << "]";
  return out.str();
}

template <class T, std::size_t N>
void copyList(const std::vector<T>& from, T (&to)[N]) {
  for (std::size_t i = 0; i < N && i < from.size(); ++i) to[i] = from[i];
}

template <class T, std::size_t N>
void copyList(const std::vector<T>& from, std::array<T, N>& to) {
  for (std::size_t i = 0; i < N && i < from.size(); ++i) to[i] = from[i];
}

// The file's bytes; false when it cannot be opened or a read fails.
bool readWholeFile(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool ReadWriteCalibrationConfH5::loadCalibration(const std::string& path, ICalibrationConf& calibration) {
  utility::log(utility::LOG_INFO, "Loading calibration from '%s'", path.c_str());
  // The file's values are read first and published in one step below.
  int32_t status = 0;
  std::vector<uint32_t> checksums, crcs;
  std::vector<double> rawOffsets, deltaA, deltaD, deltaAlpha, deltaTheta;
  uint32_t saveCount = 0;
  try {
    ConfigReader reader(path, true);
    const std::vector<double> zeros(6, 0.0);
    const std::vector<uint32_t> unsignedZeros(6, 0u);
    status = reader.getInt(kSection, "calibration_status", 0);
    checksums = reader.getUnsignedArray(kSection, "joint_checksum", unsignedZeros);
    crcs = reader.getUnsignedArray(kSection, "joint_selftest_data_crc", unsignedZeros);
    rawOffsets = reader.getDoubleArray(kSection, "joint_raw_offset", zeros);
    deltaA = reader.getDoubleArray(kSection, "delta_a", zeros);
    deltaD = reader.getDoubleArray(kSection, "delta_d", zeros);
    deltaAlpha = reader.getDoubleArray(kSection, "delta_alpha", zeros);
    deltaTheta = reader.getDoubleArray(kSection, "delta_theta", zeros);
    saveCount = reader.getUnsigned(kSection, "file_save_count", 0u);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_WARNING, "%s: %s", "loadCalibration", e.what());
    return false;
  }

  // A correction that is not finite, or that makes a DH parameter beyond an
  // arm's physical bounds, would reach the kinematics: the file is refused
  // whole and the record kept. The bound is the one "dh set value" and "dh
  // offset" keep, on the value the correction makes with the nominal one;
  // the configuration that holds the record holds the nominal chain too (a
  // record without one is bounded as corrections of zero).
  const IDhConf* nominal = dynamic_cast<const IDhConf*>(&calibration);
  const struct {
    const std::vector<double>* values;
    DhParameter parameter;
    const char* name;
  } lists[] = {{&deltaD, DhParameter::d, "d"},
               {&deltaA, DhParameter::a, "a"},
               {&deltaAlpha, DhParameter::alpha, "alpha"},
               {&deltaTheta, DhParameter::theta, "theta"}};
  for (const auto& list : lists) {
    for (std::size_t j = 0; j < list.values->size(); ++j) {
      const double correction = (*list.values)[j];
      const double base =
          nominal != nullptr && j < 6 ? nominalDhValue(*nominal, list.parameter, static_cast<int>(j)) : 0.0;
      if (isCorrectedDhWithinBounds(list.parameter, base, correction)) continue;
      utility::log(utility::LOG_ERROR,
                   "loadCalibration: '%s' refused: a DH correction is not finite or beyond the physical bounds "
                   "(%s m for a and d, %s rad for alpha and theta): delta_%s[%zu] = %s makes %s = %s",
                   path.c_str(), dhValueText(DH_LENGTH_BOUND).c_str(), dhValueText(DH_ANGLE_BOUND).c_str(), list.name,
                   j, dhValueText(correction).c_str(),
                   list.name, dhValueText(base + correction).c_str());
      return false;
    }
  }

  // Only the file's fields; leadingWords, reportedChecksum, armComparisonDone
  // and spareWord stay as they are.
  RecordAccess access(*this, calibration, /*tryOnly=*/false);
  KinematicCalibration& record = calibration.getCalibration();
  record.calibration_status = status;
  copyList(checksums, record.joint_checksum);
  copyList(deltaA, record.delta_a);
  copyList(deltaD, record.delta_d);
  copyList(deltaAlpha, record.delta_alpha);
  copyList(deltaTheta, record.delta_theta);
  record.file_save_count = saveCount;
  copyList(crcs, jointSelftestDataCrc_);
  copyList(rawOffsets, jointRawOffset_);
  return true;
}

bool ReadWriteCalibrationConfH5::saveCalibration(const std::string& path, ICalibrationConf& calibration) {
  const int32_t request = calibration.getCalibrationRequest();
  KinematicCalibration record;
  std::array<double, 6> rawOffsets{};
  std::array<uint32_t, 6> crcs{};
  {
    RecordAccess access(*this, calibration, /*tryOnly=*/false);
    KinematicCalibration& held = calibration.getCalibration();
    // A calibration taken over from the arm keeps the count it came with.
    if (request != 3) ++held.file_save_count;
    record = held;
    rawOffsets = jointRawOffset_;
    crcs = jointSelftestDataCrc_;
  }
  if (request == 3) backupCalibrationFile(path);

  // The loader reads the keys of [mounting] only: each key is written there,
  // and every other line of the file, the same key under another section
  // among them, stays as it is.
  ConfigWriter writer(path);
  const std::string section = "[mounting]";
  // A file of an older format names the theta corrections "delta_theta_home".
  if (!writer.findLineInSection(section, "delta_theta")) {
    if (const std::optional<std::size_t> old = writer.findLineInSection(section, "delta_theta_home"))
      writer.replaceLine(*old, "delta_theta = []");
  }
  writer.setLineInSection(section, "delta_theta", "delta_theta = " + numberList(record.delta_theta, 6));
  writer.setLineInSection(section, "delta_a", "delta_a = " + numberList(record.delta_a, 6));
  writer.setLineInSection(section, "delta_d", "delta_d = " + numberList(record.delta_d, 6));
  writer.setLineInSection(section, "delta_alpha", "delta_alpha = " + numberList(record.delta_alpha, 6));
  writer.setLineInSection(section, "joint_checksum", "joint_checksum = " + hexList(record.joint_checksum, 6));
  writer.setLineInSection(section, "calibration_status",
                          "calibration_status = " + std::to_string(record.calibration_status) + kStatusComment);
  writer.setLineInSection(section, "joint_raw_offset",
                          "joint_raw_offset = " + numberList(rawOffsets.data(), rawOffsets.size()));
  writer.setLineInSection(section, "joint_selftest_data_crc",
                          "joint_selftest_data_crc = " + hexList(crcs.data(), crcs.size()));
  writer.setLineInSection(section, "file_save_count", "file_save_count = " + std::to_string(record.file_save_count));

  // The writer logs its own error when the file cannot be replaced.
  const bool written = writer.writefile();
  if (written) utility::log(utility::LOG_INFO, "Kinematics calibration saved to file");
  // The arm's copy is read again and compared with the new local calibration,
  // which then goes to the joints. The handler belongs to the control cycle:
  // the next update resets it.
  if (request == 2) handlerResetRequested_.store(true, std::memory_order_release);
  return written;
}

double nominalDhValue(const IDhConf& nominal, DhParameter parameter, int joint) {
  switch (parameter) {
    case DhParameter::d:
      return nominal.getD()[joint];
    case DhParameter::a:
      return nominal.getA()[joint];
    case DhParameter::alpha:
      return nominal.getAlpha()[joint];
    case DhParameter::theta:
      break;
  }
  return 0.0;
}

bool isCorrectedDhWithinBounds(DhParameter parameter, double nominal, double correction) {
  const double value = nominal + correction;
  const bool length = parameter == DhParameter::a || parameter == DhParameter::d;
  return length ? isWithinDhLengthBound(value) : isWithinDhAngleBound(value);
}

std::string dhValueText(double value) {
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

void ReadWriteCalibrationConfH5::backupCalibrationFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof(stamp), "%d-%m-%Y_%H:%M:%S", &local);
  const std::string backup = path + ".bak_" + stamp;

  std::string content;
  const bool copied = readWholeFile(path, content) && replaceFileContent(backup, content);
  if (copied) {
    utility::log(utility::LOG_INFO, "copied %s to %s", path.c_str(), backup.c_str());
  } else {
    utility::log(utility::LOG_WARNING, "Could not copy %s to %s", path.c_str(), backup.c_str());
  }
}

}  // namespace configuration
