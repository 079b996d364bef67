// Attachments, mass-property algebra, deep copies and equality, name and
// limit checks, and joint-mode position control of the kit stand-in.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "math/Transform3d.h"
#include "platform/actin/EcSystem.h"

namespace {

using Ct = EcCoordinateSystemTransformation;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a serial chain. The base link takes the manipulator's own name, so the first addChildLink
// finds it as parent, and each new link then becomes the parent of the next. named("arm", 2) gives
// the base arm, arm_l0 under it and arm_l1 under arm_l0, with alpha 0 and 0.5. With joints left at
// 0 only the base remains, which serves as a plain frame.
EcIndividualManipulator named(const std::string& name, int joints = 0) {
  EcIndividualManipulator m;
  m.setName(name);
  m.setBaseLinkIdentifier(name);
  std::string parent = name;
  for (int i = 0; i < joints; ++i) {
    EcManipulatorLink link;
    link.identifier = name + "_l" + std::to_string(i);
    EcDenavitHartenberg dh;
    dh.a = 0.3;
    dh.alpha = 0.5 * i;
    dh.d = 0.1;
    link.kinematics = dh;
    m.addChildLink(parent, link);
    parent = link.identifier;
  }
  return m;
}

EcPositionState joints(std::vector<double> q) {
  EcPositionState ps;
  ps.jointPositions = std::move(q);
  return ps;
}

// An executive with an arm of two joints (0) and frames a..d (1..4).
std::unique_ptr<EcSystemControlExecutive> smallSystem() {
  // The checks here are EXPECT and not ASSERT, because a fatal GoogleTest assertion returns
  // without a value and does not compile in a function that returns one. Only the arm is added
  // with true as the last argument, and only the arm has a position controller in the tests below.
  auto exec = std::make_unique<EcSystemControlExecutive>();
  EXPECT_EQ(exec->addManipulator(named("arm", 2), joints({0.0, 0.0}), true), 0);
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_GE(exec->addManipulator(named(name), {}, false), 1);
  return exec;
}

// ---- attachments -------------------------------------------------------------

TEST(KitAttachments, AnAttachedManipulatorIsCarriedAlongByItsParentsJoints) {
  EcSystemControlExecutiveModifier mod(smallSystem());
  // The transform is not the identity, so a dropped or doubled factor shows in the frames compared
  // below.
  const Ct rel = Ct::fromTransform3d(math::Transform3d(math::Vector6d(0.0, 0.1, 0.2, 0.3, 0.0, 0.0)));
  ASSERT_TRUE(mod.attach(1, 0, 1, rel));
  // Manipulator 2 hangs on the base of manipulator 1, which itself hangs on the arm's link 1. Its
  // frame is therefore link1 * rel * rel, and moving the arm has to update a chain two levels
  // deep.
  ASSERT_TRUE(mod.attach(2, 1, EcIndividualManipulator::kBaseLinkIndex, rel));

  const std::vector<double> q{0.4, -1.2};
  ASSERT_TRUE(mod.setPositionState(0, &q, nullptr));
  Ct link1, a, b;
  ASSERT_TRUE(mod.primaryFrame(0, 1, link1));
  // The index -2 addresses the base link, the same index that findLink returns for a base link
  // identifier. It is the only link that frames without joints have.
  ASSERT_TRUE(mod.primaryFrame(1, -2, a));
  ASSERT_TRUE(mod.primaryFrame(2, -2, b));
  EXPECT_TRUE(a.toTransform3d().isClose((link1 * rel).toTransform3d(), 1e-15));
  EXPECT_TRUE(b.toTransform3d().isClose((link1 * rel * rel).toTransform3d(), 1e-15));

  // Detached, it stays where it is while the arm moves on.
  ASSERT_TRUE(mod.detach(1));
  // The arm really moves here, from (0.4, -1.2) back to zero. The comparison below is exact, so
  // detaching must keep the last computed frame bit for bit and not derive it again.
  const std::vector<double> q2{0.0, 0.0};
  ASSERT_TRUE(mod.setPositionState(0, &q2, nullptr));
  Ct after;
  ASSERT_TRUE(mod.primaryFrame(1, -2, after));
  EXPECT_EQ(after, a);
}

// Works on the bare map, without an executive, so these refusals have to come from the map's own
// records and indices and not from knowledge of which manipulators exist.
TEST(KitAttachments, ClosedLoopsSelfAttachmentAndBadIndicesAreRefused) {
  EcManipulatorAttachmentMap map;
  ASSERT_TRUE(map.attach(2, 1, -2, Ct{}));
  ASSERT_TRUE(map.attach(3, 2, -2, Ct{}));
  // The chain is now 3 on 2 on 1. The snapshot lets each refused call prove that it changed
  // nothing, not just that it returned false.
  const EcManipulatorAttachmentMap before = map;
  struct Case {
    std::int32_t child, parent, link;
  };
  // Putting 1 on 3 or on 2 would close a loop, and 2 on 2 is a loop of one. Then come a negative
  // child and a negative parent. Link -1 is what findLink returns when it finds nothing, so a
  // failed lookup must not pass as a link, and -5 is neither a joint's link nor the base's -2.
  for (const Case& c : {Case{1, 3, -2}, Case{1, 2, -2}, Case{2, 2, -2}, Case{-1, 1, -2}, Case{4, -3, -2},
                        Case{4, 1, -1}, Case{4, 1, -5}}) {
    EXPECT_FALSE(map.attach(c.child, c.parent, c.link, Ct{})) << c.child << " on " << c.parent << "/" << c.link;
    EXPECT_EQ(map, before);
  }
  // Moving a child to another parent that does not hang below it is fine.
  EXPECT_TRUE(map.attach(3, 1, -2, Ct{}));
  // The upper manipulator is the first argument. After the move 3 hangs directly on 1, so it is
  // below 1 and no longer below 2.
  EXPECT_TRUE(map.isBelow(1, 3));
  EXPECT_FALSE(map.isBelow(2, 3));
}

TEST(KitAttachments, ChildrenComeInAscendingOrderAndDetachRemovesTheRecord) {
  EcManipulatorAttachmentMap map;
  // The children are attached as 7, 2, 5 on purpose, so that the ascending order checked below
  // cannot come from the order of insertion.
  for (std::int32_t child : {7, 2, 5}) ASSERT_TRUE(map.attach(child, 1, 3, Ct{}, "l3"));
  ASSERT_TRUE(map.attach(9, 5, -2, Ct{}));
  // Manipulator 1 was never attached to anything and has a node only because others hang on it. A
  // parentIndex of -1 marks such a root.
  const auto parent = map.node(1);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->parentIndex, -1);
  EXPECT_EQ(parent->children, (std::vector<std::int32_t>{2, 5, 7}));
  const auto five = map.node(5);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->parentIndex, 1);
  EXPECT_EQ(five->parentLinkIndex, 3);
  EXPECT_EQ(five->parentLinkLabel, "l3");
  EXPECT_EQ(five->children, std::vector<std::int32_t>{9});
  EXPECT_EQ(map.roots(), std::vector<std::int32_t>{1});

  // Detaching 5 removes its link to 1 but not its own child 9, so 5 becomes a root beside 1. The
  // second call finds no record any more and returns false.
  EXPECT_TRUE(map.detach(5));
  EXPECT_FALSE(map.detach(5));
  EXPECT_FALSE(map.detach(1));  // a root hangs on nothing
  EXPECT_EQ(map.node(1)->children, (std::vector<std::int32_t>{2, 7}));
  EXPECT_EQ(map.roots(), (std::vector<std::int32_t>{1, 5}));
  // Index 4 takes part in no attachment, neither as child nor as parent, so it has no node at all.
  EXPECT_FALSE(map.node(4).has_value());
}

