#pragma once
// The other side of the FPGA bridge's character devices, for tests and for
// running the controller on a machine without the hardware.
//
// The emulator creates a bus directory with the eight devices the controller
// opens: six named pipes for the byte streams (robot_ctrl_us/_ds, data_us/_ds,
// pdata_us/_ds; _us flows to the controller, _ds from it) and two regular
// 64-byte files for the register spaces (status, config). It keeps every
// pipe open read-write on its own side, so the controller's blocking opens
// return at once and its reads never see end of file unless a fault asks for
// it. Everything it created is removed when it is destroyed.
//
// It plays the FPGA's 1 ms cycle: each cycle one control frame goes up on
// robot_ctrl_us (header data = the start-of-cycle count, little-endian, then
// one status package per joint and one for the tool). Free-running mode sends
// a frame every millisecond on its own thread; lockstep mode sends one per
// step() call. A reader thread decodes what the controller writes down (the
// command frames and the single messages of the data channels) with the
// emulator's own wire code, keeps the last ones for inspection, and hands
// them to the attached board models.
//
// Writes up-stream never block: when the controller does not read and the
// pipe is full, the stale bytes in the pipe are discarded first (and
// counted), so a controller that opens late sees recent cycles.
//
// A watcher thread plays the host side of an FPGA reset: the controller's
// kernel operations for a bus directory other than the real one write
// request files into "<directory>/.kernelops/" (see platform/kernelops);
// the emulator takes each one (removes the file) and follows it: a PCI
// remove or a module unload unplugs the devices, a PCI rescan plugs them
// again (after a settable number of rescans, or never). The same
// thread watches the config register space and hands every change to the
// board models (encoder configuration, fan speed).
//
// Scenario API for tests (kept stable; the board behaviour on top of it is
// platform::vkbus::ArmBoards in BoardModels.h):
//   cycle       step(), stepAndWaitForAnswer(), waitForCommandFrames(), waitFor()
//   up-stream   setJointStatus(), setToolStatus(), sendMessage(), sendRawBytes()
//   faults      skipCycles(), stallFor(), dropStatus(), corruptNextFrame(),
//               corruptNextStatus(), corruptNextMessage(),
//               injectGarbageBeforeNextFrame(), breakChannel()/restoreChannel(),
//               unplugDevices()/plugDevices(), setRescansToReplug()
//   inspection  lastCommands(), receivedMessages(), answeredFrames(),
//               extraCommandFrames(), kernelRequests(), register spaces
//
// Lockstep: step() sends frame k; the first command frame decoded after it
// is the answer to frame k, unless its joint commands carry the packet
// counter of the answer to frame k - 1 (a runtime command of the last
// cycle, late). Further command frames before the next step (the
// controller also writes one per runtime command and one on hold) are
// counted as extra and answer nothing; an answer is counted once the board
// models have taken it. Before it sends frame k + 1, step() lets the reader
// drain what the controller has already written.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vkbus_emulator/Wire.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace platform {
namespace vkbus {

enum class Channel { RobotControl, Data, PriorityData };
const char* channelName(Channel channel);

// Device names inside the bus directory.
constexpr const char* STATUS_DEVICE = "status";
constexpr const char* CONFIG_DEVICE = "config";
constexpr const char* ROBOT_CONTROL_UP = "robot_ctrl_us";
constexpr const char* ROBOT_CONTROL_DOWN = "robot_ctrl_ds";
constexpr const char* DATA_UP = "data_us";
constexpr const char* DATA_DOWN = "data_ds";
constexpr const char* PRIORITY_DATA_UP = "pdata_us";
constexpr const char* PRIORITY_DATA_DOWN = "pdata_ds";
constexpr size_t REGISTER_SPACE_SIZE = 64;
// The lock file an emulator holds (flock) while it serves the directory.
constexpr const char* LOCK_FILE = ".vkbus-emulator.lock";

// A package decoded from a down-stream stream.
struct ReceivedMessage {
  Channel channel = Channel::Data;
  DecodedPackage package;
};

// One decoded command slot of the cyclic exchange.
struct JointCommandSlot {
  bool received = false;  // a joint command with a correct CRC arrived in this frame
  bool crcError = false;  // a message for this joint arrived, but its CRC was wrong
  uint8_t packageDestination = 0;
  // Addressed to the joint's network id; false: sent to 0x0E (not addressed).
  bool addressed() const { return received && packageDestination != UNADDRESSED_JOINT_DESTINATION; }
  JointCommand command;  // last good command; kept over a frame without one
};

struct ToolCommandSlot {
  bool received = false;
  bool crcError = false;
  uint8_t packageDestination = 0;
  ToolCommand command;
};

struct CommandFrame {
  uint64_t sequence = 0;  // 1 for the first command frame decoded
  Bytes headerData;
  std::array<JointCommandSlot, 6> joints;
  ToolCommandSlot tool;
  std::vector<DecodedPackage> packages;  // every nested package, in order
  uint32_t crcErrors = 0;                // nested messages with a wrong CRC
  uint32_t unknownMessages = 0;          // good messages that are no joint or tool command
  bool malformed = false;                // nested content not a clean run of packages
};

// Where board models send their up-stream messages.
class UpstreamSink {
 public:
  virtual ~UpstreamSink() = default;
  // A message on the data or priority channel; the package addresses come
  // from the message addresses and the emulator's network map.
  virtual bool sendMessage(Channel channel, const BusMessage& message) = 0;
  // The same with an explicit package source address (a board in its boot
  // loader, or a device answering by network address, names itself by
  // network id rather than through the node map).
  virtual bool sendMessageFrom(Channel channel, uint8_t packageSource, const BusMessage& message) = 0;
  // A write into the status register space (advanced inputs, counters);
  // false while the devices are unplugged.
  virtual bool writeStatus(size_t offset, const Bytes& data) = 0;
};

// What a board model sees. Every call is made with the emulator's model
// lock held, so a model needs no lock of its own; calls come from the cycle
// thread (onCycle) and the reader thread (the others).
class BoardModel {
 public:
  virtual ~BoardModel() = default;
  // Before each control frame goes up: `statuses` holds the status messages
  // the emulator prepared (one per joint and the tool unless dropped); the
  // model may change, add or remove entries.
  virtual void onCycle(uint32_t socCount, std::vector<BusMessage>& statuses, UpstreamSink& upstream) {
    (void)socCount, (void)statuses, (void)upstream;
  }
  virtual void onCommandFrame(const CommandFrame& frame, UpstreamSink& upstream) { (void)frame, (void)upstream; }
  // A single message with a correct CRC from the data or priority channel
  // (corrupt ones are only recorded, as a board would drop them).
  virtual void onMessage(const ReceivedMessage& message, UpstreamSink& upstream) { (void)message, (void)upstream; }
  // The controller changed the config register space (`space` holds all 64
  // bytes; `offset`, `size` the first changed byte and the changed span).
  virtual void onConfigWrite(const Bytes& space, size_t offset, size_t size) { (void)space, (void)offset, (void)size; }
  // The devices were unplugged (FPGA reset) or plugged again.
  virtual void onPlugChange(bool plugged) { (void)plugged; }
};

class BusEmulator : private UpstreamSink {
 public:
  enum class Mode { Lockstep, FreeRunning };

