#pragma once
// The robot arm's serial number stored on the arm: each of the six joints
// keeps it as board file type 2 ("ProductSerialNumber"), 32 bytes of text
// in one part, zero-padded, without a checksum.
//
// Each time the arm leaves power-off the six copies are read (the transfer
// steps only while the robot is idle). When four or more joints agree, the
// agreed serial is written to the arm serial file of the configuration
// folder and uploaded again if fewer joints hold it than are configured.
// When three or fewer agree on an arm with four or more configured joints,
// the control box's serial number (its own file) is given to the arm. A
// control command can force an upload of a given serial. A serial is valid
// when it is longer than 10 characters; others are never uploaded.
//
// Files: control box serial "$VK_CONFDIR/vk-serial" (else "$HOME/vk-serial"),
// arm serial "$VKCONTROL_CONFDIR/vk-robotarm-serial" (else
// "$HOME/.vkcontrol/vk-robotarm-serial").
//
// Threads: step() runs on the link's send; requestForceUpload() on the
// runtime's control-command thread; messages on the board-message thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/dev/FileHandler.h"
#include "driverH5/dev/IBoardFileHandler.h"
#include "utility/Mutex.h"

namespace dev {

class RobotSerialNumberJointFileHandler : public DeviceFileHandler {
 public:
  static constexpr uint32_t SERIAL_SIZE = 32;

  // Joint node 1 to 6, device 2.
  explicit RobotSerialNumberJointFileHandler(uint8_t node);

  bool parsePart(lowlevelinterface::serdes::Message& message, uint8_t version, uint32_t part) override;
  uint32_t computeDownloadedChecksum() override { return 0; }
  bool verifyUpload() override;
  void sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) override;
  uint8_t getVersion() const override { return 0; }

  // The serial's first 32 bytes, zero-padded; then sending.
  virtual void startUpload(const std::string& serial);
  // The downloaded text up to its first zero byte (at most 32 characters).
  virtual std::string getSerial() const;
  // The word CRC over the 8 words of the downloaded bytes; groups equal
  // serials.
  virtual uint32_t getSerialKey() const;

 private:
  mutable utility::Mutex mutex_{"dev::RobotSerialNumberJointFileHandler::downloaded"};
  std::array<uint8_t, SERIAL_SIZE> toUpload_{};
  std::array<uint8_t, SERIAL_SIZE> downloaded_{};  // guarded by mutex_
};

class RobotSerialNumberFileHandler : public FileHandler, public ISerialNumberFileHandler {
 public:
  static constexpr int32_t ROBOT_MODE_POWER_OFF = 3;
  static constexpr int32_t ROBOT_MODE_POWER_ON = 4;
  static constexpr int32_t ROBOT_MODE_IDLE = 5;
  // A serial must be longer than this to be uploaded.
  static constexpr size_t MIN_INVALID_LENGTH = 10;
  static constexpr uint32_t MIN_AGREEING_JOINTS = 4;

  // Six joint handlers, nodes 1 to 6; the two paths from the environment.
  RobotSerialNumberFileHandler();
  ~RobotSerialNumberFileHandler() override = default;

  bool isIdle() const override { return FileHandler::isIdle(); }
  void setSender(lowlevelinterface::DataSender* sender) override { FileHandler::setSender(sender); }
  uint8_t getRequestVersion() const override { return 0; }

  using FileHandler::step;
  // Once per send of the link with the robot mode.
  void step(int32_t robotMode) override;
  // Kept until the next step in robot mode idle; the first pending serial
  // wins.
  void requestForceUpload(const std::string& serial) override;
  void endDownloadForPowerOff() override;
  virtual void upload(const std::string& serial);
  virtual std::string readSerialFromFilesystem(const std::string& path);
  virtual void writeSerialToFilesystem(const std::string& path, const std::string& text);

  static bool isValidSerial(const std::string& serial) { return serial.size() > MIN_INVALID_LENGTH; }
  const std::string& getControlBoxSerialPath() const { return controlBoxSerialPath_; }
  const std::string& getArmSerialPath() const { return armSerialPath_; }
  bool isForceUploadPending() const { return forceUploadPending_.load(); }

 protected:
  virtual void handleDownloadDone();

 private:
  const std::string controlBoxSerialPath_;
  const std::string armSerialPath_;
  utility::Mutex pendingMutex_{"dev::RobotSerialNumberFileHandler::pendingSerial"};
  std::string pendingSerial_;  // guarded by pendingMutex_
  std::atomic<bool> forceUploadPending_{false};
  int32_t lastRobotMode_ = 0;  // the stepping thread's own
};

}  // namespace dev
