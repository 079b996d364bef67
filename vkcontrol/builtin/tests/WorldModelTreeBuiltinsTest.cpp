// The world-model builtins that change the frame tree and the payload, from
// compiled scripts on a small frame tree: attach_frame and move_frame with
// the joint positions only for references below the flange and their
// frame-tracking guards, get_children's order, reset_world_model with and
// without the external-axes bus (shutdown bit, time-out, reset before the
// error), and the payload from the attached frames and its reset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "math/Q.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IWorldModelMassProperties.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/builtin/FrameTrackingBuiltins.h"
#include "vkcontrol/builtin/WorldModelBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/motion_control/tests/FrameTrackingTestDoubles.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/PayloadTransition.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace {

using math::Vector6d;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::ReturnRef;

// The scripted frames with a parent per frame, so that attachments, the
// children and "below" can be asked.
class TreeFrames : public motiontest::ScriptedFrames {
 public:
  // Stores the joints next to the new parent. `joints` is shared with moveFrame and grows in call
  // order, so its size counts both kinds of call.
  void attachFrame(const math::Vector6d& q, const std::string& child, const std::string& parent) override {
    parents[child] = parent;
    joints.push_back(q);
  }
  // Keeps the pose exactly as given, without converting it from the reference frame, so a test can
  // compare it with the numbers in the script. The reference survives only in the text, such as
  // "belt in flange".
  void moveFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                 const std::string& reference) override {
    poses[name] = pose;
    moves.push_back(name + " in " + reference);
    joints.push_back(q);
  }
  // Logs into the same list as the moves, which lets a test check that the deletion came before
  // the base was placed again.
  void deleteAllFrames() override {
    ScriptedFrames::deleteAllFrames();
    parents.clear();
    moves.push_back("delete all");
  }
  // A frame without an entry hangs directly under "world". This fallback is also what ends the
  // climb in isAttachedBelow.
  std::string getParent(const std::string& name) const override {
    const auto it = parents.find(name);
    return it == parents.end() ? "world" : it->second;
  }
  // The map is sorted by child name, so the children come out in that order, "part" before
  // "part2". Only frames with an entry are found: one that is under "world" merely by getParent's
  // fallback is not listed.
  std::vector<std::string> getChildren(const std::string& name) const override {
    std::vector<std::string> children;
    for (const auto& [child, parent] : parents) {
      if (parent == name) children.push_back(child);
    }
    return children;
  }
  // Climbs from the object through its parents until it meets the ancestor or "world". With
  // ancestor "belt", "part" gives true after one step; with "gripper" it goes part, belt, world
  // and gives false. A frame counts as below itself, and everything is below "world". The parents
  // must not form a cycle, or the climb would not end.
  bool isAttachedBelow(const std::string& ancestor, const std::string& object) const override {
    for (std::string at = object;; at = getParent(at)) {
      if (at == ancestor) return true;
      if (at == "world") return false;
    }
  }

  std::map<std::string, std::string> parents;
  std::vector<std::string> moves;
  std::vector<Vector6d> joints;
};

// Ignores what is set and answers with two fixed masses, 0.25 for the frame alone and 1.75 for all
// that hangs on it. The mass that reaches the device thus shows which of the two was asked for.
class CombinedMass : public actin::interfaces::IWorldModelMassProperties {
 public:
  void setMassProperties(const std::string&, double, const math::Vector3d&, const math::Vector6d&) override {}
  void setMassProperties(const std::string&, const actin::MassProperties&) override {}
  actin::MassProperties getMassProperties(const std::string&) const override { return own; }
  actin::MassProperties getAccumulatedMassProperties(const std::string& frame) const override {
    asked = frame;
    return below;
  }
  actin::MassProperties own{0.25, {}, {}};
  actin::MassProperties below{1.75, math::Vector3d(0.0, 0.01, 0.08), Vector6d{0.01, 0.02, 0.03, 0, 0, 0}};
  // Mutable because the query that records the frame name is const.
  mutable std::string asked;
};

