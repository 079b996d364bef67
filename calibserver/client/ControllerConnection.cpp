#include "calibserver/client/ControllerConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "calibserver/client/RepeatLimiter.h"
#include "calibserver/client/RobotStateReader.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "net/AddressInfo.h"
#include "net/SocketException.h"

namespace client {
namespace {

using comm::calibLog;
using comm::timeOfDay;

constexpr size_t kReceiveChunk = 64 * 1024;

bool systemResolver(const std::string& host, const std::string& service, sockaddr_in& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  net::AddressInfo info(host, service, &hints);
  if (info.resolve().first == nullptr) return false;
  address = sockaddr_in{};
  return info.copyAddress(address) && address.sin_family == AF_INET;
}

std::string errorText(int error) { return std::strerror(error); }

// The failed connects of one controller connection: a lost controller is
// retried every 100 ms, and each failure would be a line. The first is
// written, then at most one a second with the number left out since; each
// line names the controller, as the connections to other controllers write
// theirs beside it.
void logConnectFailure(repeatLimiter& limiter, const std::string& host, const std::string& text) {
  const std::optional<uint64_t> skipped = limiter.admit();
  if (!skipped) return;
  // Each line is one value of the log, one locked step: the reconnecting
  // thread writes while the connections' threads do.
  const std::string prefix = timeOfDay() + " Controller " + host + ": ";
  if (*skipped == 0) {
    calibLog() << (prefix + text);
    return;
  }
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  calibLog() << (prefix + line + " (" + std::to_string(*skipped) + " more since the last report)\n");
}

// A failed socket option: its log line; the attempt fails.
void logOptionFailure(const char* option, int error) {
  calibLog() << timeOfDay() << " " << "SETSOCKOPT: " << option << ". Error_code = " << error
             << " Error_message = " << errorText(error) << "\n";
}

}  // namespace

controllerConnection::controllerConnection(const std::string& host)
    : controllerConnection(host, &systemResolver) {}

controllerConnection::controllerConnection(const std::string& host, Resolver resolverToUse)
    : resolver(std::move(resolverToUse)) {
  state.host.set(host);
  if (host.empty()) return;
  wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread.init(this, utility::PThread::SCHEDULER_OTHER, 0, "calibBackendC", 0);
  try {
    thread.start();
    threadStartResult = 0;
  } catch (const utility::ThreadStartError& e) {
    threadStartResult = e.errorCode();
    if (wakeDescriptor >= 0) ::close(wakeDescriptor);
    wakeDescriptor = -1;
    throw std::runtime_error("FATAL: Cannot spawn TCPclient thread. Error code: " + std::to_string(e.errorCode()) +
                             " (" + errorText(e.errorCode()) + ")");
  }
}

controllerConnection::~controllerConnection() {
  stopRequested.store(true);
  if (wakeDescriptor >= 0) {
    const uint64_t one = 1;
    (void)!::write(wakeDescriptor, &one, sizeof one);
  }
  if (threadStartResult == 0) thread.join();
  closeSocket();
  if (wakeDescriptor >= 0) ::close(wakeDescriptor);
}

void controllerConnection::queueMessage(const std::string& text) {
  utility::AutoLock lock(queueLock);
  state.outgoingBuffer.append(text);
  queuedTotal += text.size();
}

IControllerLink::queuedUnit controllerConnection::queueUnit(const std::string& text) {
  utility::AutoLock lock(queueLock);
  const queuedUnit unit{queuedTotal, text.size()};
  state.outgoingBuffer.append(text);
  queuedTotal += text.size();
  unitsEnd = queuedTotal;
  return unit;
}

uint64_t controllerConnection::unitBytesSent(const queuedUnit& unit) {
  utility::AutoLock lock(queueLock);
  if (takenTotal <= unit.begin) return 0;
  return std::min<uint64_t>(takenTotal - unit.begin, unit.length);
}

std::string controllerConnection::withdrawUnit(const queuedUnit& unit) {
  utility::AutoLock lock(queueLock);
  const uint64_t end = unit.begin + unit.length;
  const uint64_t from = std::max(unit.begin, takenTotal);
  if (from >= end || end > queuedTotal) return "";
  std::string buffer = state.outgoingBuffer.get();
  const size_t offset = static_cast<size_t>(from - takenTotal);
  const size_t length = static_cast<size_t>(end - from);
  if (offset + length > buffer.size()) return "";
  std::string dropped = buffer.substr(offset, length);
  buffer.erase(offset, length);
  state.outgoingBuffer.set(buffer);
  queuedTotal -= length;
  // Nothing of the unit is left to hold back.
  unitsEnd = std::min(unitsEnd, from);
  return dropped;
}

bool controllerConnection::waitForNextState(int ms) {
  const uint64_t seen = statePackages.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (statePackages.load() == seen) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(2000);
  }
  return true;
}

