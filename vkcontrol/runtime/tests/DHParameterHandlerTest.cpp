// The DH parameter handler on the sample configuration and the runtime
// machine's cycle: the index mapping, the refusals, the pending flag the
// cycle clears, the applied links in the arm's world model, and the zeroing
// refusal while a change is pending, through the controller's
// control-command executors.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "math/Transform3d.h"
#include "utility/Log.h"
#include "utility/Mutex.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/runtime/DHParameterHandler.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

struct DHHandler : testing::Test {
  DHHandler() : dh(rig.sample.configuration, rig.sample.configuration, *rig.sample.model, rig.calibration) {
    rig.machine->setDhHandler(&dh);
  }
  ~DHHandler() override { rig.machine->setDhHandler(nullptr); }
  configuration::KinematicCalibration record() { return rig.sample.configuration.getCalibration(); }

  machinetest::MachineRig rig;
  runtime::DHParameterHandler dh;
};

TEST_F(DHHandler, IndexesSelectJointAndParameter) {
  const Configuration& conf = rig.sample.configuration;
  // setDH stores the value less the nominal value; theta has none.
  dh.setDH(0, 0.5);
  dh.setDH(1, 0.25);
  dh.setDH(6, 0.125);
  dh.setDH(23, 0.0625);
  EXPECT_DOUBLE_EQ(0.5 - conf.getD()[0], record().delta_d[0]);
  EXPECT_DOUBLE_EQ(0.25 - conf.getA()[0], record().delta_a[0]);
  EXPECT_DOUBLE_EQ(0.125 - conf.getAlpha()[1], record().delta_alpha[1]);
  EXPECT_DOUBLE_EQ(0.0625, record().delta_theta[5]);
  // setDHOffset stores the correction itself.
  dh.setDHOffset(1, 0.003);
  dh.setDHOffset(19, -0.002);
  EXPECT_DOUBLE_EQ(0.003, record().delta_a[0]);
  EXPECT_DOUBLE_EQ(-0.002, record().delta_theta[4]);

  utility::LogCapture log;
  const configuration::KinematicCalibration before = record();
  dh.setDH(24, 1.0);
  dh.setDH(-1, 1.0);
  dh.setDHOffset(24, 1.0);
  dh.setJointChecksum(6, 1);
  dh.setJointChecksum(-1, 1);
  EXPECT_EQ(before, record());
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: 24 is an invalid joint ID for setDH"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: -1 is an invalid joint ID for setDH"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDHOffset: 24 is an invalid joint ID for setDH_Offset"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setJointChecksum: 6 is an invalid joint ID for setJointChecksum"));
}

TEST_F(DHHandler, ValuesThatAreNotFiniteAreRefused) {
  const configuration::KinematicCalibration before = record();
  ASSERT_FALSE(dh.hasPendingChanges());
  utility::LogCapture log;
  const double infinity = std::numeric_limits<double>::infinity();
  for (const double value : {infinity, -infinity, std::numeric_limits<double>::quiet_NaN()}) {
    dh.setDH(3, value);
    dh.setDHOffset(3, value);
  }
  EXPECT_EQ(before, record());
  EXPECT_FALSE(dh.hasPendingChanges());
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: inf for parameter 3 is not a finite value"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDHOffset: -inf for parameter 3 is not a finite value"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: nan for parameter 3 is not a finite value"));
}

