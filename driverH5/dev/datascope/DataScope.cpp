#include "driverH5/dev/datascope/DataScope.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driverH5/socketbridge/BridgeThreads.h"
#include "driverH5/socketbridge/BusPayloadReader.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace datascope {

namespace {

using Device = lowlevelinterface::DataSender::Device;

constexpr uint8_t CONTROLLER_NODE = 0;
constexpr uint8_t CONTROLLER_DEVICE = 8;

Device toDevice(uint8_t device) { return static_cast<Device>(device & 0x0F); }

dev::SocStamp lastSoc(dev::ISocProvider& soc) {
  if (soc.hasSoc()) return soc.getLastSoc();
  return dev::SocStamp{0, utility::getControllerTimeUs()};
}

}  // namespace

// ---- handler --------------------------------------------------------------------

void DataScopeHandler::addSerializer(IDataScopeSerializer* source) {
  if (source == nullptr) return;
  utility::AutoLock lock(mutex_);
  sources_[source->getId()] = source;
}

void DataScopeHandler::enableChannel(int channel) {
  utility::AutoLock lock(mutex_);
  enabled_.insert(channel);
}

void DataScopeHandler::disableChannel(int channel) {
  utility::AutoLock lock(mutex_);
  enabled_.erase(channel);
}

void DataScopeHandler::clearChannels() {
  utility::AutoLock lock(mutex_);
  enabled_.clear();
}

IDataScopeSerializer* DataScopeHandler::getSerializer(int id) {
  utility::AutoLock lock(mutex_);
  const auto found = sources_.find(id);
  return found != sources_.end() ? found->second : nullptr;
}

std::set<int> DataScopeHandler::getEnabledChannels() {
  utility::AutoLock lock(mutex_);
  return enabled_;
}

ScopeData_t DataScopeHandler::collect() {
  ScopeData_t sample;
  sample.time = lastSoc(soc_).timeUs;
  sample.node = CONTROLLER_NODE;
  sample.device = CONTROLLER_DEVICE;
  utility::AutoTryLock lock(mutex_);
  if (!lock.ownsLock()) return sample;  // a command is changing the set
  for (int id : enabled_) {
    const auto source = sources_.find(id);
    if (source == sources_.end() || source->second == nullptr) continue;
    // At most 255 bytes in all, so that the 8-bit length never wraps.
    const size_t space = 255u - sample.length;
    const size_t written = std::min(source->second->serialize(sample.data + sample.length, space), space);
    sample.length = static_cast<uint8_t>(sample.length + written);
  }
  return sample;
}

// ---- command receiver -----------------------------------------------------------

DataScopeCommandReceiver::DataScopeCommandReceiver(lowlevelinterface::DataSender& sender, DataScopeHandler* handler)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "DataScopeCommandReceiver", socketbridge::BRIDGE_STACK_SIZE),
      sender_(sender),
      handler_(handler) {}

DataScopeCommandReceiver::~DataScopeCommandReceiver() { stop(); }

void DataScopeCommandReceiver::start() {
  stop_.store(false);
  thread_.start();
}

void DataScopeCommandReceiver::stop() {
  stop_.store(true);
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_);
}

void DataScopeCommandReceiver::join() { thread_.join(); }

void DataScopeCommandReceiver::setSocket(net::ServerSocket* socket) {
  utility::AutoLock lock(mutex_);
  client_ = socket;
}

void* DataScopeCommandReceiver::run() {
  running_.store(true);
  while (!stop_.load()) {
    receiveCommands();
    if (!stop_.load()) ::usleep(socketbridge::BRIDGE_LOOP_US);
  }
  running_.store(false);
  return nullptr;
}

void DataScopeCommandReceiver::receiveCommands() {
  utility::AutoLock lock(mutex_);
  if (client_ == nullptr) return;
  std::string text;
  try {
    if (client_->select(0, static_cast<int32_t>(socketbridge::BRIDGE_LOOP_US)) <= 0 || stop_.load()) return;
    *client_ >> text;
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "DataScopeCommandReceiver closed: %s", e.what());
    client_ = nullptr;
    return;
  }
  std::string line;
  for (char c : text) {
    line += c;
    if (c == '\n') {
      handleCommand(line);
      line.clear();
    }
  }
  // What follows the last line feed of this read is dropped.
}