// Only the command words are held and can be read back. The getters with unnamed parameters leave
// the caller's array as it was.
class RecordingBusImpl : public actin::external_axes::IExternalAxesBusImpl {
 public:
  void start() override {}
  void stop() override {}
  // Reports no live axis. The time-out test makes an axis live through the axis group's
  // anyAxisLive instead.
  void getLiveAxes(bool (&live)[6]) const override {
    for (bool& l : live) l = false;
  }
  void getTargetPositions(double (&)[6]) const override {}
  void setTargetPositions(const double (&)[6]) override {}
  void getActualPositions(double (&)[6]) const override {}
  void getCommandWords(std::int32_t (&out)[6]) const override {
    for (int i = 0; i < 6; ++i) out[i] = words[i];
  }
  // Takes all six words at once, so a caller that wants to add a bit has to read the words first
  // and write them back with the old bits kept.
  void setCommandWords(const std::int32_t (&in)[6]) override {
    for (int i = 0; i < 6; ++i) words[i] = in[i];
  }
  void getStatusWords(std::int32_t (&)[6]) const override {}
  void getMotionStatusWords(std::uint32_t (&)[6]) const override {}
  void getAxisErrorCodes(std::int32_t (&)[6]) const override {}
  void getLastReceivedTimestamps(std::uint64_t (&)[6]) const override {}
  void getPrivilegeSets(std::uint64_t (&)[6]) const override {}
  void send() override {}
  void receive() override {}
  std::int32_t words[6] = {0, 0, 0, 0, 0, 0};
};

// Owns a real frame tracker and a real path offset, so their state changes as it would at run
// time, while the offsetting itself is left out.
class TrackerOffsetter : public motion_control::ITrajectoryOffsetterControl {
 public:
  // Only records the index. The selected provider stays null whatever is chosen, so tests look at
  // `selections`.
  void selectProvider(int index) override { selections.push_back(index); }
  void setOffsetJointSpeed(const Vector6d& v) override { speed = v; }
  const Vector6d& getOffsetJointSpeed() const override { return speed; }
  motion_control::IOffsetProvider* getSelectedProvider() override { return nullptr; }
  // Answers for two indexes and gives null for any other, in the const overload below as well.
  motion_control::IOffsetProvider* getProvider(int index) override {
    if (index == motion_control::PATH_OFFSET_INDEX) return &pathOffset;
    return index == motion_control::FRAME_TRACKER_INDEX ? &tracker : nullptr;
  }
  const motion_control::IOffsetProvider* getProvider(int index) const override {
    if (index == motion_control::PATH_OFFSET_INDEX) return &pathOffset;
    return index == motion_control::FRAME_TRACKER_INDEX ? &tracker : nullptr;
  }
  void clearProviders() override {}
  motion_control::OffsetUpdate applyOffset(const math::Transform3d& pose, const Vector6d& s, double, bool,
                                           bool) override {
    // Passes the pose and the speeds through unchanged, together with a default offset.
    return motion_control::OffsetUpdate{math::Transform3d(), Vector6d(), pose, s};
  }
  void resetReference() override {}
  bool hasSelectedProvider() const override { return false; }

  motion_control::frame_tracking::FrameTracker tracker;
  motion_control::PathOffsetTracker pathOffset;
  std::vector<int> selections;
  Vector6d speed;
};

// Written setpoints are collected but do not replace `setpoint`. What a script reads stays fixed,
// and the size of `written` tells how often it wrote.
class FixedComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  void update(const runtime::Setpoint& s) override { written.push_back(s); }
  runtime::Setpoint setpoint;
  std::vector<runtime::Setpoint> written;
};

class TreeEnvironment : public builtintest::TimerEnvironment {
 public:
  dev::IRobotDevice* getRobotDevice() override { return device; }
  motion_control::ITrajectoryOffsetterControl* getTrajectoryOffsetterControl() override { return &offsetter; }
  runtime::IComputedTarget* getComputedTarget() override { return &computed; }
  runtime::PayloadTransition* getPayloadTransition() override { return &transition; }
  bool isPayloadFromAttachedFrames() override { return fromFrames; }
  bool isLockAxesBlocking() override { return lockAxes; }
  void setPayloadFromAttachedFrames(bool v) override { fromFrames = v; }

  dev::IRobotDevice* device = nullptr;
  TrackerOffsetter offsetter;
  FixedComputedTarget computed;
  // Built without a device; the fixture's constructor supplies it before any script runs.
  runtime::PayloadTransition transition{nullptr, nullptr};
  // Set through the setter when the payload comes from the attached frames, and cleared by the
  // reset. The payload test checks it after both.
  bool fromFrames = false;
  bool lockAxes = false;
};

const Vector6d TARGET{0.1, -1.0, 1.2, -0.5, 1.5, 0.3};

