// The conveyor offset providers: definitions, the tick filter, scaled
// updates, the offsets and velocities of both conveyors and their error
// values.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/motion_control/Conveyor.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"

namespace {

using motion_control::CircularConveyor;
using motion_control::ConveyorException;
using motion_control::LinearConveyor;

// Comparisons with NaN are false, so a test such as "value <= 0" would let it through; the
// definitions have to refuse it in another way.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ConveyorFixture : ::testing::Test {
  // The constructor body runs after all members are built, so the addresses of input and output
  // are valid although both are declared after the encoder.
  ConveyorFixture() { encoder.setProcessing(&input, &output); }
  motion_control::Encoder encoder;
  motiontest::ScriptedInput input;
  motiontest::ScriptedOutput output;
};

// Turns the outcome into a text, so that a missing exception shows up as a readable mismatch in
// the table check. Exceptions of another type are not caught here and fail the test by themselves.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConveyorException& e) {
    return e.what();
  }
  return "no exception";
}

TEST_F(ConveyorFixture, DefinitionsRefuseBadInputAndLeaveTheProviderUnchanged) {
  LinearConveyor linear;
  CircularConveyor circular;
  const math::Vector3d x(1.0, 0.0, 0.0);
  struct Case {
    std::function<void()> define;
    std::string text;
  };
  const std::string noEncoder = "Invalid linear conveyor def - No encoder given";
  const std::string tpm = "Invalid linear conveyor def - TPM must be greater than 0";
  const std::string nullDir = "Invalid linear conveyor def - Direction cannot be a null-vector";
  const std::string noGiver = "Invalid circular conveyor def - Non-encoder giver";
  const std::string tpr = "Invalid circular conveyor def - TPR must be greater than 0";
  // An infinite scale gets the same text as a zero or negative one. A direction counts as null
  // below a small length, as with 5e-7, and also when a component is NaN.
  const Case cases[] = {
      {[&] { linear.define(nullptr, 1000.0, x); }, noEncoder},
      {[&] { linear.define(&encoder, 0.0, x); }, tpm},
      {[&] { linear.define(&encoder, -1.0, x); }, tpm},
      {[&] { linear.define(&encoder, kNaN, x); }, tpm},
      {[&] { linear.define(&encoder, std::numeric_limits<double>::infinity(), x); }, tpm},
      {[&] { linear.define(&encoder, 1000.0, math::Vector3d(0.0, 5e-7, 0.0)); }, nullDir},
      {[&] { linear.define(&encoder, 1000.0, math::Vector3d(kNaN, 1.0, 0.0)); }, nullDir},
      {[&] { circular.define(nullptr, 1000.0, math::Vector6d(), false); }, noGiver},
      {[&] { circular.define(&encoder, 0.0, math::Vector6d(), false); }, tpr},
      {[&] { circular.define(&encoder, kNaN, math::Vector6d(), false); }, tpr},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.define), c.text);
  EXPECT_FALSE(linear.isEnabled());
  EXPECT_FALSE(circular.isEnabled());
  EXPECT_EQ(linear.getTicksPerUnit(), 1000.0);

  // The direction is stored with unit length: (0, 0, 2) becomes (0, 0, 1), so its length does not
  // scale the offset.
  linear.setup(&encoder, 500.0, math::Vector3d(0.0, 0.0, 2.0));
  EXPECT_TRUE(linear.isEnabled());
  EXPECT_EQ(linear.getDirection()[2], 1.0);
  EXPECT_EQ(linear.getDirection()[0], 0.0);
  // The refused values differ from the stored ones in both scale and direction, so a definition
  // that wrote one of them before throwing would be caught below.
  EXPECT_THROW(linear.define(&encoder, -3.0, x), ConveyorException);
  EXPECT_EQ(linear.getTicksPerUnit(), 500.0);
  EXPECT_EQ(linear.getDirection()[2], 1.0);
}

