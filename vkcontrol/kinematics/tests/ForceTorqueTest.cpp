// The TCP force/torque estimator on the test arm: joint torques from the
// current difference, the estimate and its force clamp, the declared and
// applied wrench, the external sensor input with its compensation and its
// 1000 N / 1000 Nm limit, and the payload lever threshold.

#include "vkcontrol/kinematics/ForceTorque.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "testsupport/AllocationCount.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Vector3d;
using math::Vector6d;

class FakeTcpConf : public configuration::ITcpConf {
 public:
  void setTcpPose(const math::Transform3d& p) override { pose = p; }
  void setPayload(const configuration::PayloadData& p) override { payload = p; }
  math::Transform3d getTcpPose() const override { return pose; }
  configuration::PayloadData& getPayload() override { return payload; }
  double getPayloadMass() const override { return payload.getMass(); }
  Vector3d getPayloadCenterOfGravity() const override { return payload.getCenterOfGravity(); }
  Vector6d getPayloadInertia() const override { return payload.getInertia(); }

  math::Transform3d pose;
  configuration::PayloadData payload;
};

// Torque per ampere of every joint: gear ratio 101 x torque constant 0.2.
constexpr double kTorquePerAmpere = 101.0 * 0.2;

// Owns everything the estimator is built from. Members are destroyed in reverse order of
// declaration, so ft has to stay last: it is handed references to the arm's parts, to tcpConf and
// to *jointModel.
struct Rig {
  Rig() {
    // Set before the joint model and the estimator are built, so that both see the constant on
    // which kTorquePerAmpere rests.
    for (auto& j : arm.joints.joints) j.torque_constant = 0.2;
    jointModel = std::make_unique<configuration::JointModel>(&arm.joints, nullptr);
    ft = std::make_unique<kinematics::ForceTorque>(*arm.dynamics, tcpConf, *arm.model, *jointModel);
  }
  // One cycle at q with the TCP, the actual currents giving `torques` over
  // zero target currents.
  void update(const math::Q& q, const Vector6d& torques, const math::Transform3d& tcp = math::Transform3d()) {
    // With zero target currents the whole actual current counts as torque: 20.2 Nm is passed as 1
    // A, since 101 x 0.2 = 20.2. The same q serves as target and actual position; a test that
    // needs them apart calls ft->update itself.
    ft->update(torques / kTorquePerAmpere, Vector6d(), q, q, Vector6d(), Vector6d(), tcp);
  }
  // Uses the calibrated links, as the sensor compensation does. The applied wrench is turned with
  // the model's own links instead, so this helper does not fit there.
  math::Rotation3d flangeRotation(const math::Q& q) const {
    return kinematics::forwardKinematicsFlange(q, arm.model->getCalibLinks()).rotation;
  }

  kintest::TestArm arm;
  FakeTcpConf tcpConf;
  std::unique_ptr<configuration::JointModel> jointModel;
  std::unique_ptr<kinematics::ForceTorque> ft;
};

// Elbow and wrist are well away from 0 and pi, so the transposed Jacobian can be inverted here and
// a wrench can be recovered from joint torques.
const math::Q kPose = math::Q::fromRaw(Vector6d(0.3, -1.1, 1.4, -0.9, 1.2, 0.4));

void expectNear(const Vector6d& actual, const Vector6d& expected, double tolerance) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(ForceTorque, JointTorquesAreTheActualMinusTargetCurrentAndTrackingCurrentsEstimateNothing) {
  Rig r;
  // Equal currents, as the simulated arm hands them: nothing is estimated.
  const Vector6d currents(1.0, -2.0, 0.5, 0.25, -0.1, 3.0);
  r.ft->update(currents, currents, kPose, kPose, Vector6d(), Vector6d(), math::Transform3d());
  // Exact comparison is meant: equal currents subtract to exactly zero, so no rounding residue may
  // appear as a force.
  EXPECT_EQ(r.ft->getJointTorques(), Vector6d());
  EXPECT_EQ(r.ft->getEstimatedTcpWrench(), Vector6d());
  EXPECT_EQ(r.ft->getTcpWrench(true), Vector6d());
  expectNear(r.ft->getTargetJointTorques(), currents * kTorquePerAmpere, 1e-12);
  EXPECT_EQ(r.ft->getJointTorquesFromCurrents(), r.ft->getTargetJointTorques());

  // Actual first: 1.5 A measured against 0.5 A commanded is +1 A of torque.
  r.ft->update(Vector6d(1.5, 0, 0, 0, 0, 0), Vector6d(0.5, 0, 0, 0, 0, 0), kPose, kPose, Vector6d(), Vector6d(),
               math::Transform3d());
  // (1.5 - 0.5) x 20.2 = 20.2 Nm. With the operands swapped the result would be -20.2, which the
  // all-equal currents above could not show.
  EXPECT_NEAR(r.ft->getJointTorques()[0], kTorquePerAmpere, 1e-12);
  EXPECT_NEAR(r.ft->getTargetJointTorques()[0], 0.5 * kTorquePerAmpere, 1e-12);
}

