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
// Each port serves at most MAX_CLIENTS_PER_PORT clients at once. When a port
// is full, a new client takes the place of the connection that the stream
// sender gave up on longest ago, provided that it has sent nothing for
// SILENT_SECONDS_BEFORE_CLOSE seconds; without one the new client is
// accepted and closed at once. (A real-time client given up on is ended at
// once, so a full real-time port holds only clients that read.)
//
// Descriptors running out (EMFILE, ENFILE, or no kernel memory for one): the
// listener that failed is left alone for ACCEPT_BACKOFF_MS before it is
// accepted from again (its client waits in the listening queue), so the
// server does not spin while the streams and the connected clients go on.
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/ServerSocket.h"
#include "utility/LogLimiter.h"
#include "utility/Mutex.h"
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
  static constexpr size_t RESERVED_CONNECTIONS = 20;
  // The real-time clients each real-time port serves at once; one more is
  // accepted and closed at once. The first refusal is logged, later ones at
  // most once an interval with their count.
  static constexpr size_t MAX_REAL_TIME_CLIENTS = 100;
  static constexpr size_t MAX_CLIENTS_PER_PORT = MAX_REAL_TIME_CLIENTS;
  static constexpr std::chrono::seconds REAL_TIME_REFUSAL_REPORT_INTERVAL{60};
  static constexpr int64_t SILENT_SECONDS_BEFORE_CLOSE = 10;
  static constexpr int ACCEPT_BACKOFF_MS = 100;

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

  // Accepts one client from a listening socket that polled readable.
  bool addConnection(net::ServerSocket* listener, uint32_t clientType);
  void removeDisconnectedConnections();

  // The port each interface listens on (0 when its socket is not open).
  uint16_t getPort(uint32_t clientType) const;
  size_t connectionCount();
  TCPSender& getStateSender() { return *stateSender_; }

 private:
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
  utility::Mutex connectionMutex_;
  std::vector<std::unique_ptr<BidirectionalTCPConnection>> connections_;
  bool running_ = false;

  // Refusals of clients beyond the bound, per port (the server's thread
  // only).
  struct RealTimeRefusals {
    bool reported = false;
    std::chrono::steady_clock::time_point lastReport{};
    uint64_t sinceReport = 0;
  };
  // Whether a new client of the port is served; closes the connection whose
  // place it takes when the port is full.
  bool admitClient(uint32_t clientType);
  RealTimeRefusals refusals_[CLIENT_TYPE_COUNT];
  // Until when each listener is left alone after running out of descriptors.
  std::chrono::steady_clock::time_point acceptPausedUntil_[CLIENT_TYPE_COUNT]{};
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

 private:
  BidirectionalTCPConnection* connection_ = nullptr;
  std::atomic<bool> stop_{false};
};

}  // namespace guicomm
