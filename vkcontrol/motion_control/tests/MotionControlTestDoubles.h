/*
 * Lets a test choose what the code under test reads and afterwards inspect what it was told.
 * Public fields serve both purposes: a test sets values such as speeds or validity flags before a
 * call and reads counters, stamps and call lists after it. Nothing here checks its arguments or
 * computes motion, except that the plain deceleration step is delegated to a shared function.
 * Pointers received by the doubles are stored as they are, so the objects behind them must outlive
 * any use through the double.
 */
#pragma once
// Test doubles of the braking, encoder, conveyor and screw-driving tests: a
// joint configuration with chosen speed and acceleration limits, recording
// stop steps, a fixed speed scale, scripted encoder stages and a recording
// screw-driver environment. Header-only.

#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/motion_control/Encoder.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/motion_control/StopSteps.h"

namespace motiontest {

// Speed limits are visible only through the joint parameters, while acceleration limits are there
// and in the vector getter too. The two copies are filled once in the constructor; writing through
// the non-const joint getters changes joints_ but not aMax_.
class LimitsJointConf : public configuration::IJointConf {
 public:
  LimitsJointConf(const math::Vector6d& vMax, const math::Vector6d& aMax) : aMax_(aMax) {
    for (int i = 0; i < 6; ++i) {
      joints_[i].index = i;
      joints_[i].v_max = vMax[static_cast<unsigned>(i)];
      joints_[i].a_max = aMax[static_cast<unsigned>(i)];
    }
  }
  bool isJointPresent(int) const override { return true; }
  int32_t getNumberOfJoints() const override { return 6; }
  JointParameters* getJoints() override { return joints_; }
  // The index is not checked and must be 0 to 5, although isJointPresent answers true for every
  // index.
  JointParameters* getJoint(int index) override { return &joints_[index]; }
  const JointParameters* getJoint(int index) const override { return &joints_[index]; }
  double getDefaultJointSpeed() const override { return 0.0; }
  double getDefaultJointAcceleration() const override { return 0.0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  // Returns a default vector and not the vMax given to the constructor; code that needs the speed
  // limits has to read v_max of each joint.
  math::Vector6d getJointSpeedLimits() const override { return {}; }
  math::Vector6d getJointAccelerationLimits() const override { return aMax_; }
  math::Vector6d getJointTorqueLimits() const override { return {}; }
  void writeMotorConstantsToFile(const std::string&) override {}

 private:
  JointParameters joints_[6];
  math::Vector6d aMax_;
};

// Records the calls and answers with the stand-in decelerating step, or a
// fixed torque-stop result.
class RecordingStopSteps : public motion_control::IStopSteps {
 public:
  // One list holds both kinds of stop in call order, and torqueLimited tells how to read the
  // limits. For a plain deceleration, second is stored as 0.0.
  struct Call {
    bool torqueLimited;
    trajectory::JointSetpoint setpoint;
    double deceleration;  // first limit for the torque stop
    double second;        // second limit for the torque stop
    double factor;
  };

  trajectory::JointSetpoint decelerateStopStep(const trajectory::JointSetpoint& setpoint, double deceleration,
                                               double factor, bool& standstill) override {
    // The incoming setpoint is recorded before the step is computed, so the list shows what the
    // caller passed and not the result.
    calls.push_back({false, setpoint, deceleration, 0.0, factor});
    return motion_control::decelerateStopStepStandIn(setpoint, deceleration, factor, standstill);
  }
  trajectory::JointSetpoint torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint, double firstLimit,
                                                  double secondLimit, double factor,
                                                  const motion_control::TorqueStopInputs* inputs,
                                                  bool& standstill) override {
    calls.push_back({true, setpoint, firstLimit, secondLimit, factor});
    // Only the address is kept, and it may be null; the inputs can be read through it only while
    // the caller's object exists.
    lastInputs = inputs;
    // Standstill is whatever the test has set, regardless of the setpoint's speed. A caller that
    // repeats the step until standstill goes on until torqueStandstill is set to true.
    standstill = torqueStandstill;
    trajectory::JointSetpoint next = setpoint;
    // The result is the input with these fields overwritten, so a test can recognise a setpoint
    // that came from this step.
    next.targetCode = 999;
    next.index = 7;
    next.originDetail = {1, 2, 3};
    return next;
  }

  std::vector<Call> calls;
  const motion_control::TorqueStopInputs* lastInputs = nullptr;
  bool torqueStandstill = false;
};

// The scale can be changed between calls, and the next getScale returns the new value.
class FixedScale : public motion_control::ISpeedScaleSource {
 public:
  explicit FixedScale(double s) : scale(s) {}
  double getScale() const override { return scale; }
  double scale;
};

// Input stage that hands on the value it was given and counts its inits.
class ScriptedInput : public motion_control::Encoder::InputProvider {
 public:
  void init(const motion_control::Encoder::TickRange* r) override {
    range = r;
    ++inits;
  }
  double getValue() override { return value; }
  bool isValid() const override { return valid; }
  void setStamp(uint64_t s) override { stamp = s; }

  const motion_control::Encoder::TickRange* range = nullptr;
  int inits = 0;
  double value = 0.0;
  bool valid = true;
  uint64_t stamp = 0;
};

// Output stage whose position and speed the test sets.
class ScriptedOutput : public motion_control::Encoder::OutputProcessor {
 public:
  void init(const motion_control::Encoder::TickRange* r) override {
    range = r;
    ++inits;
  }
  // Position and speed are independent of update: after update(5, 3.0) the position is still 0.0
  // unless the test has set it, and only lastStamp, lastValue and the counter have changed.
  double getPosition() const override { return position; }
  double getSpeed() const override { return speed; }
  bool isValid() const override { return valid; }
  void update(uint64_t s, double v) override {
    lastStamp = s;
    lastValue = v;
    ++updates;
  }

  const motion_control::Encoder::TickRange* range = nullptr;
  int inits = 0;
  int updates = 0;
  double position = 0.0;
  double speed = 0.0;
  bool valid = true;
  uint64_t lastStamp = 0;
  double lastValue = 0.0;
};

class RecordingScrewEnvironment : public motion_control::IScrewDriverEnvironment {
 public:
  // Seven different values make a swapped or overwritten entry visible.
  RecordingScrewEnvironment() : parameters({1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}) {}
  void setForceControlMode(int32_t mode) override { modes.push_back(mode); }
  math::Vector6d getTcpPose() const override { return tcp; }
  // Hands out a reference, so changes made by the code under test stay in parameters and can be
  // checked there.
  motion_control::ForceModeParameters& getForceModeParameters() override { return parameters; }
  void holdCurrentPosition(int32_t origin) override { holds.push_back(origin); }

  math::Vector6d tcp;
  motion_control::ForceModeParameters parameters;
  // Modes and holds each keep their own call order, but the order between a mode change and a hold
  // is not recorded.
  std::vector<int32_t> modes;
  std::vector<int32_t> holds;
};

}  // namespace motiontest