class TreeScripts : public ::testing::Test {
 protected:
  TreeScripts() {
    env.device = &device;
    env.transition.setDevice(&device);
    ON_CALL(device, getWorldModelFrames()).WillByDefault(ReturnRef(frames));
    ON_CALL(device, getActinState()).WillByDefault(ReturnRef(state));
    ON_CALL(device, getWorldModelMassProperties()).WillByDefault(ReturnRef(mass));
    ON_CALL(device, getAxisGroup()).WillByDefault(ReturnRef(axes));
    ON_CALL(device, getExternalAxesBus()).WillByDefault(ReturnRef(bus));
    ON_CALL(device, getTargetJointPositions(0)).WillByDefault(Return(math::Q(TARGET)));
    // Keeps each payload in the order it reached the device, so an unchanged size proves that a
    // script sent none.
    ON_CALL(device, setPayload(::testing::_)).WillByDefault([this](const configuration::PayloadData& p) {
      payloads.push_back(p);
    });
    for (const char* f : {"base", "belt", "part", "gripper"}) frames.poses[f] = math::Transform3d();
    // The tree at the start: "part" hangs on "belt" and "gripper" on "flange". "belt", "base" and
    // "flange" have no entry and so lie under "world".
    frames.parents = {{"part", "belt"}, {"gripper", "flange"}};
    // A fixed list, separate from the tree: attaching a frame to "gripper" in `frames` does not
    // add it here.
    state.belowFlange = {"gripper", "flange", "tcp"};
    // The tracker's world model, as the runtime gives it.
    trackingWorld.providers[motion_control::PATH_OFFSET_INDEX] = &env.offsetter.pathOffset;
    trackingWorld.providers[motion_control::FRAME_TRACKER_INDEX] = &env.offsetter.tracker;
    // The tracker's environment has a frames table of its own, apart from `frames`, so "belt" is
    // entered in both.
    trackingWorld.device.frames.poses["belt"] = math::Transform3d();
    env.offsetter.tracker.setEnvironment(&trackingWorld);
  }
  void run(const std::string& body) {
    compiler::ProgramPtr program = scripts.compile(body);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << body;
    last = builtintest::valueOf(*program, "a");
  }
  // Compiles inside the lambda too, so errors of either stage are returned. A script that runs
  // through gives the id "none".
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile(body);
      cgtest::runToEnd(*program, env);
    });
  }
  // Enables the tracker directly, not through the builtin, so nothing is added to `selections`.
  // The ASSERT leaves only this helper and not the test that called it.
  void track(const std::string& name) {
    env.offsetter.tracker.setTrackedFrame(name, math::Transform3d(), 0.0, nullptr);
    ASSERT_TRUE(env.offsetter.tracker.isEnabled());
  }
  RecordingBusImpl& enableBus() {
    auto impl = std::make_unique<RecordingBusImpl>();
    // The reference is taken before the pointer is moved away. The bus then owns the object, and
    // the reference stays good for as long as the bus keeps this implementation.
    RecordingBusImpl& ref = *impl;
    bus.setImplementation(std::move(impl));
    bus.enable(false);
    return ref;
  }

  // Declared before `env`, whose tracker holds its address, so it is destroyed after the tracker.
  motiontest::FrameTrackingEnvironment trackingWorld;
  NiceMock<dev::MockRobotDevice> device;
  TreeFrames frames;
  motiontest::ScriptedActinState state;
  CombinedMass mass;
  actin::testing::FakeAxisGroup axes;
  actin::ExternalAxesBus bus;
  std::vector<configuration::PayloadData> payloads;
  builtintest::Scripts scripts;
  TreeEnvironment env;
  builtintest::Value last;
};

TEST_F(TreeScripts, AttachAndMoveGiveTheJointsOnlyForReferencesBelowTheFlange) {
  run("  attach_frame(\"belt\", \"gripper\")\n  attach_frame(\"part\", \"world\")");
  EXPECT_EQ(frames.getParent("belt"), "gripper");
  EXPECT_EQ(frames.getParent("part"), "world");
  run("  move_frame(\"belt\", p[0.2, 0, 0, 0, 0, 0], \"flange\")\n  move_frame(\"part\", p[0, 0.3, 0, 0, 0, 0])");
  // Without a third argument the reference is "base".
  EXPECT_EQ(frames.moves, (std::vector<std::string>{"belt in flange", "part in base"}));
  EXPECT_EQ(frames.poses["part"].toPose(), (Vector6d{0, 0.3, 0, 0, 0, 0}));
  // Two attachments and two moves make four entries. The calls that refer to "world" and "base"
  // are among them, and each entry holds the device's target joints.
  ASSERT_EQ(frames.joints.size(), 4u);
  for (const Vector6d& q : frames.joints) EXPECT_EQ(q, TARGET);
}

