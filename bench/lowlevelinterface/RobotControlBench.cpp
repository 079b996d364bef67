// Cost per 1 ms bus frame: parsing and checking a full status control frame
// (six joints, tool) and building and framing a command frame. Boost.CRC over
// the same bytes is the reference for the frame CRC. One whole receiver
// iteration of the real arm on the sample configuration (parse, CRC,
// hand-off, extrapolation, package generation with the arm's dynamics and
// the compliance checker's force limitation, framing and write) is measured
// against the 1 ms period; no reference library runs that path.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/crc.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/FrameCrc.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/DynamicsTorqueModel.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/dev/factory/ComplianceAdapter.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "utility/ControllerTime.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"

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
// joint and one tool status message. The joints report RUNNING at a working
// pose, still.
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
    std::vector<uint8_t> payload(node == 7 ? TOOL_STATUS_PAYLOAD : JOINT_STATUS_PAYLOAD, 0);
    if (node <= 6) {
      static constexpr float ANGLES[6] = {0.3f, 5.2f, 1.3f, 5.6f, 1.2f, 0.4f};  // within the turn
      payload[2] = 253;  // RUNNING
      std::memcpy(payload.data() + 7, &ANGLES[node - 1], 4);  // word 3, the angle
    }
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

// The robot-control pair of a communication control on the replayed frame;
// keeps the last command record it sent.
class ReplayCommunicationControl : public bridgetest::FakeCommunicationControl {
 public:
  explicit ReplayCommunicationControl(RobotControlManager& manager) : manager_(manager) {}
  bool sendRobotControl(const RobotControlDataTx& command) override {
    last = command;
    return manager_.send(command);
  }
  int receiveRobotControl(RobotControlDataRx& status) override { return manager_.receive(status); }
  RobotControlDataTx last;

 private:
  RobotControlManager& manager_;
};

// A copy of the sample configuration in a folder of its own, removed with
// it, so that nothing the controller's objects write lands in the source
// tree.
struct SampleCopy {
  SampleCopy() {
    char name[] = "/tmp/vk-robotcontrol-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot create a folder for the sample configuration");
    folder = name;
    for (const auto& entry : std::filesystem::directory_iterator(VK_SAMPLE_CONFIG))
      std::filesystem::copy_file(entry.path(), std::filesystem::path(folder) / entry.path().filename());
  }
  ~SampleCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  SampleCopy(const SampleCopy&) = delete;
  SampleCopy& operator=(const SampleCopy&) = delete;
  std::string folder;
};

// The sample arm as the controller builds it for the real arm: the sample
// configuration, its kinematic model and safety set-up (the sample's
// "safety.conf", normal mode), the arm's dynamics as the link builds them
// (the torque model of the command generation) and the compliance checker
// built as the start-up builds it, whose force limitation the control-data
// sender asks for the joints' torque bounds.
struct SampleArm {
  SampleArm() {
    configuration.setConfigurationFolder(copy.folder);
    configuration.loadMainConfiguration(copy.folder + "/vkcontrol.conf");
    configuration.loadJoints();
    const configuration::ParametersConfig& parameters = configuration.getParametersConfig();
    model = std::make_unique<configuration::RobotKinematicModel>(&configuration, &configuration, &configuration);
    safety::Setup::setConfigurationFolderOption(copy.folder);
    setup = std::make_unique<safety::Setup>(model.get());
    loaded = setup->loadConfiguration();
    setup->updateLimits(1);
    dynamics = std::make_unique<kinematics::Dynamics>(configuration, configuration, *model,
                                                      parameters.wristInertiaFloor,
                                                      configuration.getJointAccelerationLimits());
    torqueModel = std::make_unique<dev::controldatabridge::DynamicsTorqueModel>(*dynamics);
    compliance = std::make_unique<safety::ComplianceH5>(
        configuration, configuration, configuration,
        safety::ComplianceParameters{parameters.wristInertiaFloor, {}, {}, {}, {}, {}, {}}, *model, *setup);
    forceLimitation = std::make_unique<dev::ComplianceAdapter>(*compliance);
  }

  SampleCopy copy;  // first: it goes last
  Configuration configuration;
  std::unique_ptr<configuration::RobotKinematicModel> model;
  std::unique_ptr<safety::Setup> setup;
  bool loaded = false;
  std::unique_ptr<kinematics::Dynamics> dynamics;
  std::unique_ptr<dev::controldatabridge::DynamicsTorqueModel> torqueModel;
  std::unique_ptr<safety::ComplianceH5> compliance;
  std::unique_ptr<dev::ComplianceAdapter> forceLimitation;
};

