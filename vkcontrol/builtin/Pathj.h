#pragma once
// pathj: moves the arm through a list of joint positions in one motion,
// blending the corner at every intermediate position in joint space.
//
// pathj(path, beta, vscale, ascale): path is a flat list of six joint
// positions per point, beta one blend radius (rad) per intermediate point,
// vscale and ascale in [1e-4, 1] scale the joint speed (2.25 rad/s) and
// acceleration (6 rad/s^2) limits. The start validates the path against the
// active joint position limits, takes the robot lock and hands the motion to
// the planner (PathjPlanner). The planned samples lie one control period of
// motion time apart; every cycle advances the path by the cycle's time times
// the safety time scale, as every other motion does, and hands out the path
// at that time (between two samples: the cubic through both samples'
// positions, the speeds in proportion). At scale 1 that is exactly one
// sample a cycle; a pause, a stop or the speed slider slow the positions
// with the speeds. A pathj started while the arm moves first brings it to
// rest (each joint at the path's acceleration limit, 6 rad/s^2 times
// ascale, in motion time) and plans its path from there. At the end the setpoint's speeds are
// ramped to zero and the lock is released.
//
// One object serves every script thread of a program: a call's arguments
// are staged when popped and become the running motion's only once that
// call holds the robot; the per-call state is reset at that point.
//
// Not stepped while the program lock is missed (runsWithoutLock is false).

#include <cstdint>
#include <vector>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/PathjPlanner.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace safety {
class Setup;
}

namespace builtin {

class pathj : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pathj");
  static constexpr std::int32_t kMotionId = 15;
  // Two consecutive points closer than this in every joint are refused.
  static constexpr double kClosestPoints = 1e-4;
  static constexpr double kSmallestScale = 1e-4;
  // A cycle offering less time than this is not used.
  static constexpr double kSmallestCycle = 1e-4;
  static constexpr double kSpeedLimit = 2.25;
  static constexpr double kAccelerationLimit = 6.0;

  explicit pathj(const safety::Setup* safetySetup);
  ~pathj() override = default;

  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double dt, bool& finished) override;

  // The arguments without the value stack; refused (logged) when the radius
  // count is not the point count minus 2.
  void setArgs(const std::vector<math::Vector6d>& points, const std::vector<double>& blendRadii, double vscale,
               double ascale);

  // Inspection.
  std::uint32_t getPointCount() const { return active_.pointCount; }
  std::int32_t getSegmentIndex() const { return segmentIndex_; }
  std::int32_t getSampleIndex() const { return sampleIndex_; }
  bool isHolding() const { return holdStarted_; }
  const PathjPlanner& getPlanner() const { return planner_; }
  const PathjPlanner::Limits& getLimits() const { return limits_; }
  const runtime::Setpoint& getWorkingSetpoint() const { return setpoint_; }
  // The grid time of the sample handed out last.
  double getLastSampleTime() const { return lastSampleTime_; }

 private:
  struct Arguments {
    std::vector<math::Vector6d> points;
    std::uint32_t pointCount = 0;
    std::vector<double> blendRadii;
    double vscale = 0.0;
    double ascale = 0.0;
  };

  void validateArguments(const Arguments& args) const;
  // Refuses a first point farther from the commanded position than one
  // cycle at the joint speed limit.
  static void checkStartPoint(const math::Vector6d& first, const math::Vector6d& commanded);
  // The first two points of the planned path (its first point the commanded
  // position) as close as the path's other points may not be:
  // runtime_exception::pathjPositionsTooCloseException for points 0 and 1.
  static void checkFirstSegment(const std::vector<math::Vector6d>& points);
  void checkJointLimits(const math::Vector6d& point, std::uint32_t index) const;
  void writeSample();
  // One sample period of the path: the planning steps, the braking before
  // the path and the ramp at its end.
  void stepSample(double period, bool& finished);
  void holdStep(double dt, bool& finished);
  // Brings the speeds the path started with to rest at the path's
  // acceleration limit; at rest the path is planned from there.
  void brakeStep(double period);
  void replanFromRest();
  void unlock(std::int32_t continueMotionState);

  const safety::Setup* safetySetup_;
  Arguments staged_;
  Arguments active_;
  PathjPlanner::Limits limits_;
  PathjPlanner planner_;
  runtime::Setpoint setpoint_;
  std::int32_t segmentIndex_ = 0;
  std::int32_t sampleIndex_ = 0;
  bool firstPlanning_ = true;
  double blendRadius_ = 0.0;
  double nextBlendRadius_ = 0.0;
  bool holdStarted_ = false;
  math::Q holdPosition_;
  math::Vector6d holdSpeeds_;
  math::Vector6d holdTargetSpeeds_;
  double holdAcceleration_ = 0.0;
  bool holdRamping_ = false;
  double lastSampleTime_ = 0.0;
  // Braking to rest before the path (a pathj started while the arm moves).
  bool braking_ = false;
  // The path's motion time in sample periods since the start, the number of
  // samples handed out so far, and the last two of them.
  double motionTime_ = 0.0;
  std::int64_t samplesTaken_ = 0;
  runtime::Setpoint previousSample_;
  runtime::Setpoint lastSample_;
};

}  // namespace builtin