TEST_F(TreeScripts, GetChildrenListsFramesThenAxisGroupsThenAxes) {
  axes.addGroup("rail");
  frames.parents["part2"] = "belt";
  // Needed although getParent would answer "world" anyway: getChildren walks the entries, and
  // without this one "belt" would be missing from the children of "world".
  frames.parents["belt"] = "world";
  run("  a = get_children(\"belt\")");
  EXPECT_EQ(last.text, "[part,part2]");
  run("  a = get_children(\"world\")");
  // The axis group comes after the frame, although it was added first.
  EXPECT_EQ(last.text, "[belt,rail]");
  run("  a = get_children(\"part\")");
  // No children gives an empty list, not None or an error.
  EXPECT_EQ(last.type, "List");
  EXPECT_EQ(last.text, "[]");
}

TEST_F(TreeScripts, FrameTrackingGuards) {
  track("part");
  // "part" hangs below "belt": its attachment may not change.
  const asttest::Error attach = error("  attach_frame(\"belt\", \"world\")");
  EXPECT_EQ(attach.id, "unknown_runtime_error");
  EXPECT_NE(attach.message.find("Changing attachments of a frame that frame tracking is dependent on is currently "
                                "disallowed"),
            std::string::npos)
      << attach.message;
  EXPECT_EQ(frames.getParent("belt"), "world");
  // Frames beside the tracked one are free.
  run("  attach_frame(\"gripper\", \"world\")");

  // Moving "belt" is refused only while an axis moves the tracked frame.
  run("  move_frame(\"belt\", p[0.1, 0, 0, 0, 0, 0])");
  // A speed of 0.002 refuses the move and 0.0005 further down lets it pass, so small residual
  // motion of an axis counts as standing still.
  axes.objectVelocity = Vector6d{0, 0.002, 0, 0, 0, 0};
  const asttest::Error move = error("  move_frame(\"belt\", p[0.2, 0, 0, 0, 0, 0])");
  EXPECT_NE(move.message.find("Manual frame moves are currently disallowed while tracking an axis group while there "
                              "is axis motion."),
            std::string::npos)
      << move.message;
  // Still the 0.1 of the first move: the refused one stopped before it wrote a pose.
  EXPECT_EQ(frames.poses["belt"].toPose(), (Vector6d{0.1, 0, 0, 0, 0, 0}));
  axes.objectVelocity = Vector6d{0, 0.0005, 0, 0, 0, 0};
  run("  move_frame(\"belt\", p[0.2, 0, 0, 0, 0, 0])");
  EXPECT_EQ(frames.poses["belt"].toPose(), (Vector6d{0.2, 0, 0, 0, 0, 0}));
}

TEST_F(TreeScripts, ResetWithoutTheBusFinishesAtOnce) {
  // Puts the base 1 m off, so that finding it at the zero pose afterwards is the work of the
  // reset.
  frames.poses["base"] = math::Transform3d(Vector6d{1, 0, 0, 0, 0, 0});
  run("  reset_world_model()");
  // The order matters: the base is placed after everything is deleted, as the deletion would
  // otherwise remove it again.
  EXPECT_EQ(frames.moves, (std::vector<std::string>{"delete all", "base in world"}));
  EXPECT_EQ(frames.poses["base"].toPose(), Vector6d());
  EXPECT_EQ(axes.deletedGroups.size(), 0u);
}

