#pragma once
// guicomm::TCPRTSender: the stream of the real-time interface (TCP 30003
// and its read-only twin 30013). It is a client of the real-time data
// exchange's hub at the control-cycle rate (500 Hz) with the fixed record of
// 44 variables as its recipe: each tick it writes [int32 big-endian length
// 1220][the 1216-byte record] into the output buffer and sends it to every
// real-time client with no retry, so a client whose socket cannot take the
// package at once is dropped and never delays the others or the cycle.
//
// Runs on the thread "TCPRTSender" (SCHED_FIFO 60) that the client TCP
// server starts; the server adds and removes the clients.

#include <cstdint>

#include "vkcontrol/guicomm/MultiTCPSender.h"

namespace vada {
class IRTDataExchange;
}

namespace guicomm {

class TCPRTSender : public MultiTCPSender {
 public:
  // The control period the stream follows.
  static constexpr double FREQUENCY = 1.0 / 0.002;

  explicit TCPRTSender(vada::IRTDataExchange& hub);
  ~TCPRTSender() override;

  void* run() override;

  // The package last built (length field included).
  const uint8_t* outputBuffer() const { return outputBuffer_; }

 private:
  vada::IRTDataExchange& hub_;
};

}  // namespace guicomm
