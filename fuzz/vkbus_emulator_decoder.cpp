// The bus emulator's own decoder of what the controller writes: the frame
// stream decoder fed in chunks of any size, then each frame's packages,
// messages and robot-control payloads.
//
// Input: [flags][chunk seed][stream...]; flags bit 0 asks for control
// frames, bit 1 for the priority channel's capacity.
//
// Promises checked: nothing throws; every frame that comes out fits the
// capacity and is of the wanted kind; every data frame lies in the stream
// as a whole frame with its own CRC; the decoder never holds more than it
// was fed; a decoded package or message lies within the bytes it was
// decoded from.
// fuzz-deps: vkbus_emulator utility

#include <algorithm>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/vkbus_emulator/Wire.h"

namespace vkbus = platform::vkbus;

namespace {

bool contains(const std::vector<uint8_t>& haystack, const vkbus::Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void checkPackage(const vkbus::Bytes& bytes) {
  const auto package = vkbus::decodePackage(bytes.data(), bytes.size());
  if (!package) return;
  FUZZ_CHECK(4u + 4u * package->wordCount <= bytes.size());
  const vkbus::BusMessage& m = package->message.message;
  FUZZ_CHECK(m.payload.size() % 4 == 0);
  FUZZ_CHECK(8u + m.payload.size() <= 4u * package->wordCount);
  (void)vkbus::decodeJointCommand(m.payload);
  (void)vkbus::decodeToolCommand(m.payload);
  (void)vkbus::decodeJointStatus(m.payload);
  (void)vkbus::decodeToolStatus(m.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const bool control = (flags & 1) != 0;
  const uint32_t capacity = control ? vkbus::ROBOT_CONTROL_CAPACITY
                            : (flags & 2) ? vkbus::PRIORITY_DATA_CAPACITY
                                          : vkbus::DATA_CAPACITY;
  uint32_t seed = in.u8() | 1u;
  const std::vector<uint8_t> stream = in.rest();

  vkbus::FrameStreamDecoder decoder(control ? vkbus::FrameKind::Control : vkbus::FrameKind::Data, capacity);
  size_t fed = 0;
  while (fed < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(stream.size() - fed, 1 + (seed >> 16) % 97);
    decoder.feed(stream.data() + fed, chunk);
    fed += chunk;
    FUZZ_CHECK(decoder.bufferedBytes() <= fed);
    while (auto frame = decoder.next()) {
      if (control) {
        FUZZ_CHECK(frame->kind == vkbus::FrameKind::Control);
        FUZZ_CHECK(frame->payload.size() <= capacity);
        for (const vkbus::Bytes& nested : frame->nested) checkPackage(nested);
      } else {
        FUZZ_CHECK(frame->kind == vkbus::FrameKind::Data);
        FUZZ_CHECK(frame->payload.size() <= capacity);
        FUZZ_CHECK(contains(stream, vkbus::encodeDataFrame(frame->payload)));
        checkPackage(frame->payload);
      }
    }
  }
  FUZZ_CHECK(decoder.skippedBytes() <= stream.size());
  return 0;
}
