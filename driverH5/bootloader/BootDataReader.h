#pragma once
// Speaks the boot messages: decodes boot status (209) and application
// information (245) into records queued for the boot system, copies each
// application information to the application-information writer, and sends
// commands (240) and boot data (208) through the bus's data sender.
//
// parse runs on the bus reader's thread and allocates nothing: records come
// from the queues' pools, and a full pool drops the message without a word
// (the boards send status again, and application information when asked).
// The sending operations run on the boot loader's update thread.

#include <cstdint>

#include "driverH5/bootloader/ApplicationInfoWriter.h"
#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/IBootTransmitter.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/MessageQueue2.h"

namespace bootloader {

class BootDataReader : public IBootTransmitter {
 public:
  using StatusQueue = utility::MessageQueue2<BootloadStatusMessage>;
  using AppInfoQueue = utility::MessageQueue2<ApplicationInfo>;

  // Sends through communication.getDataSender() (the sender of the moment).
  // Starts the application-information writer; its start failure propagates.
  BootDataReader(StatusQueue& statusQueue, AppInfoQueue& appInfoQueue,
                 lowlevelinterface::ICommunicationControl& communication);
  // Sends through one fixed sender (service tools, tests).
  BootDataReader(StatusQueue& statusQueue, AppInfoQueue& appInfoQueue, lowlevelinterface::BasicDataSender& sender);
  ~BootDataReader() override = default;
  BootDataReader(const BootDataReader&) = delete;
  BootDataReader& operator=(const BootDataReader&) = delete;

  // One received message as a record: its node is the record's source node,
  // which the reader that copied it out of its package must have taken from
  // the package's source address.
  void parse(const lowlevelinterface::RobotDataData& message);
  // One received package: the node is the low nibble of the package's source
  // address, the device the high nibble of the message's source byte.
  void parse(const lowlevelinterface::serdes::Package& package);

  bool sendCommand(uint8_t node, uint8_t deviceMask, uint8_t command) override;
  bool sendData(uint8_t node, uint8_t deviceMask, uint32_t address, uint32_t count, const uint8_t* bytes) override;

  appinfowriter::ApplicationInfoWriter& getApplicationInfoWriter() { return writer_; }

 private:
  void parseMessage(uint8_t type, uint8_t node, uint8_t device, uint8_t sourceByte, const uint8_t* payload,
                    uint32_t length);
  bool transmit(const lowlevelinterface::serdes::Package& package);

  StatusQueue& statusQueue_;
  AppInfoQueue& appInfoQueue_;
  lowlevelinterface::ICommunicationControl* communication_ = nullptr;
  lowlevelinterface::BasicDataSender* sender_ = nullptr;
  appinfowriter::ApplicationInfoWriter writer_;
};

}  // namespace bootloader
