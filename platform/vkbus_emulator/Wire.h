#pragma once
// The FPGA side of the bus wire format, written independently of the
// controller's own code so that a framing or CRC fault cannot hide on both
// ends of the pipe.
//
// Layers, outermost first:
//   frame    sync word, length and frame CRC (all big-endian); a control
//            frame carries header data and nested data frames
//   package  one header word (word count, destination, source) + a message
//   message  header (N, destination, source, type), N payload words padded
//            with 0xAA, message CRC word (least significant byte first)
//
// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection,
// no final xor), computed bit by bit. The frame CRC runs over the plain
// bytes; the message CRC runs over the message with the four bytes of every
// 32-bit word taken in reverse order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
namespace vkbus {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DATA_SYNC = 0x00001FFF;
constexpr uint32_t CONTROL_SYNC = 0x00002FFF;

// Frame content capacities of the three byte streams, in bytes: the largest
// data-frame payload, or the largest control-frame content after its length
// word (inner length word, header data and nested frames).
constexpr uint32_t ROBOT_CONTROL_CAPACITY = 2688;
constexpr uint32_t DATA_CAPACITY = 1032;
constexpr uint32_t PRIORITY_DATA_CAPACITY = 112;

// Addresses: device in the high nibble, node (message) or network id
// (package) in the low nibble.
constexpr uint8_t CONTROLLER_ADDRESS = 0x80;
constexpr uint8_t UNADDRESSED_JOINT_DESTINATION = 0x0E;
constexpr uint8_t JOINT_DEVICE = 2;
constexpr uint8_t TOOL_DEVICE = 4;
constexpr uint8_t TOOL_NODE = 7;
constexpr uint8_t JOINT_COMMAND_TYPE = 0;
constexpr uint8_t TOOL_COMMAND_TYPE = 6;
constexpr uint8_t SPECIAL_COMMAND_TYPE = 240;

constexpr uint8_t address(uint8_t device, uint8_t nodeOrNetworkId) {
  return static_cast<uint8_t>((device << 4) | (nodeOrNetworkId & 0x0F));
}
constexpr uint8_t deviceOf(uint8_t address) { return static_cast<uint8_t>(address >> 4); }
constexpr uint8_t nodeOf(uint8_t address) { return static_cast<uint8_t>(address & 0x0F); }

// ---- CRC -------------------------------------------------------------------

// CRC-32/MPEG-2 over the bytes, continuing from `crc`.
uint32_t crc32Mpeg2(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu);
// The message CRC: CRC-32/MPEG-2 over `words` 32-bit words, each word's
// bytes fed in the order 3, 2, 1, 0.
uint32_t messageCrc(const uint8_t* data, size_t words);

// ---- Byte order helpers ----------------------------------------------------

void putBe32(uint8_t* at, uint32_t value);
uint32_t getBe32(const uint8_t* at);
void putLe16(uint8_t* at, uint16_t value);
uint16_t getLe16(const uint8_t* at);
void putLe32(uint8_t* at, uint32_t value);
uint32_t getLe32(const uint8_t* at);
void putLeFloat(uint8_t* at, float value);
float getLeFloat(const uint8_t* at);

// ---- Messages and packages -------------------------------------------------

struct BusMessage {
  uint8_t destination = 0;
  uint8_t source = 0;
  uint8_t type = 0;
  Bytes payload;  // at most 1020 bytes (255 words)
};

// Header, payload padded with 0xAA to whole words, CRC word. Throws
// std::length_error for a payload above 255 words.
Bytes encodeMessage(const BusMessage& message);

struct DecodedMessage {
  BusMessage message;  // payload: all 4 * N bytes, padding included
  bool crcOk = false;
  uint32_t receivedCrc = 0;
};

// Reads the message at the start of `data`; nullopt when `size` cannot hold
// the N + 2 words its header announces.
std::optional<DecodedMessage> decodeMessage(const uint8_t* data, size_t size);

// Package header word (word count = message words) + message bytes.
Bytes encodePackage(uint8_t destination, uint8_t source, const Bytes& messageBytes);

struct DecodedPackage {
  uint8_t wordCount = 0;
  uint8_t destination = 0;
  uint8_t source = 0;
  DecodedMessage message;
};

// nullopt when the package is shorter than its word count says, or the word
// count disagrees with the length of the message inside it.
std::optional<DecodedPackage> decodePackage(const uint8_t* data, size_t size);

// ---- Frames ----------------------------------------------------------------

Bytes encodeDataFrame(const uint8_t* payload, size_t size);
inline Bytes encodeDataFrame(const Bytes& payload) { return encodeDataFrame(payload.data(), payload.size()); }
// Control frame: header data, then each package as a nested data frame.
Bytes encodeControlFrame(const Bytes& headerData, const std::vector<Bytes>& packages);

enum class FrameKind { Data, Control };

struct DecodedFrame {
  FrameKind kind = FrameKind::Data;
  Bytes payload;                // data frame: its payload; control frame: header data
  std::vector<Bytes> nested;    // control frame: payloads of its nested data frames
  bool nestedMalformed = false; // content after the header data is not a clean run of data frames
  uint32_t nestedCrcErrors = 0; // nested frames whose own CRC is wrong (still listed)
};

// Stream decoder for one byte stream: bytes go in as they arrive, complete
// frames with a correct CRC come out. Anything else (garbage, a bad CRC, a
// length above the capacity, a frame of the other kind) is skipped one byte
// at a time until the next frame that checks out.
class FrameStreamDecoder {
 public:
  FrameStreamDecoder(FrameKind kind, uint32_t capacity);

