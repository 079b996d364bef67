// The data scope's command lines from its TCP client, on any text, and the
// number reader.
//
// Promises checked: nothing escapes but the number reader's own syntax
// error; a line sends at most one special command, of type 240 from 0x80,
// whose payload is one of the three forms (52: 3 bytes, 51: 5 bytes, 53: 6
// bytes and at most 60 channels); a line that does not start with "scope:"
// sends nothing; only a "channel" command to 0x80 changes the controller's
// own channels.
// fuzz-deps: datascope socketbridge lowlevelinterface net utility

#include <set>
#include <string>

#include "driverH5/lowlevelinterface/tests/RecordingDataSender.h"
#include "driverH5/dev/datascope/DataScope.h"
#include "fuzz/FuzzSupport.h"

namespace {
class NoSoc : public dev::ISocProvider {
 public:
  bool hasSoc() override { return false; }
  dev::SocStamp getSoc() override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static llitest::RecordingDataSender* sender = new llitest::RecordingDataSender();
  static NoSoc* soc = new NoSoc();
  static datascope::DataScopeHandler* handler = new datascope::DataScopeHandler(*soc);
  static datascope::DataScopeCommandReceiver* receiver = new datascope::DataScopeCommandReceiver(*sender, handler);
  const std::string line(reinterpret_cast<const char*>(data), size);
  try {
    (void)datascope::parseNumber(line);
  } catch (const datascope::ExceptBadSyntax&) {
  }
  sender->clear();
  handler->clearChannels();
  receiver->handleCommand(line);
  const auto commands = sender->commands();
  FUZZ_CHECK(sender->sent.size() == commands.size());
  FUZZ_CHECK(commands.size() <= 1);
  if (line.rfind("scope:", 0) != 0) FUZZ_CHECK(commands.empty());
  for (const auto& record : sender->sent) FUZZ_CHECK(record.getSourceAddress() == 0x80);
  if (!commands.empty()) {
    const auto& bytes = commands[0].bytes;
    FUZZ_CHECK(!bytes.empty());
    if (bytes[0] == 52) FUZZ_CHECK(bytes.size() == 3 && bytes[2] <= 1);
    else if (bytes[0] == 51) FUZZ_CHECK(bytes.size() == 5);
    else FUZZ_CHECK(bytes[0] == 53 && bytes.size() >= 6 && bytes[5] <= 60 && bytes.size() == 6u + bytes[5]);
  }
  const std::set<int> enabled = handler->getEnabledChannels();
  FUZZ_CHECK(enabled.size() <= 1);
  if (!enabled.empty()) FUZZ_CHECK(!commands.empty() && commands[0].node == 0 && commands[0].device == 8);
  return 0;
}
