/*
 * Carries board messages to and from character devices, one device for each sender or receiver. On
 * the sending side, a special command is built as a record or package and handed to
 * transmitPacket, which takes the sender's lock, opens the device if needed and calls transmit. A
 * record is wrapped into a package first; a package is pushed into the protocol writer and
 * flushed. The connected flag, shared by all sends, decides whether the next one reopens the
 * device, and repeated failures are logged at a bounded rate. On the receiving side, a frame is
 * read, its package taken out and the message CRC checked; no lock is held there.
 */
#include "driverH5/lowlevelinterface/DataChannel.h"

#include <cinttypes>
#include <exception>

#include "driverH5/lowlevelinterface/Exceptions.h"
#include "utility/Log.h"

namespace lowlevelinterface {

using shared::device::DeviceAddress_t;
using shared::device::toByte;

namespace {

// Log prefix handed to transmitLocked, where __func__ would name the helper instead of the send it
// serves.
constexpr const char* TRANSMIT_RECORD_NAME =
    "bool lowlevelinterface::BasicDataSender::transmitPacket(const T&) [with T = lowlevelinterface::RobotDataData]";
constexpr const char* TRANSMIT_PACKAGE_NAME =
    "bool lowlevelinterface::BasicDataSender::transmitPacket(const T&) [with T = lowlevelinterface::serdes::Package]";

// The caller must hold the sender's lock. The result code of transmit is not looked at, so a
// dropped record or a closed device still gives true; only a failed open or an exception gives
// false. An exception also clears the connected flag, which sends the next call through
// connectIfNot again.
template <class T>
bool transmitLocked(BasicDataSender& sender, std::atomic<bool>& connected, const T& item, const char* name) {
  if (!sender.connectIfNot()) return false;
  try {
    sender.transmit(item);
  } catch (const BadAddressException& e) {
    utility::log(utility::LOG_ERROR, "%s BadAddressException: %s", name, e.what());
    connected = false;
    return false;
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "%s Exception: %s", name, e.what());
    connected = false;
    return false;
  }
  return true;
}

}  // namespace

// ---- BasicDataSender --------------------------------------------------------

BasicDataSender::BasicDataSender() : mutex_("lowlevelinterface::BasicDataSender::BasicDataSender()") {}

// The lock spans connecting and transmitting, so two threads cannot mix their frames in the
// protocol writer or touch the failure counters at the same time.
template <>
bool BasicDataSender::transmitPacket<RobotDataData>(const RobotDataData& record) {
  utility::AutoLock lock(mutex_);
  return transmitLocked(*this, connected_, record, TRANSMIT_RECORD_NAME);
}

template <>
bool BasicDataSender::transmitPacket<serdes::Package>(const serdes::Package& package) {
  utility::AutoLock lock(mutex_);
  return transmitLocked(*this, connected_, package, TRANSMIT_PACKAGE_NAME);
}

// Only the flag changes here; the open itself happens in the next send. Taking the lock makes this
// wait for a send in progress, whose connectIfNot could otherwise set the flag back to true.
void BasicDataSender::reconnect() {
  utility::AutoLock lock(mutex_);
  connected_ = false;
}

// Example: networkId 3 and deviceMask 6 give the package destination 0x63. Takes no lock itself,
// since transmitPacket does.
bool BasicDataSender::sendSpecialCommandPackage(uint8_t networkId, uint8_t deviceMask, uint8_t command) {
  serdes::Package package;
  serdes::Message& message = package.getMessage();
  message.setDestination(deviceMask, 15);
  message.setSource(8, 0);
  message.setType(SPECIAL_COMMAND_TYPE);
  message.write(command);
  // The payload must be complete before the message is finalized, and the package length is
  // brought up to date last.
  message.finalize();
  package.setDestinationAddress(shared::makeAddress(deviceMask, networkId));
  package.setSourceAddress(0x80);
  package.updateLength();
  return transmitPacket(package);
}

// ---- DataSender ---------------------------------------------------------------

DataSender::DataSender(const std::string& directory, const std::string& deviceName, const INetworkMap& networkMap,
                       const charinterface::FrameCapacity& capacity)
    : writer_(charinterface::devicePath(directory, deviceName), std::chrono::milliseconds(0)), protocolWriter_(writer_, capacity), networkMap_(networkMap), name_(deviceName) {}

