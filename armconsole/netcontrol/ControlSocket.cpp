#include "armconsole/netcontrol/ControlSocket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "utility/Log.h"

namespace logger {
namespace netcontrol {

namespace {

constexpr int kPollsBeforeCancel = 50;
constexpr useconds_t kPollIntervalUs = 20;

// Cancellation is off in the threads' bodies except while they wait holding
// no lock.
class CancelWindow {
 public:
  explicit CancelWindow(bool open) : open_(open) {
    if (open_) {
      int old = 0;
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
      pthread_testcancel();
    }
  }
  ~CancelWindow() {
    if (open_) {
      int old = 0;
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    }
  }
  CancelWindow(const CancelWindow&) = delete;
  CancelWindow& operator=(const CancelWindow&) = delete;

 private:
  bool open_;
};

void disableCancellation() {
  int old = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
}

void shutdownConnection(net::ServerSocket* client) {
  if (client == nullptr) return;
  const int fd = client->getSocket().getFd();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

// ---- chain -----------------------------------------------------------------
void ControlSocket::appendHandler(NetHandler* first, NetHandler* handler) {
  if (first == nullptr || handler == nullptr || first == handler) return;
  NetHandler* last = first;
  while (last->getNext() != nullptr) last = last->getNext();
  last->setNext(handler);
}

bool ControlSocket::offer(NetHandler* first, const uint8_t* bytes, size_t length) {
  const bool taken = first != nullptr && first->handle(bytes, length);
  if (!taken)
    utility::log(utility::LOG_WARNING, "ControlSocket::Receiver::%s - No known handler for message", "receive");
  return taken;
}

// ---- construction ------------------------------------------------------------
ControlSocket::ControlSocket(NetHandler* first, uint16_t port, uint32_t ipv4Address)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, name_ + "Socket", kStackSize),
      first_(first),
      port_(port),
      address_(ipv4Address),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      receiver_(*this),
      transmitter_(*this) {
  if (wakeFd_ < 0)
    utility::log(utility::LOG_ERROR, "ControlSocket::%s - eventfd failed: %s", "ControlSocket", std::strerror(errno));
}

ControlSocket::~ControlSocket() {
  stop();
  thread_.join();
  receiver_.thread_.join();
  transmitter_.thread_.join();
  closeClient();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

ControlSocket::Receiver::Receiver(ControlSocket& owner)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, owner.name_ + "SocketReceiver", kStackSize),
      owner_(owner) {}

ControlSocket::Receiver::~Receiver() = default;

ControlSocket::Transmitter::Transmitter(ControlSocket& owner)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, owner.name_ + "SocketTransmitter", kStackSize),
      owner_(owner),
      semaphore_(0),
      queue_(kQueueCapacity) {}

ControlSocket::Transmitter::~Transmitter() = default;

// ---- start and stop ------------------------------------------------------------
void ControlSocket::start() {
  if (wakeFd_ >= 0) {
    uint64_t pending = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &pending, sizeof(pending));  // clears an earlier stop
  }
  stopping_.store(false);
  receiver_.stop_.store(false);
  transmitter_.stop_.store(false);
  receiver_.thread_.start();
  transmitter_.thread_.start();
  thread_.start();
}

void ControlSocket::wake() {
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof(one));
  }
  transmitter_.semaphore_.post();
}

void ControlSocket::stopThread(std::atomic<bool>& running, utility::PThread& thread) {
  const int polls = kPollsBeforeCancel * utility::STOP_POLL_FACTOR;
  for (int i = 0; i < polls && running.load(); ++i) ::usleep(kPollIntervalUs);
  if (running.load() && thread.isRunning()) {
    // Acted on only where the thread waits without holding a lock.
    thread.cancel();
    cancelCount_.fetch_add(1);
  }
}

void ControlSocket::stop() {
  stopping_.store(true);
  receiver_.stop_.store(true);
  transmitter_.stop_.store(true);
  wake();
  {
    utility::AutoLock lock(clientMutex_);
    shutdownConnection(client_.get());
  }
  stopThread(receiver_.running_, receiver_.thread_);
  stopThread(transmitter_.running_, transmitter_.thread_);
  stopThread(running_, thread_);
  // Called by the control thread once its cycles have ended (and again at
  // the destruction): no push runs beside it.
  reportDropsSinceLastLine("stop");
}

