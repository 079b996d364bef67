#pragma once
// Bus messages and packages.
//
// A message is a 4-byte header (payload word count, destination address,
// source address, type), whole 32-bit payload words (the bytes after the last
// payload byte are 0xAA) and a CRC word. A package adds one header word (its
// own word count, destination and source on the network) in front of one
// message. Header and payload values are little-endian (host order here).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lowlevelinterface {

class RobotDataData;
class INetworkMap;

namespace serdes {

// CRC register over `count` little-endian 32-bit words (CRC-32/MPEG-2 of the
// word-reversed bytes), returned with its four bytes swapped. 0xFFFFFFFF for
// count 0.
uint32_t crc32Words(const uint32_t* words, size_t count);
// The same register over words given as bytes (count words, 4 * count
// bytes, no alignment needed), not swapped.
uint32_t crc32WordRegister(const uint8_t* bytes, size_t count);

// Reads values in host order at a byte cursor and advances it; each returns
// the width read. No bounds check: callers check the payload size first.
struct Deserializer {
  template <class T>
  static uint32_t read(const uint8_t*& cursor, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (std::is_same_v<T, bool>) {
      value = *cursor != 0;  // any non-zero byte, also through read<bool>
    } else {
      std::memcpy(&value, cursor, sizeof(T));
    }
    cursor += sizeof(T);
    return sizeof(T);
  }
  static uint32_t read(const uint8_t*& cursor, bool& value) {
    value = *cursor != 0;
    cursor += 1;
    return 1;
  }
  // Cursor as a mutable pointer (message views).
  template <class T>
  static uint32_t read(uint8_t*& cursor, T& value) {
    const uint8_t* c = cursor;
    const uint32_t n = read(c, value);
    cursor += n;
    return n;
  }

  // The 12-byte record of the embedded-module messages.
  struct Record12 {
    uint8_t byte0 = 0;
    uint8_t byte1 = 0;
    uint16_t half2 = 0;
    uint16_t half4 = 0;
    uint8_t byte6 = 0;
    uint8_t byte7 = 0;
    uint32_t word8 = 0;
  };
  static uint32_t read(const uint8_t*& cursor, Record12& record);
};

}  // namespace serdes

// Writes values in host order at a byte cursor and advances it; each
// returns the width written.
struct Serializer {
  template <class T>
  static uint32_t write(uint8_t*& cursor, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(cursor, &value, sizeof(T));
    cursor += sizeof(T);
    return sizeof(T);
  }
  static uint32_t write(uint8_t*& cursor, bool value) {
    *cursor = value ? 1 : 0;
    cursor += 1;
    return 1;
  }
  // Writes 0xAA at cursor until length is a multiple of 4; returns the new
  // length.
  static uint32_t pad(uint8_t*& cursor, uint32_t length);
};

namespace serdes {

// A view of one message inside a buffer it does not own.
class Message {
 public:
  static constexpr uint32_t HEADER_SIZE = 4;

  Message() = default;
  // Views a message at `header`; `capacity` is the number of bytes that may
  // be touched from there (header, payload and CRC).
  void attach(uint8_t* header, uint32_t capacity = 1020);
  void clear();

  void setDestination(uint8_t device, uint8_t node);
  void setSource(uint8_t device, uint8_t node);
  void setDestinationAddress(uint8_t address) { data_[1] = address; }
  void setSourceAddress(uint8_t address) { data_[2] = address; }
  void setType(uint8_t type) { data_[3] = type; }

  uint8_t getDestination() const { return data_[1]; }
  uint8_t getDestinationDevice() const { return data_[1] >> 4; }
  uint8_t getDestinationNode() const { return data_[1] & 0xF; }
  uint8_t getSource() const { return data_[2]; }
  uint8_t getSourceDevice() const { return data_[2] >> 4; }
  uint8_t getSourceNode() const { return data_[2] & 0xF; }
  uint8_t getType() const { return data_[3]; }
  uint32_t getWordCount() const { return data_[0]; }
  // 4 x header byte 0.
  uint32_t getPayloadSize() const { return 4u * data_[0]; }
  // Header, payload and CRC word: 8 + 4 x header byte 0.
  uint32_t getTotalSize() const { return 8u + getPayloadSize(); }
  // True when the whole message as its header announces it lies within the
  // bytes this view may touch.
  bool fitsCapacity() const { return getTotalSize() <= capacity_; }

