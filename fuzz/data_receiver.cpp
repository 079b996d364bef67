// A data channel's receiver (DataReceiver) reading any byte stream from its
// device file, as the bus reader threads do, with each good package copied
// into a board-data record.
//
// Input: [flags][unused][unused][stream...] (the layout of bus_frames, so
// the two share seeds); flags bit 0 picks the priority-data capacity.
//
// Promises checked: the end of the device file is the device's
// ReadErrorException and nothing else escapes; receive returns 1 (good
// package), 0 (none in the frame), -1 (not a data frame) or -2 (message CRC
// error); a good package's message lies within the package's buffer and its
// record holds the message's payload length and type.
// fuzz-deps: lowlevelinterface utility

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "fuzz/FuzzSupport.h"

namespace ll = lowlevelinterface;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  (void)in.u16();
  const std::vector<uint8_t> stream = in.rest();
  fuzz::writeFile("data_channel", stream.data(), stream.size());

  ll::DataReceiver receiver(fuzz::workDir(), "data_channel",
                            (flags & 1) ? ll::charinterface::PRIORITY_DATA_CAPACITY
                                        : ll::charinterface::DATA_CAPACITY);
  receiver.open();
  try {
    for (int packages = 0; packages < 10000; ++packages) {
      ll::serdes::Package package;
      const int result = receiver.receive(package);
      FUZZ_CHECK(result >= -2 && result <= 1);
      if (result != 1) continue;
      const ll::serdes::Message& message = package.getMessage();
      FUZZ_CHECK(message.fitsCapacity());
      FUZZ_CHECK(ll::serdes::Package::HEADER_SIZE + message.getTotalSize() <= ll::serdes::Package::BUFFER_SIZE);
      ll::RobotDataData record;
      message.copyToRobotDataData(record);
      FUZZ_CHECK(record.getLength() == message.getPayloadSize());
      FUZZ_CHECK(record.getType() == message.getType());
    }
  } catch (const ll::ReadErrorException&) {
  }
  receiver.close();
  return 0;
}
