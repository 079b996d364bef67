#include "driverH5/bootloader/BootloaderStatusSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "driverH5/bootloader/BootStatusReport.h"
#include "utility/Log.h"

namespace bootloader {

namespace {

constexpr int32_t STACK_SIZE = 0x100000;

// Waits for a thread's running flag to clear; cancels it when it does not.
template <class Flag>
void waitOrCancel(utility::PThread& thread, const Flag& running, int polls, int pollMs) {
  for (int i = 0; i < polls && running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  if (running.load()) thread.cancel();
}

bool writeAll(net::ServerSocket& client, const void* bytes, size_t length) {
  // False: the send time-out passed (a client that does not read).
  return client.sendall(bytes, length);
}

}  // namespace

// ---- sender -------------------------------------------------------------------------

BootloaderStatusSocketSender::BootloaderStatusSocketSender(IBootloaderStatusProvider& provider)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "BootloaderStatusSocketSender", STACK_SIZE),
      provider_(provider) {
  thread_.start();
}

BootloaderStatusSocketSender::~BootloaderStatusSocketSender() {
  stopRequested_.store(true);
  wake_.post();
  waitOrCancel(thread_, running_, BootloaderStatusSocket::STOP_POLLS, BootloaderStatusSocket::STOP_POLL_MS);
  thread_.join();
}

void BootloaderStatusSocketSender::setClient(net::ServerSocket* client) {
  utility::AutoLock lock(mutex_);
  client_ = client;
}

void* BootloaderStatusSocketSender::run() {
  running_.store(true);
  while (!stopRequested_.load()) {
    wake_.timedWait(PERIOD_US);
    if (stopRequested_.load()) break;
    sendStatus();
  }
  running_.store(false);
  return nullptr;
}

void BootloaderStatusSocketSender::sendStatus() {
  {
    utility::AutoLock lock(mutex_);
    if (client_ == nullptr) return;
  }
  // The report is built outside the lock; the writes hold it, so the server
  // never deletes the client during a write.
  const std::string report = formatBootStatus(provider_);
  net::ServerSocket* failed = nullptr;
  std::string reason;
  {
    utility::AutoLock lock(mutex_);
    if (client_ == nullptr) return;
    try {
      if (!writeAll(*client_, CLEAR_SCREEN, sizeof CLEAR_SCREEN - 1) ||
          !writeAll(*client_, report.data(), report.size())) {
        reason = "the client does not read (send time-out)";
        failed = client_;
      }
    } catch (const net::SocketException& e) {
      reason = e.what();
      failed = client_;
    }
    if (failed == nullptr) refreshes_.fetch_add(1);
  }
  if (failed == nullptr) return;
  utility::log(utility::LOG_INFO, "BootloaderStatusSocketSender::%s - Boot status client disconnected: %s",
               "sendStatus", reason.c_str());
  utility::AutoLock lock(mutex_);
  // A client that replaced the failed one in the meantime stays.
  if (client_ == failed) client_ = nullptr;
}

// ---- server -------------------------------------------------------------------------

BootloaderStatusSocket::BootloaderStatusSocket(IBootloaderStatusProvider& provider, uint16_t port)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "BootloaderStatusSocket", STACK_SIZE),
      sender_(provider),
      port_(port) {}

BootloaderStatusSocket::~BootloaderStatusSocket() {
  stop();
  thread_.join();
  dropClient();
}

void BootloaderStatusSocket::start() {
  // The thread never clears the stop request: a stop asked for before the
  // thread runs is not lost.
  stopRequested_.store(false);
  thread_.start();
}

void BootloaderStatusSocket::stop() {
  stopRequested_.store(true);
  if (!thread_.isStarted()) return;
  waitOrCancel(thread_, running_, STOP_POLLS, STOP_POLL_MS);
}

void BootloaderStatusSocket::dropClient() {
  sender_.setClient(nullptr);
  client_.reset();
}

void* BootloaderStatusSocket::run() {
  running_.store(true);
  std::unique_ptr<net::ServerSocket> listener;
  try {
    listener = std::make_unique<net::ServerSocket>(true, "BootloaderServerSocket", port_, 0);
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "BootloaderStatusSocket::%s - Cannot listen on port %u: %s", "run",
                 static_cast<unsigned>(port_), e.what());
    running_.store(false);
    return nullptr;
  }
  boundPort_.store(listener->getLocalPort());
  uint32_t number = 0;
  bool failing = false;
  while (!stopRequested_.load()) {
    try {
      if (listener->select(0, static_cast<int32_t>(SELECT_US)) <= 0) {
        failing = false;
        continue;
      }
      if (stopRequested_.load()) break;
      dropClient();
      auto client = std::make_unique<net::ServerSocket>(true, "BootloaderClientSocket #" + std::to_string(number));
      listener->accept(client.get());
      client->getSocket().copyConnectionInfo(listener->getSocket());
      // A client that does not read fills a bounded buffer and then holds
      // a write for at most the send time-out.
      const timeval timeout{SEND_TIMEOUT_S, 0};
      const int bufferSize = SEND_BUFFER_BYTES;
      ::setsockopt(client->getSocket().getFd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      ::setsockopt(client->getSocket().getFd(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
      client_ = std::move(client);
      sender_.setClient(client_.get());
      ++number;
      clients_.fetch_add(1);
      failing = false;
    } catch (const net::SocketException& e) {
      // A transient failure (a full descriptor table) must not end the
      // service until the next restart.
      if (!failing) {
        utility::log(utility::LOG_WARNING, "BootloaderStatusSocket::%s - %s; retrying", "run", e.what());
        failing = true;
      }
      ::usleep(RETRY_US);
    }
  }
  dropClient();
  listener.reset();
  boundPort_.store(0);
  running_.store(false);
  return nullptr;
}

}  // namespace bootloader