  struct Options {
    Mode mode = Mode::Lockstep;
    std::chrono::microseconds cyclePeriod{1000};
    // Received single messages kept per channel for inspection.
    size_t keptMessages = 256;
    // How long step() waits for the reader to drain the command channel
    // before it sends the next frame.
    std::chrono::microseconds drainTime{2000};
    // Watch "<directory>/.kernelops/" and the config register space.
    bool watchControlFiles = true;
  };

  // Creates the bus directory (and missing parents) and the devices, opens
  // the pipes and starts the reader thread; in free-running mode also the
  // cycle thread. The directory is locked (LOCK_FILE) while the emulator
  // lives; devices left by an emulator that no longer holds it are removed
  // first. Throws std::runtime_error when another emulator serves the
  // directory, when a device name is taken by something else, or when a
  // device cannot be created.
  explicit BusEmulator(std::string directory);
  BusEmulator(std::string directory, Options options);
  ~BusEmulator() override;

  BusEmulator(const BusEmulator&) = delete;
  BusEmulator& operator=(const BusEmulator&) = delete;

  // The directory with a trailing '/', as the controller expects it.
  const std::string& directory() const { return directory_; }
  std::string devicePath(const char* name) const { return directory_ + name; }
  Mode mode() const { return options_.mode; }

  void addBoardModel(std::shared_ptr<BoardModel> model);

  // ---- Cycle --------------------------------------------------------------
  // Lockstep: runs one cycle on the caller's thread (sends one control
  // frame). Throws std::logic_error in free-running mode.
  void step();
  // step(), then waits until the answer to this frame arrived (the first
  // command frame after it); false after the timeout.
  bool stepAndWaitForAnswer(std::chrono::milliseconds timeout);
  // Waits until more than `count` command frames have been decoded.
  bool waitForCommandFrames(uint64_t count, std::chrono::milliseconds timeout);
  // Control frames answered by a command frame; command frames that came
  // after the answer of their frame (drained, answering nothing); frames
  // whose stepAndWaitForAnswer timed out.
  uint64_t answeredFrames() const { return answered_.load(); }
  uint64_t extraCommandFrames() const { return extraCommandFrames_.load(); }
  uint64_t unansweredSteps() const { return unansweredSteps_.load(); }