bool controllerConnection::heardRecently() const {
  if (!heardSinceConnect.load()) return false;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return now - lastPackageNs.load() <= int64_t{kHeardWithinMs} * 1000000;
}

bool controllerConnection::isConnected() const { return connected.load(); }

int controllerConnection::getControllerGeneration() const {
  return controllerGenerationOf(state.controllerVersion.get());
}

void controllerConnection::pause(int ms) {
  if (stopRequested.load()) return;
  if (wakeDescriptor < 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  pollfd p{wakeDescriptor, POLLIN, 0};
  (void)::poll(&p, 1, ms);
}

void controllerConnection::closeSocket() {
  if (socketDescriptor >= 0) ::close(socketDescriptor);
  socketDescriptor = -1;
}

void* controllerConnection::run() {
  while (!stopRequested.load()) runPass();
  // Text queued up to the owner's stop (a program stop, say) still goes out
  // on a live link before it is closed, as far as the socket takes it at once.
  if (connected.load()) {
    try {
      sendMessage();
    } catch (const net::SocketException& e) {
      calibLog() << timeOfDay() << " " << e.what();
    }
  }
  disconnect();
  pause(1);
  return nullptr;
}

void controllerConnection::runPass() {
  const std::string host = state.host.get();
  if (host.empty()) {
    pause(1);
    return;
  }
  try {
    if (!connected.load()) {
      bool ok = false;
      try {
        ok = connectTCP(host, state.port.get());
      } catch (const net::SocketException& e) {
        connectFailures.fetch_add(1);
        logConnectFailure(connectFailureLimiter, host, e.what());
        disconnect();
        pause(kReconnectPauseMs);
        return;
      }
      if (!ok) {
        pause(kReconnectPauseMs);
        return;
      }
    }
    if (state.host.get() != connectedHost) {
      disconnect();
      return;
    }
    sendMessage();
    readPacket();
    if (state.outgoingBuffer.get().empty()) pause(1);
  } catch (const net::SocketException& e) {
    calibLog() << timeOfDay() << " " << e.what();
    disconnect();
  }
}

bool controllerConnection::connectTCP(const std::string& host, int port) {
  socketDescriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketDescriptor < 0) {
    const int error = errno;
    socketDescriptor = -1;
    throw net::SocketException(std::string("connectTCP") + ": error opening socket. Error_message = " +
                               errorText(error) + "\n");
  }
  const int one = 1;
  if (::setsockopt(socketDescriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    const int error = errno;
    logOptionFailure("SO_REUSEADDR", error);
    closeSocket();
    return false;
  }
  timeval timeout{};
  timeout.tv_sec = kReceiveTimeoutMs / 1000;
  timeout.tv_usec = 0;
  if (::setsockopt(socketDescriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    const int error = errno;
    logOptionFailure("SO_RCVTIMEO", error);
    closeSocket();
    return false;
  }
  sockaddr_in address{};
  if (!resolver || !resolver(host, std::to_string(port), address)) {
    calibLog() << timeOfDay() << " " << "ERROR, no such host\n";
    stopRequested.store(true);
    closeSocket();
    return false;
  }

  // A non-blocking connect, waited for at most the connect time-out (and
  // given up when the owner asks the thread to stop).
  const int flags = ::fcntl(socketDescriptor, F_GETFL, 0);
  (void)::fcntl(socketDescriptor, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (::connect(socketDescriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      pollfd p[2] = {{socketDescriptor, POLLOUT, 0}, {wakeDescriptor, POLLIN, 0}};
      int ready = 0;
      do {
        ready = ::poll(p, wakeDescriptor >= 0 ? 2 : 1, kConnectTimeoutMs);
      } while (ready < 0 && errno == EINTR);
      if (stopRequested.load()) {
        closeSocket();
        return false;
      }
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        socklen_t length = sizeof error;
        if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    closeSocket();
    throw net::SocketException(std::string("connectTCP") + ": socket connect failed. Error_message = " +
                               errorText(error) + "\n");
  }
  (void)::fcntl(socketDescriptor, F_SETFL, flags);

  const uint64_t skipped = connectFailureLimiter.flush();
  if (skipped > 0) {
    calibLog() << (timeOfDay() + " Controller " + host + ": connectTCP: " + std::to_string(skipped) +
                   " more failed connects since the last report\n");
  }
  connectFailureLimiter.reset();
  calibLog() << timeOfDay() << " " << "Connected to controller " << host << "\n";
  heardSinceConnect.store(false);
  connected.store(true);
  connectedHost = host;
  packageInProgress = false;
  packageLength = 0;
  packageBytesRead = 0;
  inbox.clear();
  inboxStart = 0;
  return true;
}

void controllerConnection::sendMessage() {
  if (!connected.load()) return;
  for (;;) {
    int error = 0;
    {
      // What the socket takes at once is handed over under the queue's
      // lock, so that the queue's bytes are either in the buffer or gone
      // out whenever a user looks; the wait for room is made without it.
      utility::AutoLock lock(queueLock);
      if (takenTotal < unitsEnd && !heardRecently()) return;
      const std::string text = state.outgoingBuffer.exchange("");
      if (text.empty()) return;
      size_t sent = 0;
      while (sent < text.size()) {
        const ssize_t r =
            ::send(socketDescriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
          sent += static_cast<size_t>(r);
          continue;
        }
        error = r < 0 ? errno : EIO;
        if (error != EINTR) break;
      }
      takenTotal += sent;
      if (sent == text.size()) return;
      // What was not transferred goes back in front of what was queued since.
      state.outgoingBuffer.prepend(text.substr(sent));
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      pollfd p[2] = {{socketDescriptor, POLLOUT, 0}, {wakeDescriptor, POLLIN, 0}};
      const int ready = ::poll(p, wakeDescriptor >= 0 ? 2 : 1, kReceiveTimeoutMs);
      if (stopRequested.load()) return;
      if (ready > 0 && (p[0].revents & POLLOUT) != 0) continue;
      error = ready == 0 ? ETIMEDOUT : (ready < 0 ? errno : EIO);
    }
    throw net::SocketException(std::string("sendMessage") + ": problem sending message to " + state.host.get() +
                               ". Error_message = " + errorText(error) + "\n");
  }
}

void controllerConnection::receiveIntoBuffer() {
  pollfd p[2] = {{socketDescriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
  const int ready = ::poll(p, wakeDescriptor >= 0 ? 2 : 1, kReceiveTimeoutMs);
  if (stopRequested.load()) return;
  int error = 0;
  if (ready < 0) {
    if (errno == EINTR) return;
    error = errno;
  } else if (ready == 0) {
    error = EAGAIN;  // as the receive time-out reports it
  } else {
    if (inboxStart > 0) {  // drop what was consumed
      inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(inboxStart));
      inboxStart = 0;
    }
    const size_t before = inbox.size();
    inbox.resize(before + kReceiveChunk);
    const ssize_t r = ::recv(socketDescriptor, inbox.data() + before, kReceiveChunk, MSG_DONTWAIT);
    const int receiveError = errno;
    inbox.resize(before + (r > 0 ? static_cast<size_t>(r) : 0));
    if (r > 0) return;
    if (r < 0 && (receiveError == EINTR || receiveError == EAGAIN || receiveError == EWOULDBLOCK)) return;
    error = r == 0 ? ECONNRESET : receiveError;
  }
  throw net::SocketException(std::string("readPacket") + ": disconnect TCP connection with " + state.host.get() +
                             ". Error_message = " + errorText(error) + "\n");
}

bool controllerConnection::bufferHoldsWholePackage() const {
  const size_t have = buffered();
  if (!packageInProgress) {
    if (have < 4) return false;
    const uint8_t* p = inbox.data() + inboxStart;
    const uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return have >= length;
  }
  return packageBytesRead >= packageLength || have >= packageLength - packageBytesRead;
}

void controllerConnection::readPacket() {
  if (!packageInProgress) {
    packageLength = 0;
    packageBytesRead = 0;
  }
  if (!bufferHoldsWholePackage()) receiveIntoBuffer();
  (void)processBufferedPackage();
}

bool controllerConnection::processBufferedPackage() {
  if (!packageInProgress) {
    packageLength = 0;
    packageBytesRead = 0;
    if (buffered() < 4) return false;
    packageLength = reciveUINT32(*this, packageBytesRead);
    packageInProgress = true;
    if (packageLength > kMaxPackageLength) {
      throw net::SocketException(std::string("readPacket") + ": package of " + std::to_string(packageLength) +
                                 " bytes from " + connectedHost + " is larger than the " +
                                 std::to_string(kMaxPackageLength) + "-byte buffer\n");
    }
  }
  if (packageBytesRead < packageLength && buffered() < packageLength - packageBytesRead) return false;

  while (packageBytesRead < packageLength) {
    const uint8_t type = reciveUINT8(*this, packageBytesRead);
    if (type == 16) {
      parseRobotState(*this, packageBytesRead, packageLength);
      statePackages.fetch_add(1);
    } else {
      while (packageBytesRead < packageLength) (void)reciveUINT8(*this, packageBytesRead);
      if (type != 20 && type != 22) {
        calibLog() << timeOfDay() << " " << "Ignore unknown message with type " << static_cast<int>(type) << "\n";
      }
    }
  }
  packageInProgress = false;
  lastPackageNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
  heardSinceConnect.store(true);
  return true;
}

void controllerConnection::takeBytes(uint8_t* out, size_t n, uint32_t& counter) {
  if (packageInProgress && static_cast<uint64_t>(packageBytesRead) + n > packageLength) {
    throw net::SocketException(std::string("parseRobotState") + ": a sub-package from " + connectedHost +
                               " reaches past the end of its package\n");
  }
  if (buffered() < n) {
    connected.store(false);
    throw net::SocketException(std::string("reciveUINT8") + ": communication with " + connectedHost +
                               " is missing. Error_message = " + errorText(errno) + "\n");
  }
  std::memcpy(out, inbox.data() + inboxStart, n);
  inboxStart += n;
  counter += static_cast<uint32_t>(n);
  if (inboxStart == inbox.size()) {
    inbox.clear();
    inboxStart = 0;
  }
}

void controllerConnection::disconnect() {
  closeSocket();
  heardSinceConnect.store(false);
  if (connected.exchange(false)) calibLog() << timeOfDay() << " " << "Disconnected from the controller\n";
  connectedHost.clear();
  packageInProgress = false;
  packageLength = 0;
  packageBytesRead = 0;
  inbox.clear();
  inboxStart = 0;
}

bool controllerConnection::processStreamForTest(const uint8_t* data, size_t size,
                                                const std::string& connectedHostName) {
  if (connectedHost.empty()) connectedHost = connectedHostName;
  if (inboxStart > 0) {
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(inboxStart));
    inboxStart = 0;
  }
  inbox.insert(inbox.end(), data, data + size);
  try {
    while (processBufferedPackage()) {
    }
  } catch (const net::SocketException& e) {
    calibLog() << timeOfDay() << " " << e.what();
    disconnect();
    return false;
  }
  return true;
}

}  // namespace client
