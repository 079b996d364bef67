/*
 * Lets tests run the real force and torque controllers on plain data: a test writes readings and
 * scripted answers into public fields, calls a controller, then reads the setpoint and the
 * recorded calls. ForceRig owns the doubles and both controllers, and TestEnvironment hands out
 * pointers to the device, computed target and kinematic model. Poses and target TCP speeds are
 * computed from the joint state on each call, so they cannot disagree with it. Nothing advances by
 * itself: the test steps the cycle count and moves the arm.
 */
#pragma once
// Test doubles of the force-control tests and benchmark: an arm device whose
// readings the test sets (the kinematics test arm's poses follow from its
// joint positions), a compliance checker with scripted answers, the runtime
// environment, computed target, control mode and program-state registry the
// components talk to, and a rig that builds the two controllers on them.
// Header-only.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerTorque.h"
#include "vkcontrol/motion_control/force_control/ForceControlCompliance.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/IProgramStateChangePublisher.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace forcetest {

using math::Q;
using math::Transform3d;
using math::Vector6d;

// The readings of the arm device.
struct ArmState {
  // Slot 0 or 1 is chosen by FakeArmDevice::kind. The target speeds and accelerations below use
  // the same index, so a test that changes one slot leaves the other kind at its old value.
  std::array<Q, 2> target{};
  Q actual;
  std::array<Vector6d, 2> targetSpeeds{};
  Vector6d actualSpeeds;
  Vector6d secondarySpeeds;
  std::array<Vector6d, 2> targetAccelerations{};
  Vector6d jointTorques;
  // The wrench readings are independent of each other. Setting this one does not change the tool
  // or applied wrench, even where a real arm would show the same contact in all of them.
  Vector6d tcpWrench;
  Vector6d toolWrench;
  Vector6d appliedWrench;
  Vector6d correction;
  // No rotation and 0.1 along z, so the TCP poses describe this offset point and not the flange.
  Transform3d tcp{math::Rotation3d::identity(), math::Vector3d(0.0, 0.0, 0.1)};
  configuration::PayloadData payload;
};

// Every operation the controllers read answers from the state without the
// mock machinery (so it never allocates); the rest stay mocked.
class FakeArmDevice : public dev::MockRobotDevice {
 public:
  // Compiled once (tests/support/ForceControlTestDoubles.cpp), so the mock's vtable is not
  // rebuilt in every test file.
  explicit FakeArmDevice(const configuration::RobotKinematicModel& model);
  // Has to stay out of line: with a body here, each file that includes the header would emit the
  // destructor and the vtable again.
  ~FakeArmDevice() override;

  // Target (both kinds) and actual at q, everything at rest.
  void holdAt(const Q& q) {
    // Both slots get q, so either kind reads the same pose. Accelerations, torques, wrenches,
    // payload and the joint correction keep their values, so a test that set them has to clear
    // them itself.
    state.target = {q, q};
    state.actual = q;
    state.targetSpeeds = {Vector6d(), Vector6d()};
    state.actualSpeeds = Vector6d();
    state.secondarySpeeds = Vector6d();
  }

  Q getTargetJointPositions(int t) override { return state.target[kind(t)]; }
  Q getActualJointPositions() override { return state.actual; }
  Vector6d getTargetJointSpeeds(int t) override { return state.targetSpeeds[kind(t)]; }
  Vector6d getActualJointSpeeds() override { return state.actualSpeeds; }
  Vector6d getTargetJointAccelerations(int t) override { return state.targetAccelerations[kind(t)]; }
  Vector6d getTargetTcpPose(int t) override {
    // Computed on each call, so a changed joint target or TCP offset shows in the next reading.
    return kinematics::forwardKinematicsPose(state.target[kind(t)], state.tcp, model_.getCalibratedLinks());
  }
  Vector6d getActualTcpPose() override {
    return kinematics::forwardKinematicsPose(state.actual, state.tcp, model_.getCalibratedLinks());
  }
  Vector6d getTargetTcpSpeed(int t) override {
    // Positions and speeds come from the same slot, so the speed belongs to the pose
    // getTargetTcpPose gives for that kind.
    return kinematics::forwardVelocity(state.target[kind(t)], state.targetSpeeds[kind(t)], state.tcp,
                                       model_.getCalibratedLinks());
  }
  Vector6d getJointTorques() override { return state.jointTorques; }
  using dev::MockRobotDevice::getTcpWrench;
  // An override hides the base's overloads of the same name; the using line above keeps them
  // callable.
  Vector6d getTcpWrench() override { return state.tcpWrench; }
  Vector6d getForceTorqueSensorWrench() override { return state.toolWrench; }
  Vector6d getAppliedTcpWrench() override { return state.appliedWrench; }
  Transform3d getTcp() override { return state.tcp; }
  configuration::PayloadData getPayloadData() override { return state.payload; }
  // Taken from the payload record, so mass and payload data agree.
  double getPayloadMass() override { return state.payload.getMass(); }
  Vector6d getSecondaryJointSpeeds() override { return state.secondarySpeeds; }
  Vector6d getJointCorrection() override { return state.correction; }