bool DataScopeCommandReceiver::handleCommand(const std::string& lineIn) {
  std::string text = lineIn;
  const std::string commandId = nextToken(":", text);
  if (commandId.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no commandId found in %s", text.c_str());
    return false;
  }
  if (commandId != "scope") {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no match on commandId: %s", commandId.c_str());
    return false;
  }
  const std::string addressId = nextToken(":", text);
  if (addressId.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no addressId found in %s", text.c_str());
    return false;
  }
  const std::string typeId = nextToken(":", text);
  if (typeId.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no typeId found in %s", text.c_str());
    return false;
  }
  uint32_t address = 0;
  try {
    address = parseNumber(addressId);
  } catch (const ExceptBadSyntax& e) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: error parsing address: %s", e.what());
    return false;
  }
  const uint8_t node = static_cast<uint8_t>(address & 0x0F);
  const uint8_t device = static_cast<uint8_t>((address >> 4) & 0x0F);
  if (typeId == "channel") return handleChannel(node, device, text);
  if (typeId == "channels") return handleChannels(node, device, text);
  if (typeId == "rate") return handleRate(node, device, text);
  utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no match on typeId: %s", typeId.c_str());
  return false;
}

bool DataScopeCommandReceiver::handleChannel(uint8_t node, uint8_t device, std::string text) {
  const std::string channelId = nextToken(":", text);
  if (channelId.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no channelId found in %s", text.c_str());
    return false;
  }
  const std::string enabledId = nextToken("\n", text);
  if (enabledId.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no enabledId found in %s", text.c_str());
    return false;
  }
  uint8_t channel = 0;
  try {
    channel = static_cast<uint8_t>(parseNumber(channelId));
  } catch (const ExceptBadSyntax& e) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: error parsing channelId: %s [%s]", channelId.c_str(),
                 e.what());
    return false;
  }
  bool enable;
  if (enabledId == "enable") {
    enable = true;
  } else if (enabledId == "disable") {
    enable = false;
  } else {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no match on enabledId: %s", enabledId.c_str());
    return false;
  }
  utility::log(utility::LOG_INFO, "DataScopeCommandReceiver : On adr: 0x%02X set channel: %i to %s",
               static_cast<unsigned>(device * 16 + node), static_cast<int>(channel), enable ? "Ena" : "Dis");
  if (node == CONTROLLER_NODE && device == CONTROLLER_DEVICE && handler_ != nullptr) {
    if (enable) {
      handler_->enableChannel(channel);
    } else {
      handler_->disableChannel(channel);
    }
  }
  sender_.sendSpecialCommandBytes(node, toDevice(device), COMMAND_CHANNEL, channel, enable ? 1 : 0);
  return true;
}

// Takes the rate id up to the delimiter from the front of text and parses
// it; logs and answers false when it is missing or not a number.
bool DataScopeCommandReceiver::takeRate(const char* delimiter, std::string& text, uint32_t& rate) {
  const std::string rateId = nextToken(delimiter, text);
  if (rateId.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: no rateId found in %s", text.c_str());
    return false;
  }
  try {
    rate = parseNumber(rateId);
  } catch (const ExceptBadSyntax& e) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: error parsing rateId: %s [%s]", rateId.c_str(),
                 e.what());
    return false;
  }
  return true;
}

bool DataScopeCommandReceiver::handleRate(uint8_t node, uint8_t device, std::string text) {
  uint32_t rate = 0;
  if (!takeRate("\n", text, rate)) return false;
  utility::log(utility::LOG_INFO, "DataScopeCommandReceiver : On adr: 0x%02X set rate to %i",
               static_cast<unsigned>(device * 16 + node), static_cast<int>(rate));
  sender_.sendSpecialCommandValue(node, toDevice(device), COMMAND_RATE, rate);
  return true;
}