TEST(ForceTorque, TheEstimateBalancesTheJointTorquesWithItsForcesClampedTo300N) {
  Rig r;
  const math::Transform3d tcp(math::Rotation3d::identity(), Vector3d(0.0, 0.02, 0.15));
  const kinematics::CalibLinks links = r.arm.model->getCalibLinks();
  // Joint torques are the transposed Jacobian times the TCP wrench. Feeding in jt * wrench
  // therefore makes the estimator solve that system backwards, and whatever differs from the input
  // wrench is the clamp's work.
  const math::Matrix6d jt = kinematics::jacobian(kPose, tcp, links).transpose();
  // The clamp works on each force axis, not on the norm: (450, -301, 100) becomes (300, -300,
  // 100), whose length is still about 436 N. Torques pass unlimited, 900 and 1000 Nm included. The
  // second row sits on and just inside the limit and must come back unchanged.
  const struct {
    Vector6d wrench;
    Vector6d stored;
  } cases[] = {
      {Vector6d(450, -301, 100, 5, -6, 900), Vector6d(300, -300, 100, 5, -6, 900)},
      {Vector6d(-299, 300, -300, 1000, 0, -900), Vector6d(-299, 300, -300, 1000, 0, -900)},
  };
  for (const auto& c : cases) {
    r.update(kPose, jt * c.wrench, tcp);
    expectNear(r.ft->getEstimatedTcpWrench(), c.stored, 1e-6);
    EXPECT_EQ(r.ft->getTcpWrench(true), r.ft->getEstimatedTcpWrench());
  }
}

TEST(ForceTorque, WithoutPayloadCompensationTheWrenchIsRefusedEveryTime) {
  Rig r;
  // The torques are non-zero so that the zeros expected below come from the refusal and not from
  // an empty estimate.
  r.update(kPose, Vector6d(1, 2, 3, 4, 5, 6));
  utility::LogCapture log;
  EXPECT_EQ(r.ft->getTcpWrench(false), Vector6d());
  EXPECT_EQ(r.ft->getTcpWrench(false), Vector6d());
  // Two calls give two entries: the message is repeated on each refusal, not logged once per run.
  EXPECT_EQ(log.count("ForceTorque::getTcpWrench: Does not support disabling payload compensation!"), 2u);
  // Stops the test here if nothing was logged, because front() on an empty list is undefined.
  ASSERT_FALSE(log.entries().empty());
  EXPECT_EQ(log.entries().front().level, utility::LOG_ERROR);
}

TEST(ForceTorque, TheAppliedWrenchIsTheDeclaredOneInTcpAxesAtTheLastUpdate) {
  Rig r;
  const Vector6d w(10, -20, 30, 1, 2, -3);
  r.ft->setTcpWrench(w, false);
  // A wrench declared in TCP axes needs no pose, so it is applied unchanged even before the first
  // update.
  EXPECT_EQ(r.ft->getAppliedTcpWrench(), w);

  const math::Transform3d tcp(math::rotationVectorToMatrix(Vector3d(0.2, -0.1, 0.5)), Vector3d(0, 0, 0.1));
  const math::Q target = math::Q::fromRaw(Vector6d(0.1, -1.0, 1.2, 0.2, 0.3, -0.4));
  // Target and actual positions differ on purpose: turning the wrench with the actual position
  // kPose would give another result than the one expected below.
  r.ft->update(Vector6d(), Vector6d(), target, kPose, Vector6d(), Vector6d(), tcp);
  // Declared in base axes: turned at once with the target positions and the
  // TCP of the last update, on the model's own links.
  r.ft->setTcpWrench(w, true);
  // The transpose takes base axes to TCP axes, the inverse of the TCP's rotation in the base.
  const math::Rotation3d rt =
      kinematics::forwardKinematics(target, tcp, r.arm.model->getLinks()).rotation.transpose();
  expectNear(r.ft->getAppliedTcpWrench(), math::rotateVector6(rt, w), 1e-12);
  // The declared wrench stays stored as given, unturned, beside the applied one. That is what
  // allows it to be turned afresh at a later update instead of turning an already turned value
  // again.
  EXPECT_EQ(r.ft->getDeclaredTcpWrench(), w);
  EXPECT_TRUE(r.ft->isDeclaredTcpWrenchInBaseAxes());
  // It follows the arm at the next update.
  r.ft->update(Vector6d(), Vector6d(), kPose, kPose, Vector6d(), Vector6d(), tcp);
  // No new setTcpWrench call was made; only the target position moved, so the applied wrench must
  // change by itself.
  const math::Rotation3d rt2 =
      kinematics::forwardKinematics(kPose, tcp, r.arm.model->getLinks()).rotation.transpose();
  expectNear(r.ft->getAppliedTcpWrench(), math::rotateVector6(rt2, w), 1e-12);
}

