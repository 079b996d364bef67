// The kit's frames and twists against independent computations: an explicit
// product of elementary DH transforms written here, and finite differences.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "math/Transform3d.h"
#include "platform/actin/EcSystem.h"
#include "vkcontrol/kinematics/Links.h"

namespace {

using Ct = EcCoordinateSystemTransformation;

// ---- an independent DH product in math::Transform3d --------------------------

math::Transform3d rotZ(double t) {
  // Turns by t about z, so at t = pi/2 the x axis lands on y. The translation keeps its default,
  // which the products below rely on being zero.
  math::Transform3d r;
  r.rotation = math::Rotation3d(std::cos(t), -std::sin(t), 0.0, std::sin(t), std::cos(t), 0.0, 0.0, 0.0, 1.0);
  return r;
}
math::Transform3d rotX(double t) {
  math::Transform3d r;
  r.rotation = math::Rotation3d(1.0, 0.0, 0.0, 0.0, std::cos(t), -std::sin(t), 0.0, std::sin(t), std::cos(t));
  return r;
}
math::Transform3d trans(double x, double y, double z) {
  math::Transform3d r;
  r.translation = math::Vector3d(x, y, z);
  return r;
}

// Classic parameters of one joint. The offset is added to the joint value before the rotation
// about z.
struct Dh {
  double a, alpha, d, offset;
};
// A six-joint arm of the usual proportions, with non-zero offsets.
constexpr std::array<Dh, 6> kArm{{{0.0, 1.570796327, 0.1807, 0.01},
                                  {-0.6127, 0.0, 0.0, -0.02},
                                  {-0.57155, 0.0, 0.0, 0.003},
                                  {0.0, 1.570796327, 0.17415, 0.0},
                                  {0.0, -1.570796327, 0.11985, 0.004},
                                  {0.0, 0.0, 0.11655, -0.005}}};
// Link names in the order of kArm. The arm hangs each one under the one before it, and the tests
// look up "Wrist3" by this name.
constexpr const char* kLabels[6] = {"Base", "Shoulder", "Elbow", "Wrist1", "Wrist2", "Wrist3"};

// Each joint adds Rz(q + offset), Tz(d), Tx(a), Rx(alpha), multiplied on the right so that a step
// acts in the frame the previous one left. The z pair must come before the x pair, since the two
// do not commute. With q[0] = 0 the first joint turns by 0.01 and rises 0.1807. The vector must
// hold at least six values.
math::Transform3d referenceFlange(const math::Transform3d& placement, const std::vector<double>& q) {
  math::Transform3d t = placement;
  for (int i = 0; i < 6; ++i)
    t = t * rotZ(q[i] + kArm[i].offset) * trans(0.0, 0.0, kArm[i].d) * trans(kArm[i].a, 0.0, 0.0) *
        rotX(kArm[i].alpha);
  return t;
}

// Builds a serial arm from kArm. The index returned for each link must equal i, because the tests
// pass joint values by position and q[i] has to drive kArm[i]. The first parent is the base link's
// identifier as the manipulator reports it; after that it is the link just added.
EcIndividualManipulator arm() {
  EcIndividualManipulator m;
  m.setName("base");
  std::string parent = m.baseLinkIdentifier();
  for (int i = 0; i < 6; ++i) {
    EcManipulatorLink link;
    link.identifier = kLabels[i];
    EcDenavitHartenberg dh;
    dh.a = kArm[i].a;
    dh.alpha = kArm[i].alpha;
    dh.d = kArm[i].d;
    dh.jointOffset = kArm[i].offset;
    link.kinematics = dh;
    EXPECT_EQ(m.addChildLink(parent, link), i);
    parent = kLabels[i];
  }
  return m;
}

// A manipulator with no links of its own, just a base frame. Its base link is given the
// manipulator's name, so a lookup of "flange" finds the base and other manipulators can be
// attached there.
EcIndividualManipulator frameManipulator(const std::string& name) {
  EcIndividualManipulator m;
  m.setName(name);
  m.setBaseLinkIdentifier(name);
  return m;
}

// Compares entry by entry, so the tolerance bounds each matrix element and each coordinate, not an
// angle or a distance. The streamed index tells which entry is off.
void expectNear(const math::Transform3d& a, const math::Transform3d& b, double tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.rotation.data()[i], b.rotation.data()[i], tol) << "rotation " << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.translation[i], b.translation[i], tol) << "translation " << i;
}