TEST(KitAttachments, RelativeTransformChangesOnlyTheNamedAttachment) {
  EcSystemControlExecutiveModifier mod(smallSystem());
  ASSERT_TRUE(mod.attach(1, 0, 0, Ct{}));
  const Ct moved(EcVector{0.0, 0.0, 1.0});
  // Child, parent and link must all match an existing attachment. Here the link is wrong, as 1
  // hangs on link 0, and in the next call manipulator 2 is not attached.
  EXPECT_FALSE(mod.setRelativeTransform(1, 0, 1, moved));
  EXPECT_FALSE(mod.setRelativeTransform(2, 0, 0, moved));
  ASSERT_TRUE(mod.setRelativeTransform(1, 0, 0, moved));
  Ct link0, a;
  ASSERT_TRUE(mod.primaryFrame(0, 0, link0));
  ASSERT_TRUE(mod.primaryFrame(1, -2, a));
  // No joint position was set since the transform changed, so the modifier has to bring the
  // child's frame up to date by itself.
  EXPECT_EQ(a, link0 * moved);
  // The modifier refuses a link the parent does not have.
  EXPECT_FALSE(mod.attach(2, 0, 5, Ct{}));
  // Only indices 0 to 4 exist in this system, so 9 names no parent.
  EXPECT_FALSE(mod.attach(2, 9, -2, Ct{}));
}