bool DataScopeCommandReceiver::handleChannels(uint8_t node, uint8_t device, std::string text) {
  uint32_t rate = 0;
  if (!takeRate(":", text, rate)) return false;
  const std::string list = nextToken("\n", text);
  std::vector<uint8_t> channels;
  if (!list.empty()) {
    utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: On adr: 0x%02X enable channels: [%s] with rate: %d",
                 static_cast<unsigned>(device * 16 + node), list.c_str(), static_cast<int>(rate));
    std::string rest = list;
    try {
      for (;;) {
        const size_t comma = rest.find(',');
        if (rest.empty() || comma == std::string::npos || comma == 0) {
          channels.push_back(static_cast<uint8_t>(parseNumber(rest)));
          break;
        }
        channels.push_back(static_cast<uint8_t>(parseNumber(rest.substr(0, comma))));
        rest.erase(0, comma + 1);
        if (channels.size() == MAX_CHANNELS) break;
      }
    } catch (const ExceptBadSyntax& e) {
      utility::log(utility::LOG_INFO, "DataScopeCommandReceiver: error parsing channels: %s [%s]", list.c_str(),
                   e.what());
      return false;
    }
  }
  std::vector<uint8_t> payload;
  payload.reserve(6 + channels.size());
  payload.push_back(COMMAND_CHANNELS);
  for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<uint8_t>(rate >> shift));
  payload.push_back(static_cast<uint8_t>(channels.size()));
  payload.insert(payload.end(), channels.begin(), channels.end());
  sender_.sendSpecialCommandData(node, toDevice(device), payload);
  return true;
}

// ---- data receiver --------------------------------------------------------------

void decodeBoardSample(const lowlevelinterface::serdes::Message& message, const dev::SocStamp& soc,
                       ScopeData_t& sample) {
  // The sample's bytes run from payload byte 2 for the payload's size, so
  // its last two are the first two of the message's CRC word: read inside
  // the message, 0 past it.
  const socketbridge::BusPayloadReader bytes(message, true);
  const uint8_t flag = bytes.u8(0);
  const uint8_t boardCounter = bytes.u8(1);
  uint64_t time = soc.timeUs;
  if (flag != 0) {
    const uint64_t back = static_cast<uint64_t>(static_cast<uint8_t>(soc.count - boardCounter)) * 1000u;
    time = time > back ? time - back : 0;  // early in a run
  }
  sample.time = time;
  sample.node = message.getNodeId();
  sample.device = message.getSourceDevice();
  sample.length = static_cast<uint8_t>(message.getPayloadSize() % 256);
  bytes.copy(2, sample.data, sample.length);
  std::memset(sample.data + sample.length, 0, sizeof sample.data - sample.length);
}

DataScopeDataReceiver::DataScopeDataReceiver(dev::ISocProvider& soc)
    : IDataDataSubscriber({SCOPE_DATA_TYPE}),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "DataScopeDataReceiver", socketbridge::BRIDGE_STACK_SIZE),
      soc_(soc) {}

DataScopeDataReceiver::~DataScopeDataReceiver() {
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  stop();
}

void DataScopeDataReceiver::start() {
  stop_.store(false);
  thread_.start();
}

void DataScopeDataReceiver::stop() {
  stop_.store(true);
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_);
}

void DataScopeDataReceiver::join() { thread_.join(); }

void DataScopeDataReceiver::setSocket(net::ServerSocket* socket) {
  utility::AutoLock lock(mutex_);
  client_.store(socket);
}

void DataScopeDataReceiver::parse(lowlevelinterface::serdes::Package& package) {
  if (client_.load() == nullptr) return;
  ScopeData_t* sample = queue_.getEmpty();
  if (sample == nullptr) {
    if (lost_.load() == 0)
      utility::log(utility::LOG_WARNING, "DataScopeDataReceiver::%s: Could not push message to dataBuffer.", "parse");
    lost_.fetch_add(1);
    return;
  }
  decodeBoardSample(package.getMessage(), lastSoc(soc_), *sample);
  queue_.pushFilled(sample);
  semaphore_.post();
  const int lost = lost_.load();
  if (lost > 0) {
    utility::log(utility::LOG_WARNING, "DataScopeDataReceiver::%s: Lost %i message(s).", "parse", lost);
    lost_.store(0);
  }
}

bool DataScopeDataReceiver::queueData(const ScopeData_t& data) {
  ScopeData_t* sample = queue_.getEmpty();
  if (sample == nullptr) {
    utility::log(utility::LOG_WARNING, "DataScopeDataReceiver::%s: Could not push message to dataBuffer",
                 "queueData");
    return false;
  }
  *sample = data;
  queue_.pushFilled(sample);
  semaphore_.post();
  return true;
}

