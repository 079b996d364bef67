/*
 * Serves front-end connections over IPv4 TCP: one background thread accepts them, and each
 * connection then gets a detached thread of its own. The constructor sets the mode flags and
 * starts the accept thread, so they are in place before it runs. Each connection thread processes
 * packets until receivePacket returns false or termination is requested. The signal handler only
 * stores into atomics; the accept loop polls with a time-out, so it notices those flags even when
 * no client connects.
 */
#include "calibserver/CalibServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/CalibrationFileHandler.h"

namespace comm {
namespace {

// Set by the signal handler, reported by the accept loop.
std::atomic<bool> caughtCtrlC{false};
std::atomic<int> liveConnections{0};
std::atomic<int> caughtOtherSignal{0};
// The signal handler stores into these types, and only lock-free atomics may be used there: a lock
// could already be held by the interrupted thread.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void logLine(const std::string& text) { calibLog() << timeOfDay() << " " << text << "\n"; }

// The error number is appended directly, so callers end their text with a space: "Error accepting
// " and 24 give "Error accepting 24".
void logErrno(const char* text, int error) { calibLog() << timeOfDay() << " " << text << error << "\n"; }

// The thread of one front-end connection; deletes itself when it ends.
class ConnectionThread : public utility::Runnable {
 public:
  ConnectionThread(connectionRecord* record, ProtocolFactory factory)
      : record_(record), factory_(std::move(factory)) {}
  void* run() override {
    socketHandler(record_, factory_);
    // Counted down only after socketHandler has closed the socket and freed the record. The object
    // deletes itself next, so no member may be used after that.
    --liveConnections;
    delete this;
    return nullptr;
  }

 private:
  // Freed by socketHandler, not by this class.
  connectionRecord* record_;
  ProtocolFactory factory_;
};

}  // namespace

int calibServer::liveConnectionsForTest() { return liveConnections.load(); }

// The empty factory makes socketHandler fall back to the default protocols.
calibServer::calibServer(int portToUse, bool simulation, bool tool) : calibServer(portToUse, simulation, tool, {}) {}

calibServer::calibServer(int portToUse, bool simulation, bool tool, ProtocolFactory protocolFactory)
    : port(portToUse), factory(std::move(protocolFactory)) {
  simulationMode.store(simulation);
  toolMode.store(tool);
  thread.init(&body, utility::PThread::SCHEDULER_OTHER, 0, "calibBackend", 0);
  try {
    thread.start();
  } catch (const utility::ThreadStartError& e) {
    throw std::runtime_error("FATAL: Cannot spawn TCPServer thread. Error code: " + std::to_string(e.errorCode()) +
                             " (" + std::strerror(e.errorCode()) + ")");
  }
}

calibServer::~calibServer() = default;

void calibServer::join() { (void)thread.join(); }

void calibServer::handler(int signal) {
  if (signal == SIGINT) {
    // Stored before the termination flag, so that once the loop sees the request, its final report
    // finds the signal too.
    caughtCtrlC.store(true);
    terminationRequested.store(true);
  } else {
    caughtOtherSignal.store(signal);
  }
}

void calibServer::serverThread(calibServer* server) { server->run(); }

void* calibServer::Body::run() {
  // PThread has set SCHED_OTHER, priority 0 and the name.
  serverThread(server);
  return nullptr;
}

void calibServer::reportCaughtSignals() {
  if (caughtCtrlC.exchange(false)) logLine("calibServer::handler caught CTRL-C");
  // Reading and clearing in one step keeps a signal that arrives in between. Only the latest
  // number is held, so two signals within one polling round give one line.
  const int other = caughtOtherSignal.exchange(0);
  if (other != 0) {
    calibLog() << timeOfDay() << " " << "calibServer::handler caught signal: " << other << "\n";
  }
}

void calibServer::run() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    logErrno("Error initializing socket ", errno);
    return;
  }
  const int one = 1;
  // Address reuse must be set before bind to have an effect there; it allows a restart while old
  // connections linger in TIME_WAIT.
  if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::setsockopt(listener, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
    logErrno("Error setting options ", errno);
    ::close(listener);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    logErrno("Error binding to socket, make sure nothing else is listening on this port ", errno);
    ::close(listener);
    return;
  }
  if (::listen(listener, 10) != 0) {
    logErrno("Error listening ", errno);
    ::close(listener);
    return;
  }
  const int flags = ::fcntl(listener, F_GETFL, 0);
  if (flags < 0) {
    ::close(listener);
    return;
  }
  (void)::fcntl(listener, F_SETFL, flags & ~O_NONBLOCK);
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  // With port 0 the system picks a free port at bind, so the real number has to be asked for.
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
    boundPort.store(ntohs(bound.sin_port));
  }

  logLine("waiting for a connection");
  while (!terminationRequested.load()) {
    reportCaughtSignals();
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // time-out, signal or error: test the flag again

    auto* record = new connectionRecord;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    record->csock = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (record->csock < 0) {
      logErrno("Error accepting ", errno);
      delete record;
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    calibLog() << timeOfDay() << " " << "---------------------\nReceived connection from " << text << "\n";

    auto* body = new ConnectionThread(record, factory);
    utility::PThread connection(body, utility::PThread::SCHEDULER_OTHER, 0, "", 0);
    // Counted before the start, since a short connection could otherwise count down first and make
    // the number negative.
    ++liveConnections;
    try {
      connection.start();
      (void)connection.detach();
    } catch (const std::exception& e) {
      // The thread never ran: nobody else owns the record or the socket.
      --liveConnections;
      calibLog() << timeOfDay() << " " << "Error starting the connection thread: " << e.what() << "\n";
      ::close(record->csock);
      delete record;
      delete body;
    }
  }
  // Ctrl-C also ends the loop, which may then skip its own report.
  reportCaughtSignals();
  ::close(listener);
}

void socketHandler(connectionRecord* record, const ProtocolFactory& factory) {
  {
    // The inner scope destroys data, which was built on the record and its socket, before both are
    // released.
    connectionData data(*record, factory ? factory(record->csock) : connectionData::defaultProtocols(record->csock));
    bool goOn = true;
    while (goOn && !terminationRequested.load()) goOn = data.receivePacket();
    if (!terminationRequested.load()) calibLog() << timeOfDay() << " " << "End socketHandler unexpected\n";
  }
  ::close(record->csock);
  delete record;
}

}  // namespace comm