  // Public, so tests write fields directly between cycles and the next getter call sees them.
  ArmState state;

 private:
  // Any value but 1 falls to slot 0, for example 0, 2 and -1, so the index stays inside the
  // two-entry arrays.
  static unsigned kind(int t) { return t == 1 ? 1u : 0u; }
  // Held by reference, so the model has to outlive the device. In ForceRig the arm that owns it is
  // declared before the device.
  const configuration::RobotKinematicModel& model_;
};

// The nice form the fixtures hold, compiled once like the device itself
// (the mock's vtable would otherwise be rebuilt in every test file).
class NiceFakeArmDevice : public ::testing::NiceMock<FakeArmDevice> {
 public:
  // NiceMock keeps quiet about calls to mocked operations that have no expectation.
  explicit NiceFakeArmDevice(const configuration::RobotKinematicModel& model);
  ~NiceFakeArmDevice() override;
};

// Answers as the test sets them and counts what it was asked.
class ScriptedCompliance : public motion_control::IForceControlCompliance {
 public:
  // Read from the field alone; neither checkSetpoint nor recordResult changes it.
  safety::ComplianceResult getCurrentResult() const override { return current; }
  safety::ComplianceResult checkSetpoint(const runtime::Setpoint&, const safety::SetpointMotion& motion,
                                         dev::IRobotDevice&) override {
    // Counted and scaled apart from the overload below, so a test can refuse the motion and still
    // allow the setpoint: motionScale 0 with ownScale 0.4 leads the force controller to its
    // feed-forward fallback at 0.4.
    ++motionChecks;
    lastMotionSpeeds = motion.speeds;
    return safety::ComplianceResult(motionScale, 0);
  }
  safety::ComplianceResult checkSetpoint(const runtime::Setpoint&, dev::IRobotDevice&) override {
    ++ownChecks;
    return safety::ComplianceResult(ownScale, 0);
  }
  // Only counted; the result itself is dropped.
  void recordResult(const safety::ComplianceResult&) override { ++records; }
  void adjustJointTorques(dev::IRobotDevice&, int kind, Vector6d& torques, bool firstSet) override {
    ++adjusts;
    lastKind = kind;
    lastFirstSet = firstSet;
    // Added to the caller's torques in place. With the default guardTorques they pass through
    // unchanged.
    torques += guardTorques;
  }
  Transform3d limitCartesianStep(dev::IRobotDevice& device, const Vector6d& step,
                                 const std::array<double, 3>& freeAxes) override {
    ++limits;
    lastFreeAxes = freeAxes;
    // A set pose overrides the step altogether: giving the current target pose acts as a limiter
    // that allows no motion. When it is empty, the full step is applied to the target pose of kind
    // 0.
    if (limitedPose.has_value()) return *limitedPose;
    return safety::ComplianceH5::advancedPose(device.getTargetTcpPose(0), step);
  }
  bool isConstrainedFreedriveSlowed(dev::IRobotDevice&) override {
    ++slowedQueries;
    return slowed;
  }
  Vector6d getJointTorqueLimits(const Q&, const Vector6d&, const Vector6d&) override { return torqueLimits; }
  Vector6d getDeviationTolerances() const override { return tolerances; }
  double getLoadRatio(const Q&, const Vector6d&, const Vector6d& qdd, dev::IRobotDevice&) override {
    ++loadTests;
    // Keeps the accelerations of the latest load test, so a test can see what was asked as well as
    // how often.
    lastQdd = qdd;
    return load;
  }

  // Leaves out adjusts and loadTests, and the plain getters are not counted at all. A result of 0
  // therefore means no setpoint check, record, step limit or slowdown query, not that the checker
  // was untouched.
  int questions() const { return motionChecks + ownChecks + records + limits + slowedQueries; }

  // The default answers allow everything: scale 1 with reason 0.
  safety::ComplianceResult current{1.0, 0};
  double motionScale = 1.0;
  double ownScale = 1.0;
  Vector6d guardTorques;
  std::optional<Transform3d> limitedPose;
  bool slowed = false;
  Vector6d torqueLimits{1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1000.0};
  Vector6d tolerances{0.05, 0.05, 0.05, 0.05, 0.05, 0.05};
  double load = 0.0;