DataSender::~DataSender() = default;

namespace {
// A special command to (device, node): the command byte, then each argument
// in host order.
template <class... Args>
bool sendSpecial(DataSender& sender, uint8_t node, DeviceAddress_t device, uint8_t command, Args... args) {
  // The comma fold writes the arguments from left to right, so the parameter order of an overload
  // is its payload order. A command with a uint8_t and a uint32_t gives 1 + 1 + 4 = 6 bytes.
  RobotDataData record = buildSpecialCommand(node, toByte(device), command);
  (record.write(args), ...);
  return sender.transmitPacket(record);
}
}  // namespace

// The DeviceAddress_t type of the constant selects the overload with a device. A plain uint8_t in
// its place would select (node, command, byte) and be sent as the command.
bool DataSender::sendSpecialCommand(uint8_t node, uint8_t command) {
  return sendSpecialCommand(node, SPECIAL_COMMAND_DEFAULT_DEVICE, command);
}

bool DataSender::sendSpecialCommand(uint8_t node, Device device, uint8_t command) {
  return sendSpecial(*this, node, device, command);
}

bool DataSender::sendSpecialCommandData(uint8_t node, const std::vector<uint8_t>& bytes) {
  return sendSpecialCommandData(node, SPECIAL_COMMAND_DEFAULT_DEVICE, bytes);
}

// No command byte is added: the first element of the vector stands where the other overloads put
// the command.
bool DataSender::sendSpecialCommandData(uint8_t node, Device device, const std::vector<uint8_t>& bytes) {
  RobotDataData record(node, toByte(device), SPECIAL_COMMAND_TYPE);
  try {
    record.writeBytes(bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    // Nothing has reached the device at this point, so the connected flag stays as it is and the
    // next send does not reopen.
    utility::log(utility::LOG_WARNING, "DataSender %s special command of %zu bytes not sent: %s", name_.c_str(),
                 bytes.size(), e.what());
    return false;
  }
  return transmitPacket(record);
}

bool DataSender::sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint8_t byte) {
  return sendSpecial(*this, node, device, command, byte);
}

bool DataSender::sendSpecialCommand(uint8_t node, uint8_t command, uint8_t byte) {
  return sendSpecialCommand(node, SPECIAL_COMMAND_DEFAULT_DEVICE, command, byte);
}

bool DataSender::sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint8_t byte1, uint8_t byte2) {
  return sendSpecial(*this, node, device, command, byte1, byte2);
}

bool DataSender::sendSpecialCommand(uint8_t node, uint8_t command, uint8_t byte1, uint8_t byte2) {
  return sendSpecialCommand(node, SPECIAL_COMMAND_DEFAULT_DEVICE, command, byte1, byte2);
}

// The argument's C++ type picks the overload and with it the payload size: uint8_t adds one byte,
// uint32_t four. A bare int converts equally well to both and is ambiguous, so callers need a
// typed value.
bool DataSender::sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint32_t value) {
  return sendSpecial(*this, node, device, command, value);
}

bool DataSender::sendSpecialCommand(uint8_t node, uint8_t command, uint32_t value) {
  return sendSpecialCommand(node, SPECIAL_COMMAND_DEFAULT_DEVICE, command, value);
}

bool DataSender::sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint8_t byte, uint32_t value) {
  return sendSpecial(*this, node, device, command, byte, value);
}

bool DataSender::sendSpecialCommand(uint8_t node, uint8_t command, uint8_t byte, uint32_t value) {
  return sendSpecialCommand(node, SPECIAL_COMMAND_DEFAULT_DEVICE, command, byte, value);
}

// Payload of 1 + 4 + 4 = 9 bytes: command, parameter id, value.
bool DataSender::sendSpecialCommand(uint8_t node, Device device, uint8_t command, uint32_t parameterId, float value) {
  return sendSpecial(*this, node, device, command, parameterId, value);
}

bool DataSender::sendSpecialCommand(uint8_t node, uint8_t command, uint32_t parameterId, float value) {
  return sendSpecialCommand(node, SPECIAL_COMMAND_DEFAULT_DEVICE, command, parameterId, value);
}

