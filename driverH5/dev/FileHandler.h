#pragma once
// The handler of one file type on the arm: a file-data subscriber that owns
// one device handler per board, routes each received message to the device
// handlers of its source node, and steps a whole download or upload across
// them.
//
// States: idle -> downloading (startDownload) -> idle once every configured
// joint's download is done; idle -> uploading (a concrete start) -> idle
// once every configured joint's device handler is idle again. A joint is
// configured when the joint configuration reports its index (node - 1);
// without a joint configuration no joint counts (so a transfer completes at
// once).
//
// The link gives the handler its data sender while it is open (null while
// closed: steps then send nothing and the state stays). step() and the
// state queries run on the stepping thread; parseData/parseACK on the
// board-message thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/DeviceFileHandler.h"
#include "driverH5/dev/IBoardFileHandler.h"
#include "utility/Mutex.h"

namespace configuration {
class IJointConf;
}

namespace dev {

class FileHandler : public FileDataSubscriber, public virtual IBoardFileHandler {
 public:
  static constexpr int32_t STATE_DOWNLOADING = 0;
  static constexpr int32_t STATE_UPLOADING = 1;
  static constexpr int32_t STATE_IDLE = 2;

  explicit FileHandler(shared::filetype::FileType_t fileType);
  // Leaves its provider, then deletes its device handlers.
  ~FileHandler() override;

  // To every device handler whose node is the message's source node.
  void parseData(FileDataProvider& provider, lowlevelinterface::serdes::Message& message) override;
  void parseACK(FileDataProvider& provider, lowlevelinterface::serdes::Message& message) override;

  virtual bool isDownloadComplete() const;
  virtual bool isUploadComplete() const;
  virtual bool isDownloading() const { return state_.load() == STATE_DOWNLOADING; }
  virtual bool isUploading() const { return state_.load() == STATE_UPLOADING; }
  bool isIdle() const override { return state_.load() == STATE_IDLE; }
  // Device handlers holding an invalid file of a known version; `version`
  // gets the received version of the last of them (unchanged when none).
  virtual uint32_t countUnsupportedFiles(uint8_t& version) const;
  virtual void startDownload();
  virtual void step();
  void setSender(lowlevelinterface::DataSender* sender) override;
  virtual void setJointConfiguration(const configuration::IJointConf* jointConfiguration);
  virtual void stepDownload();
  virtual void stepUpload();
  // The version byte of this handler's own download requests.
  virtual uint8_t getRequestVersion() const = 0;

  int32_t getState() const { return state_.load(); }
  shared::filetype::FileType_t getFileType() const { return fileType_; }
  size_t getDeviceHandlerCount() const { return deviceHandlers_.size(); }
  DeviceFileHandler& getDeviceHandler(size_t index) { return *deviceHandlers_.at(index); }
  const DeviceFileHandler& getDeviceHandler(size_t index) const { return *deviceHandlers_.at(index); }
  lowlevelinterface::DataSender* getSender() const { return sender_.load(); }

 protected:
  // Called by the concrete constructors, in node order.
  void addDeviceHandler(std::unique_ptr<DeviceFileHandler> handler);
  void setState(int32_t state) { state_.store(state); }
  bool isConfigured(const DeviceFileHandler& handler) const;
  const configuration::IJointConf* getJointConfiguration() const { return jointConfiguration_.load(); }

  std::vector<std::unique_ptr<DeviceFileHandler>> deviceHandlers_;
  mutable utility::Mutex mutex_;

 private:
  std::atomic<lowlevelinterface::DataSender*> sender_{nullptr};
  std::atomic<int32_t> state_{STATE_IDLE};
  std::atomic<const configuration::IJointConf*> jointConfiguration_{nullptr};
  const shared::filetype::FileType_t fileType_;
};

}  // namespace dev
