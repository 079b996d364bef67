/*
 * Receives the joints' offset reports from the bus and keeps the newest one per joint for readers
 * on other threads. parse() decodes a message and hands it to setData(), which stores both values
 * and sets the joint's bit in the received mask. isComplete() and hasAllJoints() judge only that
 * mask, while the getters return the stored values whether or not the bit is set.
 */
#include "vkcontrol/configuration/JointOffsetData.h"

#include <cstring>

#include "utility/Log.h"

namespace configuration {

JointOffsetData::JointOffsetData() : dev::datadatareader::IDataDataSubscriber({MESSAGE_TYPE}) {}

JointOffsetData::~JointOffsetData() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

void JointOffsetData::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  const uint32_t available = availablePayload(message);
  // Checked before the first read, so a short message leaves the joint's earlier values and its
  // bit as they were.
  if (available < PAYLOAD_SIZE) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR, "JointOffsetData::%s - Dropped message from %02X, %u payload bytes, expected %u",
                   "parse", static_cast<unsigned>(message.getSource()), static_cast<unsigned>(available),
                   static_cast<unsigned>(PAYLOAD_SIZE));
    return;
  }
  // Node 0 gives 4294967295, which setData refuses like any other unknown id.
  const uint32_t joint = static_cast<uint32_t>(message.getSourceNode()) - 1u;
  const float rawOffset = message.read<float>();
  // The unsigned sum wraps: the words 0xFFFFFFFF, 2 and 3 give 4.
  uint32_t crc = message.read<uint32_t>();
  crc += message.read<uint32_t>();
  crc += message.read<uint32_t>();
  setData(static_cast<std::size_t>(joint), rawOffset, crc);
}

uint32_t JointOffsetData::getChecksum(std::size_t joint) const {
  if (joint > 5) return 0;
  utility::AutoLock guard(mutex_);
  uint32_t bits = 0;
  // Takes the float's bit pattern, not its numeric value: an offset of 1.0f counts as 0x3F800000,
  // so with a CRC of 1 the checksum is 0x3F800001.
  std::memcpy(&bits, &rawOffset_[joint], sizeof(bits));
  return bits + selftestCrc_[joint];
}

uint32_t JointOffsetData::getSelftestCrc(std::size_t joint) const {
  if (joint > 5) return 0;
  utility::AutoLock guard(mutex_);
  return selftestCrc_[joint];
}

float JointOffsetData::getRawOffset(std::size_t joint) const {
  if (joint > 5) return 0.0f;
  utility::AutoLock guard(mutex_);
  return rawOffset_[joint];
}

void JointOffsetData::setData(std::size_t joint, float rawOffset, uint32_t selftestCrc) {
  utility::AutoLock guard(mutex_);
  if (!isKnownJointIndex(joint, "JointOffsetData::setData")) return;
  rawOffset_[joint] = rawOffset;
  selftestCrc_[joint] = selftestCrc;
  // Joint 2 sets bit 0x04. It must be one atomic step, because clear() writes the mask without the
  // mutex and a separate load and store could bring back bits it had just removed.
  received_.fetch_or(static_cast<uint8_t>(1u << joint), std::memory_order_acq_rel);
}

bool JointOffsetData::isComplete() const {
  utility::AutoLock guard(mutex_);
  return received_.load(std::memory_order_acquire) == ALL_JOINTS;
}

bool JointOffsetData::hasAllJoints(const IJointConf& joints) const {
  utility::AutoLock guard(mutex_);
  const uint8_t mask = received_.load(std::memory_order_acquire);
  // With mask 0x1F only joint 5 is looked up, and the answer is true if it is configured absent.
  for (int j = 0; j < 6; ++j)
    if ((mask & (1u << j)) == 0 && joints.isJointPresent(j)) return false;
  return true;
}

}  // namespace configuration
