// The joint boards' per-cycle path on any joint status entries: six entries
// of raw words (mode, revolution count, floats that may be NaN or huge) with
// any received flags, under any joint directions and home offsets, then the
// command fill with a setpoint taken from the input, cycle after cycle.
//
// Input: [6 directions, 6 home offsets: doubles][per cycle: 6 x 84 entry
// bytes, 1 command byte, 6 speed floats].
//
// Promises checked: nothing escapes; a joint's mode is the one its entry
// reported, its previous one, or NOT_RESPONDING; the lost-package counters
// stay within the limit plus one; revolution counts beyond the 32-bit range
// saturate instead of overflowing (UndefinedBehaviorSanitizer in the fuzz
// build).
// fuzz-deps: dev kinematics configuration utility

#include <cstring>

#include "driverH5/dev/IMotionFilter.h"
#include "driverH5/dev/Joints.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

class NullMotionFilter : public dev::IMotionFilter {
 public:
  trajectory::JointSetpoint filter(double, const trajectory::JointSetpoint& setpoint) override { return setpoint; }
  void requestReset() override {}
  void addDefaultFilters(const math::Q&, const math::Transform3d&) override {}
  void clearFilters() override {}
  void resetFiltersToDefault(const math::Q&, const math::Transform3d&) override {}
  void setMode(int, double) override {}
};

class LimitedJointConf : public bridgetest::FakeJointConf {
 public:
  math::Vector6d getJointAccelerationLimits() const override { return math::Vector6d(10.0); }
  math::Vector6d getJointTorqueLimits() const override { return math::Vector6d(100.0); }
};

double f64(fuzz::Input& in) {
  const uint64_t bits = static_cast<uint64_t>(in.u32()) | (static_cast<uint64_t>(in.u32()) << 32);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

float f32(fuzz::Input& in) {
  const uint32_t bits = in.u32();
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static kintest::TestArm arm;
  static LimitedJointConf jointConf;
  static configuration::JointModel jointModel{&jointConf, nullptr};
  static NullMotionFilter filter;
  static bridgetest::FixedForceLimitation compliance;

  fuzz::Input in(data, size);
  bridgetest::FakeDhConf dh;
  for (double& d : dh.directions) d = f64(in);
  for (double& o : dh.homeOffsets) o = f64(in);
  dev::Joints::resetSeenFlagsForTest();
  dev::Joints joints(*arm.dynamics, jointConf, filter, jointModel, nullptr, nullptr);
  dev::controldatabridge::RobotCommand command;
  const configuration::PayloadData payload;
  constexpr size_t kCycleBytes = 6 * 84 + 1 + 6 * 4;
  for (int cycle = 0; cycle < 64 && in.remaining() >= kCycleBytes; ++cycle) {
    lowlevelinterface::JointStatusEntry entries[6];
    for (auto& e : entries) {
      const std::vector<uint8_t> raw = in.bytes(e.bytes.size());
      std::memcpy(e.bytes.data(), raw.data(), raw.size());
    }
    const uint8_t commandByte = in.u8();
    math::Vector6d speeds;
    for (int j = 0; j < 6; ++j) speeds[j] = f32(in);

    const dev::Joints::Modes before = joints.getJointModes();
    joints.receiveInputs(entries, dh);
    for (int j = 0; j < 6; ++j) {
      const uint32_t mode = joints.getJointModes()[j];
      FUZZ_CHECK(mode == before[j] || mode == dev::jointmode::NOT_RESPONDING ||
                 (entries[j].isReceived() && mode == entries[j].getWord(1)));
      FUZZ_CHECK(joints.getLostPackageCounters()[j] <= dev::Joints::kDefaultLostPackageLimit + 1);
    }
    switch (commandByte % 4) {
      case 0:
        joints.setTarget(joints.getActualPositions(), speeds, commandByte & 4);
        break;
      case 1:
        joints.setTargetWithAcceleration(joints.getActualPositions(), speeds, speeds, false);
        break;
      case 2:
        joints.setTargetSpeeds(speeds, false);
        break;
      default:
        joints.setTargetWithTorques(joints.getActualPositions(), speeds, speeds, commandByte & 8, false);
        break;
    }
    joints.fillJointCommand(command, compliance, payload, math::Vector6d(), commandByte & 16);
  }
  return 0;
}
