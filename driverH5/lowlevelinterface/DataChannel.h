#pragma once
// Data and priority-data channels: the senders and receivers of board
// messages outside the cyclic robot-control exchange, and the special
// commands (type 240) with which components command individual boards.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/BusAddress.h"
#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/XillyProtocol.h"
#include "utility/Mutex.h"

namespace lowlevelinterface {

constexpr uint8_t SPECIAL_COMMAND_TYPE = 240;
constexpr shared::device::DeviceAddress_t SPECIAL_COMMAND_DEFAULT_DEVICE = shared::device::DeviceAddress_t::DEVICE_6;

// Sends under its own lock; the device is (re)opened by the first send
// after construction or after a failed send (a failed write included). The
// reopen never waits for a pipe's reader: senders run on the control
// cycle's path.
class BasicDataSender {
 public:
  BasicDataSender();
  virtual ~BasicDataSender() = default;
  BasicDataSender(const BasicDataSender&) = delete;
  BasicDataSender& operator=(const BasicDataSender&) = delete;

  // True once the package was handed to the device, also when the device
  // layer reported it closed and for a record to a node without network id
  // (dropped on purpose). False when the device cannot be opened or the
  // package cannot be addressed (the next send reopens the device).
  template <class T>
  bool transmitPacket(const T& item);

  // A special command addressed by network id (for use without a network
  // map): package to (deviceMask << 4) | networkId from 0x80, message to
  // (deviceMask, node 15) from 0x80, payload [command].
  bool sendSpecialCommandPackage(uint8_t networkId, uint8_t deviceMask, uint8_t command);

  virtual void disconnect() = 0;
  virtual void connect() = 0;
  virtual bool connectIfNot() = 0;
  // 0 sent, 1 dropped (no network id or build failure), 2 device closed or
  // write failed.
  virtual int transmit(const RobotDataData& record) = 0;
  virtual int transmit(const serdes::Package& package) = 0;

  bool isConnected() const { return connected_.load(); }
  // The next send reopens the device (a bus joined again has new devices).
  void reconnect();

 protected:
  std::atomic<bool> connected_{false};
  utility::Mutex mutex_;
};

template <>
bool BasicDataSender::transmitPacket<RobotDataData>(const RobotDataData& record);
template <>
bool BasicDataSender::transmitPacket<serdes::Package>(const serdes::Package& package);

class DataSender : public BasicDataSender {
 public:
  using Device = shared::device::DeviceAddress_t;

  // Does not open the device.
  DataSender(const std::string& directory, const std::string& deviceName, const INetworkMap& networkMap,
             const charinterface::FrameCapacity& capacity);
  ~DataSender() override;

  // Special commands: type 240 from 0x80 to (device, node), payload the
  // command byte and its arguments in host order. Without a device: 6.
  virtual bool sendSpecialCommand(uint8_t node, uint8_t command);
  virtual bool sendSpecialCommand(uint8_t node, Device device, uint8_t command);
  virtual bool sendSpecialCommandData(uint8_t node, const std::vector<uint8_t>& bytes);
  virtual bool sendSpecialCommandData(uint8_t node, Device device, const std::vector<uint8_t>& bytes);

  bool sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint8_t byte);
  bool sendSpecialCommand(uint8_t node, uint8_t command, uint8_t byte);
  bool sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint8_t byte1, uint8_t byte2);
  bool sendSpecialCommand(uint8_t node, uint8_t command, uint8_t byte1, uint8_t byte2);
  bool sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint32_t value);
  bool sendSpecialCommand(uint8_t node, uint8_t command, uint32_t value);
  bool sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint8_t byte, uint32_t value);
  bool sendSpecialCommand(uint8_t node, uint8_t command, uint8_t byte, uint32_t value);
  bool sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint32_t parameterId, float value);
  bool sendSpecialCommand(uint8_t node, uint8_t command, uint32_t parameterId, float value);

  // Other names used by callers for the same senders.
  bool sendSpecialCommandWithArgument(uint8_t node, Device device, uint8_t command, uint8_t argument) {
    return sendSpecialCommand(node, device, command, argument);
  }
  bool sendSpecialCommandBytes(uint8_t node, Device device, uint8_t command, uint8_t a, uint8_t b) {
    return sendSpecialCommand(node, device, command, a, b);
  }
  bool sendSpecialCommandWord(uint8_t node, Device device, uint8_t command, uint8_t a, uint32_t value) {
    return sendSpecialCommand(node, device, command, a, value);
  }
  bool sendSpecialCommandValue(uint8_t node, Device device, uint8_t command, uint32_t value) {
    return sendSpecialCommand(node, device, command, value);
  }

  void disconnect() override;
  void connect() override;
  bool connectIfNot() override;
  int transmit(const RobotDataData& record) override;
  int transmit(const serdes::Package& package) override;

  const std::string& getName() const { return name_; }
  bool isClosed() const { return writer_.isClosed(); }

 private:
  charinterface::XillybusSyncWriter writer_;
  charinterface::XillyProtocolWriter protocolWriter_;
  const INetworkMap& networkMap_;
  std::string name_;
  bool closedReported_ = false;  // guarded by the sender's lock

  // Repeated failures (pushes, writes to a device whose reader is gone,
  // reopens of a device that is not there): the first logged, then at most
  // one line an interval with the count since the last line. Guarded by
  // the sender's lock.
  struct BoundedReport {
    bool reported = false;
    std::chrono::steady_clock::time_point last{};
    uint32_t since = 0;
    // True when this failure is to be logged; `count` the failures since
    // the last line (0 for the first).
    bool due(uint32_t& count);
    void clear() { reported = false; since = 0; }
  };
  static constexpr std::chrono::seconds PUSH_FAILURE_REPORT_INTERVAL{1};
  void reportPushFailure(unsigned type, const char* what);
  void reportWriteFailure(unsigned type, const char* what);
  void reportConnectFailure(const char* kind, const char* what);
  BoundedReport pushFailures_;
  BoundedReport writeFailures_;
  BoundedReport connectFailures_;
};

class BasicDataReceiver {
 public:
  virtual ~BasicDataReceiver() = default;
  virtual void open() = 0;
  virtual void close() = 0;
  virtual int receive(RobotDataData& record) = 0;
  virtual int receive(serdes::Package& package) = 0;
  virtual bool isClosed() const = 0;
};

class DataReceiver : public BasicDataReceiver {
 public:
  // Does not open the device.
  DataReceiver(const std::string& directory, const std::string& deviceName,
               const charinterface::FrameCapacity& capacity);
  ~DataReceiver() override = default;

  void open() override;
  void close() override;
  // As receive(package); on 1 the message is copied into the record.
  int receive(RobotDataData& record) override;
  // Blocks until one package is received: 1 good, 0 no package in the frame
  // (or dropped), -1 not a data frame, -2 message CRC error (logged).
  int receive(serdes::Package& package) override;
  // The same, waiting at most about timeoutMs for the device to deliver
  // bytes (per read): 0 when none came, so that a reading thread can check
  // its stop flag. A frame cut by the time-out is completed by a later call.
  int receive(serdes::Package& package, int timeoutMs);
  bool isClosed() const override { return reader_.isClosed(); }

 private:
  // Takes the package out of the frame that readFrame accepted.
  int takePackage(serdes::Package& package);

  charinterface::XillybusSyncReader reader_;
  charinterface::XillyProtocolReader protocolReader_;
};

}  // namespace lowlevelinterface
