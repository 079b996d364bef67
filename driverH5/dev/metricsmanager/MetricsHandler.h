#pragma once
// Board metrics: the boards send blocks of metrics as numbered packages in
// bus messages of type 251 (payload: package index u16, package count u16,
// n, n data bytes). The handler collects them per node and device, and once
// every device of a node holds a complete block writes the node's file in
// the metrics folder: "joint1".."joint6", "tool" (node 7) or "device_<n>",
// with ".bin", holding the devices' blocks in ascending device order.
//
// The bus side (parse) only copies the package into a pool of 50; a thread
// of its own ("MetricsHandlerThread", SCHED_OTHER) does the rest, files
// included. A package out of sequence is warned about and dropped; a block
// that would grow past 2050 bytes is refused with a warning and stays
// incomplete until its next package 0.
//
// The folder ($VKCONTROL_VARDIR, "/tmp" when unset, + "/metrics") is made
// with mode 0755 and used only when it is a directory (not a link) owned by
// this user and not writable by group or others; its files are opened
// relative to it without following links, so a link planted in a shared
// folder is never followed.
//
// Its owner starts it and then subscribes it (type 251); its destructor
// unsubscribes it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/socketbridge/IMetricsHandler.h"
#include "utility/MessageQueue2.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace metricsmanager {

constexpr int32_t METRICS_TYPE = 251;
constexpr uint32_t PAYLOAD_POOL = 50;
constexpr uint32_t RECORD_SIZE = 2050;
constexpr int NODES = 15;

// The variable-data base: VKCONTROL_VARDIR, "/tmp" when it is not set, read
// once for the process.
const std::string& getVarDir();
// varDir (or "/tmp" when null, that is when the variable is not set)
// followed by "/metrics". An empty varDir is used as it is.
std::string metricsFolderFrom(const char* varDir);
// getVarDir() + "/metrics".
const std::string& getMetricsFolder();
// The file name of a node's metrics: "joint3.bin", "tool.bin",
// "device_0.bin".
std::string metricsFileName(int node);

struct MetricsPayload {
  int8_t node = 0;
  int32_t device = 0;
  uint16_t packageIndex = 0;
  uint16_t packageCount = 0;
  uint8_t length = 0;
  uint8_t data[255] = {};
};

// A type-251 message as a queued package; n is bounded by the bytes the
// message really carries.
void decodePackage(const lowlevelinterface::serdes::Message& message, MetricsPayload& payload);

// The collected metrics of one node.
class MetricsData {
 public:
  struct Record {
    uint16_t lastPackageIndex = 0;
    uint16_t packageCount = 0;
    uint16_t length = 0;
    uint8_t data[RECORD_SIZE] = {};
  };

  // folderFd: the metrics folder opened as a directory, or -1 (nothing can
  // be written); folder: its name, for the log.
  MetricsData(int node, int folderFd, std::string folder);
  virtual ~MetricsData() = default;

  void update(const MetricsPayload& payload);
  // Rewrites the node's file from every record.
  void storeData();
  const std::map<int, Record>& getRecords() const { return records_; }
  const std::string& getFileName() const { return fileName_; }

 private:
  int node_;
  int folderFd_;
  std::string fileName_;
  std::string path_;
  std::map<int, Record> records_;
};

class MetricsHandler : public dev::datadatareader::IDataDataSubscriber,
                       public utility::Runnable,
                       public IMetricsHandler {
 public:
  explicit MetricsHandler(std::string folder = getMetricsFolder());
  ~MetricsHandler() override;
  MetricsHandler(const MetricsHandler&) = delete;
  MetricsHandler& operator=(const MetricsHandler&) = delete;

  void parse(lowlevelinterface::serdes::Package& package) override;
  void* run() override;
  void start() override;
  // Stop flag, up to 20 waits of 20 ms for the thread, cancel, join.
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  void join();
  bool isRunning() const { return running_.load(); }
  // The thread drops every node's data at its next package.
  void requestReset() override { reset_.store(true); }
  // Thread side (or with the thread stopped).
  void clearMetrics();
  // False when the folder was refused (see the file comment).
  bool isFolderUsable() const { return folderFd_ >= 0; }
  const std::string& getFolder() const { return folder_; }
  // Packages the thread has handled (tests wait on it).
  uint64_t getHandled() const { return handled_.load(); }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  std::atomic<bool> reset_{false};
  utility::PThread thread_;
  utility::Semaphore semaphore_{0};
  utility::MessageQueue2<MetricsPayload> queue_{PAYLOAD_POOL};
  std::unique_ptr<MetricsData> nodes_[NODES];
  std::string folder_;
  int folderFd_ = -1;
  std::atomic<uint64_t> handled_{0};
};

}  // namespace metricsmanager
