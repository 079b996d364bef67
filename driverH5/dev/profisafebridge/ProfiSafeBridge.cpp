#include "driverH5/dev/profisafebridge/ProfiSafeBridge.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "utility/Log.h"

namespace profisafebridge {

namespace {
constexpr uint32_t ACCEPT_RETRY_US = 1000000;
}  // namespace

std::optional<uint32_t> getNetworkInterfaceIP(const std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    const int error = errno;
    utility::log(utility::LOG_ERROR, "ProfiSafeBridge::%s Error in getifaddrs: %d--->%s", "getNetworkInterfaceIP",
                 error, std::strerror(error));
    return std::nullopt;
  }
  std::optional<uint32_t> address;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    if (name != entry->ifa_name) continue;
    if (entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) continue;
    sockaddr_in in{};
    std::memcpy(&in, entry->ifa_addr, sizeof in);
    address = ntohl(in.sin_addr.s_addr);
    break;
  }
  ::freeifaddrs(list);
  if (!address)
    utility::log(utility::LOG_INFO, "ProfiSafeBridge::%s No network interface found: %s", "getNetworkInterfaceIP",
                 name.c_str());
  return address;
}

// ---- receiver -------------------------------------------------------------------

Receiver::Receiver(ProfiSafeBridge& bridge, const std::string& suffix)
    : bridge_(bridge),
      thread_(this, utility::PThread::SCHEDULER_FIFO, THREAD_PRIORITY, "ProfiSafeBridge" + suffix,
              socketbridge::BRIDGE_STACK_SIZE),
      name_(suffix) {}

Receiver::~Receiver() { stop(); }

void Receiver::start() {
  stop_.store(false);
  thread_.start();
}

void Receiver::stop() {
  stop_.store(true);
  if (!thread_.isStarted()) return;
  if (!socketbridge::waitForEnd(thread_, running_)) {
    utility::log(utility::LOG_INFO, "Killing profisafebridge %s", name_.c_str());
    thread_.cancel();
  }
  thread_.join();
}

void Receiver::setClient(net::ServerSocket* client) {
  utility::AutoLock lock(mutex_);
  client_ = client;
  ++clientGeneration_;
}

void* Receiver::run() {
  running_.store(true);
  while (!stop_.load()) {
    bool haveClient = false;
    {
      utility::AutoLock lock(mutex_);
      if (client_ != nullptr) {
        haveClient = true;
        const bool restart = clientGeneration_ != lastGeneration_;
        lastGeneration_ = clientGeneration_;
        try {
          if (client_->select(0, static_cast<int32_t>(socketbridge::BRIDGE_LOOP_US)) > 0 && !stop_.load())
            bridge_.forwardClientFrame(*client_, restart);
        } catch (const net::SocketException& e) {
          utility::log(utility::LOG_INFO, "ProfiSafeBridge::Receiver::%s - Client closed: %s", "run", e.what());
          client_ = nullptr;
        }
      }
    }
    if (!haveClient) ::usleep(socketbridge::BRIDGE_LOOP_US);
  }
  running_.store(false);
  return nullptr;
}

// ---- sender ---------------------------------------------------------------------

ClientSender::ClientSender(ProfiSafeBridge& bridge) : Receiver(bridge, "SocketSender") {}

ClientSender::~ClientSender() { stop(); }

bool ClientSender::push(const lowlevelinterface::RobotDataData& message) {
  if (message.getSourceDevice() != 2 || message.getSourceNode() != 0) return false;
  lowlevelinterface::RobotDataData* slot = queue_.getEmpty();
  if (slot == nullptr) {
    utility::log(utility::LOG_WARNING, "Sender::push queue full, dropping message");
    return false;
  }
  *slot = message;
  queue_.pushFilled(slot);
  semaphore_.post();
  return true;
}

void* ClientSender::run() {
  setRunning(true);
  while (!isStopRequested()) {
    if (semaphore_.timedWait(socketbridge::BRIDGE_LOOP_US) != 0) continue;
    if (held_.load()) {
      semaphore_.post();  // the message stays queued
      ::usleep(1000);
      continue;
    }
    lowlevelinterface::RobotDataData* queued = queue_.popFilled();
    if (queued == nullptr) continue;
    const lowlevelinterface::RobotDataData message = *queued;
    queue_.release(queued);
    const uint32_t at = message.getWritePosition();
    const uint8_t header[FRAME_HEADER_SIZE] = {message.readAt<uint8_t>(at), message.readAt<uint8_t>(at + 1),
                                               message.readAt<uint8_t>(at + 2)};
    const uint32_t frameEnd = at + static_cast<uint32_t>(FRAME_HEADER_SIZE) + header[2];
    if (frameEnd > message.getLength()) {
      // The frame would run past what the board sent.
      utility::log(utility::LOG_WARNING, "Sender::%s - A message of %u bytes is shorter than its frame; dropped",
                   "run", message.getLength());
      continue;
    }
    utility::AutoLock lock(mutex_);
    if (client_ == nullptr) continue;
    try {
      // A full socket buffer loses the frame without a report.
      for (uint8_t byte : header) client_->sendall(&byte, 1);
      if (header[2] > 0) client_->sendall(message.getData() + at + FRAME_HEADER_SIZE, header[2]);
    } catch (const net::SocketException& e) {
      utility::log(utility::LOG_INFO, "Sender::%s - Client closed: %s", "run", e.what());
      client_ = nullptr;
    }
  }
  setRunning(false);
  return nullptr;
}

