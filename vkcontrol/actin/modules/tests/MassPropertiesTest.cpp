// Mass properties of frames: the checks of a record, the round trip, and the
// sum over everything attached below a frame against a computation by hand.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "vkcontrol/actin/modules/tests/WorldModelTestHelpers.h"

namespace {

using wmtest::pose;
namespace rex = runtime_exception;
using Mat3 = std::array<std::array<double, 3>, 3>;

class MassProps : public wmtest::SetUpModel {
 protected:
  // Both accessors ask the model again at each use, so the interface reference and the joint
  // positions stay current after the model changes.
  actin::interfaces::IWorldModelMassProperties& mass() { return model.getWorldModelMassProperties(); }
  math::Vector6d q() { return model.getActinState().getJointPositions(); }
};

// The six numbers are ordered xx, yy, zz, xy, xz, yz: i[3] lands in [0][1] and [1][0], for
// example. The off-diagonal values go in without a change of sign, so they are elements of the
// tensor itself. The list of expected values in the sum test must keep the same order.
Mat3 tensor(const math::Vector6d& i) {
  return {{{i[0], i[3], i[4]}, {i[3], i[1], i[5]}, {i[4], i[5], i[2]}}};
}

Mat3 rotationOf(const math::Transform3d& t) {
  Mat3 r{};
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b) r[a][b] = t.rotation(a, b);
  return r;
}

// R * I * R^T.
Mat3 rotate(const Mat3& r, const Mat3& i) {
  // The braces zero the matrix, which the loops need because they add to it.
  Mat3 out{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) out[a][b] += r[a][k] * i[k][l] * r[b][l];
  return out;
}

