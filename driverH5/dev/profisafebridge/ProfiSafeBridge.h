#pragma once
// The PROFIsafe bridge: one TCP client on port 40003 of the interface
// "vk-cobot-net" (127.0.0.1 when that interface has no IPv4 address that is
// up) carries PROFIsafe frames to and from the safety control board's first
// processor (0x20).
//
// A frame is two header bytes, a length L (0-255) and L data bytes, the same
// on the socket and in the bus payload. Client frames go out on the priority
// channel as type 199 from 0x80 to 0x20, but only while the link is open
// (setLinkClosed(false)); while it is closed they are read and thrown away.
// A frame whose bytes arrive in pieces is collected and forwarded only
// whole. Type-199 messages of 0x20 on the priority channel (push, on the
// priority reader's thread) wait in a pool of 50 and reach the client as
// the frame at the start of their payload, whenever a client is connected.
//
// Threads: the server ("ProfiSafeBridgeSocket", SCHED_OTHER), the receiver
// ("ProfiSafeBridgeSocketReceiver") and the sender
// ("ProfiSafeBridgeSocketSender"), both SCHED_FIFO 60. Every loop waits at
// most 100 ms, so stop() ends them within a few loop periods; a thread that
// does not end is cancelled as the last resort ("Killing profisafebridge
// %s"). A failed accept is logged and retried after 1 s.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/socketbridge/IProfiSafeBridge.h"
#include "net/ServerSocket.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace profisafebridge {

constexpr uint16_t DEFAULT_PORT = 40003;
constexpr const char* DEFAULT_INTERFACE = "vk-cobot-net";
constexpr uint32_t LOOPBACK_ADDRESS = 0x7f000001;
constexpr uint32_t PROFISAFE_TYPE = 199;
constexpr uint32_t QUEUE_SIZE = 50;
constexpr int32_t THREAD_PRIORITY = 60;
constexpr size_t FRAME_HEADER_SIZE = 3;
constexpr size_t MAX_FRAME_SIZE = FRAME_HEADER_SIZE + 255;

// The IPv4 address (host order) of the first entry of that exact name that
// is up; none when there is none (logged at information level) or the list
// cannot be read (error).
std::optional<uint32_t> getNetworkInterfaceIP(const std::string& name);

// Frames collected from the client's bytes as they arrive.
class FrameAssembler {
 public:
  // Takes n bytes; calls onFrame(frame, size) for every frame made whole.
  template <class OnFrame>
  void feed(const uint8_t* bytes, size_t n, OnFrame&& onFrame) {
    size_t at = 0;
    while (at < n) {
      const size_t whole = have_ < FRAME_HEADER_SIZE ? FRAME_HEADER_SIZE : FRAME_HEADER_SIZE + frame_[2];
      const size_t take = std::min(whole - have_, n - at);
      std::memcpy(frame_ + have_, bytes + at, take);
      have_ += take;
      at += take;
      if (have_ >= FRAME_HEADER_SIZE && have_ == FRAME_HEADER_SIZE + frame_[2]) {
        onFrame(static_cast<const uint8_t*>(frame_), have_);
        have_ = 0;
      }
    }
  }
  void reset() { have_ = 0; }
  size_t pending() const { return have_; }

 private:
  uint8_t frame_[MAX_FRAME_SIZE] = {};
  size_t have_ = 0;
};

class ProfiSafeBridge;

// The client-to-board thread.
class Receiver : public utility::Runnable {
 public:
  Receiver(ProfiSafeBridge& bridge, const std::string& suffix);
  ~Receiver() override;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void* run() override;
  void start();
  // Sets the stop flag; waits for the end (cancelling with the kill message
  // when it does not come) and joins.
  void stop();
  // Under the receiver's mutex (waits for a step in progress).
  void setClient(net::ServerSocket* client);
  bool isRunning() const { return running_.load(); }

 protected:
  bool isStopRequested() const { return stop_.load(); }
  void setRunning(bool running) { running_.store(running); }

  ProfiSafeBridge& bridge_;
  utility::Mutex mutex_{"profisafebridge::Receiver::Receiver(profisafebridge::ProfiSafeBridge&, const std::string&)"};
  net::ServerSocket* client_ = nullptr;  // guarded by mutex_
  uint32_t clientGeneration_ = 0;        // guarded by mutex_

 private:
  uint32_t lastGeneration_ = 0;  // receiver thread only
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  std::string name_;
};

// The board-to-client thread and the queue it empties.
class ClientSender : public Receiver, public Sender {
 public:
  explicit ClientSender(ProfiSafeBridge& bridge);
  ~ClientSender() override;

  // Priority reader's thread: messages of 0x20 only; false when the pool
  // is empty (warning "Sender::push queue full, dropping message").
  bool push(const lowlevelinterface::RobotDataData& message) override;
  void* run() override;
  // Test seam: while held the thread takes nothing from the queue.
  void setHeld(bool held) { held_.store(held); }

 private:
  utility::MessageQueue2<lowlevelinterface::RobotDataData> queue_{QUEUE_SIZE};
  utility::Semaphore semaphore_{0};
  std::atomic<bool> held_{false};
};

class ProfiSafeBridge : public utility::Runnable, public IProfiSafeBridge {
 public:
  explicit ProfiSafeBridge(lowlevelinterface::BasicDataSender& prioritySender, uint16_t port = DEFAULT_PORT,
                           std::string interfaceName = DEFAULT_INTERFACE);
  ~ProfiSafeBridge() override;
  ProfiSafeBridge(const ProfiSafeBridge&) = delete;
  ProfiSafeBridge& operator=(const ProfiSafeBridge&) = delete;

  // Receiver, sender, then the server.
  void start() override;
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  void* run() override;

  // True while the bus is closed: client frames are thrown away.
  void setLinkClosed(bool closed) override { suspended_.store(closed); }
  void setSuspended(bool suspended) { setLinkClosed(suspended); }
  bool isSuspended() const { return suspended_.load(); }
  Sender& getSender() override { return sender_; }
  ClientSender& getClientSender() { return sender_; }

  // Receiver thread: takes what the client has sent and forwards every
  // whole frame; `restart` drops a partial frame of an earlier client.
  void forwardClientFrame(net::ServerSocket& client, bool restart);
  // Reads at most count waiting bytes (0 when none wait); a closed peer
  // throws net::SocketException.
  virtual int32_t readBytes(net::ServerSocket& client, uint8_t* buffer, size_t count);

  uint16_t getPort() const { return boundPort_.load(); }
  uint32_t getBoundAddress() const { return boundAddress_.load(); }
  uint32_t getClients() const { return clients_.load(); }
  // Whole frames read from clients, forwarded or thrown away.
  uint32_t getFramesRead() const { return framesRead_.load(); }
  bool isRunning() const { return running_.load(); }

 private:
  void closeClient();

  std::string name_{"ProfiSafeBridge"};
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  lowlevelinterface::BasicDataSender& sender_bus_;
  utility::Mutex mutex_;
  std::atomic<bool> suspended_{true};
  std::unique_ptr<net::ServerSocket> client_;  // server thread; destroyed under mutex_
  // The frame being collected (receiver thread only).
  FrameAssembler frames_;
  uint16_t port_;
  std::string interfaceName_;
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<uint32_t> boundAddress_{0};
  std::atomic<uint32_t> clients_{0};
  std::atomic<uint32_t> framesRead_{0};
  Receiver receiver_;
  ClientSender sender_;
};

}  // namespace profisafebridge
