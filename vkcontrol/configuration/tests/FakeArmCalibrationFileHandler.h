#pragma once
// A stand-in for the device layer's handler of the calibration copy kept in
// the arm's joints. The test scripts what the joints hold (the majority copy
// and how many joints hold it, unsupported files) and how many steps reading
// and uploading take; the decision whether the local calibration is replaced
// and the checksum counts are computed for real from the joints' reports.

#include <cstdint>
#include <vector>

#include "vkcontrol/configuration/IArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/JointOffsetData.h"

namespace cfgtest {

class FakeArmCalibrationFileHandler : public configuration::IArmCalibrationFileHandler {
 public:
  enum State { READING = 0, UPLOADING = 1, DONE = 2 };

  bool isReading() const override { return state == READING; }
  bool isDone() const override { return state == DONE; }
  void reset() override {
    ++resets;
    state = READING;
    stepsLeft = readSteps;
  }
  void advance() override {
    ++advances;
    if (state != DONE && --stepsLeft <= 0) state = DONE;
  }
  uint32_t countUnsupportedFiles(uint8_t& version) override {
    if (unsupportedFiles > 0) version = unsupportedVersion;
    return unsupportedFiles;
  }
  uint32_t getMajorityCalibration(configuration::KinematicCalibrationSet& arm) override {
    if (votes > 0) arm = majority;
    return votes;
  }
  // At least three joints hold the copy; then more matching checksums win,
  // and on a draw the arm's copy wins when it differs and its save count is
  // not below the local one.
  bool shouldLocalCalibrationBeOverwritten(const configuration::KinematicCalibrationSet& local,
                                           const configuration::JointOffsetData& joints,
                                           configuration::KinematicCalibrationSet& arm) override {
    if (getMajorityCalibration(arm) < 3) return false;
    const uint32_t localMatches = countMatchingChecksums(local, joints);
    const uint32_t armMatches = countMatchingChecksums(arm, joints);
    if (localMatches != armMatches) return armMatches > localMatches;
    return local.calibration.file_save_count <= arm.calibration.file_save_count && local != arm;
  }
  void startUpload(const configuration::KinematicCalibrationSet& set, const configuration::JointOffsetData&) override {
    uploads.push_back(set);
    state = UPLOADING;
    stepsLeft = uploadSteps;
  }
  uint32_t countMatchingChecksums(const configuration::KinematicCalibrationSet& set,
                                  const configuration::JointOffsetData& joints) override {
    uint32_t matches = 0;
    for (std::size_t j = 0; j < 6; ++j)
      if (joints.getChecksum(j) == set.calibration.joint_checksum[j]) ++matches;
    return matches;
  }

  // Script.
  int readSteps = 1;
  int uploadSteps = 1;
  uint32_t votes = 0;
  configuration::KinematicCalibrationSet majority;
  uint32_t unsupportedFiles = 0;
  uint8_t unsupportedVersion = 0;

  // Observed.
  State state = DONE;
  int stepsLeft = 0;
  int resets = 0;
  int advances = 0;
  std::vector<configuration::KinematicCalibrationSet> uploads;
};

}  // namespace cfgtest
