// Noise-free tool positions of an arm whose joint offsets differ from the
// nominal model: the fit through the minimiser recovers them, in the calling
// order every fit uses on the first measurement of its set.

#include <gtest/gtest.h>

#include <random>

#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/Measurement3d.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

TEST(ToolPositionFit, RecoversInjectedJointOffsets) {
  const double injected[6] = {0.004, -0.003, 0.002, 0.005, -0.004, 0.003};
  kinematicsCalib::BIRCH_KIN_A2 truth("Arm");
  for (int j = 0; j < 6; ++j) truth.getJoint(j)->getParameter(0)->value = injected[j];
  kinematicsCalib::BIRCH_KIN_A2 model("Arm");
  for (int j = 0; j < 6; ++j) model.getJoint(j)->setSelected(0, true);
  const math::Transform3d tool = calibtest::translation(0.15, 0.1, 0.12);

  calibGeneral::measurements set;
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> angle(-2.5, 2.5);
  for (int i = 0; i < 60; ++i) {
    calibUtil::vector<double> q(6);
    for (uint32_t k = 0; k < 6; ++k) q[k] = angle(engine);
    math::Transform3d t;
    for (int k = 0; k < 6; ++k) t = t * truth.getJoint(k)->transform(q[k]);
    set.addMeasurement(new kinematicsCalib::measurement3d(&model, q, (t * tool).translation, tool, i));
  }

  calibGeneral::measurement<math::VectorNd>* first = set.first();
  const calibUtil::vector<bool> saved = first->getSelections();
  first->setPreFitSelections();
  EXPECT_EQ(first->getSelectedSize(), 0u);
  {
    // The first stage has nothing to vary.
    const calibGeneral::minimizeResult r =
        calibGeneral::bfgsMinimize(first->getSelectedValueList(), 1e-8, 0.5, 1e-8,
                                   calibGeneral::measurementSumCost, calibGeneral::centralDifferenceGradient, &set,
                                   1000, 0.5);
    EXPECT_EQ(r.status, 2);
    EXPECT_GT(r.cost, 0.0);
    math::VectorNd result = r.x;
    ASSERT_TRUE(first->setSelectedPtrs(result));
    first->unlinkValues();
  }
  ASSERT_TRUE(first->setSelections(saved));

  const calibGeneral::minimizeResult r =
      calibGeneral::bfgsMinimize(first->getSelectedValueList(), 1e-12, 1.0, 1e-4, calibGeneral::measurementSumCost,
                                 calibGeneral::centralDifferenceGradient, &set, 1000, 1.0);
  math::VectorNd result = r.x;
  ASSERT_TRUE(first->setSelectedPtrs(result));
  first->unlinkValues();
  // The absolute curvature guard (|y^T s| < 1e-12) ends the run once the
  // squared position errors are this small.
  EXPECT_LT(r.cost, 1e-12);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(model.getJoint(j)->getParameter(0)->get(), injected[j], 1e-6) << j;
}

}  // namespace