void* DataScopeDataReceiver::run() {
  running_.store(true);
  while (!stop_.load()) {
    if (semaphore_.timedWait(socketbridge::BRIDGE_LOOP_US) != 0) continue;
    if (held_.load()) {
      semaphore_.post();  // the sample stays queued
      ::usleep(1000);
      continue;
    }
    ScopeData_t* queued = queue_.popFilled();
    if (queued == nullptr) {
      utility::log(utility::LOG_ERROR, "DataScopeDataReceiver::%s: Could not pop from the buffer", "run");
      continue;
    }
    const ScopeData_t sample = *queued;
    queue_.release(queued);
    sendData(sample);
  }
  running_.store(false);
  return nullptr;
}

void DataScopeDataReceiver::sendData(const ScopeData_t& sample) {
  utility::AutoLock lock(mutex_);
  for (int i = 0; i < 8; ++i) sendBuffer_[i] = static_cast<uint8_t>(sample.time >> (56 - 8 * i));
  sendBuffer_[8] = sample.node;
  sendBuffer_[9] = static_cast<uint8_t>(sample.device);
  sendBuffer_[10] = sample.length;
  std::memcpy(sendBuffer_ + FRAME_HEADER_SIZE, sample.data, sample.length);
  net::ServerSocket* client = client_.load();
  if (client == nullptr) return;
  std::string reason;
  try {
    if (client->sendall(sendBuffer_, FRAME_HEADER_SIZE + sample.length)) return;
    reason = "the client does not read (send time-out)";
  } catch (const net::SocketException& e) {
    reason = e.what();
  }
  utility::log(utility::LOG_INFO, "DataScopeDataReceiver::%s - Scope client disconnected: %s", "sendData",
               reason.c_str());
  client_.store(nullptr);
}

// ---- data scope -----------------------------------------------------------------

DataScope::DataScope(lowlevelinterface::DataSender& sender, dev::datadatareader::DataDataProvider* provider,
                     dev::ISocProvider& soc, uint16_t port)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "DataScope", socketbridge::BRIDGE_STACK_SIZE),
      handler_(soc),
      commandReceiver_(sender, &handler_),
      dataReceiver_(soc),
      port_(port) {
  if (provider != nullptr) provider->subscribe(&dataReceiver_);
}

DataScope::~DataScope() {
  stop_.store(true);
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_);
  disconnectClient();
  // Then the members: the data receiver unsubscribes before its thread
  // stops and its samples are freed; then the command receiver.
}

void DataScope::start() {
  commandReceiver_.start();
  dataReceiver_.start();
  stop_.store(false);
  thread_.start();
}

void DataScope::stop() {
  stop_.store(true);
  if (thread_.isStarted()) socketbridge::stopThread(thread_, running_);
  commandReceiver_.stop();
  dataReceiver_.stop();
}

void DataScope::addSerializer(IDataScopeSerializer* serializer) { handler_.addSerializer(serializer); }

void DataScope::sample() {
  const ScopeData_t data = handler_.collect();
  if (data.length != 0) dataReceiver_.queueData(data);
}

void DataScope::disconnectClient() {
  handler_.clearChannels();
  dataReceiver_.setSocket(nullptr);
  commandReceiver_.setSocket(nullptr);
  client_.reset();
}

void* DataScope::run() {
  running_.store(true);
  std::unique_ptr<net::ServerSocket> listener;
  uint32_t number = 0;
  try {
    listener = std::make_unique<net::ServerSocket>(true, "DataScopeServerSocket", port_, 0);
    boundPort_.store(listener->getLocalPort());
    while (!stop_.load()) {
      if (listener->select(0, static_cast<int32_t>(socketbridge::BRIDGE_LOOP_US)) == 0) continue;
      if (stop_.load()) break;
      disconnectClient();
      client_ = std::make_unique<net::ServerSocket>(true, "DataScopeClientSocket #" + std::to_string(number));
      listener->accept(client_.get());
      client_->getSocket().copyConnectionInfo(listener->getSocket());
      // A client that stops reading holds a frame for at most the time-out.
      const timeval timeout{SEND_TIMEOUT_S, 0};
      ::setsockopt(client_->getSocket().getFd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      dataReceiver_.setSocket(client_.get());
      commandReceiver_.setSocket(client_.get());
      ++number;
      clients_.fetch_add(1);
    }
  } catch (const std::exception& e) {
    // No further clients until the data scope is built anew.
    utility::log(utility::LOG_ERROR, "PThread::%s: The thread \"%s\" exited with an exception: %s", "run",
                 "DataScope", e.what());
  }
  disconnectClient();
  listener.reset();
  boundPort_.store(0);
  running_.store(false);
  return nullptr;
}

}  // namespace datascope
