#include "vkcontrol/guicomm/TCPConnection.h"

#include <sys/socket.h>

#include <stdexcept>

#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/MemoryTrim.h"
#include "vkcontrol/guicomm/ClientTypes.h"
#include "vkcontrol/guicomm/MultiTCPSender.h"

namespace guicomm {

TCPConnection::TCPConnection(std::unique_ptr<net::ServerSocket> socket, MultiTCPSender* sender,
                             std::unique_ptr<IReceiver> receiver, uint32_t clientType)
    : socket_(std::move(socket)), clientType_(clientType), sender_(sender), receiver_(std::move(receiver)) {
  if (!socket_ || !receiver_) throw net::SocketException("TCP ServerSocket is a nullptr");
  thread_.init(receiver_.get(), 0, 0, "TCPReceiver", 0x100000);
  // Connections come and go in bursts: each thread's stack goes with it.
  thread_.setOwnStack(true);
  receiver_->setConnection(this);
  socket_->getSocket().setTcpNoDelay(true);
  // A bounded send queue for a streamed client: one that stops reading
  // fills it within a few seconds and is discontinued, holding little kernel
  // memory meanwhile. (The interpreter port's replies keep the default.)
  if (sender_ == nullptr) return;
  const bool realTime = clientType == CLIENTTYPE_MATLAB_CLIENT || clientType == CLIENTTYPE_MATLAB_CLIENT_READ_ONLY;
  const int sendBuffer = static_cast<int>(realTime ? REAL_TIME_SEND_BUFFER : STATE_SEND_BUFFER);
  if (::setsockopt(socket_->getSocket().getFd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0)
    utility::log(1, "TCPConnection: the send buffer of a %s client could not be bounded", clientTypeName(clientType));
}

TCPConnection::~TCPConnection() {
  receiver_->requestStop();
  thread_.join();
  // The thread's buffers and texts are back in the heap: their pages go
  // back to the system soon (a burst of connections would keep them).
  utility::requestMemoryTrim();
  if (sender_ != nullptr)
    sender_->removeClient(this, true);
  else
    markDisconnected();
  if (isEndedByController()) socket_->getSocket().reset();
}

bool TCPConnection::isReadOnly() { return isReadOnlyClientType(clientType_); }

bool TCPConnection::startDriven() {
  if (sender_ != nullptr) sender_->addClient(this);
  return true;
}

bool TCPConnection::start() {
  if (sender_ != nullptr) sender_->addClient(this);
  try {
    thread_.start();
  } catch (const std::runtime_error& e) {
    utility::log(0, "%s - Failed to start TCPReceiver: %s", "start", e.what());
    return false;
  }
  return true;
}

}  // namespace guicomm
