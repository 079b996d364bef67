#include "vkcontrol/guicomm/TCPServer.h"

#include <poll.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <algorithm>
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
  loop_ = std::make_unique<net::EventLoop>();
  for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type) {
    // Accepts go one by one: a listener that is readable stays so until
    // every waiting client is taken.
    listeners_[type]->set_non_blocking(true);
    loop_->add(listeners_[type]->getSocket().getFd(), [this, type] { onListener(type); });
  }
  loop_->setTick(TICK, [this] { tick(); });
  stateSenderThread_.init(stateSender_.get(), 0, 0, "TCPSender", 0x100000);
  realTimeSenderThread_.init(realTimeSender_.get(), 1, 60, "TCPRTSender", 0x100000);
  stateSenderThread_.start();
  try {
    workers_.start();
    realTimeSenderThread_.start();
    serverThread_.start();
  } catch (...) {
    // Nothing may outlive the server half-started: stop and join.
    requestShutdown(1);
    stateSenderThread_.join();
    realTimeSenderThread_.join();
    workers_.stop();
    throw;
  }
  running_ = true;
}

TCPServer::~TCPServer() {
  stateSenderThread_.join();
  realTimeSenderThread_.join();
  serverThread_.join();
  // The workers finish what they have (a compile, a connection's
  // destruction), then the connections left go.
  workers_.stop();
  destroyAll();
  for (int type = CLIENT_TYPE_COUNT - 1; type >= 0; --type) listeners_[static_cast<size_t>(type)].reset();
}

void TCPServer::destroyAll() {
  std::list<std::unique_ptr<Slot>> slots;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    slots.swap(slots_);
  }
  for (auto& slot : slots) {
    if (loop_ && slot->fd >= 0) loop_->remove(slot->fd);
    slot->connection.reset();
  }
}

void TCPServer::join() { serverThread_.join(); }

uint16_t TCPServer::getPort(uint32_t clientType) const {
  if (clientType >= CLIENT_TYPE_COUNT || !listeners_[clientType]) return 0;
  return listeners_[clientType]->getLocalPort();
}

size_t TCPServer::connectionCount() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return slots_.size() + destroying_.load();
}

void* TCPServer::run() {
  utility::runBelowControlCycle();
  loop_->run();
  // The process stops: the connections end (each receiver's work done).
  workers_.stop();
  destroyAll();
  return nullptr;
}

void TCPServer::onListener(uint32_t clientType) {
  // A few clients per turn, so that one busy port does not hold up the
  // others; the listener is watched again after them.
  outOfDescriptors_ = false;
  for (int i = 0; i < 16; ++i) {
    if (!addConnection(clientType)) break;
  }
  if (outOfDescriptors_) {
    // The client stays in the listening queue, so the listener stays
    // readable: leave it alone for a while instead of spinning on it, and
    // end the client whose last sign of life is oldest to make room.
    acceptPausedUntil_[clientType] = std::chrono::steady_clock::now() + std::chrono::milliseconds(ACCEPT_BACKOFF_MS);
    acceptPaused_[clientType] = true;
    makeRoom();
    return;
  }
  loop_->rearm(listeners_[clientType]->getSocket().getFd());
}

