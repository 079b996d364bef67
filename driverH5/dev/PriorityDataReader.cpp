/*
 * Runs a two-level loop on its own thread: the outer level opens the receiver and retries until
 * that works, the inner one receives a package, converts it into the reused message_ and passes it
 * to parse, which calls the board directly on this thread. An exception in the inner level closes
 * the receiver and drops back to the outer one. stop() and run() share two flags: stopRequested_
 * asks for the end, running_ reports it.
 */
#include "driverH5/dev/PriorityDataReader.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "driverH5/socketbridge/IProfiSafeBridge.h"
#include "utility/Log.h"

namespace dev {

namespace {

// Routing of the priority channel: (source node, type) to its board.
constexpr uint8_t SCB_NODE = 0;
// A type number counts only together with its node: type 3 from node 0 is board status, while type
// 3 from node 7 matches no route.
constexpr uint32_t SCB_STATUS_TYPE = 3;
constexpr uint32_t PROFISAFE_TYPE = 199;
constexpr uint8_t TOOL_NODE = 7;
constexpr uint32_t TOOL_STATUS_TYPE = 7;
constexpr uint8_t BFB_NODE = 11;
constexpr uint32_t BFB_STATUS_TYPE = 9;
constexpr uint8_t TP_NODE = 13;
constexpr uint32_t TP_STATUS_TYPE = 5;
constexpr uint8_t IMMI_NODE = 14;
constexpr uint32_t IMMI_STATUS_TYPE = 12;

}  // namespace

PriorityDataReader::PriorityDataReader(lowlevelinterface::DataReceiver* receiver, TP* teachPendant, SCB* scb,
                                       IMMI* immi, BaseFilterBoard* baseFilterBoard, Tool* tool,
                                       profisafebridge::Sender* profiSafeSender)
    : thread_(this, utility::PThread::SCHEDULER_FIFO, PRIORITY, "PriorityDataReader", STACK_SIZE),
      receiver_(receiver),
      teachPendant_(teachPendant),
      scb_(scb),
      immi_(immi),
      baseFilterBoard_(baseFilterBoard),
      tool_(tool),
      profiSafeSender_(profiSafeSender) {}

PriorityDataReader::~PriorityDataReader() {
  stop();
  thread_.join();
}

void PriorityDataReader::start() {
  // Cleared before the thread starts; in the other order run could still see an earlier stop
  // request and leave at once.
  stopRequested_.store(false);
  thread_.start();
}

void PriorityDataReader::join() { thread_.join(); }

void PriorityDataReader::stop() {
  stopRequested_.store(true);
  // The budget is 50 * 40 us = 2 ms, twice the 1 ms receive slice, so a thread that is merely
  // waiting for a frame normally ends by itself.
  for (int i = 0; i < STOP_POLLS && running_.load(); ++i) usleep(STOP_POLL_US);
  if (running_.load() && thread_.isRunning()) {
    // Still inside a wait after 2 ms: only the timed wait is cancellable.
    thread_.cancel();
    thread_.join();
    // A cancelled run never reaches its own closing lines, so the flag and the receiver are
    // settled here, after the join, when the thread can no longer be using them.
    running_.store(false);
    if (receiver_ != nullptr) receiver_->close();
  }
}

void* PriorityDataReader::run() {
  lowlevelinterface::disableCancellation();
  running_.store(true);
  std::string lastError;
  lowlevelinterface::serdes::Package package;
  while (!stopRequested_.load()) {
    if (receiver_ == nullptr) break;
    try {
      // Opening may block (a pipe without writer): cancellable, no lock held.
      lowlevelinterface::CancellationWindow window;
      receiver_->open();
    } catch (const std::exception& e) {
      // Only the latest text is remembered, and both catch blocks share it: failures A, A, B, A
      // are logged as A, B, A.
      if (lastError != e.what()) {
        utility::log(utility::LOG_ERROR, "PriorityDataReader::%s: PriorityDataReader is not able to connect: %s", "run",
                     e.what());
        lastError = e.what();
      }
      usleep(CONNECT_RETRY_US);
      continue;
    }
    try {
      while (!stopRequested_.load()) {
        message_.rewind();
        int received = 0;
        {
          lowlevelinterface::CancellationWindow window;
          received = receiver_->receive(package, RECEIVE_SLICE_MS);
        }
        // Any other result leaves message_ unparsed and goes back to the test of the stop flag.
        if (received == 1) {
          package.getMessage().copyToRobotDataData(message_);
          parse(message_);
        }
      }
    } catch (const std::exception& e) {
      // setQuiet silences this text only; failures to open are still logged.
      if (!quiet_.load() && lastError != e.what()) {
        utility::log(utility::LOG_ERROR, "PriorityDataReader::%s: PriorityDataReader lost connection: %s", "run",
                     e.what());
        lastError = e.what();
      }
      // Closing makes the outer loop open the device anew. An exception thrown by a board handler
      // inside parse also ends up here, not just one from the receiver.
      receiver_->close();
      usleep(REOPEN_DELAY_US);
    }
  }
  // Done before running_ turns false, so a stop() that sees the flag drop knows the states are
  // cleared and the receiver is closed.
  if (scb_ != nullptr) scb_->clearStates();
  if (receiver_ != nullptr) receiver_->close();
  running_.store(false);
  return nullptr;
}

void PriorityDataReader::parse(const lowlevelinterface::RobotDataData& message) {
  const uint8_t node = message.getSourceNode();
  const uint32_t type = message.getType();
  if (node == SCB_NODE && type == SCB_STATUS_TYPE && scb_ != nullptr) {
    scb_->parse(&message);
  } else if (node == SCB_NODE && type == PROFISAFE_TYPE && profiSafeSender_ != nullptr) {
    profiSafeSender_->push(message);
  } else if (node == TOOL_NODE && type == TOOL_STATUS_TYPE && tool_ != nullptr) {
    tool_->parsePriorityStatus(message);
  } else if (node == BFB_NODE && type == BFB_STATUS_TYPE && baseFilterBoard_ != nullptr) {
    baseFilterBoard_->parse(message);
  } else if (node == TP_NODE && type == TP_STATUS_TYPE && teachPendant_ != nullptr) {
    teachPendant_->parse(message);
  } else if (node == IMMI_NODE && type == IMMI_STATUS_TYPE && immi_ != nullptr) {
    immi_->parse(message);
  } else {
    // Source device and node are printed as adjacent hex digits: device 1 with node 13 shows as
    // "1D", and type 199 as "C7".
    utility::log(
        utility::LOG_INFO, "PriorityDataReader::%s: Unhandled package(len: %02X, dst: %02X, src: %X%X, type: %02X)",
        "parse", static_cast<unsigned>(message.getLength()), static_cast<unsigned>(message.getDestinationAddress()),
        static_cast<unsigned>(message.getSourceDevice()), static_cast<unsigned>(node), static_cast<unsigned>(type));
  }
}

}  // namespace dev
