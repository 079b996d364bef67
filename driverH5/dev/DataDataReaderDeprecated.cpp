/*
 * Runs a receive thread that opens the data channel, reads one package at a time, settles the node
 * id of its message and passes it to the provider, with boot loader messages branched off before
 * that. An outer loop in run() opens the channel and an inner one receives; an exception in the
 * inner loop closes the channel and leads back to opening. Stopping rests on two flags: stop()
 * sets the request and watches running_, which run() clears as its last act. The thread reuses a
 * single package, so its content holds only until the next pass.
 */
#include "driverH5/dev/DataDataReaderDeprecated.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/IParser.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "utility/Log.h"

namespace dev {

namespace {

// A board in its boot loader, or a device answering by network address,
// names itself by network id: node 15, or device 1 (a board's FPGA).
constexpr uint8_t NETWORK_ADDRESSED_NODE = 15;
constexpr uint8_t FPGA_DEVICE = 1;

}  // namespace

DataDataReader::DataDataReader(lowlevelinterface::DataReceiver* receiver, datadatareader::DataDataProvider* provider,
                               const lowlevelinterface::INetworkMap* networkMap)
    : receiver_(receiver),
      provider_(provider),
      networkMap_(networkMap),
      thread_(this, utility::PThread::SCHEDULER_FIFO, PRIORITY, "DataDataReader", STACK_SIZE) {}

DataDataReader::~DataDataReader() {
  stop();
  thread_.join();
}

void DataDataReader::connect() {
  if (receiver_ != nullptr) receiver_->open();
}

void DataDataReader::disconnect() {
  if (receiver_ != nullptr) receiver_->close();
}

// The window lives only for this call, so the thread can be cancelled while waiting but not while
// dispatching.
int DataDataReader::receive(lowlevelinterface::serdes::Package& package) {
  if (receiver_ == nullptr) return 0;
  lowlevelinterface::CancellationWindow window;
  return receiver_->receive(package, RECEIVE_SLICE_MS);
}

void DataDataReader::dispatch(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  if (message.getSourceNode() == NETWORK_ADDRESSED_NODE || message.getSourceDevice() == FPGA_DEVICE) {
    // Only the low four bits of the source address select the entry, so an address ending in 0x23
    // looks up 3. Without a map the -1 is stored as node id 255.
    const int8_t node = networkMap_ != nullptr ? networkMap_->getNodeId(package.getSourceAddress() & 0xF) : -1;
    message.setNodeId(static_cast<uint8_t>(node));
  } else {
    message.setNodeId(message.getSourceNode());
  }
  if (provider_ != nullptr) provider_->dispatch(package);
}

// Clearing the request first lets a reader be started again after stop().
void DataDataReader::start() {
  stopRequested_.store(false);
  thread_.start();
}

void DataDataReader::join() { thread_.join(); }

// Waits at least 2 ms (50 polls of 40 us), longer than one receive slice of 1 ms, for the thread
// to end by itself. Only a thread still running after that is cancelled; it then never reaches the
// end of run(), so its closing steps are done here.
void DataDataReader::stop() {
  stopRequested_.store(true);
  for (int i = 0; i < STOP_POLLS && running_.load(); ++i) usleep(STOP_POLL_US);
  if (running_.load() && thread_.isRunning()) {
    thread_.cancel();
    thread_.join();
    running_.store(false);
    disconnect();
  }
}

void* DataDataReader::run() {
  // Comes first so that cancellation can take effect only inside the windows opened around the
  // blocking calls.
  lowlevelinterface::disableCancellation();
  running_.store(true);
  std::string lastError;
  while (!stopRequested_.load()) {
    try {
      // Opening may block (a pipe without writer): cancellable, no lock held.
      lowlevelinterface::CancellationWindow window;
      connect();
    } catch (const std::exception& e) {
      // The text survives a successful connect and is shared with the receive errors below, so a
      // failure is logged again only after a different one came between.
      if (lastError != e.what()) {
        utility::log(utility::LOG_ERROR, "DataDataReader::%s: DataDataReader is not able to connect: %s", "run",
                     e.what());
        lastError = e.what();
      }
      usleep(CONNECT_RETRY_US);
      continue;
    }
    try {
      while (!stopRequested_.load()) {
        package_.clear();
        // Empty slices and bad frames are skipped alike, and the stop request is checked again
        // before the next wait.
        if (receive(package_) != 1) continue;
        const auto t0 = std::chrono::steady_clock::now();
        dispatch(package_);
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        // The integer division drops the part below a microsecond: 1234567 ns is logged as 1.234
        // ms.
        if (ns > SLOW_DISPATCH_NS) {
          const lowlevelinterface::serdes::Message& m = package_.getMessage();
          utility::log(utility::LOG_WARNING, "DataDataReader::%s: Parsing of package %i from 0x%08X took: %f ms", "run",
                       static_cast<int>(m.getType()), static_cast<unsigned>(m.getSource()),
                       static_cast<double>(ns / 1000) / 1000.0);
        }
      }
    } catch (const std::exception& e) {
      // Quiet mode silences receive errors only; failures to connect are still logged.
      if (!quiet_.load() && lastError != e.what()) {
        utility::log(utility::LOG_ERROR, "DataDataReader::%s: DataDataReader unable to receive: %s", "run", e.what());
        lastError = e.what();
      }
      disconnect();
      usleep(REOPEN_DELAY_US);
    }
  }
  // Closes before clearing running_, so when stop() sees the flag drop, the channel has already
  // been closed.
  disconnect();
  running_.store(false);
  return nullptr;
}

DataDataReaderDeprecated::DataDataReaderDeprecated(lowlevelinterface::DataReceiver* receiver,
                                                   datadatareader::DataDataProvider* provider,
                                                   lowlevelinterface::parsers::IParser* bootLoader,
                                                   const lowlevelinterface::INetworkMap* networkMap)
    : DataDataReader(receiver, provider, networkMap), bootLoader_(bootLoader) {}

DataDataReaderDeprecated::~DataDataReaderDeprecated() {
  // The thread dispatches through this class: it must end before the object
  // becomes a plain DataDataReader.
  stop();
  join();
}

// Boot loader messages never reach the provider: without a boot loader parser they are dropped.
void DataDataReaderDeprecated::dispatch(lowlevelinterface::serdes::Package& package) {
  const uint8_t type = package.getMessage().getType();
  if (type == BOOT_STATUS_TYPE || type == BOOT_INFO_TYPE) {
    if (bootLoader_ != nullptr) {
      lowlevelinterface::RobotDataData record;
      package.getMessage().copyToRobotDataData(record);
      // The board's node is the one its package came from (a board in its
      // boot loader may not know its node yet); the device stays the
      // message's own.
      record.setSourceNode(static_cast<uint8_t>(package.getSourceAddress() & 0x0F));
      bootLoader_->parse(record);
    }
    return;
  }
  DataDataReader::dispatch(package);
}

}  // namespace dev
