#pragma once
// The arm's kinematic calibration stored on the six joints (board file type
// 0, format version 0), so that it travels with the arm: one device handler
// per joint, and the process-wide file handler that downloads the six
// copies, finds the majority copy, compares copies by the joints' checksums
// and save counts, and saves a calibration to the joints whose identity fits
// it. The configuration's calibration reader drives it (through
// configuration::IArmCalibrationFileHandler); the link gives it its sender
// and asks whether it is idle before powering off.
//
// The file, all values little-endian, two parts:
//   part 0 (220 bytes): delta_theta, delta_a, delta_d, delta_alpha (6
//     doubles each), joint_checksum (6 x uint32), calibration_status (uint32)
//   part 1 (80 bytes): joint raw offsets (6 doubles), joint self-test CRCs
//     (6 x uint32), file_save_count (uint32), file checksum (uint32)
// The file checksum is the word CRC register over the 296 bytes before it
// (74 little-endian words).

#include <array>
#include <cstdint>

#include "driverH5/dev/FileHandler.h"
#include "utility/Mutex.h"
#include "utility/SingletonHolder.h"
#include "vkcontrol/configuration/IArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/JointOffsetData.h"
#include "vkcontrol/configuration/KinematicCalibrationSet.h"

namespace dev {

class RobotKinematicCalibrationJointFileHandlerV0 : public DeviceFileHandler {
 public:
  static constexpr uint32_t PARTS = 2;
  static constexpr uint32_t PART0_SIZE = 220;
  static constexpr uint32_t PART1_SIZE = 80;
  static constexpr uint32_t CHECKSUM_WORDS = (PART0_SIZE + PART1_SIZE - 4) / 4;
  static_assert(CHECKSUM_WORDS == 74);

  // Joint node 1 to 6, device 2.
  explicit RobotKinematicCalibrationJointFileHandlerV0(uint8_t node);

  bool parsePart(lowlevelinterface::serdes::Message& message, uint8_t version, uint32_t part) override;
  uint32_t computeDownloadedChecksum() override;
  bool verifyUpload() override;
  void sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) override;
  uint8_t getVersion() const override { return toUpload_.version; }

  static uint32_t computeChecksum(const configuration::KinematicCalibrationRecord& record);
  void getCalibration(configuration::KinematicCalibrationRecord& record) const;
  virtual void startUpload(const configuration::KinematicCalibrationRecord& record);

  // The bytes of the two parts of a record (the last four bytes of part 1
  // are its checksum).
  static std::array<uint8_t, PART0_SIZE> part0Bytes(const configuration::KinematicCalibrationRecord& record);
  static std::array<uint8_t, PART1_SIZE> part1Bytes(const configuration::KinematicCalibrationRecord& record);

 private:
  // Written by the board-message thread while a download runs; read by the
  // stepping thread once it has finished. Guarded, so that a late resend
  // never tears a record being copied.
  mutable utility::Mutex downloadedMutex_{"dev::RobotKinematicCalibrationJointFileHandlerV0::downloaded"};
  configuration::KinematicCalibrationRecord downloaded_;
  configuration::KinematicCalibrationRecord toUpload_;
};

class RobotKinematicCalibrationFileHandlerV0
    : public FileHandler,
      public configuration::IArmCalibrationFileHandler,
      public utility::SingletonHolder<RobotKinematicCalibrationFileHandlerV0> {
 public:
  static constexpr uint32_t MIN_MATCHING_CALIBRATIONS = 3;

  // Six joint handlers, nodes 1 to 6. Public for tests; the process uses
  // the singleton.
  RobotKinematicCalibrationFileHandlerV0();
  ~RobotKinematicCalibrationFileHandlerV0() override = default;

  uint8_t getRequestVersion() const override { return 0; }
  void startUpload(const configuration::KinematicCalibrationRecord& record,
                   const configuration::JointOffsetData& joints) override;
  uint32_t getMajorityCalibration(configuration::KinematicCalibrationRecord& arm) override;
  bool shouldLocalCalibrationBeOverwritten(const configuration::KinematicCalibrationRecord& local,
                                           const configuration::JointOffsetData& joints,
                                           configuration::KinematicCalibrationRecord& arm) override;
  virtual uint32_t countMatchingJointChecksums(const configuration::KinematicCalibrationRecord& record,
                                               const configuration::JointOffsetData& joints) const;
  virtual void logJointChecksumMismatches(const configuration::KinematicCalibrationRecord& local,
                                          const configuration::JointOffsetData& joints,
                                          const configuration::KinematicCalibrationRecord& arm) const;

  // ---- configuration::IArmCalibrationFileHandler names ----------------------
  bool isReading() const override { return isDownloading(); }
  bool isDone() const override { return isIdle(); }
  void reset() override { startDownload(); }
  void advance() override { step(); }
  uint32_t countUnsupportedFiles(uint8_t& version) const override { return FileHandler::countUnsupportedFiles(version); }
  uint32_t countUnsupportedFiles(uint8_t& version) override { return FileHandler::countUnsupportedFiles(version); }
  uint32_t countMatchingChecksums(const configuration::KinematicCalibrationRecord& record,
                                  const configuration::JointOffsetData& joints) override {
    return countMatchingJointChecksums(record, joints);
  }
};

}  // namespace dev
