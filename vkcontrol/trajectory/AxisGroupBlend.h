#pragma once
// The pieces with which an external axis group follows the arm through a
// synchronised move:
//  - AxisValues: up to six axis values with a count;
//  - BlendCruiseDistance: the arm's path length of its entry blend and of the
//    rest of the move after it;
//  - AxisGroupPathVariant: a non-owning reference to the arm path of the
//    current move with the kind of path it is;
//  - AxisGroupTrajectoryWrapper: the two queries the group blend asks of the
//    new move's path;
//  - AxisGroupBlend: each axis's motion while the arm blends from one move
//    into the next: from where the axis is, with the speed it has, to the
//    point of the new move where the arm's blend ends, arriving with the
//    speed the new move then demands.
// None of them locks; they run on the runtime thread only. Evaluation never
// allocates; AxisGroupBlend::init allocates only when its per-axis profile
// array grows.

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

#include "vkcontrol/actin/wrapper/FixedVector.h"
#include "vkcontrol/trajectory/CruiseVelProfile.h"

namespace trajectory {

class MoveLWithAxisGroupTrajectoryHelper;
class MoveJWithAxisGroupTrajectoryHelper;
class SkipBlendAxisGroupTrajectoryHelper;
class PathMotionRecord;

using AxisValues = actin::FixedVector<double, 6>;

// Distances along the arm's path (metres, radians or weighted radians: what
// the arm's trajectory measures).
struct BlendCruiseDistance {
  double blend = 0.0;
  double cruise = 0.0;

  BlendCruiseDistance operator+(const BlendCruiseDistance& o) const { return {blend + o.blend, cruise + o.cruise}; }
  BlendCruiseDistance operator-(const BlendCruiseDistance& o) const { return {blend - o.blend, cruise - o.cruise}; }
  BlendCruiseDistance& operator+=(const BlendCruiseDistance& o) {
    blend += o.blend;
    cruise += o.cruise;
    return *this;
  }
  BlendCruiseDistance operator*(double s) const { return {blend * s, cruise * s}; }
  BlendCruiseDistance operator/(const BlendCruiseDistance& o) const { return {blend / o.blend, cruise / o.cruise}; }
  bool operator==(const BlendCruiseDistance&) const = default;
};
inline BlendCruiseDistance operator*(double s, const BlendCruiseDistance& d) { return d * s; }
// "{Blend: <b> Cruise: <c>}" in the stream's double format.
std::ostream& operator<<(std::ostream& os, const BlendCruiseDistance& d);

// The arm path of the current move. The builtin that owns the path builds the
// reference whenever it needs one; it owns nothing.
class AxisGroupPathVariant {
 public:
  enum Alternative : std::uint8_t {
    CARTESIAN = 0,  // MoveLWithAxisGroupTrajectoryHelper
    JOINT = 1,      // MoveJWithAxisGroupTrajectoryHelper
    PROFILE = 2,    // PathMotionRecord
    COMBINED = 3,   // SkipBlendAxisGroupTrajectoryHelper
  };

  AxisGroupPathVariant() = default;
  AxisGroupPathVariant(const MoveLWithAxisGroupTrajectoryHelper& path) : path_(&path), index_(CARTESIAN) {}
  AxisGroupPathVariant(const MoveJWithAxisGroupTrajectoryHelper& path) : path_(&path), index_(JOINT) {}
  AxisGroupPathVariant(const PathMotionRecord& path) : path_(&path), index_(PROFILE) {}
  // Not const: the combined path reports once that it moved on.
  AxisGroupPathVariant(SkipBlendAxisGroupTrajectoryHelper& path) : path_(&path), index_(COMBINED) {}
  // Any pointer and index (a reference of an unknown kind cannot be used).
  static AxisGroupPathVariant fromRaw(const void* path, std::uint8_t index) {
    AxisGroupPathVariant v;
    v.path_ = path;
    v.index_ = index;
    return v;
  }

