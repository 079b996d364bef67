#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "utility/Mutex.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using configuration::RobotKinematicModel;

struct KinematicModelFixture : ::testing::Test {
  cfgtest::FakeCalibrationConf calibration;
  cfgtest::FakeDhConf dh;
  cfgtest::FakeGeometryConf geometry;
};

TEST_F(KinematicModelFixture, ZeroDeltasGiveTheNominalLinks) {
  RobotKinematicModel model(&calibration, &dh, &geometry);
  const kinematics::UncalibLinks& nominal = model.getUncalibratedLinks();
  const kinematics::CalibLinks calibrated = model.getCalibratedLinks();
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(nominal[j].index, j);
    // Nominal theta offsets are 0 whatever the home offsets are.
    EXPECT_EQ(nominal[j].thetaOffset, 0.0);
    EXPECT_EQ(nominal[j].a, dh.a[j]);
    EXPECT_EQ(nominal[j].d, dh.d[j]);
    EXPECT_EQ(nominal[j].cosAlpha, std::cos(dh.alpha[j]));
    EXPECT_EQ(calibrated[j], nominal[j]) << "joint " << j;
  }
  EXPECT_EQ(calibrated.getDhConf(), &dh);
  EXPECT_EQ(calibrated.getGeometryConf(), &geometry);
  EXPECT_EQ(&model.getLinks(), &model.getUncalibratedLinks());
  EXPECT_EQ(model.getDhConf(), &dh);
}

TEST_F(KinematicModelFixture, UpdateAfterDhAndCalibrationChangeKeepsNominal) {
  RobotKinematicModel model(&calibration, &dh, &geometry);
  const kinematics::LinkArray before = model.getUncalibratedLinks().getLinkArray();

  dh.a[1] = -0.5;
  dh.alpha[2] = 0.25;
  for (int j = 0; j < 6; ++j) {
    calibration.record.delta_a[j] = 0.001 * j;
    calibration.record.delta_d[j] = -0.002 * j;
    calibration.record.delta_alpha[j] = 0.003 * j;
    calibration.record.delta_theta[j] = 0.004 * j;
  }
  // Published only on update.
  EXPECT_EQ(model.getCalibratedLinks()[1].a, -0.425);
  model.updateCalibratedLinks();

  const kinematics::CalibLinks calibrated = model.getCalibratedLinks();
  for (int j = 0; j < 6; ++j) {
    const kinematics::Link expected(j, 0.004 * j, dh.a[j] + 0.001 * j, dh.d[j] - 0.002 * j, dh.alpha[j] + 0.003 * j);
    EXPECT_EQ(calibrated[j], expected) << "joint " << j;
  }
  EXPECT_EQ(model.getUncalibratedLinks().getLinkArray(), before);
}

TEST_F(KinematicModelFixture, CalibrationStatusQueries) {
  RobotKinematicModel model(&calibration, &dh, &geometry);
  const struct {
    int32_t status;
    bool initialized;
    bool inMemoryOnly;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, true, true}};
  for (const auto& c : cases) {
    calibration.record.calibration_status = c.status;
    EXPECT_EQ(model.isCalibrationInitialized(), c.initialized) << c.status;
    EXPECT_EQ(model.isCalibrationInMemoryOnly(), c.inMemoryOnly) << c.status;
  }
  // While the record's writer holds it, the queries answer from the status
  // seen last instead of waiting.
  calibration.mutex.lock();
  calibration.record.calibration_status = 0;
  EXPECT_TRUE(model.isCalibrationInMemoryOnly());
  calibration.mutex.unlock();
  EXPECT_FALSE(model.isCalibrationInitialized());
}

// The cycle's update only tries the record: while another thread holds it,
// the call returns at once and the published links stay as they were.
TEST_F(KinematicModelFixture, TryUpdateNeverWaitsForTheRecord) {
  RobotKinematicModel model(&calibration, &dh, &geometry);
  calibration.record.delta_theta[3] = 0.125;
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    utility::AutoLock guard(calibration.getCalibrationMutex());
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(vktest::waitFor([&] { return locked.load(); }));
  EXPECT_FALSE(model.tryUpdateCalibratedLinks());
  EXPECT_EQ(model.getCalibratedLinks()[3].thetaOffset, 0.0);
  release = true;
  holder.join();
  EXPECT_TRUE(model.tryUpdateCalibratedLinks());
  EXPECT_EQ(model.getCalibratedLinks()[3].thetaOffset, 0.125);
}

// Readers copy while an updater keeps republishing: every copy must be one
// whole generation (all six deltas from the same update).
TEST_F(KinematicModelFixture, ReadersNeverSeeATornSet) {
  RobotKinematicModel model(&calibration, &dh, &geometry);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        const kinematics::CalibLinks links = model.getCalibratedLinks();
        const double generation = links[0].thetaOffset;
        for (int j = 1; j < 6; ++j)
          if (links[j].thetaOffset != generation || links[j].a != dh.a[j] + generation) ++torn;
        ++reads;
      }
    });

  // The readers are running before the updates start (on a loaded machine
  // the updates could otherwise be over before a reader ever ran).
  EXPECT_TRUE(vktest::waitFor([&] { return reads.load() >= 3; }));
  for (int generation = 1; generation <= 5000; ++generation) {
    configuration::KinematicCalibration record;
    for (int j = 0; j < 6; ++j) {
      record.delta_theta[j] = generation;
      record.delta_a[j] = generation;
    }
    calibration.setCalibration(record);
    model.updateCalibratedLinks();
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(model.getCalibratedLinks()[5].thetaOffset, 5000.0);
}

}  // namespace
