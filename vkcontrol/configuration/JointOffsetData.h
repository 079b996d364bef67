#pragma once
// JointOffsetData: the latest joint offset report of each joint (bus message
// type 193): the raw offset of the joint's position encoder and its self-test
// data CRC. From the two it derives the joint checksum that a kinematic
// calibration records for the joints it was made with.
//
// Payload, little-endian 32-bit words: 0 raw offset (IEEE single), 1-3 the
// three self-test CRC words (their sum modulo 2^32 is the self-test CRC);
// further words are ignored. The sender is the message's source node: nodes 1
// to 6 are joints 0 to 5. A message shorter than 16 payload bytes is dropped
// with a (rate-limited) error line.
//
// The bus reader thread writes through parse(); every query takes the same
// mutex for the one value it returns. clear() is one atomic write.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "utility/Mutex.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace configuration {

class JointOffsetData : public dev::datadatareader::IDataDataSubscriber {
 public:
  static constexpr int32_t MESSAGE_TYPE = 193;
  static constexpr uint32_t PAYLOAD_SIZE = 16;
  static constexpr uint8_t ALL_JOINTS = 0x3F;

  JointOffsetData();
  // Unsubscribes from the provider it is registered with first.
  ~JointOffsetData() override;

  void parse(lowlevelinterface::serdes::Package& package) override;
  // Raw offset bits plus self-test CRC, modulo 2^32. 0 for a joint outside 0-5.
  virtual uint32_t getChecksum(std::size_t joint) const;
  virtual uint32_t getSelftestCrc(std::size_t joint) const;
  virtual float getRawOffset(std::size_t joint) const;
  // Stores a joint's report and marks it received; a joint above 5 logs
  // "JointOffsetData::setData - Unknown id <joint>" and changes nothing.
  virtual void setData(std::size_t joint, float rawOffset, uint32_t selftestCrc);

  // Forgets which joints have reported (the values stay).
  void clear() { received_.store(0, std::memory_order_release); }
  // All six joints reported since the last clear.
  bool isComplete() const;
  // Every joint reported or is configured absent.
  bool hasAllJoints(const IJointConf& joints) const;
  uint8_t getReceivedMask() const { return received_.load(std::memory_order_acquire); }

 private:
  mutable utility::Mutex mutex_{"configuration::JointOffsetData::JointOffsetData()"};
  float rawOffset_[6] = {};
  uint32_t selftestCrc_[6] = {};
  std::atomic<uint8_t> received_{0};
  LogRateLimiter shortMessageLog_;
};

}  // namespace configuration
