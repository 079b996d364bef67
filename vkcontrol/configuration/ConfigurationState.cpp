// The joint-state files of the configuration folder:
// ".last_seen_joint_positions.conf", ".joint_position_disagreement_state.conf"
// and "cable_extender.conf".
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigReader.h"
#include "vkcontrol/configuration/ConfigWriter.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/FileReplace.h"

namespace {

const char* const kLastSeenFile = "/.last_seen_joint_positions.conf";
const char* const kDisagreementFile = "/.joint_position_disagreement_state.conf";
const char* const kCableExtenderFile = "/cable_extender.conf";
const char* const kLastSeenSection = "LastSeenJointPositions";

template <class T>
std::string bracketList(const T& values) {
  std::string text = "[ ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ", ";
    text += values[i];
  }
  return text + "]";
}

std::string angleText(double angle) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.18g", angle);
  return buffer;
}

}  // namespace

void Configuration::readJointStateFiles() {
  std::ifstream file(stateFilePath(kDisagreementFile));
  if (file.is_open()) {
    std::string line;
    std::getline(file, line);
    // strtol is 64-bit here; the state is a 32-bit value.
    const long value = std::strtol(line.c_str(), nullptr, 10);
    const long clamped = std::max<long>(std::numeric_limits<int32_t>::min(),
                                        std::min<long>(std::numeric_limits<int32_t>::max(), value));
    disagreementState_ = static_cast<int32_t>(clamped);
  }
  lastSeenValid_ = readLastSeenJointPositions();
  lastSeenRewriteWhole_ = !lastSeenValid_;
}

bool Configuration::readLastSeenJointPositions() {
  try {
    ConfigReader reader(stateFilePath(kLastSeenFile), true);
    // The angles are what the file is for: without them (an empty or
    // header-only file, or one cut before that line) it is invalid, since six
    // zeros would pass for positions that were seen. A missing revolution
    // list reads as six zeros; a list that is present but does not parse or
    // has the wrong length makes the whole file invalid for the same reason.
    const auto checked = [&reader](const char* key) {
      if (!reader.succeeded()) throw reader.makeArrayError(kLastSeenSection, key);
    };
    reader.checkKey(kLastSeenSection, "angles");
    reader.resetSuccess();
    const std::vector<double> angles =
        reader.getDoubleArray(kLastSeenSection, "angles", std::vector<double>(6, 0.0), true);
    checked("angles");
    const std::vector<int32_t> revolutions =
        reader.getIntArray(kLastSeenSection, "revolutions", std::vector<int32_t>(6, 0), true);
    checked("revolutions");
    const std::vector<int32_t> offsets =
        reader.getIntArray(kLastSeenSection, "revolutionOffsets", std::vector<int32_t>(6, 0), true);
    checked("revolutionOffsets");
    for (int i = 0; i < 6; ++i) lastSeenAngles_[i] = angles[i];
    for (int i = 0; i < 6; ++i) lastSeenRevolutions_[i] = revolutions[i];
    for (int i = 0; i < 6; ++i) lastSeenRevolutionOffsets_[i] = offsets[i];
    // Absent or not 0 or 1: false (a failed parseBool leaves the value alone).
    bool infinite = false;
    if (reader.hasKey(kLastSeenSection, "jointPositionLimitsIsInfiniteALDERwrist3"))
      ConfigReader::parseBool(
          infinite, reader.sections[kLastSeenSection]["jointPositionLimitsIsInfiniteALDERwrist3"]);
    jointPositionLimitsInfinite_ = infinite;
    return true;
  } catch (const std::runtime_error& e) {
    utility::log(1, "%s: %s.\n", "readLastSeenJointPositions", e.what());
    return false;
  }
}

bool Configuration::saveLastSeenJointPositions() {
  const math::Vector6d angles = getLastSeenJointAngles();
  if (!lastSeenValid_) {
    utility::log(1, "Failed to write joint angles: [%f, %f, %f, %f, %f, %f]", angles[0], angles[1],
                 angles[2], angles[3], angles[4], angles[5]);
    return false;
  }
  std::vector<std::string> angleTexts;
  for (int i = 0; i < 6; ++i) angleTexts.push_back(angleText(angles[i]));
  std::vector<std::string> revolutionTexts;
  std::vector<std::string> offsetTexts;
  for (int i = 0; i < 6; ++i) {
    revolutionTexts.push_back(std::to_string(lastSeenRevolutions_[i].load()));
    offsetTexts.push_back(std::to_string(lastSeenRevolutionOffsets_[i].load()));
  }

  ConfigWriter writer(stateFilePath(kLastSeenFile));
  if (lastSeenRewriteWhole_) writer.lines.clear();
  writer.setLine("[LastSeenJointPositions]", "[LastSeenJointPositions]", false);
  writer.setLine("angles", "angles = " + bracketList(angleTexts), true);
  writer.setLine("revolutions", "revolutions = " + bracketList(revolutionTexts), true);
  writer.setLine("revolutionOffsets", "revolutionOffsets = " + bracketList(offsetTexts), true);
  writer.setLine("jointPositionLimitsIsInfiniteALDERwrist3",
                 std::string("jointPositionLimitsIsInfiniteALDERwrist3 = ") +
                     (jointPositionLimitsInfinite_ ? "1" : "0"),
                 true);
  // Success is reported only once the file is in place.
  if (!writer.writefile()) return false;
  lastSeenRewriteWhole_ = false;
  utility::log(2, "Succeeded writing joint angles: [%f, %f, %f, %f, %f, %f]", angles[0], angles[1],
               angles[2], angles[3], angles[4], angles[5]);
  return true;
}

bool Configuration::writeJointPositionDisagreementState(int32_t state) {
  return configuration::replaceFileContent(stateFilePath(kDisagreementFile),
                                           std::to_string(state) + "\n");
}

void Configuration::readCableExtenderConfiguration() {
  std::ifstream file(stateFilePath(kCableExtenderFile));
  if (!file.is_open()) {
    cableExtenderPresent_ = false;
    cableExtenderCorrupted_ = false;
    cableExtenderType_ = -1;
    return;
  }
  cableExtenderPresent_ = true;
  int32_t type = 0;
  if (file >> type) {
    cableExtenderCorrupted_ = false;
    cableExtenderType_ = type;
  } else {
    cableExtenderCorrupted_ = true;
    cableExtenderType_ = -1;
  }
}
