/*
 * Ties a client's socket, sender and receiver together and controls when their threads run. The
 * constructor only prepares the threads; start or startDriven launches them, and the destructor
 * stops and joins them before the members they use are destroyed. The connected flag, the protocol
 * version and its acceptance are atomics, as they are shared between threads.
 */
#include "vkcontrol/vada/VADATCPConnection.h"

#include <stdexcept>

#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "vkcontrol/guicomm/ClientTypes.h"

namespace vada {

namespace {
// Runs as the first member initializer, so a null socket throws before the sender and receiver are
// built around it.
std::unique_ptr<net::ServerSocket> checkedSocket(std::unique_ptr<net::ServerSocket> socket) {
  if (!socket) throw net::SocketException("VADA Socket NULL");
  return socket;
}
// A client's arrival, end and protocol choice come at the rate peers
// connect: the first, then one a second with the count.
enum : int { CONNECTED, DISCONNECTED, VERSION };
// The array needs one limiter per enum value; a further kind of line needs a larger array as well.
utility::LogLimiter& lines(int which) {
  static utility::LogLimiter* limiters = new utility::LogLimiter[3]();  // outlive every connection
  return limiters[which];
}
}  // namespace

VADATCPConnection::VADATCPConnection(IRTDataExchange* hub, std::unique_ptr<net::ServerSocket> socket,
                                     const safety::Setup* setup)
    : socket_(checkedSocket(std::move(socket))),
      sender_(hub, this),
      receiver_(hub, this, &sender_, setup) {
  senderThread_.init(&sender_, utility::PThread::SCHEDULER_FIFO, 60, "VADATCPSender", 0x100000);
  receiverThread_.init(&receiver_, utility::PThread::SCHEDULER_OTHER, 0, "VADATCPReceiver", 0x100000);
  // Clients come and go in bursts: each thread's stack goes with it.
  senderThread_.setOwnStack(true);
  receiverThread_.setOwnStack(true);
  // Sends small packages at once instead of letting TCP hold them back to merge them.
  socket_->getSocket().setTcpNoDelay(true);
}

VADATCPConnection::~VADATCPConnection() {
  // Both stop requests come before the first join, so the two threads wind down side by side
  // rather than one after the other.
  receiver_.requestStop();
  sender_.requestStop();
  receiverThread_.join();
  senderThread_.join();
  utility::logLimited(lines(DISCONNECTED), utility::LOG_INFO, "TCPServer: VADA client disconnected");
}

uint32_t VADATCPConnection::getClientType() const { return guicomm::CLIENTTYPE_VADA_CLIENT; }

bool VADATCPConnection::start() { return startThreads(true); }

bool VADATCPConnection::startDriven() {
  // The receiver's run, which otherwise calls begin, does not execute in this mode.
  receiver_.begin();
  return startThreads(false);
}

bool VADATCPConnection::startThreads(bool withReceiver) {
  utility::logLimited(lines(CONNECTED), utility::LOG_INFO, "TCPServer: VADA client connected");
  try {
    senderThread_.start();
    if (withReceiver) receiverThread_.start();
  } catch (const std::runtime_error& e) {
    // The sender may already be running if the receiver thread failed to start; it is stopped and
    // joined by the destructor.
    utility::log(utility::LOG_ERROR, "%s - Failed to start the VADA connection: %s", "start", e.what());
    markDisconnected();
    return false;
  }
  return true;
}

bool VADATCPConnection::setProtocolVersion(uint16_t version) {
  // A refused request leaves the earlier version in force: after 2 was accepted, asking for 3
  // returns false and replies keep the version 2 layout.
  if (version < 1 || version > 2) return false;
  version_.store(version);
  utility::logLimited(lines(VERSION), utility::LOG_INFO, "VADA: Client connected with protocol version: %u",
                      static_cast<unsigned>(version));
  return true;
}

}  // namespace vada
