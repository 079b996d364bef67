#pragma once
// speedl: moves the tool centre point at a commanded Cartesian speed. The
// TCP speed ramps from its current value to xd (linear part with a, angular
// part with aRot, both ending together) and is then held; each cycle's pose
// is turned into joint positions by numerical inverse kinematics. The pose
// turns each cycle by the angular speed of the profile over the cycle (its
// turns composed), so that it keeps to that speed also where the speed
// changes its axis (a start from a motion that turns about another axis).
// Where the joint solution asks a joint for more change of speed than its
// acceleration limit allows in a cycle (near a singularity of the wrist),
// the joints change speed only as fast as they may and the tool leaves its
// profile by the little that costs, going on from where it is. It ends
// when the time limit t has elapsed or, without t, at the end of the ramp.
// xd may be given in a named world-model frame (a struct of "vel" and
// "frame"); it is rotated into the base frame once, at start. Started while
// the frame tracker tracks a frame, the motion is defined relative to that
// frame and the tool keeps following it.
//
// stopl: brings the tool to rest along its current Cartesian direction with
// the decelerations a and aRot (clamped to 150 m/s^2 and 300 rad/s^2), one
// tool-space stop step a cycle (linearStopSetpoint), lowered whenever the
// joints' torques would exceed what the cycle allows. With frame tracking it
// ends at rest relative to the tracked frame.

#include <array>
#include <cstdint>
#include <string>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/SpeedBuiltin.h"
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"

namespace safety {
class Setup;
}

namespace builtin {

// The arguments of one speedl (or stopl) call, as popped.
struct SpeedlArguments {
  math::Vector6d xd;
  double a = 0.0;
  double aRot = 0.0;
  double t = -1.0;
  std::string frame = "base";
};

// The largest rate in [0, 1] at which joint speeds rate * perRate keep
// within vMax and change from `previous` by at most `step`, and at most
// `cap` where the steps allow it (else the lowest rate they allow); where no
// rate keeps the limits, the one that exceeds them least. A limit of 0 is
// none.
double limitedRate(const math::Vector6d& perRate, const math::Vector6d& previous, const math::Vector6d& vMax,
                   const math::Vector6d& step, double cap = 1.0);

class speedl : public speed {
 public:
  static constexpr std::int32_t ID = builtinId("speedl");
  static constexpr std::int32_t MOTION_ID = 20;

  explicit speedl(const configuration::IJointConf* jointConf = nullptr, const safety::Setup* safetySetup = nullptr);
  ~speedl() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double advance(double s, bool& finished) override;

  const SpeedlArguments& getArguments() const { return args_; }
  // The pose the profile's way is counted from: the start pose, moved by
  // the tool's deviation wherever the joints could not follow the profile.
  const math::Transform3d& getStartPose() const { return startPose_; }
  const trajectory::TargetLinearVelProfile& getProfile() const { return profile_; }
  // The share of the profile's speed the tool went at in the last cycle.
  double getProfileRate() const { return rate_; }

 protected:
  // The stop's form: zero target speed, the time limit given, frame "base",
  // motion id 0; the derived class names itself.
  speedl(double t, const configuration::IJointConf* jointConf, const safety::Setup* safetySetup);

  // The TCP offset and calibrated links of the environment.
  math::Transform3d tcp() const { return trackingTcp(); }
  kinematics::Links links() const { return trackingLinks(); }
  // xd given in a named frame, rotated into the base frame.
  math::Vector6d speedInBase(const math::Vector6d& xd, const std::string& frame) const;

  SpeedlArguments staged_;
  SpeedlArguments args_;
  math::Transform3d startPose_;
  trajectory::TargetLinearVelProfile profile_;
  // The rotation the profile's angular speed has turned the tool by since
  // the start, up to the elapsed time.
  math::Rotation3d turned_ = math::Rotation3d::identity();
  FrameState trackedState_;
  const safety::Setup* safetySetup_ = nullptr;
  // The enforced joint speed limits (0: none known).
  math::Vector6d jointSpeedLimits() const;