  int motionChecks = 0;
  int ownChecks = 0;
  int records = 0;
  int adjusts = 0;
  int limits = 0;
  int slowedQueries = 0;
  int loadTests = 0;
  // Stays -1 until the first adjustJointTorques call, which tells "not called" apart from kind 0.
  int lastKind = -1;
  bool lastFirstSet = false;
  Vector6d lastMotionSpeeds;
  Vector6d lastQdd;
  std::array<double, 3> lastFreeAxes{};
};

// The speed-scaling report: the scales in arrival order.
class RecordingReport : public runtime::ISpeedScalingReport {
 public:
  // Reserved up front so that push_back below does not allocate inside a cycle.
  RecordingReport() { scales.reserve(64); }
  void report(const safety::ComplianceResult& result) override {
    // Once the reserve is full, further scales are dropped while lastReason still follows each
    // report. A refused cycle reports four scales, so 16 such cycles fill 64 places; a longer test
    // has to clear the vector, which keeps its capacity.
    if (scales.size() < scales.capacity()) scales.push_back(result.getScale());
    lastReason = result.getReason();
  }
  std::vector<double> scales;
  std::int32_t lastReason = 0;
};

// Counts both directions separately instead of holding a current state: raise, clear, raise leaves
// raised at 2 and cleared at 1.
class RecordingNotifier : public runtime::IForceModePositionOrOrientationException {
 public:
  void setSuppressDeviationStop(bool suppress) override {
    (suppress ? raised : cleared)++;
  }
  int raised = 0;
  int cleared = 0;
};

// Holds the last setpoint by value. A test may also write the field directly, which does not count
// as an update.
class FakeComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  using runtime::IComputedTarget::update;
  void update(const runtime::Setpoint& s) override {
    setpoint = s;
    ++updates;
  }
  runtime::Setpoint setpoint;
  int updates = 0;
};

// Tells its subscribers of each change as the runtime's control mode does:
// the mode left, then the mode entered.
class FakeControlMode : public runtime::IControlMode {
 public:
  void setMode(std::int32_t m) override {
    // Setting the current mode again notifies nobody.
    if (m == mode) return;
    // Every subscriber hears of the leaving before the first one hears of the entering. From 0 to
    // 2 that is onLeavePositionMode(2) for all, then onEnterForceMode(0) for all. Callbacks must
    // not register or unregister here, since that would change the vector during the loop.
    for (runtime::IControlModeChangeSubscriber* s : subscribers) leave(*s, mode, m);
    for (runtime::IControlModeChangeSubscriber* s : subscribers) enter(*s, m, mode);
    // Assigned last, so a callback that asks getMode still gets the old mode.
    mode = m;
  }
  std::int32_t getMode() const override { return mode; }
  // There is no pending change in this double, so the committed mode equals the set one.
  std::int32_t getCommittedMode() const override { return mode; }
  bool isFreedriveMode() const override { return mode == 1; }
  bool isForceMode() const override { return mode == 2; }
  bool isPositionMode() const override { return mode == 0; }
  bool isJointTorqueMode() const override { return mode == 3; }
  // Takes the pointer as it is. It must not be null, because setMode dereferences it, and a
  // subscriber registered twice is called twice.
  void registerSubscriber(runtime::IControlModeChangeSubscriber* s) override { subscribers.push_back(s); }
  void unregisterSubscriber(runtime::IControlModeChangeSubscriber* s) override {
    // Removes every entry equal to s, so one call also undoes a double registration.
    std::erase(subscribers, s);
  }
  std::int32_t mode = 0;
  std::vector<runtime::IControlModeChangeSubscriber*> subscribers;

 private:
  static void leave(runtime::IControlModeChangeSubscriber& s, std::int32_t left, std::int32_t next) {
    switch (left) {
      case 0: s.onLeavePositionMode(next); break;
      case 1: s.onLeaveFreedriveMode(next); break;
      case 2: s.onLeaveForceMode(next); break;
      // Takes mode 3 and any other value, although isJointTorqueMode is true for 3 alone.
      default: s.onLeaveJointTorqueMode(next); break;
    }
  }
  static void enter(runtime::IControlModeChangeSubscriber& s, std::int32_t entered, std::int32_t previous) {
    switch (entered) {
      case 0: s.onEnterPositionMode(previous); break;
      case 1: s.onEnterFreedriveMode(previous); break;
      case 2: s.onEnterForceMode(previous); break;
      default: s.onEnterJointTorqueMode(previous); break;
    }
  }

};

