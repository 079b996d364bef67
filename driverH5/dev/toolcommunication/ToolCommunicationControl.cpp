/*
 * Bridges a pseudo-terminal and the tool's serial line, which is reached through bus messages.
 * Towards the terminal, parse decodes a message into a queue buffer and posts a semaphore, and the
 * receiver's thread writes the bytes to the terminal's master side. Towards the tool, the
 * control's thread polls the same master, sends what it reads as bus messages and waits as long as
 * the line needs for them. Programs open the slave side through two symbolic links. The control
 * opens the terminal before it builds the receiver, and closes it only after both threads have
 * been stopped.
 */
#include "driverH5/dev/toolcommunication/ToolCommunicationControl.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "driverH5/socketbridge/BusPayloadReader.h"
#include "utility/Log.h"

namespace toolcommunication {

namespace {
// Bounds how long the control thread can sit in poll before it looks at the stop flag again.
constexpr int POLL_MS = 100;
constexpr uint32_t BUSY_PAUSE_US = 1000;
constexpr uint32_t FULL_TERMINAL_PAUSE_US = 100;
constexpr uint64_t SLEEP_PIECE_US = 10000;
constexpr int STOP_POLLS = 50;
constexpr uint32_t STOP_POLL_US = 5000;
}  // namespace

// The default pacing sleep. It looks at the flag before each piece, so a stop is noticed after
// about 10 ms however long the wait: 25000 us is slept as 10000, 10000 and 5000.
void sleepUnlessStopped(uint64_t microseconds, const std::atomic<bool>& stop) {
  while (microseconds > 0 && !stop.load()) {
    const uint64_t piece = std::min(microseconds, SLEEP_PIECE_US);
    ::usleep(static_cast<useconds_t>(piece));
    microseconds -= piece;
  }
}

// ---- receiver -------------------------------------------------------------------

ToolCommunicationReceiver::ToolCommunicationReceiver(int masterFd)
    : IDataDataSubscriber({static_cast<int32_t>(TOOL_DATA_TYPE)}),
      thread_(this, utility::PThread::SCHEDULER_FIFO, THREAD_PRIORITY, "ToolCommunicationReceiver",
              socketbridge::BRIDGE_STACK_SIZE),
      masterFd_(masterFd) {}

// Unsubscribes first, so that no new message is handed to parse while the worker is being stopped.
ToolCommunicationReceiver::~ToolCommunicationReceiver() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  stop();
}

void ToolCommunicationReceiver::start() {
  stop_.store(false);
  thread_.start();
}

void ToolCommunicationReceiver::stop() {
  // The flag must be set before the post: the woken worker then sees it and leaves without taking
  // a message. Without the post it would sleep on until its timed wait ends.
  stop_.exchange(true);
  semaphore_.post();
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_, STOP_POLLS, STOP_POLL_US);
}

void ToolCommunicationReceiver::join() { thread_.join(); }

// The payload is a 16-bit byte count followed by the data. Returns the announced count, while
// out.length holds what was really copied, so the caller can tell when bytes are missing.
uint16_t decodeToolData(const lowlevelinterface::serdes::Message& message, ToolDataMessage& out) {
  const socketbridge::BusPayloadReader payload(message);
  const uint16_t announced = payload.u16(0);
  const uint32_t carried = payload.size() > 2 ? payload.size() - 2 : 0;
  // Bus padding can make the payload longer than the count, and a wrong count can exceed the
  // payload. Count 3 in an 8-byte payload copies 3 bytes; count 10 in the same payload copies the
  // 6 that are there.
  const uint32_t n = std::min<uint32_t>({announced, static_cast<uint32_t>(CHUNK_SIZE), carried});
  out.length = static_cast<uint16_t>(n);
  payload.copy(2, out.data, n);
  return announced;
}

void ToolCommunicationReceiver::parse(lowlevelinterface::serdes::Package& package) {
  int waiting = 0;
  semaphore_.getValue(waiting);
  // The semaphore's value is the number of messages not yet taken by the worker; beyond the limit
  // new ones are dropped.
  if (waiting > WAITING_LIMIT) return;  // the terminal is far behind
  ToolDataMessage* message = queue_.getEmpty();
  if (message != nullptr) {
    const uint16_t announced = decodeToolData(package.getMessage(), *message);
    // A short message is still queued with the bytes that did arrive.
    if (message->length < announced) {
      utility::log(utility::LOG_WARNING, "ToolCommunicationReceiver::%s: %u data bytes announced, %u written",
                   "parse", static_cast<unsigned>(announced), static_cast<unsigned>(message->length));
    }
    queue_.pushFilled(message);
  }
  // Posted also when no buffer was free: the worker then finds nothing.
  semaphore_.post();
}

