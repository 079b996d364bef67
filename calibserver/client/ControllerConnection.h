#pragma once
// The TCP client of one controller's secondary interface (port 30002).
//
// One object owns one socket and one thread, "calibBackendC", which alone
// touches the socket: it connects (retrying every 100 ms, without limit),
// reconnects after every loss, sends the text that users queue (after the
// next successful connect when the link is down) and reads the controller's
// package stream:
//
//   <u32 big-endian length of the whole package> <u8 type> <length - 5 bytes>
//
// Type 16 (robot state) goes to the robot-state reader, which fills the
// state record; types 20 and 22 are passed over silently, any other type
// with one log line. Failures stay inside the thread: it logs them to the
// calibration log, drops the connection and starts over; users only see the
// connected flag go false and come back. A host that cannot be resolved ends
// the thread for good.
//
// The stream is read into a buffer of the connection's own, so a package of
// any length up to kMaxPackageLength is consumed once all its bytes are
// there; a longer one drops the connection, and so does a controller that
// sends no byte for kReceiveTimeoutMs (also in the middle of a package).
//
// Text queued as a unit (queueUnit) is held while the controller is not
// being heard (kHeardWithinMs) and can be withdrawn as long as it has not
// gone out; text queued before it waits with it, text is never reordered.
// A connection attempt is bounded by kConnectTimeoutMs.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibserver/client/ControllerState.h"
#include "calibserver/client/IControllerLink.h"
#include "calibserver/client/RepeatLimiter.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace client {

class controllerConnection : public IControllerLink, private utility::Runnable {
 public:
  // Looks host and service (the port as decimal text) up for an IPv4 stream
  // address; false when the host cannot be resolved.
  using Resolver = std::function<bool(const std::string& host, const std::string& service, sockaddr_in& address)>;

  static constexpr int kReceiveTimeoutMs = 3000;
  static constexpr int kConnectTimeoutMs = 3000;
  static constexpr int kReconnectPauseMs = 100;
  static constexpr uint32_t kMaxPackageLength = 1u << 20;
  // A unit goes out only while the controller's last whole package on the
  // current connection is at most this old: a controller that has stopped
  // (its process stopped, a connection still in its listen queue) would
  // take the text into its socket and act on it whenever it runs again.
  static constexpr int kHeardWithinMs = 500;

  // An empty host starts no thread: the object stays idle and queued text is
  // never sent. Throws std::runtime_error "FATAL: Cannot spawn TCPclient
  // thread. Error code: <n> (<text>)" when the thread cannot be started.
  explicit controllerConnection(const std::string& host);
  // The same with another resolver (tests: hosts that do not resolve).
  controllerConnection(const std::string& host, Resolver resolver);
  // Stops and joins the thread; the wait lasts at most one pass of the loop.
  // Text still queued goes out first when the link is up (what the socket
  // takes without waiting), so an owner can queue a last command, such as
  // stopping a program it started, and delete the connection.
  ~controllerConnection() override;

  controllerConnection(const controllerConnection&) = delete;
  controllerConnection& operator=(const controllerConnection&) = delete;

  void queueMessage(const std::string& text) override;
  queuedUnit queueUnit(const std::string& text) override;
  uint64_t unitBytesSent(const queuedUnit& unit) override;
  std::string withdrawUnit(const queuedUnit& unit) override;
  bool waitForNextState(int ms) override;
  bool isConnected() const override;
  int getControllerGeneration() const override;
  std::string getHost() const override { return state.host.get(); }
  controllerState& getState() override { return state; }

  // The values; read with get, and set by users where the calibration says
  // so (kinematicsId). host may be changed: the thread then connects there.
  controllerState state;

  // ---- For the robot-state reader, on the connection thread ----------------
  // Takes n bytes of the package being read and counts them in counter.
  // Throws net::SocketException when the bytes are not there or lie past the
  // end of the package.
  void takeBytes(uint8_t* out, size_t n, uint32_t& counter);
  // The host of the current connection ("" while not connected).
  const std::string& getConnectedHost() const { return connectedHost; }
  // The connects that failed so far (each is retried after 100 ms; their
  // log lines are bounded, so the log does not count them).
  uint64_t getConnectFailures() const { return connectFailures.load(); }

  // ---- Test and fuzz seam (idle objects only) -------------------------------
  // Hands the bytes to the stream handling as if they had been received,
  // processes every whole package, and returns false when the connection
  // would have been dropped (the reason logged, the stream state cleared as
  // a disconnect clears it).
  bool processStreamForTest(const uint8_t* data, size_t size, const std::string& connectedHostName = "127.0.0.1");

 private:
  void* run() override;
  void runPass();
  bool connectTCP(const std::string& host, int port);
  void sendMessage();
  void readPacket();
  void disconnect();
  // Reads what has arrived into the stream buffer, waiting at most the
  // receive time-out; throws on silence, a closed stream or an error.
  void receiveIntoBuffer();
  // One step of the package stream on the buffered bytes: true when a whole
  // package was consumed.
  bool processBufferedPackage();
  bool bufferHoldsWholePackage() const;
  size_t buffered() const { return inbox.size() - inboxStart; }
  // Waits up to ms, returning early when the destructor asks the thread to
  // stop.
  void pause(int ms);
  void closeSocket();
  bool heardRecently() const;

  Resolver resolver;
  utility::PThread thread;
  int threadStartResult = -1;
  std::atomic<bool> connected{false};
  int socketDescriptor = -1;
  std::atomic<bool> stopRequested{false};
  std::atomic<uint64_t> connectFailures{0};
  // Bounds this connection's lines of failed connects.
  repeatLimiter connectFailureLimiter{std::chrono::seconds(1)};
  int wakeDescriptor = -1;  // eventfd: the destructor's wake-up
  uint32_t packageLength = 0;
  uint32_t packageBytesRead = 0;
  bool packageInProgress = false;
  std::string connectedHost;
  std::vector<uint8_t> inbox;  // received, not yet consumed from inboxStart on
  size_t inboxStart = 0;
  // The queue's accounting, changed together with outgoingBuffer: the
  // bytes ever queued, those taken from the buffer and handed to the
  // socket, and the end of the last unit queued. The buffer holds the bytes
  // from takenTotal to queuedTotal. Never held while waiting.
  mutable utility::Mutex queueLock{"client::controllerConnection::queueLock"};
  uint64_t queuedTotal = 0;
  uint64_t takenTotal = 0;
  uint64_t unitsEnd = 0;
  // Whole packages read on the current connection, and the time of the last
  // (steady clock, ns).
  std::atomic<bool> heardSinceConnect{false};
  std::atomic<int64_t> lastPackageNs{0};
  std::atomic<uint64_t> statePackages{0};  // whole type-16 packages read
};

}  // namespace client
