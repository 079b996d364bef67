/*
 * Runs both directions of the model transfer through one SendFileMessage. Incoming packages pass
 * from receive through a queue to the handler's thread, where processPackage sorts them into
 * segments, which build up a received model, and acknowledgements, which carry on a send begun by
 * requestSend. requestSend comes from another thread, so mutex_ guards the transfer and the
 * reception's fields. stop has to finish before the members the thread uses are destroyed.
 */
#include "driverH5/dev/ForceTorqueModelHandler.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "driverH5/dev/ForceTorqueModels.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/FileReplace.h"
#include "vkcontrol/configuration/IConfigConf.h"

namespace configuration {

namespace {

using shared::device::DeviceAddress_t;
using shared::node::NodeID_t;

constexpr NodeID_t CONTROLLER_NODE = shared::node::CONTROLLER;
constexpr DeviceAddress_t CONTROLLER_DEVICE = DeviceAddress_t::CONTROLLER;
constexpr NodeID_t SENSOR_NODE = shared::node::TOOL;
constexpr DeviceAddress_t SENSOR_DEVICE = DeviceAddress_t::DEVICE_6;

}  // namespace

ForceTorqueModelHandler::ForceTorqueModelHandler(lowlevelinterface::BasicDataSender& sender,
                                                 ForceTorqueModelFactory& factory, const IConfigConf* configuration,
                                                 bool reversed)
    : IDataDataSubscriber({static_cast<int32_t>(lowlevelinterface::SendFileMessage::SEGMENT_TYPE),
                           static_cast<int32_t>(lowlevelinterface::SendFileMessage::ACK_TYPE)}),
      transfer_(FILE_TYPE, sender, reversed ? SENSOR_NODE : CONTROLLER_NODE,
                reversed ? SENSOR_DEVICE : CONTROLLER_DEVICE, reversed ? CONTROLLER_NODE : SENSOR_NODE,
                reversed ? CONTROLLER_DEVICE : SENSOR_DEVICE),
      factory_(factory),
      configuration_(configuration) {
  // Prepares the thread without starting it, so run cannot see a half-built object.
  thread_.init(this, utility::PThread::SCHEDULER_OTHER, 0, "ForceTorqueModelHandlerThread", STACK_SIZE);
}

ForceTorqueModelHandler::~ForceTorqueModelHandler() { stop(); }

void ForceTorqueModelHandler::start() {
  if (started_) return;
  stopRequested_.store(false);
  thread_.start();
  started_ = true;
}

void ForceTorqueModelHandler::stop() {
  // No more packages from the distribution once this returns.
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  if (!started_) return;
  // The flag has to be set before the post, so that the woken thread finds it and leaves instead
  // of looking for a package.
  stopRequested_.store(true);
  wake_.post();
  stopped_.timedWait(STOP_TIMEOUT_US);
  // Still running after 400 ms: cancelled in its wait (it cannot be
  // cancelled while it processes a package).
  if (running_.load()) thread_.cancel();
  thread_.join();
  running_.store(false);
  started_ = false;
}

// Each pushed package is matched by one post, made after the push, so a woken thread finds the
// package already queued. Nothing here waits for mutex_, so a slow file write on the handler's
// thread does not hold up the reader thread.
void ForceTorqueModelHandler::receive(const lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Package* slot = queue_.getEmpty();
  if (slot == nullptr) return;  // pool exhausted: the message is lost
  slot->assignMessage(package);
  queue_.pushFilled(slot);
  wake_.post();
}

void* ForceTorqueModelHandler::run() {
  // Cancellable only while it waits: processing holds the handler's mutex.
  lowlevelinterface::disableCancellation();
  running_.store(true);
  lowlevelinterface::serdes::Package local;
  for (;;) {
    int woken = 0;
    {
      lowlevelinterface::CancellationWindow window;
      woken = wake_.timedWait(WAKE_TIMEOUT_US);
    }
    // A timeout without a stop request goes back to waiting; a stop request ends the loop even
    // with packages still queued, which are then not processed.
    if (woken != 0 && !stopRequested_.load()) continue;
    if (stopRequested_.load()) break;
    lowlevelinterface::serdes::Package* queued = queue_.popFilled();
    if (queued == nullptr) {
      utility::log(utility::LOG_ERROR, "ForceTorqueModelHandler::%s: could not pop from the buffer", "run");
      continue;
    }
    // Copied out and released before processing, so receive can use the slot again while the model
    // is read or its file written.
    local.assignMessage(*queued);
    queue_.release(queued);
    processPackage(local);
  }
  running_.store(false);
  stopped_.post();
  return nullptr;
}

void ForceTorqueModelHandler::processPackage(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  message.setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
  lowlevelinterface::RobotDataData record;
  message.copyToRobotDataData(record);
  utility::AutoLock lock(mutex_);
  if (record.getType() == lowlevelinterface::SendFileMessage::SEGMENT_TYPE) {
    handleSegment(record);
  } else if (record.getType() == lowlevelinterface::SendFileMessage::ACK_TYPE) {
    handleAck(record);
  }
}

void ForceTorqueModelHandler::handleSegment(const lowlevelinterface::RobotDataData& record) {
  if (transfer_.getState() != lowlevelinterface::SendFileMessage::RECEIVING) {
    // A new reception starts.
    transfer_.reset();
    versionSelected_ = false;
    receivedModel_ = nullptr;
  }
  if (!transfer_.handleSegment(record)) return;
  const std::vector<uint8_t> data = transfer_.getData();
  // The version is the first byte, but nothing is selected until four bytes are there and at least
  // one of them is not zero.
  if (data.size() < 4) return;
  uint32_t head = 0;
  std::memcpy(&head, data.data(), 4);
  if (head == 0) return;
  const FTModelVersion version = data[0];
  // Selecting only once keeps a model chosen elsewhere during the reception from being replaced
  // again by each further segment.
  if (!versionSelected_) {
    receivedModel_ = &factory_.selectModel(version);
    versionSelected_ = true;
  }
  if (transfer_.getState() == lowlevelinterface::SendFileMessage::SENDING) return;
  // Only a whole block of that version is read: a partial one would make
  // the model reject it and drop what it holds.
  if (receivedModel_ == nullptr || data.size() != ftModelBlockSize(version)) return;
  // For version 10 this point needs all 468 bytes: with segments of at most 200 bytes that takes
  // at least three, and a buffer of 200 or 400 bytes has returned above.
  if (!receivedModel_->deserialize(data)) return;
  std::ostringstream text;
  receivedModel_->writeToStream(text);
  writeModelFile(text.str());
}

void ForceTorqueModelHandler::handleAck(const lowlevelinterface::RobotDataData& record) {
  if (transfer_.getState() != lowlevelinterface::SendFileMessage::SENDING) {
    utility::log(utility::LOG_WARNING, "Unexpected SendFileAckMessage received");
    return;
  }
  // COMPLETE is kept, so getTransferState can still report it until the next reception or send
  // resets the transfer.
  if (transfer_.handleAck(lowlevelinterface::SendFileMessage::readAck(record)) &&
      transfer_.getState() != lowlevelinterface::SendFileMessage::COMPLETE) {
    transfer_.reset();
  }
}

bool ForceTorqueModelHandler::requestSend() {
  utility::AutoLock lock(mutex_);
  if (transfer_.getState() == lowlevelinterface::SendFileMessage::SENDING) {
    utility::log(utility::LOG_WARNING, "Request to send model file ignored - transfer in progress");
    return false;
  }
  IForceTorqueModel& model = factory_.getCurrentModel();
  if (!model.isLoaded()) {
    utility::log(utility::LOG_WARNING, "Model file could not be sent because the model factory has not loaded the file");
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!model.serialize(bytes)) {
    utility::log(utility::LOG_WARNING, "Model serialisation failed");
    return false;
  }
  // Reset only after serialising has succeeded, so a refused request leaves the transfer as it
  // was. Any state but SENDING gets here, so a reception under way is given up for the send.
  transfer_.reset();
  if (!transfer_.sendFile(bytes)) {
    transfer_.reset();
    utility::log(utility::LOG_WARNING, "Serialised model could not be sent");
    return false;
  }
  return true;
}

// Runs with mutex_ held when a block has arrived. A failed write is only logged: the model already
// holds the received parameters and stays in use.
void ForceTorqueModelHandler::writeModelFile(const std::string& text) {
  if (configuration_ == nullptr) return;
  const std::string path = configuration_->getConfigurationFolder() + "/" + MODEL_FILE_NAME;
  if (!replaceFileContent(path, text)) {
    utility::log(utility::LOG_ERROR, "ForceTorqueModelHandler::%s: could not write %s", "writeModelFile",
                 path.c_str());
  }
}

}  // namespace configuration