TEST(KitKinematics, Wrist3AndTcpFramesEqualTheDhProductOverRandomJoints) {
  EcSystemControlExecutive exec;
  EcPositionState zero;
  zero.jointPositions.assign(6, 0.0);
  ASSERT_EQ(exec.addManipulator(arm(), zero, true), 0);
  ASSERT_EQ(exec.addManipulator(frameManipulator("flange"), {}, false), 1);
  ASSERT_EQ(exec.addManipulator(frameManipulator("tcp"), {}, false), 2);

  // Both transforms turn and shift, so a product taken in the wrong order or a dropped part shows
  // in the result.
  const math::Transform3d placement = math::Transform3d(math::Vector6d(0.3, -0.2, 0.5, 0.1, -0.4, 0.7));
  const math::Transform3d tcpOffset = math::Transform3d(math::Vector6d(0.01, 0.02, 0.15, 0.2, 0.0, -0.3));
  // The modifier gets its own copy of the executive, so the attachments and states set below do
  // not reach exec.
  EcSystemControlExecutiveModifier modifier(std::make_unique<EcSystemControlExecutive>(exec));
  // The flange sits on Wrist3 with no offset and the tcp sits on the flange with tcpOffset. The
  // tcp frame therefore has to follow two attachments: placement * arm * identity * tcpOffset.
  ASSERT_TRUE(modifier.attach(1, 0, modifier.findLink(0, "Wrist3"), Ct{}));
  ASSERT_TRUE(modifier.attach(2, 1, modifier.findLink(1, "flange"), Ct::fromTransform3d(tcpOffset)));

  // The fixed seed repeats the same joint values in each run, so a failing trial can be
  // reproduced.
  std::mt19937_64 rng(18);
  std::uniform_real_distribution<double> angle(-2.0 * M_PI, 2.0 * M_PI);
  const Ct kitPlacement = Ct::fromTransform3d(placement);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> q(6);
    for (double& v : q) v = angle(rng);
    // Joint values and placement are set together for manipulator 0 only. The other two must move
    // through their attachments.
    ASSERT_TRUE(modifier.setPositionState(0, &q, &kitPlacement));
    const math::Transform3d expected = referenceFlange(placement, q);
    Ct wrist3, tcp;
    ASSERT_TRUE(modifier.primaryFrame(0, modifier.findLink(0, "Wrist3"), wrist3));
    // The tcp manipulator has no links, so its frame is asked for through the base link index.
    ASSERT_TRUE(modifier.primaryFrame(2, EcIndividualManipulator::kBaseLinkIndex, tcp));
    // The tolerance leaves room for rounding that builds up over the chain of products. Single
    // transforms are held to 1e-15 in the tests below.
    expectNear(wrist3.toTransform3d(), expected, 1e-12);
    expectNear(tcp.toTransform3d(), expected * tcpOffset, 1e-12);
  }
}

TEST(KitKinematics, TransformConversionCopiesTheTwelveValuesAndComposesLikeMath) {
  const math::Transform3d a(math::Vector6d(0.1, 0.2, 0.3, 0.4, -0.5, 0.6));
  const math::Transform3d b(math::Vector6d(-0.7, 0.8, 0.05, -1.0, 0.2, 0.3));
  const Ct ka = Ct::fromTransform3d(a), kb = Ct::fromTransform3d(b);
  const math::Transform3d back = ka.toTransform3d();
  // Bytes are compared, not values within a tolerance, so a conversion that went through angles
  // and lost the last bit would fail.
  EXPECT_EQ(std::memcmp(&a, &back, sizeof a), 0);
  expectNear((ka * kb).toTransform3d(), a * b, 1e-15);
  expectNear(ka.inverse().toTransform3d(), a.inverse(), 1e-15);
  const math::Vector3d p(0.3, -0.1, 2.0);
  const EcVector kp = ka.transform({p[0], p[1], p[2]});
  const math::Vector3d mp = a * p;
  EXPECT_NEAR(kp.x, mp[0], 1e-15);
  EXPECT_NEAR(kp.y, mp[1], 1e-15);
  EXPECT_NEAR(kp.z, mp[2], 1e-15);
  EXPECT_TRUE((ka * ka.inverse()).toTransform3d().isClose(math::Transform3d(), 1e-15));
}

// ---- twists against finite differences -------------------------------------