// Leaves the connected flag alone. If it was true, later sends skip the open and end in transmit
// with result 2, until connect() or reconnect() is called.
void DataSender::disconnect() { writer_.close(); }

void DataSender::connect() { writer_.open(); }

// Runs under the sender's lock when called from a send. An exception while opening is reported and
// leaves the flag false, so the send fails and the next one tries again.
bool DataSender::connectIfNot() {
  if (connected_.load()) return true;
  try {
    connect();
    // Leftovers from before the reopen must not go out ahead of the new frames. The write failure
    // path discards too, but reconnect() does not, so it is needed here.
    protocolWriter_.discard();
    connected_ = true;
    // Logged only after a reported failure, which keeps the first open silent. Clearing both
    // reports afterwards lets the next outage be logged at once.
    if (connectFailures_.reported || writeFailures_.reported) {
      utility::log(utility::LOG_INFO, "DataSender %s: device reopened", name_.c_str());
    }
    connectFailures_.clear();
    writeFailures_.clear();
  } catch (const DeviceException& e) {
    reportConnectFailure("DeviceException", e.what());
  } catch (const std::exception& e) {
    reportConnectFailure("Exception", e.what());
  }
  return connected_.load();
}

int DataSender::transmit(const RobotDataData& record) {
  // Bit 7 marks a node without network id: a result of -1 becomes 0xFF and is dropped, while 5
  // passes. The lookup stands outside the try block, so an exception from it reaches
  // transmitLocked and forces a reopen; a failure while building the package below is only logged.
  if (static_cast<uint8_t>(networkMap_.getNetworkId(record.getDestinationNode())) & 0x80) return 1;
  try {
    serdes::Package package;
    serdes::Message& message = package.getMessage();
    // The order matters: the package addresses are derived from the message, which must therefore
    // be filled first.
    message.copyFromRobotDataData(record);
    message.finalize();
    package.setDestination(message, networkMap_);
    package.setSource(message, networkMap_);
    package.updateLength();
    return transmit(package);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_WARNING, "DataSender %s transmit data returned an exception: %s", name_.c_str(),
                 e.what());
    return 1;
  }
}

int DataSender::transmit(const serdes::Package& package) {
  const unsigned type = package.getMessage().getType();
  if (writer_.isClosed()) {
    // One warning for each closed period; the flag is reset by the next send that finds the device
    // open.
    if (!closedReported_) {
      utility::log(utility::LOG_WARNING,
                   "DataSender %s package type %02X transmit attempted while character device was closed.",
                   name_.c_str(), type);
      closedReported_ = true;
    }
    return 2;
  }
  closedReported_ = false;
  int result = 0;
  try {
    protocolWriter_.push(package.getBuffer(), package.getSize(), charinterface::FRAME_KIND_DATA);
  } catch (const std::exception& e) {
    reportPushFailure(type, e.what());
    result = 2;
  }
  // The flush also runs after a failed push, so frames already queued are not held back; the
  // result stays 2.
  try {
    protocolWriter_.flush();
  } catch (const std::exception& e) {
    // The device's reader is gone (a bus that went away): the sender is
    // unconnected again, and the next send reopens the device.
    reportWriteFailure(type, e.what());
    writer_.close();
    protocolWriter_.discard();
    connected_ = false;
    return 2;
  }
  return result;
}

// Counts every failure but asks for a line only for the first and then once the interval has
// passed. Failures at 0, 0.2, 0.5 and 1.1 s: the first is logged with count 0, the next two are
// silent, the last is logged with count 3, itself included. No timer runs, so a pending count
// waits for the next failure.
bool DataSender::BoundedReport::due(uint32_t& count) {
  const auto now = std::chrono::steady_clock::now();
  ++since;
  if (reported && now - last < PUSH_FAILURE_REPORT_INTERVAL) return false;
  count = reported ? since : 0;
  reported = true;
  last = now;
  since = 0;
  return true;
}