  void feed(const uint8_t* data, size_t size);
  // The next complete frame, or nullopt when more bytes are needed.
  std::optional<DecodedFrame> next();

  uint64_t skippedBytes() const { return skipped_; }
  size_t bufferedBytes() const { return buffer_.size() - start_; }

 private:
  void compact();

  FrameKind kind_;
  uint32_t capacity_;
  Bytes buffer_;
  size_t start_ = 0;
  uint64_t skipped_ = 0;
};

// ---- Robot-control payloads ------------------------------------------------

// Command for one joint (message type 0 to device 2, node 1..6; 40 bytes).
struct JointCommand {
  std::array<uint8_t, 4> bytes{};  // the four command bytes (bytes 1 to 4 of the command entry)
  std::array<float, 9> values{};   // words 2 to 10 of the command entry
};
constexpr size_t JOINT_COMMAND_PAYLOAD_SIZE = 40;
// Of the command bytes: the controller's packet counter (entry byte 2), one
// more for every control frame it has taken in.
constexpr size_t JOINT_COMMAND_COUNTER_BYTE = 1;
Bytes encodeJointCommand(const JointCommand& command);
std::optional<JointCommand> decodeJointCommand(const Bytes& payload);

// Command for the tool board (message type 6 to device 4, node 7; 19 bytes
// padded to 20). Names give the command entry's byte or word the field
// comes from.
struct ToolCommand {
  uint8_t byte0 = 0;
  uint8_t byte4 = 0;
  uint8_t byte8 = 0, byte12 = 0;  // payload byte 2 = (byte12 << 1) | byte8
  uint8_t byte9 = 0, byte16 = 0;  // payload byte 3 = (byte16 << 1) | byte9
  bool word5 = false, word6 = false, word7 = false;  // payload byte 4, bits 0..2
  uint32_t word8 = 0;
  uint8_t byte40 = 0;
  uint8_t byte36 = 0;
  float word11 = 0.0f;
  float word12 = 0.0f;
};
constexpr size_t TOOL_COMMAND_PAYLOAD_SIZE = 19;
Bytes encodeToolCommand(const ToolCommand& command);
std::optional<ToolCommand> decodeToolCommand(const Bytes& payload);

// Status of one joint (from node 1..6; 67 bytes). Names give the status
// entry's byte or word the controller fills from the field.
struct JointStatus {
  uint8_t byte0 = 0;
  uint8_t byte1 = 0;
  uint8_t word1 = 0;
  int32_t word2 = 0;
  std::array<float, 15> words3to17{};
};
constexpr size_t JOINT_STATUS_PAYLOAD_SIZE = 67;
Bytes encodeJointStatus(const JointStatus& status);
std::optional<JointStatus> decodeJointStatus(const Bytes& payload);

// Status of the tool board (from node 7; 81 bytes).
struct ToolStatus {
  uint8_t byte0 = 0;
  uint8_t word1 = 0;
  uint16_t flags = 0;   // payload bytes 2-3
  uint8_t flags2 = 0;   // payload byte 4
  std::array<float, 8> floats{};        // words 11, 12, 14, 15, 16, 17, 18, 19
  std::array<uint32_t, 4> words20to23{};
  std::array<uint32_t, 4> words24to27{};
  std::array<uint32_t, 3> words4_3_2{};  // words 4, 3, 2 in that order
};
constexpr size_t TOOL_STATUS_PAYLOAD_SIZE = 81;
Bytes encodeToolStatus(const ToolStatus& status);
std::optional<ToolStatus> decodeToolStatus(const Bytes& payload);

}  // namespace vkbus
}  // namespace platform
