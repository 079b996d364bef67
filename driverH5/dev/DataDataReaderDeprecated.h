#pragma once
// The "DataDataReader" thread (SCHED_FIFO 64): it reads the board messages of
// the data channel (data_us) and hands each one to the board message
// distribution, which finds the subscriber by message type. Messages of a
// board that names itself by network id (source node 15, or source device
// 1) get the node id of their package's origin from the network map first.
//
// dev::DataDataReaderDeprecated, the reader the link uses, first routes the
// boot loader's two message types (209, 245) to the boot loader.
//
// A lost device is reopened after 2 ms, an unopenable one retried every
// 1 ms; each distinct failure text is logged once. A dispatch that takes
// more than 0.8 ms is logged. Stopping is as for dev::PriorityDataReader:
// a timed receive in short slices, cancellation only around that wait.

#include <atomic>
#include <cstdint>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/PThread.h"

namespace lowlevelinterface {
class DataReceiver;
class INetworkMap;
namespace parsers {
class IParser;
}
}  // namespace lowlevelinterface

namespace dev {
namespace datadatareader {
class DataDataProvider;
}

class DataDataReader : public utility::Runnable {
 public:
  static constexpr int32_t PRIORITY = 64;
  static constexpr int32_t STACK_SIZE = 1024 * 1024;
  static constexpr int STOP_POLLS = 50;
  static constexpr uint32_t STOP_POLL_US = 40;
  static constexpr int RECEIVE_SLICE_MS = 1;
  static constexpr uint32_t REOPEN_DELAY_US = 2000;
  static constexpr uint32_t CONNECT_RETRY_US = 1000;
  // A dispatch longer than this is logged.
  static constexpr int64_t SLOW_DISPATCH_NS = 800000;

  DataDataReader(lowlevelinterface::DataReceiver* receiver, datadatareader::DataDataProvider* provider,
                 const lowlevelinterface::INetworkMap* networkMap);
  // As stop() when the thread still runs, then joins it.
  ~DataDataReader() override;
  DataDataReader(const DataDataReader&) = delete;
  DataDataReader& operator=(const DataDataReader&) = delete;

  void* run() override;
  virtual void connect();
  virtual void disconnect();
  // One package: 1 received; 0 nothing this slice (or a frame without a
  // package); negative, a bad frame.
  virtual int receive(lowlevelinterface::serdes::Package& package);
  virtual void dispatch(lowlevelinterface::serdes::Package& package);

  void start();
  void join();
  bool isRunning() const { return running_.load(); }
  void setQuiet() { quiet_.store(true); }
  // As PriorityDataReader::stop, closing through disconnect().
  void stop();

 protected:
  lowlevelinterface::DataReceiver* receiver_;
  datadatareader::DataDataProvider* provider_;
  const lowlevelinterface::INetworkMap* networkMap_;

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> quiet_{false};
  utility::PThread thread_;
  lowlevelinterface::serdes::Package package_;  // the thread's package
};

class DataDataReaderDeprecated : public DataDataReader {
 public:
  static constexpr uint8_t BOOT_STATUS_TYPE = 209;
  static constexpr uint8_t BOOT_INFO_TYPE = 245;

  DataDataReaderDeprecated(lowlevelinterface::DataReceiver* receiver, datadatareader::DataDataProvider* provider,
                           lowlevelinterface::parsers::IParser* bootLoader,
                           const lowlevelinterface::INetworkMap* networkMap);
  // Ends the thread first: it dispatches through this class.
  ~DataDataReaderDeprecated() override;

  // Types 209 and 245 to the boot loader only; the rest as the base.
  void dispatch(lowlevelinterface::serdes::Package& package) override;

 private:
  lowlevelinterface::parsers::IParser* bootLoader_;
};

}  // namespace dev
