#pragma once
// The robot-control data logger: every cycle's exchange with the arm (the
// status received from the joints and the tool, and the command last sent)
// streamed as fixed 838-byte big-endian records to one TCP client, and one
// text command back from that client, "scope select [a,b,c,d]", which makes
// the joints sample those four signals for their data scope (special command
// 0x31 to node 15, device 2).
//
// Exposure: whoever connects gets every control frame and can send the scope
// command, and a new client replaces the current one. The port listens on
// all interfaces by default, as the service tools expect; the settings can
// restrict it to one address (loopback for development and tests).
//
// Three threads: the logger's accepts clients, the sender's writes the
// records, the receiver's reads command lines. The per-cycle calls
// (logReceived, logCommand) only copy into preallocated storage and post a
// semaphore. Threads are stopped by a flag; the bounded waits are the only
// places a stop may cancel them (no lock is ever held there).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/lowlevelinterface/RobotControl.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace net {
class ServerSocket;
}

namespace lowlevelinterface {

class DataSender;

constexpr size_t LOGGER_PACKET_SIZE = 838;
constexpr uint8_t LOGGER_PACKET_TYPE = 3;
constexpr uint16_t LOGGER_DEFAULT_PORT = 50003;

// The stream record of one cycle.
void buildLoggerPacket(const RobotControlDataRx& status, const RobotControlDataTx& command,
                       uint8_t (&out)[LOGGER_PACKET_SIZE]);

struct FIFOData_t {
  RobotControlDataRx rx;
  RobotControlDataTx tx;
};

using ClientConnection = std::shared_ptr<net::ServerSocket>;

// An event a stopping thread is woken by while it waits on a descriptor.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  void signal();
  void clear();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Runs another runnable's run(); a thread started from a constructor runs
// this fully built object, never the constructor's own, still unfinished
// one.
class ThreadBody : public utility::Runnable {
 public:
  ThreadBody(void* (*body)(void*), void* context) : body_(body), context_(context) {}
  void* run() override { return body_(context_); }

 private:
  void* (*body_)(void*);
  void* context_;
};

class RobotControlDataSender : public utility::Runnable {
 public:
  static constexpr uint32_t QUEUE_CAPACITY = 20;

  RobotControlDataSender();
  ~RobotControlDataSender() override;
  RobotControlDataSender(const RobotControlDataSender&) = delete;
  RobotControlDataSender& operator=(const RobotControlDataSender&) = delete;

  void* run() override;
  void setConnection(ClientConnection connection);
  // Both called on the control-data threads; they only copy.
  void setCommand(const RobotControlDataTx& command);
  void push(const RobotControlDataRx& status);
  uint32_t getBehindCount() const { return behindCount_.load(); }

 private:
  bool hasConnection();
  void stop();
  void* runLoop();

  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  utility::Mutex mutex_{"lowlevelinterface::RobotControlDataSender::RobotControlDataSender()"};
  ClientConnection connection_;  // mutex_
  std::atomic<bool> connected_{false};
  utility::MessageQueue2<FIFOData_t> queue_{QUEUE_CAPACITY};
  utility::Semaphore semaphore_{0};
  utility::LockFreeOneToAny latestCommand_;
  std::atomic<bool> commandPublished_{false};
  std::atomic<uint32_t> behindCount_{0};
  uint8_t packet_[LOGGER_PACKET_SIZE] = {};
  FIFOData_t scratch_;
  static void* loop(void* self);
  ThreadBody body_{&loop, this};
  utility::PThread thread_;
};

class RobotControlDataReceiver : public utility::Runnable {
 public:
  // pollPeriodMs: the pause between two polls for a command line (10 s on
  // the controller; tests shorten it).
  explicit RobotControlDataReceiver(DataSender* dataSender, uint32_t pollPeriodMs = 10000);
  ~RobotControlDataReceiver() override;
  RobotControlDataReceiver(const RobotControlDataReceiver&) = delete;
  RobotControlDataReceiver& operator=(const RobotControlDataReceiver&) = delete;

  void* run() override;
  void setConnection(ClientConnection connection);
  // Special command 0x31 and the four bytes to node 15, device 2.
  virtual void sendScopeSelect(const std::array<uint8_t, 4>& values);
  // One command line (with or without its '\n').
  void handleLine(const std::string& line);

 private:
  void poll();
  void stop();
  void* runLoop();

  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  utility::Mutex mutex_{
      "lowlevelinterface::RobotControlDataReceiver::RobotControlDataReceiver(lowlevelinterface::BasicDataSender&)"};
  ClientConnection connection_;  // mutex_
  DataSender* dataSender_;
  uint32_t pollPeriodMs_;
  WakeEvent wake_;
  static void* loop(void* self);
  ThreadBody body_{&loop, this};
  utility::PThread thread_;
};

class RobotControlDataLogger : public utility::Runnable, public utility::NonCopyable {
 public:
  struct Settings {
    uint16_t port = LOGGER_DEFAULT_PORT;
    uint32_t ipv4Address = 0;  // host byte order; 0 = all interfaces
    uint32_t commandPollPeriodMs = 10000;
  };

  explicit RobotControlDataLogger(DataSender* dataSender);
  RobotControlDataLogger(DataSender* dataSender, const Settings& settings);
  ~RobotControlDataLogger() override;

  void* run() override;
  void start();
  void join();
  void stop();
  void disconnect();

  virtual void logReceived(const RobotControlDataRx& status) { sender_.push(status); }
  virtual void logCommand(const RobotControlDataTx& command) { sender_.setCommand(command); }

  // The port listened on (0 until the thread has opened it).
  uint16_t getListeningPort() const { return listeningPort_.load(); }
  uint64_t getConnectionCount() const { return connectionCount_.load(); }
  bool isRunning() const { return running_.load(); }
  RobotControlDataSender& getSender() { return sender_; }

 private:
  void replaceClient(ClientConnection connection);

  Settings settings_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{true};
  RobotControlDataSender sender_;
  RobotControlDataReceiver receiver_;
  utility::Mutex clientMutex_{"lowlevelinterface::RobotControlDataLogger::RobotControlDataLogger()"};
  ClientConnection client_;  // clientMutex_
  std::atomic<uint16_t> listeningPort_{0};
  std::atomic<uint64_t> connectionCount_{0};
  WakeEvent wake_;
  utility::PThread thread_;
};

// Cancellation of the calling thread is enabled for the scope of the
// object. Threads that may be stopped by cancellation run with it disabled
// and open such a window only around a bounded wait that holds no lock.
class CancellationWindow {
 public:
  CancellationWindow();
  ~CancellationWindow();
  CancellationWindow(const CancellationWindow&) = delete;
  CancellationWindow& operator=(const CancellationWindow&) = delete;

 private:
  int previous_ = 0;
};

// Disables cancellation for the calling thread (first thing in a body).
void disableCancellation();

// Sets the flag, calls `wake`, waits up to polls x pollUs for `running` to
// clear, then cancels the thread when it has not and joins it.
void stopThread(std::atomic<bool>& stopRequested, const std::atomic<bool>& running, utility::PThread& thread,
                int polls, uint32_t pollUs, void (*wake)(void*) = nullptr, void* context = nullptr);

}  // namespace lowlevelinterface
