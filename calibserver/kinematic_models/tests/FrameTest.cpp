/*
 * Checks the three frame types through their shared interface: default state, rotation order,
 * plane quantities and conversion from a transform. Parameters are addressed by index throughout,
 * so the order that the first test pins down is what the later ones build on. setFromTransform()
 * must reproduce the transform it was given and also reset selection, value pointers and
 * uncertainties, while its effect on tolerances depends on the frame type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "calibserver/kinematic_models/DHParameters.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

using namespace kinematicsCalib;
using calibtest::kPi;
using calibtest::near;

// The last six arguments are tolerances, stepped so that parameter i holds 0.1 * (i + 1). A
// tolerance thus tells which index it came from, such as 0.6 at index 5.
frameRPY rpyFrame(double rR, double rP, double rY, double x = 0.0, double y = 0.0, double z = 0.0) {
  return frameRPY("R", rR, rP, rY, x, y, z, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
}

// Joins kind, names and units into one string, so that a single comparison fixes both the order of
// the parameters and their units.
std::string layout(const frame& f) {
  std::string s = std::to_string(f.getKind()) + ":";
  for (unsigned i = 0; i < f.getParameterSize(); ++i)
    s += " " + f.getParameter(i)->name + "[" + f.getParameter(i)->unit + "]";
  return s;
}

TEST(Frame, NewFramesAreIdentitiesWithEveryParameterSelected) {
  const frameXYZ xyz("plate");
  const frameDualDH dual("base");
  const frameRPY r = rpyFrame(0.0, 0.0, 0.0);
  EXPECT_EQ(layout(xyz), "6: rX[rad] rY[rad] rZ[rad] x[m] y[m] z[m]");
  EXPECT_EQ(layout(r), "5: rR[rad] rP[rad] rY[rad] x[m] y[m] z[m]");
  EXPECT_EQ(layout(dual), "8: theta1[rad] d1[m] a[m] alpha[rad] d2[m] theta2[rad]");
  for (const frame* f : {static_cast<const frame*>(&xyz), static_cast<const frame*>(&dual),
                         static_cast<const frame*>(&r)}) {
    EXPECT_TRUE(near(f->transform(), math::Transform3d(), 0.0));
    EXPECT_EQ(f->getSelectedSize(), 6u);
    EXPECT_EQ(f->getParameter(3)->uncertainty, 1.0);
  }
  EXPECT_EQ(r.getParameter(5)->tolerance, 0.6);
  // Six values come first, then six tolerances, both in layout order: index 4 is d2, with value
  // 0.5 and tolerance 5.
  const frameDualDH withValues("tool", 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(withValues.getSelectedSize(), 6u);
  EXPECT_EQ(withValues.getParameter(4)->tolerance, 5.0);
  // dhTransform takes theta, a, d, alpha, while the frame stores d1 before a, hence 0.3 ahead of
  // 0.2. The second factor uses theta2 = 0.6 and d2 = 0.5 with a and alpha zero.
  EXPECT_TRUE(near(withValues.transform(), dhTransform(0.1, 0.3, 0.2, 0.4) * dhTransform(0.6, 0.0, 0.5, 0.0), 0.0));
}

// In frameRPY the first angle turns about z (x goes to y) and the third about x (y goes to z). In
// frameXYZ the first angle turns about x, so index 0 means a different axis in the two types.
TEST(Frame, RotationOrderOfTheRpyAndXyzFrames) {
  const math::Vector3d x(1.0, 0.0, 0.0), y(0.0, 1.0, 0.0), z(0.0, 0.0, 1.0);
  const math::Vector3d xTurned = rpyFrame(kPi / 2, 0.0, 0.0).getRotation() * x;
  EXPECT_NEAR((xTurned - y).norm(), 0.0, 1e-15);
  const math::Vector3d yTurned = rpyFrame(0.0, 0.0, kPi / 2).getRotation() * y;
  EXPECT_NEAR((yTurned - z).norm(), 0.0, 1e-15);

  frameXYZ plate("plate");
  plate.getParameter(0)->value = kPi / 2;  // rX turns y onto z
  EXPECT_NEAR((plate.getRotation() * y - z).norm(), 0.0, 1e-15);
}

TEST(Frame, PlaneNormalsOffsetsAndDistances) {
  frameXYZ plate("plate");
  plate.getParameter(5)->value = 0.7;
  for (double rZ : {0.0, 1.0, -2.5, kPi}) {
    plate.getParameter(2)->value = rZ;
    const math::Vector3d n = plate.getPlaneNormal();
    EXPECT_NEAR((n - math::Vector3d(0.0, 0.0, 1.0)).norm(), 0.0, 1e-15);
    // The offset is minus the dot product of normal and translation: -(1 * 0.7).
    EXPECT_EQ(plate.getPlaneOffset(math::Vector3d(0.0, 0.0, 1.0)), -0.7);
  }
  // Normal dot point plus offset: 3 - 1 = 2.
  EXPECT_EQ(plate.planeDistance(math::Vector3d(0.0, 0.0, 1.0), math::Vector3d(1.0, 2.0, 3.0), -1.0), 2.0);

  // frameXYZ's normal is the third row of its rotation (independent of rZ),
  // the others' the z axis.
  plate.getParameter(0)->value = 0.3;
  plate.getParameter(1)->value = -0.4;
  EXPECT_NEAR((plate.getPlaneNormal() - plate.getRotation().getRow(2)).norm(), 0.0, 1e-15);
  // rZ still holds kPi from the loop, yet the expected vector, about (0.389, 0.272, 0.880), does
  // not contain it.
  EXPECT_NEAR((plate.getNormal() - math::Vector3d(-std::sin(-0.4), std::sin(0.3) * std::cos(-0.4),
                                                    std::cos(0.3) * std::cos(-0.4)))
                  .norm(),
              0.0, 1e-15);
  const frameRPY r = rpyFrame(0.3, -0.4, 1.1, 0.1, 0.2, 0.3);
  EXPECT_NEAR((r.getPlaneNormal() - r.getRotation().getColumn(2)).norm(), 0.0, 1e-15);
  EXPECT_NEAR(r.getPlaneOffset(math::Vector3d(1.0, 0.0, 0.0)), -0.1, 1e-15);
  const frameDualDH dual("d", 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR((dual.getPlaneNormal() - dual.transform().rotation.getColumn(2)).norm(), 0.0, 0.0);
  EXPECT_EQ(dual.getTranslation(), dual.transform().translation);
}

TEST(Frame, SetFromTransformReproducesTheTransformAndUnlinksEveryParameter) {
  calibtest::RandomTransforms random(9);
  for (int i = 0; i < 100; ++i) {
    const math::Transform3d t = random.next();
    std::unique_ptr<frame> frames[] = {std::make_unique<frameXYZ>("xyz"),
                                       std::make_unique<frameRPY>(rpyFrame(0.0, 0.0, 0.0)),
                                       std::make_unique<frameDualDH>("d", 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6)};
    double trial[6] = {9, 9, 9, 9, 9, 9};
    for (auto& f : frames) {
      SCOPED_TRACE(f->getKind());
      // Start from a state unlike the expected one: a single parameter selected, its pointer set
      // through trial and its uncertainty 0.5. With the defaults left alone, the checks below
      // could pass without any reset.
      f->selectAll(false);
      f->getParameter(2)->selected = true;
      double* cursor = trial;
      f->setSelectedPtrs(cursor);
      f->getParameter(2)->uncertainty = 0.5;
      f->setFromTransform(t);
      EXPECT_TRUE(transformsEqual(f->transform(), t));
      EXPECT_TRUE(near(f->getTransform(), t, 1e-12));
      EXPECT_EQ(f->getSelectedSize(), 6u);
      EXPECT_EQ(f->getParameter(2)->valuePointer, &f->getParameter(2)->value);
      EXPECT_EQ(f->getParameter(2)->uncertainty, 1.0);
    }
    // Tolerances: zero for the plate frame, kept by the others.
    EXPECT_EQ(frames[0]->getParameter(0)->tolerance, 0.0);
    EXPECT_EQ(frames[1]->getParameter(0)->tolerance, 0.1);
    EXPECT_EQ(frames[2]->getParameter(5)->tolerance, 6.0);
  }
}

// Comparing angles, not just transforms, works because the pitch -1.2 lies within +-kPi/2 and the
// other two within +-kPi. Beyond that pitch range an equal rotation has a second triple of angles,
// which the conversion could return instead.
TEST(Frame, RpyFrameSetFromItsOwnTransformKeepsItsValues) {
  frameRPY r = rpyFrame(2.9, -1.2, -3.0, 0.1, -0.2, 0.3);
  r.setFromTransform(r.transform());
  const double expected[6] = {2.9, -1.2, -3.0, 0.1, -0.2, 0.3};
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(r.getParameter(i)->value, expected[i], 1e-12) << i;
  EXPECT_EQ(r.getParameter(4)->tolerance, 0.5);
}

}  // namespace
