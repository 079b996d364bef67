#include "driverH5/lowlevelinterface/XillyProtocol.h"

#include <cstring>
#include <string>

#include "driverH5/lowlevelinterface/Exceptions.h"
#include "utility/Log.h"

namespace lowlevelinterface {
namespace charinterface {
namespace {

inline uint32_t loadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

XillyProtocol::XillyProtocol(uint32_t capacity)
    : crc_(FrameCrc::mpeg2()), capacity_(capacity), buffer_(static_cast<size_t>(capacity) + 16, 0) {}

// ---- writer ---------------------------------------------------------------

XillyProtocolWriter::XillyProtocolWriter(ByteWriter& device, uint32_t capacity)
    : XillyProtocol(capacity), device_(device) {}

XillyProtocolWriter::XillyProtocolWriter(ByteWriter& device, const FrameCapacity& capacity)
    : XillyProtocol(capacity), device_(device) {}

void XillyProtocolWriter::push(const uint8_t* payload, uint32_t length, int kind) {
  uint8_t* buf = buffer_.data();
  if (kind == FRAME_KIND_CONTROL) {
    if (length > capacity_) {
      throw TransmitErrorException("Attempted to push payload length " + std::to_string(length) +
                                   " that was larger than capacity " + std::to_string(capacity_));
    }
    position_ = 0;
    count_ = 0;
    controlFinished_ = false;
    storeBe32(buf, CONTROL_SYNC);
    storeBe32(buf + 4, 0);
    storeBe32(buf + 8, length);
    if (payload != nullptr && length != 0) std::memcpy(buf + 12, payload, length);
    count_ = length + 12;
  } else if (kind == FRAME_KIND_DATA) {
    // Also refuses when a control frame's header data already fills the
    // capacity (count beyond it), so the buffer can never overflow.
    const uint32_t freeSpace = capacity_ > count_ ? capacity_ - count_ : 0;
    if (static_cast<uint64_t>(count_) + length > capacity_) {
      throw TransmitErrorException("Attempted to push payload length " + std::to_string(length) +
                                   " that was larger than free space " + std::to_string(freeSpace));
    }
    uint8_t* frame = buf + count_;
    storeBe32(frame, DATA_SYNC);
    storeBe32(frame + 4, length);
    if (payload != nullptr && length != 0) std::memcpy(frame + 8, payload, length);
    storeBe32(frame + 8 + length, crc_.compute(frame, length + 8));
    count_ += length + 12;
  }
}

bool XillyProtocolWriter::flush() {
  if (count_ == position_) return false;
  uint8_t* buf = buffer_.data();
  if (position_ == 0 && !controlFinished_ && loadBe32(buf) == CONTROL_SYNC) {
    storeBe32(buf + 4, count_ - 8);
    storeBe32(buf + count_, crc_.compute(buf, count_));
    count_ += 4;
    controlFinished_ = true;
  }
  while (position_ < count_) {
    const size_t n = device_.write(buf + position_, count_ - position_);
    if (n == 0) return false;
    position_ += static_cast<uint32_t>(n);
  }
  position_ = 0;
  count_ = 0;
  controlFinished_ = false;
  return true;
}

// ---- reader ---------------------------------------------------------------

XillyProtocolReader::XillyProtocolReader(ByteReader& device, uint32_t capacity)
    : XillyProtocol(capacity), device_(device) {}

XillyProtocolReader::XillyProtocolReader(ByteReader& device, const FrameCapacity& capacity)
    : XillyProtocol(capacity), device_(device) {}

bool XillyProtocolReader::fill(uint32_t bytes) {
  while (count_ < bytes) {
    if (readTimeoutMs_ >= 0 && device_.waitReadable(readTimeoutMs_) == 0) return false;
    const size_t n = device_.read(buffer_.data() + count_, bytes - count_);
    if (n == 0) return false;
    count_ += static_cast<uint32_t>(n);
  }
  return true;
}

bool XillyProtocolReader::findSync(uint32_t wanted, uint32_t& length) {
  uint8_t* buf = buffer_.data();
  for (;;) {
    const uint32_t held = count_ - position_;
    if (held >= 4) {
      if (loadBe32(buf + position_) == wanted) break;
      ++position_;
      continue;
    }
    std::memmove(buf, buf + position_, held);
    count_ = held;
    position_ = 0;
    limit_ = 0;
    if (!fill(8)) return false;
  }
  const uint32_t held = count_ - position_;
  std::memmove(buf, buf + position_, held);
  count_ = held;
  position_ = 0;
  if (!fill(8)) return false;
  length = loadBe32(buf + 4);
  return true;
}

int XillyProtocolReader::readFrame(bool dataFrameWanted) {
  const uint32_t wanted = dataFrameWanted ? DATA_SYNC : CONTROL_SYNC;
  limit_ = 0;
  for (;;) {
    uint32_t length = 0;
    if (!findSync(wanted, length)) return 0;
    // Content held by the frame: the payload of a data frame, the header
    // data and nested frames of a control frame (L includes its n word).
    const uint64_t content = dataFrameWanted ? length : (length < 4 ? UINT64_MAX : length - 4u);
    if (content > capacity_) {
      ++position_;
      continue;
    }
    const uint32_t frameSize = length + 12;  // fits: at most capacity + 16
    if (!fill(frameSize)) return 0;
    const uint8_t* buf = buffer_.data();
    if (crc_.compute(buf, length + 8) == loadBe32(buf + length + 8)) {
      // After a data frame every frame already held comes out of parseFrame
      // (two frames of one burst, two calls); a control frame is parsed up to
      // its own end only, so one cycle's status never merges with the next.
      limit_ = dataFrameWanted ? kAllHeld : frameSize;
      return 1;
    }
    ++position_;
  }
}

int XillyProtocolReader::parseFrame(uint8_t* destination, uint32_t destinationSize, uint32_t& length, int& kind) {
  const uint8_t* buf = buffer_.data();
  for (;;) {
    const uint32_t end = limit_ < count_ ? limit_ : count_;  // kAllHeld: count_
    if (position_ > end || end - position_ < 8) return 0;
    const uint32_t held = end - position_;
    const uint8_t* frame = buf + position_;
    const uint32_t sync = loadBe32(frame);
    const uint64_t frameLength = loadBe32(frame + 4);
    if (sync == CONTROL_SYNC) {
      // After a data frame a control frame is no part of the burst: its CRC
      // was never checked, nor would its nested frames be. It stays held and
      // the next readFrame resynchronises past it.
      if (limit_ == kAllHeld) return 0;
      if (held < frameLength + 12) return 0;
      const uint32_t n = loadBe32(frame + 8);
      if (frameLength < 4 || n > frameLength - 4) {
        position_ = count_ = limit_ = 0;
        return -1;
      }
      if (n > destinationSize) {
        utility::log(utility::LOG_WARNING,
                     "XillyProtocolReader::%s: header data of %u bytes does not fit the destination of %u bytes, "
                     "frame dropped",
                     "parseFrame", n, destinationSize);
        position_ = count_ = limit_ = 0;
        return -1;
      }
      if (n != 0) std::memcpy(destination, frame + 12, n);
      length = n;
      kind = FRAME_KIND_CONTROL;
      position_ += n + 12;
      // The outer CRC is not parsed as a frame.
      const uint32_t outerEnd = static_cast<uint32_t>(position_ - (n + 12) + frameLength + 8);
      limit_ = outerEnd;
      return 1;
    }
    if (sync == DATA_SYNC) {
      if (held < frameLength + 12) return 0;
      const uint32_t l = static_cast<uint32_t>(frameLength);
      // Only the first frame of a burst was checked by readFrame; the frames
      // after it are checked here. A bad one stays held, and the next
      // readFrame resynchronises past it.
      if (limit_ == kAllHeld && crc_.compute(frame, l + 8) != loadBe32(frame + l + 8)) return 0;
      if (l > destinationSize) {
        utility::log(utility::LOG_WARNING,
                     "XillyProtocolReader::%s: payload of %u bytes does not fit the destination of %u bytes, "
                     "frame dropped",
                     "parseFrame", l, destinationSize);
        position_ += l + 12;
        continue;
      }
      if (l != 0) std::memcpy(destination, frame + 8, l);
      length = l;
      kind = FRAME_KIND_DATA;
      position_ += l + 12;
      return 1;
    }
    position_ = count_ = limit_ = 0;
    return -1;
  }
}

}  // namespace charinterface
}  // namespace lowlevelinterface