bool ControlSocket::waitReadable(int fd, int timeoutMs, bool cancellable) const {
  pollfd fds[2] = {};
  fds[0].fd = wakeFd_;
  fds[0].events = POLLIN;
  fds[1].fd = fd;
  fds[1].events = POLLIN;
  const nfds_t count = fd >= 0 ? 2 : 1;
  int rc;
  {
    CancelWindow window(cancellable);
    do {
      rc = ::poll(fds, count, timeoutMs);
    } while (rc < 0 && errno == EINTR);
  }
  return rc > 0 && fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// ---- server thread -------------------------------------------------------------
void* ControlSocket::run() {
  disableCancellation();
  running_.store(true);
  struct ClearRunning {
    std::atomic<bool>& flag;
    ~ClearRunning() { flag.store(false); }
  } clearRunning{running_};

  // A port in use throws out of here; the thread wrapper logs it and the
  // daemon goes on without accepting clients.
  auto listening = std::make_unique<net::ServerSocket>(true, "NetControlServerSocket", port_, address_);
  listeningPort_.store(listening->getLocalPort());
  uint32_t connections = 0;
  while (!stopping_.load()) {
    const bool pending = waitReadable(listening->getSocket().getFd(), 1000, true);
    if (stopping_.load()) break;
    if (!pending) continue;
    closeClient();
    auto client = std::make_shared<net::ServerSocket>(true, "NetControlClientSocket #" + std::to_string(connections));
    try {
      listening->accept(client.get());
    } catch (const net::SocketException& e) {
      utility::log(utility::LOG_WARNING, "ControlSocket::%s - %s", "run", e.what());
      continue;
    }
    client->getSocket().copyConnectionInfo(listening->getSocket());
    {
      utility::AutoLock lock(clientMutex_);
      client_ = std::move(client);
      ++clientGeneration_;
      transmitter_.hasClient_.store(true);
    }
    ++connections;
  }
  closeClient();
  listening.reset();
  listeningPort_.store(0);
  return nullptr;
}

void ControlSocket::closeClient() {
  std::shared_ptr<net::ServerSocket> old;
  {
    utility::AutoLock lock(clientMutex_);
    old = std::move(client_);
    client_.reset();
    transmitter_.hasClient_.store(false);
  }
  // A send to a client that does not read, or a wait for a payload, returns
  // once the connection is shut down. Nothing here waits for them: the
  // thread that still uses the old connection releases it last.
  shutdownConnection(old.get());
}

ControlSocket::ClientRef ControlSocket::currentClient() const {
  utility::AutoLock lock(clientMutex_);
  return ClientRef{client_, clientGeneration_};
}

void ControlSocket::clearHasClient(uint64_t generation) {
  utility::AutoLock lock(clientMutex_);
  if (generation == clientGeneration_) transmitter_.hasClient_.store(false);
}

// ---- receiver --------------------------------------------------------------------
void* ControlSocket::Receiver::run() {
  disableCancellation();
  running_.store(true);
  uint64_t finished = 0;  // the connection this thread is done with
  while (!stop_.load()) {
    {
      // Released before the cancellable wait below.
      const ClientRef client = owner_.currentClient();
      if (client.socket && client.generation != finished) {
        try {
          owner_.receiveIfReady(client.socket.get());
        } catch (const net::SocketException& e) {
          utility::log(utility::LOG_INFO, "ControlSocket::Receiver::%s - Client closed: %s", "run", e.what());
          finished = client.generation;
          // A client dropped for an incomplete message sees its connection
          // closed; the transmitter's next send to it fails.
          shutdownConnection(client.socket.get());
        }
      }
    }
    if (stop_.load()) break;
    owner_.waitReadable(-1, 100, true);
  }
  running_.store(false);
  return nullptr;
}

void ControlSocket::receiveIfReady(net::ServerSocket* client) {
  if (!waitReadable(client->getSocket().getFd(), 100, false)) return;
  if (stopping_.load()) return;
  receive(client);
}

void ControlSocket::receive(net::ServerSocket* client) {
  uint8_t buffer[kReceiveBufferSize];
  uint8_t length = 0;
  if (client->recv_exact(&length, 1) != 1) return;  // nothing after all
  if (length > 0 && !receivePayload(client, buffer, length)) return;
  try {
    offer(first_, buffer, length);
  } catch (const net::SocketException&) {
    throw;
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ControlSocket::Receiver::%s - Handler failed: %s", "receive", e.what());
  }
}

bool ControlSocket::receivePayload(net::ServerSocket* client, uint8_t* buffer, size_t length) {
  // Read as it arrives, never peeked: a peer that closes after part of a
  // message is seen at once, not left waiting behind the bytes it sent.
  const int fd = client->getSocket().getFd();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPayloadTimeLimitMs);
  size_t received = 0;
  while (received < length) {
    const ssize_t n = ::recv(fd, buffer + received, length - received, MSG_DONTWAIT);
    if (n > 0) {
      received += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      throw net::SocketException("connection closed after " + std::to_string(received) + " of " +
                                 std::to_string(length) + " payload bytes");
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      throw net::SocketException(std::string("read error during a message: ") + std::strerror(errno));
    }
    if (stopping_.load() || receiver_.stop_.load()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      throw net::SocketException("incomplete message: " + std::to_string(received) + " of " +
                                 std::to_string(length) + " payload bytes within " +
                                 std::to_string(kPayloadTimeLimitMs) + " ms");
    }
    waitReadable(fd, static_cast<int>(std::min<long long>(left, 100)), false);
  }
  return true;
}

