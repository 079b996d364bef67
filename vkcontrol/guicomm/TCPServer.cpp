#include "vkcontrol/guicomm/TCPServer.h"

#include <poll.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <string>

#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/guicomm/TCPConnection.h"
#include "vkcontrol/guicomm/TCPReceiver.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"

namespace guicomm {

TCPServer::TCPServer(builtin::IBuiltinFactory* factory, runtime::IClientInterfaceMachine& machine,
                     configuration::IConfigConf* config, const StateStreamConfiguration& stateConfiguration,
                     const std::array<int32_t, CLIENT_TYPE_COUNT>& ports, TCPServerParts parts)
    : stateSender_(std::make_unique<TCPSender>(machine, stateConfiguration, parts.primaryIntroduction)),
      realTimeSender_(parts.realTimeSender ? std::move(parts.realTimeSender) : std::make_unique<IdleSender>()),
      machine_(machine),
      factory_(factory),
      config_(config),
      parts_(std::move(parts)) {
  serverThread_.init(this, 0, 0, "TCPServer", 0x100000);
  connections_.reserve(RESERVED_CONNECTIONS);
  try {
    for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type) {
      const int32_t port = portOrDefault(ports[type], defaultPort(type));
      listeners_[type] =
          std::make_unique<net::ServerSocket>(true, serverSocketName(type), static_cast<uint16_t>(port), 0u);
    }
  } catch (const net::SocketException& e) {
    utility::log(0, "TCPServer::%s: TCP Connection failed. Exception caught: %s.", "TCPServer", e.what());
    utility::log(0, "TCPServer::%s: Check if another instance of VkControl is running. The process will be terminated.",
                 "TCPServer");
    requestShutdown(1);
    return;
  }
  stateSenderThread_.init(stateSender_.get(), 0, 0, "TCPSender", 0x100000);
  realTimeSenderThread_.init(realTimeSender_.get(), 1, 60, "TCPRTSender", 0x100000);
  stateSenderThread_.start();
  try {
    realTimeSenderThread_.start();
    serverThread_.start();
  } catch (...) {
    // Nothing may outlive the server half-started: stop and join.
    requestShutdown(1);
    stateSenderThread_.join();
    realTimeSenderThread_.join();
    throw;
  }
  running_ = true;
}

TCPServer::~TCPServer() {
  stateSenderThread_.join();
  realTimeSenderThread_.join();
  serverThread_.join();
  {
    utility::AutoLock lock(connectionMutex_);
    for (auto& connection : connections_) connection.reset();
    connections_.clear();
  }
  for (int type = CLIENT_TYPE_COUNT - 1; type >= 0; --type) listeners_[static_cast<size_t>(type)].reset();
}

void TCPServer::join() { serverThread_.join(); }

uint16_t TCPServer::getPort(uint32_t clientType) const {
  if (clientType >= CLIENT_TYPE_COUNT || !listeners_[clientType]) return 0;
  return listeners_[clientType]->getLocalPort();
}

size_t TCPServer::connectionCount() {
  utility::AutoLock lock(connectionMutex_);
  return connections_.size();
}

void* TCPServer::run() {
  for (;;) {
    if (isShutdownRequested()) {
      utility::AutoLock lock(connectionMutex_);
      while (!connections_.empty()) connections_.erase(connections_.begin());
      return nullptr;
    }
    removeDisconnectedConnections();
    pollfd fds[CLIENT_TYPE_COUNT];
    const auto now = std::chrono::steady_clock::now();
    int wait = 100;
    for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type) {
      // A listener that ran out of descriptors sits out its pause.
      const bool paused = now < acceptPausedUntil_[type];
      if (paused) wait = ACCEPT_BACKOFF_MS;
      fds[type].fd = listeners_[type] && !paused ? listeners_[type]->getSocket().getFd() : -1;
      fds[type].events = POLLIN;
      fds[type].revents = 0;
    }
    const int result = ::poll(fds, CLIENT_TYPE_COUNT, wait);
    if (result < 0) {
      const int error = errno;
      utility::log(0, "Socket::poll failed: Error_code = %d, Error_message = %s", error, std::strerror(error));
      continue;
    }
    if (result == 0) continue;
    bool ready[CLIENT_TYPE_COUNT] = {};
    for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type) {
      if (fds[type].revents & POLLHUP) {
        utility::log(0, "Socket::poll socket closed by remote");
      } else if (fds[type].revents & (POLLERR | POLLNVAL)) {
        utility::log(0, "Socket::poll failed: POLLERR or POLLNVAL");
      } else {
        ready[type] = (fds[type].revents & POLLIN) != 0;
      }
    }
    for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type)
      if (ready[type]) addConnection(listeners_[type].get(), type);
  }
}

