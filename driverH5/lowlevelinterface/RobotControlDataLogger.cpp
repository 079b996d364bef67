/*
 * Pairs each received status with the newest published command, serializes the pair and streams it
 * to one client, while text lines from that client become scope selections. The control side fills
 * a queue element and posts a semaphore; the sender thread copies the element out, builds the
 * packet and sends it with no lock held. The accepting thread hands one shared connection to both
 * sender and receiver through replaceClient, the path by which a client is also dropped. The
 * sender and receiver threads start in their constructors, whereas the accepting thread waits for
 * start(). Shutdown relies on a stop flag that is set before the thread is woken.
 */
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"

namespace lowlevelinterface {

// Commands pass through raw slots of latestCommand_ by memcpy in setCommand and push, which is
// only valid for a trivially copyable type.
static_assert(std::is_trivially_copyable_v<RobotControlDataTx>);

// ---- cancellation -----------------------------------------------------------

CancellationWindow::CancellationWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_); }
CancellationWindow::~CancellationWindow() {
  int ignored = 0;
  // Puts back the state found on entry instead of forcing "disabled", so a window opened inside
  // another one does not close the outer one.
  pthread_setcancelstate(previous_, &ignored);
}

void disableCancellation() {
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
}

// If eventfd fails, fd_ is negative: signal and clear then do nothing and poll ignores the entry,
// so a waiting thread notices a stop only at its time-out or by cancellation.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}
// The event stays readable until clear() is called, because the waits never read it. A signal sent
// just before a thread starts waiting is therefore not lost.
void WakeEvent::signal() {
  const uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}
// One read resets the whole counter, however many signals were added. The descriptor is
// non-blocking, so clearing an event that was not signalled returns at once.
void WakeEvent::clear() {
  uint64_t value = 0;
  if (fd_ >= 0) (void)!::read(fd_, &value, sizeof value);
}

// The flag must be set before the wake call, or the woken thread could test the flag too early and
// go back to waiting. Polling lets the body finish by itself; cancellation is the fallback and
// takes effect only inside a CancellationWindow. The poll count is scaled by STOP_POLL_FACTOR, so
// 50 polls of 20 us give about 1 ms times that factor.
void stopThread(std::atomic<bool>& stopRequested, const std::atomic<bool>& running, utility::PThread& thread,
                int polls, uint32_t pollUs, void (*wake)(void*), void* context) {
  stopRequested.store(true);
  if (wake != nullptr) wake(context);
  // The wake above has already happened here, so stopping a thread that was not started can leave
  // its event signalled.
  if (!thread.isStarted() && !thread.isRunning()) return;
  // running may still be false because the body has not reached its first statements. No
  // cancellation is sent then; join waits until the body sees the flag at its first loop test.
  bool ended = !running.load();
  for (int i = 0; i < polls * utility::STOP_POLL_FACTOR && !ended; ++i) {
    ::usleep(pollUs);
    ended = !running.load();
  }
  if (!ended) thread.cancel();
  thread.join();
}

