#include "driverH5/socketbridge/EmbeddedReceiver.h"

#include "driverH5/socketbridge/BridgeThreads.h"
#include "driverH5/socketbridge/EmbeddedConnection.h"
#include "utility/Log.h"

namespace socketbridge {

namespace {
constexpr const char* SOURCE = "driverH5/socketbridge/EmbeddedReceiver";
}

EmbeddedReceiver::EmbeddedReceiver(const std::string& name, int32_t policy, int32_t priority, int32_t selectTimeoutUs)
    : thread_(this, policy, priority, name + "Receiver", BRIDGE_STACK_SIZE), selectTimeoutUs_(selectTimeoutUs) {}

EmbeddedReceiver::~EmbeddedReceiver() {
  stop_.store(true);
  if (!isCallingThread(thread_)) thread_.join();
}

void EmbeddedReceiver::setConnection(EmbeddedConnection* connection) { connection_.store(connection); }

void EmbeddedReceiver::start() {
  stop_.store(false);
  thread_.start();
}

void EmbeddedReceiver::stop() {
  stop_.store(true);
  if (isCallingThread(thread_)) return;
  // The loop sees the flag within one select time-out.
  utility::AutoLock lock(mutex_);
  thread_.join();
}

void* EmbeddedReceiver::run() {
  running_.store(true);
  EmbeddedConnection* connection = connection_.load();
  while (!stop_.load() && connection != nullptr) {
    net::ServerSocket* socket = connection->getSocket();
    if (socket == nullptr) break;
    try {
      if (socket->select(0, selectTimeoutUs_) > 0 && !stop_.load()) receivePackageFromClient(*socket);
    } catch (const net::SocketException& e) {
      utility::log(utility::LOG_INFO, "%s::%s -  Client closed: %s", SOURCE, "run", e.what());
      connection->close();  // sets this receiver's stop flag
    }
  }
  running_.store(false);
  return nullptr;
}

}  // namespace socketbridge
