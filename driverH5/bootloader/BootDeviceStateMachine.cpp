#include "driverH5/bootloader/BootDeviceStateMachine.h"

#include <vector>

#include "driverH5/bootloader/BootClock.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/Log.h"

#define BOOTDEVICE_LOG(level, op, fmt, ...) \
  utility::log(level, "BootDevice(0x%01X%01X)::%s - " fmt, deviceId_, node_, op __VA_OPT__(, ) __VA_ARGS__)

namespace bootloader {

namespace {

// Pieces between "_": two in a row give an empty piece, one at the end no
// empty last piece.
std::vector<std::string> splitString(const std::string& text) {
  std::vector<std::string> pieces;
  size_t from = 0;
  while (from < text.size()) {
    const size_t at = text.find('_', from);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(from));
      break;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return pieces;
}

bool isOneOf(uint32_t v, std::initializer_list<uint32_t> values) {
  for (uint32_t x : values)
    if (v == x) return true;
  return false;
}

bool inRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Whether a board piece names this PCB type's board, and the rank a board
// piece naming its generation adds.
bool boardFits(uint32_t pcb, const std::string& board, int& bonus) {
  bonus = 0;
  const char* plain = nullptr;
  const char* generation = nullptr;
  if (inRange(pcb, 0, 4)) {
    plain = "joint";
    generation = "joint-mk5";
  } else if (inRange(pcb, 5, 7) || inRange(pcb, 13, 15) || inRange(pcb, 17, 22) || pcb == 31) {
    plain = "joint";
    generation = "joint-mk6";
  } else if (pcb == 8) {
    plain = "scb";
  } else if (pcb == 9) {
    plain = "tp";
  } else if (pcb == 10 || pcb == 26 || pcb == 42) {
    plain = "tool";
  } else if (pcb == 11) {
    plain = "immi";
  } else if (pcb == 16) {
    plain = "bfb";
  } else if (pcb == 29) {
    plain = "ce";
  } else if (pcb == 65) {
    plain = "jpts";
  } else if (pcb == 66) {
    plain = "mtb";
  } else {
    return false;
  }
  if (board == plain) return true;
  if (generation != nullptr && board == generation) {
    bonus = 1;
    return true;
  }
  return false;
}

// The devices of a PCB type that boot data files can be made for.
bool deviceFits(uint32_t pcb, uint8_t deviceId) {
  if (inRange(pcb, 0, 8) || inRange(pcb, 11, 11) || inRange(pcb, 13, 15) || inRange(pcb, 17, 22) || pcb == 31)
    return deviceId == 1 || deviceId == 2 || deviceId == 4;
  if (pcb == 9) return deviceId == 2 || deviceId == 4;
  if (pcb == 10 || pcb == 16 || pcb == 29 || pcb == 65) return deviceId == 1;
  if (pcb == 26 || pcb == 42 || pcb == 66) return deviceId == 1 || deviceId == 2;
  return false;
}

uint8_t deviceOfProcessor(const std::string& processor) {
  if (processor == "fpga") return 1;
  if (processor == "a") return 2;
  if (processor == "b") return 4;
  return 0;
}

}  // namespace

std::string jointSizeOf(uint32_t pcb) {
  if (pcb == 0) return "0";
  if (isOneOf(pcb, {1, 5, 17})) return "1";
  if (isOneOf(pcb, {2, 6, 18})) return "2";
  if (isOneOf(pcb, {3, 13, 20})) return "3";
  if (isOneOf(pcb, {4, 14, 21})) return "4";
  if (isOneOf(pcb, {7, 19})) return "2.5";
  if (isOneOf(pcb, {15, 22})) return "5";
  return "";
}

BootDeviceStateMachine::BootDeviceStateMachine(uint8_t node, uint8_t deviceId, const BootDataFileList& files,
                                               IBootTransmitter& transmitter, const BootPauseTable& pauseTable,
                                               dev::safetymode::ISafetyStopModifier& stopModifier, uint32_t pcbType,
                                               uint32_t platform, bool forceBootload)
    : node_(node),
      deviceId_(deviceId),
      platform_(platform),
      files_(files),
      transmitter_(transmitter),
      pauseTable_(pauseTable),
      stopModifier_(stopModifier),
      forceBootload_(forceBootload) {
  publishIdentity(node, deviceId);
  setPcbType(pcbType);
  updateDatafiles();
}

bool BootDeviceStateMachine::throttle(double& last) {
  const double now = getMonotonicSeconds();
  if (!hasElapsed(now, last, THROTTLE_S)) return false;
  last = now;
  return true;
}

uint32_t BootDeviceStateMachine::errorArgument() const {
  return (static_cast<uint32_t>(deviceId_) << 12) | (static_cast<uint32_t>(node_) << 8) | getMcuType();
}

void BootDeviceStateMachine::raise(const errorcodes::ErrorBase& error) {
  stopModifier_.fault(ERROR_REPORT_LEVEL, error, getBootControllerTimeUs());
  setState(STATE_ERROR);
}

bool BootDeviceStateMachine::mainIsUpdater() const {
  return mainAppVersion_ && mainAppVersion_->applicationType == APP_TYPE_BOOTLOADER_UPDATER;
}

void BootDeviceStateMachine::publishTotalSize() {
  if (!activeFile_) {
    setTotalSize(0);
    return;
  }
  const int32_t mcu = static_cast<int32_t>(getMcuType());
  const uint32_t without = activeFile_->getSectionSize(getAddress(), mcu, false, platform_);
  const uint32_t with = activeFile_->getSectionSize(getAddress(), mcu, true, platform_);
  setTotalSize(without > with ? without : with);
}

void BootDeviceStateMachine::updateState(int32_t reported) {
  setReportedState(reported);
  if (getState() == STATE_ERROR) return;
  if (reported == REPORTED_ERROR) {
    if (rebootRetries_ > 0) {
      requestReboot();
    } else {
      BOOTDEVICE_LOG(utility::LOG_ERROR, "updateState", "Got error state");
      setState(STATE_ERROR);
    }
    return;
  }
  if (reported == REPORTED_RECEIVING) {
    setState(STATE_BOOTLOADING);
  } else if (reported == REPORTED_APPLICATION_RUNNING) {
    setState(STATE_BOOTED);
    setNeedsFirmwareUpdate(false);
  } else if (!bootloaderVersion_ || !mainAppVersion_) {
    setState(STATE_INITIALIZING);
  } else if (reported == REPORTED_IN_BOOTLOADER) {
    setState(STATE_IDLE);
  } else if (reported == REPORTED_UPDATE_FINISHED) {
    setState(STATE_UPDATED);
  }
}

void BootDeviceStateMachine::requestReboot() {
  if (!throttle(lastRebootRequest_)) return;
  BOOTDEVICE_LOG(utility::LOG_WARNING, "requestReboot", "Requesting Reboot");
  transmitter_.sendCommand(node_, deviceId_, CMD_REBOOT);
  if (rebootRetries_ > 0) --rebootRetries_;
}

void BootDeviceStateMachine::handleBootStatus(const BootloadStatusMessage& status) {
  setPcbType(status.pcbType);
  setAddress(status.address);
  setMcuType(status.mcuType);
  transceiverBEnabled_ = !status.transceiverBDisabled;
  updateState(static_cast<int32_t>(status.reportedState));
  if (!activeFile_) {
    setBytesSent(0);
  } else if (getState() == STATE_BOOTLOADING) {
    setBytesSent(activeFile_->getOffsetInSection(status.address, static_cast<int32_t>(status.mcuType),
                                                 status.encryptionSupport, platform_));
  }
  publishTotalSize();
  if (isOneOf(status.pcbType, {8, 9, 11, 24, 25, 27}) && !appInfoReceived_) requestAppInfo();
}

void BootDeviceStateMachine::handleMessage(const ApplicationInfo& info) {
  if (info.reportedState < 2) {
    BOOTDEVICE_LOG(utility::LOG_WARNING, "handleMessage", "Ignoring non-validated App-Info");
    return;
  }
  if (!info.valid) {
    BOOTDEVICE_LOG(utility::LOG_WARNING, "handleMessage", "Ignoring non-valid App-Info");
    return;
  }
  appInfoReceived_ = true;
  setPcbType(info.pcbType);
  setValidated(info.validated);
  if (!bootloaderVersion_) bootloaderVersion_ = std::make_shared<VersionInfo>();
  if (!mainAppVersion_) mainAppVersion_ = std::make_shared<VersionInfo>();
  *bootloaderVersion_ = info.bootloader;
  *mainAppVersion_ = info.mainApplication;
  publishVersions(bootloaderVersion_, mainAppVersion_);
  setMcuType(info.mcuType);
  updateState(static_cast<int32_t>(info.reportedState));
  updateDatafiles();
  setBoardRevision(info.boardRevision);
  publishTotalSize();
}

void BootDeviceStateMachine::dropReplacedRecord(bool bootloaderRecord) {
  if (bootloaderRecord) {
    bootloaderVersion_.reset();
  } else {
    mainAppVersion_.reset();
  }
  publishVersions(bootloaderVersion_, mainAppVersion_);
}

void BootDeviceStateMachine::transmitDataIfNeeded(bool encryptionSupport) {
  const int32_t reported = getReportedState();
  if (reported == REPORTED_RECEIVING) {
    if (!activeFile_) {
      BOOTDEVICE_LOG(utility::LOG_WARNING, "transmitDataIfNeeded",
                     "Device is bootloading, but there is no firmware file available");
      return;
    }
    uint8_t chunk[BOOT_DATA_CHUNK];
    const uint32_t address = getAddress();
    const uint32_t count = activeFile_->readData(chunk, BOOT_DATA_CHUNK, address, static_cast<int32_t>(getMcuType()),
                                                 encryptionSupport, platform_);
    transmitter_.sendData(node_, deviceId_, address, count, chunk);
    forceBootload_ = false;
    dropReplacedRecord(mainIsUpdater());
  } else if (reported == REPORTED_IN_BOOTLOADER || reported == REPORTED_UPDATE_FINISHED) {
    const bool complete = bootloaderVersion_ && mainAppVersion_ && bootloaderVersion_->present != 0 &&
                          mainAppVersion_->present != 0;
    if (!complete) requestAppInfo();
  }
}

void BootDeviceStateMachine::updateDatafiles() {
  if (mainFile_) return;
  loadFile();
  publishTotalSize();
  if (mainFile_) return;
  BOOTDEVICE_LOG(utility::LOG_WARNING, "updateDatafiles", "Unable to locate file");
  if (mainAppVersion_ && mainAppVersion_->present == 0 && getState() != STATE_ERROR) {
    BOOTDEVICE_LOG(utility::LOG_ERROR, "updateDatafiles", "Can't go locate valid main-app");
    raise(errorcodes::BOOTLOADER::MISSING_VKB_FILE(errorArgument()));
  }
}

void BootDeviceStateMachine::loadFile() {
  int bestMainRank = 0;
  int bestUpdaterRank = 0;
  const uint32_t pcb = getPcbType();
  for (const std::shared_ptr<IBootDataFile>& file : files_) {
    if (!file) continue;
    const std::string name = file->getFileName();
    if (file->hasInvalidApplicationType()) {
      BOOTDEVICE_LOG(utility::LOG_WARNING, "loadFile", "File with invalid apptype found, filename: %s", name.c_str());
      continue;
    }
    const std::vector<std::string> pieces = splitString(name);
    if (pieces.size() != 3 && pieces.size() != 4) {
      BOOTDEVICE_LOG(utility::LOG_WARNING, "loadFile", "File with invalid name %s found", name.c_str());
      continue;
    }
    const std::string& suffix = pieces.back();
    const bool isMain = suffix == "vk.vkb";
    const bool isUpdater = suffix == "vk-upd.vkb";
    if (!isMain && !isUpdater) continue;
    int rank = 0;
    if (pieces.size() == 4) {
      const std::string& variant = pieces[2];
      if (!variant.empty() && variant[0] == 'n') {
        // One digit: nodes 10-14 cannot be named by a variant.
        if (variant.size() < 2 || variant[1] != static_cast<char>('0' + node_)) continue;
        rank = 4;
      } else if (!variant.empty() && variant[0] == 's') {
        const std::string size = jointSizeOf(pcb);
        if (size.empty() || variant != "s" + size) continue;
        rank = 2;
      }
    }
    int bonus = 0;
    if (!boardFits(pcb, pieces[0], bonus)) continue;
    const uint8_t processorDevice = deviceOfProcessor(pieces[1]);
    if (processorDevice == 0 || processorDevice != deviceId_ || !deviceFits(pcb, deviceId_)) continue;
    rank += bonus;
    if (isMain) {
      if (!mainFile_ || rank > bestMainRank) {
        mainFile_ = file;
        activeFile_ = file;
        bestMainRank = rank;
      }
    } else if (!updaterFile_ || rank > bestUpdaterRank) {
      // An updater that loses stays out of the main-application choice.
      updaterFile_ = file;
      bestUpdaterRank = rank;
    }
  }
}

void BootDeviceStateMachine::selectFile() {
  if (updaterFile_ && bootloaderVersion_ &&
      !updaterFile_->containsApplication(bootloaderVersion_, static_cast<int32_t>(getMcuType()))) {
    activeFile_ = updaterFile_;
  } else {
    activeFile_ = mainFile_;
  }
  publishTotalSize();
}

bool BootDeviceStateMachine::needsBootload() {
  bool needs = false;
  const int32_t mcu = static_cast<int32_t>(getMcuType());
  if (getReportedState() == REPORTED_RECEIVING || !mainAppVersion_) {
    needs = false;
  } else if (mainAppVersion_->present == 0) {
    needs = true;
  } else if (!activeFile_ || !activeFile_->hasMcuType(mcu)) {
    needs = false;
  } else if (forceBootload_) {
    needs = true;
  } else if (!activeFile_->containsApplication(mainAppVersion_, mcu)) {
    needs = true;
  } else if (mainIsUpdater()) {
    if (getReportedState() == REPORTED_UPDATE_FINISHED) {
      needs = false;
    } else if (!bootloaderVersion_ || bootloaderVersion_->applicationType == APP_TYPE_UNKNOWN) {
      needs = true;
    } else {
      needs = bootloaderVersion_->present == 0;
    }
  }
  setNeedsFirmwareUpdate(needs);
  return needs;
}

void BootDeviceStateMachine::beginBootload() {
  if (!activeFile_) {
    if (getState() != STATE_ERROR) {
      BOOTDEVICE_LOG(utility::LOG_ERROR, "beginBootload", "Unable to start bootloading as no bootdata is present");
      raise(errorcodes::BOOTLOADER::NO_BOOT_DATA(errorArgument()));
    }
    return;
  }
  if (!activeFile_->hasMcuType(static_cast<int32_t>(getMcuType()))) {
    if (getState() != STATE_ERROR) {
      BOOTDEVICE_LOG(utility::LOG_ERROR, "beginBootload",
                     "Unable to start bootloading as target MCU not supported by VKB");
      raise(errorcodes::BOOTLOADER::UNSUPPORTED_MCU_TYPE(errorArgument()));
    }
    return;
  }
  if (getReportedState() != REPORTED_IN_BOOTLOADER) {
    BOOTDEVICE_LOG(utility::LOG_WARNING, "beginBootload", "Unable to start bootloading device in wrong state");
    return;
  }
  if (getState() == STATE_BOOTLOADING) {
    BOOTDEVICE_LOG(utility::LOG_WARNING, "beginBootload", "Already bootloading, device in wrong state");
    return;
  }
  transmitter_.sendCommand(node_, deviceId_, CMD_START_BOOTLOAD);
  setState(STATE_BOOTLOADING);
  if (!mainAppVersion_) return;
  dropReplacedRecord(mainIsUpdater() && activeFile_ == updaterFile_);
}

bool BootDeviceStateMachine::boot() {
  if (isBootPaused(pauseTable_, node_, deviceId_)) return false;
  if (!mainAppVersion_) return false;
  if (mainAppVersion_->present == 0) {
    if (getState() != STATE_ERROR) {
      BOOTDEVICE_LOG(utility::LOG_ERROR, "boot", "Tried to start invalid main app");
      raise(errorcodes::BOOTLOADER::ATTEMPT_TO_BOOT_NON_BOOTABLE(errorArgument()));
    }
    setState(STATE_ERROR);
    forceBootload_ = false;
    return false;
  }
  if (mainIsUpdater() && (getReportedState() == REPORTED_UPDATE_FINISHED || !bootloaderVersion_ ||
                          bootloaderVersion_->applicationType == APP_TYPE_UNKNOWN ||
                          bootloaderVersion_->present == 0)) {
    if (!updaterFile_) return false;
    transmitter_.sendCommand(node_, deviceId_, CMD_REBOOT);
    setState(STATE_RESTARTING);
    forceBootload_ = false;
    return true;
  }
  transmitter_.sendCommand(node_, deviceId_, CMD_START_APPLICATION);
  if (startRetries_ > 0) {
    --startRetries_;
    return true;
  }
  setState(STATE_BOOTING);
  forceBootload_ = false;
  startTime_ = getMonotonicSeconds();
  return true;
}

bool BootDeviceStateMachine::handleBootedTimeout() {
  const int32_t state = getState();
  if (state == STATE_BOOTING) {
    if (startTime_ > 0.0 && getMonotonicSeconds() - startTime_ > BOOTED_TIMEOUT_S) {  // strictly more
      BOOTDEVICE_LOG(utility::LOG_WARNING, "handleBootedTimeout",
                     "The device did not report that it was booted within %f seconds from getting the start "
                     "application command. Continuing anyway.",
                     BOOTED_TIMEOUT_S);
      setState(STATE_BOOTED);
      return true;
    }
    return false;
  }
  return state == STATE_BOOTED;
}

bool BootDeviceStateMachine::isUpdatingBootloader() const {
  return mainIsUpdater() || (updaterFile_ && activeFile_ == updaterFile_);
}

void BootDeviceStateMachine::requestAppInfo() {
  if (!throttle(lastAppInfoRequest_)) return;
  transmitter_.sendCommand(node_, deviceId_, CMD_SEND_APP_INFO);
}

void BootDeviceStateMachine::clearFiles() {
  mainFile_.reset();
  updaterFile_.reset();
  activeFile_.reset();
  publishTotalSize();
}

void BootDeviceStateMachine::enableTransceiverB() {
  if (transceiverCounter_ == 0)
    BOOTDEVICE_LOG(utility::LOG_INFO, "enableTransceiverB", "Enabling transceiver on Quillnet Extender");
  transceiverCounter_ = (transceiverCounter_ + 1) % 100;
  transmitter_.sendCommand(node_, deviceId_, CMD_ENABLE_TRANSCEIVER_B);
}

}  // namespace bootloader
