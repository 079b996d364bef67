#pragma once
// One device of one board through the firmware update: it keeps what the
// device last reported, chooses its boot data files, decides whether it
// needs new firmware, feeds it boot data while it asks for them, starts its
// main application, watches that it reports itself booted, and raises the
// boot errors. Its node creates it on the device's first message and calls
// it on the boot loader's update thread only; readers on other threads see
// it through its BootDevice face.
//
// States (BootState): a reported 4 means Bootloading, 6 Booted, 2 Idle and
// 7 Updated (both only with both version records known, else
// Initializing); a reported 5 is answered with up to three reboot requests
// (at most one per 10 ms) and then Error. Error is final for the object.
//
// Log lines begin "BootDevice(0x<device><node>)::<operation> - ".

#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/bootloader/BootDeviceData.h"
#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/BootPauseTable.h"
#include "driverH5/bootloader/IBootDataFile.h"
#include "driverH5/bootloader/IBootTransmitter.h"
#include "driverH5/dev/ISafetyStopModifier.h"

namespace bootloader {

class BootDeviceStateMachine : public BootDevice {
 public:
  static constexpr double THROTTLE_S = 0.01;
  static constexpr double BOOTED_TIMEOUT_S = 10.0;
  static constexpr uint8_t RETRIES = 3;
  static constexpr int8_t ERROR_REPORT_LEVEL = 7;

  BootDeviceStateMachine(uint8_t node, uint8_t deviceId, const BootDataFileList& files, IBootTransmitter& transmitter,
                         const BootPauseTable& pauseTable, dev::safetymode::ISafetyStopModifier& stopModifier,
                         uint32_t pcbType, uint32_t platform, bool forceBootload);
  ~BootDeviceStateMachine() override = default;

  // Messages of this device.
  virtual void handleBootStatus(const BootloadStatusMessage& status);
  virtual void handleMessage(const ApplicationInfo& info);
  virtual void transmitDataIfNeeded(bool encryptionSupport);

  // Decisions the node asks on its ticks.
  virtual void selectFile();
  virtual bool needsBootload();
  virtual void beginBootload();
  virtual bool boot();
  virtual bool handleBootedTimeout();
  virtual bool isUpdatingBootloader() const;
  virtual void requestAppInfo();
  virtual void clearFiles();
  virtual void updateDatafiles();
  virtual void enableTransceiverB();
  virtual bool isTransceiverBEnabled() const { return transceiverBEnabled_; }

  // Chooses the best main-application and updater files by their names.
  void loadFile();

  uint32_t getPlatform() const { return platform_; }
  std::shared_ptr<IBootDataFile> getMainFile() const { return mainFile_; }
  std::shared_ptr<IBootDataFile> getUpdaterFile() const { return updaterFile_; }
  std::shared_ptr<IBootDataFile> getActiveFile() const { return activeFile_; }
  bool getForceBootload() const { return forceBootload_; }
  bool hasApplicationInfo() const { return appInfoReceived_; }

 private:
  void updateState(int32_t reported);
  void requestReboot();
  void raise(const errorcodes::ErrorBase& error);
  void dropReplacedRecord(bool bootloaderRecord);
  void publishTotalSize();
  uint32_t errorArgument() const;
  bool mainIsUpdater() const;
  // Passes and records the time when 10 ms have gone by since `last`.
  static bool throttle(double& last);

  const uint8_t node_;
  const uint8_t deviceId_;
  const uint32_t platform_;
  std::shared_ptr<VersionInfo> bootloaderVersion_;
  std::shared_ptr<VersionInfo> mainAppVersion_;
  bool transceiverBEnabled_ = false;
  bool appInfoReceived_ = false;
  const BootDataFileList& files_;
  std::shared_ptr<IBootDataFile> mainFile_;
  std::shared_ptr<IBootDataFile> updaterFile_;
  std::shared_ptr<IBootDataFile> activeFile_;
  IBootTransmitter& transmitter_;
  const BootPauseTable& pauseTable_;
  dev::safetymode::ISafetyStopModifier& stopModifier_;
  bool forceBootload_;
  double lastAppInfoRequest_ = 0.0;
  double lastRebootRequest_ = 0.0;
  double startTime_ = -1.0;
  uint8_t rebootRetries_ = RETRIES;
  uint8_t startRetries_ = RETRIES;
  uint32_t transceiverCounter_ = 0;
};

// The size name of a joint PCB type as boot data file variants carry it
// ("0", "1", "2", "2.5", "3", "4", "5"); empty for other types.
std::string jointSizeOf(uint32_t pcbType);

}  // namespace bootloader