  // Bounded wait on a condition, polled every millisecond.
  static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // ---- Up-stream status -----------------------------------------------------
  // The status a joint (node 1..6) or the tool reports every cycle until
  // changed; all fields are zero at start.
  void setJointStatus(int node, const JointStatus& status);
  void setToolStatus(const ToolStatus& status);
  // Node ids to network ids used for package addresses (index node 0..15,
  // -1: unmapped). Default: base filter board 11 -> 1, joints 1..6 -> 2..7,
  // tool 7 -> 8, nodes 0, 13, 14, 15 to themselves.
  void setNetworkMap(const std::array<int8_t, 16>& nodeToNetwork);
  std::array<int8_t, 16> networkMap() const;

  // Up-stream single message on the data or priority channel (not on the
  // robot-control channel). False when the emulator dropped it (no network
  // id for its source node, message too large for the channel, write fault).
  bool sendMessage(Channel channel, const BusMessage& message) override;
  // Raw bytes on an up-stream pipe (garbage, broken frames).
  bool sendRawBytes(Channel channel, const Bytes& bytes);

  // ---- Faults ---------------------------------------------------------------
  // The next control frame goes up with one byte of its frame CRC flipped.
  void corruptNextFrame();
  // In the next control frame the status message of `node` has a wrong
  // message CRC (the frame CRC is right).
  void corruptNextStatus(int node);
  // The next up-stream single message on `channel` gets a wrong message CRC.
  void corruptNextMessage(Channel channel);
  // Bytes sent just before the next control frame.
  void injectGarbageBeforeNextFrame(const Bytes& garbage);
  // The next k cycles are lost: the start-of-cycle count of the next frame
  // sent is k higher. In free-running mode nothing goes up for k cycles.
  void skipCycles(uint32_t k);
  // Free-running mode: nothing goes up for `duration` (a long gap in the
  // bus, as when the FPGA stalls); the start-of-cycle count runs on, so the
  // first frame after the gap jumps by the cycles the gap lasted.
  void stallFor(std::chrono::milliseconds duration);
  // The status of `node` (1..7) is missing from the next n control frames.
  void dropStatus(int node, uint32_t n);
  // Closes the emulator's ends of the channel's two pipes: the controller's
  // reader then sees end of file, its writer EPIPE (once it has no other
  // reader). restoreChannel opens them again.
  void breakChannel(Channel channel);
  void restoreChannel(Channel channel);
  // The FPGA leaving and coming back (a PCI remove and rescan): unplug
  // closes and removes all eight devices (the directory stays), plug creates
  // them afresh (register spaces zeroed). Safe from any thread.
  void unplugDevices();
  void plugDevices();
  bool pluggedIn() const { return plugged_.load(); }
  // Rescans a reset needs before the devices come back (default 1; 0: they
  // never come back, as with a dead FPGA).
  void setRescansToReplug(uint32_t rescans);
  // Control-file requests seen by the watcher, in order ("sysfs_remove",
  // "sysfs_rescan", "unload_xillybus_pcie", ...).
  std::vector<std::string> kernelRequests() const;

  // ---- Inspection -----------------------------------------------------------
  CommandFrame lastCommands() const;
  uint64_t commandFrameCount() const;
  std::vector<ReceivedMessage> receivedMessages(Channel channel) const;
  uint64_t receivedMessageCount(Channel channel) const;
  // Single messages written up-stream on a channel (sendMessage and the
  // board models).
  uint64_t sentMessageCount(Channel channel) const;
  void clearReceivedMessages();
  uint32_t socCount() const;      // count of the last control frame sent
  uint64_t framesSent() const;    // control frames sent
  uint64_t skippedDownstreamBytes(Channel channel) const;  // bytes the decoder skipped
  uint64_t discardedUpstreamBytes() const;  // stale bytes discarded from full pipes

  // ---- Register spaces ------------------------------------------------------
  // The status space is what the controller reads; the config space what it
  // writes. Offsets and sizes beyond the 64 bytes throw std::out_of_range.
  void writeStatusRegister(size_t offset, const Bytes& data);
  Bytes readConfigRegister(size_t offset, size_t size) const;
  Bytes readStatusRegister(size_t offset, size_t size) const;
  // The config space as the watcher last saw it, and how many changes it saw.
  Bytes watchedConfigSpace() const;
  uint64_t configChanges() const { return configChanges_.load(); }
  // Runs `fn` with the board models' lock held: a test can change a model's
  // state consistently between two callbacks.
  void withModels(const std::function<void()>& fn);

 private:
  struct Stream;
  struct LoopBody;