TEST_F(ConveyorFixture, UndefinedOrNotReadyConveyorGivesTheIdentityOffset) {
  LinearConveyor linear;
  CircularConveyor circular;
  const math::Transform3d pose = filtertest::pose(0.3, 0.1, 0.2, 0.1, 0.2, 0.3);
  const math::Vector6d speed(1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
  // The encoder is given motion, so the identity has to come from the conveyor not being defined
  // and not from a belt at rest.
  output.speed = 3.0;
  for (motion_control::IOffsetProvider* p : {static_cast<motion_control::IOffsetProvider*>(&linear),
                                             static_cast<motion_control::IOffsetProvider*>(&circular)}) {
    const motion_control::OffsetUpdate u = p->update(pose, speed, 1.0, false);
    EXPECT_TRUE(filtertest::closeTo(u.offset, math::Transform3d(), 0.0));
    EXPECT_TRUE(filtertest::closeTo(u.pose, pose, 0.0));
    for (unsigned i = 0; i < 6; ++i) {
      EXPECT_EQ(u.offsetVelocity[i], 0.0);
      EXPECT_EQ(u.speed[i], speed[i]);
    }
  }
  // Defined, but the encoder's stages are not valid: still the identity and
  // the ticks are not counted.
  linear.define(&encoder, 1000.0, math::Vector3d(1.0, 0.0, 0.0));
  input.valid = false;
  const motion_control::OffsetUpdate u = linear.getOffset(pose, speed, 1.0, false);
  EXPECT_TRUE(filtertest::closeTo(u.offset, math::Transform3d(), 0.0));
  EXPECT_EQ(linear.getAccumulatedTicks(), 0.0);
}

TEST_F(ConveyorFixture, FilterConvergesAndLinearOffsetFollowsTheBelt) {
  LinearConveyor linear;
  const double tpm = 2000.0;
  const double k = 7.0;
  linear.define(&encoder, tpm, math::Vector3d(0.0, 3.0, 4.0));
  output.speed = k;
  // A rotated TCP: the offset is expressed in its axes.
  const math::Transform3d pose = filtertest::pose(0.4, -0.2, 0.3, 0.5, -0.4, 1.2);
  motion_control::OffsetUpdate u;
  // The filter needs many cycles to settle on the constant input; the checks on speed and tick
  // delta hold only after that.
  for (int i = 0; i < 3000; ++i) u = linear.update(pose, math::Vector6d(), 1.0, false);
  EXPECT_NEAR(linear.getFilteredSpeed(), k, 1e-9);
  EXPECT_NEAR(linear.getTickDelta(), k, 1e-9);
  // The accumulated ticks are the raw sum, 21000, which a double holds exactly. The distance is
  // taken from the filtered position instead and therefore trails this sum.
  EXPECT_EQ(linear.getAccumulatedTicks(), 3000.0 * k);
  const double before = linear.getDistance();
  u = linear.update(pose, math::Vector6d(), 1.0, false);
  // Once settled, each cycle adds 7 / 2000 = 0.0035 to the distance.
  EXPECT_NEAR(linear.getDistance() - before, k / tpm, 1e-12);
  EXPECT_DOUBLE_EQ(linear.getDistance(), linear.getFilteredPosition() / tpm);

  const math::Vector3d dir(0.0, 0.6, 0.8);
  // The offset is multiplied on the right because it is given in the TCP's axes. In base axes the
  // result must be a pure shift along the belt, with the rotation unchanged.
  const math::Transform3d moved = pose * u.offset;
  const math::Vector3d expected = pose.translation + dir * linear.getDistance();
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(moved.translation[i], expected[i], 1e-12) << i;
  EXPECT_TRUE(filtertest::closeTo(math::Transform3d(moved.rotation, math::Vector3d()),
                                  math::Transform3d(pose.rotation, math::Vector3d()), 1e-12));
  // 0.0035 per cycle of 0.002 s is 1.75. Unlike the offset, the velocity is given in base axes, so
  // its parts are 1.05 and 1.4 whatever the rotation of the TCP.
  const double speed = k / tpm / 0.002;
  EXPECT_NEAR(u.offsetVelocity[1], 0.6 * speed, 1e-9);
  EXPECT_NEAR(u.offsetVelocity[2], 0.8 * speed, 1e-9);
  EXPECT_EQ(u.offsetVelocity[3], 0.0);
}

TEST_F(ConveyorFixture, ScaledUpdatesFreezeAndTheOffsetJumpsWhenScalingEnds) {
  LinearConveyor linear;
  linear.define(&encoder, 1000.0, math::Vector3d(1.0, 0.0, 0.0));
  output.speed = 5.0;
  for (int i = 0; i < 2000; ++i) linear.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  const double frozen = linear.getDistance();

  motion_control::OffsetUpdate u;
  // The last argument selects the scaled mode: the distance then grows by the scaled tick delta
  // and does not follow the filtered position, so scale 0 holds it exactly.
  for (int i = 0; i < 100; ++i) u = linear.update(math::Transform3d(), math::Vector6d(), 0.0, true);
  EXPECT_EQ(linear.getDistance(), frozen);
  EXPECT_NEAR(u.offset.translation[0], frozen, 1e-15);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(u.offsetVelocity[i], 0.0);
  EXPECT_EQ(linear.getAccumulatedTicks(), 2100.0 * 5.0);  // the encoder is still integrated

  // Half scale advances by half the belt's motion.
  u = linear.update(math::Transform3d(), math::Vector6d(), 0.5, true);
  // With about 5 ticks a cycle, half scale adds 0.0025 to the distance and gives a velocity of
  // 1.25.
  EXPECT_NEAR(linear.getDistance() - frozen, 0.5 * linear.getTickDelta() / 1000.0, 1e-15);
  EXPECT_NEAR(u.offsetVelocity[0], 0.5 * linear.getTickDelta() / 1000.0 / 0.002, 1e-12);

  u = linear.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  // Without scaling the distance is taken straight from the filtered position again, so the motion
  // held back during the pause comes in within one cycle.
  EXPECT_DOUBLE_EQ(linear.getDistance(), linear.getFilteredPosition() / 1000.0);
  // The 100 frozen cycles alone are worth 0.5; the factor 0.9 leaves room for what the filter has
  // not passed on yet.
  EXPECT_GT(linear.getDistance() - frozen, 100.0 * 5.0 / 1000.0 * 0.9);
}

TEST_F(ConveyorFixture, CircularConveyorRotatesAboutTheCentreAxis) {
  // A tilted centre: its z axis points along base -y.
  const math::Vector6d centrePose(0.5, 0.2, 0.1, M_PI / 2.0, 0.0, 0.0);
  const math::Transform3d centre(centrePose);
  const math::Transform3d pose = filtertest::pose(0.8, -0.1, 0.4, 0.3, 0.2, -0.1);
  const math::Vector6d speed(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  // Both flags use the same pose and centre: the TCP travels along the same circle, and only the
  // tool's orientation and the angular velocity differ.
  for (bool rotateTool : {false, true}) {
    CircularConveyor circular;
    circular.define(&encoder, 4000.0, centrePose, rotateTool);
    output.speed = 9.0;
    motion_control::OffsetUpdate u;
    for (int i = 0; i < 500; ++i) u = circular.update(pose, speed, 1.0, false);
    const double theta = circular.getFilteredPosition() * 2.0 * M_PI / 4000.0;
    const double omega = circular.getTickDelta() * 2.0 * M_PI / 4000.0 / 0.002;
    // The 4500 raw ticks correspond to about 7.07 rad. The check makes sure that the filter has
    // let enough through for a real rotation, since near zero a wrong axis or sign would hardly
    // show.
    ASSERT_GT(theta, 1.0);

    // The axis is the z axis of the centre frame in base coordinates, so the tilt of the centre
    // decides the plane of the circle.
    const math::Vector3d axis = centre.rotation * math::Vector3d(0.0, 0.0, 1.0);
    const math::Rotation3d rot = math::rotationVectorToMatrix(axis * theta);
    const math::Transform3d moved = pose * u.offset;
    // The lever arm from the centre is turned, not the position itself; turning the position would
    // rotate about the base origin.
    const math::Vector3d expected = centre.translation + rot * (pose.translation - centre.translation);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(moved.translation[i], expected[i], 1e-12);
    const math::Rotation3d expectedRotation = rotateTool ? rot * pose.rotation : pose.rotation;
    EXPECT_TRUE(filtertest::closeTo(math::Transform3d(moved.rotation, math::Vector3d()),
                                    math::Transform3d(expectedRotation, math::Vector3d()), 1e-12));

    // The velocity belongs to the place the TCP has reached, so the lever arm runs to the moved
    // position and not to the original pose.
    const math::Vector3d linear = math::cross(axis * omega, moved.translation - centre.translation);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_NEAR(u.offsetVelocity[i], linear[i], 1e-12);
      EXPECT_NEAR(u.offsetVelocity[3 + i], rotateTool ? axis[i] * omega : 0.0, 1e-12);
    }
    // The given speed turns with the conveyor whatever the flag.
    const math::Vector6d turned = math::rotateVector6(rot, speed);
    for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(u.speed[i], turned[i], 1e-12);
    // The pose comes back as it was given: the caller has to apply the offset itself, while the
    // speed is already turned.
    EXPECT_TRUE(filtertest::closeTo(u.pose, pose, 0.0));

    // A reset clears the definition as well as the travelled distance, so the conveyor must be
    // defined again before it gives an offset.
    circular.reset();
    EXPECT_FALSE(circular.isEnabled());
    EXPECT_FALSE(circular.getRotateTool());
    EXPECT_EQ(circular.getDistance(), 0.0);
    EXPECT_TRUE(filtertest::closeTo(circular.getCentre(), math::Transform3d(), 0.0));
  }
}

TEST(ConveyorProviders, ErrorValuesAndFixedAnswers) {
  LinearConveyor linear;
  CircularConveyor circular;
  EXPECT_EQ(circular.getProviderIndex(), 0);
  EXPECT_EQ(linear.getType(), 1);
  // The checks run through the base class, because both conveyors have to give the same answers
  // there.
  for (const motion_control::Conveyor* c : {static_cast<const motion_control::Conveyor*>(&linear),
                                            static_cast<const motion_control::Conveyor*>(&circular)}) {
    const errorcodes::ErrorBase none = c->getLimitError(0);
    EXPECT_EQ(none.getCode(), 0u);
    EXPECT_EQ(none.getSubCode(), 0u);
    // Limits 1 to 3 become the sub code of error 195, while 0 means no error and gives code 0.
    for (int limit = 1; limit <= 3; ++limit) {
      const errorcodes::ErrorBase e = c->getLimitError(limit);
      EXPECT_EQ(e.getCode(), 195u);
      EXPECT_EQ(e.getSubCode(), static_cast<uint32_t>(limit));
    }
    // The two values just outside the range 0 to 3 must throw and not return some error value.
    for (int bad : {4, -1}) {
      try {
        c->getLimitError(bad);
        ADD_FAILURE() << bad;
      } catch (const ConveyorException& e) {
        EXPECT_STREQ(e.what(), "Can't find Error Code");
      }
    }
    EXPECT_FALSE(c->requiresAccelerationCheck());
    EXPECT_FALSE(c->needsLoadTest());
    EXPECT_FALSE(c->tracksMovingFrame());
    EXPECT_EQ(c->getTimeStep(), 0.002);
    const runtime::RuntimeException overload = c->makeOverloadException();
    // rfind with position 0 can only match at the start, so this tests that the payload begins
    // with the identifier, whatever follows it.
    EXPECT_EQ(overload.getPayload().rfind("conveyor_tracking_max_overload", 0), 0u);
    EXPECT_STREQ(overload.what(), "Conveyor tracking: Maximum acceleration limit exceeded. ");
    EXPECT_THROW(c->throwOverloadException(), runtime::RuntimeException);
  }
}

}  // namespace
