#pragma once
// The boot status socket: a TCP client that connects to port 50006 receives,
// about ten times a second, the clear-screen sequence ESC "[2J" ESC "[1;1H"
// followed by the boot status report, so that a plain terminal program shows
// a continuously refreshed table. The server never reads from its client;
// a new connection replaces the current one, which is closed without notice.
//
// Two threads, both SCHED_OTHER: "BootloaderStatusSocket" accepts, and
// "BootloaderStatusSocketSender" writes to the current client. The client
// pointer is handed over under the sender's mutex, so a client is never
// deleted while a write to it runs. A client that stops reading is dropped
// once a write has waited for the send time-out (about 1 s), like one that
// went away, and the next client is served.
//
// Failures: a listening socket that cannot be created (the port is taken)
// ends the server thread with an error; the sender runs on without a client.
// A failed wait or accept is logged once per run of failures and retried
// after 100 ms. The loops wait at most 100 ms, so a stop ends them without
// cancelling; cancelling is the last resort.
//
// The port is a constructor parameter (tests bind port 0); it binds every
// interface without authentication and shows the board versions to any
// client that connects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/socketbridge/IBridgeServer.h"
#include "net/ServerSocket.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace bootloader {

class BootloaderStatusSocketSender : public utility::Runnable {
 public:
  static constexpr uint32_t PERIOD_US = 100000;
  static constexpr const char CLEAR_SCREEN[] = "\x1b[2J\x1b[1;1H";

  // Starts the sender thread.
  explicit BootloaderStatusSocketSender(IBootloaderStatusProvider& provider);
  ~BootloaderStatusSocketSender() override;
  BootloaderStatusSocketSender(const BootloaderStatusSocketSender&) = delete;
  BootloaderStatusSocketSender& operator=(const BootloaderStatusSocketSender&) = delete;

  // The connection to write to, or null; the caller owns it.
  void setClient(net::ServerSocket* client);
  void* run() override;
  // One refresh of the current client.
  void sendStatus();
  bool isRunning() const { return running_.load(); }
  uint64_t getRefreshes() const { return refreshes_.load(); }

 private:
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  IBootloaderStatusProvider& provider_;
  utility::Mutex mutex_{
      "bootloader::BootloaderStatusSocketSender::BootloaderStatusSocketSender(const "
      "bootloader::IBootloaderStatusProvider&)"};
  net::ServerSocket* client_ = nullptr;
  utility::Semaphore wake_{0};
  std::atomic<uint64_t> refreshes_{0};
};

class BootloaderStatusSocket : public utility::Runnable,
                               public utility::NonCopyable,
                               public socketbridge::IBridgeServer {
 public:
  static constexpr uint16_t DEFAULT_PORT = 50006;
  static constexpr int SEND_TIMEOUT_S = 1;
  // Send buffer of a client connection (several whole reports).
  static constexpr int SEND_BUFFER_BYTES = 64 * 1024;
  static constexpr uint32_t SELECT_US = 100000;
  static constexpr uint32_t RETRY_US = 100000;
  // Stop: polls of the running flag before a cancel (at least two loop
  // periods).
  static constexpr int STOP_POLLS = 50;
  static constexpr int STOP_POLL_MS = 10;

  explicit BootloaderStatusSocket(IBootloaderStatusProvider& provider, uint16_t port = DEFAULT_PORT);
  ~BootloaderStatusSocket() override;

  void start() override;
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  void* run() override;

  bool isRunning() const { return running_.load(); }
  // The port the server listens on (0 until it listens).
  uint16_t getPort() const { return boundPort_.load(); }
  // Connections accepted so far.
  uint32_t getClients() const { return clients_.load(); }
  BootloaderStatusSocketSender& getSender() { return sender_; }

 private:
  void dropClient();

  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{true};
  std::unique_ptr<net::ServerSocket> client_;
  BootloaderStatusSocketSender sender_;
  uint16_t port_;
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<uint32_t> clients_{0};
};

}  // namespace bootloader
