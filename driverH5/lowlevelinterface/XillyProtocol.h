#pragma once
// Framing of packages in the byte streams of the bus devices.
//
// Data frame:    sync 0x00001FFF, L, L payload bytes, CRC.
// Control frame: sync 0x00002FFF, L, n, n header-data bytes, nested data
//                frames, CRC (L counts the bytes from offset 8 up to the CRC).
// Sync words, lengths and CRCs are big-endian; the CRC (CRC-32/MPEG-2) covers
// every byte before it.

#include <cstdint>
#include <vector>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/FrameCrc.h"

namespace lowlevelinterface {
namespace charinterface {

constexpr uint32_t DATA_SYNC = 0x00001FFFu;
constexpr uint32_t CONTROL_SYNC = 0x00002FFFu;
constexpr int FRAME_KIND_CONTROL = 0;
constexpr int FRAME_KIND_DATA = 1;

// Capacity triple of a channel: 4 x (extra + messages x (words + 3)).
struct FrameCapacity {
  uint32_t messagesPerFrame;
  uint32_t payloadWordsPerMessage;
  uint32_t extraWords;
  constexpr uint32_t bytes() const { return 4u * (extraWords + messagesPerFrame * (payloadWordsPerMessage + 3u)); }
};
constexpr FrameCapacity ROBOT_CONTROL_CAPACITY{12, 52, 12};
constexpr FrameCapacity DATA_CAPACITY{1, 255, 0};
constexpr FrameCapacity PRIORITY_DATA_CAPACITY{1, 25, 0};
static_assert(ROBOT_CONTROL_CAPACITY.bytes() == 2688);
static_assert(DATA_CAPACITY.bytes() == 1032);
static_assert(PRIORITY_DATA_CAPACITY.bytes() == 112);

class XillyProtocol {
 public:
  uint32_t getCapacity() const { return capacity_; }

 protected:
  explicit XillyProtocol(uint32_t capacity);
  explicit XillyProtocol(const FrameCapacity& capacity) : XillyProtocol(capacity.bytes()) {}

  const FrameCrc& crc_;
  uint32_t capacity_;
  std::vector<uint8_t> buffer_;  // capacity + 16 bytes, allocated once
  uint32_t position_ = 0;
  uint32_t count_ = 0;
};

class XillyProtocolWriter : public XillyProtocol {
 public:
  XillyProtocolWriter(ByteWriter& device, uint32_t capacity);
  XillyProtocolWriter(ByteWriter& device, const FrameCapacity& capacity);

  // kind 0 starts a control frame with `length` header-data bytes, kind 1
  // appends a data frame; other kinds do nothing. Throws
  // TransmitErrorException when the frame does not fit (nothing changes).
  // A null payload leaves the bytes as they are.
  void push(const uint8_t* payload, uint32_t length, int kind);
  // Completes a control frame and writes everything held. False when
  // nothing was held or a write was interrupted (what is left goes out with
  // the next flush). Device exceptions pass to the caller.
  bool flush();
  // Bytes held and not yet written.
  uint32_t pending() const { return count_ - position_; }
  // Drops everything held (a device reopened after a failed write starts
  // with a whole frame, not the rest of one).
  void discard() {
    position_ = count_ = 0;
    controlFinished_ = false;
  }

 private:
  ByteWriter& device_;
  bool controlFinished_ = false;
};

class XillyProtocolReader : public XillyProtocol {
 public:
  XillyProtocolReader(ByteReader& device, uint32_t capacity);
  XillyProtocolReader(ByteReader& device, const FrameCapacity& capacity);

  // Reads until a complete frame of the wanted kind with a correct CRC lies
  // at the start of the buffer: 1. Returns 0 when a device read returned 0
  // (interrupted). Garbage, oversized lengths and CRC errors cost one byte of
  // resynchronisation each, silently. Device exceptions pass to the caller.
  int readFrame(bool dataFrameWanted);
  // Takes the next frame out of the buffer: 1 with its payload (data frame)
  // or header data (control frame; its nested data frames follow) copied to
  // `destination`; 0 when no complete frame is held. After readFrame(true)
  // every data frame held with a correct CRC comes out, one per call (a
  // burst of two frames gives two; a bad one stays held for readFrame);
  // after readFrame(false) only the accepted control frame's content does;
  // -1 (everything held discarded) when the bytes are not a frame. A frame
  // whose payload is longer than `destinationSize` is skipped with a warning.
  int parseFrame(uint8_t* destination, uint32_t destinationSize, uint32_t& length, int& kind);
  // From now on every device read first waits up to timeoutMs for bytes; a
  // wait that times out ends readFrame with 0, keeping what is held, so a
  // later readFrame goes on where it stopped. -1 (the default): reads block.
  void setReadTimeout(int timeoutMs) { readTimeoutMs_ = timeoutMs; }

 private:
  bool findSync(uint32_t wanted, uint32_t& length);
  bool fill(uint32_t bytes);  // reads until `bytes` are held from offset 0

  ByteReader& device_;
  int readTimeoutMs_ = -1;
  // How far parseFrame may read: 0 before a frame was accepted, kAllHeld
  // after a data frame, the end of an accepted control frame (its outer CRC
  // excluded once its header is parsed).
  static constexpr uint32_t kAllHeld = UINT32_MAX;
  uint32_t limit_ = 0;
};

}  // namespace charinterface
}  // namespace lowlevelinterface