// Rotational and prismatic joints of both DH kinds, nested in one chain with
// a side branch.
EcIndividualManipulator nestedChain() {
  // The links form root, r0, p1, r2, p3, with side as a second child of r0. They get the indices 0
  // to 4 in the order added, so joint vectors for this chain hold five values in that order.
  EcIndividualManipulator m;
  m.setName("chain");
  m.setBaseLinkIdentifier("root");
  auto add = [&](const std::string& parent, const std::string& id, int dhType, int jointType, double a, double alpha,
                 double d, const Ct& fixed) {
    // Classic links are described by a, alpha and d, general ones by the fixed transform. The
    // callers below pass zeros or an identity for the set that does not apply.
    EcManipulatorLink link;
    link.identifier = id;
    EcDenavitHartenberg dh;
    dh.dhType = dhType;
    dh.jointType = jointType;
    dh.a = a;
    dh.alpha = alpha;
    dh.d = d;
    dh.jointOffset = 0.1;
    dh.fixedTransform = fixed;
    link.kinematics = dh;
    EXPECT_GE(m.addChildLink(parent, link), 0);
  };
  const Ct tilted = Ct::fromTransform3d(math::Transform3d(math::Vector6d(0.2, -0.1, 0.3, 0.5, 0.3, -0.2)));
  add("root", "r0", EcDenavitHartenberg::kClassic, EcDenavitHartenberg::kRotational, 0.4, 0.7, 0.2, Ct{});
  add("r0", "p1", EcDenavitHartenberg::kGeneral, EcDenavitHartenberg::kPrismatic, 0, 0, 0, tilted);
  add("p1", "r2", EcDenavitHartenberg::kGeneral, EcDenavitHartenberg::kRotational, 0, 0, 0, tilted.inverse());
  add("r2", "p3", EcDenavitHartenberg::kClassic, EcDenavitHartenberg::kPrismatic, 0.1, -0.4, 0.3, Ct{});
  // Hangs off r0, so joints 1 to 3 must not move it. Code that took the links with lower indices
  // as its ancestors would give it a wrong twist.
  add("r0", "side", EcDenavitHartenberg::kClassic, EcDenavitHartenberg::kRotational, 0.2, 0.0, 0.1, Ct{});
  return m;
}

TEST(KitKinematics, TwistsOfNestedLinksEqualFiniteDifferencesOfTheFrames) {
  EcStatedSystem system;
  const EcIndividualManipulator m = nestedChain();
  EcPositionState ps;
  ps.jointPositions = {0.3, 0.2, -0.7, 0.15, 1.1};
  ps.coordSysXForm = Ct::fromTransform3d(math::Transform3d(math::Vector6d(1.0, 0.5, -0.2, 0.3, 0.1, 0.9)));
  EcVelocityState vs;
  // The base velocity is left at its default, because the differences below displace the joints
  // and not the base.
  vs.jointVelocities = {0.8, -0.5, 1.3, 0.4, -0.9};
  ASSERT_TRUE(system.addManipulator(m, ps, vs));

  // Central differences have an error of order h squared, about 1e-12, and rounding adds roughly
  // 1e-16 / h = 1e-10. Both stay well below the 1e-7 tolerance. A much smaller h would let the
  // rounding grow.
  const double h = 1e-6;
  for (std::int32_t link = 0; link < 5; ++link) {
    // The state a time h later and a time h earlier at constant joint velocity. Joint 0 goes from
    // 0.3 to 0.3000008 and 0.2999992.
    EcPositionState plus = ps, minus = ps;
    for (std::size_t j = 0; j < 5; ++j) {
      plus.jointPositions[j] += h * vs.jointVelocities[j];
      minus.jointPositions[j] -= h * vs.jointVelocities[j];
    }
    Ct fp, fm, f;
    ASSERT_TRUE(system.primaryFrame(0, link, plus, fp));
    ASSERT_TRUE(system.primaryFrame(0, link, minus, fm));
    ASSERT_TRUE(system.primaryFrame(0, link, ps, f));
    const EcVector linear = (fp.translation() - fm.translation()) * (1.0 / (2 * h));
    // dR/dt * R^T is the skew matrix of the angular velocity.
    std::array<double, 9> dr{};
    for (int i = 0; i < 9; ++i) dr[i] = (fp.rotation()[i] - fm.rotation()[i]) / (2 * h);
    std::array<double, 9> w{};
    // Rotations are stored row by row, so reading f at j * 3 + k instead of k * 3 + j multiplies
    // by the transpose.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) w[i * 3 + j] += dr[i * 3 + k] * f.rotation()[j * 3 + k];
    // In a skew matrix x stands at row 2, column 1 (index 7), y at row 0, column 2 (index 2), and
    // z at row 1, column 0 (index 3).
    const EcVector angular{w[7], w[2], w[3]};

    EcGeneralVelocity twist;
    ASSERT_TRUE(system.linkVelocity(0, link, ps, vs, twist));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(twist.linear[i], linear[i], 1e-7) << "link " << link << " linear " << i;
      EXPECT_NEAR(twist.angular[i], angular[i], 1e-7) << "link " << link << " angular " << i;
    }
  }
}

