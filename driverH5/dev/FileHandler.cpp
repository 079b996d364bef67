/*
 * Routes file messages from the boards to the device handlers of their source node and carries a
 * transfer through to its end. startDownload or a derived class sets the shared state, and step
 * then either sends another round or, once the configured joints are done, returns to idle.
 * Answers arrive through parseData and parseACK, which leave that state alone: step finds their
 * effect by asking the device handlers.
 */
#include "driverH5/dev/FileHandler.h"

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace dev {

using lowlevelinterface::serdes::Message;

FileHandler::FileHandler(shared::filetype::FileType_t fileType)
    : FileDataSubscriber(fileType), mutex_("dev::FileHandler::FileHandler(shared::filetype::FileType_t)"),
      fileType_(fileType) {}

FileHandler::~FileHandler() {
  // No message may reach the device handlers once they start going away.
  if (FileDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

void FileHandler::addDeviceHandler(std::unique_ptr<DeviceFileHandler> handler) {
  deviceHandlers_.push_back(std::move(handler));
}

void FileHandler::parseData(FileDataProvider&, Message& message) {
  const uint8_t node = message.getSourceNode();
  // A handler may move the read position while it parses, so each matching handler starts again
  // from the position saved here; otherwise a second handler of the same node would read on from
  // where the first one stopped.
  const uint32_t position = message.getPosition();
  for (auto& handler : deviceHandlers_) {
    if (handler->getNode() != node) continue;
    message.setPosition(position);
    handler->parseData(message);
  }
}

void FileHandler::parseACK(FileDataProvider&, Message& message) {
  const uint8_t node = message.getSourceNode();
  const uint32_t position = message.getPosition();
  for (auto& handler : deviceHandlers_) {
    if (handler->getNode() != node) continue;
    message.setPosition(position);
    handler->parseACK(message);
  }
}

bool FileHandler::isConfigured(const DeviceFileHandler& handler) const {
  // Loaded once, so that the null test and the call use the same pointer even if
  // setJointConfiguration runs in between. Node 1 is asked for as index 0.
  const configuration::IJointConf* joints = jointConfiguration_.load();
  return joints != nullptr && joints->isJointConfigured(static_cast<int>(handler.getNode()) - 1);
}

bool FileHandler::isDownloadComplete() const {
  for (const auto& handler : deviceHandlers_)
    if (isConfigured(*handler) && !handler->isDownloadDone()) return false;
  return true;
}

bool FileHandler::isUploadComplete() const {
  for (const auto& handler : deviceHandlers_)
    if (isConfigured(*handler) && !handler->isUploadIdle()) return false;
  return true;
}

uint32_t FileHandler::countUnsupportedFiles(uint8_t& version) const {
  uint32_t count = 0;
  for (const auto& handler : deviceHandlers_) {
    if (!handler->hasUnsupportedFile()) continue;
    ++count;
    version = handler->getReceivedVersion();
  }
  return count;
}

void FileHandler::startDownload() {
  // Reset first, then publish the state: a step that saw the new state while the handlers still
  // reported an earlier download as done would go back to idle without sending a request.
  for (auto& handler : deviceHandlers_) handler->resetDownload();
  state_.store(STATE_DOWNLOADING);
}

void FileHandler::step() {
  switch (state_.load()) {
    case STATE_DOWNLOADING:
      if (isDownloadComplete()) {
        state_.store(STATE_IDLE);
      } else {
        stepDownload();
      }
      break;
    case STATE_UPLOADING:
      if (isUploadComplete()) {
        state_.store(STATE_IDLE);
      } else {
        stepUpload();
      }
      break;
    default:
      break;
  }
}

void FileHandler::setSender(lowlevelinterface::DataSender* sender) {
  // sender_ is atomic, yet the lock matters: stepDownload and stepUpload hold it for their whole
  // round, so when this returns neither of them still uses the previous sender.
  utility::AutoLock guard(mutex_);
  sender_.store(sender);
}

void FileHandler::setJointConfiguration(const configuration::IJointConf* jointConfiguration) {
  jointConfiguration_.store(jointConfiguration);
}

void FileHandler::stepDownload() {
  utility::AutoLock guard(mutex_);
  lowlevelinterface::DataSender* sender = sender_.load();
  if (sender == nullptr) return;
  // Every handler is asked, also those already done and those of joints that
  // are not configured (the sender drops messages to nodes without a network
  // id): a done handler asks again for its last part at its interval.
  for (auto& handler : deviceHandlers_)
    handler->requestDownloadPart(*sender, getRequestVersion(), handler->getDownloadPart());
}

void FileHandler::stepUpload() {
  utility::AutoLock guard(mutex_);
  lowlevelinterface::DataSender* sender = sender_.load();
  if (sender == nullptr) return;
  for (auto& handler : deviceHandlers_) handler->handleUpload(*sender);
}

}  // namespace dev
