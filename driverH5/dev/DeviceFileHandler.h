#pragma once
// The transfer of one board file with one board device, one part at a time:
// download requests (special command 76) and the reception and checking of
// the parts (file data, type 195); the sending of parts with resends, the
// board's acknowledgements (type 196) and the verifying read-back after an
// upload. Concrete handlers give the part layouts and checksums.
//
// Download: after resetDownload the result is "no file" and not done; parts
// are requested from part 0 at the download interval; a last part whose
// checksum matches makes the download valid and done, a mismatch restarts
// from part 0; a board without the file (status 3) or with an invalid one
// (status 1) ends it as "no file" or "invalid".
//
// Upload: idle -> sending (a concrete start) -> verifying once every part is
// sent and the board acknowledged the file (status 2) -> idle once the
// read-back is done (a read-back that differs is logged).
//
// Threads: received messages arrive on the board-message thread; the
// stepping thread resets, steps and reads the states. Every field shared by
// the two is one atomic word or double.

#include <atomic>
#include <cstdint>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"

namespace lowlevelinterface {
class DataSender;
}

namespace dev {

class DeviceFileHandler {
 public:
  // Download results.
  static constexpr int32_t DOWNLOAD_VALID = 0;
  static constexpr int32_t DOWNLOAD_NO_FILE = 1;
  static constexpr int32_t DOWNLOAD_INVALID = 2;
  // Upload states.
  static constexpr int32_t UPLOAD_SENDING = 0;
  static constexpr int32_t UPLOAD_VERIFYING = 1;
  static constexpr int32_t UPLOAD_IDLE = 2;
  static constexpr uint8_t NO_VERSION = 255;
  // Source address of the controller's messages (device 8, node 0).
  static constexpr uint8_t CONTROLLER_ADDRESS = 0x80;

  DeviceFileHandler(uint8_t node, int32_t device, uint32_t partCount, float downloadInterval, float uploadInterval,
                    float lastPartInterval, shared::filetype::FileType_t fileType);
  virtual ~DeviceFileHandler() = default;
  DeviceFileHandler(const DeviceFileHandler&) = delete;
  DeviceFileHandler& operator=(const DeviceFileHandler&) = delete;

  // Messages from the board; position at payload byte 2 (version).
  virtual void parseACK(lowlevelinterface::serdes::Message& message);
  virtual void parseData(lowlevelinterface::serdes::Message& message);
  virtual void resetDownload();
  virtual void resetUpload();
  virtual bool isDownloadDone() const { return downloadDone_.load(); }
  virtual bool isUploadIdle() const { return uploadState_.load() == UPLOAD_IDLE; }
  virtual bool isUploadAcknowledged() const { return uploadAcknowledged_.load(); }
  virtual bool isDownloadValid() const { return downloadResult_.load() == DOWNLOAD_VALID; }
  // An invalid file of a known version.
  virtual bool hasUnsupportedFile() const;
  virtual bool allPartsSent() const;
  virtual uint32_t getReceivedChecksum() const { return receivedChecksum_.load(); }
  virtual uint8_t getReceivedVersion() const { return receivedVersion_.load(); }
  virtual void sendUploadPart(lowlevelinterface::DataSender& sender);
  virtual void handleUpload(lowlevelinterface::DataSender& sender);
  virtual void requestDownloadPart(lowlevelinterface::DataSender& sender, uint8_t version, uint32_t part);
  // Header bytes 0, file type, version, status, part; the part's content;
  // type 195.
  virtual void buildDataMessage(lowlevelinterface::RobotDataData& record, uint32_t part, uint8_t status);
  // The part to send / request next, the last part when past the file (so
  // -1 after a missing file gives the last part).
  virtual uint32_t getUploadPart() const;
  virtual uint32_t getDownloadPart() const;
  virtual uint8_t getNode() const { return node_; }
  // The controller clock in seconds.
  virtual double getTime() const;

  // ---- the concrete file ---------------------------------------------------
  // Reads one part's content (the message position at the content). False,
  // with a log line, when the part is not one of this file or its content
  // is shorter than its layout: the message is then dropped (a part 2 of a
  // two-part file, or a short one, never completes a download).
  virtual bool parsePart(lowlevelinterface::serdes::Message& message, uint8_t version, uint32_t part) = 0;
  // 0 for files without a checksum.
  virtual uint32_t computeDownloadedChecksum() = 0;
  // The downloaded file equals the one uploaded.
  virtual bool verifyUpload() = 0;
  // Appends one part's content of the file being uploaded.
  virtual void sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) = 0;
  virtual uint8_t getVersion() const = 0;

  // Addresses the record from 0x80 to (node, device) and transmits it.
  virtual void send(lowlevelinterface::DataSender& sender, lowlevelinterface::RobotDataData& record);

  int32_t getDevice() const { return device_; }
  uint32_t getPartCount() const { return partCount_; }
  shared::filetype::FileType_t getFileType() const { return fileType_; }
  int32_t getDownloadResult() const { return downloadResult_.load(); }
  int32_t getNextDownloadPart() const { return nextDownloadPart_.load(); }
  int32_t getNextUploadPart() const { return nextUploadPart_.load(); }
  int32_t getUploadState() const { return uploadState_.load(); }

 protected:
  // Concrete uploads start through this: part 0, not acknowledged, sending.
  void beginUpload();
  void setReceivedChecksum(uint32_t checksum) { receivedChecksum_.store(checksum); }

  const uint8_t node_;
  const int32_t device_;
  const uint32_t partCount_;
  std::atomic<uint32_t> receivedChecksum_{0};
  std::atomic<int32_t> nextDownloadPart_{0};
  std::atomic<int32_t> downloadResult_{DOWNLOAD_NO_FILE};
  std::atomic<double> nextDownloadTime_{0.0};
  std::atomic<bool> downloadDone_{false};
  const float downloadInterval_;
  std::atomic<uint8_t> receivedVersion_{NO_VERSION};
  std::atomic<int32_t> nextUploadPart_{0};
  std::atomic<bool> uploadAcknowledged_{false};
  std::atomic<double> nextUploadTime_{0.0};
  std::atomic<int32_t> uploadState_{UPLOAD_IDLE};
  const float uploadInterval_;
  const float lastPartInterval_;
  const shared::filetype::FileType_t fileType_;
};

// A device addressed by its network address (device in the high nibble):
// messages go to (device, node 15) inside a package to that address.
class NetworkDeviceFileHandler : public DeviceFileHandler {
 public:
  NetworkDeviceFileHandler(uint8_t networkAddress, uint32_t partCount, float downloadInterval, float uploadInterval,
                           float lastPartInterval, shared::filetype::FileType_t fileType);

  void send(lowlevelinterface::DataSender& sender, lowlevelinterface::RobotDataData& record) override;
  uint8_t getNetworkAddress() const { return networkAddress_; }

 private:
  const uint8_t networkAddress_;
};

}  // namespace dev