  std::uint8_t index() const { return index_; }
  const void* raw() const { return path_; }
  const MoveLWithAxisGroupTrajectoryHelper& cartesian() const {
    return *static_cast<const MoveLWithAxisGroupTrajectoryHelper*>(path_);
  }
  const MoveJWithAxisGroupTrajectoryHelper& joint() const {
    return *static_cast<const MoveJWithAxisGroupTrajectoryHelper*>(path_);
  }
  const PathMotionRecord& profile() const { return *static_cast<const PathMotionRecord*>(path_); }
  SkipBlendAxisGroupTrajectoryHelper& combined() const {
    const auto* path = static_cast<const SkipBlendAxisGroupTrajectoryHelper*>(path_);
    return *const_cast<SkipBlendAxisGroupTrajectoryHelper*>(path);
  }

 private:
  const void* path_ = nullptr;
  std::uint8_t index_ = 255;  // none: every query raises its "non-exhaustive" error
};

// The new move's path as the group blend sees it: alternatives 0 to 2.
class AxisGroupTrajectoryWrapper {
 public:
  // Alternative 3 and unknown ones throw std::runtime_error
  // "AxisGroupTrajectoryWrapper::AxisGroupTrajectoryWrapper non-exhaustive visitor!".
  explicit AxisGroupTrajectoryWrapper(const AxisGroupPathVariant& path);

  // The path speed at t.
  double getPathVel(double t) const;
  // The time within the arm's blend at which its middle is reached; only
  // the profile-driven path uses the distance (its profile's
  // getTimeFromPos).
  double getTimeToAnchor(double distance) const;

 private:
  const PathMotionRecord* profile_ = nullptr;
  const MoveJWithAxisGroupTrajectoryHelper* joint_ = nullptr;
  const MoveLWithAxisGroupTrajectoryHelper* cartesian_ = nullptr;
};

class AxisGroupBlend {
 public:
  using ProfilePair = std::pair<CruiseVelProfile, CruiseVelProfile>;

  // The fraction of the axis path covered at the blend's end,
  // 0.5·B / (0.5·B + C), then init.
  void start(const AxisValues& from, const AxisValues& speeds, const AxisValues& previousTarget,
             const AxisValues& target, const BlendCruiseDistance& distance, double duration,
             const AxisGroupPathVariant& path);
  // Sets the blend up with the given fraction. Throws the mismatched-setpoint
  // exception (1001) for counts that differ and unknown_runtime_error
  // "percentCompleteAfterBlend expected to be less than 1.0" unless the
  // fraction is below 1 (NaN included), both before anything is stored.
  // With a cruise distance of 0 there is no path after the blend to arrive
  // on: no blend is set up (duration 0) and false is returned; the caller
  // then follows the move directly.
  bool init(const AxisValues& from, const AxisValues& speeds, const AxisValues& previousTarget,
            const AxisValues& target, const BlendCruiseDistance& distance, double duration,
            const AxisGroupPathVariant& path, double percentCompleteAfterBlend);
  void clear() { duration_ = 0.0; }

  // Positions at t0 + dt into the position buffer; `finished` tells whether
  // t0 + dt has reached the duration.
  const AxisValues& advance(double dt, double t0, bool& finished);
  AxisValues positionsAt(double t) const;
  AxisValues speedsAt(double t) const;
  AxisValues accelerationsAt(double t) const;

  double duration() const { return duration_; }
  const AxisValues& from() const { return from_; }
  const AxisValues& previousTarget() const { return previousTarget_; }
  const AxisValues& target() const { return target_; }
  const AxisValues& positions() const { return positions_; }
  const std::vector<ProfilePair>& profiles() const { return profiles_; }

  // Uninitialised again; the profile storage is kept.
  void reset();

 private:
  void buildProfiles(const AxisValues& speeds, const AxisValues& endSpeeds, const AxisValues& end, double anchorTime);
  template <class F>
  AxisValues evaluate(double t, F f) const;

  AxisValues from_;
  AxisValues previousTarget_;
  AxisValues target_;
  AxisValues positions_;
  double duration_ = 0.0;
  std::vector<ProfilePair> profiles_;
};

}  // namespace trajectory
