#include "driverH5/socketbridge/EmbeddedTcpServer.h"

#include <algorithm>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "utility/Log.h"
#include "utility/StopState.h"

namespace socketbridge {

namespace {
constexpr const char* LOOP_STEP =
    "socketbridge::LoopStepState socketbridge::EmbeddedTcpServer::loopStep(std::unique_ptr<net::ServerSocket>&, "
    "size_t&)";
constexpr int32_t SERVER_PRIORITY = 60;
}  // namespace

EmbeddedTcpServer::EmbeddedTcpServer(const std::string& name, uint16_t port, uint32_t idleSleepUs,
                                     uint32_t ipv4Address)
    : name_(name),
      thread_(this, utility::PThread::SCHEDULER_FIFO, SERVER_PRIORITY, name, BRIDGE_STACK_SIZE),
      port_(port),
      ipv4Address_(ipv4Address),
      idleSleepUs_(idleSleepUs) {}

EmbeddedTcpServer::~EmbeddedTcpServer() {
  shutdown();
  utility::AutoLock lock(mutex_);
  connections_.clear();
}

void EmbeddedTcpServer::shutdown() {
  stop();
  thread_.join();
}

void EmbeddedTcpServer::start() {
  // Cleared here, not by the thread: a stop asked for before the thread
  // runs is not lost.
  stop_.store(false);
  thread_.start();
}

void EmbeddedTcpServer::stop() {
  utility::AutoLock lock(mutex_);
  stop_.store(true);
  wake_.post();
  for (auto& connection : connections_) connection->close();
  removeClosedConnections();
}

std::vector<std::string> EmbeddedTcpServer::getConnectionNames() {
  std::vector<std::string> names;
  utility::AutoLock lock(mutex_);
  for (auto& connection : connections_) {
    if (!connection->isClosed() && connection->getSocket() != nullptr)
      names.push_back(connection->getSocket()->getSocket().getName());
  }
  return names;
}

std::vector<EmbeddedTransmitter*> EmbeddedTcpServer::getTransmitters() {
  std::vector<EmbeddedTransmitter*> transmitters;
  utility::AutoLock lock(mutex_);
  for (auto& connection : connections_)
    if (!connection->isClosed()) transmitters.push_back(connection->getTransmitter());
  return transmitters;
}

void EmbeddedTcpServer::removeClosedConnections() {
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const std::unique_ptr<EmbeddedConnection>& c) { return c->isClosed(); }),
                     connections_.end());
}

void EmbeddedTcpServer::limitConnections(uint32_t count) {
  removeClosedConnections();
  while (connections_.size() > count) connections_.erase(connections_.begin());
}

std::unique_ptr<net::ServerSocket> EmbeddedTcpServer::createServerSocket() {
  return std::make_unique<net::ServerSocket>(true, name_, port_, ipv4Address_);
}

void* EmbeddedTcpServer::run() {
  running_.store(true);
  std::unique_ptr<net::ServerSocket> listener;
  size_t counter = 0;
  while (!stop_.load() && !isLowLevelShutdownRequested()) {
    if (loopStep(listener, counter) == LoopStepState::IDLE) wake_.timedWait(idleSleepUs_);
  }
  stop();
  listener.reset();
  boundPort_.store(0);
  running_.store(false);
  return nullptr;
}

LoopStepState EmbeddedTcpServer::loopStep(std::unique_ptr<net::ServerSocket>& listener, size_t& counter) {
  utility::AutoLock lock(mutex_);
  if (stop_.load()) return LoopStepState::IDLE;
  const uint32_t limit = maxConnections();
  limitConnections(limit);
  if (limit == 0) {
    removeClosedConnections();
    listener.reset();
    boundPort_.store(0);
    return LoopStepState::IDLE;
  }
  if (!listener) {
    try {
      listener = createServerSocket();
      listener->getSocket().setTcpNoDelay(true);
      boundPort_.store(listener->getLocalPort());
      listenFailing_ = false;
    } catch (const net::SocketException& e) {
      listener.reset();
      // Retried every step: logged once per run of failures.
      if (!listenFailing_)
        utility::log(utility::LOG_ERROR, "EmbeddedTcpServer::%s openSocket(): Exception caught: %s", LOOP_STEP,
                     e.what());
      listenFailing_ = true;
      return LoopStepState::IDLE;
    }
  }
  try {
    if (listener->select(0, 0) <= 0) return LoopStepState::IDLE;
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "EmbeddedTcpServer::%s select(): Exception caught: %s", LOOP_STEP, e.what());
    return LoopStepState::IDLE;
  }
  if (limit < connections_.size() + 1) limitConnections(limit - 1);
  const size_t number = counter++;
  auto client = std::make_unique<net::ServerSocket>(true, name_ + " Connection #" + std::to_string(number));
  try {
    listener->accept(client.get());
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "EmbeddedTcpServer::%s accept(): Exception caught: %s", LOOP_STEP, e.what());
    return LoopStepState::IDLE;
  }
  client->getSocket().copyConnectionInfo(listener->getSocket());
  client->getSocket().set_non_blocking(true);
  client->getSocket().setTcpNoDelay(true);
  std::unique_ptr<EmbeddedConnection> connection = createConnection(std::move(client));
  EmbeddedConnection* started = connection.get();
  connections_.push_back(std::move(connection));
  started->start();
  return LoopStepState::CLIENT_ACCEPTED;
}

}  // namespace socketbridge