TEST(ForceTorque, TheExternalInputReplacesTheEstimateWhileItIsOn) {
  Rig r;
  // The torques come from a known wrench that is not zero and not the sample, so the checks below
  // can tell the estimate, the sample and zeros apart.
  const Vector6d torques = kinematics::jacobian(kPose, math::Transform3d(), r.arm.model->getCalibLinks())
                               .transpose() * Vector6d(5, 6, 7, 0.1, 0.2, 0.3);
  r.update(kPose, torques);
  const Vector6d estimate = r.ft->getEstimatedTcpWrench();

  utility::LogCapture log;
  r.ft->enableFtSensorInput(true);
  EXPECT_TRUE(r.ft->isFtSensorInputEnabled());
  const Vector6d sample(10, -20, 30, 1, -2, 3);
  // No sensor mass, no payload, measuring point at the TCP: the sample
  // turned from flange into base axes.
  ASSERT_TRUE(r.ft->setTcpForceTorqueInput(sample, configuration::PayloadData()));
  const Vector6d inBase = math::rotateVector6(r.flangeRotation(kPose), sample);
  expectNear(r.ft->getExternalSample(), inBase, 1e-12);
  // It becomes the TCP wrench at the next update; the estimate goes on.
  EXPECT_EQ(r.ft->getTcpWrench(true), estimate);
  // The update hands the stored sample over; storing a sample alone never changes the wrench in
  // the middle of a cycle.
  r.update(kPose, torques);
  EXPECT_EQ(r.ft->getTcpWrench(true), r.ft->getExternalSample());
  EXPECT_EQ(r.ft->getEstimatedTcpWrench(), estimate);

  // Off: the sample is zeroed and the estimate is the wrench again; on
  // again before a new sample: zeros.
  r.ft->enableFtSensorInput(false);
  // The zeroing is immediate and does not wait for the next update, so a later enable cannot bring
  // back an old reading.
  EXPECT_EQ(r.ft->getExternalSample(), Vector6d());
  r.update(kPose, torques);
  EXPECT_EQ(r.ft->getTcpWrench(true), estimate);
  r.ft->enableFtSensorInput(true);
  r.update(kPose, torques);
  EXPECT_EQ(r.ft->getTcpWrench(true), Vector6d());
  // The capture has run since before the first enable, so the exact list also shows that accepting
  // a sample logs nothing.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Enabled FT sensor input", "Disabled FT sensor input",
                                                    "Enabled FT sensor input"}));

  // A sample stored while the input is off waits for it.
  r.ft->enableFtSensorInput(false);
  // Accepted even though the input is off: the return value tells only whether the sample passed
  // the limit, not whether it is in use.
  ASSERT_TRUE(r.ft->setTcpForceTorqueInput(sample, configuration::PayloadData()));
  r.update(kPose, torques);
  EXPECT_EQ(r.ft->getTcpWrench(true), estimate);
}

