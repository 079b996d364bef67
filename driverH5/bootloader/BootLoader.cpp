#include "driverH5/bootloader/BootLoader.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "utility/Log.h"

namespace bootloader {

namespace fs = std::filesystem;

std::string defaultFirmwareFolder() {
  const char* bindir = std::getenv("VK_BINDIR");
  return std::string(bindir != nullptr ? bindir : BootLoader::DEFAULT_BINDIR) + BootLoader::FIRMWARE_SUBFOLDER;
}

bool BootLoader::isJointPcbType(int32_t t) {
  return (t >= 0 && t <= 7) || (t >= 13 && t <= 15) || (t >= 17 && t <= 22);
}

bool BootLoader::isArmPcbType(int32_t t) {
  return (t >= 0 && t <= 7) || t == 10 || (t >= 13 && t <= 22) || t == 26 || t == 29 || t == 42;
}

namespace {
constexpr int32_t LOADER_STACK_SIZE = 0x100000;
// The loader thread checks its stop flag at least this often.
constexpr uint32_t LOADER_WAIT_US = 100000;
}  // namespace

BootLoader::BootLoader(lowlevelinterface::ICommunicationControl& communication, const BootPauseTable& pauseTable,
                       dev::safetymode::ISafetyStopModifier& stopModifier)
    : folder_(defaultFirmwareFolder()),
      files_(loadFiles(folder_)),
      reader_(statusQueue_, appInfoQueue_, communication),
      loaderThread_(&loader_, utility::PThread::SCHEDULER_OTHER, 0, "BootDataFileLoader", LOADER_STACK_SIZE) {
  system_ = std::make_unique<BootSystem>(files_, statusQueue_, appInfoQueue_, reader_, pauseTable, stopModifier);
  loaderThread_.start();
}

BootLoader::BootLoader(lowlevelinterface::BasicDataSender& sender, const BootPauseTable& pauseTable,
                       dev::safetymode::ISafetyStopModifier& stopModifier)
    : folder_(defaultFirmwareFolder()),
      files_(loadFiles(folder_)),
      reader_(statusQueue_, appInfoQueue_, sender),
      loaderThread_(&loader_, utility::PThread::SCHEDULER_OTHER, 0, "BootDataFileLoader", LOADER_STACK_SIZE) {
  system_ = std::make_unique<BootSystem>(files_, statusQueue_, appInfoQueue_, reader_, pauseTable, stopModifier);
  loaderThread_.start();
}

BootLoader::~BootLoader() {
  // A reload under way ends first (the loader never holds a lock across
  // the file reads), then the thread sees the flag.
  loaderStop_.store(true);
  loaderWake_.post();
  loaderThread_.join();
}

void BootLoader::parse(const lowlevelinterface::RobotDataData& message) { reader_.parse(message); }

BootNodeList BootLoader::getBootNodes() {
  BootNodeList nodes;
  for (auto& n : system_->getNodes()) nodes.push_back(std::move(n));
  return nodes;
}

std::shared_ptr<IBootNodeData> BootLoader::getBootNode(uint8_t nodeAddress) { return system_->getNode(nodeAddress); }

std::shared_ptr<BootDevice> BootLoader::getBootDevice(uint8_t nodeAddress, int32_t deviceId) {
  return system_->getDevice(nodeAddress, deviceId);
}

float BootLoader::getProgress() {
  uint32_t total = 0;
  uint32_t done = 0;
  for (const auto& node : system_->getNodes()) {
    for (const auto& device : node->getDevices()) {
      if (!device || device->getState() != STATE_BOOTLOADING) continue;
      total += device->getTotalSize();
      done += device->getBytesSent();
    }
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(done) * 100.0f / static_cast<float>(total);
}

int32_t BootLoader::getDeviceState(uint8_t nodeAddress, int32_t deviceId) {
  if (deviceId != 2 && deviceId != 4) return STATE_ERROR;
  const auto device = system_->getDevice(nodeAddress, deviceId);
  return device ? device->getState() : STATE_ERROR;
}

std::shared_ptr<VersionInfo> BootLoader::findMainAppVersion(uint8_t nodeAddress, int32_t deviceId) {
  const auto device = system_->getDevice(nodeAddress, deviceId);
  return device ? device->getMainAppVersion() : nullptr;
}

void BootLoader::setFolder(const std::string& folder) {
  utility::log(utility::LOG_INFO, "BootLoader::setFolder: Setting firmwarepath: %s", folder.c_str());
  {
    std::lock_guard<std::mutex> lock(folderMutex_);
    folder_ = folder;
    reloadRequested_.store(true);
  }
  loaderWake_.post();
}

std::string BootLoader::getFolder() {
  std::lock_guard<std::mutex> lock(folderMutex_);
  return folder_;
}

BootDataFileList BootLoader::loadFiles(const std::string& folder) {
  BootDataFileList files;
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    utility::log(utility::LOG_ERROR, "BootLoader::%s - Unable to open the firmware directory [%s]. Directory does not exist.",
                 "reloadFiles", folder.c_str());
    return files;
  }
  if (ec) {
    utility::log(utility::LOG_ERROR, "BootLoader::%s - Unable to access the firmware directory [%s]: %s",
                 "reloadFiles", folder.c_str(), ec.message().c_str());
    return files;
  }
  // A folder that exists but cannot be listed (a plain file, no permission)
  // is reported like one whose status cannot be read: no files.
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entryError;
    const bool link = entry.is_symlink(entryError);
    const bool regular = entry.is_regular_file(entryError);
    if (!(link || regular) || entry.path().extension() != ".vkb") continue;
    files.push_back(std::make_shared<VkBinBootDataFile>(fs::absolute(entry.path(), entryError).string()));
  }
  if (ec) {
    utility::log(utility::LOG_ERROR, "BootLoader::%s - Unable to access the firmware directory [%s]: %s",
                 "reloadFiles", folder.c_str(), ec.message().c_str());
    files.clear();
  }
  return files;
}