TEST_F(TreeScripts, ResetWithTheBusSetsTheShutdownBitAndWaitsOrTimesOut) {
  RecordingBusImpl& impl = enableBus();
  // Bits already present in one command word, to show that the reset adds its own bit instead of
  // overwriting the word.
  impl.words[2] = 0x5;
  // No axis alive: finished in the first step.
  run("  reset_world_model()");
  // Word 2 becomes 0x5 | 0x40000 = 0x40005, and the others, zero before, become 0x40000.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(impl.words[i], (i == 2 ? 0x5 : 0) | 0x40000) << i;
  EXPECT_EQ(frames.moves.back(), "base in world");

  // An axis stays alive: the reset runs, then the time-out is raised.
  frames.moves.clear();
  // The live axis keeps the builtin waiting, so it can end only by its time-out.
  axes.anyAxisLive = true;
  const asttest::Error e = error("  reset_world_model(0.01)");
  EXPECT_EQ(e.id, "unknown_runtime_error");
  EXPECT_NE(e.message.find("Timed out during reset_world_model(), at least one external axis is still alive."),
            std::string::npos)
      << e.message;
  // The same two steps as in a successful reset. The error is raised after them, so a script that
  // catches the time-out already has an empty world model with a fresh base.
  EXPECT_EQ(frames.moves, (std::vector<std::string>{"delete all", "base in world"}));
  // Timeout 0 (or a negative one) gives up in the first step with a live axis.
  frames.moves.clear();
  EXPECT_NE(error("  reset_world_model(-3)").message.find("Timed out"), std::string::npos);
}

TEST_F(TreeScripts, PayloadFromAttachedFramesAndItsReset) {
  // A robot model rated for 5 kg: masses up to 10 kg.
  scripts.factory.probes[builtin::world_model::set_payload_from_attached_frames::ID] = [] {
    return new builtin::world_model::set_payload_from_attached_frames(5.0);
  };
  run("  set_payload_from_attached_frames()");
  // The combined mass of everything below the flange, not the flange's own.
  EXPECT_EQ(mass.asked, "flange");
  ASSERT_EQ(payloads.size(), 1u);
  // 1.75 is the accumulated mass; the frame's own would have given 0.25.
  EXPECT_EQ(payloads.back().getMass(), 1.75);
  EXPECT_TRUE(env.fromFrames);
  run("  reset_world_model()");
  // The payload came from frames that the reset has just deleted, so it goes back to zero mass and
  // the flag is cleared with it.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads.back().getMass(), 0.0);
  EXPECT_FALSE(env.fromFrames);
  // Without the flag (a payload builtin cleared it) the payload stays.
  run("  reset_world_model()");
  EXPECT_EQ(payloads.size(), 2u);

  // The checks of set_target_payload, which it shares.
  mass.below.mass = std::nan("");
  EXPECT_EQ(error("  set_payload_from_attached_frames()").id, "set_payload_mass_out_of_range");
  // Just above the limit of 2 * 5 = 10 kg.
  mass.below.mass = 10.5;
  EXPECT_EQ(error("  set_payload_from_attached_frames()").id, "set_payload_mass_out_of_range");
  // Neither refused mass reached the device.
  EXPECT_EQ(payloads.size(), 2u);
}

