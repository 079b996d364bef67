#pragma once
// ReadWriteCalibrationConfH5: the controller's kinematic calibration file
// "calibration.conf", the joints' offset reports, the power-up calibration
// checks and the comparison with the calibration copy kept in the arm's
// joints.
//
// "calibration.conf" (section "mounting"):
//   delta_theta, delta_a, delta_d, delta_alpha  six numbers each
//   joint_checksum, joint_selftest_data_crc     six unsigned, written 0x..
//   calibration_status                          integer (0 none, 1, 2; 3 in memory only)
//   joint_raw_offset                            six numbers
//   file_save_count                             unsigned
// Numbers are written with 18 significant digits, so they read back to the
// same double. A save rewrites the lines of these keys where they stand and
// keeps every other line; an old "delta_theta_home" line becomes the
// "delta_theta" line. The file is replaced through a temporary file; success
// is logged and returned only once it is in place.
//
// Locking: the record is guarded by the calibration's mutex
// (ICalibrationConf::getCalibrationMutex), the two lists by this object's
// lists mutex, always taken in that order. The file operations run on the
// calibration data writer's thread: they hold the mutexes only to copy values
// in or out, never across file access; a reload publishes the file's fields
// and the lists in one step. The control cycle (update) tries both mutexes
// once per call; what needs them and finds them busy (a due check, a due
// comparison with the arm, clearing armComparisonDone after a power-off)
// waits for the next cycle. The arm copy's handler is called on the control
// cycle only: the handler reset that a save on request 2 asks for is done by
// the next update.

#include <array>
#include <atomic>
#include <string>

#include "vkcontrol/configuration/IArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/JointOffsetData.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConf.h"

namespace configuration {

class ReadWriteCalibrationConfH5 : public ReadWriteCalibrationConf {
 public:
  // Resets the handler, so that the joints' copies are read afresh. The
  // creator subscribes getJointOffsetData() with the board-message provider.
  explicit ReadWriteCalibrationConfH5(IArmCalibrationFileHandler& fileHandler);
  ~ReadWriteCalibrationConfH5() override = default;

  ReadWriteCalibrationConfH5(const ReadWriteCalibrationConfH5&) = delete;
  ReadWriteCalibrationConfH5& operator=(const ReadWriteCalibrationConfH5&) = delete;

  bool storeJointData() override;
  bool loadCalibration(const std::string& path, ICalibrationConf& calibration) override;
  bool saveCalibration(const std::string& path, ICalibrationConf& calibration) override;
  void resetArmComparison(ICalibrationConf& calibration) override;
  bool isReadyForCheck() const override;
  uint32_t getJointChecksum(std::size_t joint) const override;
  uint32_t getJointSelftestCrc(std::size_t joint) const override;
  bool hasSelftestCrcChanged(std::size_t joint) const override;
  double getRawOffsetDifference(std::size_t joint) const override;
  CalibrationErrorList compareWithArmWhenReady(ICalibrationConf& calibration, const IJointConf& joints) override;
  void compareWithArm(ICalibrationConf& calibration, CalibrationErrorList& list) override;
  void applyArmCalibration(ICalibrationConf& calibration, const KinematicCalibrationSet& set) override;
  void backupCalibrationFile(const std::string& path) override;
  bool adjustForZeroedJoints(ICalibrationConf& calibration, const IDhConf& dh, CalibrationErrorList& list) override;

  // Copies of the two lists.
  std::array<double, 6> getJointRawOffsets() const;
  std::array<uint32_t, 6> getJointSelftestCrcs() const;

  JointOffsetData& getJointOffsetData() { return jointOffsetData_; }
  const JointOffsetData& getJointOffsetData() const { return jointOffsetData_; }

 protected:
  void onRecordAcquired(ICalibrationConf& calibration) override;
  bool storeJointDataHeld() override;

 private:
  // armComparisonDone back to 0 and, unless the calibration is held in
  // memory only, the handler reset; the record held.
  void resetArmComparisonHeld(KinematicCalibration& record);
  void resetHandler();

  std::array<double, 6> jointRawOffset_{};
  std::array<uint32_t, 6> jointSelftestDataCrc_{};
  JointOffsetData jointOffsetData_;
  IArmCalibrationFileHandler& fileHandler_;

  // The handler's "done" as of its last call on the control cycle, for
  // isReadyForCheck on other threads.
  std::atomic<bool> handlerDone_{false};
  // Set by a save on request 2 (writer thread), served by the next update.
  std::atomic<bool> handlerResetRequested_{false};
  // Control-cycle state: the handler finished reading and the comparison
  // waits for the record; a power-off's reset waits for the record.
  bool armComparisonDue_ = false;
  bool armResetDue_ = false;
};

}  // namespace configuration