// A length (a, d) beyond 5 m or an angle (alpha, theta) beyond 4 pi rad,
// either way, is refused like a value that is not finite; the bounds
// themselves are taken. An offset is bounded by the parameter it makes, as a
// value and a loaded file are: one bound, so what one takes the others do.
TEST_F(DHHandler, ValuesBeyondThePhysicalBoundsAreRefused) {
  const Configuration& conf = rig.sample.configuration;
  const double turns = 4.0 * 3.14159265358979323846;
  dh.setDH(1, 5.0);
  dh.setDH(0, -5.0);
  dh.setDH(3, turns);
  dh.setDH(2, -turns);
  EXPECT_DOUBLE_EQ(5.0 - conf.getA()[0], record().delta_a[0]);
  EXPECT_DOUBLE_EQ(-5.0 - conf.getD()[0], record().delta_d[0]);
  EXPECT_DOUBLE_EQ(turns, record().delta_theta[0]);
  EXPECT_DOUBLE_EQ(-turns - conf.getAlpha()[0], record().delta_alpha[0]);

  const configuration::KinematicCalibration before = record();
  utility::LogCapture log;
  dh.setDH(5, 1e300);
  dh.setDH(1, std::nextafter(5.0, 6.0));
  dh.setDH(4, -5.001);
  dh.setDH(3, std::nextafter(turns, 13.0));
  dh.setDH(6, -13.0);
  dh.setDHOffset(5, 1e300);
  dh.setDHOffset(2, -40.0);
  // Within the bound as a correction, beyond it as the parameter.
  const double a1 = conf.getA()[1];
  dh.setDHOffset(5, (a1 < 0 ? -1.0 : 1.0) * (5.0 - std::fabs(a1) + 0.01));
  dh.setDH(1, 5.0000001);
  // Beyond four turns by less than the bound's rounding to six digits.
  dh.setDH(2, -12.5663706144);
  EXPECT_EQ(before, record());
  // The refused value as it was given.
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: 5.0000001 for parameter 1 is beyond the physical bound of 5 m"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: 1e+300 for parameter 5 is beyond the physical bound of 5 m"));
  EXPECT_TRUE(log.contains(
      "DHParameterHandler::setDH: -12.5663706144 for parameter 2 is beyond the physical bound of 12.566370614359172 rad"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDH: -13 for parameter 6 is beyond the physical bound of 12.566370614359172 rad"));
  EXPECT_TRUE(log.contains("DHParameterHandler::setDHOffset: -40 for parameter 2 is beyond the physical bound of "
                           "12.566370614359172 rad"));

  // Beyond the bound as a correction, within it as the parameter: taken.
  const double alpha0 = conf.getAlpha()[0];
  const double offset = (alpha0 < 0 ? 1.0 : -1.0) * (turns + std::fabs(alpha0)) * 0.999;
  ASSERT_GT(std::fabs(offset), turns);
  dh.setDHOffset(2, offset);
  EXPECT_EQ(offset, record().delta_alpha[0]);
}

TEST_F(DHHandler, TheCycleAppliesPendingChanges) {
  utility::LogCapture log;
  // A checksum alone is not applied.
  dh.setJointChecksum(2, 777);
  EXPECT_EQ(777u, record().joint_checksum[2]);
  EXPECT_FALSE(dh.hasPendingChanges());
  dh.setStatus(2);
  EXPECT_EQ(2, record().calibration_status);
  EXPECT_TRUE(dh.hasPendingChanges());
  rig.machine->step();
  EXPECT_FALSE(dh.hasPendingChanges());
  EXPECT_EQ(1u, log.count("DH parameters is updated"));

  // While another thread holds the record the change waits for a later cycle.
  dh.setDHOffset(3, 0.001);
  {
    utility::AutoLock held(rig.sample.configuration.getCalibrationMutex());
    EXPECT_FALSE(dh.apply());
  }
  EXPECT_TRUE(dh.hasPendingChanges());
  EXPECT_TRUE(dh.apply());
  EXPECT_FALSE(dh.hasPendingChanges());

  // The calibration data writer's notice reaches the handler.
  rig.machine->markDhParametersChanged();
  EXPECT_TRUE(dh.hasPendingChanges());

  dh.requestLoad();
  EXPECT_EQ(1, rig.sample.configuration.getCalibrationRequest());
  dh.requestSave(std::chrono::milliseconds(0));
  EXPECT_EQ(2, rig.sample.configuration.getCalibrationRequest());
}

// The sender of a save waits for the writer's outcome of its request: a
// failure is told with the file it kept, a written file or a calibration
// held in memory only is not; an outcome of an earlier request does not
// answer a later one, whose sender is told after its bounded wait that the
// save was not confirmed.
TEST_F(DHHandler, ASaveTellsItsSenderWhatTheWriterMadeOfIt) {
  using Outcome = configuration::CalibrationSaveOutcome;
  const std::string path = rig.sample.configuration.getCalibrationFilePath();
  const auto nextGeneration = [&] { return rig.sample.configuration.getCalibrationRequestTicket().generation + 1; };
  const struct {
    std::int32_t result;
    std::string told;
  } cases[] = {
      {Outcome::SAVE_FAILED, "dh save: failed: " + path + " could not be replaced and keeps its previous calibration"},
      {Outcome::SAVE_WRITTEN, ""},
      {Outcome::SAVE_IN_MEMORY_ONLY, ""},
  };
  for (const auto& c : cases) {
    rig.calibration.publishSaveOutcome(Outcome{nextGeneration(), c.result});
    EXPECT_EQ(c.told, dh.requestSave(std::chrono::milliseconds(5000))) << c.result;
  }
  // Published by another thread while the sender waits.
  const std::uint32_t generation = nextGeneration();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.calibration.publishSaveOutcome(Outcome{generation, Outcome::SAVE_FAILED});
  });
  EXPECT_EQ(cases[0].told, dh.requestSave(std::chrono::milliseconds(5000)));
  writer.join();
  // The last outcome is of the request before this one.
  EXPECT_EQ("dh save: the save of " + path + " was not confirmed within 20 ms",
            dh.requestSave(std::chrono::milliseconds(20)));
}

