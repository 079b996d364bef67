/*
 * Gives axis-group tests full control of what the module reads from the bus and a record of what
 * it writes back. The fixture hands a scripted bus to the model and keeps a plain pointer to it,
 * so a test can change a signal or read a counter while the model owns the object. Groups and axes
 * are defined through the module's public interface, whereas the joint helpers read and write the
 * executive's state directly. The bus pointer and the helpers are usable only once SetUp has run.
 */
#pragma once
// Test doubles and a fixture for the axis-groups module: a scripted bus
// implementation whose every signal a test sets, a computed target that
// holds only the external-axis block, a script thread with a settable run
// state, and a set-up model with helpers to define groups and axes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestHelpers.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace axistest {

// Every signal as the test scripts it; writes are recorded.
class ScriptedBus : public actin::external_axes::IExternalAxesBusImpl {
 public:
  // Element i of each array belongs to the same axis. All start at zero or false, so no axis is
  // live until a test says so.
  bool live[6] = {};
  double targetPositions[6] = {};
  double actualPositions[6] = {};
  std::int32_t commandWords[6] = {};
  std::int32_t statusWords[6] = {};
  std::uint32_t motionStatusWords[6] = {};
  std::uint64_t privilegeSets[6] = {};
  // These count calls, not changed values: writing the same six numbers twice adds two, and a test
  // that fills the arrays directly adds nothing.
  int targetWrites = 0;
  int commandWrites = 0;

  void start() override {}
  void stop() override {}
  void getLiveAxes(bool (&v)[6]) const override { std::copy(live, live + 6, v); }
  void getTargetPositions(double (&v)[6]) const override { std::copy(targetPositions, targetPositions + 6, v); }
  // The write lands in the array getTargetPositions reads, so it can be read back at once.
  // actualPositions stays as it was; a test that wants the axis to have moved must set that
  // itself.
  void setTargetPositions(const double (&v)[6]) override {
    std::copy(v, v + 6, targetPositions);
    ++targetWrites;
  }
  void getActualPositions(double (&v)[6]) const override { std::copy(actualPositions, actualPositions + 6, v); }
  void getCommandWords(std::int32_t (&v)[6]) const override { std::copy(commandWords, commandWords + 6, v); }
  void setCommandWords(const std::int32_t (&v)[6]) override {
    std::copy(v, v + 6, commandWords);
    ++commandWrites;
  }
  void getStatusWords(std::int32_t (&v)[6]) const override { std::copy(statusWords, statusWords + 6, v); }
  void getMotionStatusWords(std::uint32_t (&v)[6]) const override {
    std::copy(motionStatusWords, motionStatusWords + 6, v);
  }
  // Error codes and timestamps are constant zeros with no array behind them, so a test cannot
  // script them here.
  void getAxisErrorCodes(std::int32_t (&v)[6]) const override { std::fill(v, v + 6, 0); }
  void getLastReceivedTimestamps(std::uint64_t (&v)[6]) const override { std::fill(v, v + 6, 0u); }
  void getPrivilegeSets(std::uint64_t (&v)[6]) const override { std::copy(privilegeSets, privilegeSets + 6, v); }
  void send() override {}
  void receive() override {}
};

// Both block getters return the same member by reference, so a write made through the interface is
// visible to the test in `block`, and the other way round.
class BlockTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  const CycleBlock& getCycleBlock() const override { return block; }
  CycleBlock& getCycleBlock() override { return block; }

  runtime::Setpoint setpoint;
  CycleBlock block{};
};

class ScriptThread : public runtime::Thread {
 public:
  ScriptThread() : runtime::Thread(nullptr, nullptr, 1, 256, true) {}
  std::int32_t getState() const override { return state; }
  // getState returns this field alone, so a test changes the run state by assignment, without
  // running a script.
  std::int32_t state = runtime::THREAD_RUNNING;
};

class AxisGroups : public wmtest::SetUpModel {
 protected:
  void SetUp() override {
    SetUpModel::SetUp();
    auto scripted = std::make_unique<ScriptedBus>();
    // The pointer is taken before the move because `scripted` is null afterwards. It does not own
    // the bus and is valid only while the model keeps this implementation.
    bus = scripted.get();
    model.getExternalAxesBus().setImplementation(std::move(scripted));
  }

  actin::interfaces::IAxisGroup& groups() { return model.getAxisGroup(); }
  actin::modules::ActinAxisGroupsModule& module() { return impl().axisGroupsModule; }
  void enableBus() { model.getExternalAxesBus().enable(false); }

  void addGroup(const std::string& name, const math::Transform3d& pose = math::Transform3d(),
                const std::string& reference = "world") {
    groups().addAxisGroup(std::nullopt, name, pose, reference);
  }
  struct AxisOptions {
    std::optional<std::int32_t> index;
    std::int32_t type = 0;
    std::string parent{};
    math::Transform3d pose{};
    bool defined = true;
    double maxAcceleration = 2.0;
  };
  // The position range of -10 to 10 and the velocity limit of 1 are the same for each axis; only
  // the acceleration limit can be varied through the options.
  void addAxis(const std::string& group, const std::string& name, AxisOptions options) {
    actin::AxisDefinition d;
    d.name = name;
    d.parent = options.parent;
    d.pose = options.pose;
    d.type = options.type;
    d.minPosition = -10.0;
    d.maxPosition = 10.0;
    d.maxVelocity = 1.0;
    d.maxAcceleration = options.maxAcceleration;
    d.index = options.index;
    d.positionDefined = options.defined;
    groups().addAxis(group, d);
  }
  void addAxis(const std::string& group, const std::string& name) { addAxis(group, name, AxisOptions{}); }
  // Callers pass a group that exists, because the index is used unchecked by the joint helpers
  // below.
  std::int32_t manipulatorOf(const std::string& group) {
    std::int32_t index = -1;
    impl().executive->findManipulatorIndex(group, index);
    return index;
  }
  // The kit joint values of a group's manipulator (link order).
  std::vector<double> kitJoints(const std::string& group) {
    return impl().executive->systemState().positionStates[static_cast<std::size_t>(manipulatorOf(group))].jointPositions;
  }
  std::vector<double> desiredJoints(const std::string& group) {
    return impl().executive->positionController(manipulatorOf(group))->desiredPlacement.placements[0].joints;
  }
  // Sets the kit joint velocities of a group's manipulator (link order).
  void setKitVelocities(const std::string& group, const std::vector<double>& v) {
    // The state is copied, changed and set back as a whole; changing the copy alone would leave
    // the executive as it was.
    EcManipulatorSystemState state = impl().executive->systemState();
    state.velocityStates[static_cast<std::size_t>(manipulatorOf(group))].jointVelocities = v;
    impl().executive->setSystemState(state);
  }
  // External axes follow the first six entries of the block: axis 0 writes block[6] and axis 2
  // writes block[8].
  void setCommandedVelocity(std::size_t axis, double v) { target.block[6 + axis] = v; }

  ScriptedBus* bus = nullptr;
  BlockTarget target;
};

// Returns the message as a copy, which outlives the exception. Anything not derived from
// std::exception passes through to the caller.
template <class F>
std::string whatOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

}  // namespace axistest
