#pragma once
// Segmented file transfer between one local and one remote bus address, for
// one file type. As sender it cuts the file into segments of at most 200
// bytes (type 212: file type, length, uint16 offset, bytes; an empty segment
// marks the end), sends one at a time and waits for its acknowledgement
// (type 213: file type, length, offset) with a 250 ms time-out and at most
// three resends. As receiver it appends the segments that arrive in order
// and acknowledges each one.

#include <cstdint>
#include <memory>
#include <vector>

#include "driverH5/lowlevelinterface/BusAddress.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Timeout.h"
#include "utility/Mutex.h"

namespace lowlevelinterface {

class SendFileMessage {
 public:
  static constexpr uint32_t SEGMENT_TYPE = 212;
  static constexpr uint32_t ACK_TYPE = 213;
  static constexpr uint8_t MAX_SEGMENT = 200;
  static constexpr uint32_t HEADER_SIZE = 4;
  static constexpr uint16_t MAX_RETRIES = 3;
  static constexpr uint32_t ACK_TIMEOUT_US = 250000;
  static constexpr size_t MAX_FILE_SIZE = 0xFFFF;

  enum State : int32_t { IDLE = 0, SENDING = 1, RECEIVING = 2, COMPLETE = 3 };

  struct Ack {
    uint8_t fileType = 0;
    uint8_t segmentLength = 0;
    uint16_t offset = 0;
    // False when the message was shorter than an acknowledgement.
    bool valid = false;
  };

  // Called by the timer's thread with the generation its run claimed.
  class AckCallback {
   public:
    explicit AckCallback(SendFileMessage* owner) : owner_(owner) {}
    void operator()(uint64_t generation) const { owner_->onAckTimeout(generation); }

   private:
    SendFileMessage* owner_;
  };

  SendFileMessage(uint8_t fileType, BasicDataSender& sender, shared::node::NodeID_t localNode,
                  shared::device::DeviceAddress_t localDevice, shared::node::NodeID_t remoteNode,
                  shared::device::DeviceAddress_t remoteDevice);
  // Stops and joins the timer before the data goes.
  ~SendFileMessage();
  SendFileMessage(const SendFileMessage&) = delete;
  SendFileMessage& operator=(const SendFileMessage&) = delete;

  // Stops the timer, forgets the transfer and goes idle.
  void reset();
  // Starts sending (call reset first). False when the first segment could
  // not be sent, or the file is longer than the 16-bit offsets can address.
  bool sendFile(const std::vector<uint8_t>& bytes);
  // Sends the current segment and arms the timer when it went out.
  bool sendSegment();
  static Ack readAck(const RobotDataData& message);
  // True when the transfer has ended (complete, given up or failed).
  bool handleAck(const Ack& ack);
  // Receiving end: true when the segment was accepted (and acknowledged).
  bool handleSegment(const RobotDataData& message);

  int32_t getState();
  std::vector<uint8_t> getData();
  uint16_t getOffset();
  uint16_t getRetryCount();
  uint16_t getTotal();
  utility::Timeout<AckCallback>& getTimer() { return *timer_; }

 private:
  bool sendSegmentLocked();
  void onAckTimeout(uint64_t generation);

  utility::Mutex mutex_;
  uint8_t fileType_;
  uint8_t segmentLength_ = 0;
  uint16_t offset_ = 0;
  std::vector<uint8_t> data_;
  uint16_t total_ = 0;
  BasicDataSender& sender_;
  shared::node::NodeID_t localNode_;
  shared::device::DeviceAddress_t localDevice_;
  shared::node::NodeID_t remoteNode_;
  shared::device::DeviceAddress_t remoteDevice_;
  uint16_t retryCount_ = 0;
  int32_t state_ = IDLE;
  // Last member: its thread starts in its constructor and may call back.
  std::unique_ptr<utility::Timeout<AckCallback>> timer_;
};

}  // namespace lowlevelinterface
