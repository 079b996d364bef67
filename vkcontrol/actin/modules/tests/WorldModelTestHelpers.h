#pragma once
// Helpers of the world-model tests: a set-up model in the test's folder,
// pose comparisons and the capture of internal errors.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "math/Transform3d.h"
#include "platform/actin/EcLogging.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"

namespace wmtest {

inline void expectNear(const math::Transform3d& a, const math::Transform3d& b, double tolerance,
                       const std::string& what = "") {
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(a.rotation(r, c), b.rotation(r, c), tolerance) << what << " R(" << r << "," << c << ")";
    EXPECT_NEAR(a.translation[r], b.translation[r], tolerance) << what << " t" << r;
  }
}

inline math::Transform3d pose(double x, double y, double z, double rx, double ry, double rz) {
  return math::Transform3d(math::Vector6d(x, y, z, rx, ry, rz));
}

// A model set up in the test's configuration folder.
class SetUpModel : public ::testing::Test {
 protected:
  void SetUp() override {
    EcLogging::resetForTesting();
    actin::testing::setUpModel(model, vktest::confDir());
  }
  void TearDown() override { EcLogging::resetForTesting(); }

  actin::interfaces::IWorldModelFrames& frames() { return model.getWorldModelFrames(); }
  actin::ActinWrapper::Impl& impl() { return model.impl(); }

  actin::ActinWrapper model;
};

// The internal number of what f throws, or 0.
inline int internalNumber(const std::function<void()>& f) {
  try {
    f();
  } catch (const actin::exception::InternalActinException& e) {
    return e.number();
  } catch (...) {
    return -1;
  }
  return 0;
}

}  // namespace wmtest
