#pragma once
// guicomm::TCPServer: the single server of the client interfaces. It listens
// on the eight client ports (primary, secondary, interpreter, real-time,
// VADA and the three read-only twins), accepts every client and builds its
// connection, owns the state sender and the real-time sender and runs them
// on threads "TCPSender" and "TCPRTSender", keeps the list of live
// connections, drops the disconnected ones and destroys all of them at the
// process stop.
//
// Construction opens the sockets. A port that cannot be bound logs the two
// level-0 messages, requests the process stop with exit code 1 and starts no
// thread (isRunning() is false); otherwise the three threads run.
//
// Ports: a number outside 1..65535 in the port table gives that interface
// its default port.
//
// One event loop (the server's thread) serves every port: it accepts the
// clients and watches their sockets; what a client sends is read and acted
// on by a small pool of workers ("TCPReceiver" threads), never two at once
// for one connection, so that a compile or a command never holds up the
// loop. The workers serve the connections in turn: a receiver acts on its
// input for a bounded time, and one with input left goes to the back of the
// queue (IReceiver::Service::MORE), so that a client sending lines without
// pause never delays another's command or reply by more than a turn of each
// connection that waits. A client costs no thread: any number of clients may be connected.
// (A VADA connection keeps one for its sender, woken by the hub in the
// client's own slot; the hub has eight, so few such threads run.) The
// process raises its descriptor limit to the hard limit at start. Without
// real-time scheduling the loop and the workers run below the control cycle
// (utility::runBelowControlCycle).
//
// A client of the state stream that stops reading is discontinued (it
// leaves the stream) and stays connected. A real-time client that is
// discontinued and has sent nothing for SILENT_SECONDS_BEFORE_CLOSE seconds
// is ended; one that keeps sending keeps its link. A connection the
// controller ends is closed with a reset, so that the kernel frees its
// queues at once.
//
// Descriptors running out (EMFILE, ENFILE, or no kernel memory for one): the
// listener that failed is left alone for ACCEPT_BACKOFF_MS before it is
// accepted from again (its client waits in the listening queue), so the
// server does not spin while the streams and the connected clients go on.
// And one connected client is ended (with a reset) to make room, by this
// rule:
//   - never a client accepted less than a second ago, nor one that sent
//     something in the last SILENT_SECONDS_BEFORE_CLOSE seconds;
//   - first a client seen not to read: one without a stream, or one whose
//     stream was given up on because its peer stopped taking it (its send
//     queue filled), that has been silent for SILENT_SECONDS_BEFORE_CLOSE
//     seconds since its last send, its accept or the end of its stream. Of
//     these the one whose last sign of life is oldest goes;
//   - only when there is none, a client that still takes its stream. The
//     kernel tells the controller that the peer's kernel took the bytes, not
//     that the peer's program read them: a client that reads and one whose
//     receive buffer is still filling look alike. Of these the newest
//     connection goes (once it is a second old: a newer one is waited for,
//     never passed over), so the clients that have been served longest keep
//     their places.
//
// The lines logged for every accepted client and every failed accept are
// bounded: the first, then at most one a second with the count left out.
//
// Parts the server does not build itself come through TCPServerParts: the
// hmc front end, the interpreter receiver (port 30020), the VADA connection
// (30004) and the real-time sender (30003, 30013). Without them the
// interpreter and VADA ports accept clients and read and drop their input,
// and the real-time ports stream nothing.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "net/EventLoop.h"
#include "net/ServerSocket.h"
#include "net/WorkerPool.h"
#include "utility/LogLimiter.h"
#include "utility/PThread.h"
#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"
#include "vkcontrol/guicomm/ClientTypes.h"
#include "vkcontrol/guicomm/TCPSender.h"

namespace builtin {
class IBuiltinFactory;
}
namespace configuration {
class IConfigConf;
}
namespace runtime {
class IClientInterfaceMachine;
}

