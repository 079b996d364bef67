// Named frames: the table and name rules, poses relative to and expressed in
// other frames, attachments, detaching and deleting, and what hangs below
// the flange.

#include <gtest/gtest.h>

#include "vkcontrol/actin/modules/tests/WorldModelTestHelpers.h"

namespace {

using wmtest::expectNear;
using wmtest::pose;
namespace rex = runtime_exception;
using actin::exception::ObjectNotFoundException;

// Adds short forms for frame calls and payload checks to the set-up model. The arm's joint values
// are an explicit argument of the calls that change frames, and q() supplies the current ones.
class Frames : public wmtest::SetUpModel {
 protected:
  // Read afresh at each call, so later frame operations see joints set in the middle of a test.
  math::Vector6d q() { return model.getActinState().getJointPositions(); }
  void add(const std::string& name, const math::Transform3d& p, const std::string& ref = "world") {
    frames().addFrame(q(), name, p, ref);
  }
  template <class E>
  std::string payloadOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const E& e) {
      return e.getPayload();
    }
    return "<none>";
  }
};

// An empty name is refused with its own payload when there is room, so getting the capacity
// payload for "" shows that the capacity check comes first.
TEST_F(Frames, TheTableIsFullAtFiftyBeforeAnyNameIsLookedAt) {
  for (int i = 0; i < 50; ++i) add("f" + std::to_string(i), pose(0.01 * i, 0, 0, 0, 0, 0));
  EXPECT_EQ(frames().getFreeFrameCount(), 0u);
  EXPECT_EQ(payloadOf<rex::maxFramesReachedException>([&] { add("", pose(0, 0, 0, 0, 0, 0)); }),
            "max_frames_reached::50:");
  // f7 was the eighth frame added. Frames fill the slots from manipulator 9 upwards, so it held
  // slot 9 + 7 = 16, the only one free when "again" is added.
  frames().deleteFrame(q(), "f7");
  add("again", pose(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(impl().stated().manipulator(9 + 7)->name(), "again");  // the freed slot is reused
}

// Each case fails at one check, and the payload tells which. The reference is looked up only for a
// name that has passed, so its two cases use the unused name "new".
TEST_F(Frames, NewNamesAreCheckedInOrderAndListedInByteOrder) {
  struct Case {
    std::string name;
    std::string reference;
    std::string payload;
  };
  // Must exist before the cases run, since one of them expects "a" to be taken.
  add("a", pose(0.1, 0, 0, 0, 0, 0));
  // The placeholder prefix is refused with any suffix, here 7, because free slots carry such
  // names; a user frame called that could not be told from an empty slot.
  const Case cases[] = {
      {"", "world", "world_model_object_name_empty:frame:"},
      {"tcp", "world", "world_model_special_frames:frame:'world', 'base', 'flange', 'tcp':"},
      {"pl@c3h0ld3r7", "world", "world_model_special_frames:frame:'pl@c3h0ld3r', 't3mp0r@ry':"},
      {"t3mp0r@ry", "world", "world_model_special_frames:frame:'pl@c3h0ld3r', 't3mp0r@ry':"},
      {"a", "world", "world_model_object_already_exists:frame:a:"},
      {"new", "", "world_model_object_name_empty:any:"},
      {"new", "nowhere", "world_model_object_does_not_exist:any:nowhere:"},
  };
  // Catching the common base class lets one loop cover checks that throw different exception
  // types.
  for (const Case& c : cases)
    EXPECT_EQ(payloadOf<runtime::RuntimeException>([&] { add(c.name, pose(0, 0, 0, 0, 0, 0), c.reference); }),
              c.payload)
        << c.name;
  // Only the prefix is reserved, and format characters are plain data.
  add("xpl@c3h0ld3r", pose(0, 0, 0, 0, 0, 0));
  add("B", pose(0, 0, 0, 0, 0, 0));
  add("ab", pose(0, 0, 0, 0, 0, 0));
  add("%n{}", pose(0, 0, 0, 0, 0, 0));
  // The four special frames come first, outside the sorting. The rest follow by byte value: '%' is
  // 0x25, 'B' 0x42, 'a' 0x61 and 'x' 0x78, so "B" precedes "a", and "a" precedes the longer "ab".
  EXPECT_EQ(frames().getFrameNames(),
            (std::vector<std::string>{"world", "base", "flange", "tcp", "%n{}", "B", "a", "ab", "xpl@c3h0ld3r"}));
  // Only user frames count: nine names are listed, less the four special ones. The refused cases
  // have left nothing behind.
  EXPECT_EQ(frames().getFrameCount(), 5u);
  EXPECT_TRUE(model.getActinSetup().isSetUp());
  EXPECT_EQ(payloadOf<ObjectNotFoundException>([&] { frames().getPose("%s{}", "world"); }),
            "world_model_object_does_not_exist:any:%s{}:");
}

// The second argument of getPose is the frame the pose is measured from; the optional third only
// chooses the axes it is written in. Expected values are built from the world poses pA and pR
// alone.
TEST_F(Frames, PosesAreRelativeToOneFrameAndExpressedInAnother) {
  const math::Vector6d joints(0.3, -1.2, 1.1, -0.5, 0.8, 0.2);
  model.getActinState().setJointPositions(joints);
  impl().refreshExecutiveState();
  const math::Transform3d pA = pose(0.4, -0.2, 0.3, 0.2, 0.1, -0.7);
  const math::Transform3d pR = pose(-0.1, 0.5, 0.2, -0.4, 0.9, 0.3);
  add("A", pA);
  add("R", pR);
  // A third frame that is only translated with respect to R.
  add("T", math::Transform3d(pR.rotation, math::Vector3d(1.0, 2.0, -3.0)));

  // Both poses are given in the world, so going from R up to the world and down to A is pR
  // inverted times pA.
  const math::Transform3d relative = pR.inverse() * pA;
  expectNear(frames().getPose("A", "R"), relative, 1e-12, "A in R");
  // T has R's rotation and differs only by an offset of (1, 2, -3). The result must equal the
  // plain pose in R, which shows that the position of the third frame has no influence.
  expectNear(frames().getPose("A", "R", "T"), relative, 1e-12, "A in R, expressed in T");
  // The pose of "world" in F is F's placement inverted.
  expectNear(frames().getPose("world", "R"), pR.inverse(), 1e-12, "world in R");
  // Expressed in the world's axes: the rotation and the translation turn.
  const math::Transform3d turn(pR.rotation, math::Vector3d());
  // `turn` holds only R's rotation, without translation. Multiplying by it on the left turns the
  // translation into world axes, and the inverse on the right completes the change of axes for the
  // rotation.
  expectNear(frames().getPose("A", "R", "world"), turn * relative * turn.inverse(), 1e-12, "expressed in world");
  // A pose given in A, converted to R.
  const math::Transform3d local = pose(0.01, 0.02, 0.03, 0.0, 0.0, 0.1);
  // `local` is applied first and `relative` second, taking the pose from A to R; the reverse order
  // would give another pose, as both contain rotations.
  expectNear(frames().convertPose(local, "A", "R"), relative * local, 1e-12, "convert");
  // A frame added relative to another lands where that pose says, hanging
  // from the world.
  add("C", local, "A");
  // A itself sits at pA in the world, so the new frame must be at pA * local even though its
  // parent is the world and not A.
  expectNear(frames().getPose("C", "world"), pA * local, 1e-12, "added relative to A");
  EXPECT_EQ(frames().getParent("C"), "world");
  // The arm's frames follow its joints.
  expectNear(frames().getPose("tcp", "base"), frames().getPose(joints, "tcp", "base"), 0.0, "joints kept");
}

// Builds the chain tcp, tool, part and checks each link of it, then tries to close it into a loop
// and finally takes part off again.
TEST_F(Frames, AttachingKeepsTheWorldPoseAndAttachedFramesFollowTheArm) {
  add("tool", pose(0.3, 0.3, 0.3, 0, 0, 1.0));
  add("part", pose(-0.3, 0.1, 0.2, 0.5, 0, 0));
  // Recorded before attaching, as the reference for the check that a new parent does not move the
  // frame.
  const math::Transform3d toolInWorld = frames().getPose("tool", "world");
  frames().attachFrame(q(), "tool", "tcp");
  expectNear(frames().getPose("tool", "world"), toolInWorld, 1e-12, "kept in place");
  EXPECT_EQ(frames().getParent("tool"), "tcp");
  frames().attachFrame(q(), "part", "tool");
  EXPECT_EQ(frames().getChildren("tool"), std::vector<std::string>{"part"});
  EXPECT_EQ(frames().getChildren("tcp"), std::vector<std::string>{"tool"});

  struct Below {
    const char* name;
    bool below;
  };
  // The flange counts as below itself, and the relation passes through several parents: part is
  // reached by way of tool and tcp. Base and world lie above the flange and give false.
  for (const Below& b : {Below{"tcp", true}, Below{"flange", true}, Below{"tool", true}, Below{"part", true},
                         Below{"base", false}, Below{"world", false}})
    EXPECT_EQ(model.getActinState().isBelowFlange(b.name), b.below) << b.name;
  // The upper frame is the first argument and the hanging one the second. A frame counts as below
  // itself, and swapping the arguments changes the answer: part hangs on tool, not tool on part.
  EXPECT_TRUE(frames().isAttachedBelow("tool", "tool"));
  EXPECT_TRUE(frames().isAttachedBelow("world", "part"));
  EXPECT_FALSE(frames().isAttachedBelow("part", "tool"));
  // An unknown name throws instead of giving false, so a misspelt name cannot pass for a detached
  // frame.
  EXPECT_THROW(model.getActinState().isBelowFlange("unknown"), ObjectNotFoundException);
  EXPECT_THROW(frames().isAttachedBelow("tool", "unknown"), ObjectNotFoundException);

  // Moving the arm carries both along.
  const math::Transform3d partOnTcp = frames().getPose("part", "tcp");
  // These joints are passed to getPose as an argument and not stored in the model; the pose of
  // part in tcp must be the same for them as for the current ones.
  const math::Vector6d moved(0.5, -1.0, 1.0, 0.2, -0.3, 0.4);
  expectNear(frames().getPose(moved, "part", "tcp"), partOnTcp, 1e-12, "carried");
  EXPECT_GT(math::distance(frames().getPose("part", "world"), toolInWorld), 1e-3);

  // Closing a loop is refused with both names, and changes nothing.
  try {
    // part already hangs on tool, so this would make each the ancestor of the other, and a walk up
    // the parents would never reach the world.
    frames().attachFrame(q(), "tool", "part");
    ADD_FAILURE() << "closed chain accepted";
  } catch (const rex::closedChainAttachmentException& e) {
    EXPECT_EQ(e.getPayload(), "closed_chain_attachment:tool:part:");
  }
  EXPECT_EQ(frames().getParent("tool"), "tcp");
  // A frame attached to itself has its own exception type, distinct from the longer loop above.
  EXPECT_THROW(frames().attachFrame(q(), "tool", "tool"), rex::attachToSelfException);
  EXPECT_THROW(frames().attachFrame(q(), "flange", "world"), rex::attachSpecialFramesException);

  // Attaching to "world" detaches, in place.
  const math::Transform3d partInWorld = frames().getPose("part", "world");
  // "world" as the parent is the way to detach. The world pose is kept, as when attaching, but the
  // frame no longer counts as below the flange.
  frames().attachFrame(q(), "part", "world");
  EXPECT_EQ(frames().getParent("part"), "world");
  expectNear(frames().getPose("part", "world"), partInWorld, 1e-12, "detached in place");
  EXPECT_FALSE(model.getActinState().isBelowFlange("part"));
  frames().attachFrame(q(), "part", "world");  // already there: nothing
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

TEST_F(Frames, MovingAndDeletingRespectTheSpecialFrames) {
  add("f", pose(0.1, 0.2, 0.3, 0, 0, 0));
  frames().moveFrame(q(), "f", pose(0.0, 0.0, 0.5, 0, 0.3, 0), "world");
  expectNear(frames().getPose("f", "world"), pose(0.0, 0.0, 0.5, 0, 0.3, 0), 1e-12, "moved");
  // An attached frame is moved relative to its parent.
  frames().attachFrame(q(), "f", "tcp");
  const math::Transform3d inTcp = pose(0.0, 0.0, 0.1, 0, 0, 0);
  // The pose is given in tcp, and the frame keeps tcp as its parent: moving changes the placement,
  // not the attachment.
  frames().moveFrame(q(), "f", inTcp, "tcp");
  expectNear(frames().getPose("f", "tcp"), inTcp, 1e-12, "moved on tcp");
  EXPECT_EQ(frames().getParent("f"), "tcp");
  // "base" may move; the robot moves with it.
  const math::Transform3d placement = pose(1.0, 0.0, 0.0, 0, 0, 0.5);
  // Taken before the base moves. The joints do not change, so this pose stays valid and placement
  // * tcpInBase gives the new tcp in the world.
  const math::Transform3d tcpInBase = frames().getPose("tcp", "base");
  frames().moveFrame(q(), "base", placement, "world");
  expectNear(frames().getPose("base", "world"), placement, 1e-12, "base moved");
  expectNear(frames().getPose("tcp", "world"), placement * tcpInBase, 1e-12, "tcp follows");
  // "base" is left out here because it may be moved, but it is in the list below, since none of
  // the four special frames can be deleted.
  for (const char* special : {"world", "flange", "tcp"})
    EXPECT_THROW(frames().moveFrame(q(), special, placement, "world"), rex::moveSpecialFramesException) << special;
  for (const char* special : {"world", "base", "flange", "tcp"})
    EXPECT_THROW(frames().deleteFrame(q(), special), rex::deleteSpecialFramesException) << special;
  EXPECT_THROW(frames().deleteFrame(q(), "gone"), ObjectNotFoundException);
  EXPECT_THROW(frames().moveFrame(q(), "gone", placement, "world"), ObjectNotFoundException);
  // The root is its own parent, so a loop that climbs the parents must stop at "world" and not
  // wait for an empty name.
  EXPECT_EQ(frames().getParent("world"), "world");
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

// The chain is a, b, c from the top, and deleting a shows what happens to a direct child and to
// one further down.
TEST_F(Frames, DeletingReleasesTheSlotAndDetachesWhatHungOnIt) {
  add("a", pose(0.1, 0, 0, 0, 0, 0));
  add("b", pose(0.2, 0, 0, 0, 0, 0));
  add("c", pose(0.3, 0, 0, 0, 0, 0));
  frames().attachFrame(q(), "b", "a");
  frames().attachFrame(q(), "c", "b");
  // Gives the frame a mass so that the check after deletion can tell a cleared slot from one that
  // was merely renamed.
  model.getWorldModelMassProperties().setMassProperties("a", 1.0, {}, {});
  frames().deleteFrame(q(), "a");
  // a was the first frame added and so held slot 9. The manipulator stays in the system after the
  // deletion, under the placeholder name with its own number.
  const EcIndividualManipulator& slot = *impl().stated().manipulator(9);
  EXPECT_EQ(slot.name(), "pl@c3h0ld3r9");
  EXPECT_EQ(slot.link(-2)->massProperties.mass(), 0.0);
  // Only the direct child is hung on the world; c keeps b as its parent, so the rest of the chain
  // stays together.
  EXPECT_EQ(frames().getParent("b"), "world");
  EXPECT_EQ(frames().getParent("c"), "b");

  frames().deleteAllFrames();
  EXPECT_EQ(frames().getFrameCount(), 0u);
  EXPECT_EQ(frames().getFrameNames(), (std::vector<std::string>{"world", "base", "flange", "tcp"}));
  // The range includes the fifty frame slots, 9 to 58. Each free slot's name ends in its own
  // index, so this also shows that no slot got another's name.
  for (int i = 3; i <= 58; ++i) EXPECT_EQ(impl().stated().manipulator(i)->name(), "pl@c3h0ld3r" + std::to_string(i));
  // Deleting all user frames leaves the arm's own chain intact: tcp on flange, flange on base,
  // base on world.
  EXPECT_EQ(frames().getParent("tcp"), "flange");
  EXPECT_EQ(frames().getParent("flange"), "base");
  EXPECT_EQ(frames().getChildren("world"), std::vector<std::string>{"base"});
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

}  // namespace