void* ToolCommunicationReceiver::run() {
  running_.store(true);
  while (!stop_.load()) {
    // The timeout brings the loop back to the stop flag even when no message comes.
    if (semaphore_.timedWait(socketbridge::BRIDGE_LOOP_US) != 0) continue;
    if (stop_.load()) break;
    ToolDataMessage* queued = queue_.popFilled();
    if (queued == nullptr) {
      utility::log(utility::LOG_ERROR, "ToolCommunicationReceiver::%s could not pop from the buffer", "run");
      continue;
    }
    // Copied and released before writing, because writeMessage can retry for a long time on a full
    // terminal and would keep the buffer from parse.
    const ToolDataMessage message = *queued;
    queue_.release(queued);
    writeMessage(message);
  }
  running_.store(false);
  return nullptr;
}

// Writes the whole message, going on after partial writes. The master is non-blocking, so a full
// terminal gives EAGAIN and is retried until there is room or a stop; another error drops the
// rest.
void ToolCommunicationReceiver::writeMessage(const ToolDataMessage& message) {
  if (masterFd_ < 0) return;
  size_t written = 0;
  while (!stop_.load() && written < message.length) {
    const ssize_t n = ::write(masterFd_, message.data + written, message.length - written);
    if (n >= 1) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ::usleep(FULL_TERMINAL_PAUSE_US);
      continue;
    }
    utility::log(utility::LOG_WARNING, "ToolCommunicationReceiver::%s: Unable to write to master(err: %i)",
                 "writeMessage", errno);
    return;
  }
}

// ---- control --------------------------------------------------------------------

ToolCommunicationControl::ToolCommunicationControl(lowlevelinterface::BasicDataSender& sender,
                                                   dev::datadatareader::DataDataProvider* provider,
                                                   const IToolSerialState& tool, ToolLinkPaths paths,
                                                   PacingSleep sleep)
    : paths_(std::move(paths)),
      thread_(this, utility::PThread::SCHEDULER_FIFO, THREAD_PRIORITY, "ToolCommunicationControl",
              socketbridge::BRIDGE_STACK_SIZE),
      sender_(sender),
      tool_(tool),
      sleep_(sleep ? std::move(sleep) : PacingSleep(sleepUnlessStopped)) {
  // Must come before the receiver is built, which keeps its own copy of the descriptor. If no
  // terminal could be opened that copy is -1 and its messages are discarded.
  setupPTY();
  receiver_ = std::make_unique<ToolCommunicationReceiver>(masterFd_);
  if (provider != nullptr) provider->subscribe(receiver_.get());
}

// Both threads are stopped and the receiver is unsubscribed before the descriptors are closed;
// otherwise a late write could reach a descriptor number that has since been reused.
ToolCommunicationControl::~ToolCommunicationControl() {
  stop_.store(true);
  receiver_->stop();
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_, STOP_POLLS, STOP_POLL_US);
  receiver_.reset();
  removeOwnLink(paths_.firstLink);
  removeOwnLink(paths_.secondLink);
  if (slaveFd_ >= 0) ::close(slaveFd_);
  if (masterFd_ >= 0) ::close(masterFd_);
}

void ToolCommunicationControl::setupPTY() {
  int master = -1;
  int slave = -1;
  char name[PATH_MAX] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    utility::log(utility::LOG_ERROR, "ToolCommunicationControl::%s : Error: %s", "setupPTY", std::strerror(errno));
    return;  // no terminal: no links, and the threads idle
  }
  masterFd_ = master;
  // The slave end stays open here as well, so the master sees no hang-up when the last client
  // program closes the terminal.
  slaveFd_ = slave;
  ::fcntl(masterFd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slaveFd_, F_SETFD, FD_CLOEXEC);
  termios settings{};
  if (::tcgetattr(masterFd_, &settings) == 0) {
    // The line must carry binary data unchanged: ICRNL would turn carriage returns into newlines,
    // ISTRIP would cut the eighth bit and IXON would swallow the flow control bytes.
    settings.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_cflag |= CS8;
    // With ECHO on, data from the tool would come back on the master and be sent to the tool
    // again; ICANON would hold bytes back until a line ends.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    ::tcsetattr(masterFd_, TCSAFLUSH, &settings);
  }
  const int flags = ::fcntl(masterFd_, F_GETFL);
  // Without this a write to a full terminal would block and the receiver's thread could not see
  // its stop flag.
  if (flags >= 0) ::fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK);
  slaveName_ = name;
  // The device folder exists on the controller; beside an emulator's bus
  // folder it is made here.
  const size_t slash = paths_.firstLink.find_last_of('/');
  // Makes just the last folder of the path; a link directly under the root has its slash at 0 and
  // needs none. An existing folder makes mkdir fail harmlessly.
  if (slash != std::string::npos && slash > 0) ::mkdir(paths_.firstLink.substr(0, slash).c_str(), 0755);
  makeLink(paths_.firstLink);
  ::mkdir(paths_.linkFolder.c_str(), 0755);
  // Only into a real folder: a link planted in its place is not followed.
  struct stat folder {};
  if (::lstat(paths_.linkFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    utility::log(utility::LOG_WARNING, "ToolCommunicationControl::%s : %s is not a folder; no link in it", "setupPTY",
                 paths_.linkFolder.c_str());
    // The first link is already in place, so the terminal can still be reached through it.
    return;
  }
  makeLink(paths_.secondLink);
}

