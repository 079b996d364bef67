#pragma once
// The server of an embedded socket bridge: a thread that listens on one TCP
// port, accepts clients and keeps a bounded list of connections, oldest
// first. When a client arrives and the list is full, the oldest connections
// are dropped so that the newcomer fits (with the default limit of 1 the
// newest client always replaces the previous one). A limit of 0 turns the
// bridge off: every client is closed and the port is closed until the limit
// rises again.
//
// Each loop step re-reads the limit, opens the listening socket when there
// is none, polls it without waiting and accepts at most one client; a step
// with nothing to do sleeps the idle time (stop() wakes it). Failures to
// listen, poll or accept are logged (the listening failure once per run of
// failures) and retried at the next step; the thread does not end. The loop
// also ends on a requested low-level shutdown.
//
// The port and the address to bind are constructor parameters (tests bind
// port 0 and read the port back with getPort()).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/socketbridge/EmbeddedConnection.h"
#include "driverH5/socketbridge/IBridgeServer.h"
#include "driverH5/socketbridge/LoopStepState.h"
#include "net/ServerSocket.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace socketbridge {

class EmbeddedTcpServer : public utility::Runnable, public IBridgeServer {
 public:
  // SCHED_FIFO 60 as every embedded server; the address is host-order
  // IPv4, 0 = every interface.
  EmbeddedTcpServer(const std::string& name, uint16_t port, uint32_t idleSleepUs, uint32_t ipv4Address = 0);
  // Stops, joins the thread, destroys the connections.
  ~EmbeddedTcpServer() override;
  EmbeddedTcpServer(const EmbeddedTcpServer&) = delete;
  EmbeddedTcpServer& operator=(const EmbeddedTcpServer&) = delete;

  void* run() override;
  void start() override;
  // Under the server's mutex: sets the stop flag, closes every connection
  // and removes the closed ones. The thread ends within one idle sleep.
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  // stop(), then joins the thread. A concrete server calls it first in its
  // own destructor: the loop calls its virtual operations.
  void shutdown();

  LoopStepState loopStep(std::unique_ptr<net::ServerSocket>& listener, size_t& counter);

  const std::string& getName() const { return name_; }
  // The port listened on; 0 while the port is closed.
  uint16_t getPort() const { return boundPort_.load(); }
  bool isRunning() const { return running_.load(); }
  // The names of the connections in the list that are not closed, oldest
  // first.
  std::vector<std::string> getConnectionNames();
  // The live connections' transmitters (tests hold them through their seam).
  std::vector<EmbeddedTransmitter*> getTransmitters();

 protected:
  virtual std::unique_ptr<EmbeddedConnection> createConnection(std::unique_ptr<net::ServerSocket> socket) = 0;
  // How many clients may be connected at once; 0 turns the bridge off.
  virtual uint32_t maxConnections() { return 1; }
  // Removes closed connections, then destroys the oldest until at most
  // count remain. Called with the mutex held.
  virtual void limitConnections(uint32_t count);
  virtual std::unique_ptr<net::ServerSocket> createServerSocket();

 private:
  void removeClosedConnections();

  std::string name_;
  utility::PThread thread_;
  uint16_t port_;
  uint32_t ipv4Address_;
  uint32_t idleSleepUs_;
  std::atomic<bool> stop_{true};
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> boundPort_{0};
  bool listenFailing_ = false;  // server thread only
  utility::Semaphore wake_{0};
  utility::Mutex mutex_{"socketbridge::EmbeddedTcpServer::EmbeddedTcpServer(const std::string&, in_port_t, uint32_t)"};
  std::vector<std::unique_ptr<EmbeddedConnection>> connections_;
};

}  // namespace socketbridge