  uint8_t getNodeId() const { return nodeId_; }
  void setNodeId(uint8_t nodeId) { nodeId_ = nodeId; }

  uint8_t* getData() { return data_; }
  const uint8_t* getData() const { return data_; }
  uint32_t getPosition() const { return position_; }
  void setPosition(uint32_t position) { position_ = position; }
  // Read and write cursor (data + position).
  uint8_t* cursor() { return data_ + position_; }
  const uint8_t* cursor() const { return data_ + position_; }
  void advance(uint32_t n) { position_ += n; }
  // Bytes of payload not yet read (0 when the position is past the payload).
  uint32_t remainingPayload() const {
    const uint32_t end = HEADER_SIZE + getPayloadSize();
    return position_ < end ? end - position_ : 0;
  }

  // Reads one value at the position and advances it.
  template <class T>
  T read() {
    T value{};
    const uint8_t* c = cursor();
    position_ += Deserializer::read(c, value);
    return value;
  }
  // Appends bytes at the position; throws std::length_error when they do
  // not fit (with room left for the CRC word).
  void append(const void* bytes, uint32_t size);
  template <class T>
  void write(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    append(&value, sizeof(T));
  }

  // Pads with 0xAA, sets the word count and appends the CRC word.
  void finalize();
  // True when the CRC over header, payload and CRC word leaves a zero
  // register; false also when the message runs past the view's capacity.
  bool checkCrc() const;

  void copyToRobotDataData(RobotDataData& record) const;
  void copyFromRobotDataData(const RobotDataData& record);

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t position_ = HEADER_SIZE;
  uint8_t nodeId_ = 255;
};

// A package owning a 1024-byte buffer; its message starts at offset 4.
class Package {
 public:
  static constexpr uint32_t BUFFER_SIZE = 1024;
  static constexpr uint32_t HEADER_SIZE = 4;
  static constexpr uint32_t MESSAGE_CAPACITY = BUFFER_SIZE - HEADER_SIZE;
  // Largest payload one message in one package can carry.
  static constexpr uint32_t MAX_PAYLOAD = MESSAGE_CAPACITY - 8;

  Package();
  // A copy takes the header word and the package's words and views its own
  // buffer (the message position and node id are taken over).
  Package(const Package& other);
  Package& operator=(const Package& other);

  void clear();
  void reset();
  // Empties this package and copies the source's message (header, payload
  // and CRC words) into it, with a package header of one message.
  void assignMessage(const Package& source);

  Message& getMessage() { return message_; }
  const Message& getMessage() const { return message_; }
  uint8_t* getBuffer() { return buffer_; }
  const uint8_t* getBuffer() const { return buffer_; }
  // 4 x word count + 4.
  uint32_t getSize() const { return 4u * buffer_[0] + 4u; }
  uint8_t getWordCount() const { return buffer_[0]; }
  // word count = (message payload size + 8) / 4.
  void updateLength();

  void setDestinationAddress(uint8_t address) { buffer_[1] = address; }
  void setSourceAddress(uint8_t address) { buffer_[2] = address; }
  uint8_t getDestinationAddress() const { return buffer_[1]; }
  uint8_t getSourceAddress() const { return buffer_[2]; }

  // Package address bytes from the message's addresses through the map;
  // throw BadAddressException when the node has no network id.
  void setDestination(const Message& message, const INetworkMap& map);
  void setSource(const Message& message, const INetworkMap& map);
  // The same without throwing (for the cycle path): false, and the address
  // byte unchanged, when the node has no network id.
  bool trySetDestination(const Message& message, const INetworkMap& map);
  bool trySetSource(const Message& message, const INetworkMap& map);

  // Views the message within the `length` bytes a frame delivered into the
  // buffer (package header included), so that no check reads past them;
  // true when they hold at least the message header.
  bool attachReceivedMessage(uint32_t length);

 private:
  void copyFrom(const Package& other);

  uint8_t buffer_[BUFFER_SIZE];
  Message message_;
};

}  // namespace serdes
}  // namespace lowlevelinterface
