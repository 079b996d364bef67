#pragma once
// The data scope: one TCP client on port 50004 (every interface) switches
// measurement channels of the boards and of the controller on and off with
// text lines, and receives the sampled values as binary frames.
//
// Command lines, each ended by a line feed (numbers decimal, or "0x", "0b",
// "0c" prefixed; the address is device x 16 + node, 0x80 the controller):
//   scope:<address>:channel:<channel>:enable|disable  -> special command 52
//   scope:<address>:rate:<rate>                       -> special command 51
//   scope:<address>:channels:<rate>:<c>,<c>,...       -> special command 53
// All go out as type 240 from 0x80. "channel" for 0x80 also switches the
// controller's own channel. Bytes after the last line feed of one read are
// dropped (a command split across two reads is lost). Errors are only
// logged; nothing is ever written back on the command connection. The
// client's text reaches a log only as a %s argument.
//
// Frames, controller to client: time (µs, 8 bytes big-endian), node, low
// byte of the device, n, n data bytes. Board samples arrive as type 252 (a
// time-stamp flag, the board's 8-bit cycle counter, then the data) and are
// stamped back by the counter difference in milliseconds; the controller's
// own sample is taken once per receive cycle (sample()) from the sources
// registered with addSerializer, in ascending channel order. Samples wait in
// a pool of 2000; a full pool drops them (board samples are counted and
// reported once one fits again).
//
// Threads "DataScope" (accepts), "DataScopeCommandReceiver" and
// "DataScopeDataReceiver", all SCHED_OTHER; every loop waits at most 100 ms.
// A listening or accept failure ends the "DataScope" thread with an error:
// no further clients until the data scope is built anew.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "driverH5/dev/IDataScopeSerializer.h"
#include "driverH5/dev/ISocProvider.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/dev/datascope/DataScopeParsing.h"
#include "driverH5/socketbridge/IDataScope.h"
#include "net/ServerSocket.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

// One sample, copied by value through the queue.
struct ScopeData_t {
  uint64_t time = 0;
  uint8_t node = 0;
  uint32_t device = 0;
  uint8_t length = 0;
  uint8_t data[256] = {};
};

namespace datascope {

constexpr uint16_t DEFAULT_PORT = 50004;
constexpr int32_t SCOPE_DATA_TYPE = 252;
constexpr uint32_t SAMPLE_POOL = 2000;
constexpr uint8_t COMMAND_RATE = 51;
constexpr uint8_t COMMAND_CHANNEL = 52;
constexpr uint8_t COMMAND_CHANNELS = 53;
constexpr size_t MAX_CHANNELS = 60;
constexpr size_t FRAME_HEADER_SIZE = 11;
// A client that has not taken a frame within this time is dropped.
constexpr int SEND_TIMEOUT_S = 1;

// A type-252 message as a queued sample, stamped from the start of cycle:
// back by the 8-bit counter difference in milliseconds when its flag is set,
// never below 0.
void decodeBoardSample(const lowlevelinterface::serdes::Message& message, const dev::SocStamp& soc,
                       ScopeData_t& sample);

// The controller's own channels.
class DataScopeHandler : public utility::NonCopyable {
 public:
  explicit DataScopeHandler(dev::ISocProvider& soc) : soc_(soc) {}
  // One source per channel id; a later one replaces the earlier.
  void addSerializer(IDataScopeSerializer* source);
  void enableChannel(int channel);
  void disableChannel(int channel);
  void clearChannels();
  // The controller's sample: time, node 0, device 8 and the enabled sources'
  // bytes. On the receive cycle: it only tries the lock (an empty sample
  // when a command holds it) and never lets the 8-bit length wrap.
  ScopeData_t collect();
  std::set<int> getEnabledChannels();
  // The source registered under the id, or null.
  IDataScopeSerializer* getSerializer(int id);