// Stores subscribers and sends them nothing; a test that needs a state change calls them through
// the public vector.
class FakeProgramStates : public runtime::IProgramStateChangeRegistry {
 public:
  void registerSubscriber(runtime::IProgramStateChangeSubscriber* s) override { subscribers.push_back(s); }
  void unregisterSubscriber(runtime::IProgramStateChangeSubscriber* s) override { std::erase(subscribers, s); }
  std::vector<runtime::IProgramStateChangeSubscriber*> subscribers;
};

// A screw-driving control whose activity the test sets.
class SetScrewDriver : public motion_control::ScrewDriverControl {
 public:
  explicit SetScrewDriver(motion_control::IScrewDriverEnvironment& e) : ScrewDriverControl(1.0, 1.0, e) {}
  // Answers from the field, so a test switches screw driving on without going through the base
  // class's own activation.
  bool isActive() const override { return active; }
  bool active = false;
};

// Drops the commands and reports a zero pose. The force-mode parameters are the real ones passed
// in, so changes made through it reach their owner, which has to outlive this object.
class NullScrewDriverEnvironment : public motion_control::IScrewDriverEnvironment {
 public:
  explicit NullScrewDriverEnvironment(motion_control::ForceModeParameters& p) : parameters(p) {}
  void setForceControlMode(int32_t) override {}
  math::Vector6d getTcpPose() const override { return {}; }
  motion_control::ForceModeParameters& getForceModeParameters() override { return parameters; }
  void holdCurrentPosition(int32_t) override {}
  motion_control::ForceModeParameters& parameters;
};

// The runtime environment's services the components call.
class TestEnvironment : public vmtest::FakeEnvironment {
 public:
  dev::IRobotDevice* getRobotDevice() override { return device; }
  runtime::IComputedTarget* getComputedTarget() override { return target; }
  const configuration::RobotKinematicModel* getKinematicModel() override { return model; }
  // Moves only when a test changes the field, which lets a test place a cycle exactly, such as 75
  // before two steps to 77.
  std::uint64_t getCycleCount() override { return cycle; }
  std::int32_t getSteadyState() override { return stateCode; }
  // Setter and getter share one field, so a test reads there the state code a component has set.
  void setSteadyState(std::int32_t v) override { stateCode = v; }
  using vmtest::FakeEnvironment::getScrewDriverControl;
  // Null unless a test sets it; the rig leaves it unset, which means no screw driving.
  motion_control::ScrewDriverControl* getScrewDriverControl() override { return screwDriver; }
  runtime::IControlMode* getControlMode() override { return &controlMode; }
  // The four vectors stay at their default until a test fills them; the rig's constructor does not
  // touch them.
  Vector6d getJointTorqueVectorA() override { return torqueLimits; }
  Vector6d getJointTorqueVectorB() override { return speedThresholds; }
  Vector6d getJointTorqueVectorC() override { return stiffness; }
  Vector6d getJointTorqueVectorD() override { return damping; }

  dev::IRobotDevice* device = nullptr;
  runtime::IComputedTarget* target = nullptr;
  const configuration::RobotKinematicModel* model = nullptr;
  std::uint64_t cycle = 0;
  std::int32_t stateCode = 0;
  motion_control::ScrewDriverControl* screwDriver = nullptr;
  FakeControlMode controlMode;
  Vector6d torqueLimits;
  Vector6d speedThresholds;
  Vector6d stiffness;
  Vector6d damping;
};

// The force-mode tuning record of the tests: velocity filter 0.5, force
// filter 1 (the error state is the cycle's error), gains 0.002 and 0.02,
// gain adaptation that adapts nothing at rest.
inline motion_control::ForceControlSettings testForceSettings() { return {0.5, 1.0, 0.002, 0.02, 1e9, 1e9, 0.0}; }

// The constrained-freedrive tuning record: torque filter 1, no joint-torque
// offsets, dead bands 1 N and 0.1 N m, shoulder distances 0.2 and 0.05,
// gains 0.001 and 0.01.
inline motion_control::ConstrainedFreedriveSettings testFreedriveSettings() {
  // Value-initialised, so the indices not assigned below hold 0, among them the joint-torque
  // offsets.
  motion_control::ConstrainedFreedriveSettings s{};
  s[0] = 1.0;
  s[7] = 1.0;
  s[8] = 0.1;
  s[9] = 0.2;
  s[10] = 0.05;
  s[14] = 0.001;
  s[15] = 0.01;
  return s;
}

