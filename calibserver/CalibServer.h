#pragma once
// The front-end TCP server of the calibration back end.
//
// The constructor sets the process-wide simulation and tool flags and starts
// the server thread "calibBackend", which listens on the port on every local
// IPv4 address (no authentication: front ends may be remote), logs
// "waiting for a connection" once and accepts any number of front ends, each
// served on a detached thread of its own that runs the connection's
// dispatcher until it gives up or the back end is asked to stop.
//
// The stop flag comm::terminationRequested is set by SIGINT (handler) or by a
// front end's termination request; the accept loop sees it within 100 ms,
// closes the listening socket and ends the thread. The SIGINT handler only
// sets flags: its log line "calibServer::handler caught CTRL-C" is written by
// the accept loop, since a signal handler must not take the log's lock.

#include <atomic>

#include "calibserver/ConnectionData.h"
#include "utility/PThread.h"

namespace comm {

class calibServer {
 public:
  // Throws std::runtime_error "FATAL: Cannot spawn TCPServer thread. Error
  // code: <n> (<text>)" when the server thread cannot be started.
  calibServer(int port, bool simulation, bool tool);
  // The same, with every connection's protocols made by the factory (tests;
  // port 0 binds a free port, see boundPortForTest).
  calibServer(int port, bool simulation, bool tool, ProtocolFactory factory);
  // Neither stops nor joins the thread.
  virtual ~calibServer();

  calibServer(const calibServer&) = delete;
  calibServer& operator=(const calibServer&) = delete;

  // Waits until the server thread has ended.
  void join();

  // The SIGINT handler: sets the stop flag (SIGINT) or notes the signal;
  // async-signal-safe.
  static void handler(int signal);
  // The entry of the server thread: SCHED_OTHER priority 0, then run().
  static void serverThread(calibServer* server);
  // The accept loop.
  void run();

  // Test only: the port actually bound (0 until the socket listens).
  int boundPortForTest() const { return boundPort.load(); }
  // Test only: connection threads that have not ended yet.
  static int liveConnectionsForTest();

 private:
  // The body of the server thread.
  struct Body : utility::Runnable {
    explicit Body(calibServer* s) : server(s) {}
    void* run() override;
    calibServer* server;
  };
  void reportCaughtSignals();

  Body body{this};
  utility::PThread thread;
  int port;
  ProtocolFactory factory;
  std::atomic<int> boundPort{0};
};

// The body of one connection's thread: builds the context, runs the
// dispatcher while it returns true and the stop flag is clear, logs "End
// socketHandler unexpected" when the dispatcher gave up, then closes the
// socket and releases the record.
void socketHandler(connectionRecord* record, const ProtocolFactory& factory);

}  // namespace comm