namespace {

// Waits up to timeoutMs for the descriptor to be readable (or a connection
// pending), or for the wake event; the one place these threads may be
// cancelled. > 0 readable, 0 time-out or woken, < 0 error.
int waitReadable(int fd, const WakeEvent& wake, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  int rc;
  {
    CancellationWindow window;
    rc = ::poll(p, 2, timeoutMs);
  }
  if (rc < 0) return errno == EINTR ? 0 : -1;
  // With a negative fd the function is a sleep that can be interrupted: poll skips such entries,
  // so only the wake event can end it early.
  if (fd < 0) return 0;
  // Errors and hang-ups count as readable so that the caller goes on to its read or accept and
  // learns of the failure there.
  return (p[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

// Runs its function when the scope ends, a cancellation's unwinding
// included.
template <class Fn>
class AtExit {
 public:
  // Objects are destroyed in reverse order, so a guard declared first in a body runs after the
  // later locals are gone.
  explicit AtExit(Fn fn) : fn_(fn) {}
  ~AtExit() { fn_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Fn fn_;
};

// Writes integers most significant byte first by shifting, so the result does not depend on the
// host's byte order: u16(0x1234) stores 12 34. There is no bounds check; the buffer must hold
// everything that is written.
class BigEndianWriter {
 public:
  explicit BigEndianWriter(uint8_t* out) : out_(out) {}
  void u8(uint8_t v) { out_[pos_++] = v; }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void f64(double v) {
    uint64_t bits;
    // Copies the bit pattern without converting the value; 1.0 goes out as 3F F0 followed by six
    // zero bytes.
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  size_t position() const { return pos_; }

 private:
  uint8_t* out_;
  size_t pos_ = 0;
};

}  // namespace

// The order of these calls is the wire format. Status fields take bytes 0 to 533, joint commands
// 534 to 768, and the cycle balance, safety mode, tool and cycle-count fields the remaining 69,
// which gives 838. Any added or widened field must be matched in LOGGER_PACKET_SIZE.
void buildLoggerPacket(const RobotControlDataRx& rx, const RobotControlDataTx& tx, uint8_t (&out)[LOGGER_PACKET_SIZE]) {
  BigEndianWriter w(out);
  w.u32(static_cast<uint32_t>(LOGGER_PACKET_SIZE));
  w.u8(LOGGER_PACKET_TYPE);
  w.u8(rx.joints[0].getByte(0));
  for (const auto& j : rx.joints) w.u8(j.getByte(1));
  for (const auto& j : rx.joints) w.u8(static_cast<uint8_t>(j.getWord(1)));
  for (const auto& j : rx.joints) w.u32(j.getWord(2));
  // Values are grouped by word, not by joint: word 3 of all six joints comes first, then word 4 of
  // all six. Words that hold floats keep their bit pattern.
  for (size_t word = 3; word <= 13; ++word)
    for (const auto& j : rx.joints) w.u32(j.getWord(word));
  // These four words are widened from float to double, so each takes 8 bytes: 4 words x 6 joints x
  // 8 = 192 bytes.
  for (size_t word = 14; word <= 17; ++word)
    for (const auto& j : rx.joints) w.f64(static_cast<double>(j.getFloat(word)));
  for (const auto& j : rx.joints) w.u32(j.getWord(18));
  for (const auto& j : rx.joints) w.u16(static_cast<uint16_t>(j.getWord(19)));
  w.u8(tx.joints[0].getByte(1));
  for (size_t byte = 2; byte <= 4; ++byte)
    for (const auto& j : tx.joints) w.u8(j.getByte(byte));
  for (size_t word = 2; word <= 10; ++word)
    for (const auto& j : tx.joints) w.u32(j.getWord(word));
  w.u16(rx.cycleBalance);
  // Only the low byte is sent; the default trailing value 11 goes out as 0B.
  w.u8(static_cast<uint8_t>(static_cast<uint32_t>(tx.trailing)));
  // The list order is the order on the wire, which differs from the word order in the record.
  for (size_t word : {3, 2, 4, 24, 25, 26, 27, 20, 21, 22, 23, 19}) w.u32(rx.tool.getWord(word));
  w.u32(rx.socCount);
  w.u16(rx.handOffStatus);
  for (size_t word : {16, 17, 18}) w.u32(rx.tool.getWord(word));
  if (w.position() != LOGGER_PACKET_SIZE) throw std::logic_error("logger packet layout");
}

// ---- sender -----------------------------------------------------------------

RobotControlDataSender::RobotControlDataSender() {
  latestCommand_.init(1, sizeof(RobotControlDataTx));
  thread_.init(&body_, utility::PThread::SCHEDULER_OTHER, 0, "RobotControlDataSender", 0x100000);
  thread_.start();
}

RobotControlDataSender::~RobotControlDataSender() { stop(); }

void RobotControlDataSender::stop() {
  stopThread(stopRequested_, running_, thread_, 50, 20,
             [](void* self) { static_cast<RobotControlDataSender*>(self)->semaphore_.post(); }, this);
}

void RobotControlDataSender::setConnection(ClientConnection connection) {
  utility::AutoLock lock(mutex_);
  // Must come before the move, which leaves the parameter null. The atomic copy lets the per-cycle
  // calls test for a client without taking the mutex.
  connected_.store(connection != nullptr);
  connection_ = std::move(connection);
}

bool RobotControlDataSender::hasConnection() { return connected_.load(); }

void RobotControlDataSender::setCommand(const RobotControlDataTx& command) {
  if (!hasConnection()) return;
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (!latestCommand_.getOutputBuffer(slot, data)) return;
  std::memcpy(data, &command, sizeof command);
  latestCommand_.releaseOutputBuffer(slot);
  // Set only after the slot has been released, so push does not look for a command before one has
  // been published.
  commandPublished_.store(true);
}

void RobotControlDataSender::push(const RobotControlDataRx& status) {
  if (!hasConnection()) return;
  int waiting = 0;
  // Up to 20 waiting posts are accepted; at 21 the new cycle is dropped and counted, and nothing
  // is posted. Records already queued are kept, so a slow client loses the newest cycles.
  if (semaphore_.getValue(waiting) == 0 && waiting > static_cast<int>(QUEUE_CAPACITY)) {
    const uint32_t behind = behindCount_.fetch_add(1) + 1;
    utility::log(utility::LOG_ERROR, "RobotControlData client is %u cycles behind", behind);
    return;
  }
  FIFOData_t* element = queue_.getEmpty();
  if (element != nullptr) {
    element->rx = status;
    // Queue elements are reused, so the old command is reset first. Until a command has been
    // published, the record carries the default one.
    element->tx.reset();
    utility::LockFreeOneToAny::Slot* slot = nullptr;
    void* data = nullptr;
    if (commandPublished_.load() && latestCommand_.getInputBuffer(slot, data)) {
      std::memcpy(&element->tx, data, sizeof element->tx);
      latestCommand_.releaseInputBuffer(slot);
    }
    queue_.pushFilled(element);
  }
  semaphore_.post();
}

void* RobotControlDataSender::run() { return loop(this); }

void* RobotControlDataSender::loop(void* context) {
  RobotControlDataSender* self = static_cast<RobotControlDataSender*>(context);
  return self->runLoop();
}

void* RobotControlDataSender::runLoop() {
  disableCancellation();
  running_.store(true);
  AtExit done([this] { running_.store(false); });
  while (!stopRequested_.load()) {
    int rc;
    {
      CancellationWindow window;
      rc = semaphore_.timedWait(100000);
    }
    if (rc != 0 || stopRequested_.load()) continue;
    FIFOData_t* element = queue_.popFilled();
    // push posts even when it found no empty element, so a post can arrive with no record behind
    // it.
    if (element == nullptr) {
      utility::log(utility::LOG_ERROR, "RobotControlDataSender could not pop from the buffer");
      continue;
    }
    // Copying to scratch_ lets the element return to the queue before the send, which may block on
    // a slow client.
    scratch_ = *element;
    queue_.release(element);
    buildLoggerPacket(scratch_.rx, scratch_.tx, packet_);
    ClientConnection connection;
    {
      utility::AutoLock lock(mutex_);
      // The shared pointer copy keeps the socket object alive during the send, while the mutex
      // stays free for setConnection.
      connection = connection_;
    }
    if (connection == nullptr) continue;
    try {
      connection->sendall(packet_, sizeof packet_);
    } catch (const net::SocketException& e) {
      utility::log(utility::LOG_INFO, "Robot control data client disconnected: %s", e.what());
      utility::AutoLock lock(mutex_);
      // A new client may have been installed while the send was failing; only the connection that
      // failed is dropped.
      if (connection_ == connection) {
        connection_.reset();
        connected_.store(false);
      }
    }
  }
  return nullptr;
}

// ---- receiver ---------------------------------------------------------------

RobotControlDataReceiver::RobotControlDataReceiver(DataSender* dataSender, uint32_t pollPeriodMs)
    : dataSender_(dataSender), pollPeriodMs_(pollPeriodMs) {
  thread_.init(&body_, utility::PThread::SCHEDULER_OTHER, 0, "RobotControlDataReceiver", 0x100000);
  thread_.start();
}

RobotControlDataReceiver::~RobotControlDataReceiver() { stop(); }

void RobotControlDataReceiver::stop() {
  stopThread(stopRequested_, running_, thread_, 50, 20,
             [](void* self) { static_cast<RobotControlDataReceiver*>(self)->wake_.signal(); }, this);
}

void RobotControlDataReceiver::setConnection(ClientConnection connection) {
  utility::AutoLock lock(mutex_);
  connection_ = std::move(connection);
}

void* RobotControlDataReceiver::run() { return loop(this); }

void* RobotControlDataReceiver::loop(void* context) {
  RobotControlDataReceiver* self = static_cast<RobotControlDataReceiver*>(context);
  return self->runLoop();
}

void* RobotControlDataReceiver::runLoop() {
  disableCancellation();
  running_.store(true);
  AtExit done([this] { running_.store(false); });
  while (!stopRequested_.load()) {
    poll();
    // Pauses between polls; stop() signals wake_ and so ends the pause at once.
    if (!stopRequested_.load()) waitReadable(-1, wake_, static_cast<int>(pollPeriodMs_));
  }
  return nullptr;
}

void RobotControlDataReceiver::poll() {
  ClientConnection connection;
  {
    utility::AutoLock lock(mutex_);
    connection = connection_;
  }
  if (connection == nullptr) return;
  try {
    const int rc = waitReadable(connection->getSocket().getFd(), wake_, 100);
    if (rc < 0) throw net::SocketException("RobotControlDataReceiver: poll failed");
    if (rc == 0 || stopRequested_.load()) return;
    std::string text;
    *connection >> text;  // an orderly close throws
    size_t start = 0;
    // Each piece handed on includes its '\n': for "a\nb\n" the first newline is at 1, so substr(0,
    // 2) is passed and the next search starts at 2.
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
      handleLine(text.substr(start, nl + 1 - start));
      start = nl + 1;
    }
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "RobotControlDataReceiver closed: %s", e.what());
    utility::AutoLock lock(mutex_);
    if (connection_ == connection) connection_.reset();
  }
}

// For "scope select [1,2,3,4]" the first blank splits off "scope", the second "select", and the
// rest is the argument text. A missing blank gives npos, which makes substr take the whole string.
// "scope select\n" is therefore rejected, since its second word still contains the newline.
void RobotControlDataReceiver::handleLine(const std::string& line) {
  const size_t blank1 = line.find(' ');
  const std::string first = line.substr(0, blank1);
  if (first != "scope") {
    utility::log(utility::LOG_INFO, "RobotControlDataReceiver: no match1 on %s", line.c_str());
    return;
  }
  const std::string rest = blank1 == std::string::npos ? std::string() : line.substr(blank1 + 1);
  const size_t blank2 = rest.find(' ');
  if (rest.substr(0, blank2) != "select") {
    utility::log(utility::LOG_INFO, "RobotControlDataReceiver: no match2 on %s", rest.c_str());
    return;
  }
  const std::string args = blank2 == std::string::npos ? std::string() : rest.substr(blank2 + 1);
  // Values not given stay 0: "[7]" sends 7,0,0,0, and a command without brackets sends four zeros.
  std::array<uint8_t, 4> values{};
  const size_t open = args.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : args.find(']', open + 1);
  if (close != std::string::npos) {
    size_t previous = open;
    for (size_t k = 0; k < values.size() && previous < close; ++k) {
      const size_t comma = args.find(',', previous + 1);
      // npos is the largest size_t, so a missing comma also selects the closing bracket. In
      // "[1,2,3,4]" the last item starts after the comma at 6 and ends at the bracket at 8;
      // previous then equals close and the loop ends. Items past the fourth are ignored.
      const size_t end = comma < close ? comma : close;
      const std::string text = args.substr(previous + 1, end - previous - 1);
      previous = end;
      int value = 0;
      try {
        // An empty item, as in "[1,,3]", throws and becomes 0; the remaining items are still read.
        value = std::stoi(text, nullptr, 10);
      } catch (const std::logic_error& e) {  // invalid_argument, out_of_range
        utility::log(utility::LOG_ERROR, "RobotControlDataReceiver: Trying to convert string '%s' to integer failed: %s",
                     text.c_str(), e.what());
        value = 0;
      }
      // Keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
      values[k] = static_cast<uint8_t>(value);
    }
  }
  sendScopeSelect(values);
}

void RobotControlDataReceiver::sendScopeSelect(const std::array<uint8_t, 4>& values) {
  if (dataSender_ == nullptr) return;
  const std::vector<uint8_t> payload{0x31, values[0], values[1], values[2], values[3]};
  dataSender_->sendSpecialCommandData(15, shared::device::DeviceAddress_t::DEVICE_2, payload);
}

// ---- logger -----------------------------------------------------------------

RobotControlDataLogger::RobotControlDataLogger(DataSender* dataSender)
    : RobotControlDataLogger(dataSender, Settings{}) {}

RobotControlDataLogger::RobotControlDataLogger(DataSender* dataSender, const Settings& settings)
    : settings_(settings), receiver_(dataSender, settings.commandPollPeriodMs) {
  thread_.init(this, utility::PThread::SCHEDULER_OTHER, 0, "ControlDataLogger", 0x100000);
}

// The accepting thread is stopped first so that it cannot install another client. Shutting the
// client down then releases a sender blocked in a send, before the member destructors join the
// sender and receiver threads.
RobotControlDataLogger::~RobotControlDataLogger() {
  stop();
  replaceClient(nullptr);
}

void RobotControlDataLogger::start() {
  // The flag starts out true and an earlier stop() leaves both flag and event set. Both must be
  // cleared before the thread starts, or it would end at once or its waits would return
  // immediately.
  stopRequested_.store(false);
  wake_.clear();
  thread_.start();
}

void RobotControlDataLogger::join() { thread_.join(); }

void RobotControlDataLogger::stop() {
  stopThread(stopRequested_, running_, thread_, 50, 20,
             [](void* self) { static_cast<RobotControlDataLogger*>(self)->wake_.signal(); }, this);
}

void RobotControlDataLogger::disconnect() { replaceClient(nullptr); }

// Sender and receiver get the new connection before the old one is shut down. When their calls on
// the old socket then fail, their comparison with connection_ no longer matches and the new client
// is kept. Locks are taken in the order clientMutex_, then the mutex_ of the sender or receiver.
void RobotControlDataLogger::replaceClient(ClientConnection connection) {
  utility::AutoLock lock(clientMutex_);
  sender_.setConnection(connection);
  receiver_.setConnection(connection);
  ClientConnection old = std::move(client_);
  client_ = std::move(connection);
  // The old client is shut down at once; its descriptor closes when the
  // last thread still using it lets go.
  if (old != nullptr) ::shutdown(old->getSocket().getFd(), SHUT_RDWR);
}

void* RobotControlDataLogger::run() {
  disableCancellation();
  running_.store(true);
  // Declared before the listener, so on exit the listener is destroyed first, then the client is
  // dropped, and running_ is cleared last.
  AtExit done([this] {
    replaceClient(nullptr);
    running_.store(false);
  });
  std::unique_ptr<net::ServerSocket> listener;
  try {
    // The listener logs every accepted client with its peer's address.
    listener = std::make_unique<net::ServerSocket>(true, "RobotControlDataLoggerServerSocket", settings_.port,
                                                   settings_.ipv4Address);
    listeningPort_.store(listener->getLocalPort());
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "RobotControlDataLogger::%s: cannot listen on port %u: %s", "run",
                 static_cast<unsigned>(settings_.port), e.what());
  }
  while (!stopRequested_.load()) {
    // A failed listen does not end the thread: it idles in waits of up to 1 s until stopped, and
    // isRunning() stays true.
    if (listener == nullptr) {
      waitReadable(-1, wake_, 1000);
      continue;
    }
    // Up to 1 s for a connection; a stop wakes the wait at once.
    const int rc = waitReadable(listener->getSocket().getFd(), wake_, 1000);
    if (rc <= 0) continue;
    // Uses the count before it is incremented, so the first client is #0; a failed accept leaves
    // the number for the next attempt.
    const std::string name = "RobotControlDataLoggerClientSocket #" + std::to_string(connectionCount_.load());
    auto connection = std::make_shared<net::ServerSocket>(true, name);
    try {
      listener->accept(connection.get());
    } catch (const net::SocketException& e) {
      utility::log(utility::LOG_ERROR, "RobotControlDataLogger::%s: %s", "run", e.what());
      continue;
    }
    // The connection's later texts (a failed send) name both ends.
    connection->getSocket().copyConnectionInfo(listener->getSocket());
    connectionCount_.fetch_add(1);
    replaceClient(std::move(connection));
  }
  return nullptr;
}

}  // namespace lowlevelinterface
