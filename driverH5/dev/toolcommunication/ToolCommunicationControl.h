#pragma once
// The tool's serial line as a pseudo-terminal. Programs on the controller
// open the terminal through its links (ToolLinkPaths); what they write is
// read from the master side in chunks of at most 1006 bytes and sent to the
// tool board (type 8 to 0x87: n as u16, then n bytes), paced to the tool's
// serial speed, and only while the tool's serial interface is on (mode 1;
// otherwise the bytes are read and discarded). Type-8 messages from the tool
// are written to the master raw (no echo, no line-ending translation).
//
// The links are made anew by each control and removed by its destructor
// only while they still name its own terminal, so a control that replaces
// an older one keeps its links when the older one goes. When no terminal can
// be opened, no link is made and the threads idle.
//
// Threads "ToolCommunicationControl" and "ToolCommunicationReceiver",
// SCHED_FIFO 50. Every wait, the pacing sleep included, is cut into pieces
// of at most 10 ms so that a stop ends them; a thread that does not end is
// cancelled as the last resort.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/socketbridge/IBridgeServer.h"
#include "driverH5/dev/toolcommunication/IToolSerialState.h"
#include "driverH5/dev/toolcommunication/ToolLinkPaths.h"
#include "utility/MessageQueue2.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace toolcommunication {

constexpr uint32_t TOOL_DATA_TYPE = 8;
constexpr uint8_t TOOL_NODE = 7;
constexpr uint8_t TOOL_DEVICE = 8;
constexpr size_t CHUNK_SIZE = 1006;
constexpr uint32_t QUEUE_SIZE = 100;
constexpr int WAITING_LIMIT = 100;
constexpr int32_t THREAD_PRIORITY = 50;

struct ToolDataMessage {
  uint16_t length = 0;
  uint8_t data[CHUNK_SIZE] = {};
};

// The pacing sleep, replaceable by tests: it is asked for the whole time and
// may end early when stop is set.
using PacingSleep = std::function<void(uint64_t microseconds, const std::atomic<bool>& stop)>;
// Sleeps in pieces of at most 10 ms, ending early on stop.
void sleepUnlessStopped(uint64_t microseconds, const std::atomic<bool>& stop);

// A type-8 message from the tool as queued data: n = min(announced n, 1006,
// the bytes carried). Returns the announced n.
uint16_t decodeToolData(const lowlevelinterface::serdes::Message& message, ToolDataMessage& out);

class ToolCommunicationReceiver : public dev::datadatareader::IDataDataSubscriber, public utility::Runnable {
 public:
  explicit ToolCommunicationReceiver(int masterFd);
  // Unsubscribes, stops and joins.
  ~ToolCommunicationReceiver() override;
  ToolCommunicationReceiver(const ToolCommunicationReceiver&) = delete;
  ToolCommunicationReceiver& operator=(const ToolCommunicationReceiver&) = delete;

  void parse(lowlevelinterface::serdes::Package& package) override;
  void* run() override;
  void start();
  void stop();
  void join();
  void writeMessage(const ToolDataMessage& message);
  bool isRunning() const { return running_.load(); }

 private:
  utility::Semaphore semaphore_{0};
  utility::MessageQueue2<ToolDataMessage> queue_{QUEUE_SIZE};
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  int masterFd_;
};

class ToolCommunicationControl : public utility::Runnable, public socketbridge::IBridgeServer {
 public:
  ToolCommunicationControl(lowlevelinterface::BasicDataSender& sender, dev::datadatareader::DataDataProvider* provider,
                           const IToolSerialState& tool, ToolLinkPaths paths = ToolLinkPaths{},
                           PacingSleep sleep = sleepUnlessStopped);
  ~ToolCommunicationControl() override;
  ToolCommunicationControl(const ToolCommunicationControl&) = delete;
  ToolCommunicationControl& operator=(const ToolCommunicationControl&) = delete;

  // The receiver, then the control's own thread.
  void start() override;
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  void join();
  void* run() override;

  void sendToTool(const uint8_t* bytes, size_t n);
  // Sleeps the time the tool needs to send n characters.
  void waitTransmitTime(size_t n);
  // Microseconds per character at these settings (0 for a baud rate of 0).
  static uint64_t characterTimeUs(const dev::ToolCommunicationSettings& settings);

  bool hasTerminal() const { return masterFd_ >= 0; }
  const std::string& getSlaveName() const { return slaveName_; }
  const ToolLinkPaths& getPaths() const { return paths_; }
  bool isRunning() const { return running_.load(); }
  // Bytes read from the terminal, sent or discarded.
  uint64_t getBytesRead() const { return bytesRead_.load(); }
  ToolCommunicationReceiver& getReceiver() { return *receiver_; }

 private:
  void setupPTY();
  void makeLink(const std::string& path);
  void removeOwnLink(const std::string& path);

  ToolLinkPaths paths_;
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  int masterFd_ = -1;
  int slaveFd_ = -1;
  std::string slaveName_;
  lowlevelinterface::BasicDataSender& sender_;
  const IToolSerialState& tool_;
  PacingSleep sleep_;
  bool baudWarned_ = false;  // control thread only
  std::atomic<uint64_t> bytesRead_{0};
  std::unique_ptr<ToolCommunicationReceiver> receiver_;
};

}  // namespace toolcommunication