bool TCPServer::addConnection(uint32_t clientType) {
  net::ServerSocket* listener = listeners_[clientType].get();
  // The client's socket logs nothing itself: its accept is logged here and
  // by the listener, bounded, and its end by its receiver.
  auto socket = std::make_unique<net::ServerSocket>(false, std::string(clientTypeName(clientType)) + " ClientSocket");
  try {
    if (!listener->getSocket().accept(socket->getSocket())) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        outOfDescriptors_ = true;
        utility::logLimited(failureLines_, 0, "TCPServer: no descriptor for a client of the %s interface (%s); "
                            "accepting again in %d ms", clientTypeName(clientType), std::strerror(error),
                            ACCEPT_BACKOFF_MS);
      }
      return false;
    }
    utility::logLimited(acceptedLines_[clientType], 2, "TCPServer: Accepted connection on %s interface",
                        clientTypeName(clientType));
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
    if (!connection) return true;
    auto slot = std::make_unique<Slot>();
    slot->receiver = connection->drivenReceiver();
    slot->fd = connection->getSocket().getSocket().getFd();
    slot->acceptedNs = BidirectionalTCPConnection::nowNs();
    Slot* raw = slot.get();
    if (slot->receiver != nullptr) {
      connection->setWaker([this, raw] { schedule(raw, true, false); });
      connection->startDriven();
    } else if (!connection->start()) {
      return true;
    }
    slot->connection = std::move(connection);
    {
      std::lock_guard<std::mutex> lock(connectionMutex_);
      slots_.push_back(std::move(slot));
    }
    if (raw->receiver != nullptr && !loop_->add(raw->fd, [this, raw] { schedule(raw, true, false); }))
      raw->connection->end();
    return true;
  } catch (const std::exception& e) {
    utility::logLimited(failureLines_, 0, "TCPServer::%s: Exception caught: %s", "addConnection", e.what());
    return false;
  }
}

void TCPServer::schedule(Slot* slot, bool read, bool periodic) {
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->dead) return;
    slot->wantRead = slot->wantRead || read;
    slot->wantTick = slot->wantTick || periodic;
    if (slot->scheduled) return;
    slot->scheduled = true;
  }
  workers_.submit([this, slot] { serve(slot); });
}

void TCPServer::serve(Slot* slot) {
  for (;;) {
    bool read = false;
    bool periodic = false;
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      read = slot->wantRead;
      periodic = slot->wantTick;
      slot->wantRead = false;
      slot->wantTick = false;
      if (!read && !periodic) {
        slot->scheduled = false;
        return;
      }
    }
    if (!slot->connection->isConnected()) continue;
    if (periodic) slot->receiver->servicePeriodic();
    if (!read) continue;
    if (isShutdownRequested()) {
      slot->connection->markDisconnected();
      continue;
    }
    switch (slot->receiver->serviceInput()) {
      case IReceiver::Service::DRAINED:
        loop_->rearm(slot->fd);
        break;
      case IReceiver::Service::WAITING:
        break;  // woken when its compile turn comes
      case IReceiver::Service::MORE: {
        // Its turn is used up with input left: it goes to the back of the
        // workers' queue, behind every connection that waits now.
        {
          std::lock_guard<std::mutex> lock(slot->mutex);
          slot->wantRead = true;
        }
        workers_.submit([this, slot] { serve(slot); });
        return;
      }
      case IReceiver::Service::ENDED:
        slot->connection->markDisconnected();
        break;
    }
  }
}

void TCPServer::tick() {
  const auto now = std::chrono::steady_clock::now();
  for (uint32_t type = 0; type < CLIENT_TYPE_COUNT; ++type) {
    if (acceptPaused_[type] && now >= acceptPausedUntil_[type]) {
      acceptPaused_[type] = false;
      loop_->rearm(listeners_[type]->getSocket().getFd());
    }
  }
  endSilentRealTimeClients();
  sweep();
  for (auto& slot : slots_) {
    if (slot->receiver != nullptr && slot->receiver->wantsPeriodic()) schedule(slot.get(), true, true);
  }
}

void TCPServer::endSilentRealTimeClients() {
  // A real-time client that takes no stream and sends nothing holds a
  // descriptor and socket memory for nothing: it is ended. One that sends
  // keeps its link.
  const int64_t now = BidirectionalTCPConnection::nowNs();
  const int64_t silence = SILENT_SECONDS_BEFORE_CLOSE * int64_t{1000000000};
  for (auto& slot : slots_) {
    BidirectionalTCPConnection& connection = *slot->connection;
    const uint32_t type = connection.getClientType();
    if (type != CLIENTTYPE_MATLAB_CLIENT && type != CLIENTTYPE_MATLAB_CLIENT_READ_ONLY) continue;
    if (!connection.isConnected() || connection.discontinuedNs() == 0) continue;
    if (now - connection.lastInputNs() < silence) continue;
    utility::logLimited(closedLines_, 1,
                        "TCPServer: ended a real-time client that sent nothing for %" PRId64
                        " s and took no stream for %" PRId64 " s",
                        (now - connection.lastInputNs()) / 1000000000, (now - connection.discontinuedNs()) / 1000000000);
    connection.end();
  }
}