TEST_F(DHHandler, TheCycleHandsAppliedLinksToTheWorldModel) {
  const math::Vector6d q(0.3, -1.2, 1.1, -0.4, 0.9, 0.2);
  auto flangeDeviation = [&] {
    const math::Transform3d model = rig.device->getWorldModelFrames().getPose(q, "flange", "base");
    const math::Transform3d expected =
        kinematics::forwardKinematics(q, math::Transform3d(), rig.sample.model->getCalibratedLinks());
    return math::distance(model, expected);
  };
  dh.setDHOffset(1, 0.02);   // a of the base joint
  dh.setDHOffset(10, 0.01);  // d of joint 2
  rig.machine->step();
  ASSERT_FALSE(dh.hasPendingChanges());
  EXPECT_LT(flangeDeviation(), 1e-9);
  dh.setDHOffset(1, -0.03);
  rig.machine->step();
  EXPECT_LT(flangeDeviation(), 1e-9);

  // A world model that is not set up is left alone.
  actin::ActinWrapper empty;
  dh.updateWorldModel(empty.getActinSetup());
  EXPECT_FALSE(empty.getActinSetup().isSetUp());
}

TEST_F(DHHandler, ZeroingWaitsForTheChangeToBeApplied) {
  runtime::ControlCommandServices services;
  services.dhHandler = &dh;
  runtime::installControlCommandExecutors(&services);
  utility::LogCapture log;
  runtime::ControlCommand set(runtime::control_command::DH_SET_VALUE);
  set.intArg2 = 3;
  set.doubleArg = 0.01;
  set.execute(*rig.machine);
  EXPECT_DOUBLE_EQ(0.01, record().delta_theta[0]);
  runtime::ControlCommand zero(runtime::control_command::ZERO_ALL_JOINTS);
  zero.execute(*rig.machine);
  EXPECT_TRUE(log.contains("RuntimeMachine::setJointToZero failed: DH pending"));
  rig.machine->step();
  // Applied: the next refusal is the unpowered arm's.
  zero.execute(*rig.machine);
  EXPECT_EQ(1u, log.count("RuntimeMachine::setJointToZero failed: DH pending"));
  EXPECT_TRUE(log.contains("RuntimeMachine::setJointToZero failed: power is off"));
  runtime::installControlCommandExecutors(nullptr);
}

}  // namespace
