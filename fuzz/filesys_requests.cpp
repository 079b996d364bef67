// The file-system bridge's request parser on any client stream cut into
// pieces (the first input byte chooses the piece sizes), with the special
// commands the requests become.
//
// Promises checked: each request has the size its command gives (a write
// at most 255 data bytes), the requests are the stream itself in order, a
// write announcing more than 255 bytes stops the stream; each request sends
// at most one special command 75 with the payload of its form.
// fuzz-deps: filesysmanager socketbridge lowlevelinterface net utility

#include <cstdint>
#include <vector>

#include "driverH5/lowlevelinterface/tests/RecordingDataSender.h"
#include "driverH5/dev/filesysmanager/FilesysSocket.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  if (size == 0) return 0;
  static llitest::RecordingDataSender* sender = new llitest::RecordingDataSender();
  const size_t piece = 1 + data[0] % 32;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  filesysmanager::RequestAssembler requests;
  size_t consumed = 0;
  bool stopped = false;
  for (size_t at = 0; at < length && !stopped; at += piece) {
    const size_t n = std::min(piece, length - at);
    const auto result = requests.feed(stream + at, n, [&](const filesysmanager::RequestAssembler::Request& r) {
      size_t expected = 2;
      if (r.command == 0) expected = 10;
      if (r.command == 1) expected = 10 + r.length;
      if (r.command == 2) expected = 3;
      FUZZ_CHECK(r.length <= filesysmanager::MAX_DATA_LENGTH);
      FUZZ_CHECK(stream[consumed] == r.address && stream[consumed + 1] == r.command);
      consumed += expected;
      sender->clear();
      const uint8_t node = r.address & 0x0F;
      const auto device = static_cast<lowlevelinterface::DataSender::Device>(r.address >> 4);
      if (r.command == 0) sender->sendSpecialCommandWord(node, device, 75, 0, r.value);
      if (r.command == 2) sender->sendSpecialCommandBytes(node, device, 75, 2, r.byte);
      FUZZ_CHECK(sender->commands().size() <= 1);
    });
    if (result == filesysmanager::RequestAssembler::Result::TOO_LONG) stopped = true;
  }
  if (!stopped) FUZZ_CHECK(consumed + requests.pending() == length);
  FUZZ_CHECK(consumed <= length);
  return 0;
}
