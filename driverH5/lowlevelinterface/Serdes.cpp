#include "driverH5/lowlevelinterface/Serdes.h"

#include <array>
#include <stdexcept>
#include <string>

#include "driverH5/lowlevelinterface/BusAddress.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"

namespace lowlevelinterface {
namespace serdes {
namespace {

constexpr uint32_t POLYNOMIAL = 0x04C11DB7u;

// T[i]: the register after shifting nibble i, placed in the top four bits,
// four times through the polynomial.
constexpr std::array<uint32_t, 16> makeNibbleTable() {
  std::array<uint32_t, 16> table{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t reg = i << 28;
    for (int bit = 0; bit < 4; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ POLYNOMIAL : reg << 1;
    table[i] = reg;
  }
  return table;
}
constexpr std::array<uint32_t, 16> NIBBLE_TABLE = makeNibbleTable();
static_assert(NIBBLE_TABLE[1] == POLYNOMIAL);

inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t processWord(uint32_t reg, uint32_t word) {
  reg ^= word;
  for (int i = 0; i < 8; ++i) reg = (reg << 4) ^ NIBBLE_TABLE[reg >> 28];
  return reg;
}

inline uint32_t byteSwap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

uint32_t crc32WordRegister(const uint8_t* bytes, size_t count) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) reg = processWord(reg, loadLe32(bytes + 4 * i));
  return reg;
}

uint32_t crc32Words(const uint32_t* words, size_t count) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) reg = processWord(reg, words[i]);
  return byteSwap(reg);
}

uint32_t Deserializer::read(const uint8_t*& cursor, Record12& record) {
  read(cursor, record.byte0);
  read(cursor, record.byte1);
  read(cursor, record.half2);
  read(cursor, record.half4);
  read(cursor, record.byte6);
  read(cursor, record.byte7);
  read(cursor, record.word8);
  return 12;
}

}  // namespace serdes

uint32_t Serializer::pad(uint8_t*& cursor, uint32_t length) {
  while (length % 4 != 0) {
    *cursor++ = 0xAA;
    ++length;
  }
  return length;
}