// ---- bridge ---------------------------------------------------------------------

ProfiSafeBridge::ProfiSafeBridge(lowlevelinterface::BasicDataSender& prioritySender, uint16_t port,
                                 std::string interfaceName)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "ProfiSafeBridgeSocket", socketbridge::BRIDGE_STACK_SIZE),
      sender_bus_(prioritySender),
      port_(port),
      interfaceName_(std::move(interfaceName)),
      receiver_(*this, "SocketReceiver"),
      sender_(*this) {}

ProfiSafeBridge::~ProfiSafeBridge() {
  stop();
  closeClient();
}

void ProfiSafeBridge::start() {
  receiver_.start();
  sender_.start();
  stop_.store(false);
  thread_.start();
}

void ProfiSafeBridge::stop() {
  stop_.store(true);
  receiver_.stop();
  sender_.stop();
  if (!thread_.isStarted()) return;
  if (!socketbridge::waitForEnd(thread_, running_)) {
    utility::log(utility::LOG_INFO, "Killing profisafebridge");
    thread_.cancel();
  }
  thread_.join();
}

void ProfiSafeBridge::closeClient() {
  receiver_.setClient(nullptr);
  sender_.setClient(nullptr);
  utility::AutoLock lock(mutex_);
  client_.reset();
}

int32_t ProfiSafeBridge::readBytes(net::ServerSocket& client, uint8_t* buffer, size_t count) {
  return client.recv(buffer, count, 1);
}

void ProfiSafeBridge::forwardClientFrame(net::ServerSocket& client, bool restart) {
  if (restart) frames_.reset();
  // Everything waiting is taken; a frame not yet whole stays collected.
  uint8_t chunk[MAX_FRAME_SIZE];
  for (;;) {
    const int32_t n = readBytes(client, chunk, sizeof chunk);
    if (n <= 0) return;
    frames_.feed(chunk, static_cast<size_t>(n), [&](const uint8_t* frame, size_t size) {
      framesRead_.fetch_add(1);
      if (suspended_.load()) return;  // read and thrown away
      lowlevelinterface::RobotDataData bus;
      bus.rewind();
      bus.write(frame[0]);
      bus.write(frame[1]);
      bus.write(frame[2]);
      bus.writeBytes(frame + FRAME_HEADER_SIZE, size - FRAME_HEADER_SIZE);
      bus.setDestinationNode(0);
      bus.setDestinationDevice(2);
      bus.setSourceNode(0);
      bus.setSourceDevice(8);
      bus.setType(PROFISAFE_TYPE);
      sender_bus_.transmitPacket(bus);
    });
  }
}

void* ProfiSafeBridge::run() {
  running_.store(true);
  const std::optional<uint32_t> found = getNetworkInterfaceIP(interfaceName_);
  const uint32_t address = found.value_or(LOOPBACK_ADDRESS);
  std::unique_ptr<net::ServerSocket> listener;
  try {
    listener = std::make_unique<net::ServerSocket>(true, "ProfiSafeBridgeServerSocket", port_, address);
    listener->getSocket().setTcpNoDelay(true);
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "PThread::%s: The thread \"%s\" exited with an exception: %s", "run",
                 "ProfiSafeBridgeSocket", e.what());
    running_.store(false);
    return nullptr;
  }
  boundAddress_.store(address);
  boundPort_.store(listener->getLocalPort());
  uint32_t number = 0;
  while (!stop_.load()) {
    try {
      if (listener->select(0, static_cast<int32_t>(socketbridge::BRIDGE_LOOP_US)) <= 0) continue;
      if (stop_.load()) break;
      closeClient();
      auto client = std::make_unique<net::ServerSocket>(true, "ProfiSafeBridgeClientSocket #" + std::to_string(number));
      listener->accept(client.get());
      client->getSocket().copyConnectionInfo(listener->getSocket());
      client->getSocket().set_non_blocking(true);
      utility::log(utility::LOG_INFO, "ProfiSafeBridge:: client connected");
      {
        utility::AutoLock lock(mutex_);
        client_ = std::move(client);
      }
      receiver_.setClient(client_.get());
      sender_.setClient(client_.get());
      ++number;
      clients_.fetch_add(1);
    } catch (const net::SocketException& e) {
      // A transient failure must not end the service until the next start.
      utility::log(utility::LOG_WARNING, "ProfiSafeBridge::%s - accept failed: %s; retrying", "run", e.what());
      socketbridge::sleepUnlessStopped(ACCEPT_RETRY_US, stop_);
    }
  }
  closeClient();
  listener.reset();
  boundPort_.store(0);
  running_.store(false);
  return nullptr;
}

}  // namespace profisafebridge