// ---- mass properties -----------------------------------------------------------

// The inertia tensor as a 3x3 matrix.
std::array<double, 9> tensor(const EcSecondMoment& s) {
  // Row-major order. The products of inertia are used as the tensor's entries directly, without a
  // change of sign, so both sides of every comparison must follow that convention.
  return {s.Ixx, s.Ixy, s.Ixz, s.Ixy, s.Iyy, s.Iyz, s.Ixz, s.Iyz, s.Izz};
}

void expectTensorNear(const EcSecondMoment& a, const std::array<double, 9>& b, double tol) {
  const auto ta = tensor(a);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ta[i], b[i], tol) << "entry " << i;
}

// I_o = I_c + m (|c|^2 E - c c^T).
std::array<double, 9> parallelAxis(const EcSecondMoment& aboutCentre, double m, const EcVector& c) {
  // For kBox with m = 2.5 and c = (0.1, -0.2, 0.3), |c|^2 is 0.14. Ixx becomes 0.04 + 2.5 * (0.14
  // - 0.01) = 0.365, and Ixy becomes 0.002 + 2.5 * 0.02 = 0.052.
  auto t = tensor(aboutCentre);
  const double cc[3] = {c.x, c.y, c.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i * 3 + j] += m * ((i == j ? c.dot(c) : 0.0) - cc[i] * cc[j]);
  return t;
}

// The order is Ixx, Iyy, Izz, Ixy, Ixz, Iyz. All six values differ and no product is zero, so a
// swapped or forgotten entry changes a result.
const EcSecondMoment kBox{0.04, 0.05, 0.03, 0.002, -0.001, 0.003};

TEST(KitMassProperties, TranslateAndTransformFollowTheParallelAxisTheorem) {
  EcRigidBodyMassProperties body;
  // With the centre of mass at the reference point, the inertia about the centre and about the
  // reference point are the same, which gives the later shifts a known start.
  body.set(2.5, {}, kBox);
  const EcVector c{0.1, -0.2, 0.3};
  body.translate(c);
  EXPECT_EQ(body.centerOfMass(), c);
  expectTensorNear(body.secondMoment(), parallelAxis(kBox, 2.5, c), 1e-15);
  // Moving back gives the inertia about the centre again.
  EcRigidBodyMassProperties back = body;
  // This fails for a translate that merely adds m times the squared shift, since going there and
  // back would add the term twice. The shift has to take account of where the centre of mass lies
  // before and after.
  back.translate(-c);
  expectTensorNear(back.secondMoment(), tensor(kBox), 1e-15);

  // Rotating about the reference point: R I R^T, then the shift.
  const Ct t = Ct::fromTransform3d(math::Transform3d(math::Vector6d(0.5, 0.0, -0.4, 0.3, -0.6, 1.1)));
  EcRigidBodyMassProperties moved;
  moved.set(2.5, {}, kBox);
  moved.transformBy(t);
  const auto& r = t.rotation();
  const auto i = tensor(kBox);
  std::array<double, 9> rotated{};
  // Entry (a, b) sums R[a][k] * I[k][l] * R[b][l]. Indexing the second rotation by b and then l is
  // what transposes it.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) rotated[a * 3 + b] += r[a * 3 + k] * i[k * 3 + l] * r[b * 3 + l];
  // Picks the six independent entries in the field order of EcSecondMoment: the diagonal 0, 4, 8
  // first, then xy, xz and yz at 1, 2 and 5.
  const EcSecondMoment rotatedMoment{rotated[0], rotated[4], rotated[8], rotated[1], rotated[2], rotated[5]};
  EXPECT_EQ(moved.centerOfMass(), t.translation());
  expectTensorNear(moved.secondMoment(), parallelAxis(rotatedMoment, 2.5, t.translation()), 1e-15);
}

