#pragma once
// Bootloader certificates on the boards' devices. A request names the
// device by its network address (device in the high nibble, network id in
// the low nibble), because a board in its bootloader is addressed without the
// node map. Writing a certificate taken from a file (at most 2048 bytes)
// sends it as board file type 3 in parts of 200 bytes, the last one followed
// by the certificate's CRC; deleting sends special command 93. While a
// certificate is written or deleted the boot system leaves that device (and
// its partner processor) alone.
//
// The handler keeps at most one uploader or deleter per address and steps
// them once per cycle of the link's send (handle). An uploader waits until
// its device is ready (booted into its bootloader: a boot device in none of
// the states 4, 5, 7, 8) and is dropped when 30 s have passed without the
// board acknowledging the last part; a deleter waits for readiness without
// limit and sends its command once.
//
// Threads: requests come from the runtime's control commands, handle from
// the link's send; both hold the handler's lock. Board replies reach the
// uploaders on the board-message thread under the file-data providers'
// locks, never under the handler's (lock order: handler, then provider).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driverH5/bootloader/BootPauseHandler.h"
#include "driverH5/bootloader/BootPauser.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/DeviceFileHandler.h"
#include "driverH5/dev/IBoardFileHandler.h"
#include "utility/Mutex.h"

namespace dev {

class BootloaderCertificateUploadHandler;

class BootloaderCertificateUploader : public FileDataNetworkDeviceSubscriber,
                                      public NetworkDeviceFileHandler,
                                      public bootloader::BootPauser {
 public:
  static constexpr uint32_t PART_SIZE = 200;
  static constexpr float REQUEST_INTERVAL = 0.025f;
  static constexpr float PART_INTERVAL = 0.025f;
  static constexpr float LAST_PART_INTERVAL = 2.5f;

  // Subscribes to the provider for (node, device); the upload starts at once.
  BootloaderCertificateUploader(uint8_t node, int32_t device, std::vector<uint8_t> certificate,
                                FileDataNetworkDeviceProvider& provider, bootloader::BootPauseHandler& pauseHandler,
                                std::chrono::steady_clock::time_point now);
  // Unsubscribes first, so that no board message reaches it afterwards.
  ~BootloaderCertificateUploader() override;

  void parseData(FileDataNetworkDeviceProvider& provider, lowlevelinterface::serdes::Message& message) override;
  void parseACK(FileDataNetworkDeviceProvider& provider, lowlevelinterface::serdes::Message& message) override;
  using NetworkDeviceFileHandler::parseACK;
  using NetworkDeviceFileHandler::parseData;

  // True once the device acknowledged the last part.
  bool uploadStep(lowlevelinterface::DataSender& sender, std::chrono::steady_clock::time_point now);

  bool parsePart(lowlevelinterface::serdes::Message&, uint8_t, uint32_t) override { return true; }
  uint32_t computeDownloadedChecksum() override { return 0; }
  bool verifyUpload() override { return true; }
  void sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) override;
  uint8_t getVersion() const override { return 0; }

  // The CRC register over the certificate's whole 32-bit words.
  static uint32_t certificateCrc(const std::vector<uint8_t>& certificate);
  static uint32_t partCountFor(size_t size) { return static_cast<uint32_t>(size / PART_SIZE + 1); }

  uint8_t getCertificateNode() const { return node_; }
  int32_t getCertificateDevice() const { return device_; }
  std::chrono::steady_clock::time_point getStartTime() const { return startTime_; }

 private:
  FileDataNetworkDeviceProvider& provider_;
  std::vector<uint8_t> certificate_;
  uint8_t node_;
  int32_t device_;
  std::chrono::steady_clock::time_point startTime_;
  bool started_ = false;
};

class BootloaderCertificateDeleter : public bootloader::BootPauser {
 public:
  static constexpr uint8_t DELETE_COMMAND = 93;

  BootloaderCertificateDeleter(uint8_t node, int32_t device, bootloader::BootPauseHandler& pauseHandler);
  void sendDelete(lowlevelinterface::DataSender& sender);
  uint8_t getNode() const { return node_; }
  int32_t getDevice() const { return device_; }

 private:
  uint8_t node_;
  int32_t device_;
};

class BootloaderCertificateUploadHandler : public FileDataNetworkDeviceProvider, public ICertificateHandler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t MAX_CERTIFICATE_SIZE = 2048;
  static constexpr long long UPLOAD_TIME_LIMIT_SECONDS = 30;

  BootloaderCertificateUploadHandler(bootloader::IBootloaderStatusProvider& statusProvider,
                                     bootloader::BootPauseHandler& pauseHandler);
  ~BootloaderCertificateUploadHandler() override;

  // 0 when an uploader was created, -1 otherwise.
  int setBootloaderCertificate(uint8_t networkAddress, const std::string& path) override;
  // 0 when a deleter was created, -1 otherwise.
  int deleteBootloaderCertificate(uint8_t networkAddress) override;
  void handle(lowlevelinterface::DataSender& sender) override;

  // The certificate file's bytes; none when it cannot be opened, is not a
  // regular file (a FIFO or device would block the caller), is a symbolic
  // link, or holds more than 2048 bytes.
  std::optional<std::vector<uint8_t>> setConfigCertificate(const std::string& path);

  // A boot device for (network id, device) in none of the states 4, 5, 7, 8.
  bool isDeviceReady(uint8_t node, int32_t device);

  size_t countUploaders();
  size_t countDeleters();
  // Tests replace the steady clock.
  void setClock(Clock clock);

 private:
  static bool isSupportedDevice(int32_t device) { return device == 1 || device == 2 || device == 4; }
  std::chrono::steady_clock::time_point now() const;
  bool removeUploaders(uint8_t node, int32_t device);  // lock held
  bool removeDeleters(uint8_t node, int32_t device);   // lock held

  bootloader::IBootloaderStatusProvider& statusProvider_;
  std::vector<std::unique_ptr<BootloaderCertificateUploader>> uploaders_;
  std::vector<std::unique_ptr<BootloaderCertificateDeleter>> deleters_;
  utility::Mutex mutex_;
  bootloader::BootPauseHandler& pauseHandler_;
  Clock clock_;
};

}  // namespace dev
