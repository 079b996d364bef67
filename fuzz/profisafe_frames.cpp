// The PROFIsafe bridge's frame reassembly on any client stream cut into
// pieces as the socket may deliver them (the first input byte chooses the
// piece sizes).
//
// Promises checked: every frame handed on is whole (3 + L bytes); the frames
// are the stream itself, in order; what is left over is less than one
// frame.
// fuzz-deps: profisafebridge socketbridge lowlevelinterface net utility

#include <cstdint>
#include <vector>

#include "driverH5/dev/profisafebridge/ProfiSafeBridge.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  profisafebridge::FrameAssembler frames;
  std::vector<uint8_t> joined;
  for (size_t at = 0; at < length; at += piece) {
    const size_t n = std::min(piece, length - at);
    frames.feed(stream + at, n, [&](const uint8_t* frame, size_t frameSize) {
      FUZZ_CHECK(frameSize == profisafebridge::FRAME_HEADER_SIZE + frame[2]);
      joined.insert(joined.end(), frame, frame + frameSize);
    });
  }
  FUZZ_CHECK(joined.size() + frames.pending() == length);
  FUZZ_CHECK(std::equal(joined.begin(), joined.end(), stream));
  FUZZ_CHECK(frames.pending() < profisafebridge::MAX_FRAME_SIZE);
  return 0;
}
