#pragma once
// The bus-to-client half of one embedded connection: a subscriber of one bus
// message type whose messages are buffered by the concrete bridge and sent
// to the client by a thread of its own.
//
// The bus side (parse, on the reader thread that holds the provider's lock)
// never blocks: it reads the backlog semaphore's value, and while fewer than
// the maximum backlog messages wait it lets the concrete bridge copy the
// message into its own pre-allocated queue and posts the semaphore; beyond
// that the message is dropped. The client fell behind once the dropped count
// reaches the maximum backlog + 1 (error "Client fell %u cycles behind",
// again only after the 8-bit count wraps); the first message buffered after
// more than the maximum backlog were dropped logs "Client resynced after
// being %u cycles behind".
//
// Destruction: a concrete transmitter calls shutdown() first in its own
// destructor (unsubscribe, stop and join the thread), so that no bus message
// reaches its queues while they are destroyed.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace socketbridge {

class EmbeddedConnection;

class EmbeddedTransmitter : public dev::datadatareader::IDataDataSubscriber, public utility::Runnable {
 public:
  static constexpr uint32_t SEND_BUFFER_SIZE = 2048;

  // Thread name: name + "Transmitter". Subscribes to the provider for the
  // one message type; without a provider it warns and stays unsubscribed.
  EmbeddedTransmitter(const std::string& name, int32_t policy, int32_t priority, int32_t messageType,
                      dev::datadatareader::DataDataProvider* provider, int32_t maxBacklog, int32_t waitTimeoutUs);
  ~EmbeddedTransmitter() override;
  EmbeddedTransmitter(const EmbeddedTransmitter&) = delete;
  EmbeddedTransmitter& operator=(const EmbeddedTransmitter&) = delete;

  void parse(lowlevelinterface::serdes::Package& package) override;
  void* run() override;
  virtual void setConnection(EmbeddedConnection* connection);
  virtual void start();
  // Sets the stop flag and joins the thread (only the flag on the thread
  // itself).
  virtual void stop();

  bool isRunning() const { return running_.load(); }
  uint8_t getDroppedCount() const { return dropped_.load(); }
  // Test seam: while held the thread takes no message from the backlog;
  // isParked() tells when the thread has seen the hold and stays off it.
  void setHeld(bool held) { held_.store(held); }
  bool isParked() const { return parked_.load(); }

 protected:
  // Copies what the bridge needs of the message into its own queue.
  virtual void bufferMessage(lowlevelinterface::serdes::Package& package) = 0;
  // Takes the oldest buffered message, fills the send buffer, calls
  // sendData.
  virtual void transmitToClient() = 0;
  // Sends the first length bytes of the send buffer to the client. A full
  // socket buffer loses the message (error log); a socket failure closes the
  // connection.
  virtual void sendData(uint8_t length);
  // Unsubscribes, stops and joins; safe to call twice.
  void shutdown();

  uint8_t sendBuffer_[SEND_BUFFER_SIZE] = {};

 private:
  utility::Semaphore backlog_{0};
  std::atomic<uint8_t> dropped_{0};
  utility::PThread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> parked_{false};
  std::atomic<EmbeddedConnection*> connection_{nullptr};
  utility::Mutex mutex_{
      "socketbridge::EmbeddedTransmitter::EmbeddedTransmitter(const std::string&, int32_t, int32_t, "
      "shared::message::MessageType_t, dev::datadatareader::DataDataProvider*, int32_t, int32_t)"};
  int32_t maxBacklog_;
  int32_t waitTimeoutUs_;
};

}  // namespace socketbridge
