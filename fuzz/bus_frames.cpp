// The receive side of a bus data channel on any byte stream: the frame
// reader (resynchronisation, lengths, CRCs, bursts) served in chunks of any
// size, the frame parser, and each data frame's package and message (header,
// CRC, copy into the board-data record).
//
// Input: [flags][chunk seed][destination size byte][stream...]; flags bit 0
// asks for control frames instead of data frames.
//
// Promises checked: the end of the stream is the device's ReadErrorException
// and nothing else escapes; readFrame returns 0 or 1 and parseFrame -1, 0 or
// 1; a frame taken out fits the destination; every data frame handed out
// after readFrame(true) lies in the stream as a whole frame with a correct
// CRC; a package's message view never reaches past the frame's bytes.
// fuzz-deps: lowlevelinterface utility

#include <memory>
#include <vector>

#include "driverH5/lowlevelinterface/FrameCrc.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/XillyProtocol.h"
#include "fuzz/BusFakes.h"
#include "fuzz/FuzzSupport.h"

namespace ci = lowlevelinterface::charinterface;
namespace serdes = lowlevelinterface::serdes;

namespace {

void putBE(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The whole data frame that carries this payload.
std::vector<uint8_t> encodeDataFrame(const uint8_t* payload, uint32_t length) {
  std::vector<uint8_t> frame;
  putBE(frame, ci::DATA_SYNC);
  putBE(frame, length);
  frame.insert(frame.end(), payload, payload + length);
  putBE(frame, ci::FrameCrc::mpeg2().compute(frame.data(), frame.size()));
  return frame;
}

void checkPackage(const uint8_t* bytes, uint32_t length) {
  // The package buffer is only ever filled by the frame parser up to its
  // size; the rest keeps older bytes, here a marker.
  serdes::Package package;
  std::memset(package.getBuffer(), 0x5C, serdes::Package::BUFFER_SIZE);
  std::memcpy(package.getBuffer(), bytes, length);
  const bool headerPresent = package.attachReceivedMessage(length);
  if (!headerPresent) return;
  FUZZ_CHECK(length >= serdes::Package::HEADER_SIZE + 4);
  const serdes::Message& message = package.getMessage();
  if (!message.checkCrc()) return;
  // A message whose CRC checks lies wholly within the frame.
  FUZZ_CHECK(serdes::Package::HEADER_SIZE + message.getTotalSize() <= length);
  lowlevelinterface::RobotDataData record;
  message.copyToRobotDataData(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const bool dataWanted = !(flags & 1);
  const uint8_t chunkSeed = in.u8();
  const uint32_t destinationSize = 4u * in.u8() + 8u;
  fuzz::ChunkReader device(in.rest(), chunkSeed);
  ci::XillyProtocolReader reader(device, dataWanted ? ci::DATA_CAPACITY : ci::ROBOT_CONTROL_CAPACITY);
  // Exactly destinationSize bytes, so a write past them is seen.
  std::unique_ptr<uint8_t[]> destination(new uint8_t[destinationSize]);

  try {
    for (int frames = 0; frames < 10000; ++frames) {
      const int got = reader.readFrame(dataWanted);
      FUZZ_CHECK(got == 0 || got == 1);
      if (got == 0) continue;
      for (int inFrame = 0; inFrame < 1000; ++inFrame) {
        uint32_t length = 0xDEADBEEF;
        int kind = -7;
        const int parsed = reader.parseFrame(destination.get(), destinationSize, length, kind);
        FUZZ_CHECK(parsed >= -1 && parsed <= 1);
        if (parsed != 1) break;
        FUZZ_CHECK(kind == ci::FRAME_KIND_DATA || kind == ci::FRAME_KIND_CONTROL);
        FUZZ_CHECK(length <= destinationSize);
        if (dataWanted) {
          FUZZ_CHECK(kind == ci::FRAME_KIND_DATA);
          const bool whole = fuzz::contains(device.bytes(), encodeDataFrame(destination.get(), length));
          if (!whole) {
            std::fprintf(stderr, "data frame of %u bytes not in the stream:", length);
            for (uint32_t i = 0; i < length; ++i) std::fprintf(stderr, " %02x", destination[i]);
            std::fprintf(stderr, "\n");
          }
          FUZZ_CHECK(whole);
        }
        if (kind == ci::FRAME_KIND_DATA && length <= serdes::Package::BUFFER_SIZE)
          checkPackage(destination.get(), length);
      }
    }
  } catch (const lowlevelinterface::ReadErrorException&) {
  }
  return 0;
}