namespace guicomm {

class IHmcExecutor;

struct TCPServerParts {
  IHmcExecutor* hmc = nullptr;
  std::function<std::unique_ptr<IReceiver>()> makeInterpreterReceiver;
  std::function<std::unique_ptr<BidirectionalTCPConnection>(std::unique_ptr<net::ServerSocket>)> makeVadaConnection;
  std::unique_ptr<MultiTCPSender> realTimeSender;
  IntroductionPackages primaryIntroduction;
};

class TCPServer : public utility::Runnable {
 public:
  static constexpr int64_t SILENT_SECONDS_BEFORE_CLOSE = 10;
  static constexpr int ACCEPT_BACKOFF_MS = 100;
  // The workers that serve the clients' input; one compile runs at a time
  // (CompileTurn), so the others stay free for statements and commands.
  static constexpr size_t WORKER_THREADS = 4;
  static constexpr int32_t WORKER_STACK_BYTES = 0x100000;
  // The period of the loop's sweep and periodic duties.
  static constexpr std::chrono::milliseconds TICK{100};

  TCPServer(builtin::IBuiltinFactory* factory, runtime::IClientInterfaceMachine& machine,
            configuration::IConfigConf* config, const StateStreamConfiguration& stateConfiguration,
            const std::array<int32_t, CLIENT_TYPE_COUNT>& ports, TCPServerParts parts = {});
  ~TCPServer() override;

  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  void* run() override;
  // Waits for the server thread to end.
  void join();
  bool isRunning() const { return running_; }

  // The port each interface listens on (0 when its socket is not open).
  uint16_t getPort(uint32_t clientType) const;
  size_t connectionCount();
  TCPSender& getStateSender() { return *stateSender_; }

 private:
  // One connection as the loop serves it.
  struct Slot {
    std::unique_ptr<BidirectionalTCPConnection> connection;
    IReceiver* receiver = nullptr;  // null: the connection has threads of its own
    int fd = -1;
    int64_t acceptedNs = 0;
    std::mutex mutex;
    bool scheduled = false;
    bool wantRead = false;
    bool wantTick = false;
    bool dead = false;
  };

  // On the loop's thread.
  void onListener(uint32_t clientType);
  // Accepts one client; false when there was none or it failed.
  bool addConnection(uint32_t clientType);
  void tick();
  void sweep();
  void endSilentRealTimeClients();
  void makeRoom();
  // Any thread: the connection's receiver is served by a worker soon.
  void schedule(Slot* slot, bool read, bool periodic);
  // On a worker.
  void serve(Slot* slot);
  void destroyAll();

  std::unique_ptr<TCPSender> stateSender_;
  utility::PThread stateSenderThread_;
  std::unique_ptr<MultiTCPSender> realTimeSender_;
  utility::PThread realTimeSenderThread_;
  std::array<std::unique_ptr<net::ServerSocket>, CLIENT_TYPE_COUNT> listeners_;
  runtime::IClientInterfaceMachine& machine_;
  builtin::IBuiltinFactory* factory_;
  configuration::IConfigConf* config_;
  TCPServerParts parts_;
  utility::PThread serverThread_;
  std::unique_ptr<net::EventLoop> loop_;
  net::WorkerPool workers_{WORKER_THREADS, "TCPReceiver", WORKER_STACK_BYTES};
  // The connections (changed on the loop's thread only; the lock lets
  // other threads count them).
  std::mutex connectionMutex_;
  std::list<std::unique_ptr<Slot>> slots_;
  // Connections swept and not yet destroyed (they still count).
  std::atomic<size_t> destroying_{0};
  bool running_ = false;
  bool outOfDescriptors_ = false;

  // Until when each listener is left alone after running out of descriptors.
  std::chrono::steady_clock::time_point acceptPausedUntil_[CLIENT_TYPE_COUNT]{};
  bool acceptPaused_[CLIENT_TYPE_COUNT] = {};
  utility::LogLimiter acceptedLines_[CLIENT_TYPE_COUNT];
  utility::LogLimiter failureLines_;
  utility::LogLimiter closedLines_;
};

// The stand-in receiver of ports whose own receiver is not given: reads and
// drops the client's input until the peer closes or the stop.
class DrainingReceiver : public IReceiver {
 public:
  void setConnection(BidirectionalTCPConnection* connection) override { connection_ = connection; }
  void* run() override;
  void requestStop() override { stop_.exchange(true); }
  Service serviceInput() override;

 private:
  BidirectionalTCPConnection* connection_ = nullptr;
  std::atomic<bool> stop_{false};
};

}  // namespace guicomm
