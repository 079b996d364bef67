#pragma once
// JointSerialNumberReceiver: one joint's serial number as its board reports it
// in bus message type 224 (payload: one unused byte, a count n, n serial
// bytes). Registered with the type-224 node provider for its node (joint
// index + 1).
//
// The serial text is the bytes up to the first 0 when the first byte is not
// 0; otherwise the unsigned 64-bit little-endian number in bytes 8..15 in
// decimal ("0" before anything was received).
//
// Concurrency: parse() runs on the bus reader thread, the getters on any
// thread. The buffer is published through a sequence lock and the received
// flag is atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace dev {

class JointSerialNumberReceiver : public datadatareader::IDataDataNodeSubscriber {
 public:
  static constexpr uint32_t SERIAL_SIZE = 256;
  // The serial bytes plus one terminating byte that stays 0.
  using SerialBuffer = std::array<uint8_t, SERIAL_SIZE + 1>;

  explicit JointSerialNumberReceiver(uint8_t nodeId);
  ~JointSerialNumberReceiver() override = default;

  void parse(lowlevelinterface::serdes::Package& package) override;

  std::string getSerialNumber() const;
  // A serial number message arrived since the last reset().
  bool isReceived() const { return received_.load(std::memory_order_acquire); }
  // Forgets that a message arrived; the bytes stay.
  void reset() { received_.store(false, std::memory_order_release); }

 private:
  configuration::SeqLock<SerialBuffer> buffer_;
  std::atomic<bool> received_{false};
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace dev