void* BootLoader::Loader::run() {
  while (!owner_.loaderStop_.load()) {
    owner_.loaderWake_.timedWait(LOADER_WAIT_US);
    if (owner_.loaderStop_.load()) break;
    owner_.loadRequested();
  }
  return nullptr;
}

void BootLoader::loadRequested() {
  // A list a tick has retired is freed here, off the cycle.
  BootDataFileList retired;
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    if (!reloadReady_.load()) retired.swap(loaded_);
  }
  retired.clear();
  if (!reloadRequested_.load()) return;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(folderMutex_);
    folder = folder_;
    reloadLoading_.store(true);
    reloadRequested_.store(false);
  }
  const auto start = std::chrono::steady_clock::now();
  BootDataFileList files = loadFiles(folder);
  lastReloadUs_.store(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
  {
    // A result no tick has taken yet is replaced by the newer one.
    std::lock_guard<std::mutex> lock(resultMutex_);
    retired.swap(loaded_);
    loaded_.swap(files);
    reloadReady_.store(true);
  }
  reloadLoading_.store(false);
  retired.clear();
}

void BootLoader::takeReloadIfReady() {
  if (!reloadReady_.load()) return;
  std::unique_lock<std::mutex> lock(resultMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // the loader is publishing: the next tick
  system_->clearFiles();
  files_.swap(loaded_);  // loaded_ now holds the retired list
  reloadReady_.store(false);
  lock.unlock();
  system_->updateDatafiles();
  loaderWake_.post();  // the loader frees the retired list
}

void BootLoader::publishSummary() {
  size_t arm = 0, joints = 0, extenders = 0;
  bool validated = true;
  for (uint8_t slot = 0; slot < BootSystem::NODE_SLOTS; ++slot) {
    const auto node = system_->getLiveNode(slot);
    if (!node) continue;
    const int32_t type = node->getPcbType();
    if (isArmPcbType(type)) ++arm;
    if (isJointPcbType(type)) ++joints;
    if (type == BootSystem::CABLE_EXTENDER_PCB_TYPE) ++extenders;
    validated = validated && node->isValidated();
  }
  armNodes_.store(arm);
  jointNodes_.store(joints);
  cableExtenderNodes_.store(extenders);
  allValidated_.store(validated);
}

void BootLoader::tick(IRebootStrategy& strategy) {
  takeReloadIfReady();
  if (forgetRequested_.exchange(false)) system_->requestForgetNodes();
  system_->update(strategy);
  bootState_.store(system_->getState());
  publishSummary();
}

int32_t BootLoader::step(IRebootStrategy& strategy) {
  std::unique_lock<std::mutex> lock(updateMutex_, std::try_to_lock);
  if (lock.owns_lock()) tick(strategy);
  return bootState_.load();
}

void BootLoader::update(IRebootStrategy& strategy) {
  std::lock_guard<std::mutex> lock(updateMutex_);
  tick(strategy);
}

void BootLoader::forgetAllNodes() {
  std::lock_guard<std::mutex> lock(updateMutex_);
  system_->forgetNodes(false);
  publishSummary();
}

void BootLoader::forgetNodesExceptScbTpImmi() {
  std::lock_guard<std::mutex> lock(updateMutex_);
  system_->forgetNodes(true);
  publishSummary();
}

}  // namespace bootloader
