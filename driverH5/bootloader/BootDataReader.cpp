#include "driverH5/bootloader/BootDataReader.h"

#include <stdexcept>

#include "utility/Log.h"

namespace bootloader {

BootDataReader::BootDataReader(StatusQueue& statusQueue, AppInfoQueue& appInfoQueue,
                               lowlevelinterface::ICommunicationControl& communication)
    : statusQueue_(statusQueue), appInfoQueue_(appInfoQueue), communication_(&communication) {
  writer_.start();
}

BootDataReader::BootDataReader(StatusQueue& statusQueue, AppInfoQueue& appInfoQueue,
                               lowlevelinterface::BasicDataSender& sender)
    : statusQueue_(statusQueue), appInfoQueue_(appInfoQueue), sender_(&sender) {
  writer_.start();
}

void BootDataReader::parse(const lowlevelinterface::RobotDataData& message) {
  parseMessage(static_cast<uint8_t>(message.getType()), message.getSourceNode() & 0x0F,
               static_cast<uint8_t>(message.getSourceDevice() & 0x0F), message.getSourceAddress(), message.getData(),
               message.getLength());
}

void BootDataReader::parse(const lowlevelinterface::serdes::Package& package) {
  const lowlevelinterface::serdes::Message& m = package.getMessage();
  if (m.getData() == nullptr) return;
  // The payload as its header announces it, within the package's buffer.
  const uint8_t* payload = m.getData() + lowlevelinterface::serdes::Message::HEADER_SIZE;
  const uint8_t* bufferEnd = package.getBuffer() + lowlevelinterface::serdes::Package::BUFFER_SIZE;
  uint32_t length = m.getPayloadSize();
  if (payload >= bufferEnd) {
    length = 0;
  } else if (length > static_cast<uint32_t>(bufferEnd - payload)) {
    length = static_cast<uint32_t>(bufferEnd - payload);
  }
  parseMessage(m.getType(), package.getSourceAddress() & 0x0F, m.getSourceDevice(), m.getSource(), payload, length);
}

void BootDataReader::parseMessage(uint8_t type, uint8_t node, uint8_t device, uint8_t sourceByte,
                                  const uint8_t* payload, uint32_t length) {
  if (type == BOOT_STATUS_TYPE) {
    BootloadStatusMessage status = decodeBootStatus(payload, length);
    status.node = node;
    status.deviceId = device;
    if (BootloadStatusMessage* slot = statusQueue_.getEmpty()) {
      *slot = status;
      statusQueue_.pushFilled(slot);
    }
  } else if (type == APP_INFO_TYPE) {
    ApplicationInfo info = decodeApplicationInfo(payload, length, sourceByte);
    info.node = node;
    info.deviceId = device;
    if (ApplicationInfo* slot = appInfoQueue_.getEmpty()) {
      *slot = info;
      appInfoQueue_.pushFilled(slot);
    }
    writer_.offer(info);
  } else {
    utility::log(utility::LOG_WARNING, "BootDataReader::%s - Not a message for the bootsystem:%i", "parse", type);
  }
}

bool BootDataReader::transmit(const lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::BasicDataSender* sender = sender_;
  if (communication_ != nullptr) sender = communication_->getDataSender();
  if (sender == nullptr) return false;
  return sender->transmitPacket(package);
}

namespace {

void startPackage(lowlevelinterface::serdes::Package& package, uint8_t node, uint8_t deviceMask, uint8_t type) {
  package.clear();
  lowlevelinterface::serdes::Message& m = package.getMessage();
  m.setDestinationAddress(static_cast<uint8_t>((deviceMask << 4) | 0x0F));
  m.setSourceAddress(CONTROLLER_ADDRESS);
  m.setType(type);
  package.setDestinationAddress(static_cast<uint8_t>((deviceMask << 4) | (node & 0x0F)));
  package.setSourceAddress(CONTROLLER_ADDRESS);
}

void putLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool BootDataReader::sendCommand(uint8_t node, uint8_t deviceMask, uint8_t command) {
  lowlevelinterface::serdes::Package package;
  startPackage(package, node, deviceMask, BOOT_COMMAND_TYPE);
  package.getMessage().append(&command, 1);
  package.getMessage().finalize();
  package.updateLength();
  return transmit(package);
}

bool BootDataReader::sendData(uint8_t node, uint8_t deviceMask, uint32_t address, uint32_t count,
                              const uint8_t* bytes) {
  // One message carries at most the package's payload: address, count, data.
  if (count > lowlevelinterface::serdes::Package::MAX_PAYLOAD - 8 || (count != 0 && bytes == nullptr)) return false;
  lowlevelinterface::serdes::Package package;
  startPackage(package, node, deviceMask, BOOT_DATA_TYPE);
  uint8_t head[8];
  putLe32(head, address);
  putLe32(head + 4, count);
  lowlevelinterface::serdes::Message& m = package.getMessage();
  try {
    m.append(head, sizeof head);
    if (count != 0) m.append(bytes, count);
  } catch (const std::length_error&) {
    return false;
  }
  m.finalize();
  package.updateLength();
  return transmit(package);
}

}  // namespace bootloader
