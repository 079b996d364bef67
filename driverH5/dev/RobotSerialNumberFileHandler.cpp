#include "driverH5/dev/RobotSerialNumberFileHandler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/configuration/FileReplace.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace dev {

using lowlevelinterface::RobotDataData;
using lowlevelinterface::serdes::Message;

namespace {

constexpr uint8_t JOINT_DEVICE = 2;
constexpr float DOWNLOAD_INTERVAL = 0.1f;
constexpr float UPLOAD_INTERVAL = 0.1f;
constexpr float LAST_PART_INTERVAL = 2.5f;

std::string homeDirectory() { return utility::getEnvOrDefault("HOME", ""); }

std::string controlBoxSerialPath() { return utility::getEnvOrDefault("VK_CONFDIR", homeDirectory()) + "/vk-serial"; }

std::string armSerialPath() {
  return utility::getEnvOrDefault("VKCONTROL_CONFDIR", homeDirectory() + "/.vkcontrol") + "/vk-robotarm-serial";
}

}  // namespace

// ---- joint handler ----------------------------------------------------------------

RobotSerialNumberJointFileHandler::RobotSerialNumberJointFileHandler(uint8_t node)
    : DeviceFileHandler(node, JOINT_DEVICE, 1, DOWNLOAD_INTERVAL, UPLOAD_INTERVAL, LAST_PART_INTERVAL,
                        shared::filetype::ProductSerialNumber) {}

bool RobotSerialNumberJointFileHandler::parsePart(Message& message, uint8_t, uint32_t) {
  // A status message without content (no file, invalid file) reads nothing.
  if (message.remainingPayload() < SERIAL_SIZE) return false;
  {
    utility::AutoLock guard(mutex_);
    std::memcpy(downloaded_.data(), message.cursor(), SERIAL_SIZE);
  }
  message.advance(SERIAL_SIZE);
  utility::log(utility::LOG_INFO, "Joint ID: %d - Received Serial Number: %s", node_, getSerial().c_str());
  return true;
}

bool RobotSerialNumberJointFileHandler::verifyUpload() {
  utility::AutoLock guard(mutex_);
  return downloaded_ == toUpload_;
}

void RobotSerialNumberJointFileHandler::sendPart(RobotDataData& record, uint32_t) {
  record.writeBytes(toUpload_.data(), toUpload_.size());
}

void RobotSerialNumberJointFileHandler::startUpload(const std::string& serial) {
  resetUpload();
  toUpload_.fill(0);
  std::memcpy(toUpload_.data(), serial.data(), std::min<size_t>(serial.size(), SERIAL_SIZE));
  beginUpload();
  utility::log(utility::LOG_INFO, "RobotSerialNumberJointFileHandler::%s: Initialised Robot Serial to save in joint %d",
               "startUpload", node_ - 1);
}

std::string RobotSerialNumberJointFileHandler::getSerial() const {
  utility::AutoLock guard(mutex_);
  const auto end = std::find(downloaded_.begin(), downloaded_.end(), 0);
  return std::string(downloaded_.begin(), end);
}

uint32_t RobotSerialNumberJointFileHandler::getSerialKey() const {
  utility::AutoLock guard(mutex_);
  return lowlevelinterface::serdes::crc32WordRegister(downloaded_.data(), SERIAL_SIZE / 4);
}

// ---- file handler ---------------------------------------------------------------------

RobotSerialNumberFileHandler::RobotSerialNumberFileHandler()
    : FileHandler(shared::filetype::ProductSerialNumber),
      controlBoxSerialPath_(controlBoxSerialPath()),
      armSerialPath_(armSerialPath()) {
  for (uint8_t node = 1; node <= 6; ++node)
    addDeviceHandler(std::make_unique<RobotSerialNumberJointFileHandler>(node));
}

void RobotSerialNumberFileHandler::step(int32_t robotMode) {
  if (lastRobotMode_ == ROBOT_MODE_POWER_OFF) {
    if (robotMode == ROBOT_MODE_POWER_OFF) return;
    if (!isUploading()) startDownload();
  }
  lastRobotMode_ = robotMode;
  if (robotMode != ROBOT_MODE_IDLE) return;

  if (forceUploadPending_.load()) {
    std::string serial;
    {
      utility::AutoLock guard(pendingMutex_);
      serial = pendingSerial_;
    }
    upload(serial);
    utility::log(utility::LOG_INFO, "RobotSerialNumberFileHandler::%s: Force-uploading serial number to arm", "step");
    forceUploadPending_.exchange(false);
  }

  const bool wasUploading = isUploading();
  const bool wasDownloading = isDownloading();
  FileHandler::step();
  if (wasUploading && !isUploading()) {
    // Read back what was just written, from every joint.
    startDownload();
  } else if (wasDownloading && !isDownloading()) {
    handleDownloadDone();
  }
}

