// Cost per 1 ms bus frame: parsing and checking a full status control frame
// (six joints, tool) and building and framing a command frame. Boost.CRC over
// the same bytes is the reference for the frame CRC. One whole receiver
// iteration (parse, CRC, hand-off, extrapolation, package generation,
// framing and write) is measured against the 1 ms period.

#include <benchmark/benchmark.h>

#include <boost/crc.hpp>
#include <deque>
#include <vector>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/FrameCrc.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"

using namespace lowlevelinterface;

namespace {

class Map : public INetworkMap {
 public:
  int8_t getNodeId(int n) const override { return static_cast<int8_t>(n); }
  int8_t getNetworkId(int n) const override { return n >= 0 && n < 16 ? static_cast<int8_t>(n) : -1; }
};

// Replays one frame forever.
class LoopReader : public charinterface::ByteReader {
 public:
  explicit LoopReader(std::vector<uint8_t> frame) : frame_(std::move(frame)) {}
  int open() override { return 0; }
  int close() override { return 0; }
  bool isClosed() const override { return false; }
  size_t read(uint8_t* buffer, size_t size) override {
    size_t n = 0;
    while (n < size) {
      buffer[n++] = frame_[at_++];
      if (at_ == frame_.size()) at_ = 0;
    }
    return n;
  }

 private:
  std::vector<uint8_t> frame_;
  size_t at_ = 0;
};

class NullWriter : public charinterface::ByteWriter {
 public:
  int open() override { return 0; }
  int close() override { return 0; }
  bool isClosed() const override { return false; }
  size_t write(const uint8_t*, size_t size) override { return size; }
};

class CaptureWriter : public NullWriter {
 public:
  size_t write(const uint8_t* d, size_t size) override {
    last.insert(last.end(), d, d + size);
    return size;
  }
  std::vector<uint8_t> last;
};

// A status frame built with the controller's own writer: SOC header, six
// joint and one tool status message.
std::vector<uint8_t> statusFrame() {
  CaptureWriter device;
  charinterface::XillyProtocolWriter writer(device, charinterface::ROBOT_CONTROL_CAPACITY);
  const uint32_t soc = 1234;
  writer.push(reinterpret_cast<const uint8_t*>(&soc), 4, charinterface::FRAME_KIND_CONTROL);
  Map map;
  for (uint8_t node = 1; node <= 7; ++node) {
    serdes::Package p;
    auto& m = p.getMessage();
    m.setDestination(8, 0);
    m.setSource(node == 7 ? 4 : 2, node);
    m.setType(node == 7 ? 7 : 1);
    std::vector<uint8_t> payload(node == 7 ? TOOL_STATUS_PAYLOAD : JOINT_STATUS_PAYLOAD, node);
    m.append(payload.data(), static_cast<uint32_t>(payload.size()));
    m.finalize();
    p.setDestinationAddress(0x80);
    p.setSource(m, map);
    p.updateLength();
    writer.push(p.getBuffer(), p.getSize(), charinterface::FRAME_KIND_DATA);
  }
  writer.flush();
  return device.last;
}

void BM_ReceiveStatusFrame(benchmark::State& state) {
  LoopReader reader(statusFrame());
  NullWriter writer;
  Map map;
  RobotControlManager manager(map, reader, writer);
  RobotControlDataRx rx;
  for (auto _ : state) {
    manager.receive(rx);
    benchmark::DoNotOptimize(rx);
  }
  if (!rx.tool.isReceived()) state.SkipWithError("tool status not parsed");
}
BENCHMARK(BM_ReceiveStatusFrame)->Unit(benchmark::kMicrosecond);

void BM_SendCommandFrame(benchmark::State& state) {
  LoopReader reader({0});
  NullWriter writer;
  Map map;
  RobotControlManager manager(map, reader, writer);
  RobotControlDataTx tx;
  for (auto& j : tx.joints) j.setAddressed(true);
  for (auto _ : state) benchmark::DoNotOptimize(manager.send(tx));
}
BENCHMARK(BM_SendCommandFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameCrc(benchmark::State& state) {
  const std::vector<uint8_t> frame = statusFrame();
  for (auto _ : state)
    benchmark::DoNotOptimize(charinterface::FrameCrc::mpeg2().compute(frame.data(), frame.size() - 4));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size() - 4));
}
BENCHMARK(BM_FrameCrc);

void BM_FrameCrcBoostReference(benchmark::State& state) {
  const std::vector<uint8_t> frame = statusFrame();
  for (auto _ : state) {
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> crc;
    crc.process_bytes(frame.data(), frame.size() - 4);
    benchmark::DoNotOptimize(crc.checksum());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size() - 4));
}
BENCHMARK(BM_FrameCrcBoostReference);

// The robot-control pair of a communication control on the replayed frame.
class ReplayCommunicationControl : public bridgetest::FakeCommunicationControl {
 public:
  explicit ReplayCommunicationControl(RobotControlManager& manager) : manager_(manager) {}
  bool sendRobotControl(const RobotControlDataTx& command) override { return manager_.send(command); }
  int receiveRobotControl(RobotControlDataRx& status) override { return manager_.receive(status); }

 private:
  RobotControlManager& manager_;
};

void BM_ReceiverIteration(benchmark::State& state) {
  using namespace dev::controldatabridge;
  LoopReader reader(statusFrame());
  NullWriter writer;
  Map map;
  RobotControlManager manager(map, reader, writer);
  ReplayCommunicationControl comm(manager);
  bridgetest::FakeJointConf joints{1.0, 60.0};
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  bridgetest::FixedForceLimitation limits;
  bridgetest::RecordingStopSink stops;
  dev::impactdetection::ImpactDetectionHandler impact;
  RobotControlDataTxGenerator generator{&model, &limits, &dh, &joints};
  ControlDataSender sender{&comm, nullptr, &dh, &joints, nullptr, &generator, &impact};
  ControlDataReceiver receiver{&comm, &sender, &stops, nullptr, nullptr};
  RobotCommand idle = bridgetest::movingCommand(0.0);
  idle.commandMode = 1;
  sender.release();
  sender.setRobotCommand(idle);
  RobotControlDataRx record, out;
  // The replayed frame repeats its start-of-cycle count: after the first
  // frame (delta 1, taken back here) every frame has delta 0, is handed
  // over at balance 0, and the stand-in runtime takes it at once.
  comm.receiveRobotControl(record);
  receiver.getAndHandleSOC(record);
  for (auto _ : state) {
    comm.receiveRobotControl(record);
    sender.computeFollowingErrors(record);
    sender.updateImpactDetection(record);
    const int32_t delta = receiver.getAndHandleSOC(record);
    const bool handedOff = receiver.handOffToRuntime(record, delta);
    record.handOffStatus = receiver.handOffStatus(handedOff, delta);
    sender.countPacket();
    record.cycleBalance = static_cast<uint16_t>(receiver.checkRuntimeTiming(delta, handedOff));
    sender.updateMeasuredState(record);
    if (receiver.waitingStates() > 0) receiver.blockingReceiveForRuntimeMachine(out);
    benchmark::DoNotOptimize(out);
  }
  if (!stops.taken().empty()) state.SkipWithError("the hand-off raised a stop");
  // Share of the 1 ms period one iteration takes.
  state.counters["period_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverIteration)->Unit(benchmark::kMicrosecond);

}  // namespace
