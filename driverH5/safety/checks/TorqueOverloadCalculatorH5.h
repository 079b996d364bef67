#pragma once
// safety::TorqueOverloadCalculatorH5: turns the joint torques a motion needs
// into per-joint overload ratios (1.0 = at the limit) against the configured
// torque limits and the other dynamic limits, and reports the worst one. The
// trajectory limiter uses it to slow motions whose stop would overload a
// joint; the position-limit checker asks it for the overload of a stop.
//
// Built per check on the caller's stack from the device's payload, applied
// TCP wrench and stop status, the chosen load parameter set with its tables
// and the tool wrench limit; it keeps no state between checks of its own (an
// owner may hand it a StopOverloadMemo to share stop evaluations through).
// The load parameter set and its tables (some kilobytes) are the owner's,
// kept by reference, not copied per check: they must outlive the calculator
// (temporaries are refused at compile time). While the arm
// is in a safety stop the braking may use more torque: the limits rise by
// 20 % and the dynamic margins become five times the limits.
//
// Torque ratios are signed (the sign of the torque); the worst joint is the
// one of largest magnitude, and its overload is reported as that magnitude,
// so that an overload in the negative direction is never read as none.
//
// The dynamics instance is not safe for concurrent use: the calculator runs
// on the thread that owns it. Nothing allocates.

#include <array>
#include <cstdint>
#include <optional>

#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/safety/checks/LoadParameterSet.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/StopOverloadRatio.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/kinematics/RobotPower.h"
#include "math/Scalar.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace safety {

// The flange wrench limits the tool-wrench script functions set: the frame
// (in flange coordinates) in which the six limits apply, and whether the
// limit is engaged.
struct ToolWrenchLimit {
  math::Transform3d frame;
  math::Vector6d limits;
  bool engaged = false;
};

struct Bounds6 {
  math::Vector6d lower;
  math::Vector6d upper;
};

// upper_i = clamp((L_i - x_i) / n, m_i, M_i), lower_i = -clamp((L_i + x_i) / n,
// m_i, M_i).
Bounds6 rateBounds(const RateBoundModel& model, const math::Vector6d& x);
// lower_i = -L_i / n, upper_i = L_i / n.
Bounds6 limitsToBounds(const RateBoundModel& model);

// The robot power model: algorithm 0 or 1 (kinematics/RobotPower.h).
using PowerModelParameters = kinematics::PowerCalculationParameters;
// The power of the joint speeds and torques over (limit - offset); any other
// algorithm throws std::runtime_error "Unknown power calculation algorithm: "
// with the number.
inline double powerRatio(const PowerModelParameters& model, const math::Vector6d& qd, const math::Vector6d& torques) {
  return kinematics::calculateRobotPowerRatio(qd, torques, model);
}

// Power ratio minus 1 at the scale s for the speeds u + s qd and the torques
// T0 + s T1 + s^2 T2; counts its evaluations.
class CalculatePowerOverloadSearchableFunction : public math::iSearchableFunction {
 public:
  CalculatePowerOverloadSearchableFunction(const PowerModelParameters& model, const math::Vector6d& qd,
                                           const math::Vector6d& u, const math::Vector6d& t0,
                                           const math::Vector6d& t1, const math::Vector6d& t2)
      : model(model), qd(qd), u(u), t0(t0), t1(t1), t2(t2) {}
  double evaluate(double s) override;
  int getEvaluationCount() const { return evaluations; }

 private:
  PowerModelParameters model;
  math::Vector6d qd, u, t0, t1, t2;
  int evaluations = 0;
};

// Per joint: the ratio and the source code (2 torque, 3 acceleration, 50 and
// 51 torque models, 63 load, 13 tool wrench; -1 none). Of equal ratios the
// earlier source in that order is kept.
struct JointOverloads {
  math::Vector6d values;
  std::array<int32_t, 6> codes{-1, -1, -1, -1, -1, -1};
};

struct Overload {
  double value = 0.0;
  int32_t code = -1;
};

// The overload ratios of the torques tau against a torque model (sources 50
// and 51): for the rate-bounded alternatives max(|tau| / (L / n), the bound
// ratio against rateBounds(model, tau)); for the payload-mass one |tau| over
// offset + perKilogram * mass; zeros for a model absent or disabled.
math::Vector6d torqueModelRatios(const TorqueModel& model, const math::Vector6d& tau, double mass);

// The stop evaluations already made, on their exact inputs (compared bit for
// bit): the target check and the time-scale check of one cycle evaluate the
// same stops, and a hit returns the very numbers the evaluation gave. The
// entries belong to one calculator context (the device readings, the load
// parameter set and the tool wrench limit a calculator is built from); a
// calculator of another context empties the memo first. The owner clears it
// once per cycle, so that the configuration and calibration the evaluations
// read are those of the cycle. Fixed size, nothing allocates.
class StopOverloadMemo {
 public:
  static constexpr unsigned kEntries = 8;

