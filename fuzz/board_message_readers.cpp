// The board-message readers' path from a byte stream to the boards: a data
// channel's timed receive on its device file, then the priority reader's
// routing into the safety control board, the tool, the base filter board,
// the teach pendant and the IMMI board (priority channel), or the data
// reader's dispatch (node ids from the network map, boot messages to the
// boot loader, everything else to the board-message distribution).
//
// Input: [flags][stream...]; flags bit 0 picks the priority channel (and
// its capacity), else the data channel.
//
// Promises checked: the end of the device file is the device's
// ReadErrorException and nothing else escapes; the timed receive returns 1,
// 0, -1 or -2; a dispatched message's node id is its source node, or the
// map's node of its package's origin for network-addressed boards (node 15
// or device 1); the boot loader gets exactly the messages of types 209 and
// 245, and the distribution never sees them.
// fuzz-deps: dev

#include <vector>

#include "driverH5/bootloader/NullBootLoader.h"
#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/DataDataReaderDeprecated.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/PriorityDataReader.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/socketbridge/NullBridges.h"
#include "fuzz/BusFakes.h"
#include "fuzz/FuzzSupport.h"

namespace ll = lowlevelinterface;

namespace {

struct Boards {
  utility::MessageQueue2<message::RobotDriverMessage> queue{8};
  scbtest::FakeFanConf fan;
  safety::Setup setup{nullptr};
  dev::SCB scb{fan, &queue};
  dev::Tool tool{dev::ToolParameters{}, nullptr};
  dev::BaseFilterBoard bfb{&queue, nullptr};
  dev::TP tp;
  dev::IMMI immi{setup};
  socketbridge::NullProfiSafeSender profiSafe;
};

void drain(utility::MessageQueue2<message::RobotDriverMessage>& queue) {
  while (message::RobotDriverMessage* m = queue.popFilled()) queue.release(m);
}

// Takes every type the distribution hands out and keeps the node id the
// reader gave the message.
class NodeRecorder : public dev::datadatareader::IDataDataSubscriber {
 public:
  NodeRecorder() : IDataDataSubscriber(allTypes()) {}
  ~NodeRecorder() override {
    if (dev::datadatareader::DataDataProvider* p = getProvider()) p->unsubscribe(this);
  }
  static std::vector<int32_t> allTypes() {
    std::vector<int32_t> types;
    for (int32_t t = 0; t < 256; ++t) types.push_back(t);
    return types;
  }
  void parse(ll::serdes::Package& package) override {
    ++seen;
    lastType = package.getMessage().getType();
    lastNode = package.getMessage().getNodeId();
  }
  int seen = 0;
  int lastType = -1;
  int lastNode = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool priority = (in.u8() & 1) != 0;
  const std::vector<uint8_t> stream = in.rest();
  fuzz::writeFile("reader_channel", stream.data(), stream.size());

  static Boards* boards = new Boards();  // the boards live across inputs, as on the arm
  drain(boards->queue);
  fuzz::IdentityNetworkMap map;
  bootloader::NullBootLoader bootLoader;
  dev::datadatareader::DataDataProvider* provider = dev::datadatareader::DataDataProvider::getInstance();
  NodeRecorder recorder;
  provider->subscribe(&recorder);

  ll::DataReceiver receiver(fuzz::workDir(), "reader_channel",
                            priority ? ll::charinterface::PRIORITY_DATA_CAPACITY : ll::charinterface::DATA_CAPACITY);
  receiver.open();
  dev::PriorityDataReader priorityReader(nullptr, &boards->tp, &boards->scb, &boards->immi, &boards->bfb, &boards->tool,
                                         &boards->profiSafe);
  dev::DataDataReaderDeprecated dataReader(nullptr, provider, &bootLoader, &map);
  uint64_t bootMessages = 0;
  try {
    for (int packages = 0; packages < 10000; ++packages) {
      ll::serdes::Package package;
      const int result = receiver.receive(package, 0);
      FUZZ_CHECK(result >= -2 && result <= 1);
      if (result != 1) continue;
      const ll::serdes::Message& message = package.getMessage();
      FUZZ_CHECK(message.fitsCapacity());
      if (priority) {
        ll::RobotDataData record;
        message.copyToRobotDataData(record);
        priorityReader.parse(record);
        continue;
      }
      const int before = recorder.seen;
      const uint8_t type = message.getType();
      dataReader.dispatch(package);
      if (type == 209 || type == 245) {
        ++bootMessages;
        FUZZ_CHECK(recorder.seen == before);
        continue;
      }
      FUZZ_CHECK(recorder.seen == before + 1 && recorder.lastType == type);
      const bool networkAddressed = message.getSourceNode() == 15 || message.getSourceDevice() == 1;
      const int expected = networkAddressed ? static_cast<uint8_t>(map.getNodeId(package.getSourceAddress() & 0xF))
                                            : message.getSourceNode();
      FUZZ_CHECK(recorder.lastNode == expected);
    }
  } catch (const ll::ReadErrorException&) {
    // The end of the device file.
  }
  FUZZ_CHECK(bootLoader.getParsed() == bootMessages);
  provider->unsubscribe(&recorder);
  drain(boards->queue);
  return 0;
}