void ToolCommunicationControl::makeLink(const std::string& path) {
  ::unlink(path.c_str());
  // symlink does not replace an existing entry, hence the unlink before it. A failure is only
  // logged and the terminal keeps running.
  if (::symlink(slaveName_.c_str(), path.c_str()) != 0) {
    utility::log(utility::LOG_WARNING, "ToolCommunicationControl::%s : Cannot link %s to %s: %s", "setupPTY",
                 path.c_str(), slaveName_.c_str(), std::strerror(errno));
  }
}

void ToolCommunicationControl::removeOwnLink(const std::string& path) {
  if (slaveName_.empty()) return;
  char target[PATH_MAX] = {};
  // readlink adds no terminating zero, so the target is compared by the returned length.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  // A link that names another terminal belongs to a newer control.
  if (n > 0 && slaveName_ == std::string(target, static_cast<size_t>(n))) ::unlink(path.c_str());
}

void ToolCommunicationControl::start() {
  receiver_->start();
  stop_.store(false);
  thread_.start();
}

// Ends both threads but leaves the terminal, its links and the subscription in place; those go
// with the destructor.
void ToolCommunicationControl::stop() {
  stop_.store(true);
  receiver_->stop();
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_, STOP_POLLS, STOP_POLL_US);
}

void ToolCommunicationControl::join() { thread_.join(); }

// Uses the layout decodeToolData reads: a 16-bit count, then the bytes. The count lets the other
// end tell data from padding.
void ToolCommunicationControl::sendToTool(const uint8_t* bytes, size_t n) {
  lowlevelinterface::RobotDataData message(TOOL_NODE, TOOL_DEVICE, TOOL_DATA_TYPE);
  message.write(static_cast<uint16_t>(n));
  message.writeBytes(bytes, n);
  sender_.transmitPacket(message);
}

// Start bit, eight data bits and one stop bit make 10; parity and a second stop bit add one each.
// 115200 baud without parity gives 86 us (86.8 cut down), 9600 baud with parity and two stop bits
// 1250 us.
uint64_t ToolCommunicationControl::characterTimeUs(const dev::ToolCommunicationSettings& settings) {
  if (settings.baudRate <= 0) return 0;
  int bits = 10;
  if (settings.parity != 0) ++bits;
  if (settings.stopBits == 2) ++bits;
  return static_cast<uint64_t>(static_cast<double>(bits) * 1e6 / static_cast<double>(settings.baudRate));
}

// Holds back the next read until the line has had time to send this chunk: 100 bytes at 115200
// baud wait 8600 us. With no usable baud rate there is no wait, and the warning is logged once.
void ToolCommunicationControl::waitTransmitTime(size_t n) {
  const dev::ToolCommunicationSettings settings = tool_.getSerialSettings();
  if (settings.baudRate <= 0) {
    if (!baudWarned_)
      utility::log(utility::LOG_WARNING, "ToolCommunicationControl::%s : Baud rate %i; data is sent unpaced",
                   "waitTransmitTime", static_cast<int>(settings.baudRate));
    baudWarned_ = true;
    return;
  }
  sleep_(characterTimeUs(settings) * n, stop_);
}

void* ToolCommunicationControl::run() {
  running_.store(true);
  uint8_t chunk[CHUNK_SIZE];
  while (!stop_.load()) {
    if (masterFd_ < 0) {
      ::usleep(socketbridge::BRIDGE_LOOP_US);
      continue;
    }
    pollfd p{masterFd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, POLL_MS);
    // Covers the timeout and an interrupted poll alike; both go back to the stop flag.
    if (rc <= 0) continue;
    if ((p.revents & POLLIN) == 0) {
      utility::log(utility::LOG_WARNING, "ToolCommunicationControl::%s : Event %i", "run",
                   static_cast<int>(p.revents));
      ::usleep(static_cast<useconds_t>(SLEEP_PIECE_US));  // no spinning on a hang-up
      continue;
    }
    while (!stop_.load() && tool_.isTransmitBusy()) ::usleep(BUSY_PAUSE_US);
    const ssize_t n = ::read(masterFd_, chunk, sizeof chunk);
    if (stop_.load() || n <= 0) continue;
    // With the serial interface off the bytes are still taken from the terminal, so old input does
    // not pile up and go out once it is switched on.
    if (tool_.getCommunicationMode() == 1) {
      sendToTool(chunk, static_cast<size_t>(n));
      waitTransmitTime(static_cast<size_t>(n));
    }  // otherwise read and discarded
    // Counts discarded bytes too, and adds sent ones only after their pacing wait.
    bytesRead_.fetch_add(static_cast<uint64_t>(n));
  }
  running_.store(false);
  return nullptr;
}

}  // namespace toolcommunication