bool TCPServer::addConnection(net::ServerSocket* listener, uint32_t clientType) {
  if (listener == nullptr) {
    utility::log(0, "TCPServer: Server socket is NULL");
    return false;
  }
  // The client's socket logs nothing itself: its accept is logged here and
  // by the listener, bounded, and its end by its receiver.
  auto socket = std::make_unique<net::ServerSocket>(false, std::string(clientTypeName(clientType)) + " ClientSocket");
  try {
    if (!listener->getSocket().accept(socket->getSocket())) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The client stays in the listening queue, so the listener stays
        // readable: leave it alone for a while instead of spinning on it.
        acceptPausedUntil_[clientType] =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ACCEPT_BACKOFF_MS);
        utility::logLimited(failureLines_, 0, "TCPServer: no descriptor for a client of the %s interface (%s); "
                            "accepting again in %d ms", clientTypeName(clientType), std::strerror(error),
                            ACCEPT_BACKOFF_MS);
      }
      return false;
    }
    if (clientType < CLIENT_TYPE_COUNT)
      utility::logLimited(acceptedLines_[clientType], 2, "TCPServer: Accepted connection on %s interface",
                          clientTypeName(clientType));
    if (!admitClient(clientType)) return true;  // closed at once
    socket->set_non_blocking(true);
    socket->getSocket().copyConnectionInfo(listener->getSocket());
    std::unique_ptr<BidirectionalTCPConnection> connection;
    if (clientType == CLIENTTYPE_VADA_CLIENT) {
      if (parts_.makeVadaConnection) {
        connection = parts_.makeVadaConnection(std::move(socket));
      } else {
        connection = std::make_unique<TCPConnection>(std::move(socket), nullptr,
                                                     std::make_unique<DrainingReceiver>(), clientType);
      }
    } else if (clientType == CLIENTTYPE_INTERPRETER_CLIENT) {
      std::unique_ptr<IReceiver> receiver =
          parts_.makeInterpreterReceiver ? parts_.makeInterpreterReceiver() : std::make_unique<DrainingReceiver>();
      connection = std::make_unique<TCPConnection>(std::move(socket), nullptr, std::move(receiver), clientType);
    } else {
      MultiTCPSender* sender = (clientType == CLIENTTYPE_MATLAB_CLIENT || clientType == CLIENTTYPE_MATLAB_CLIENT_READ_ONLY)
                                   ? realTimeSender_.get()
                                   : static_cast<MultiTCPSender*>(stateSender_.get());
      connection = std::make_unique<TCPConnection>(
          std::move(socket), sender, std::make_unique<TCPReceiver>(machine_, config_, factory_, parts_.hmc),
          clientType);
    }
    if (!connection) return false;
    if (!connection->start()) return true;
    utility::AutoLock lock(connectionMutex_);
    connections_.push_back(std::move(connection));
    return true;
  } catch (const std::exception& e) {
    utility::logLimited(failureLines_, 0, "TCPServer::%s: Exception caught: %s", "addConnection", e.what());
    return false;
  }
}

bool TCPServer::admitClient(uint32_t clientType) {
  // A port serves a bounded number of clients: every client has a thread
  // and socket buffers, and a flood of clients that never read would take
  // the machine's threads and socket memory from the clients that do. A
  // full port makes room by closing the connection given up on longest ago
  // that has sent nothing for a while (a client that sends programs and
  // never reads is legitimate, so a recent sender keeps its place).
  if (clientType >= CLIENT_TYPE_COUNT) return true;
  size_t served = 0;
  BidirectionalTCPConnection* oldest = nullptr;
  const int64_t now = BidirectionalTCPConnection::nowNs();
  const int64_t silence = SILENT_SECONDS_BEFORE_CLOSE * int64_t{1000000000};
  {
    utility::AutoLock lock(connectionMutex_);
    for (const auto& connection : connections_) {
      if (connection->getClientType() != clientType || !connection->isConnected()) continue;
      ++served;
      const int64_t discontinued = connection->discontinuedNs();
      if (discontinued == 0 || now - connection->lastInputNs() < silence) continue;
      if (oldest == nullptr || discontinued < oldest->discontinuedNs()) oldest = connection.get();
    }
    if (served < MAX_CLIENTS_PER_PORT) return true;
    if (oldest != nullptr) {
      // Its receiver ends within its wait; the connection is destroyed (its
      // socket closed) at the next sweep.
      oldest->markDisconnected();
      const int64_t second = 1000000000;
      utility::logLimited(closedLines_, 1,
                          "TCPServer: the %s interface is full; closed a client discontinued %" PRId64
                          " s ago that sent nothing for %" PRId64 " s",
                          clientTypeName(clientType), (now - oldest->discontinuedNs()) / second,
                          (now - oldest->lastInputNs()) / second);
      return true;
    }
  }
  RealTimeRefusals& refusals = refusals_[clientType];
  const auto clock = std::chrono::steady_clock::now();
  ++refusals.sinceReport;
  if (!refusals.reported) {
    utility::log(1, "TCPServer: the %s interface serves %zu clients at once; further clients are closed",
                 clientTypeName(clientType), MAX_CLIENTS_PER_PORT);
  } else if (clock - refusals.lastReport >= REAL_TIME_REFUSAL_REPORT_INTERVAL) {
    utility::log(1, "TCPServer: the %s interface closed %" PRIu64 " clients beyond its %zu since the last report",
                 clientTypeName(clientType), refusals.sinceReport, MAX_CLIENTS_PER_PORT);
  } else {
    return false;
  }
  refusals.reported = true;
  refusals.lastReport = clock;
  refusals.sinceReport = 0;
  return false;
}

void TCPServer::removeDisconnectedConnections() {
  utility::AutoLock lock(connectionMutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!(*it)->isConnected())
      it = connections_.erase(it);
    else
      ++it;
  }
}

void* DrainingReceiver::run() {
  std::string chunk;
  try {
    while (!isShutdownRequested() && !stop_.load() && connection_->isConnected()) {
      if (connection_->getSocket().select(0, 100000) <= 0) continue;
      connection_->getSocket() >> chunk;
      connection_->noteInput();
    }
  } catch (const std::exception&) {
  }
  connection_->markDisconnected();
  return nullptr;
}

}  // namespace guicomm