// The receiver's own steps of one frame (its thread's loop without the
// wait for the frame).
class FrameReceiver : public dev::controldatabridge::ControlDataReceiver {
 public:
  using ControlDataReceiver::ControlDataReceiver;
  using ControlDataReceiver::receiveFromDev;
  using ControlDataReceiver::smoothTool;
};

// One whole receiver iteration of the real arm, as the receiver's thread
// runs it for every 1 ms frame: receive and parse (following errors, impact
// detection), tool smoothing, gear torsion filter, start-of-cycle count,
// hand-off to the runtime, timing check with the send of the command
// package (its generation evaluates the arm's dynamics three times: the
// feed-forward torques, the torques of the predicted state and the rotor
// torques, and asks the compliance checker's force limitation for the
// joints' torque bounds), framing and write, then the measured state. A
// stand-in runtime takes each state handed over.
// "period_share" is the share of the 1 ms frame period one iteration takes,
// a plain ratio (mean wall time of an iteration over 1 ms); the label gives
// the same figure, as the console writes counters below 0.01 with an SI
// prefix.
void BM_ReceiverIteration(benchmark::State& state) {
  using namespace dev::controldatabridge;
  SampleArm arm;
  if (!arm.loaded) {
    state.SkipWithError("the sample safety configuration did not load");
    return;
  }
  LoopReader reader(statusFrame());
  NullWriter writer;
  Map map;
  RobotControlManager manager(map, reader, writer);
  ReplayCommunicationControl comm(manager);
  bridgetest::RecordingStopSink stops;
  dev::impactdetection::ImpactDetectionHandler impact;
  RobotControlDataTxGenerator generator{arm.torqueModel.get(), arm.forceLimitation.get(), &arm.configuration,
                                        &arm.configuration};
  ControlDataSender sender{&comm, nullptr, &arm.configuration, &arm.configuration, nullptr, &generator, &impact};
  FrameReceiver receiver{&comm, &sender, &stops, nullptr, nullptr};
  GearTorsionFilter gearTorsion;  // as the receiver's own
  utility::Mutex socLock{"RobotControlBench"};
  // The runtime starts the sender with an idle command and, two frames
  // later, sends a moving one (the arm at a working pose, every joint at
  // 0.2 rad/s), which brings the time balance back to 0.
  RobotCommand idle = bridgetest::movingCommand(0.0);
  idle.commandMode = 1;
  RobotCommand moving = bridgetest::movingCommand(0.2);
  const double pose[6] = {0.3, -1.1, 1.3, -0.7, 1.2, 0.4};
  for (unsigned j = 0; j < 6; ++j) {
    idle.targetPositions.setJoint(j, pose[j], 0);
    moving.targetPositions.setJoint(j, pose[j], 0);
  }
  sender.release();
  sender.setRobotCommand(idle);
  sender.advanceAndSend(1);
  sender.advanceAndSend(1);
  sender.setRobotCommand(moving);
  RobotControlDataRx record, out;
  // The replayed frame repeats its start-of-cycle count: after the first
  // frame (delta 1, taken back here) every frame has delta 0, is handed
  // over at balance 0, and the stand-in runtime takes it at once.
  comm.receiveRobotControl(record);
  receiver.getAndHandleSOC(record);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    receiver.receiveFromDev(record);
    receiver.smoothTool(record);
    gearTorsion.push(record);
    gearTorsion.apply(record);
    int32_t delta;
    {
      utility::AutoLock lock(socLock);
      utility::advanceControllerTime(1000);
      delta = receiver.getAndHandleSOC(record);
    }
    const bool handedOff = receiver.handOffToRuntime(record, delta);
    record.handOffStatus = receiver.handOffStatus(handedOff, delta);
    sender.countPacket();
    record.cycleBalance = static_cast<uint16_t>(receiver.checkRuntimeTiming(delta, handedOff));
    sender.updateMeasuredState(record);
    if (receiver.waitingStates() > 0) receiver.blockingReceiveForRuntimeMachine(out);
    benchmark::DoNotOptimize(out);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!stops.taken().empty()) state.SkipWithError("the hand-off raised a stop");
  // The model torques of the predicted state (word 6) carry the shoulder's
  // gravity torque: the dynamics did run.
  if (!(std::fabs(comm.last.joints[1].getFloat(6)) > 1.0)) state.SkipWithError("no model torques in the command");
  const double share = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) / 1e-3 : 0.0;
  state.counters["period_share"] = share;
  char label[64];
  std::snprintf(label, sizeof label, "share of the 1 ms period %.4f", share);
  state.SetLabel(label);
}
BENCHMARK(BM_ReceiverIteration)->Unit(benchmark::kMicrosecond);

}  // namespace