// ---- transmitter ------------------------------------------------------------------

void ControlSocket::pushData(const ControlDataMessage& message) {
  Transmitter& t = transmitter_;
  if (!t.hasClient_.load()) {
    reportDropsSinceLastLine("pushData");
    behindReported_ = false;
    return;
  }
  int waiting = 0;
  t.semaphore_.getValue(waiting);
  if (waiting > static_cast<int>(kQueueCapacity)) {
    // Every cycle drops its message; the log says so once, then once a
    // second with the count, not 500 times a second.
    ++droppedSinceReport_;
    const auto now = std::chrono::steady_clock::now();
    if (!behindReported_) {
      utility::log(utility::LOG_ERROR, "ControlSocket::%s - Client is behind", "pushData");
    } else if (now - lastBehindReport_ >= kBehindReportInterval) {
      utility::log(utility::LOG_ERROR, "ControlSocket::%s - Client is behind (%llu status messages dropped since)",
                   "pushData", static_cast<unsigned long long>(droppedSinceReport_));
    } else {
      return;
    }
    behindReported_ = true;
    lastBehindReport_ = now;
    droppedSinceReport_ = 0;
    return;
  }
  if (ControlDataMessage* record = t.queue_.getEmpty()) {
    *record = message;
    t.queue_.pushFilled(record);
  }
  t.semaphore_.post();
}

void ControlSocket::reportDropsSinceLastLine(const char* where) {
  if (droppedSinceReport_ == 0) return;
  utility::log(utility::LOG_ERROR, "ControlSocket::%s - Client is behind (%llu status messages dropped since)", where,
               static_cast<unsigned long long>(droppedSinceReport_));
  droppedSinceReport_ = 0;
}

size_t ControlSocket::serialize(const ControlDataMessage& message, uint8_t* buffer, size_t capacity) {
  return serializeControlData(message, buffer, capacity);
}

void* ControlSocket::Transmitter::run() {
  disableCancellation();
  running_.store(true);
  uint8_t buffer[4 + kControlDataBufferCapacity];
  uint64_t finished = 0;  // the connection this thread is done with
  while (!stop_.load()) {
    int rc;
    {
      CancelWindow window(true);
      rc = semaphore_.timedWait(100000);
    }
    if (rc != 0 || stop_.load()) continue;
    ControlDataMessage* record = queue_.popFilled();
    if (record == nullptr) {
      utility::log(utility::LOG_ERROR, "ControlSocket::Transmitter::%s - Pop from the message buffer failed", "run");
      continue;
    }
    const ControlDataMessage copy = *record;
    queue_.release(record);
    const size_t body = owner_.serialize(copy, buffer + 4, kControlDataBufferCapacity);
    const uint32_t total = static_cast<uint32_t>(body + 4);
    buffer[0] = static_cast<uint8_t>(total >> 24);
    buffer[1] = static_cast<uint8_t>(total >> 16);
    buffer[2] = static_cast<uint8_t>(total >> 8);
    buffer[3] = static_cast<uint8_t>(total);
    const ClientRef client = owner_.currentClient();
    if (!client.socket || client.generation == finished) continue;
    try {
      client.socket->sendall(buffer, total);
    } catch (const net::SocketException& e) {
      const std::string text = std::string("Client disconnected: ") + e.what();
      utility::log(utility::LOG_INFO, "ControlSocket::%s - %s", "run", text.c_str());
      finished = client.generation;
      owner_.clearHasClient(client.generation);
    }
  }
  running_.store(false);
  return nullptr;
}

}  // namespace netcontrol
}  // namespace logger