namespace serdes {

// ---- Message ---------------------------------------------------------------

void Message::attach(uint8_t* header, uint32_t capacity) {
  data_ = header;
  capacity_ = capacity;
  position_ = HEADER_SIZE;
  nodeId_ = 255;
}

void Message::clear() {
  std::memset(data_, 0, HEADER_SIZE);
  position_ = HEADER_SIZE;
  nodeId_ = 255;
}

void Message::setDestination(uint8_t device, uint8_t node) { data_[1] = shared::makeAddress(device, node); }

void Message::setSource(uint8_t device, uint8_t node) { data_[2] = shared::makeAddress(device, node); }

void Message::append(const void* bytes, uint32_t size) {
  // Room must remain for the padding and the CRC word, and the word count
  // must fit its byte.
  const uint64_t end = static_cast<uint64_t>(position_) + size;
  const uint64_t padded = (end + 3) & ~static_cast<uint64_t>(3);
  if (position_ < HEADER_SIZE || padded + 4 > capacity_ || (padded - HEADER_SIZE) / 4 > 255) {
    throw std::length_error("Message: payload does not fit into the message buffer");
  }
  if (size != 0) std::memcpy(data_ + position_, bytes, size);
  position_ += size;
}

void Message::finalize() {
  const uint64_t padded = (static_cast<uint64_t>(position_) + 3) & ~static_cast<uint64_t>(3);
  if (position_ < HEADER_SIZE || padded + 4 > capacity_ || (padded - HEADER_SIZE) / 4 > 255) {
    throw std::length_error("Message: payload does not fit into the message buffer");
  }
  uint8_t* c = data_ + position_;
  position_ = Serializer::pad(c, position_);
  data_[0] = static_cast<uint8_t>((position_ - HEADER_SIZE) / 4);
  const uint32_t reg = crc32WordRegister(data_, data_[0] + 1u);
  c = data_ + position_;
  Serializer::write(c, reg);  // little-endian: least significant byte first
  position_ += 4;
}

bool Message::checkCrc() const {
  if (data_ == nullptr || !fitsCapacity()) return false;
  return crc32WordRegister(data_, data_[0] + 2u) == 0;
}

void Message::copyToRobotDataData(RobotDataData& record) const {
  record.setDestinationAddress(getDestination());
  record.setSourceAddress(getSource());
  record.setType(getType());
  uint32_t n = getPayloadSize();
  const uint32_t available = capacity_ > position_ ? capacity_ - position_ : 0;
  if (n > available) n = available;
  if (n > RobotDataData::PAYLOAD_SIZE) n = RobotDataData::PAYLOAD_SIZE;
  std::memcpy(record.getData(), data_ + position_, n);
  record.setLength(n);
}

void Message::copyFromRobotDataData(const RobotDataData& record) {
  clear();
  data_[1] = record.getDestinationAddress();
  data_[2] = record.getSourceAddress();
  data_[3] = static_cast<uint8_t>(record.getType());
  append(record.getData(), record.getLength());
}

// ---- Package ---------------------------------------------------------------

Package::Package() { clear(); }

Package::Package(const Package& other) {
  std::memset(buffer_, 0, sizeof buffer_);
  copyFrom(other);
}

Package& Package::operator=(const Package& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

void Package::copyFrom(const Package& other) {
  std::memcpy(buffer_, other.buffer_, other.getSize());  // at most 4 * 255 + 4 = 1024 bytes
  message_.attach(buffer_ + HEADER_SIZE, MESSAGE_CAPACITY);
  message_.setPosition(other.message_.getPosition());
  message_.setNodeId(other.message_.getNodeId());
}

void Package::clear() {
  std::memset(buffer_, 0, sizeof buffer_);
  message_.attach(buffer_ + HEADER_SIZE, MESSAGE_CAPACITY);
  message_.clear();
}

void Package::reset() {
  std::memset(buffer_, 0, HEADER_SIZE);
  message_.attach(buffer_ + HEADER_SIZE, MESSAGE_CAPACITY);
  message_.clear();
}

void Package::assignMessage(const Package& source) {
  clear();
  const Message& m = source.getMessage();
  uint32_t size = m.getTotalSize();
  if (size > MESSAGE_CAPACITY) size = MESSAGE_CAPACITY;
  std::memcpy(buffer_ + HEADER_SIZE, m.getData(), size);
  message_.setNodeId(m.getNodeId());
  updateLength();
}

void Package::updateLength() { buffer_[0] = static_cast<uint8_t>((message_.getPayloadSize() + 8) / 4); }

namespace {
// The package address byte for a message address byte: its device and the
// network id of its node. False (nothing written) when the node has none.
bool toNetworkAddress(uint8_t messageAddress, const INetworkMap& map, uint8_t& packageAddress) {
  const int8_t id = map.getNetworkId(messageAddress & 0xF);
  if (static_cast<uint8_t>(id) & 0x80) return false;
  packageAddress = shared::makeAddress(static_cast<uint8_t>(messageAddress >> 4), static_cast<uint8_t>(id));
  return true;
}

[[noreturn]] void throwNoNetworkId(const char* operation, uint8_t node) {
  throw BadAddressException(std::string(operation) + " could not find the network id for node id \"" +
                            std::to_string(node) + "\"");
}
}  // namespace

bool Package::trySetDestination(const Message& message, const INetworkMap& map) {
  return toNetworkAddress(message.getDestination(), map, buffer_[1]);
}

bool Package::trySetSource(const Message& message, const INetworkMap& map) {
  return toNetworkAddress(message.getSource(), map, buffer_[2]);
}

void Package::setDestination(const Message& message, const INetworkMap& map) {
  if (!trySetDestination(message, map)) throwNoNetworkId("setDestination", message.getDestinationNode());
}

void Package::setSource(const Message& message, const INetworkMap& map) {
  if (!trySetSource(message, map)) throwNoNetworkId("setSource", message.getSourceNode());
}

bool Package::attachReceivedMessage(uint32_t length) {
  message_.attach(buffer_ + HEADER_SIZE, length > HEADER_SIZE ? length - HEADER_SIZE : 0);
  return length >= HEADER_SIZE + Message::HEADER_SIZE;
}

}  // namespace serdes
}  // namespace lowlevelinterface
