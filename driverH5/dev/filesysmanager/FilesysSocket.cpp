#include "driverH5/dev/filesysmanager/FilesysSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "driverH5/socketbridge/BusPayloadReader.h"
#include "utility/Log.h"

namespace filesysmanager {

namespace {
constexpr uint32_t ACCEPT_RETRY_US = 1000000;

// A protocol error of the client: thrown out of the request handling so that
// the receiver closes the client.
class ProtocolError : public net::SocketException {
 public:
  using net::SocketException::SocketException;
};

}  // namespace

// ---- receiver -------------------------------------------------------------------

FilesysSocket::Receiver::Receiver(FilesysSocket& bridge)
    : bridge_(bridge),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "FilesysManagerSocketReceiver",
              socketbridge::BRIDGE_STACK_SIZE) {}

FilesysSocket::Receiver::~Receiver() { stop(); }

void FilesysSocket::Receiver::start() {
  stop_.store(false);
  thread_.start();
}

void FilesysSocket::Receiver::stop() {
  stop_.store(true);
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_);
}

void FilesysSocket::Receiver::setClient(net::ServerSocket* client) {
  utility::AutoLock lock(mutex_);
  client_ = client;
  ++generation_;
}

void* FilesysSocket::Receiver::run() {
  running_.store(true);
  while (!stop_.load()) {
    bool haveClient = false;
    bool handled = false;
    {
      utility::AutoLock lock(mutex_);
      if (client_ != nullptr) {
        haveClient = true;
        const bool restart = generation_ != lastGeneration_;
        lastGeneration_ = generation_;
        try {
          handled = bridge_.handleClientRequest(*client_, restart);
        } catch (const ProtocolError& e) {
          utility::log(utility::LOG_INFO, "FilesysSocket::Receiver::%s - Client closed: %s", "run", e.what());
          // The peer sees the end of the stream at once; the socket itself is
          // freed by the server (next client or stop).
          ::shutdown(client_->getSocket().getFd(), SHUT_RDWR);
          client_ = nullptr;
        } catch (const net::SocketException& e) {
          utility::log(utility::LOG_INFO, "FilesysSocket::Receiver::%s - Client closed: %s", "run", e.what());
          client_ = nullptr;
        }
      }
    }
    if (!haveClient) {
      ::usleep(socketbridge::BRIDGE_LOOP_US);
    } else if (handled) {
      ::usleep(PAUSE_AFTER_REQUEST_US);
    }
  }
  running_.store(false);
  return nullptr;
}

// ---- bridge ---------------------------------------------------------------------

FilesysSocket::FilesysSocket(lowlevelinterface::ICommunicationControl& communication, uint16_t port)
    : IDataDataSubscriber({DIRECTORY_REPLY_TYPE, STATUS_REPLY_TYPE}),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "FilesysManagerSocket", socketbridge::BRIDGE_STACK_SIZE),
      communication_(&communication),
      port_(port),
      receiver_(*this) {}

FilesysSocket::FilesysSocket(lowlevelinterface::DataSender& sender, uint16_t port)
    : IDataDataSubscriber({DIRECTORY_REPLY_TYPE, STATUS_REPLY_TYPE}),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "FilesysManagerSocket", socketbridge::BRIDGE_STACK_SIZE),
      fixedSender_(&sender),
      port_(port),
      receiver_(*this) {}

FilesysSocket::~FilesysSocket() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  stop();
  closeClient();
}

lowlevelinterface::DataSender* FilesysSocket::sender() {
  return communication_ != nullptr ? communication_->getDataDataSender() : fixedSender_;
}

void FilesysSocket::start() {
  receiver_.start();
  stop_.store(false);
  thread_.start();
}

void FilesysSocket::stop() {
  stop_.store(true);
  receiver_.stop();
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_);
}

void FilesysSocket::closeClient() {
  receiver_.setClient(nullptr);
  utility::AutoLock lock(mutex_);
  client_.reset();
}

bool FilesysSocket::handleClientRequest(net::ServerSocket& client, bool restart) {
  if (restart) requests_.reset();
  if (client.select(0, static_cast<int32_t>(socketbridge::BRIDGE_LOOP_US)) <= 0 || stop_.load()) return false;
  bool sent = false;
  // Everything waiting is taken; a request not yet whole stays collected.
  uint8_t chunk[MAX_REQUEST_SIZE];
  for (;;) {
    const int32_t n = client.recv(chunk, sizeof chunk, 1);
    if (n <= 0) return sent;
    const RequestAssembler::Result result = requests_.feed(
        chunk, static_cast<size_t>(n), [&](const RequestAssembler::Request& request) { sent = sendRequest(request) || sent; });
    if (result == RequestAssembler::Result::TOO_LONG)
      throw ProtocolError("FilesysSocket: a write request of more than 255 data bytes; the client is closed");
  }
}

