#include "driverH5/lowlevelinterface/SendFileMessage.h"

#include <algorithm>

#include "utility/Log.h"

namespace lowlevelinterface {

using shared::device::toByte;

SendFileMessage::SendFileMessage(uint8_t fileType, BasicDataSender& sender, shared::node::NodeID_t localNode,
                                 shared::device::DeviceAddress_t localDevice, shared::node::NodeID_t remoteNode,
                                 shared::device::DeviceAddress_t remoteDevice)
    : mutex_("lowlevelinterface::SendFileMessage::SendFileMessage(uint8_t, lowlevelinterface::BasicDataSender&, "
             "shared::node::NodeID_t, shared::device::DeviceAddress_t, shared::node::NodeID_t, "
             "shared::device::DeviceAddress_t)"),
      fileType_(fileType),
      sender_(sender),
      localNode_(localNode),
      localDevice_(localDevice),
      remoteNode_(remoteNode),
      remoteDevice_(remoteDevice) {
  timer_ = std::make_unique<utility::Timeout<AckCallback>>(ACK_TIMEOUT_US, AckCallback(this));
}

SendFileMessage::~SendFileMessage() {
  {
    utility::AutoLock lock(mutex_);
    retryCount_ = 0;
  }
  // Not under the mutex: a claimed time-out may be waiting for it, and finds
  // its generation outdated once it gets it.
  timer_->shutdown();
}

void SendFileMessage::reset() {
  timer_->stop();
  utility::AutoLock lock(mutex_);
  retryCount_ = 0;
  data_.clear();
  segmentLength_ = 0;
  offset_ = 0;
  total_ = 0;
  state_ = IDLE;
}

bool SendFileMessage::sendFile(const std::vector<uint8_t>& bytes) {
  utility::AutoLock lock(mutex_);
  if (bytes.size() > MAX_FILE_SIZE) {
    utility::log(utility::LOG_ERROR, "SendFileMessage::%s: file of %zu bytes is longer than %zu bytes", "sendFile",
                 bytes.size(), MAX_FILE_SIZE);
    return false;
  }
  data_ = bytes;
  state_ = SENDING;
  total_ = static_cast<uint16_t>(bytes.size());
  const uint32_t left = total_ > offset_ ? static_cast<uint32_t>(total_ - offset_) : 0u;
  segmentLength_ = static_cast<uint8_t>(std::min<uint32_t>(left, MAX_SEGMENT));
  return sendSegmentLocked();
}

bool SendFileMessage::sendSegment() {
  utility::AutoLock lock(mutex_);
  return sendSegmentLocked();
}

bool SendFileMessage::sendSegmentLocked() {
  RobotDataData record(static_cast<uint8_t>(remoteNode_), toByte(remoteDevice_), SEGMENT_TYPE);
  record.setSourceNode(static_cast<uint8_t>(localNode_));
  record.setSourceDevice(toByte(localDevice_));
  record.write(fileType_);
  record.write(segmentLength_);
  record.write(offset_);
  // The segment never reaches past the data (a reset may have emptied it).
  const size_t available = data_.size() > offset_ ? data_.size() - offset_ : 0;
  const size_t length = std::min<size_t>(segmentLength_, available);
  if (length > 0) record.writeBytes(data_.data() + offset_, length);
  const bool sent = sender_.transmitPacket(record);
  if (sent) timer_->start();
  return sent;
}

SendFileMessage::Ack SendFileMessage::readAck(const RobotDataData& message) {
  Ack ack;
  if (message.getLength() < HEADER_SIZE) return ack;
  ack.fileType = message.readAt<uint8_t>(0);
  ack.segmentLength = message.readAt<uint8_t>(1);
  ack.offset = static_cast<uint16_t>(message.readAt<uint8_t>(2) | (message.readAt<uint8_t>(3) << 8));
  ack.valid = true;
  return ack;
}

bool SendFileMessage::handleAck(const Ack& ack) {
  utility::AutoLock lock(mutex_);
  if (!ack.valid || ack.fileType != fileType_) return false;
  if (ack.segmentLength != segmentLength_) {
    utility::log(utility::LOG_WARNING, "Duplicate SendFileAckMessage received");
    return false;
  }
  if (ack.offset < offset_) {
    utility::log(utility::LOG_WARNING, "Invalid SendFileAckMessage received");
    ++retryCount_;
    if (retryCount_ > MAX_RETRIES) {
      retryCount_ = 0;
      utility::log(utility::LOG_WARNING, "File may not have been received at destination");
      return true;
    }
    return !sendSegmentLocked();
  }
  if (ack.offset > offset_) {
    utility::log(utility::LOG_WARNING, "Duplicate SendFileAckMessage received");
    return false;
  }
  timer_->stop();
  retryCount_ = 0;
  offset_ = static_cast<uint16_t>(offset_ + segmentLength_);
  if (offset_ == total_) {
    total_ = 0;
  } else if (total_ != 0) {
    segmentLength_ = static_cast<uint8_t>(std::min<uint32_t>(static_cast<uint32_t>(total_ - offset_), MAX_SEGMENT));
    if (!sendSegmentLocked()) {
      utility::log(utility::LOG_WARNING, "message segment could not be sent");
      state_ = IDLE;
      return true;
    }
    return false;
  }
  if (ack.segmentLength != 0) {
    segmentLength_ = 0;
    if (!sendSegmentLocked()) utility::log(utility::LOG_WARNING, "message segment could not be sent");
    return false;
  }
  state_ = COMPLETE;
  return true;
}

bool SendFileMessage::handleSegment(const RobotDataData& message) {
  utility::AutoLock lock(mutex_);
  const uint32_t length = message.getLength();
  if (length < HEADER_SIZE) {
    utility::log(utility::LOG_WARNING, "SendFileMessage::%s: segment message of %u bytes dropped", "handleSegment",
                 length);
    return false;
  }
  const uint8_t segmentLength = message.readAt<uint8_t>(1);
  if (segmentLength > MAX_SEGMENT || HEADER_SIZE + segmentLength > length) {
    utility::log(utility::LOG_WARNING, "SendFileMessage::%s: segment of %u bytes in a message of %u bytes dropped",
                 "handleSegment", static_cast<unsigned>(segmentLength), length);
    return false;
  }
  fileType_ = message.readAt<uint8_t>(0);
  segmentLength_ = segmentLength;
  offset_ = static_cast<uint16_t>(message.readAt<uint8_t>(2) | (message.readAt<uint8_t>(3) << 8));
  if (offset_ == data_.size()) {
    if (data_.size() + segmentLength_ > MAX_FILE_SIZE) {
      utility::log(utility::LOG_WARNING, "SendFileMessage::%s: file longer than %zu bytes dropped", "handleSegment",
                   MAX_FILE_SIZE);
      return false;
    }
    const uint8_t* bytes = message.getData() + HEADER_SIZE;
    data_.insert(data_.end(), bytes, bytes + segmentLength_);
    RobotDataData ack(static_cast<uint8_t>(remoteNode_), toByte(remoteDevice_), ACK_TYPE);
    ack.setSourceNode(static_cast<uint8_t>(localNode_));
    ack.setSourceDevice(toByte(localDevice_));
    ack.write(fileType_);
    ack.write(segmentLength_);
    ack.write(offset_);
    sender_.transmitPacket(ack);
    state_ = segmentLength_ == 0 ? COMPLETE : RECEIVING;
    return true;
  }
  if (offset_ < data_.size()) {
    utility::log(utility::LOG_WARNING, "Duplicate SendFile message received");
  } else {
    utility::log(utility::LOG_WARNING, "Invalid SendFile message received");
  }
  return false;
}

void SendFileMessage::onAckTimeout(uint64_t generation) {
  bool abandon = false;
  {
    utility::AutoLock lock(mutex_);
    // A stop, reset or resend since the claim makes this run a late one.
    if (!timer_->isCurrent(generation)) return;
    utility::log(utility::LOG_WARNING, "RECEIVED timeout indication from ACK timer");
    ++retryCount_;
    if (retryCount_ > MAX_RETRIES) {
      retryCount_ = 0;
      utility::log(utility::LOG_WARNING, "File may not have been received at destination");
      abandon = true;
    } else if (!sendSegmentLocked()) {
      abandon = true;
    }
  }
  if (abandon) reset();
}

int32_t SendFileMessage::getState() {
  utility::AutoLock lock(mutex_);
  return state_;
}
std::vector<uint8_t> SendFileMessage::getData() {
  utility::AutoLock lock(mutex_);
  return data_;
}
uint16_t SendFileMessage::getOffset() {
  utility::AutoLock lock(mutex_);
  return offset_;
}
uint16_t SendFileMessage::getRetryCount() {
  utility::AutoLock lock(mutex_);
  return retryCount_;
}
uint16_t SendFileMessage::getTotal() {
  utility::AutoLock lock(mutex_);
  return total_;
}

}  // namespace lowlevelinterface
