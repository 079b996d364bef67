#include "driverH5/bootloader/BootNode.h"

#include "driverH5/bootloader/BootClock.h"
#include "utility/Log.h"

namespace bootloader {

BootNode::BootNode(uint8_t nodeId, IBootTransmitter& transmitter, int32_t pcbType, const BootDataFileList& files,
                   const BootPauseTable& pauseTable, dev::safetymode::ISafetyStopModifier& stopModifier)
    : files_(files),
      pauseTable_(pauseTable),
      stopModifier_(stopModifier),
      transmitter_(transmitter),
      pcbType_(pcbType),
      nodeId_(nodeId) {
  transmitter_.sendCommand(nodeId_, ALL_DEVICES, CMD_SEND_APP_INFO);
}

std::vector<std::shared_ptr<BootDevice>> BootNode::getDevices() const {
  std::lock_guard<std::mutex> lock(publishMutex_);
  return {published_[0], published_[1], published_[2], published_[3]};
}

std::shared_ptr<BootDevice> BootNode::getPublishedDevice(int32_t deviceId) const {
  const int index = deviceSlotOf(deviceId);
  if (index < 0) return {};
  std::lock_guard<std::mutex> lock(publishMutex_);
  return published_[index];
}

bool BootNode::publish() {
  bool versions = true;
  for (const Device& d : devices_)
    if (d && !d->publishPendingVersions()) versions = false;
  std::unique_lock<std::mutex> lock(publishMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    publishPending_ = true;
    return false;
  }
  published_ = devices_;
  publishPending_ = false;
  return versions;
}

void BootNode::publishNow() {
  for (const Device& d : devices_)
    if (d) d->publishPendingVersionsNow();
  std::lock_guard<std::mutex> lock(publishMutex_);
  published_ = devices_;
  publishPending_ = false;
}

BootNode::Device BootNode::findDevice(int32_t deviceId) const {
  const int index = deviceSlotOf(deviceId);
  return index < 0 ? Device{} : devices_[index];
}

BootNode::Device BootNode::getDevice(int32_t deviceId, uint8_t node, uint32_t pcbType, uint32_t platform) {
  const int index = deviceSlotOf(deviceId);
  if (index < 0) {
    utility::log(utility::LOG_WARNING, "BootNode(0x%01X)::%s - Boot message from unknown device: 0x%02X", nodeId_,
                 "getDevice", static_cast<unsigned>(deviceId));
    return {};
  }
  if (!devices_[index]) {
    devices_[index] =
        std::make_shared<BootDeviceStateMachine>(node, static_cast<uint8_t>(deviceId), files_, transmitter_,
                                                 pauseTable_, stopModifier_, pcbType, platform, false);
  }
  return devices_[index];
}

void BootNode::handleBootStatus(const BootloadStatusMessage& status) {
  if (getState() == STATE_BOOTED) {
    // The board has restarted: its devices are rebuilt from their next
    // messages.
    setState(STATE_IDLE);
    devices_ = {};
    transmitter_.sendCommand(status.node, ALL_DEVICES, CMD_SEND_APP_INFO);
  }
  const Device device = getDevice(status.deviceId, status.node, status.pcbType, status.platform);
  if (!device) return;
  device->handleBootStatus(status);
  device->transmitDataIfNeeded(status.encryptionSupport);
  updateState(noBoot_);
}

void BootNode::handleAppInfo(const ApplicationInfo& info) {
  const Device device = getDevice(info.deviceId, info.node, info.pcbType, info.platform);
  if (!device) return;
  device->handleMessage(info);
  updateState(noBoot_);
}

void BootNode::updateState(IRebootStrategy& strategy) {
  bool allReady = true;
  bool bootloadingNow = false;
  for (const Device& d : devices_)
    if (d && d->getState() == STATE_BOOTLOADING) bootloadingNow = true;
  bool errorSeen = false, bootloadingSeen = false, idleSeen = false, allBooted = true;

  for (int i = 0; i < 4; ++i) {
    const Device d = devices_[i];
    if (!d) continue;
    switch (d->getState()) {
      case STATE_INITIALIZING:
        allReady = false;
        break;
      case STATE_IDLE:
        idleSeen = true;
        d->selectFile();
        if (d->needsBootload()) {
          allReady = false;
          if (strategy.shouldBootloadDevice(DEVICE_ID_OF_SLOT[i], *this) &&
              (!bootloadingNow || allowsParallelBootload())) {
            d->beginBootload();
            bootloadingNow = true;
          }
        }
        break;
      case STATE_ERROR:
        errorSeen = true;
        break;
      case STATE_BOOTING:
      case STATE_RESTARTING:
        d->requestAppInfo();
        break;
      case STATE_BOOTLOADING:
        allReady = false;
        if (getState() != STATE_ERROR) setState(STATE_BOOTLOADING);
        onDeviceBootloading(DEVICE_ID_OF_SLOT[i]);
        bootloadingSeen = true;
        break;
      case STATE_UPDATED:
        d->selectFile();
        break;
      default:
        break;
    }
    allBooted = d->handleBootedTimeout() && allBooted;
  }

  allReady = requestMissingDevices() && allReady;

  if (errorSeen) {
    if (getState() != STATE_ERROR)
      utility::log(utility::LOG_ERROR, "BootNode(0x%01X)::%s - A device on %s has entered ERROR state", nodeId_,
                   "updateState", getDeviceName(NODE_NAME_INDEX).c_str());
    setState(STATE_ERROR);
  } else if (allReady) {
    if (isBooted() && getState() != STATE_BOOTED && allBooted) setState(STATE_BOOTED);
  } else {
    setState(bootloadingSeen ? STATE_BOOTLOADING : idleSeen ? STATE_IDLE : STATE_BOOTING);
  }
  allReady_ = allReady;
}

bool BootNode::boot(bool onlyWhenUpdating) {
  if (onlyWhenUpdating && !isUpdatingBootloader()) return false;
  const Device d1 = devices_[0];
  if (!d1) return true;
  if (d1->handleBootedTimeout()) return true;
  const int32_t s = d1->getState();
  if (s == STATE_IDLE || s == STATE_UPDATED) d1->boot();
  return false;
}

void BootNode::startProcessors() {
  if (!isBooted() || !allReady_) return;
  const Device b = devices_[2];
  const Device a = devices_[1];
  const bool updatingOnly = (b && b->isUpdatingBootloader()) || (a && a->isUpdatingBootloader());
  for (const Device& d : {b, a}) {
    if (!d || d->handleBootedTimeout()) continue;
    const int32_t s = d->getState();
    if (s == STATE_ERROR || (s != STATE_IDLE && s != STATE_UPDATED)) continue;
    if (updatingOnly && !d->isUpdatingBootloader()) continue;
    d->boot();
  }
}

bool BootNode::isBooted() {
  const Device d1 = devices_[0];
  return d1 ? d1->handleBootedTimeout() : false;
}

bool BootNode::isStarting() const {
  const Device d1 = devices_[0];
  if (!d1) return false;
  const int32_t s = d1->getState();
  return s == STATE_BOOTING || s == STATE_BOOTED;
}

bool BootNode::isReadyToStart() {
  if (isUpdatingBootloader()) return false;
  const Device d1 = devices_[0];
  if (!d1) return false;
  const int32_t s = d1->getState();
  return s == STATE_IDLE || s == STATE_BOOTED || s == STATE_BOOTING;
}

bool BootNode::isUpdatingBootloader() const {
  const Device d1 = devices_[0];
  return d1 ? d1->isUpdatingBootloader() : false;
}

void BootNode::updateDatafiles() {
  for (const Device& d : devices_)
    if (d) d->updateDatafiles();
}

void BootNode::clearFiles() {
  for (const Device& d : devices_)
    if (d) d->clearFiles();
}

bool BootNode::requestAppInfo(uint8_t mask) {
  if ((mask & 0x7) == 0) return transmitter_.sendCommand(nodeId_, mask, CMD_SEND_APP_INFO);
  const double now = getMonotonicSeconds();
  for (int i = 0; i < 3; ++i)
    if ((mask & DEVICE_ID_OF_SLOT[i]) != 0 && !hasElapsed(now, lastRequest_[i], THROTTLE_S)) return false;
  for (int i = 0; i < 3; ++i)
    if ((mask & DEVICE_ID_OF_SLOT[i]) != 0) lastRequest_[i] = now;
  return transmitter_.sendCommand(nodeId_, mask, CMD_SEND_APP_INFO);
}

}  // namespace bootloader
