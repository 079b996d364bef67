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
// Each real-time port serves at most MAX_REAL_TIME_CLIENTS clients at once;
// a client beyond them is accepted and closed at once.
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
  static constexpr std::chrono::seconds REAL_TIME_REFUSAL_REPORT_INTERVAL{60};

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

  // Refusals of real-time clients beyond the bound, per real-time port (the
  // server's thread only).
  struct RealTimeRefusals {
    bool reported = false;
    std::chrono::steady_clock::time_point lastReport{};
    uint64_t sinceReport = 0;
  };
  static bool isRealTimeClientType(uint32_t clientType);
  bool admitRealTimeClient(uint32_t clientType);
  RealTimeRefusals realTimeRefusals_[2];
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