void TCPServer::makeRoom() {
  // The rule is stated in the header.
  const int64_t now = BidirectionalTCPConnection::nowNs();
  const int64_t silence = SILENT_SECONDS_BEFORE_CLOSE * int64_t{1000000000};
  BidirectionalTCPConnection* notReading = nullptr;
  int64_t notReadingSign = 0;
  BidirectionalTCPConnection* newestTaking = nullptr;
  bool newestIsFresh = false;
  for (auto& slot : slots_) {
    BidirectionalTCPConnection& connection = *slot->connection;
    if (!connection.isConnected()) return;  // one is ending already: its descriptor comes back
    if (connection.hasSentInput() && now - connection.lastInputNs() < silence) continue;
    const bool fresh = now - slot->acceptedNs < 1000000000;
    if (connection.hasStream() && connection.discontinuedNs() == 0) {
      // The list is in accept order. A fresh newest one is waited for (a
      // later round takes it), never passed over for an older one.
      newestTaking = &connection;
      newestIsFresh = fresh;
      continue;
    }
    if (fresh) continue;
    const int64_t sign = std::max(connection.lastInputNs(), connection.discontinuedNs());
    if (now - sign < silence) continue;
    if (notReading == nullptr || sign < notReadingSign) {
      notReading = &connection;
      notReadingSign = sign;
    }
  }
  if (notReading != nullptr) {
    utility::logLimited(closedLines_, 1,
                        "TCPServer: out of descriptors; ended a %s client that neither read nor sent for %" PRId64
                        " s to make room",
                        clientTypeName(notReading->getClientType()), (now - notReadingSign) / 1000000000);
    notReading->end();
  } else if (newestTaking != nullptr && !newestIsFresh) {
    utility::logLimited(closedLines_, 1,
                        "TCPServer: out of descriptors; ended the newest %s client (it sent nothing for %" PRId64
                        " s) to make room",
                        clientTypeName(newestTaking->getClientType()),
                        (now - newestTaking->lastInputNs()) / 1000000000);
    newestTaking->end();
  }
}

void TCPServer::sweep() {
  // A connection that ended and that no worker holds goes: its watch ends
  // here, its destruction (which may wait for its threads or its sender)
  // runs on a worker.
  for (auto it = slots_.begin(); it != slots_.end();) {
    Slot* slot = it->get();
    if (slot->connection->isConnected()) {
      ++it;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (slot->scheduled) {
        ++it;
        continue;
      }
      slot->dead = true;
    }
    if (slot->receiver != nullptr) loop_->remove(slot->fd);
    Slot* owned = nullptr;
    {
      std::lock_guard<std::mutex> lock(connectionMutex_);
      owned = it->release();
      it = slots_.erase(it);
      ++destroying_;
    }
    workers_.submit([this, owned] {
      delete owned;
      --destroying_;
    });
  }
}

void* DrainingReceiver::run() {
  while (!isShutdownRequested() && !stop_.load() && connection_->isConnected()) {
    if (connection_->getSocket().getSocket().select(0, 100000) <= 0) continue;
    if (serviceInput() == Service::ENDED) break;
  }
  connection_->markDisconnected();
  return nullptr;
}

IReceiver::Service DrainingReceiver::serviceInput() {
  char buffer[4096];
  try {
    for (int i = 0; i < 16; ++i) {
      const int32_t n = connection_->getSocket().recv(buffer, sizeof buffer, 1);
      if (n <= 0) return Service::DRAINED;
      connection_->noteInput();
    }
  } catch (const std::exception&) {
    connection_->markDisconnected();
    return Service::ENDED;
  }
  return Service::DRAINED;
}

}  // namespace guicomm
