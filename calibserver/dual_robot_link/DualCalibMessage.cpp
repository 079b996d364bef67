#include "calibserver/dual_robot_link/DualCalibMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "calibserver/comm/Framing.h"

namespace dualRobot {
namespace {

ssize_t systemSend(int fd, const void* buffer, size_t length, int flags) { return ::send(fd, buffer, length, flags); }

void appendBigEndian(std::string& buffer, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

void appendInt(std::string& buffer, int32_t value) {
  appendBigEndian(buffer, 4);
  appendBigEndian(buffer, static_cast<uint32_t>(value));
}

void appendString(std::string& buffer, const std::string& text) {
  appendBigEndian(buffer, static_cast<uint32_t>(text.size()));
  buffer += text;
}

dualCalibMessage::~dualCalibMessage() = default;

bool dualCalibMessage::send(int& socket, int flags) const {
  std::string packet;
  serialize(packet);
  return comm::sendBytes(packet.data(), packet.size(), socket, flags);
}

void dualCalibMessageCode::serialize(std::string& buffer) const {
  appendInt(buffer, kCodePacketType);
  appendInt(buffer, code);
  appendString(buffer, text);
}

DualCalibMessageHandler::DualCalibMessageHandler() : DualCalibMessageHandler(&systemSend) {}
DualCalibMessageHandler::DualCalibMessageHandler(SendCall call, int finishTimeout)
    : sendCall(call != nullptr ? call : &systemSend), finishTimeoutMs(finishTimeout) {}

DualCalibMessageHandler::~DualCalibMessageHandler() {
  lock();
  for (dualCalibMessage* message : queue) delete message;
  queue.clear();
  unlock();
}

void DualCalibMessageHandler::lock() {
  while (busy.exchange(true, std::memory_order_acquire)) ::usleep(10);
}

void DualCalibMessageHandler::unlock() { busy.store(false, std::memory_order_release); }

bool DualCalibMessageHandler::addMessage(dualCalibMessage* message) {
  lock();
  queue.push_back(message);
  unlock();
  return true;
}

size_t DualCalibMessageHandler::queuedCount() {
  lock();
  const size_t n = queue.size();
  unlock();
  return n;
}

DualCalibMessageHandler::SendResult DualCalibMessageHandler::write(int socket, const char* data, size_t size,
                                                                    int flags, size_t& sent) {
  flags |= MSG_NOSIGNAL;
  sent = 0;
  auto deadline = std::chrono::steady_clock::time_point::max();
  while (sent < size) {
    const ssize_t r = sendCall(socket, data + sent, size - sent, flags);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    const int error = r < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return SendResult::failed;
    if (sent == 0) return SendResult::wouldBlock;
    // Started: finish it, waiting a bounded time for room.
    const auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      deadline = now + std::chrono::milliseconds(finishTimeoutMs);
    }
    if (now >= deadline) return SendResult::wouldBlock;
    pollfd p{socket, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    (void)::poll(&p, 1, static_cast<int>(left) + 1);
  }
  return SendResult::sent;
}

bool DualCalibMessageHandler::sendMessages(int* socket, int flags) {
  if (socket == nullptr || *socket < 0) return false;

  bool result = true;
  // The end of a packet that a full socket cut last time goes first: the
  // front end must read it before anything else.
  if (!unfinished.empty()) {
    size_t sent = 0;
    const SendResult r = write(*socket, unfinished.data(), unfinished.size(), flags, sent);
    if (r == SendResult::wouldBlock) {
      unfinished.erase(0, sent);
      return false;
    }
    // Written, or the peer is gone (the queued messages then fail and are
    // freed below).
    unfinished.clear();
    if (r == SendResult::failed) result = false;
  }

  std::vector<dualCalibMessage*> batch;
  lock();
  batch.swap(queue);
  unlock();

  size_t i = 0;
  for (; i < batch.size(); ++i) {
    std::string packet;
    batch[i]->serialize(packet);
    size_t sent = 0;
    const SendResult r = write(*socket, packet.data(), packet.size(), flags, sent);
    if (r == SendResult::wouldBlock && sent == 0) break;
    delete batch[i];
    batch[i] = nullptr;
    if (r == SendResult::wouldBlock) {
      // Cut inside the packet: its end goes out first on the next poll,
      // then the later messages.
      unfinished = packet.substr(sent);
      ++i;
      break;
    }
    if (r != SendResult::sent) result = false;
  }
  if (i < batch.size() || !unfinished.empty()) {
    // The socket is full: the rest goes out on the next poll, ahead of the
    // messages posted meanwhile.
    result = false;
    if (i < batch.size()) {
      lock();
      queue.insert(queue.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i), batch.end());
      unlock();
    }
  }
  return result;
}

}  // namespace dualRobot
