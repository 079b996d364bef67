#include "driverH5/socketbridge/EmbeddedTransmitter.h"

#include <unistd.h>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "driverH5/socketbridge/EmbeddedConnection.h"
#include "utility/Log.h"

namespace socketbridge {

namespace {
constexpr const char* SOURCE = "driverH5/socketbridge/EmbeddedTransmitter";
constexpr uint32_t HELD_POLL_US = 1000;
}  // namespace

EmbeddedTransmitter::EmbeddedTransmitter(const std::string& name, int32_t policy, int32_t priority,
                                         int32_t messageType, dev::datadatareader::DataDataProvider* provider,
                                         int32_t maxBacklog, int32_t waitTimeoutUs)
    : IDataDataSubscriber({messageType}),
      thread_(this, policy, priority, name + "Transmitter", BRIDGE_STACK_SIZE),
      maxBacklog_(maxBacklog),
      waitTimeoutUs_(waitTimeoutUs) {
  if (provider != nullptr) {
    provider->subscribe(this);
  } else {
    utility::log(utility::LOG_WARNING,
                 "Embedded transmitter initialised without a dataprovider. Outside of mocking, this is probably an "
                 "error.");
  }
}

EmbeddedTransmitter::~EmbeddedTransmitter() { shutdown(); }

void EmbeddedTransmitter::shutdown() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  stop();
}

void EmbeddedTransmitter::setConnection(EmbeddedConnection* connection) { connection_.store(connection); }

void EmbeddedTransmitter::start() {
  stop_.store(false);
  thread_.start();
}

void EmbeddedTransmitter::stop() {
  stop_.store(true);
  if (isCallingThread(thread_)) return;
  utility::AutoLock lock(mutex_);
  thread_.join();
}

void EmbeddedTransmitter::parse(lowlevelinterface::serdes::Package& package) {
  int waiting = 0;
  backlog_.getValue(waiting);
  if (waiting < maxBacklog_) {
    bufferMessage(package);
    const uint8_t dropped = dropped_.load();
    if (dropped > maxBacklog_) {
      utility::log(utility::LOG_WARNING, "%s::%s - Client resynced after being %u cycles behind", SOURCE, "parse",
                   static_cast<unsigned>(dropped));
    }
    dropped_.store(0);
    backlog_.post();
    return;
  }
  const uint8_t dropped = dropped_.load();
  if (dropped == maxBacklog_ + 1) {
    utility::log(utility::LOG_ERROR, "%s::%s - Client fell %u cycles behind", SOURCE, "parse",
                 static_cast<unsigned>(dropped));
  }
  dropped_.store(static_cast<uint8_t>(dropped + 1));
}

void* EmbeddedTransmitter::run() {
  running_.store(true);
  while (!stop_.load()) {
    // While held the thread leaves the backlog alone: taking a message and
    // posting it back would let parse() see one message fewer in between.
    if (held_.load()) {
      parked_.store(true);
      ::usleep(HELD_POLL_US);
      continue;
    }
    parked_.store(false);
    if (backlog_.timedWait(static_cast<uint32_t>(waitTimeoutUs_)) != 0) continue;
    if (held_.load()) {
      backlog_.post();  // held during the wait: the message stays in the backlog
      continue;
    }
    transmitToClient();
  }
  parked_.store(false);
  running_.store(false);
  return nullptr;
}

void EmbeddedTransmitter::sendData(uint8_t length) {
  EmbeddedConnection* connection = connection_.load();
  net::ServerSocket* socket = connection != nullptr ? connection->getSocket() : nullptr;
  if (socket == nullptr) return;
  try {
    if (!socket->sendall(sendBuffer_, length)) {
      utility::log(utility::LOG_ERROR, "%s: Cannot put data into OS socket buffer. Discarding data package.",
                   "virtual void socketbridge::EmbeddedTransmitter::sendData(uint8_t)");
    }
  } catch (const net::SocketException& e) {
    const std::string text = std::string("Client disconnected: ") + e.what();
    utility::log(utility::LOG_INFO, "%s::%s - %s", SOURCE, "sendData", text.c_str());
    connection->close();
  }
}

}  // namespace socketbridge