TEST(KitMassProperties, SumKeepsTheCommonCentreAndAMasslessSumHasNoNaN) {
  EcRigidBodyMassProperties a, b;
  a.set(1.0, {}, kBox);
  a.translate({0.2, 0.0, 0.0});
  b.set(3.0, {}, kBox);
  b.translate({0.0, 0.4, -0.2});
  EcRigidBodyMassProperties sum = a;
  // The expected centre is the mass-weighted mean: x = 1 * 0.2 / 4 = 0.05, y = 3 * 0.4 / 4 = 0.3
  // and z = 3 * -0.2 / 4 = -0.15.
  sum += b;
  EXPECT_DOUBLE_EQ(sum.mass(), 4.0);
  EXPECT_NEAR(sum.centerOfMass().x, 0.05, 1e-15);
  EXPECT_NEAR(sum.centerOfMass().y, 0.3, 1e-15);
  EXPECT_NEAR(sum.centerOfMass().z, -0.15, 1e-15);
  // About the common centre the sum is each body's inertia shifted there.
  EcRigidBodyMassProperties aboutCentre = sum;
  // The sum's inertia refers to the shared reference point. Shifting it by minus the centre makes
  // it comparable with the two bodies' inertias, each shifted from its own centre to the common
  // one.
  aboutCentre.translate(-sum.centerOfMass());
  auto expected = parallelAxis(kBox, 1.0, a.centerOfMass() - sum.centerOfMass());
  const auto fromB = parallelAxis(kBox, 3.0, b.centerOfMass() - sum.centerOfMass());
  for (int i = 0; i < 9; ++i) expected[i] += fromB[i];
  expectTensorNear(aboutCentre.secondMoment(), expected, 1e-15);

  // Dividing by a total mass of zero would give 0/0, which is NaN. The centre has to stay at zero
  // instead, while the inertia is still added.
  EcRigidBodyMassProperties massless, inertiaOnly;
  inertiaOnly.set(0.0, {}, kBox);
  massless += inertiaOnly;
  EXPECT_EQ(massless.mass(), 0.0);
  EXPECT_EQ(massless.centerOfMass(), EcVector{});
  EXPECT_EQ(massless.secondMoment(), kBox);
  EXPECT_EQ(EcRigidBodyMassProperties().mass(), 0.0);
}