TEST_F(MassProps, RecordsAreCheckedAndReadBackAboutTheirCentre) {
  frames().addFrame(q(), "f", pose(0.2, 0, 0, 0, 0, 0), "world");
  struct Case {
    double mass;
    math::Vector6d inertia;
    bool accepted;
  };
  // The smallest accepted mass lies above 5e-10 and at or below 1e-9. The indefinite case has a
  // positive diagonal, yet its xy block has the eigenvalues 0.1 + 0.2 = 0.3 and 0.1 - 0.2 = -0.1,
  // so a check of the diagonal alone would let it through.
  const Case cases[] = {
      {0.0, {}, false},
      {5e-10, {}, false},
      {std::nan(""), {}, false},
      {1e-9, {}, true},
      {2.0, {}, true},                                     // a point mass
      {2.0, math::Vector6d(0.1, 0.1, 0.1, 0, 0, 0), true},  // positive definite
      {2.0, math::Vector6d(-0.1, 0.1, 0.1, 0, 0, 0), false},
      {2.0, math::Vector6d(0.1, 0.1, 0.1, 0.2, 0, 0), false},  // indefinite
      {2.0, math::Vector6d(0, 0, 0, 0, 0, std::nan("")), false},
  };
  for (const Case& c : cases) {
    // Stays true unless one of the two expected types is caught; an exception of another type
    // leaves the loop and fails the test.
    bool accepted = true;
    try {
      mass().setMassProperties("f", c.mass, {}, c.inertia);
    } catch (const rex::massPropertiesInvalidMassInputException& e) {
      accepted = false;
      // rfind from position 0 can match at the start alone, so this compares the prefix with the
      // limit in it and leaves the rest of the payload open.
      EXPECT_EQ(e.getPayload().rfind("mass_properties_invalid_mass_input:1e-09:", 0), 0u) << e.getPayload();
    } catch (const rex::massPropertiesInvalidInertiaInputException&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.mass;
  }
  // Mass and offset are large enough to show about which point the inertia is read back. About the
  // frame's origin, xx would be 0.02 + 2 * (0.2 * 0.2 + 0.3 * 0.3) = 0.28 instead of 0.02.
  const actin::MassProperties in{2.0, math::Vector3d(0.1, -0.2, 0.3),
                                 math::Vector6d(0.02, 0.03, 0.04, 0.001, -0.002, 0.003)};
  mass().setMassProperties("f", in);
  const actin::MassProperties out = mass().getMassProperties("f");
  EXPECT_EQ(out.mass, 2.0);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(out.centerOfMass[k], in.centerOfMass[k], 1e-15);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(out.inertia[k], in.inertia[k], 1e-15) << k;
  // The special frames other than "world" take mass properties too.
  mass().setMassProperties("tcp", 0.5, {}, {});
  EXPECT_EQ(mass().getMassProperties("tcp").mass, 0.5);
  // Refused records are the caller's errors and must leave the model usable.
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

TEST_F(MassProps, TheWorldAndUnknownFramesAreRefusedBySetGetAndSum) {
  // "world" is a known frame, so its refusal has a type of its own, apart from the one for unknown
  // names.
  EXPECT_THROW(mass().setMassProperties("world", 1.0, {}, {}), rex::worldFrameMassPropertiesException);
  EXPECT_THROW(mass().getMassProperties("world"), rex::worldFrameMassPropertiesException);
  EXPECT_THROW(mass().getAccumulatedMassProperties("world"), rex::worldFrameMassPropertiesException);
  EXPECT_THROW(mass().getMassProperties("nope"), actin::exception::ObjectNotFoundException);
  EXPECT_THROW(mass().getAccumulatedMassProperties("nope"), actin::exception::ObjectNotFoundException);
  EXPECT_THROW(mass().setMassProperties("nope", 1.0, {}, {}), actin::exception::ObjectNotFoundException);
  // A sum over massless bodies has no NaN.
  const actin::MassProperties none = mass().getAccumulatedMassProperties("flange");
  EXPECT_EQ(none.mass, 0.0);
  // A centre is a weighted sum divided by the total mass, here 0 / 0 unless that case is handled.
  // A NaN would fail this comparison too, since it equals nothing.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(none.centerOfMass[k], 0.0);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_FALSE(std::isnan(none.inertia[k]));
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

TEST_F(MassProps, TheSumBelowTheFlangeFollowsTheParallelAxisTheorem) {
  // The flange's own mass, and two 1 kg frames: A on the flange, B on A.
  const actin::MassProperties flangeOwn{0.5, math::Vector3d(0.0, 0.0, 0.01), math::Vector6d(0.001, 0.001, 0.002, 0, 0, 0)};
  const actin::MassProperties a{1.0, math::Vector3d(0.02, 0.0, 0.05), math::Vector6d(0.01, 0.02, 0.03, 0.001, 0, 0)};
  const actin::MassProperties b{1.0, math::Vector3d(0.0, -0.03, 0.0), math::Vector6d(0.04, 0.02, 0.01, 0, 0.002, 0)};
  // Both placements turn as well as shift, so a sum that forgot to rotate the tensors would not
  // match.
  const math::Transform3d aInFlange = pose(0.1, 0.0, 0.05, 0.0, 0.4, 0.0);
  const math::Transform3d bInA = pose(0.0, 0.2, 0.1, 0.3, 0.0, -0.5);
  model.getActinState().setJointPositions(math::Vector6d(0.2, -1.0, 0.9, 0.1, 0.5, -0.3));
  impl().refreshExecutiveState();
  // A has to exist before B can name it as its parent.
  frames().addFrame(q(), "A", aInFlange, "flange");
  frames().attachFrame(q(), "A", "flange");
  frames().addFrame(q(), "B", bInA, "A");
  frames().attachFrame(q(), "B", "A");
  mass().setMassProperties("flange", flangeOwn);
  mass().setMassProperties("A", a);
  mass().setMassProperties("B", b);

  // By hand, in the flange's coordinates.
  struct Body {
    actin::MassProperties p;
    math::Transform3d placement;
  };
  // The flange's own values are already in flange coordinates, hence the identity. For B the
  // product is read from the right: B's coordinates go to A's, then to the flange's.
  const Body bodies[] = {{flangeOwn, math::Transform3d()}, {a, aInFlange}, {b, aInFlange * bInA}};
  double total = 0.0;
  math::Vector3d centre;
  for (const Body& body : bodies) {
    total += body.p.mass;
    // The transform rotates and shifts the point, which gives the body's centre of mass in flange
    // coordinates.
    const math::Vector3d p = body.placement * body.p.centerOfMass;
    for (std::size_t k = 0; k < 3; ++k) centre[k] += body.p.mass * p[k];
  }
  for (std::size_t k = 0; k < 3; ++k) centre[k] /= total;
  Mat3 inertia{};
  // A second pass is needed because the offsets are measured from the common centre, known only
  // after the division above.
  for (const Body& body : bodies) {
    // The body's own tensor is only rotated here; the shift of its centre enters through the mass
    // term below.
    const Mat3 own = rotate(rotationOf(body.placement), tensor(body.p.inertia));
    const math::Vector3d p = body.placement * body.p.centerOfMass;
    const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // The added term is m * (|d|^2 * identity - d * d^T). With m = 1 and d = (0.1, 0, 0) it adds
    // nothing to xx and 0.01 to both yy and zz.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) inertia[r][c] += own[r][c] + body.p.mass * ((r == c ? dd : 0.0) - d[r] * d[c]);
  }

  const actin::MassProperties sum = mass().getAccumulatedMassProperties("flange");
  EXPECT_NEAR(sum.mass, 2.5, 1e-15);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(sum.centerOfMass[k], centre[k], 1e-12) << k;
  const double expected[6] = {inertia[0][0], inertia[1][1], inertia[2][2], inertia[0][1], inertia[0][2], inertia[1][2]};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(sum.inertia[k], expected[k], 1e-12) << k;

  // A frame's own mass properties leave out what hangs on it.
  EXPECT_EQ(mass().getMassProperties("A").mass, 1.0);
  // The sum starts at the named frame and goes down: A and B give 1 + 1, and the flange's 0.5 kg
  // stays out.
  EXPECT_NEAR(mass().getAccumulatedMassProperties("A").mass, 2.0, 1e-15);
  // The sum does not depend on the arm's joints.
  frames().getPose(math::Vector6d(1.0, 1.0, 1.0, 1.0, 1.0, 1.0), "tcp", "base");
  EXPECT_NEAR(mass().getAccumulatedMassProperties("flange").centerOfMass[0], centre[0], 1e-12);
}

}  // namespace