void RobotSerialNumberFileHandler::endDownloadForPowerOff() {
  // The download starts when the arm leaves power off and steps only in
  // idle: a power off before idle would wait for it in vain.
  if (!isDownloading() || lastRobotMode_ == ROBOT_MODE_IDLE) return;
  setState(STATE_IDLE);
  utility::log(utility::LOG_INFO,
               "RobotSerialNumberFileHandler::%s: serial number download ended by the power off, it starts again at "
               "the next power on",
               "endDownloadForPowerOff");
}

void RobotSerialNumberFileHandler::requestForceUpload(const std::string& serial) {
  utility::AutoLock guard(pendingMutex_);
  if (forceUploadPending_.load()) return;
  pendingSerial_ = serial;
  forceUploadPending_.exchange(true);
}

void RobotSerialNumberFileHandler::upload(const std::string& serial) {
  if (!isValidSerial(serial)) {
    utility::log(utility::LOG_ERROR, "RobotSerialNumberFileHandler::%s: Skipping uploading serial to arm, as it is invalid!",
                 "upload");
    return;
  }
  utility::log(utility::LOG_INFO, "RobotSerialNumberFileHandler::%s: Uploading robot serial %s to robot arm", "upload",
               serial.c_str());
  for (auto& handler : deviceHandlers_) static_cast<RobotSerialNumberJointFileHandler&>(*handler).startUpload(serial);
  setState(STATE_UPLOADING);
}

void RobotSerialNumberFileHandler::handleDownloadDone() {
  // How many valid copies each serial has; the serial most joints agree on
  // (the lowest joint's on a draw), and a per-joint listing for the log
  // ("<joint index> : <serial>", " : 0" for a joint without one).
  std::map<uint32_t, uint32_t> counts;
  std::string listing;
  for (auto& h : deviceHandlers_) {
    auto& handler = static_cast<RobotSerialNumberJointFileHandler&>(*h);
    if (!listing.empty()) listing += ", ";
    listing += std::to_string(handler.getNode() - 1);
    if (handler.isDownloadValid()) {
      ++counts[handler.getSerialKey()];
      listing += " : " + handler.getSerial();
    } else {
      listing += " : 0";
    }
  }
  uint32_t agreeing = 0;
  std::string armSerial;
  for (auto& h : deviceHandlers_) {
    auto& handler = static_cast<RobotSerialNumberJointFileHandler&>(*h);
    if (!handler.isDownloadValid()) continue;
    const uint32_t count = counts[handler.getSerialKey()];
    if (count > agreeing) {
      agreeing = count;
      armSerial = handler.getSerial();
    }
  }
  utility::log(utility::LOG_INFO, "RobotSerialNumberFileHandler::%s: Serial numbers on the joints: %s",
               "handleDownloadDone", listing.c_str());

  const configuration::IJointConf* joints = getJointConfiguration();
  int32_t configured = 0;
  if (joints != nullptr)
    for (int i = 0; i < 6; ++i)
      if (joints->isJointConfigured(i)) ++configured;

  if (agreeing < MIN_AGREEING_JOINTS) {
    if (joints == nullptr || configured < static_cast<int32_t>(MIN_AGREEING_JOINTS)) return;
    const std::string controlBoxSerial = readSerialFromFilesystem(controlBoxSerialPath_);
    utility::log(utility::LOG_INFO,
                 "RobotSerialNumberFileHandler::%s: Uploading control box serial number %s as robot arm serial",
                 "handleDownloadDone", controlBoxSerial.c_str());
    upload(controlBoxSerial);
    return;
  }
  writeSerialToFilesystem(armSerialPath_, armSerial);
  if (joints != nullptr && static_cast<int32_t>(agreeing) < configured) {
    utility::log(utility::LOG_INFO,
                 "RobotSerialNumberFileHandler::%s: Reuploading serialnumber to robot arm as only %d joints out of %d "
                 "has it stored",
                 "handleDownloadDone", static_cast<int>(agreeing), static_cast<int>(configured));
    upload(armSerial);
  }
}

std::string RobotSerialNumberFileHandler::readSerialFromFilesystem(const std::string& path) {
  try {
    return utility::readFile(path);
  } catch (const std::runtime_error& e) {
    utility::log(utility::LOG_WARNING, "RobotSerialNumberFileHandler::%s: Could not read robot serial number file, reason=%s",
                 "readSerialFromFilesystem", e.what());
    return "";
  }
}

void RobotSerialNumberFileHandler::writeSerialToFilesystem(const std::string& path, const std::string& text) {
  try {
    if (utility::readFile(path) == text) return;
  } catch (const std::runtime_error&) {
    // No file yet: written below.
  }
  if (!configuration::replaceFileContent(path, text)) {
    utility::log(utility::LOG_WARNING, "RobotSerialNumberFileHandler::%s: Could not write robot serial number file %s",
                 "writeSerialToFilesystem", path.c_str());
  }
}

}  // namespace dev