 private:
  dev::ISocProvider& soc_;
  utility::Mutex mutex_;
  std::map<int, IDataScopeSerializer*> sources_;  // mutex_
  std::set<int> enabled_;                         // mutex_
};

class DataScopeCommandReceiver : public utility::Runnable, public utility::NonCopyable {
 public:
  DataScopeCommandReceiver(lowlevelinterface::DataSender& sender, DataScopeHandler* handler);
  ~DataScopeCommandReceiver() override;

  void* run() override;
  void start();
  void stop();
  void join();
  // Under the receiver's mutex: waits for a read in progress.
  void setSocket(net::ServerSocket* socket);
  // One line (line feed included); false when it was refused.
  virtual bool handleCommand(const std::string& line);
  bool handleChannel(uint8_t node, uint8_t device, std::string text);
  bool handleRate(uint8_t node, uint8_t device, std::string text);
  bool takeRate(const char* delimiter, std::string& text, uint32_t& rate);
  bool handleChannels(uint8_t node, uint8_t device, std::string text);
  bool isRunning() const { return running_.load(); }

 private:
  void receiveCommands();

  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  utility::Mutex mutex_{
      "datascope::DataScopeCommandReceiver::DataScopeCommandReceiver(lowlevelinterface::BasicDataSender&, "
      "datascope::DataScopeHandler*)"};
  net::ServerSocket* client_ = nullptr;  // mutex_
  lowlevelinterface::DataSender& sender_;
  DataScopeHandler* handler_;
};

class DataScopeDataReceiver : public dev::datadatareader::IDataDataSubscriber,
                              public utility::Runnable,
                              public utility::NonCopyable {
 public:
  explicit DataScopeDataReceiver(dev::ISocProvider& soc);
  // Unsubscribes, then stops the thread.
  ~DataScopeDataReceiver() override;

  // Bus reader's thread (type 252).
  void parse(lowlevelinterface::serdes::Package& package) override;
  void* run() override;
  void start();
  void stop();
  void join();
  void setSocket(net::ServerSocket* socket);
  // The controller's sample (receive cycle); false when the pool is full.
  bool queueData(const ScopeData_t& sample);
  void sendData(const ScopeData_t& sample);
  bool isRunning() const { return running_.load(); }
  int getLostCount() const { return lost_.load(); }
  // Test seam: while held the thread sends nothing.
  void setHeld(bool held) { held_.store(held); }

 private:
  utility::Semaphore semaphore_{0};
  utility::MessageQueue2<ScopeData_t> queue_{SAMPLE_POOL};
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  std::atomic<bool> held_{false};
  dev::ISocProvider& soc_;
  std::atomic<net::ServerSocket*> client_{nullptr};
  utility::Mutex mutex_{"datascope::DataScopeDataReceiver::DataScopeDataReceiver(dev::ISocProvider&)"};
  std::atomic<int> lost_{0};
  uint8_t sendBuffer_[2048] = {};  // mutex_
};

class DataScope : public utility::Runnable, public utility::NonCopyable, public IDataScope {
 public:
  // Subscribes the data receiver with the provider (when there is one).
  DataScope(lowlevelinterface::DataSender& sender, dev::datadatareader::DataDataProvider* provider,
            dev::ISocProvider& soc, uint16_t port = DEFAULT_PORT);
  ~DataScope() override;

  // The command receiver, the data receiver, then the server.
  void start() override;
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  void* run() override;
  void addSerializer(IDataScopeSerializer* serializer) override;
  // Once per receive cycle.
  void sample() override;
  void disconnectClient();

  uint16_t getPort() const { return boundPort_.load(); }
  uint32_t getClients() const { return clients_.load(); }
  bool isRunning() const { return running_.load(); }
  DataScopeHandler& getHandler() { return handler_; }
  DataScopeCommandReceiver& getCommandReceiver() { return commandReceiver_; }
  DataScopeDataReceiver& getDataReceiver() { return dataReceiver_; }

 private:
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  DataScopeHandler handler_;
  DataScopeCommandReceiver commandReceiver_;
  DataScopeDataReceiver dataReceiver_;
  std::unique_ptr<net::ServerSocket> client_;  // server thread
  uint16_t port_;
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<uint32_t> clients_{0};
};

}  // namespace datascope