  bool sendMessageFrom(Channel channel, uint8_t packageSource, const BusMessage& message) override;
  bool writeStatus(size_t offset, const Bytes& data) override;
  bool sendPackage(Channel channel, int packageSource, const BusMessage& message);

  void createDevices();
  void takeOverDirectory();
  void releaseDirectory();
  void createDeviceFiles();
  void removeDeviceFiles();
  void removeDevices();
  void waitForReaderPass();
  void openPipe(Stream& stream);
  void closePipe(Stream& stream);
  Stream& upStream(Channel channel);
  Stream& downStream(Channel channel);
  bool writeUp(Stream& stream, const uint8_t* data, size_t size);
  void runCycle();
  void readerLoop();
  void freeRunLoop();
  void watchLoop();
  void handleControlFile(const std::string& name);
  void watchControlDirectory(bool follow);
  std::vector<std::string> requestFiles() const;
  void removeRequestFiles();
  void checkConfigSpace();
  void drainCommandChannel();
  void handleDownstream(Stream& stream, const uint8_t* data, size_t size);
  void handleCommandFrame(const DecodedFrame& frame);
  void handleDataFrame(Channel channel, const DecodedFrame& frame);
  void wakeReader();
  int8_t networkIdOf(uint8_t node) const;
  Bytes registerRead(const char* name, size_t offset, size_t size) const;

  std::string directory_;
  Options options_;
  std::vector<std::string> createdDirectories_;  // deepest last
  std::vector<std::string> createdFiles_;
  std::string lockPath_;
  int lockFd_ = -1;  // holds the directory's lock

  std::vector<std::unique_ptr<Stream>> streams_;  // 3 up, then 3 down
  int wakeFd_ = -1;                               // eventfd that wakes the reader thread
  std::atomic<bool> stopping_{false};

  mutable utility::Mutex stateMutex_;  // everything below unless noted
  std::array<JointStatus, 6> jointStatus_{};
  ToolStatus toolStatus_{};
  std::array<int8_t, 16> nodeToNetwork_{};
  std::array<uint32_t, 8> dropStatus_{};  // index node 1..7
  bool corruptNextFrame_ = false;
  int corruptStatusNode_ = 0;
  std::array<bool, 3> corruptNextMessage_{};
  Bytes garbage_;
  uint32_t pendingSkip_ = 0;
  std::chrono::steady_clock::time_point stallUntil_{};
  uint32_t soc_ = 0;
  uint64_t framesSent_ = 0;
  CommandFrame lastCommands_;
  std::array<std::deque<ReceivedMessage>, 3> received_;
  std::array<uint64_t, 3> receivedCount_{};

  utility::Mutex modelMutex_;  // board models and their calls
  std::vector<std::shared_ptr<BoardModel>> models_;

  utility::Mutex cycleMutex_;  // one cycle at a time
  mutable utility::Mutex plugMutex_;  // unplug and plug, one at a time
  std::atomic<bool> plugged_{true};
  uint32_t rescansToReplug_ = 1;  // plugMutex_
  uint32_t rescansSeen_ = 0;      // plugMutex_, since the last unplug
  std::vector<std::string> kernelRequests_;  // plugMutex_
  std::string controlDirectory_;
  int inotifyFd_ = -1;
  int busWatch_ = -1;      // the bus directory, for the control directory's creation
  int controlWatch_ = -1;  // watcher thread after construction
  Bytes configSpace_ = Bytes(REGISTER_SPACE_SIZE, 0);  // watcher thread; copy under stateMutex_
  Bytes configSeen_ = Bytes(REGISTER_SPACE_SIZE, 0);   // stateMutex_
  std::atomic<uint64_t> configChanges_{0};
  std::atomic<bool> awaitingAnswer_{false};
  // The packet counter of the last answer's joint commands; -1: none yet,
  // or the frame before the last one went unanswered.
  std::atomic<int> lastAnswerCounter_{-1};
  std::atomic<uint64_t> answered_{0};
  std::atomic<uint64_t> extraCommandFrames_{0};
  std::atomic<uint64_t> unansweredSteps_{0};
  std::atomic<bool> readerBusy_{false};
  std::atomic<uint64_t> commandFrames_{0};
  std::array<std::atomic<uint64_t>, 3> sentMessages_{};
  std::atomic<uint64_t> discardedUpstream_{0};
  std::atomic<uint64_t> readerPasses_{0};  // reader loop iterations begun

  std::unique_ptr<LoopBody> readerBody_;
  utility::PThread readerThread_;
  std::unique_ptr<LoopBody> freeRunBody_;
  utility::PThread freeRunThread_;
  std::unique_ptr<LoopBody> watchBody_;
  utility::PThread watchThread_;
};

}  // namespace vkbus
}  // namespace platform