TEST(ForceTorque, ACompensatedSampleIsKeptOnlyBelow1000NAnd1000Nm) {
  Rig r;
  const math::Q home;  // the flange turns force and torque without changing their size
  // The update is needed first, because the sample is turned with the flange pose of the last
  // update.
  r.update(home, Vector6d());
  const math::Rotation3d rf = r.flangeRotation(home);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Force and torque are judged by their own norms, and the limit itself is refused: 600 and 800
  // give exactly 1000. In the fourth row 800 and 800 give about 1131, although neither component
  // reaches the limit. The first row would fail if both parts were put into one norm, about 1414.
  const struct {
    const char* name;
    Vector6d sample;
    bool kept;
  } cases[] = {
      {"999.9 N and 999.9 Nm", Vector6d(999.9, 0, 0, 0, 0, 999.9), true},
      {"force norm exactly 1000 N", Vector6d(600, 800, 0, 0, 0, 0), false},
      {"torque norm exactly 1000 Nm", Vector6d(0, 0, 1, 0, 800, 600), false},
      {"each component below 1000, the norm above", Vector6d(800, 800, 0, 0, 0, 0), false},
      {"NaN torque", Vector6d(1, 0, 0, 0, 0, nan), false},
  };
  const Vector6d first(1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(r.ft->setTcpForceTorqueInput(first, configuration::PayloadData()));
  // Follows the last accepted sample, not the first one: after the 999.9 row the refused rows have
  // to leave that sample in place.
  Vector6d kept = r.ft->getExternalSample();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The boundary cases are exact after the flange rotation.
    const Vector6d s = math::rotateVector6(rf, c.sample);
    // NaN is left out because any ordered comparison with it is false. For the same reason a
    // sample has to be accepted for being below the limit; a test for being at or above it would
    // let NaN through.
    if (!c.kept && !std::isnan(c.sample[5])) {
      ASSERT_TRUE(s.getTranslation().norm() >= 1000.0 || s.getRotation().norm() >= 1000.0);
    }
    utility::LogCapture log;
    EXPECT_EQ(r.ft->setTcpForceTorqueInput(c.sample, configuration::PayloadData()), c.kept);
    EXPECT_EQ(log.count("Rejected TCP_force_torque input sample, because it was larger than 1000N / 1000Nm"),
              c.kept ? 0u : 1u);
    if (c.kept) kept = r.ft->getExternalSample();
    // A refused sample leaves the previous one.
    EXPECT_EQ(r.ft->getExternalSample(), kept);
  }
}

TEST(ForceTorque, TheSampleIsCompensatedForTheSensorMassAndThePayloadOfItsMode) {
  Rig r;
  const math::Transform3d tcp(math::Rotation3d::identity(), Vector3d(0.0, 0.0, 0.12));
  r.update(kPose, Vector6d(), tcp);
  const Vector3d offset(0.01, -0.02, 0.05);
  // The centre of gravity (9, 9, 9) is only stored and read back. The expected sensor weight below
  // acts at the offset, so a compensation that used this value would miss by metres of lever.
  r.ft->setExternalSensorParameters(0.4, offset, Vector3d(9, 9, 9));
  EXPECT_EQ(r.ft->getExternalSensorParameters().centerOfGravity, Vector3d(9, 9, 9));
  const configuration::PayloadData active(2.0, Vector3d(0.0, 0.01, 0.1));
  r.tcpConf.payload = configuration::PayloadData(1.5, Vector3d(0.02, 0.0, 0.08));
  const Vector6d sample(3, -4, 5, 0.3, 0.2, -0.1);
  const math::Rotation3d rf = r.flangeRotation(kPose);
  // Taken before any mode is set and then used for mode 0, so it relies on a fresh estimator
  // having mode 0's lever direction.
  const Vector6d sensorWeight = r.ft->computePayloadWrench(configuration::PayloadData(0.4, offset));
  const Vector3d t = tcp.translation;

  // Mode 0: lever measuring point - TCP, the active payload taken away.
  r.ft->setExternalSensorMode(0);
  ASSERT_TRUE(r.ft->setTcpForceTorqueInput(sample, active));
  // The sample is moved by offset - t = (0.01, -0.02, -0.07) in flange axes, then turned into base
  // axes. The two weights are already in base axes and come in afterwards: the sensor's is added,
  // the payload's subtracted.
  Vector6d expected = math::rotateVector6(rf, math::transformWrench(math::Transform3d(math::Rotation3d::identity(),
                                                                                      offset - t), sample)) +
                      sensorWeight - r.ft->computePayloadWrench(active);
  expectNear(r.ft->getExternalSample(), expected, 1e-9);

  // Mode 1: the opposite lever and the configuration's payload, whatever
  // the active payload is.
  r.ft->setExternalSensorMode(1);
  // Computed again because computePayloadWrench depends on the mode; the value from mode 0 would
  // have the wrong lever direction here.
  const Vector6d sensorWeight1 = r.ft->computePayloadWrench(configuration::PayloadData(0.4, offset));
  ASSERT_TRUE(r.ft->setTcpForceTorqueInput(sample, active));
  expected = math::rotateVector6(rf, math::transformWrench(math::Transform3d(math::Rotation3d::identity(),
                                                                             t - offset), sample)) +
             sensorWeight1 - r.ft->computePayloadWrench(r.tcpConf.payload);
  expectNear(r.ft->getExternalSample(), expected, 1e-9);
  const Vector6d mode1 = r.ft->getExternalSample();
  ASSERT_TRUE(r.ft->setTcpForceTorqueInput(sample, configuration::PayloadData(7.0, Vector3d(0.1, 0.1, 0.1))));
  // Exact equality: the 7 kg payload passed in must not enter the result at all.
  EXPECT_EQ(r.ft->getExternalSample(), mode1);
  EXPECT_NE(sensorWeight1, sensorWeight);  // the sensor's own lever turns too
}