TEST(KitKinematics, TheActiveStateHoldsTheFramesAndTwistsOfEveryLink) {
  EcStatedSystem system;
  const EcIndividualManipulator m = nestedChain();
  EcPositionState ps;
  ps.jointPositions = {0.3, 0.2, -0.7, 0.15, 1.1};
  ps.coordSysXForm = Ct::fromTransform3d(math::Transform3d(math::Vector6d(1.0, 0.5, -0.2, 0.3, 0.1, 0.9)));
  EcVelocityState vs;
  vs.jointVelocities = {0.8, -0.5, 1.3, 0.4, -0.9};
  vs.baseVelocity = {{0.1, -0.2, 0.3}, {0.05, 0.0, -0.1}};
  ASSERT_TRUE(system.addManipulator(m, ps, vs));
  EcManipulatorActiveState active;
  ASSERT_TRUE(system.computeActiveState(0, ps, vs, active));
  // Five links and the base, which takes slot 0.
  ASSERT_EQ(active.linkFrames.size(), 6u);
  // Link i is stored in slot i + 1, so -1 stands for the base here and link 4 is found in slot 5.
  // The base is queried by its own constant, so the loop does not depend on that constant's value.
  for (std::int32_t link = -1; link < 5; ++link) {
    const std::int32_t id = link < 0 ? EcIndividualManipulator::kBaseLinkIndex : link;
    Ct frame;
    EcGeneralVelocity twist;
    ASSERT_TRUE(system.primaryFrame(0, id, ps, frame));
    ASSERT_TRUE(system.linkVelocity(0, id, ps, vs, twist));
    const auto slot = static_cast<std::size_t>(link + 1);
    expectNear(active.linkFrames[slot].toTransform3d(), frame.toTransform3d(), 1e-12);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(active.linkVelocities[slot].linear[i], twist.linear[i], 1e-12) << link;
      EXPECT_NEAR(active.linkVelocities[slot].angular[i], twist.angular[i], 1e-12) << link;
    }
  }
  // One manipulator was added, so index 3 names none and the call must report failure.
  EXPECT_FALSE(system.computeActiveState(3, ps, vs, active));
}

TEST(KitKinematics, BaseTwistIsCarriedToTheLinks) {
  EcStatedSystem system;
  EcPositionState ps;
  ps.jointPositions.assign(5, 0.0);
  EcVelocityState vs;
  // With the joints at rest, the whole twist of a link comes from the base.
  vs.jointVelocities.assign(5, 0.0);
  vs.baseVelocity = {{0.1, 0.2, 0.3}, {0.0, 0.0, 2.0}};
  ASSERT_TRUE(system.addManipulator(nestedChain(), ps, vs));
  Ct frame;
  EcGeneralVelocity twist;
  ASSERT_TRUE(system.primaryFrame(0, 3, ps, frame));
  ASSERT_TRUE(system.linkVelocity(0, 3, ps, vs, twist));
  // A point carried by a turning base moves at v + w x p. With w = (0, 0, 2) this is (0.1 - 2 py,
  // 0.2 + 2 px, 0.3), where p is the origin of link 3.
  const EcVector expected = vs.baseVelocity.linear + vs.baseVelocity.angular.cross(frame.translation());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(twist.linear[i], expected[i], 1e-15);
  // Exact equality is meant: joints at rest must add nothing to the angular part, not even
  // rounding.
  EXPECT_EQ(twist.angular, vs.baseVelocity.angular);
  // The links end at index 4 and the manipulators at index 0, so both calls must be refused.
  EXPECT_FALSE(system.linkVelocity(0, 7, ps, vs, twist));
  EXPECT_FALSE(system.linkVelocity(1, 0, ps, vs, twist));
}

}  // namespace

namespace {

// The controller's own link model, kinematics::Link, gives the same link
// transforms and the same flange chain as the kit's classic DH links.
TEST(KitKinematics, ClassicLinksEqualTheControllersLinkModel) {
  EcIndividualManipulator m = arm();
  std::array<kinematics::Link, 6> links;
  // The arguments go offset, a, d, alpha, which is not the field order of Dh. All are doubles, so
  // a swap would compile.
  for (int i = 0; i < 6; ++i) links[i] = kinematics::Link(i, kArm[i].offset, kArm[i].a, kArm[i].d, kArm[i].alpha);
  std::mt19937_64 rng(1018);
  std::uniform_real_distribution<double> angle(-2.0 * M_PI, 2.0 * M_PI);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> q(6);
    for (double& v : q) v = angle(rng);
    math::Transform3d chain;
    for (int i = 0; i < 6; ++i) {
      const math::Transform3d own = links[i].transform(q[i]);
      expectNear(m.link(i)->kinematics->transform(q[i]).toTransform3d(), own, 1e-15);
      chain = chain * own;
    }
    // Here slot 5 is the last link, since linkFrames has no leading base entry, unlike the active
    // state's linkFrames. No placement is passed, so the chain starts at the identity.
    expectNear(m.linkFrames(q)[5].toTransform3d(), chain, 1e-12);
  }
}

}  // namespace
