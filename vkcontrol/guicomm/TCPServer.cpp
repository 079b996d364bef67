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
    for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type) {
      fds[type].fd = listeners_[type] ? listeners_[type]->getSocket().getFd() : -1;
      fds[type].events = POLLIN;
      fds[type].revents = 0;
    }
    const int result = ::poll(fds, CLIENT_TYPE_COUNT, 100);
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
  utility::log(2, "TCPServer: Accepted connection on %s interface", clientTypeName(clientType));
  auto socket = std::make_unique<net::ServerSocket>(true, std::string(clientTypeName(clientType)) + " ClientSocket");
  try {
    listener->accept(socket.get());
    if (isRealTimeClientType(clientType) && !admitRealTimeClient(clientType)) return true;  // closed at once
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
    utility::log(0, "TCPServer::%s: Exception caught: %s", "addConnection", e.what());
    return false;
  }
}

bool TCPServer::isRealTimeClientType(uint32_t clientType) {
  return clientType == CLIENTTYPE_MATLAB_CLIENT || clientType == CLIENTTYPE_MATLAB_CLIENT_READ_ONLY;
}

bool TCPServer::admitRealTimeClient(uint32_t clientType) {
  // A port serves a bounded number of real-time clients: every client has a
  // thread and socket buffers the stream fills, and a flood of clients that
  // never read would take the machine's socket memory from the clients that
  // do. Beyond the bound a client is accepted and closed at once.
  size_t served = 0;
  {
    utility::AutoLock lock(connectionMutex_);
    for (const auto& connection : connections_)
      if (connection->getClientType() == clientType && connection->isConnected()) ++served;
  }
  RealTimeRefusals& refusals = realTimeRefusals_[clientType == CLIENTTYPE_MATLAB_CLIENT ? 0 : 1];
  if (served < MAX_REAL_TIME_CLIENTS) return true;
  const auto now = std::chrono::steady_clock::now();
  ++refusals.sinceReport;
  if (!refusals.reported) {
    utility::log(1, "TCPServer: the %s interface serves %zu clients at once; further clients are closed",
                 clientTypeName(clientType), MAX_REAL_TIME_CLIENTS);
  } else if (now - refusals.lastReport >= REAL_TIME_REFUSAL_REPORT_INTERVAL) {
    utility::log(1, "TCPServer: the %s interface closed %" PRIu64 " clients beyond its %zu since the last report",
                 clientTypeName(clientType), refusals.sinceReport, MAX_REAL_TIME_CLIENTS);
  } else {
    return false;
  }
  refusals.reported = true;
  refusals.lastReport = now;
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
    while (!isShutdownRequested() && !stop_.load()) {
      if (connection_->getSocket().select(0, 100000) <= 0) continue;
      connection_->getSocket() >> chunk;
    }
  } catch (const std::exception&) {
  }
  connection_->markDisconnected();
  return nullptr;
}

}  // namespace guicomm