 private:
  // One cycle's candidate: the tool at `rate` times the profile's speed, the
  // profile advanced by the mean of the last rate and this one over the cycle.
  struct Candidate {
    double rate = 1.0;
    double profileTime = 0.0;
    math::Transform3d pose;
    math::Rotation3d turned = math::Rotation3d::identity();
    math::Vector6d toolSpeed;
    math::Vector6d toolAcceleration;
    math::Q q;
    math::Vector6d qd;
    // Set where the joints were stepped from the last cycle's speeds rather
    // than along the profile: the accelerations of that step.
    bool jointsStepped = false;
    math::Vector6d qdd;
    std::int32_t status = 0;
  };
  Candidate candidateAt(double rate, double used) const;
  Candidate profileCandidate(double profileTime, double rate) const;
  // The same with the tool's turn taken on from `turned`, its turn at the
  // profile time `from` (at most profileTime).
  Candidate profileCandidate(double profileTime, double rate, double from, const math::Rotation3d& turned) const;
  // The largest rate from which the tool can still slow, within the joints'
  // limits, to what the path ahead allows.
  double lookaheadCap(const math::Q& from, const math::Vector6d& perRateNow, const math::Vector6d& vMax,
                      const math::Vector6d& aMax);
  // Takes up to `points` more points of the look at the path ahead that
  // runs; a complete look replaces the last one.
  void lookAhead(const math::Q& from, const math::Vector6d& perRateNow, const math::Vector6d& vMax,
                 const math::Vector6d& aMax, std::size_t points);
  // The points of the path ahead: their profile time, the largest rate
  // there, and the joint speeds per rate; and how fast the rate may fall.
  struct LookaheadPoint {
    double profileTime = 0.0;
    double local = 1.0;
    math::Vector6d perRate;
  };
  static constexpr std::size_t kLookaheadPoints = 20;
  struct Lookahead {
    std::array<LookaheadPoint, kLookaheadPoints> points{};
    std::size_t count = 0;
    double fall = 0.0;
    bool done = false;
    // Where the look started, and how far it has got.
    double start = 0.0;
    math::Q seed;
    math::Vector6d perRateNow;
    // The tool's turn at the last point taken (at its profile time): each
    // point turns on from the one before, not from the present cycle (which
    // would integrate the whole way ahead again for every point).
    double turnedAt = 0.0;
    math::Rotation3d turned = math::Rotation3d::identity();
  };
  // The last complete look and the one under way.
  Lookahead lookahead_;
  Lookahead pendingLookahead_;
  void solveJoints(Candidate& c, const math::Q& seed) const;
  // The untracked candidate of a cycle: the rate-limited one, its joints'
  // change of speed kept within their acceleration limits.
  Candidate limitedCandidate(double used, const runtime::Setpoint& previous);
  // The untracked candidate whose joints keep their limits, at the largest
  // rate that does (or, where none does, the one that exceeds them least).
  Candidate rateLimitedCandidate(double used, const runtime::Setpoint& previous, const math::Vector6d& aMax);
  // Scales the change of the candidate's joint speeds from the last cycle's
  // down to what a cycle allows (at most `step` a joint), and moves the
  // start pose by the tool's deviation that costs.
  void keepAccelerationLimits(Candidate& c, const runtime::Setpoint& previous, const math::Vector6d& step,
                              double used);
  // The profile time reached, and the rate of the last cycle.
  double profileTime_ = 0.0;
  double rate_ = 1.0;
  // The last cycle's joints changed speed more slowly than the profile
  // asked: the tool left its profile there.
  bool offProfile_ = false;
};

class stopl : public speedl {
 public:
  static constexpr std::int32_t ID = builtinId("stopl");
  static constexpr std::int32_t MOTION_ID = 22;
  static constexpr double kLargestDeceleration = 150.0;
  static constexpr double kLargestRotationalDeceleration = 300.0;

  // With the joint configuration and the safety setup the tool-space stop
  // keeps every joint within the smaller of its configured and its active
  // safety speed limit (see linearStopSetpoint).
  explicit stopl(const configuration::IJointConf* jointConf = nullptr, const safety::Setup* safetySetup = nullptr);
  ~stopl() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  // aRot (a number, or the text "a": the same as a), then a.
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double advance(double s, bool& finished) override;
  // While the program pauses or stops, the stop follows the program's time
  // scale (as the torque-limited joint stop does); otherwise speed::step.
  double step(double available, bool& finished) override;

  double getPreviousSpeedScale() const { return previousSpeedScale_; }

 private:
  double previousSpeedScale_ = 1.0;
  // The stop runs in motion time, following the program's stop.
  bool followsProgramStop_ = false;
  // The stop has gone over to joint space: the fastest joint's deceleration.
  double jointStopDeceleration_ = 0.0;
};

}  // namespace builtin
