#pragma once
// What the calibration checks use of the handler of the calibration copy kept
// in the arm's joints (a file on each joint board, read and written over the
// bus by the device layer). The device layer's handler implements it; the
// checks drive it from the control cycle only, one call at a time.
//
// States: reading the joints' copies, uploading a calibration to them, done.

#include <cstdint>

#include "vkcontrol/configuration/KinematicCalibrationSet.h"

namespace configuration {

class JointOffsetData;

class IArmCalibrationFileHandler {
 public:
  virtual ~IArmCalibrationFileHandler() = default;

  virtual bool isReading() const = 0;
  virtual bool isDone() const = 0;
  // Forgets every joint's copy and starts reading them again.
  virtual void reset() = 0;
  // One step: while reading, done once every present joint's copy is read
  // (else the pending read requests go out); while uploading, done once every
  // started upload is complete (else the next parts go out); done stays done.
  virtual void advance() = 0;
  // Joints whose copy has a version this controller does not read (a joint
  // reporting version 255 is not counted); `version` receives the version of
  // the last of them in joint order, and is unchanged when there is none.
  virtual uint32_t countUnsupportedFiles(uint8_t& version) = 0;
  // Fills `arm` with the copy most joints hold (a tie goes to the copy of the
  // lowest joint) and returns how many valid copies that is; 0, and `arm`
  // unchanged, when no joint holds a valid copy.
  virtual uint32_t getMajorityCalibration(KinematicCalibrationSet& arm) = 0;
  // Takes the majority copy into `arm` again. True when at least three joints
  // hold it and either more joints' current checksums match arm's
  // joint_checksum than local's, or equally many match, the two differ and
  // local's save count is not above arm's.
  virtual bool shouldLocalCalibrationBeOverwritten(const KinematicCalibrationSet& local,
                                                   const JointOffsetData& joints,
                                                   KinematicCalibrationSet& arm) = 0;
  // Starts writing the set to each joint whose self-test CRC, raw offset and
  // checksum fit it; then uploading.
  virtual void startUpload(const KinematicCalibrationSet& set, const JointOffsetData& joints) = 0;
  // Joints j whose current checksum equals the set's joint_checksum[j].
  virtual uint32_t countMatchingChecksums(const KinematicCalibrationSet& set, const JointOffsetData& joints) = 0;
};

// For a controller without the arm's copy (no device handler in the build,
// or a simulated arm): always done, never reading, nothing stored. The
// power-up checks run; the comparison with the arm never does.
class AbsentArmCalibrationCopy : public IArmCalibrationFileHandler {
 public:
  bool isReading() const override { return false; }
  bool isDone() const override { return true; }
  void reset() override {}
  void advance() override {}
  uint32_t countUnsupportedFiles(uint8_t&) override { return 0; }
  uint32_t getMajorityCalibration(KinematicCalibrationSet&) override { return 0; }
  bool shouldLocalCalibrationBeOverwritten(const KinematicCalibrationSet&, const JointOffsetData&,
                                           KinematicCalibrationSet&) override {
    return false;
  }
  void startUpload(const KinematicCalibrationSet&, const JointOffsetData&) override {}
  uint32_t countMatchingChecksums(const KinematicCalibrationSet&, const JointOffsetData&) override { return 0; }
};

}  // namespace configuration