  struct Context {
    const void* owner = nullptr;
    std::uint64_t loadTag = 0;
    double mass = 0.0;
    math::Vector3d centerOfGravity;
    math::Vector6d inertia;
    math::Vector6d appliedTcpWrench;
    int32_t safetyMode = 0;
    bool stopActive = false;
    bool wrenchLimitPresent = false;
    bool wrenchLimitEngaged = false;
    math::Transform3d wrenchLimitFrame;
    math::Vector6d wrenchLimits;
  };

  struct Inputs {
    double T = 0.0;
    double s = 0.0;
    math::Q q;
    math::Vector6d v;
    bool torqueOnly = false;
    bool relaxed = false;
  };

  void clear() {
    count_ = 0;
    next_ = 0;
  }
  // The result kept for these inputs in this context, or null; a context
  // other than the kept one drops every entry.
  const Overload* find(const Context& context, const Inputs& inputs);
  void keep(const Inputs& inputs, const Overload& result);

  unsigned hits() const { return hits_; }
  unsigned size() const { return count_; }

 private:
  struct Entry {
    Inputs inputs;
    Overload result;
  };
  Context context_;
  std::array<Entry, kEntries> entries_{};
  unsigned count_ = 0;
  unsigned next_ = 0;
  unsigned hits_ = 0;
};

class TorqueOverloadCalculatorH5 : public IStopOverloadRatio {
 public:
  TorqueOverloadCalculatorH5(const configuration::IJointConf* jointConf, const configuration::PayloadData& payload,
                             const math::Vector6d& appliedTcpWrench, kinematics::Dynamics* dynamics, bool stopActive,
                             const dev::safetymode::SafetyStatus& stopStatus, const LoadParameterSet& loadParameters,
                             const LoadParameterTables& loadTables, const std::optional<ToolWrenchLimit>& toolWrenchLimit);
  TorqueOverloadCalculatorH5(const configuration::IJointConf*, const configuration::PayloadData&,
                             const math::Vector6d&, kinematics::Dynamics*, bool, const dev::safetymode::SafetyStatus&,
                             LoadParameterSet&&, const LoadParameterTables&,
                             const std::optional<ToolWrenchLimit>&) = delete;
  TorqueOverloadCalculatorH5(const configuration::IJointConf*, const configuration::PayloadData&,
                             const math::Vector6d&, kinematics::Dynamics*, bool, const dev::safetymode::SafetyStatus&,
                             const LoadParameterSet&, LoadParameterTables&&,
                             const std::optional<ToolWrenchLimit>&) = delete;
  ~TorqueOverloadCalculatorH5() override = default;

  // The configured maximum torques, x1.2 in a safety stop, else x1.1 when
  // relaxed.
  virtual math::Vector6d getTorqueLimits(bool relaxed) const;
  // (sum of the worst overloads at the start, the half-energy point and the
  // end of a stop of duration T / 3, the largest one's code). T > 1e-6: the
  // callers treat shorter stops as immediate.
  virtual Overload overloadDuringStop(double T, double s, const math::Q& q, const math::Vector6d& v, bool torqueOnly,
                                      bool relaxed);
  virtual math::Vector6d overloadForDeceleration(double d, const math::Q& q, const math::Vector6d& v, bool relaxed);
  // ratio_i = D_i / ((D_i < 0 ? lo_i : hi_i) - B_i) with [lo, hi] the band
  // B +- A clamped into the torque limits.
  virtual math::Vector6d torqueHeadroomRatios(const math::Vector6d& a, const math::Vector6d& d,
                                              const math::Vector6d& b, bool relaxed) const;
  virtual Overload getWorstJointOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                         bool torqueOnly, bool skipAccelerationTerm, bool relaxed);
  virtual JointOverloads computeJointOverloads(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                               bool torqueOnly, bool skipAccelerationTerm, bool relaxed);

  // The overload of a stop from (q, qd) within stopTime, torque only and
  // relaxed.
  double stopOverloadRatio(const math::Q& q, const math::Vector6d& qd, double stopTime) override;

  // Safety modes in which the load and tool-wrench sources count.
  static bool isWrenchCheckedMode(int32_t safetyMode);

  // Stop evaluations go through the memo (null: none). The owner and its
  // load tag name the load parameter set and tables the calculator was
  // built with: the owner changes the tag whenever it changes them.
  void useMemo(StopOverloadMemo* memo, const void* owner, std::uint64_t loadTag);

 private:
  Overload evaluateStop(double T, double s, const math::Q& q, const math::Vector6d& v, bool torqueOnly, bool relaxed);

  const configuration::IJointConf* jointConf;
  configuration::PayloadData payload;
  math::Vector6d appliedTcpWrench;
  kinematics::Dynamics* dynamics;
  bool stopActive;
  dev::safetymode::SafetyStatus stopStatus;
  const LoadParameterSet* loadParameters;
  const LoadParameterTables* loadTables;
  std::optional<ToolWrenchLimit> toolWrenchLimit;
  StopOverloadMemo* memo = nullptr;
  StopOverloadMemo::Context memoContext;
};

}  // namespace safety