TEST(ForceTorque, APayloadWithinTheLeverToleranceOfTheTcpNeedsNoLever) {
  Rig r;
  const math::Transform3d tcp(math::Rotation3d::identity(), Vector3d(0.0, 0.0, 0.1));
  const math::Vector6d qd(0.1, -0.2, 0.3, 0.1, 0.2, -0.3);
  const math::Vector6d qdd(0.5, 0.4, -0.3, 0.2, -0.1, 0.6);
  // Speeds and accelerations are non-zero so that the payload wrench holds inertial parts besides
  // the weight, and the lever has to be applied to their sum.
  r.ft->update(Vector6d(), Vector6d(), kPose, kPose, qd, qdd, tcp);
  const math::Rotation3d rf = r.flangeRotation(kPose);
  // The rows bracket the threshold: (1e-5, -1e-5, 0) is about 1.41e-5 m long and counts as lying
  // at the TCP, 2e-5 m does not.
  const struct {
    Vector3d offset;  // of the centre of gravity from the TCP
    bool lever;
  } cases[] = {
      {Vector3d(0, 0, 0), false},
      {Vector3d(1e-5, -1e-5, 0), false},
      {Vector3d(2e-5, 0, 0), true},
      {Vector3d(0, 0, -0.05), true},
  };
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    r.ft->setExternalSensorMode(mode);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " offset " << c.offset[0] << " " << c.offset[2]);
      const configuration::PayloadData payload(1.2, tcp.translation + c.offset);
      const Vector6d atCog = r.arm.dynamics->payloadWrench(kPose, qd, qdd, payload);
      const Vector6d w = r.ft->computePayloadWrench(payload);
      if (!c.lever) {
        // Exact equality: within the tolerance the result of the dynamics is passed on without any
        // arithmetic.
        EXPECT_EQ(w, atCog);
        continue;
      }
      // The lever runs from the TCP to the centre of gravity in mode 0 and the other way in mode
      // 1. It is given in flange axes and must be turned into base axes before it meets the force.
      const Vector3d d = rf * (mode == 1 ? -c.offset : c.offset);
      const Vector3d f = atCog.getTranslation();
      Vector6d expected = atCog;
      // Moving the reference point leaves the force alone and adds d x f to the torque.
      expected.setRotation(atCog.getRotation() + math::cross(d, f));
      expectNear(w, expected, 1e-12);
      EXPECT_NE(w, atCog);
    }
  }
}

TEST(ForceTorque, TheCycleAndTheSampleIntakeDoNotAllocate) {
  Rig r;
  const math::Transform3d tcp(math::Rotation3d::identity(), Vector3d(0.0, 0.0, 0.1));
  const configuration::PayloadData payload(1.2, Vector3d(0.01, 0.0, 0.05));
  // Parameters are set before the counter is read, so that only the work repeated in each cycle is
  // measured.
  r.ft->setExternalSensorParameters(0.3, Vector3d(0, 0, 0.02), Vector3d());
  r.ft->setTcpWrench(Vector6d(1, 2, 3, 0, 0, 0), true);
  // Volatile, so the compiler has to keep the results and cannot drop the calls that produce them.
  volatile double sink = 0;
  const long before = vktest::allocationCount();
  // No gtest assertion stands inside this loop, since its own allocations would be counted too.
  for (int i = 0; i < 3; ++i) {
    r.ft->update(Vector6d(0.1 * i), Vector6d(), kPose, kPose, Vector6d(0.1), Vector6d(0.2), tcp);
    sink = sink + r.ft->getTcpWrench(true)[0] + r.ft->getAppliedTcpWrench()[1] + r.ft->getJointTorques()[2];
    sink = sink + (r.ft->setTcpForceTorqueInput(Vector6d(1, 2, 3, 0.1, 0.2, 0.3), payload) ? 1.0 : 0.0);
    // The centre of gravity is well away from the TCP, so the branch that applies the lever is
    // covered as well.
    sink = sink + r.ft->computePayloadWrench(payload)[5];
  }
  EXPECT_EQ(vktest::allocationCount(), before);
  (void)sink;
}

}  // namespace