bool FilesysSocket::sendRequest(const RequestAssembler::Request& request) {
  const uint8_t node = request.address & 0x0F;
  const uint8_t deviceBits = static_cast<uint8_t>(request.address >> 4);
  const auto device = static_cast<lowlevelinterface::DataSender::Device>(deviceBits);
  lowlevelinterface::DataSender* out = sender();
  if (out == nullptr) return false;
  switch (request.command) {
    case 0:
      return out->sendSpecialCommandWord(node, device, FILE_SYSTEM_COMMAND, 0, request.value);
    case 1: {
      lowlevelinterface::RobotDataData message = lowlevelinterface::buildSpecialCommand(node, deviceBits, FILE_SYSTEM_COMMAND);
      message.write(static_cast<uint8_t>(1));
      message.write(request.value);
      message.write(request.length);
      message.writeBytes(request.data, request.length);
      return out->transmitPacket(message);
    }
    case 2:
      return out->sendSpecialCommandBytes(node, device, FILE_SYSTEM_COMMAND, 2, request.byte);
    default:
      return false;  // the two bytes alone, nothing to send
  }
}

size_t replyFrame(const lowlevelinterface::serdes::Message& message, uint8_t* frame) {
  const socketbridge::BusPayloadReader payload(message);
  if (message.getType() == DIRECTORY_REPLY_TYPE) {
    const size_t length = static_cast<size_t>(payload.u8(0)) + 6;
    if (payload.size() < length) return 0;
    payload.copy(0, frame, static_cast<uint32_t>(length));
    return length;
  }
  if (message.getType() == STATUS_REPLY_TYPE) {
    if (payload.size() < 9) return 0;
    frame[0] = 5;
    frame[1] = message.getSource();
    payload.copy(0, frame + 2, 9);
    return 11;
  }
  return 0;
}

void FilesysSocket::parse(lowlevelinterface::serdes::Package& package) {
  const lowlevelinterface::serdes::Message& message = package.getMessage();
  if (message.getType() != DIRECTORY_REPLY_TYPE && message.getType() != STATUS_REPLY_TYPE) return;
  uint8_t frame[6 + 255];
  const size_t length = replyFrame(message, frame);
  if (length == 0) {
    const socketbridge::BusPayloadReader payload(message);
    utility::log(utility::LOG_WARNING,
                 "FilesysSocket::%s - A reply of type %u with %u payload bytes is shorter than its frame; dropped",
                 "parse", static_cast<unsigned>(message.getType()), payload.size());
    return;
  }
  transmit(frame, length);
}

void FilesysSocket::transmit(const uint8_t* bytes, size_t length) {
  utility::AutoLock lock(mutex_);
  if (!client_ || forgotten_) return;
  try {
    client_->sendall(bytes, length);
  } catch (const net::SocketException& e) {
    const std::string text = std::string("Client disconnected: ") + e.what();
    utility::log(utility::LOG_INFO, "FilesysSocket::%s - %s", "transmit", text.c_str());
    // No further reply goes to that client; the socket is freed when the
    // next client connects or the bridge stops.
    forgotten_ = true;
  }
}

void* FilesysSocket::run() {
  running_.store(true);
  std::unique_ptr<net::ServerSocket> listener;
  try {
    listener = std::make_unique<net::ServerSocket>(true, "FilesysServerSocket", port_, 0);
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "PThread::%s: The thread \"%s\" exited with an exception: %s", "run",
                 "FilesysManagerSocket", e.what());
    running_.store(false);
    return nullptr;
  }
  boundPort_.store(listener->getLocalPort());
  uint32_t number = 0;
  while (!stop_.load()) {
    try {
      if (listener->select(0, static_cast<int32_t>(socketbridge::BRIDGE_LOOP_US)) <= 0) continue;
      if (stop_.load()) break;
      closeClient();
      auto client = std::make_unique<net::ServerSocket>(true, "FilesysClientSocket #" + std::to_string(number));
      listener->accept(client.get());
      client->getSocket().copyConnectionInfo(listener->getSocket());
      client->getSocket().set_non_blocking(true);
      utility::log(utility::LOG_INFO, "FilesysSocket:: client connected");
      net::ServerSocket* accepted = client.get();
      {
        utility::AutoLock lock(mutex_);
        client_ = std::move(client);
        forgotten_ = false;
      }
      receiver_.setClient(accepted);
      ++number;
      clients_.fetch_add(1);
    } catch (const net::SocketException& e) {
      utility::log(utility::LOG_WARNING, "FilesysSocket::%s - accept failed: %s; retrying", "run", e.what());
      socketbridge::sleepUnlessStopped(ACCEPT_RETRY_US, stop_);
    }
  }
  closeClient();
  listener.reset();
  boundPort_.store(0);
  running_.store(false);
  return nullptr;
}

}  // namespace filesysmanager
