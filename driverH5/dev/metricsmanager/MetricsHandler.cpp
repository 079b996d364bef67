#include "driverH5/dev/metricsmanager/MetricsHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "driverH5/socketbridge/BusPayloadReader.h"
#include "utility/Log.h"

namespace metricsmanager {

namespace {

constexpr int STOP_POLLS = 20;
constexpr uint32_t STOP_POLL_US = 20000;

// The folder as a directory descriptor, or -1 with an error log when it is
// not a directory of ours that only we may write.
int openFolder(const std::string& folder) {
  ::mkdir(folder.c_str(), 0755);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    utility::log(utility::LOG_ERROR, "MetricsHandler::%s - Cannot open the metrics folder (%s): %s", "MetricsHandler",
                 folder.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    utility::log(utility::LOG_ERROR,
                 "MetricsHandler::%s - The metrics folder (%s) is not a folder of this user that only it may "
                 "write; no metrics are written",
                 "MetricsHandler", folder.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string metricsFolderFrom(const char* varDir) {
  // Only an unset variable falls back; an empty one is used as given.
  const std::string base = varDir != nullptr ? varDir : "/tmp";
  return base + "/metrics";
}

const std::string& getVarDir() {
  static const std::string dir = [] {
    const char* value = std::getenv("VKCONTROL_VARDIR");
    return std::string(value != nullptr ? value : "/tmp");
  }();
  return dir;
}

const std::string& getMetricsFolder() {
  static const std::string folder = metricsFolderFrom(std::getenv("VKCONTROL_VARDIR"));
  return folder;
}

std::string metricsFileName(int node) {
  if (node >= 1 && node <= 6) return "joint" + std::to_string(node) + ".bin";
  if (node == 7) return "tool.bin";
  return "device_" + std::to_string(node) + ".bin";
}

// ---- one node -------------------------------------------------------------------

MetricsData::MetricsData(int node, int folderFd, std::string folder)
    : node_(node), folderFd_(folderFd), fileName_(metricsFileName(node)), path_(std::move(folder) + "/" + fileName_) {}

void MetricsData::update(const MetricsPayload& payload) {
  Record& record = records_[payload.device];
  uint16_t at;
  if (payload.packageIndex == 0) {
    record.length = 0;
    record.packageCount = payload.packageCount;
    at = 0;
  } else {
    const uint16_t expected = static_cast<uint16_t>(record.lastPackageIndex + 1);
    if (payload.packageIndex != expected) {
      utility::log(utility::LOG_WARNING, "MetricsData::%s: Lost package %i from from %i", "update",
                   static_cast<int>(expected), node_);
      return;
    }
    at = record.length;
  }
  if (static_cast<uint32_t>(at) + payload.length > RECORD_SIZE) {
    utility::log(utility::LOG_WARNING,
                 "MetricsData::%s: Package %i from %i would take the block past %u bytes; dropped", "update",
                 static_cast<int>(payload.packageIndex), node_, RECORD_SIZE);
    return;
  }
  std::memcpy(record.data + at, payload.data, payload.length);
  record.length = static_cast<uint16_t>(at + payload.length);
  record.lastPackageIndex = payload.packageIndex;
  for (const auto& [device, r] : records_) {
    if (r.packageCount == 0 || r.lastPackageIndex != r.packageCount - 1) return;
  }
  storeData();
}

void MetricsData::storeData() {
  const int fd = folderFd_ < 0 ? -1
                               : ::openat(folderFd_, fileName_.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    utility::log(utility::LOG_ERROR, "MetricsData::%s: Cannot open metrics file (%s).", "storeData", path_.c_str());
    return;
  }
  for (const auto& [device, record] : records_) {
    size_t written = 0;
    while (written < record.length) {
      const ssize_t n = ::write(fd, record.data + written, record.length - written);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      written += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

// ---- handler --------------------------------------------------------------------

MetricsHandler::MetricsHandler(std::string folder)
    : IDataDataSubscriber({METRICS_TYPE}),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "MetricsHandlerThread", socketbridge::BRIDGE_STACK_SIZE),
      folder_(std::move(folder)),
      folderFd_(openFolder(folder_)) {}

MetricsHandler::~MetricsHandler() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  stop();
  clearMetrics();
  if (folderFd_ >= 0) ::close(folderFd_);
}

void MetricsHandler::start() {
  stop_.store(false);
  thread_.start();
}

void MetricsHandler::stop() {
  stop_.store(true);
  semaphore_.post();
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_, STOP_POLLS, STOP_POLL_US);
}

void MetricsHandler::join() { thread_.join(); }

void MetricsHandler::clearMetrics() {
  for (auto& node : nodes_) node.reset();
}

void decodePackage(const lowlevelinterface::serdes::Message& message, MetricsPayload& out) {
  const socketbridge::BusPayloadReader payload(message);
  out.node = static_cast<int8_t>(message.getSourceNode());
  out.device = message.getSourceDevice();
  out.packageIndex = payload.u16(0);
  out.packageCount = payload.u16(2);
  const uint32_t carried = payload.size() > 5 ? payload.size() - 5 : 0;
  const uint8_t n = payload.u8(4);
  out.length = static_cast<uint8_t>(n < carried ? n : carried);
  payload.copy(5, out.data, out.length);
}

void MetricsHandler::parse(lowlevelinterface::serdes::Package& package) {
  MetricsPayload* slot = queue_.getEmpty();
  if (slot == nullptr) return;  // dropped without a log on the reader's thread
  decodePackage(package.getMessage(), *slot);
  queue_.pushFilled(slot);
  semaphore_.post();
}

void* MetricsHandler::run() {
  running_.store(true);
  while (!stop_.load()) {
    if (semaphore_.timedWait(socketbridge::BRIDGE_LOOP_US) != 0) continue;
    if (stop_.load()) break;
    if (reset_.exchange(false)) clearMetrics();
    MetricsPayload* queued = queue_.popFilled();
    if (queued == nullptr) {
      utility::log(utility::LOG_ERROR, "MetricsHandler::%s could not pop from the buffer", "run");
      continue;
    }
    const MetricsPayload payload = *queued;
    queue_.release(queued);
    if (payload.node < 0 || payload.node > NODES - 1) {
      utility::log(utility::LOG_ERROR, "MetricsHandler::%s - Unsupported source ID", "run");
      handled_.fetch_add(1);
      continue;
    }
    std::unique_ptr<MetricsData>& node = nodes_[payload.node];
    if (!node) node = std::make_unique<MetricsData>(payload.node, folderFd_, folder_);
    node->update(payload);
    handled_.fetch_add(1);
  }
  running_.store(false);
  return nullptr;
}

}  // namespace metricsmanager
