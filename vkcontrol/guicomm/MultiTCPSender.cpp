#include "vkcontrol/guicomm/MultiTCPSender.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"
#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"
#include "vkcontrol/guicomm/ClientTypes.h"

namespace guicomm {

namespace {
// A client that closed its end is found by the next send: one line per
// client, bounded like the other lines peers cause.
utility::LogLimiter& brokenLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();  // outlives every sender
  return *limiter;
}
// A client that stops reading is given up on: its peer decides the rate.
utility::LogLimiter& discontinuedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();  // outlives every sender
  return *limiter;
}
}  // namespace

MultiTCPSender::MultiTCPSender() { clients_.reserve(10); }
MultiTCPSender::~MultiTCPSender() = default;

void MultiTCPSender::addClient(BidirectionalTCPConnection* connection) {
  utility::AutoLock lock(mutex_);
  clients_.push_back(connection);
}

void MultiTCPSender::removeClient(BidirectionalTCPConnection* connection, bool markDisconnected) {
  utility::AutoLock lock(mutex_);
  auto it = std::find(clients_.begin(), clients_.end(), connection);
  if (it == clients_.end()) return;
  if (markDisconnected) connection->markDisconnected();
  clients_.erase(it);
}

void MultiTCPSender::setPacing(size_t batch, uint32_t pauseUs) {
  paceBatch_.store(batch);
  pacePauseUs_.store(pauseUs);
}

size_t MultiTCPSender::clientCount() {
  utility::AutoLock lock(mutex_);
  return clients_.size();
}

template <class SendFn>
void MultiTCPSender::sendLoop(bool primaryOnly, const char* failText, SendFn&& send) {
  std::vector<BidirectionalTCPConnection*> failed;
  std::vector<BidirectionalTCPConnection*> broken;
  {
    utility::AutoLock lock(mutex_);
    if (clients_.empty()) return;
    const size_t batch = paceBatch_.load();
    const uint32_t pauseUs = pacePauseUs_.load();
    size_t sent = 0;
    for (BidirectionalTCPConnection* client : clients_) {
      if (primaryOnly && !isPrimaryClientType(client->getClientType())) continue;
      if (batch > 0 && sent > 0 && sent % batch == 0 && cyclePausedUs_ + pauseUs <= pauseBudgetUs_) {
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        cyclePausedUs_ += pauseUs;
      }
      ++sent;
      // A client whose reply did not go out whole gets nothing more.
      if (client->isSendingStopped()) {
        failed.push_back(client);
        continue;
      }
      try {
        if (!send(*client)) {
          failed.push_back(client);
          utility::logLimited(discontinuedLines(), 1, failText, client->getSocket().getSocket().getIpAddress().c_str());
        }
      } catch (const net::SocketException& e) {
        utility::logLimited(brokenLines(), 1, "MultiTCPSender send: %s", e.what());
        broken.push_back(client);
      }
    }
    // The clients given up on are done with before the lock goes: from then
    // on the server may take a connection out of the list and destroy it
    // (it ends connections on its own threads), so nothing here may touch
    // one after that.
    // A client given up on leaves the stream and stays connected: its
    // receiver still serves what it sends, and the server decides when it
    // ends (a real-time client that sends nothing either, a client closed to
    // make room). It is marked as discontinued.
    // A client whose socket failed (its peer reset the connection) leaves
    // the stream too, but its receiver ends it: lines the peer sent before
    // the reset are still readable and still run (a "stop program" sent just
    // before a reset among them).
    for (std::vector<BidirectionalTCPConnection*>* given : {&failed, &broken}) {
      for (BidirectionalTCPConnection* client : *given) {
        client->noteDiscontinued();
        auto it = std::find(clients_.begin(), clients_.end(), client);
        if (it != clients_.end()) clients_.erase(it);
      }
    }
  }
}

void MultiTCPSender::sendToAll(const uint8_t* data, size_t length, int32_t& retries, uint32_t pauseUs) {
  sendLoop(false, "Failed to send state to client %s. Sending discontinued.", [&](BidirectionalTCPConnection& client) {
    return client.getSocket().sendall(data, length, retries, pauseUs);
  });
}

void MultiTCPSender::sendToAllWithPrimaryTail(const uint8_t* data, size_t length, const uint8_t* tail,
                                              size_t tailLength, int32_t& retries, uint32_t pauseUs) {
  if (length > OUTPUT_BUFFER_SIZE || tailLength > message::Message::MAX_SIZE) return;
  std::copy(data, data + length, combinedBuffer_);
  std::copy(tail, tail + tailLength, combinedBuffer_ + length);
  sendLoop(false, "Failed to send state to client %s. Sending discontinued.", [&](BidirectionalTCPConnection& client) {
    const bool primary = isPrimaryClientType(client.getClientType());
    return client.getSocket().sendall(combinedBuffer_, primary ? length + tailLength : length, retries, pauseUs);
  });
}

void MultiTCPSender::sendMessage(const message::Message& message, int32_t& retries, uint32_t pauseUs) {
  // Serialised once, sent to every primary client through its socket's
  // locked send.
  const size_t length = message.serialize(messageBuffer_);
  sendLoop(true, "Failed to send message to client %s. Sending discontinued.", [&](BidirectionalTCPConnection& client) {
    return client.getSocket().sendall(messageBuffer_, length, retries, pauseUs);
  });
}

void MultiTCPSender::sendToAll(const uint8_t* data, size_t length) {
  int32_t retries = 0;
  sendToAll(data, length, retries, 0);
}

void MultiTCPSender::sendMessage(const message::Message& message) {
  int32_t retries = 0;
  sendMessage(message, retries, 0);
}

void* IdleSender::run() {
  while (!isShutdownRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return nullptr;
}

}  // namespace guicomm
