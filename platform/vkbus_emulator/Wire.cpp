/*
 * Builds and parses the bus format from the inside out: a payload struct becomes bytes, a message
 * adds a header and its own CRC, a package adds a routing word, and a frame adds sync, length and
 * a second CRC. Callers pass the result of one layer to the next; the decoders undo the same steps
 * in reverse. The free functions keep no state, while FrameStreamDecoder holds unread stream bytes
 * between feed() and next(). Input too short for its layout gives nullopt, and a wrong message CRC
 * is reported as a flag in the result instead of a failure.
 */
#include "platform/vkbus_emulator/Wire.h"

#include <cstring>
#include <stdexcept>

namespace platform {
namespace vkbus {

namespace {

constexpr uint32_t POLYNOMIAL = 0x04C11DB7u;

// Handles the most significant bit first: the byte is xored into the top eight bits and each shift
// pushes one bit out. With crc 0 and byte 0x01, seven shifts give 0x80000000 and the eighth leaves
// exactly the polynomial.
uint32_t crcByte(uint32_t crc, uint8_t byte) {
  // The cast must come before the shift; a uint8_t would promote to signed int, and a byte of 0x80
  // or more would reach the sign bit.
  crc ^= static_cast<uint32_t>(byte) << 24;
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x80000000u) ? ((crc << 1) ^ POLYNOMIAL) : (crc << 1);
  }
  return crc;
}

constexpr size_t FRAME_HEADER = 8;  // sync + length
constexpr size_t FRAME_CRC = 4;

}  // namespace

// Passing one call's result as the next call's crc gives the same value as a single call over the
// joined bytes; size 0 returns crc unchanged.
uint32_t crc32Mpeg2(const uint8_t* data, size_t size, uint32_t crc) {
  for (size_t i = 0; i < size; ++i) crc = crcByte(crc, data[i]);
  return crc;
}

// Bytes 11 22 33 44 enter the CRC as 44 33 22 11. The count must include the header word, so
// callers pass payload words + 1.
uint32_t messageCrc(const uint8_t* data, size_t words) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t w = 0; w < words; ++w) {
    const uint8_t* word = data + 4 * w;
    for (int b = 3; b >= 0; --b) crc = crcByte(crc, word[b]);
  }
  return crc;
}

void putBe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

uint32_t getBe32(const uint8_t* at) {
  return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

void putLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t getLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

void putLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void putLeFloat(uint8_t* at, float value) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  // Copies the bit pattern without converting the number, so 1.0f goes out as 00 00 80 3F.
  std::memcpy(&bits, &value, sizeof bits);
  putLe32(at, bits);
}