// The arm at a pose away from every singularity, with both controllers.
struct ForceRig {
  // The device takes the model by reference, so arm has to be declared before device.
  explicit ForceRig(double vMax = 3.0) : device(*arm.model) {
    for (int j = 0; j < 6; ++j) {
      JointParameters& p = joints.joints[j];
      // Replaces the whole record, so the limits have to be set after this copy or they would be
      // lost.
      p = arm.joints.joints[j];
      // A parameter because some tests need slow joints: with 0.05 even the limited speeds of
      // constrained freedrive exceed it.
      p.v_max = vMax;
      // The force controller falls back to the last accelerations above twice this value: 20.5 is
      // replaced, -20.0 passes.
      p.a_max = 10.0;
      p.torque_max = 150.0;
    }
    q0 = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
    device.holdAt(q0);
    // These point at the rig's own members, so they are valid only while the rig stays in place.
    environment.device = &device;
    environment.target = &computedTarget;
    environment.model = arm.model.get();
    torque = std::make_unique<motion_control::ComplianceControllerTorque>(environment, compliance, torqueSetup());
    // Built second because it takes the freedrive parameters from the torque controller, which has
    // to exist by then.
    force = std::make_unique<motion_control::ComplianceControllerForce>(
        environment, compliance, torque->getFreedriveParameters(), forceSetup());
    // Puts the controller in its start state, with no motion frame defined yet.
    force->reset();
  }

  // Called after the joint loop, so the setup sees the limits set there.
  motion_control::TorqueControllerSetup torqueSetup() {
    motion_control::FreedriveParametersSetup freedrive;
    freedrive.block = motion_control::FreedriveParameterBlock{1.0, 0.1, {1, 1, 1, 1, 1, 1}};
    freedrive.ratedPayload = 5.0;
    freedrive.deviationLimits = Vector6d(5, 5, 5, 1, 1, 1);
    freedrive.torqueBounds = Vector6d(20, 20, 20, 20, 20, 20);
    freedrive.filterLimits = Vector6d(50, 50, 50, 5, 5, 5);
    motion_control::FreedriveTuning tuning{Vector6d(0.1, 0.1, 0.1, 0.1, 0.1, 0.1),
                                           Vector6d(0.3, 0.3, 0.3, 0.3, 0.3, 0.3)};
    return motion_control::TorqueControllerSetup{joints, arm.link, *arm.model, arm.floor, freedrive, tuning};
  }

  // Built anew on each call, so a test can change one field and make a second controller. That one
  // shares this rig's notifier, report and program states, so their counts add up.
  motion_control::ForceControllerSetup forceSetup() {
    motion_control::ForceControllerSetup s{joints, arm.link, *arm.model, arm.floor};
    // Small enough for the rig's pose to pass the manipulability check; a test that wants the
    // refusal raises it to 1e9.
    s.singularityThreshold = 1e-9;
    s.forceSettings = testForceSettings();
    s.freedriveSettings = testFreedriveSettings();
    s.lockAxesLimits = motion_control::LockAxesLimits{1e9, 1.0, 0.0, 5.0};
    s.programStates = &programStates;
    s.deviationNotifier = &notifier;
    s.speedScalingReport = &report;
    return s;
  }

  // A setpoint at the device's target, at rest.
  runtime::Setpoint setpointAtTarget() const {
    runtime::Setpoint s;
    s.positions = device.state.target[0];
    // Non-zero marks that show whether the controller rewrote the setpoint: an active cycle turns
    // them into 26 and {0, 0, 0}, an inactive one leaves 7 and {4, 5, 6}.
    s.targetCode = 7;
    s.originDetail = {4, 5, 6};
    return s;
  }

  // These return references into the live controller, so what a test sets here applies from the
  // next cycle.
  motion_control::ForceModeParameters& parameters() { return force->getForceModeParameters(); }
  motion_control::LockAxesParameters& lockAxes() { return force->getLockAxesParameters(); }
  motion_control::ForceModeCore& core() { return force->getCore(); }

  // The order of the members matters: they are built from the top down and destroyed from the
  // bottom up.
  kintest::TestArm arm;
  checkstest::LimitedJointConf joints;
  NiceFakeArmDevice device;
  ScriptedCompliance compliance;
  RecordingReport report;
  RecordingNotifier notifier;
  FakeProgramStates programStates;
  FakeComputedTarget computedTarget;
  TestEnvironment environment;
  Q q0;
  std::unique_ptr<motion_control::ComplianceControllerTorque> torque;
  // Last, so it is destroyed first, then the torque controller, and only then the environment,
  // checker and device both were given.
  std::unique_ptr<motion_control::ComplianceControllerForce> force;
};

}  // namespace forcetest
