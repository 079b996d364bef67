#pragma once
// guicomm::MultiTCPSender: the base of the stream senders. It keeps the list
// of connections that receive a stream, writes one buffer or one robot
// message to all of them, and drops a client whose socket fails (marked
// disconnected) or stays blocked past the retry budget: that one is only
// removed from the stream and marked as discontinued; its connection goes
// on.
//
// The retry budget is one in-out counter handed from client to client and
// from call to call, so one budget bounds the waiting of a whole cycle.
// Robot messages go to primary clients (types 0 and 5) only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "message/Message.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace guicomm {

class BidirectionalTCPConnection;

class MultiTCPSender : public utility::Runnable {
 public:
  static constexpr size_t OUTPUT_BUFFER_SIZE = 2048;

  MultiTCPSender();
  ~MultiTCPSender() override;

  MultiTCPSender(const MultiTCPSender&) = delete;
  MultiTCPSender& operator=(const MultiTCPSender&) = delete;

  virtual void addClient(BidirectionalTCPConnection* connection);
  // Removes the connection (marking it disconnected first when asked); a
  // connection not in the list changes nothing.
  virtual void removeClient(BidirectionalTCPConnection* connection, bool markDisconnected);
  virtual void sendToAll(const uint8_t* data, size_t length, int32_t& retries, uint32_t pauseUs);
  virtual void sendMessage(const message::Message& message, int32_t& retries, uint32_t pauseUs);
  void sendToAll(const uint8_t* data, size_t length);
  void sendMessage(const message::Message& message);
  // One send per client: `data` to every client, followed on the primary
  // clients by `tail` (a robot message), as sendToAll then sendMessage
  // would send them with half the sends.
  void sendToAllWithPrimaryTail(const uint8_t* data, size_t length, const uint8_t* tail, size_t tailLength,
                                int32_t& retries, uint32_t pauseUs);

  size_t clientCount();

  // Pacing of a stream with many clients: after every `batch` sends a send
  // loop pauses `pauseUs`, so that the kernel's work for the sends and for
  // the clients' acknowledgements comes spread out instead of in bursts that
  // hold a core for milliseconds, which a thread of the control cycle
  // cannot take back (0: no pauses, as at construction).
  void setPacing(size_t batch, uint32_t pauseUs);
  // The pauses of one cycle (every send loop until the next call) add up to
  // at most `budgetUs`; the loops after that go unpaused.
  void beginPacedCycle(uint64_t budgetUs) {
    cyclePausedUs_ = 0;
    pauseBudgetUs_ = budgetUs;
  }

 protected:
  uint8_t outputBuffer_[OUTPUT_BUFFER_SIZE] = {};
  uint8_t messageBuffer_[message::Message::MAX_SIZE] = {};
  uint8_t combinedBuffer_[OUTPUT_BUFFER_SIZE + message::Message::MAX_SIZE] = {};

 private:
  template <class SendFn>
  void sendLoop(bool primaryOnly, const char* failText, SendFn&& send);

  utility::Mutex mutex_{"guicomm::MultiTCPSender::MultiTCPSender()"};
  std::vector<BidirectionalTCPConnection*> clients_;
  std::atomic<size_t> paceBatch_{0};
  std::atomic<uint32_t> pacePauseUs_{0};
  // Of the sending thread only.
  uint64_t cyclePausedUs_ = 0;
  uint64_t pauseBudgetUs_ = UINT64_MAX;
};

// A sender that keeps its clients and sends nothing: the stand-in for the
// real-time sender until it is built. Its thread ends at the process stop.
class IdleSender : public MultiTCPSender {
 public:
  void* run() override;
};

}  // namespace guicomm
