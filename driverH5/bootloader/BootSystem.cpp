#include "driverH5/bootloader/BootSystem.h"

#include "driverH5/bootloader/BootClock.h"
#include "driverH5/bootloader/BootNodeKinds.h"
#include "utility/Log.h"

namespace bootloader {

BootSystem::BootSystem(const BootDataFileList& files, StatusQueue& statusQueue, AppInfoQueue& appInfoQueue,
                       IBootTransmitter& transmitter, const BootPauseTable& pauseTable,
                       dev::safetymode::ISafetyStopModifier& stopModifier)
    : files_(files),
      statusQueue_(statusQueue),
      appInfoQueue_(appInfoQueue),
      pauseTable_(pauseTable),
      stopModifier_(stopModifier),
      transmitter_(transmitter) {}

std::shared_ptr<BootNode> BootSystem::getNode(uint8_t slot) const {
  if (slot >= NODE_SLOTS) return {};
  std::lock_guard<std::mutex> lock(readersMutex_);
  return published_[slot];
}

std::vector<std::shared_ptr<BootNode>> BootSystem::getNodes() const {
  std::vector<std::shared_ptr<BootNode>> nodes;
  nodes.reserve(NODE_SLOTS);
  std::lock_guard<std::mutex> lock(readersMutex_);
  for (const auto& n : published_)
    if (n) nodes.push_back(n);
  return nodes;
}

std::shared_ptr<BootDevice> BootSystem::getDevice(uint8_t slot, int32_t deviceId) const {
  const auto node = getNode(slot);
  return node ? node->getPublishedDevice(deviceId) : nullptr;
}

std::shared_ptr<BootNode> BootSystem::getLiveNode(uint8_t slot) const {
  return slot < NODE_SLOTS ? slots_[slot] : nullptr;
}

bool BootSystem::publish() {
  bool done = true;
  for (const auto& n : slots_)
    if (n && !n->publish()) done = false;
  std::unique_lock<std::mutex> lock(readersMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  published_ = slots_;
  return done;
}

void BootSystem::publishNow() {
  for (const auto& n : slots_)
    if (n) n->publishNow();
  std::lock_guard<std::mutex> lock(readersMutex_);
  published_ = slots_;
}

std::shared_ptr<VersionInfo> BootSystem::findMainAppVersion(uint8_t nodeAddress, int32_t deviceId) const {
  for (const auto& n : slots_) {
    if (!n || n->getNetworkId() != nodeAddress) continue;
    for (const auto& d : {n->findDevice(1), n->findDevice(2), n->findDevice(4), n->findDevice(8)})
      if (d && d->getDeviceId() == deviceId) return d->getMainAppVersion();
    return {};
  }
  return {};
}

int32_t BootSystem::getDeviceState(uint8_t nodeAddress, int32_t deviceId) const {
  if (deviceId != 2 && deviceId != 4) return STATE_ERROR;
  for (const auto& n : slots_) {
    if (!n || n->getNetworkId() != nodeAddress) continue;
    const auto d = n->findDevice(deviceId);
    return d ? d->getState() : STATE_ERROR;
  }
  return STATE_ERROR;
}

void BootSystem::dropNodes(bool keepSafetyBoards) {
  startIndex_ = 0;
  for (auto& n : slots_)
    if (n && !(keepSafetyBoards && isSafetyBoard(n->getPcbType()))) n.reset();
}

void BootSystem::forgetNodes(bool keepSafetyBoards) {
  dropNodes(keepSafetyBoards);
  // Callers outside the tick read right after on their own thread.
  publishNow();
}

void BootSystem::updateDatafiles() {
  for (const auto& n : slots_)
    if (n) n->updateDatafiles();
}

void BootSystem::clearFiles() {
  for (const auto& n : slots_)
    if (n) n->clearFiles();
}

void BootSystem::requestAppInfoBroadcast() {
  const double now = getMonotonicSeconds();
  if (!hasElapsed(now, lastBroadcast_, THROTTLE_S)) return;
  lastBroadcast_ = now;
  utility::log(utility::LOG_INFO, "BootNode::%s - Requesting App-Info from 0x%01X%01X", "requestAppInfoBroadcast",
               BROADCAST_NODE, ALL_DEVICES);
  transmitter_.sendCommand(BROADCAST_NODE, ALL_DEVICES, CMD_SEND_APP_INFO);
}

std::shared_ptr<BootNode> BootSystem::createNode(uint8_t slot, int32_t pcbType) {
  if (slot >= NODE_SLOTS) return {};
  auto node = createBootNodeOfKind(pcbType, slot, transmitter_, files_, pauseTable_, stopModifier_);
  if (!node) {
    utility::log(utility::LOG_WARNING, "BootSystem::%s - Default Bootnode, won't create node for PCB type %i",
                 "createNode", pcbType);
    return slots_[slot];
  }
  slots_[slot] = node;
  return node;
}

std::shared_ptr<BootNode> BootSystem::nodeFor(uint8_t slot, int32_t pcbType) {
  if (slots_[slot]) return slots_[slot];
  return createNode(slot, pcbType);
}

void BootSystem::processAppInfoMsg() {
  while (ApplicationInfo* queued = appInfoQueue_.popFilled()) {
    const ApplicationInfo info = *queued;
    appInfoQueue_.release(queued);
    if (info.node >= NODE_SLOTS) {
      utility::log(utility::LOG_WARNING, "BootSystem::%s - Broadcast appinfo-message received, this should not happen.",
                   "processAppInfoMsg");
      continue;
    }
    if (forgetRequest_ && !isSafetyBoard(static_cast<int32_t>(info.pcbType))) continue;
    if (const auto node = nodeFor(info.node, static_cast<int32_t>(info.pcbType))) node->handleAppInfo(info);
  }
}

void BootSystem::processBootStatusMsg() {
  while (BootloadStatusMessage* queued = statusQueue_.popFilled()) {
    const BootloadStatusMessage status = *queued;
    statusQueue_.release(queued);
    if (status.node >= NODE_SLOTS) {
      utility::log(utility::LOG_WARNING, "BootSystem::%s - Broadcast boot status received, this should not happen.",
                   "processBootStatusMsg");
      continue;
    }
    if (forgetRequest_ && !isSafetyBoard(static_cast<int32_t>(status.pcbType))) continue;
    if (const auto node = nodeFor(status.node, static_cast<int32_t>(status.pcbType))) node->handleBootStatus(status);
  }
}

void BootSystem::update(IRebootStrategy& strategy) {
  if (forgetRequest_) dropNodes(true);
  processAppInfoMsg();
  processBootStatusMsg();
  // The request filters this tick's records too; it ends with the tick.
  forgetRequest_ = false;

  bool allReady = true;
  for (const auto& n : slots_) {
    if (!n) continue;
    n->updateState(strategy);
    n->boot(true);
    allReady = n->isReadyToStart() && allReady;
  }
  if (allReady && startNodesInOrder(strategy)) {
    for (const auto& n : slots_)
      if (n && strategy.shouldStart(*n)) n->startProcessors();
  }
  updateOverallState();
  for (const auto& n : slots_) {
    if (!n || n->getPcbType() != CABLE_EXTENDER_PCB_TYPE) continue;
    const auto d1 = n->findDevice(1);
    if (d1 && !d1->isTransceiverBEnabled() && d1->getState() != STATE_BOOTED) d1->enableTransceiverB();
  }
  publish();
}

bool BootSystem::startNodesInOrder(IRebootStrategy& strategy) {
  bool pending = false;
  for (const auto& n : slots_)
    if (n && n->isUpdatingBootloader()) pending = true;
  bool result = true;
  std::shared_ptr<BootNode> above;  // slot i + 1 as visited
  for (int i = NODE_SLOTS - 1; i >= 0; --i) {
    const std::shared_ptr<BootNode> previous = above;
    const std::shared_ptr<BootNode> node = slots_[i];
    above = node;
    if (!node || node->isBooted()) continue;
    if (node->isStarting()) {
      result = false;
      continue;
    }
    const uint32_t slot = static_cast<uint32_t>(i);
    if (i == NODE_SLOTS - 1 || startIndex_ >= slot) {
      if (!strategy.shouldStart(*node)) continue;
      if (i == 0 || i == NODE_SLOTS - 1) {
        const bool started = node->boot(pending);
        result = result && started;
        continue;
      }
    } else {
      startIndex_ = slot;
      startDelay_ =
          node->getPcbType() == CABLE_EXTENDER_PCB_TYPE ? CABLE_EXTENDER_START_DELAY_TICKS : START_DELAY_TICKS;
      if (!strategy.shouldStart(*node)) continue;
    }
    if (previous) {
      if (previous->isStarting()) {
        const bool started = node->boot(pending);
        return result && started;  // one start per tick
      }
      result = false;
      continue;
    }
    if (startDelay_ == 0 || node->skipsStartDelay()) {
      const bool started = node->boot(pending);
      return result && started;
    }
    --startDelay_;
  }
  return result;
}

void BootSystem::updateOverallState() {
  bool allBooted = true, error = false, bootloading = false;
  for (const auto& n : slots_) {
    if (!n) continue;
    const int32_t s = n->getState();
    allBooted = allBooted && s == STATE_BOOTED;
    if (s == STATE_ERROR) error = true;
    if (s == STATE_BOOTLOADING) bootloading = true;
  }
  overallState_.store(error ? STATE_ERROR : bootloading ? STATE_BOOTLOADING : allBooted ? STATE_BOOTED : STATE_IDLE);
}

}  // namespace bootloader