void DataSender::reportPushFailure(unsigned type, const char* what) {
  // A peer can make every package fail (frames too large for the channel,
  // a hundred a second): the first failure is logged, later ones at most
  // once a second with the count since the last line.
  uint32_t count = 0;
  if (!pushFailures_.due(count)) return;
  // Count 0 occurs only for the first push failure of this sender, because a reopen does not clear
  // this report.
  if (count == 0) {
    utility::log(utility::LOG_WARNING, "DataSender %s push package type %02X returned an exception: %s",
                 name_.c_str(), type, what);
  } else {
    utility::log(utility::LOG_WARNING,
                 "DataSender %s push package type %02X returned an exception: %s (%" PRIu32
                 " push failures since the last report)",
                 name_.c_str(), type, what, count);
  }
}

// Cleared by a successful reopen, so a new loss of the device is logged without delay.
void DataSender::reportWriteFailure(unsigned type, const char* what) {
  uint32_t count = 0;
  if (!writeFailures_.due(count)) return;
  if (count == 0) {
    utility::log(utility::LOG_WARNING, "DataSender %s write package type %02X returned an exception: %s",
                 name_.c_str(), type, what);
  } else {
    utility::log(utility::LOG_WARNING,
                 "DataSender %s write package type %02X returned an exception: %s (%" PRIu32
                 " write failures since the last report)",
                 name_.c_str(), type, what, count);
  }
}

void DataSender::reportConnectFailure(const char* kind, const char* what) {
  // While the bus is gone every send tries the reopen again.
  uint32_t count = 0;
  if (!connectFailures_.due(count)) return;
  if (count == 0) {
    utility::log(utility::LOG_ERROR, "%s %s: %s", kind, "connectIfNot", what);
  } else {
    utility::log(utility::LOG_ERROR, "%s %s: %s (%" PRIu32 " failed reopens since the last report)", kind,
                 "connectIfNot", what, count);
  }
}

// ---- DataReceiver -------------------------------------------------------------

DataReceiver::DataReceiver(const std::string& directory, const std::string& deviceName,
                           const charinterface::FrameCapacity& capacity)
    : reader_(charinterface::devicePath(directory, deviceName)), protocolReader_(reader_, capacity) {}

void DataReceiver::open() { reader_.open(); }

void DataReceiver::close() { reader_.close(); }

// The record is written only on result 1 and keeps its old content otherwise.
int DataReceiver::receive(RobotDataData& record) {
  serdes::Package package;
  const int result = receive(package);
  if (result == 1) package.getMessage().copyToRobotDataData(record);
  return result;
}

int DataReceiver::receive(serdes::Package& package) {
  protocolReader_.setReadTimeout(-1);
  // Any other result of readFrame is simply retried, so this call does not return until a frame is
  // accepted.
  while (protocolReader_.readFrame(true) != 1) {
  }
  return takePackage(package);
}

int DataReceiver::receive(serdes::Package& package, int timeoutMs) {
  // Negative values are raised to 0, because -1 would mean waiting without limit.
  protocolReader_.setReadTimeout(timeoutMs < 0 ? 0 : timeoutMs);
  const int read = protocolReader_.readFrame(true);
  protocolReader_.setReadTimeout(-1);
  if (read != 1) return 0;
  return takePackage(package);
}

// The frame is parsed straight into the package's buffer, so the package may be altered even when
// the result is not 1; callers must go by the result.
int DataReceiver::takePackage(serdes::Package& package) {
  uint32_t length = 0;
  int kind = -1;
  const int parsed = protocolReader_.parseFrame(package.getBuffer(), serdes::Package::BUFFER_SIZE, length, kind);
  if (parsed < 1) return 0;
  if (kind != charinterface::FRAME_KIND_DATA) return -1;
  const bool headerPresent = package.attachReceivedMessage(length);
  const serdes::Message& message = package.getMessage();
  // Without a header the CRC check is skipped and the log shows 0 as the message source, as there
  // is no header to read it from.
  if (!headerPresent || !message.checkCrc()) {
    utility::log(utility::LOG_WARNING, "Data CRC ERROR (PkgSrc:0x%02X, MsgSrc:0x%02X)",
                 static_cast<unsigned>(package.getSourceAddress()),
                 headerPresent ? static_cast<unsigned>(message.getSource()) : 0u);
    return -2;
  }
  return 1;
}

}  // namespace lowlevelinterface