TEST(KitMassProperties, PositiveDefiniteness) {
  struct Case {
    EcSecondMoment s;
    bool expected;
  };
  // A symmetric matrix is positive definite when its three leading minors are all positive. With
  // products of 0.9 the determinant is 1 + 2 * 0.729 - 3 * 0.81 = 0.028, but turning one sign
  // gives 1 - 1.458 - 2.43 = -2.888. For the diagonal of -1 the second minor is +1, so testing
  // that one alone would not do. NaN is tried on and off the diagonal, and infinity must be
  // refused although it is greater than zero.
  const Case cases[] = {
      {kBox, true},
      {{1, 1, 1, 0, 0, 0}, true},
      {{0, 0, 0, 0, 0, 0}, false},
      {{1, 1, 0, 0, 0, 0}, false},     // singular
      {{1, 1, 1, 1, 0, 0}, false},     // second minor zero
      {{1, 1, 1, 0.9, 0.9, 0.9}, true},    // eigenvalues 2.8, 0.1, 0.1
      {{1, 1, 1, 0.9, 0.9, -0.9}, false},  // third minor negative
      {{-1, -1, -1, 0, 0, 0}, false},
      {{kNaN, 1, 1, 0, 0, 0}, false},
      {{1, 1, 1, 0, kNaN, 0}, false},
      {{1, 1, 1, 0, 0, kNaN}, false},
      {{std::numeric_limits<double>::infinity(), 1, 1, 0, 0, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.s.isPositiveDefinite(), c.expected)
        << c.s.Ixx << " " << c.s.Iyy << " " << c.s.Izz << " " << c.s.Ixy << " " << c.s.Ixz << " " << c.s.Iyz;
}

// ---- copies, names and limits ----------------------------------------------------

TEST(KitSystem, DeepCopiesCompareEqualAndStayIndependent) {
  auto exec = smallSystem();
  EcSystemControlExecutiveModifier mod(std::move(exec));
  ASSERT_TRUE(mod.attach(1, 0, 1, Ct(EcVector{0.0, 0.0, 0.1})));
  const EcSystemControlExecutive& source = mod.executive();

  EcSystemControlExecutive copy(source, 2);
  EXPECT_EQ(copy, source);
  const EcIndividualManipulator arm(*source.statedSystem().manipulator(0), 2);
  EXPECT_EQ(arm, *source.statedSystem().manipulator(0));

  // Each kind of change makes the copy differ, and leaves the source as it was.
  const EcSystemControlExecutive snapshot(source, 2);
  // Each edit gets a fresh copy, so one difference cannot hide that another goes unnoticed. If a
  // copy shared storage with the source, the edit would reach both: the source would no longer
  // match the snapshot, and the two would still compare equal.
  auto changed = [&](auto edit) {
    EcSystemControlExecutive c(source, 2);
    edit(c);
    EXPECT_EQ(source, snapshot);
    return !(c == source);
  };
  EXPECT_TRUE(changed([](EcSystemControlExecutive& c) { c.statedSystem().rename(2, "renamed"); }));
  EXPECT_TRUE(changed([](EcSystemControlExecutive& c) { c.statedSystem().attachmentMapForEdit().detach(1); }));
  EXPECT_TRUE(changed([](EcSystemControlExecutive& c) { c.positionControlSystem().enableController(0, false); }));
  EXPECT_TRUE(changed([](EcSystemControlExecutive& c) {
    EcDenavitHartenberg dh;
    dh.d = 0.5;
    c.statedSystem().replaceLinkKinematics(0, "arm_l1", dh);
  }));
  EXPECT_TRUE(changed([](EcSystemControlExecutive& c) {
    EcRigidBodyMassProperties p;
    p.set(1.0, {}, kBox);
    // The edit goes to the base link of a frame without joints, so equality has to look at base
    // links and not only at the links with joints.
    c.statedSystem().replaceLinkMassProperties(3, -2, p);
  }));
  EXPECT_TRUE(changed([](EcSystemControlExecutive& c) { c.statedSystem().setPositionState(0, joints({1.0, 0.0})); }));

  // A cloned modifier owns its own executive.
  const auto clone = mod.clone();
  EXPECT_EQ(clone->executive(), mod.executive());
  // Equal contents at a different address: the clone must not just point to the same executive.
  EXPECT_NE(&clone->executive(), &mod.executive());
}

TEST(KitSystem, DuplicateNamesAreRefused) {
  auto exec = smallSystem();
  EcStatedSystem& stated = exec->statedSystem();
  // A refused addition returns -1, where a successful one returns the new manipulator's index.
  EXPECT_EQ(exec->addManipulator(named("b"), {}, false), -1);
  EXPECT_FALSE(stated.rename(1, "b"));
  EXPECT_TRUE(stated.rename(1, "a"));  // its own name
  // Slot 3 holds "c". The names "a" and "arm" belong to slots 1 and 0, so neither replacement may
  // go through, whether it is asked of the stated system or of the executive.
  EXPECT_FALSE(stated.replaceManipulator(3, named("a"), {}));
  EXPECT_FALSE(exec->replaceManipulator(3, named("arm"), {}, false));
  EXPECT_TRUE(stated.replaceManipulator(3, named("e"), {}));
  // The replacement keeps its index, and the old name is gone from the lookup.
  EXPECT_EQ(stated.manipulatorIndex("e"), 3);
  EXPECT_EQ(stated.manipulatorIndex("c"), -1);
  EXPECT_FALSE(stated.rename(9, "x"));
  // Within a manipulator, link identifiers are unique too.
  EcIndividualManipulator m = named("m", 1);
  EcManipulatorLink dup;
  dup.identifier = "m_l0";
  // The base is "m" and its only link "m_l0", so this identifier is taken. The next call fails for
  // another reason: its parent does not exist.
  EXPECT_EQ(m.addChildLink("m", dup), -1);
  EXPECT_EQ(m.addChildLink("nowhere", EcManipulatorLink{}), -1);
}

TEST(KitSystem, AddLinkRefusesLimitsThatAreNotPositiveAndExtendsTheJoints) {
  struct Case {
    double vmax, amax;
  };
  // NaN is refused as well. A test for v <= 0 would let it through, because every ordered
  // comparison with NaN is false, so the condition has to ask whether the limit is positive.
  for (const Case& c : {Case{0.0, 1.0}, Case{1.0, 0.0}, Case{-1.0, 1.0}, Case{1.0, -2.0}, Case{kNaN, 1.0},
                        Case{1.0, kNaN}}) {
    auto exec = smallSystem();
    // The comparison covers the whole executive, so a refusal must not leave a link, a joint value
    // or a controller entry behind.
    const EcSystemControlExecutive before(*exec, 2);
    EcManipulatorLink link;
    link.identifier = "new";
    link.kinematics = EcDenavitHartenberg{};
    EXPECT_FALSE(exec->addLink(0, "arm_l1", link, c.vmax, c.amax)) << c.vmax << " " << c.amax;
    EXPECT_EQ(*exec, before);
  }
  auto exec = smallSystem();
  EcManipulatorLink link;
  link.identifier = "new";
  link.kinematics = EcDenavitHartenberg{};
  EXPECT_FALSE(exec->addLink(0, "missing", link, 1.0, 1.0));
  EXPECT_FALSE(exec->addLink(7, "arm_l1", link, 1.0, 1.0));

  // The arm's controller holds 0.5, 0.6: the new joint is appended as zero.
  EcManipulatorEndEffectorPlacement placement{{EcEndEffectorPlacement{{0.5, 0.6}}}};
  ASSERT_TRUE(exec->positionControlSystem().setDesiredPlacement(0, -1, 0, placement, 2));
  ASSERT_TRUE(exec->addLink(0, "arm_l1", link, 1.0, 2.0));
  EXPECT_FALSE(exec->addLink(0, "arm_l1", link, 1.0, 2.0));  // duplicate
  EXPECT_EQ(exec->statedSystem().manipulator(0)->jointCount(), 3u);
  // The system state still holds zeros because calculateState has not run; only the controller has
  // taken over 0.5 and 0.6. These are separate joint vectors, and addLink has to lengthen both,
  // along with the velocities and the desired placement.
  EXPECT_EQ(exec->currentState().positionStates[0].jointPositions, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(exec->currentState().velocityStates[0].jointVelocities.size(), 3u);
  const EcPositionController* c = exec->positionControlSystem().controller(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->positionState.jointPositions, (std::vector<double>{0.5, 0.6, 0.0}));
  EXPECT_EQ(c->desiredPlacement.placements[0].joints, (std::vector<double>{0.5, 0.6, 0.0}));
  EXPECT_EQ(exec->statedSystem().manipulator(0)->link(2)->actuator.velocityLimit, 1.0);
}

// ---- position control --------------------------------------------------------------

TEST(KitControl, DesiredPlacementIsTrackedIdeallyInJointMode) {
  EcSystemControlExecutiveModifier mod(smallSystem());
  const EcPositionController* c = mod.positionController(0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->active);
  EXPECT_EQ(c->velocityController.activeEndEffectorSet, -1);
  EXPECT_EQ(c->velocityController.controlMode, 2);
  EXPECT_EQ(c->velocityController.endEffectorSets.at(0).endEffectors.at(0).typeCode, 2);
  EXPECT_EQ(mod.positionController(1), nullptr);

  // One joint value for an arm of two joints is refused. The next call is refused because
  // manipulator 1 has no controller to take a placement.
  const EcManipulatorEndEffectorPlacement wrongSize{{EcEndEffectorPlacement{{0.1}}}};
  EXPECT_FALSE(mod.setDesiredPlacement(0, -1, 0, wrongSize));
  EXPECT_FALSE(mod.setDesiredPlacement(1, -1, 0, EcManipulatorEndEffectorPlacement{{EcEndEffectorPlacement{}}}));

  const EcManipulatorEndEffectorPlacement target{{EcEndEffectorPlacement{{0.02, -0.04}}}};
  ASSERT_TRUE(mod.setDesiredPlacement(0, -1, 0, target));
  EXPECT_EQ(mod.positionController(0)->desiredPlacement, target);
  const double t0 = mod.systemState().time;
  ASSERT_TRUE(mod.calculateState());
  const EcManipulatorSystemState& s = mod.systemState();
  EXPECT_EQ(s.positionStates[0].jointPositions, (std::vector<double>{0.02, -0.04}));
  // The arm starts at zero and reaches the target in a single step of 0.002 s, so the velocities
  // are 0.02 / 0.002 = 10 and -0.04 / 0.002 = -20.
  EXPECT_NEAR(s.velocityStates[0].jointVelocities[0], 10.0, 1e-12);
  EXPECT_NEAR(s.velocityStates[0].jointVelocities[1], -20.0, 1e-12);
  EXPECT_DOUBLE_EQ(s.time, t0 + 0.002);
  EXPECT_EQ(mod.executive().currentState(), s);
  ASSERT_EQ(mod.activeStates().size(), 5u);

  // A disabled controller leaves the joints alone.
  ASSERT_TRUE(mod.enableControllerFlag(0, false));
  const EcManipulatorEndEffectorPlacement other{{EcEndEffectorPlacement{{1.0, 1.0}}}};
  // The placement is still accepted while the controller is off. It just has no effect on the
  // joints when the state is calculated.
  ASSERT_TRUE(mod.setDesiredPlacement(0, -1, 0, other));
  ASSERT_TRUE(mod.calculateState());
  EXPECT_EQ(mod.systemState().positionStates[0].jointPositions, (std::vector<double>{0.02, -0.04}));
}

TEST(KitControl, MoveDirectRampsThroughTheDesiredPlacementUntilDone) {
  EcSystemControlExecutiveModifier mod(smallSystem());
  EcEndEffectorMotionMoveDirect move;
  move.setManipulatorIndex(0);
  move.setGoal({0.01, -0.005}, 1.0, 1.0, 1e-12, 0.0, false);
  // At speed 1 a step of 0.004 s moves a joint by at most 0.004. The first joint goes 0.004,
  // 0.008, 0.01 and is done at the third step. The second joint also moves by the full 0.004 at
  // first, not by a share scaled to its shorter way, and then stops at -0.005.
  EXPECT_EQ(move.step(mod, 0.004), EcEndEffectorMotionMoveDirect::kRunning);
  EXPECT_EQ(mod.positionController(0)->positionState.jointPositions, (std::vector<double>{0.004, -0.004}));
  EXPECT_EQ(move.step(mod, 0.004), EcEndEffectorMotionMoveDirect::kRunning);
  EXPECT_EQ(move.step(mod, 0.004), EcEndEffectorMotionMoveDirect::kDone);
  EXPECT_EQ(move.state(), EcEndEffectorMotionMoveDirect::kDone);
  EXPECT_EQ(mod.positionController(0)->positionState.jointPositions, (std::vector<double>{0.01, -0.005}));
}

TEST(KitControl, SpeedMotionRampsTheJointSpeedsAtItsAccelerationAndIsDoneAtRest) {
  EcSystemControlExecutiveModifier mod(smallSystem());
  EcEndEffectorMotionSpeed speed;
  speed.setManipulatorIndex(0);
  speed.setParameters({1.0, -0.5}, 250.0, 1e-6, true);
  // 250 rad/s^2 over 2 ms: 0.5 rad/s more per step, until the commanded speed.
  const struct {
    // Speeds and positions expected after each step. The new speed counts for the whole step: 0.5
    // * 0.002 = 0.001, then 0.001 + 1.0 * 0.002 = 0.003, then 0.005. The second joint reaches -0.5
    // in the first step and moves by -0.001 each time.
    double v0, v1, q0, q1;
  } steps[] = {{0.5, -0.5, 0.001, -0.001}, {1.0, -0.5, 0.003, -0.002}, {1.0, -0.5, 0.005, -0.003}};
  for (const auto& s : steps) {
    EXPECT_EQ(speed.step(mod, 0.002), EcEndEffectorMotionSpeed::kRunning);
    EXPECT_EQ(speed.currentSpeeds(), (std::vector<double>{s.v0, s.v1}));
    const auto& q = mod.positionController(0)->positionState.jointPositions;
    EXPECT_NEAR(q[0], s.q0, 1e-15);
    EXPECT_NEAR(q[1], s.q1, 1e-15);
  }
  // Commanded to rest, it ramps down and is done once at rest.
  speed.setParameters({0.0, 0.0}, 250.0, 1e-6, true);
  // From (1.0, -0.5) the first step leads to (0.5, 0), which is still moving, and the second to
  // (0, 0).
  EXPECT_EQ(speed.step(mod, 0.002), EcEndEffectorMotionSpeed::kRunning);
  EXPECT_EQ(speed.step(mod, 0.002), EcEndEffectorMotionSpeed::kDone);
  EXPECT_EQ(speed.state(), EcEndEffectorMotionSpeed::kDone);
  // Without a usable acceleration the speeds apply at once.
  speed.setParameters({2.0, 0.0}, 0.0, 1e-6, true);
  speed.step(mod, 0.002);
  EXPECT_EQ(speed.currentSpeeds(), (std::vector<double>{2.0, 0.0}));
}

TEST(KitControl, MotionsNeverTakeAJointToANonFiniteValue) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EcSystemControlExecutiveModifier mod(smallSystem());
  // Taken as a copy, since the controller's own vector is what the steps below could change.
  const std::vector<double> start = mod.positionController(0)->positionState.jointPositions;
  EcEndEffectorMotionMoveDirect move;
  move.setManipulatorIndex(0);
  // Each case spoils one kind of input: the goal, the speed as NaN, the speed as a negative
  // number, and the time step. The motion must report that it is still running and leave the
  // joints exactly at the start, so bad input can never pass for an arrival.
  for (const auto& [goal, velocity, dt] : {std::tuple{std::vector<double>{kNaN, kInf}, 1.0, 0.002},
                                           std::tuple{std::vector<double>{1.0, 1.0}, kNaN, 0.002},
                                           std::tuple{std::vector<double>{1.0, 1.0}, -1.0, 0.002},
                                           std::tuple{std::vector<double>{1.0, 1.0}, 1.0, kNaN}}) {
    move.setGoal(goal, 1.0, velocity, 0.0, 0.0, true);
    EXPECT_EQ(move.step(mod, dt), EcEndEffectorMotionMoveDirect::kRunning);
    EXPECT_EQ(mod.positionController(0)->positionState.jointPositions, start);
  }
  EcEndEffectorMotionSpeed speed;
  speed.setManipulatorIndex(0);
  speed.setParameters({kNaN, kInf}, kNaN, 1e-6, true);
  speed.step(mod, 0.002);
  EXPECT_EQ(mod.positionController(0)->positionState.jointPositions, start);
}

TEST(KitSystem, ModifierRefusesBadIndicesAndJointCounts) {
  EcSystemControlExecutiveModifier mod(smallSystem());
  const std::vector<double> three{0.0, 0.0, 0.0};
  const std::vector<double> two{0.1, 0.2};
  EXPECT_FALSE(mod.setPositionState(0, &three, nullptr));
  // Both pointers are null here, so the refusal has to come from the index alone.
  EXPECT_FALSE(mod.setPositionState(5, nullptr, nullptr));
  EXPECT_FALSE(mod.setPositionState(-1, &two, nullptr));
  EXPECT_TRUE(mod.setPositionState(0, &two, nullptr));
  // The value -7 is one that no lookup returns. It shows that a failed search leaves the output
  // argument untouched.
  std::int32_t index = -7;
  EXPECT_FALSE(mod.findManipulatorIndex("zz", index));
  EXPECT_EQ(index, -7);
  EXPECT_TRUE(mod.findManipulatorIndex("c", index));
  EXPECT_EQ(index, 3);
  // A negative result is not always a failure: -2 is the base link, and only -1 means that the
  // link or the manipulator was not found.
  EXPECT_EQ(mod.findLink(0, "arm"), -2);
  EXPECT_EQ(mod.findLink(0, "arm_l1"), 1);
  EXPECT_EQ(mod.findLink(0, "nope"), -1);
  EXPECT_EQ(mod.findLink(8, "arm"), -1);
  Ct frame;
  // The arm's links are 0 and 1, so 2 is the first index past the end.
  EXPECT_FALSE(mod.primaryFrame(0, 2, frame));
  EXPECT_FALSE(mod.primaryFrame(6, -2, frame));
  EXPECT_EQ(mod.manipulatorCount(), 5u);
}

}  // namespace