float getLeFloat(const uint8_t* at) {
  const uint32_t bits = getLe32(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ---- Messages and packages -------------------------------------------------

Bytes encodeMessage(const BusMessage& message) {
  // Rounds up to whole words: 19 bytes give (19 + 3) / 4 = 5 words, and an empty payload gives 0.
  const size_t words = (message.payload.size() + 3) / 4;
  // The count travels in one byte, so 256 words would be announced as 0.
  if (words > 255) throw std::length_error("bus message payload above 255 words");
  // Filling the whole buffer first supplies the padding; header, payload and CRC then overwrite
  // all but the gap after the payload.
  Bytes out(8 + 4 * words, 0xAA);
  out[0] = static_cast<uint8_t>(words);
  out[1] = message.destination;
  out[2] = message.source;
  out[3] = message.type;
  if (!message.payload.empty()) std::memcpy(out.data() + 4, message.payload.data(), message.payload.size());
  // Comes last because the CRC covers the header and the padding. With 5 payload words it runs
  // over 24 bytes and is stored at offset 24 of 28.
  putLe32(out.data() + 4 + 4 * words, messageCrc(out.data(), words + 1));
  return out;
}

std::optional<DecodedMessage> decodeMessage(const uint8_t* data, size_t size) {
  if (size < 8) return std::nullopt;
  const size_t words = data[0];
  if (size < 8 + 4 * words) return std::nullopt;
  DecodedMessage decoded;
  decoded.message.destination = data[1];
  decoded.message.source = data[2];
  decoded.message.type = data[3];
  decoded.message.payload.assign(data + 4, data + 4 + 4 * words);
  decoded.receivedCrc = getLe32(data + 4 + 4 * words);
  decoded.crcOk = decoded.receivedCrc == messageCrc(data, words + 1);
  return decoded;
}

// The count includes the message's own header and CRC words, so a message with 5 payload words is
// announced as 7. The limit of 255 therefore leaves room for at most 253 payload words in a
// packaged message.
Bytes encodePackage(uint8_t destination, uint8_t source, const Bytes& messageBytes) {
  if (messageBytes.size() % 4 != 0 || messageBytes.size() / 4 > 255) {
    throw std::length_error("bus package: message is not a whole number of at most 255 words");
  }
  Bytes out(4 + messageBytes.size());
  out[0] = static_cast<uint8_t>(messageBytes.size() / 4);
  out[1] = destination;
  out[2] = source;
  out[3] = 0;
  std::memcpy(out.data() + 4, messageBytes.data(), messageBytes.size());
  return out;
}

std::optional<DecodedPackage> decodePackage(const uint8_t* data, size_t size) {
  // Four header bytes plus the smallest message, which is a header word and a CRC word.
  if (size < 12) return std::nullopt;
  DecodedPackage package;
  package.wordCount = data[0];
  package.destination = data[1];
  package.source = data[2];
  const size_t messageSize = 4u * package.wordCount;
  if (size < 4 + messageSize) return std::nullopt;
  // Passing messageSize instead of the remaining size keeps the message from reaching into bytes
  // beyond the package. Word counts 0 and 1 fail here, as a message needs 8 bytes.
  auto message = decodeMessage(data + 4, messageSize);
  if (!message) return std::nullopt;
  // The word count must cover exactly the message it carries.
  if (messageSize != 8 + message->message.payload.size()) return std::nullopt;
  package.message = std::move(*message);
  return package;
}

// ---- Frames ----------------------------------------------------------------

Bytes encodeDataFrame(const uint8_t* payload, size_t size) {
  Bytes out(FRAME_HEADER + size + FRAME_CRC);
  putBe32(out.data(), DATA_SYNC);
  putBe32(out.data() + 4, static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(out.data() + FRAME_HEADER, payload, size);
  putBe32(out.data() + FRAME_HEADER + size, crc32Mpeg2(out.data(), FRAME_HEADER + size));
  return out;
}

Bytes encodeControlFrame(const Bytes& headerData, const std::vector<Bytes>& packages) {
  Bytes out(12);
  putBe32(out.data(), CONTROL_SYNC);
  putBe32(out.data() + 8, static_cast<uint32_t>(headerData.size()));
  out.insert(out.end(), headerData.begin(), headerData.end());
  for (const Bytes& package : packages) {
    const Bytes nested = encodeDataFrame(package);
    out.insert(out.end(), nested.begin(), nested.end());
  }
  // The length is known only now, and must be in place before the CRC is taken. With 4 bytes of
  // header data and one 32-byte package, out holds 12 + 4 + 44 = 60 bytes and the length is 52.
  putBe32(out.data() + 4, static_cast<uint32_t>(out.size() - FRAME_HEADER));
  uint8_t crc[4];
  putBe32(crc, crc32Mpeg2(out.data(), out.size()));
  out.insert(out.end(), crc, crc + 4);
  return out;
}

FrameStreamDecoder::FrameStreamDecoder(FrameKind kind, uint32_t capacity) : kind_(kind), capacity_(capacity) {}

// Consumed bytes are erased here and not in next(), which only advances start_, so skipping byte
// by byte does not move the buffer each time.
void FrameStreamDecoder::feed(const uint8_t* data, size_t size) {
  compact();
  buffer_.insert(buffer_.end(), data, data + size);
}

void FrameStreamDecoder::compact() {
  if (start_ == 0) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
}

// One feed may complete several frames, so callers repeat this until it returns nullopt.
std::optional<DecodedFrame> FrameStreamDecoder::next() {
  const uint32_t sync = kind_ == FrameKind::Data ? DATA_SYNC : CONTROL_SYNC;
  for (;;) {
    const size_t held = buffer_.size() - start_;
    if (held < FRAME_HEADER) return std::nullopt;
    const uint8_t* at = buffer_.data() + start_;
    if (getBe32(at) != sync) {
      ++start_;
      ++skipped_;
      continue;
    }
    const uint32_t length = getBe32(at + 4);
    // A control frame's length covers its inner length word.
    const bool lengthOk = kind_ == FrameKind::Data ? length <= capacity_ : (length >= 4 && length - 4 <= capacity_);
    // Rejecting the length before waiting for the body matters: a false sync with a huge length
    // would otherwise hold up the stream.
    if (!lengthOk) {
      ++start_;
      ++skipped_;
      continue;
    }
    const size_t total = FRAME_HEADER + length + FRAME_CRC;
    // Nothing is consumed, so the next call checks this same header again with more bytes behind
    // it.
    if (held < total) return std::nullopt;
    if (crc32Mpeg2(at, FRAME_HEADER + length) != getBe32(at + FRAME_HEADER + length)) {
      // Only one byte is dropped, not the announced length, since a real frame may begin inside
      // the false one.
      ++start_;
      ++skipped_;
      continue;
    }

    DecodedFrame frame;
    frame.kind = kind_;
    const uint8_t* content = at + FRAME_HEADER;
    if (kind_ == FrameKind::Data) {
      frame.payload.assign(content, content + length);
    } else {
      const uint32_t headerSize = getBe32(content);
      // The length check above guarantees at least 4, so the subtraction cannot wrap. A malformed
      // control frame is still returned and consumed whole.
      if (headerSize > length - 4) {
        frame.nestedMalformed = true;
      } else {
        frame.payload.assign(content + 4, content + 4 + headerSize);
        size_t pos = 4 + headerSize;
        while (pos < length) {
          const size_t rest = length - pos;
          // Requiring 12 bytes first keeps the sync and length reads in bounds and the subtraction
          // below from wrapping.
          if (rest < FRAME_HEADER + FRAME_CRC || getBe32(content + pos) != DATA_SYNC) {
            frame.nestedMalformed = true;
            break;
          }
          const uint32_t nestedLength = getBe32(content + pos + 4);
          if (nestedLength > rest - FRAME_HEADER - FRAME_CRC) {
            frame.nestedMalformed = true;
            break;
          }
          const uint8_t* nested = content + pos;
          if (crc32Mpeg2(nested, FRAME_HEADER + nestedLength) != getBe32(nested + FRAME_HEADER + nestedLength)) {
            ++frame.nestedCrcErrors;
          }
          frame.nested.emplace_back(nested + FRAME_HEADER, nested + FRAME_HEADER + nestedLength);
          pos += FRAME_HEADER + nestedLength + FRAME_CRC;
        }
      }
    }
    // The frame owns copies of its bytes, so a later feed() may move the buffer without affecting
    // it.
    start_ += total;
    return frame;
  }
}

// ---- Robot-control payloads ------------------------------------------------

Bytes encodeJointCommand(const JointCommand& command) {
  Bytes out(JOINT_COMMAND_PAYLOAD_SIZE);
  std::memcpy(out.data(), command.bytes.data(), 4);
  for (size_t i = 0; i < command.values.size(); ++i) putLeFloat(out.data() + 4 + 4 * i, command.values[i]);
  return out;
}

std::optional<JointCommand> decodeJointCommand(const Bytes& payload) {
  // Longer payloads are accepted because a decoded message keeps its padding; this holds for the
  // tool and status decoders too, where 19 bytes arrive as 20.
  if (payload.size() < JOINT_COMMAND_PAYLOAD_SIZE) return std::nullopt;
  JointCommand command;
  std::memcpy(command.bytes.data(), payload.data(), 4);
  for (size_t i = 0; i < command.values.size(); ++i) command.values[i] = getLeFloat(payload.data() + 4 + 4 * i);
  return command;
}

Bytes encodeToolCommand(const ToolCommand& c) {
  Bytes out(TOOL_COMMAND_PAYLOAD_SIZE);
  out[0] = c.byte0;
  out[1] = c.byte4;
  out[2] = static_cast<uint8_t>((c.byte12 << 1) | c.byte8);
  out[3] = static_cast<uint8_t>((c.byte16 << 1) | c.byte9);
  // One bit per flag: word5 and word7 set with word6 clear gives 5.
  out[4] = static_cast<uint8_t>((c.word5 ? 1 : 0) | (c.word6 ? 2 : 0) | (c.word7 ? 4 : 0));
  putLe32(out.data() + 5, c.word8);
  out[9] = c.byte40;
  out[10] = c.byte36;
  putLeFloat(out.data() + 11, c.word11);
  putLeFloat(out.data() + 15, c.word12);
  return out;
}

std::optional<ToolCommand> decodeToolCommand(const Bytes& p) {
  if (p.size() < TOOL_COMMAND_PAYLOAD_SIZE) return std::nullopt;
  ToolCommand c;
  c.byte0 = p[0];
  c.byte4 = p[1];
  // The packed bytes cannot be split uniquely when the entry bytes exceed
  // one bit; the board reads them as flags: bit 0 and the bits above.
  c.byte8 = p[2] & 1;
  c.byte12 = static_cast<uint8_t>(p[2] >> 1);
  c.byte9 = p[3] & 1;
  c.byte16 = static_cast<uint8_t>(p[3] >> 1);
  c.word5 = (p[4] & 1) != 0;
  c.word6 = (p[4] & 2) != 0;
  c.word7 = (p[4] & 4) != 0;
  c.word8 = getLe32(p.data() + 5);
  c.byte40 = p[9];
  c.byte36 = p[10];
  c.word11 = getLeFloat(p.data() + 11);
  c.word12 = getLeFloat(p.data() + 15);
  return c;
}

Bytes encodeJointStatus(const JointStatus& s) {
  Bytes out(JOINT_STATUS_PAYLOAD_SIZE);
  out[0] = s.byte0;
  out[1] = s.byte1;
  out[2] = s.word1;
  // The cast keeps the two's complement bits, so -1 is sent as FF FF FF FF and the decoder's cast
  // restores it.
  putLe32(out.data() + 3, static_cast<uint32_t>(s.word2));
  // The floats start right after the three single bytes and the 32-bit word: 7 + 15 * 4 = 67, the
  // full payload.
  for (size_t i = 0; i < s.words3to17.size(); ++i) putLeFloat(out.data() + 7 + 4 * i, s.words3to17[i]);
  return out;
}

std::optional<JointStatus> decodeJointStatus(const Bytes& p) {
  if (p.size() < JOINT_STATUS_PAYLOAD_SIZE) return std::nullopt;
  JointStatus s;
  s.byte0 = p[0];
  s.byte1 = p[1];
  s.word1 = p[2];
  s.word2 = static_cast<int32_t>(getLe32(p.data() + 3));
  for (size_t i = 0; i < s.words3to17.size(); ++i) s.words3to17[i] = getLeFloat(p.data() + 7 + 4 * i);
  return s;
}

Bytes encodeToolStatus(const ToolStatus& s) {
  Bytes out(TOOL_STATUS_PAYLOAD_SIZE);
  out[0] = s.byte0;
  out[1] = s.word1;
  putLe16(out.data() + 2, s.flags);
  out[4] = s.flags2;
  // The blocks adjoin without gaps: 5 + 8 * 4 = 37, then 53, 69 and finally 81. Changing an
  // array's length shifts every later offset, here and in decodeToolStatus.
  for (size_t i = 0; i < s.floats.size(); ++i) putLeFloat(out.data() + 5 + 4 * i, s.floats[i]);
  for (size_t i = 0; i < 4; ++i) putLe32(out.data() + 37 + 4 * i, s.words20to23[i]);
  for (size_t i = 0; i < 4; ++i) putLe32(out.data() + 53 + 4 * i, s.words24to27[i]);
  for (size_t i = 0; i < 3; ++i) putLe32(out.data() + 69 + 4 * i, s.words4_3_2[i]);
  return out;
}

std::optional<ToolStatus> decodeToolStatus(const Bytes& p) {
  if (p.size() < TOOL_STATUS_PAYLOAD_SIZE) return std::nullopt;
  ToolStatus s;
  s.byte0 = p[0];
  s.word1 = p[1];
  s.flags = getLe16(p.data() + 2);
  s.flags2 = p[4];
  for (size_t i = 0; i < s.floats.size(); ++i) s.floats[i] = getLeFloat(p.data() + 5 + 4 * i);
  for (size_t i = 0; i < 4; ++i) s.words20to23[i] = getLe32(p.data() + 37 + 4 * i);
  for (size_t i = 0; i < 4; ++i) s.words24to27[i] = getLe32(p.data() + 53 + 4 * i);
  for (size_t i = 0; i < 3; ++i) s.words4_3_2[i] = getLe32(p.data() + 69 + 4 * i);
  return s;
}

}  // namespace vkbus
}  // namespace platform
