/*
 * Converts the joint and tool records to and from their packed bus payloads and exchanges them in
 * frames once per call. Sending queues an empty control frame, then one addressed package per
 * joint and for the tool, and flushes them together. Receiving waits for a frame, then takes its
 * parts one by one, checks them and stores each status in the record of its source node. One
 * transmit and one receive package are reused throughout, so each is emptied between messages.
 */
#include "driverH5/lowlevelinterface/RobotControl.h"

#include <cmath>
#include <exception>

#include "utility/Log.h"

namespace lowlevelinterface {
namespace {

inline void put8(uint8_t*& out, uint8_t v) { *out++ = v; }
inline void put32(uint8_t*& out, const uint8_t* word) {
  std::memcpy(out, word, 4);
  out += 4;
}
inline uint32_t load32(const uint8_t* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  return v;
}

constexpr uint8_t UNADDRESSED_JOINT_DESTINATION = 0x0E;

}  // namespace

// ---- records -----------------------------------------------------------------

void JointCommandEntry::reset() {
  clear();
  // Bytes 1 to 4 and words 2 to 10 are what writeJointCommandPayload sends, so these defaults
  // reach the board unless they are overwritten.
  bytes[1] = 4;
  bytes[2] = 0;
  bytes[3] = 0;
  bytes[4] = 1;
  setFloat(10, 1.0f);
}

void ToolCommandEntry::reset() {
  clear();
  setWord(8, 115200);
  // Word 9 is sent only as its first byte, byte 36; word 8 is sent whole.
  setWord(9, 1);
}

void RobotControlDataTx::reset() {
  for (auto& joint : joints) joint.reset();
  tool.reset();
  trailing = DEFAULT_TRAILING;
}

void RobotControlDataRx::reset() {
  for (auto& joint : joints) joint.clear();
  tool.clear();
  socCount = 0;
  socReceived = false;
  handOffStatus = 0;
  cycleBalance = 0;
}

void applyDirection(JointCommandEntry& entry, double factor) {
  // Only exactly -1.0 mirrors the entry; any other factor leaves it unchanged.
  if (factor != -1.0) return;
  for (size_t k = 2; k <= 7; ++k) entry.setFloat(k, -entry.getFloat(k));
  // Both values are read before either is stored, because they change places as well as sign. This
  // keeps their order: 3 and -1 become 1 and -3. Applying the direction twice restores the entry.
  const float w8 = entry.getFloat(8);
  const float w9 = entry.getFloat(9);
  entry.setFloat(8, -w9);
  entry.setFloat(9, -w8);
}

namespace robotcontrol {
bool isZero(const double* six) {
  // Testing for "not within the bound" makes a NaN count as non-zero, since its comparisons are
  // false.
  for (int i = 0; i < 6; ++i)
    if (!(six[i] >= -ZERO_BOUND && six[i] <= ZERO_BOUND)) return false;
  return true;
}
}  // namespace robotcontrol

// ---- payloads ----------------------------------------------------------------

void writeJointCommandPayload(const JointCommandEntry& entry, uint8_t* out) {
  // Fills 40 bytes: four single bytes, then nine words copied in host byte order. The buffer must
  // have room for them.
  for (size_t b = 1; b <= 4; ++b) put8(out, entry.getByte(b));
  for (size_t k = 2; k <= 10; ++k) put32(out, entry.wordPointer(k));
}

void writeToolCommandPayload(const ToolCommandEntry& entry, uint8_t* out) {
  // Fills 19 bytes in wire order, which differs from the record's order: byte 40, for example,
  // goes out before byte 36.
  put8(out, entry.getByte(0));
  put8(out, entry.getByte(4));
  // Two record bytes share one wire byte: 1 in byte 12 and 0 in byte 8 give 2. Byte 8 must be 0 or
  // 1, or it would spill into the upper bits.
  put8(out, static_cast<uint8_t>((entry.getByte(12) << 1) | entry.getByte(8)));
  put8(out, static_cast<uint8_t>((entry.getByte(16) << 1) | entry.getByte(9)));
  uint8_t bits = 0;
  // Only the value 1 sets a bit; 2, for example, is sent as off.
  if (entry.getWord(5) == 1) bits |= 1;
  if (entry.getWord(6) == 1) bits |= 2;
  if (entry.getWord(7) == 1) bits |= 4;
  put8(out, bits);
  put32(out, entry.wordPointer(8));
  put8(out, entry.getByte(40));
  put8(out, entry.getByte(36));
  put32(out, entry.wordPointer(11));
  put32(out, entry.wordPointer(12));
}

void parseJointStatusPayload(const uint8_t* in, JointStatusEntry& entry) {
  entry.setByte(0, in[0]);
  entry.setByte(1, in[1]);
  // This single wire byte is widened to a whole word; from offset 3 on the payload is unaligned
  // words, hence the memcpy in load32. The last one, word 17, ends at byte 67.
  entry.setWord(1, in[2]);
  entry.setWord(2, load32(in + 3));
  for (size_t k = 3; k <= 17; ++k) entry.setWord(k, load32(in + 7 + 4 * (k - 3)));
}

void parseToolStatusPayload(const uint8_t* in, ToolStatusEntry& entry) {
  entry.setByte(0, in[0]);
  entry.setWord(1, in[1]);
  // The low byte comes first. An in[2] of 0x59 sets byte 20 to 1, word 6 to 3 and word 7 to 1, and
  // leaves bytes 21 to 23 at 0.
  const uint16_t flags = static_cast<uint16_t>(in[2] | (in[3] << 8));
  entry.setByte(20, flags & 1);
  entry.setByte(21, (flags >> 1) & 1);
  entry.setByte(22, (flags >> 2) & 1);
  entry.setWord(6, (flags >> 3) & 3);
  entry.setByte(23, (flags >> 5) & 1);
  entry.setWord(7, (flags >> 6) & 3);
  entry.setByte(52, (flags >> 8) & 1);
  entry.setByte(112, (flags >> 9) & 1);
  entry.setWord(8, in[4] & 1);
  entry.setWord(9, (in[4] >> 1) & 1);
  entry.setWord(10, (in[4] >> 2) & 1);
  // Word 13 is left out because byte 52, its first byte, already holds a flag from above; writing
  // it here would overwrite that flag.
  static constexpr size_t FLOAT_WORDS[8] = {11, 12, 14, 15, 16, 17, 18, 19};
  const uint8_t* p = in + 5;
  for (size_t k : FLOAT_WORDS) {
    entry.setWord(k, load32(p));
    p += 4;
  }
  for (size_t k = 20; k <= 27; ++k) {
    entry.setWord(k, load32(p));
    p += 4;
  }
  // The last three words arrive in descending order and end at byte 81, so the caller must have
  // checked the size.
  entry.setWord(4, load32(p));
  entry.setWord(3, load32(p + 4));
  entry.setWord(2, load32(p + 8));
}

// ---- manager -----------------------------------------------------------------

RobotControlManager::RobotControlManager(const INetworkMap& networkMap, charinterface::ByteReader& reader,
                                         charinterface::ByteWriter& writer)
    : networkMap_(networkMap),
      reader_(reader),
      writer_(writer),
      frameReader_(reader, charinterface::ROBOT_CONTROL_CAPACITY),
      frameWriter_(writer, charinterface::ROBOT_CONTROL_CAPACITY) {}

RobotControlManager::~RobotControlManager() {
  reader_.close();
  writer_.close();
}

int RobotControlManager::open() {
  reader_.open();
  return writer_.open();
}

void RobotControlManager::close() {
  reader_.close();
  writer_.close();
}

bool RobotControlManager::send(const RobotControlDataTx& command) {
  // The control frame leads each cycle, even if no package follows it.
  frameWriter_.push(nullptr, 0, charinterface::FRAME_KIND_CONTROL);
  // Passes 1 to 6 are the joints and 7 is the tool. The try block is inside the loop, so one
  // message that fails does not hold back the others.
  for (uint8_t i = 1; i <= 7; ++i) {
    try {
      serdes::Package& package = txPackage_;
      package.clear();
      serdes::Message& message = package.getMessage();
      message.setSource(8, 0);
      // Sized for the joint command, the longer of the two payloads.
      uint8_t payload[JOINT_COMMAND_PAYLOAD];
      if (i == 7) {
        message.setDestination(4, 7);
        message.setType(6);
        writeToolCommandPayload(command.tool, payload);
        message.append(payload, TOOL_COMMAND_PAYLOAD);
        message.finalize();
        // An unmapped board gets no command this cycle (without the
        // addressing exception on the 1 ms path).
        if (!package.trySetDestination(message, networkMap_)) continue;
      } else {
        const JointCommandEntry& entry = command.joints[i - 1];
        message.setDestination(2, i);
        message.setType(0);
        writeJointCommandPayload(entry, payload);
        message.append(payload, JOINT_COMMAND_PAYLOAD);
        message.finalize();
        // A joint that is not addressed skips the map lookup and goes to a fixed package address,
        // while its message still names node i. A missing network id therefore does not hold it
        // back.
        if (entry.isAddressed()) {
          if (!package.trySetDestination(message, networkMap_)) continue;
        } else {
          package.setDestinationAddress(UNADDRESSED_JOINT_DESTINATION);
        }
      }
      if (!package.trySetSource(message, networkMap_)) continue;
      package.updateLength();
      frameWriter_.push(package.getBuffer(), package.getSize(), charinterface::FRAME_KIND_DATA);
    } catch (const std::exception&) {
      // The message is left out of this frame.
    }
  }
  return frameWriter_.flush();
}

int RobotControlManager::receive(RobotControlDataRx& status) {
  // Only the marks are dropped: the values from the previous call stay in place, so a reader must
  // check the mark to know whether they are new.
  for (auto& joint : status.joints) joint.setReceived(false);
  status.tool.setReceived(false);
  status.socReceived = false;

  // Blocks the calling thread until readFrame returns 1; no other result ends the wait.
  while (frameReader_.readFrame(false) != 1) {
  }

  int result = 0;
  for (;;) {
    uint32_t length = 0;
    int kind = -1;
    // A result of 1 means one more part was taken out; the first other value ends the loop and
    // becomes the return value.
    result = frameReader_.parseFrame(rxPackage_.getBuffer(), serdes::Package::BUFFER_SIZE, length, kind);
    if (result != 1) break;
    if (kind == charinterface::FRAME_KIND_CONTROL) {
      if (length >= 4) {
        std::memcpy(&status.socCount, rxPackage_.getBuffer(), 4);
        status.socReceived = true;
      } else {
        utility::log(utility::LOG_WARNING, "RobotControlManager::%s: header data of %u bytes has no SOC count",
                     "receive", length);
      }
    } else {
      const bool headerPresent = rxPackage_.attachReceivedMessage(length);
      serdes::Message& message = rxPackage_.getMessage();
      // The header is tested first, so the CRC is not checked on a package too short to hold one;
      // the log then shows 0 as the message source.
      if (!headerPresent || !message.checkCrc()) {
        utility::log(utility::LOG_WARNING, "Ctrl CRC error (PkgSrc:0x%02X, MsgSrc:0x%02X)",
                     static_cast<unsigned>(rxPackage_.getSourceAddress()),
                     headerPresent ? static_cast<unsigned>(message.getSource()) : 0u);
      } else {
        const uint8_t node = message.getSourceNode();
        const uint32_t payloadSize = message.getPayloadSize();
        const uint8_t* payload = message.cursor();
        // The parsers read fixed offsets without a length, so each size is checked before the
        // call. Longer payloads are accepted and the extra bytes ignored. If a node reports twice,
        // the later status wins.
        if (node == 7) {
          if (payloadSize < TOOL_STATUS_PAYLOAD) {
            utility::log(utility::LOG_WARNING,
                         "RobotControlManager::%s: tool status of %u bytes is shorter than %u bytes, dropped",
                         "receive", payloadSize, TOOL_STATUS_PAYLOAD);
          } else {
            parseToolStatusPayload(payload, status.tool);
            status.tool.setReceived(true);
          }
        } else if (node >= 1 && node <= 6) {
          if (payloadSize < JOINT_STATUS_PAYLOAD) {
            utility::log(utility::LOG_WARNING,
                         "RobotControlManager::%s: joint status of %u bytes from node %u is shorter than %u bytes, "
                         "dropped",
                         "receive", payloadSize, static_cast<unsigned>(node), JOINT_STATUS_PAYLOAD);
          } else {
            parseJointStatusPayload(payload, status.joints[node - 1]);
            status.joints[node - 1].setReceived(true);
          }
        } else {
          utility::log(utility::LOG_WARNING, "Unknown node id = %d (PkgSrc:0x%02X, MsgSrc:0x%02X)",
                       static_cast<int>(node), static_cast<unsigned>(rxPackage_.getSourceAddress()),
                       static_cast<unsigned>(message.getSource()));
        }
      }
    }
    // Runs for rejected packages too, so nothing of one message is left for the next.
    rxPackage_.reset();
  }
  return result;
}

}  // namespace lowlevelinterface