TEST_F(TreeScripts, FrameTrackingEnableAndDisable) {
  motion_control::frame_tracking::FrameTracker& tracker = env.offsetter.tracker;
  run("  frame_tracking_enable(\"belt\")");
  EXPECT_TRUE(tracker.isEnabled());
  EXPECT_EQ(tracker.getFrameName(), "belt");
  // Enabling also selects the tracker as the offset provider, once.
  EXPECT_EQ(env.offsetter.selections, (std::vector<int>{motion_control::FRAME_TRACKER_INDEX}));
  // The same name again changes nothing; another one is refused.
  run("  frame_tracking_enable(\"belt\")");
  EXPECT_EQ(env.offsetter.selections.size(), 1u);
  EXPECT_EQ(error("  frame_tracking_enable(\"part\")").id, "frame_tracking_already_enabled");

  // The work happens in the first step, not in the start.
  builtin::world_model::frame_tracking_disable disable;
  disable.setEnvironment(&env);
  // Starts out true, so the check after init shows that init itself set it to false.
  bool finished = true;
  disable.init(finished);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(tracker.isEnabled());
  // One step does the whole job: it reports the end and switches the tracker off.
  EXPECT_EQ(disable.step(0.002, finished), 0.0);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(tracker.isEnabled());
  // Without tracking it does nothing.
  run("  frame_tracking_disable()");
  // Neither disabling so far wrote a target: the tracker had applied no offset, so there was
  // nothing to continue from.
  EXPECT_TRUE(env.computed.written.empty());

  // Once the tracker has applied an offset, the cycle continues from the
  // extrapolated target.
  run("  frame_tracking_enable(\"belt\")");
  // Runs the tracker by hand for one cycle, because no motion loop does so here. The ASSERT that
  // follows makes sure the case below really starts with an applied offset.
  tracker.update(math::Transform3d(), Vector6d(), 1.0, false);
  ASSERT_TRUE(tracker.hasAppliedOffset());
  run("  frame_tracking_disable()");
  EXPECT_FALSE(tracker.isEnabled());
  ASSERT_EQ(env.computed.written.size(), 1u);
  // 78 is the middle element that extrapolatedTargetSetpoint puts into originDetail, so the
  // setpoint written is the extrapolated one.
  EXPECT_EQ(env.computed.written[0].originDetail[1], 78);

  struct Case {
    const char* call;
    const char* id;
  };
  // "belt" was accepted before, so this refusal comes from the flag alone. It is cleared again so
  // that the cases below fail for their own reasons.
  env.lockAxes = true;
  EXPECT_EQ(error("  frame_tracking_enable(\"belt\")").id, "trajectory_instruction_in_freedrive_mode");
  env.lockAxes = false;
  // "gripper" exists but moves with the arm, so it cannot be tracked; "nothing" is not in the
  // frames at all.
  const Case cases[] = {
      {"  frame_tracking_enable(\"gripper\")", "frame_or_waypoint_dependent_on_robot"},
      {"  frame_tracking_enable(\"nothing\")", "world_model_object_does_not_exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.call).id, c.id) << c.call;
  EXPECT_FALSE(tracker.isEnabled());
}

TEST_F(TreeScripts, ExtrapolatedTargetSetpointMovesOnForTheRestOfThePeriod) {
  const Vector6d speeds{1, -2, 0.5, 0, 0, 3};
  ON_CALL(device, getTargetJointSpeeds(0)).WillByDefault(Return(speeds));
  ON_CALL(device, getTargetJointAccelerations(0)).WillByDefault(Return(Vector6d{0.1, 0, 0, 0, 0, 0}));
  const runtime::Setpoint s = builtin::world_model::extrapolatedTargetSetpoint(env, 0.0005);
  // The cycle lasts 0.002 and 0.0005 of it is used, which leaves 0.0015. Joint 0 goes from 0.1 to
  // 0.1 + 1 * 0.0015 = 0.1015, and joint 1 from -1.0 to -1.003.
  const Vector6d expected = TARGET + speeds * 0.0015;
  // The tolerance also rules out an acceleration term: for joint 0 it would add 0.5 * 0.1 *
  // 0.0015^2, about 1e-7.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(s.positions.toVector()[i], expected[i], 1e-15) << i;
  // The speeds are the device's own, not advanced by the acceleration over the remaining time.
  EXPECT_EQ(s.speeds, speeds);
  EXPECT_EQ(s.accelerations, (Vector6d{0.1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.targetCode, -1);
  EXPECT_EQ(s.originDetail, (std::array<std::int32_t, 3>{0, 78, 0}));
  EXPECT_TRUE(s.modified);
}

TEST_F(TreeScripts, ReferenceFramesAreFramesAxisGroupsOrAxesWithAKnownPosition) {
  axes.addGroup("rail");
  // A reference to the axis inside the group, through which the loop changes the status the
  // validation sees.
  actin::testing::FakeAxisGroup::Axis& slide = axes.addAxis("rail", "slide");
  struct Case {
    const char* name;
    std::int32_t status;
    const char* id;  // "none": accepted
  };
  // An axis is accepted only with status 2; 0 and 1 each have an error of their own. A name that
  // is neither frame, group nor axis is refused as missing.
  const Case cases[] = {
      {"belt", 2, "none"},
      {"rail", 2, "none"},
      {"slide", 2, "none"},
      {"slide", 0, "axis_position_undefined"},
      {"slide", 1, "axis_position_pending"},
      {"nothing", 2, "world_model_object_does_not_exist"},
  };
  for (const Case& c : cases) {
    // Set before each validation, since the status stays with the axis from one case to the next.
    slide.positionStatus = c.status;
    const asttest::Error e =
        asttest::errorOf([&] { builtin::builtin_with_world_model::validateReferenceFrame(device, c.name); });
    EXPECT_EQ(e.id, c.id) << c.name << " " << c.status << ": " << e.message;
  }
  const asttest::Error unknown =
      asttest::errorOf([&] { builtin::builtin_with_world_model::validateReferenceFrame(device, "nothing"); });
  // The message names all three kinds of object the name could have meant, along with the name
  // itself.
  EXPECT_NE(unknown.message.find("'frame/axis_group/axis' and name 'nothing'"), std::string::npos) << unknown.message;
}

}  // namespace
