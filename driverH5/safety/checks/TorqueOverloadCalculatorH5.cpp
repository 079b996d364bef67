/*
 * Rates joint states and whole stops as ratios where 1 is the limit, each with the code of the
 * limit that set it. A stop enters at overloadDuringStop, which asks the optional memo first;
 * otherwise evaluateStop samples three instants, getWorstJointOverload reduces each to one joint,
 * and computeJointOverloads does the work from the torques of the dynamics. There the torque-only
 * path divides torques by limits, while the full path also weighs acceleration, torque models,
 * flange load and tool wrench. The memo relies on find running before keep and on useMemo having
 * recorded the context.
 */
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "driverH5/safety/checks/SameBits.h"

namespace safety {

namespace {

using math::Vector6d;

// If lo exceeds hi, hi wins, because the upper cut comes last. A NaN x passes through unchanged.
double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// Column 6 of the joint load table: what the flange passes to the payload,
// in flange coordinates.
Vector6d flangeWrench(const kinematics::JointLoadTable& table) {
  Vector6d w;
  for (int r = 0; r < 6; ++r) w[r] = table[r][6];
  return w;
}

// Covers every field that useMemo fills. A further input to the evaluation must be added both
// there and here, or results computed under its old value would still be found.
bool sameContext(const StopOverloadMemo::Context& a, const StopOverloadMemo::Context& b) {
  return a.owner == b.owner && a.loadTag == b.loadTag && sameBits(a.mass, b.mass) &&
         sameBits(a.centerOfGravity, b.centerOfGravity) && sameBits(a.inertia, b.inertia) &&
         sameBits(a.appliedTcpWrench, b.appliedTcpWrench) && a.safetyMode == b.safetyMode &&
         a.stopActive == b.stopActive && a.wrenchLimitPresent == b.wrenchLimitPresent &&
         a.wrenchLimitEngaged == b.wrenchLimitEngaged && sameBits(a.wrenchLimitFrame.rotation, b.wrenchLimitFrame.rotation) &&
         sameBits(a.wrenchLimitFrame.translation, b.wrenchLimitFrame.translation) &&
         sameBits(a.wrenchLimits, b.wrenchLimits);
}

bool sameInputs(const StopOverloadMemo::Inputs& a, const StopOverloadMemo::Inputs& b) {
  return sameBits(a.T, b.T) && sameBits(a.s, b.s) && sameBits(a.q, b.q) && sameBits(a.v, b.v) &&
         a.torqueOnly == b.torqueOnly && a.relaxed == b.relaxed;
}

}  // namespace

// A changed context empties the memo and becomes the current one, so keep must follow a find with
// the same context. The returned pointer refers to a slot that a later keep may overwrite; copy
// the result before that.
const Overload* StopOverloadMemo::find(const Context& context, const Inputs& inputs) {
  if (!sameContext(context, context_)) {
    clear();
    context_ = context;
    return nullptr;
  }
  for (unsigned i = 0; i < count_; ++i) {
    if (sameInputs(entries_[i].inputs, inputs)) {
      ++hits_;
      return &entries_[i].result;
    }
  }
  return nullptr;
}

void StopOverloadMemo::keep(const Inputs& inputs, const Overload& result) {
  entries_[next_] = Entry{inputs, result};
  // The slots form a ring: once all are in use, each new result replaces an earlier one.
  next_ = (next_ + 1) % kEntries;
  if (count_ < kEntries) ++count_;
}

// Spreads the distance from x to each limit over the steps, then holds it between floor and
// ceiling. With limit 10, x 4, 2 steps, floor 1 and ceiling 4, upper is 6 / 2 = 3 and lower is 14
// / 2 = 7, cut to 4 and negated to -4.
Bounds6 rateBounds(const RateBoundModel& model, const Vector6d& x) {
  Bounds6 b;
  for (int i = 0; i < 6; ++i) {
    b.upper[i] = clamp((model.limits[i] - x[i]) / model.steps, model.floors[i], model.ceilings[i]);
    b.lower[i] = -clamp((model.limits[i] + x[i]) / model.steps, model.floors[i], model.ceilings[i]);
  }
  return b;
}

// Equals rateBounds at x = 0 without the floors and ceilings: limit 10 over 2 steps gives -5 and
// 5.
Bounds6 limitsToBounds(const RateBoundModel& model) {
  Bounds6 b;
  for (int i = 0; i < 6; ++i) {
    b.lower[i] = -model.limits[i] / model.steps;
    b.upper[i] = model.limits[i] / model.steps;
  }
  return b;
}

double CalculatePowerOverloadSearchableFunction::evaluate(double s) {
  ++evaluations;
  // Subtracting 1 puts the root where the power ratio just reaches its limit; positive values mean
  // overload. Speeds vary linearly with s and torques quadratically.
  return powerRatio(model, u + qd * s, t0 + t1 * s + t2 * (s * s)) - 1.0;
}

// The joint configuration, dynamics, load parameters and load tables are held by address, so all
// four must outlive the calculator.
TorqueOverloadCalculatorH5::TorqueOverloadCalculatorH5(
    const configuration::IJointConf* jointConf_, const configuration::PayloadData& payload_,
    const Vector6d& appliedTcpWrench_, kinematics::Dynamics* dynamics_, bool stopActive_,
    const dev::safetymode::SafetyStatus& stopStatus_, const LoadParameterSet& loadParameters_,
    const LoadParameterTables& loadTables_, const std::optional<ToolWrenchLimit>& toolWrenchLimit_)
    : jointConf(jointConf_),
      payload(payload_),
      appliedTcpWrench(appliedTcpWrench_),
      dynamics(dynamics_),
      stopActive(stopActive_),
      stopStatus(stopStatus_),
      loadParameters(&loadParameters_),
      loadTables(&loadTables_),
      toolWrenchLimit(toolWrenchLimit_) {}

Vector6d TorqueOverloadCalculatorH5::getTorqueLimits(bool relaxed) const {
  // An active stop takes precedence over relaxed: a torque_max of 100 gives 120 during a stop,
  // otherwise 110 when relaxed and 100 when not.
  const double factor = stopActive ? 1.2 : (relaxed ? 1.1 : 1.0);
  Vector6d l;
  for (int j = 0; j < 6; ++j) l[j] = jointConf->getJoint(j)->torque_max * factor;
  return l;
}

bool TorqueOverloadCalculatorH5::isWrenchCheckedMode(int32_t mode) {
  switch (mode) {
    case 1: case 2: case 3:                                 // normal, reduced, protective stop
    case 5: case 12: case 13: case 14: case 16: case 18:    // safeguard stops
    case 19: case 22: case 23:
    case 6: case 7: case 15: case 20:                       // emergency stops
      return true;
    default:
      return false;
  }
}

Vector6d TorqueOverloadCalculatorH5::torqueHeadroomRatios(const Vector6d& a, const Vector6d& d, const Vector6d& b,
                                                          bool relaxed) const {
  const Vector6d l = getTorqueLimits(relaxed);
  Vector6d r;
  for (int i = 0; i < 6; ++i) {
    const double lo = clamp(b[i] - a[i], -l[i], l[i]);
    const double hi = clamp(b[i] + a[i], -l[i], l[i]);
    // The needed torque d is divided by the room left from b in the direction of d. With limit
    // 100, margin 150 and b = 30, d = 35 has 70 of room and gives 0.5, while d = -35 has -130 and
    // gives about 0.27; both signs yield positive ratios.
    r[i] = d[i] / ((d[i] < 0.0 ? lo : hi) - b[i]);
  }
  return r;
}

Vector6d torqueModelRatios(const TorqueModel& model, const Vector6d& tau, double mass) {
  Vector6d out;
  if (!model.enabled) return out;
  if (const auto* m = std::get_if<PayloadMassTorqueModel>(&model.model)) {
    // The permitted torque grows with payload: offset 20 plus 5 per kilogram at 4 kg allows 40, so
    // a torque of -30 gives 0.75.
    for (int i = 0; i < 6; ++i) out[i] = std::fabs(tau[i]) / (m->offset[i] + m->perKilogram[i] * mass);
    return out;
  }
  const RateBoundModel* rate = nullptr;
  if (const auto* r = std::get_if<RateBoundTorqueModel>(&model.model)) rate = &r->rate;
  if (const auto* r = std::get_if<WindowedRateBoundTorqueModel>(&model.model)) rate = &r->rate;
  // A model of another kind contributes zeros, just as a disabled one does.
  if (rate == nullptr) return out;
  const Bounds6 bounds = rateBounds(*rate, tau);
  for (int i = 0; i < 6; ++i) {
    const double window = std::fabs(tau[i]) / (rate->limits[i] / rate->steps);
    const double bound = tau[i] > 0.0 ? tau[i] / bounds.upper[i] : tau[i] / bounds.lower[i];
    // The stricter of two tests counts. With limit 10, 2 steps, floor 1, ceiling 4 and torque 4,
    // the window gives 4 / 5 = 0.8 and the bound 4 / 3 = 1.33, so 1.33 is kept. A negative torque
    // is divided by the negative lower bound, which keeps the ratio positive.
    out[i] = std::max(window, bound);
  }
  return out;
}

JointOverloads TorqueOverloadCalculatorH5::computeJointOverloads(const math::Q& q, const Vector6d& qd,
                                                                 const Vector6d& qdd, bool torqueOnly,
                                                                 bool skipAccelerationTerm, bool relaxed) {
  JointOverloads out;
  const Vector6d limits = getTorqueLimits(relaxed);
  // The evaluations below share the positions: one set of link transforms.
  const kinematics::Dynamics::LinksHold hold(*dynamics);
  // This path returns signed ratios and ignores skipAccelerationTerm; callers that compare sizes
  // must take magnitudes.
  if (torqueOnly) {
    const Vector6d t = dynamics->getTorques(q, qd, qdd, payload, appliedTcpWrench, true, true);
    for (int j = 0; j < 6; ++j) {
      out.values[j] = t[j] / limits[j];
      out.codes[j] = 2;
    }
    return out;
  }
  const Vector6d accel = skipAccelerationTerm ? Vector6d() : dynamics->getAccelerationRatios(qdd);

  // D: the torques the accelerations need; B: the rest (gravity, speeds,
  // applied wrench).
  Vector6d d;
  Vector6d b;
  dynamics->splitTorques(q, qd, qdd, payload, appliedTcpWrench, true, d, b);
  Vector6d margin;
  // The margin is how far the torque may move from b before the limit cuts in. For limit 100 and b
  // = 30, a factor of 0.2 leaves 20 of room, while the 5 used during a stop leaves the full 70.
  for (int j = 0; j < 6; ++j) margin[j] = (stopActive ? 5.0 : loadParameters->margins[j]) * limits[j];
  const Vector6d torque = torqueHeadroomRatios(margin, d, b, relaxed);
  const Vector6d tau = d + b;
  const Vector6d firstModel = torqueModelRatios(loadParameters->firstTorqueModel, tau, payload.getMass());
  const Vector6d secondModel = torqueModelRatios(loadParameters->secondTorqueModel, tau, payload.getMass());

  double load = 0.0;
  Vector6d wrenchRatio;
  const bool wrenchChecked = isWrenchCheckedMode(stopStatus.safetyMode);
  // The extra dynamics run is made only when one of its two users, the load ratio or an engaged
  // wrench limit, needs the flange wrench.
  if (wrenchChecked && (loadParameters->valid || (toolWrenchLimit && toolWrenchLimit->engaged))) {
    const Vector6d w = flangeWrench(dynamics->computeDynamics(q, qd, qdd, payload, appliedTcpWrench, true, true));
    if (loadParameters->valid) load = loadRatio(*loadTables, w);
    if (toolWrenchLimit && toolWrenchLimit->engaged) {
      // The dynamic part: the wrench beyond what the arm at rest passes on.
      const Vector6d still =
          flangeWrench(dynamics->computeDynamics(q, Vector6d(), Vector6d(), payload, appliedTcpWrench, true, true));
      // The limits apply along the axes of their own frame, so both wrenches are moved there
      // before the comparison.
      const math::Transform3d toLimit = toolWrenchLimit->frame.inverse();
      const Vector6d whole = math::transformWrench(toLimit, w);
      const Vector6d dynamic = math::transformWrench(toLimit, w - still);
      for (int i = 0; i < 6; ++i) {
        const double l = toolWrenchLimit->limits[i];
        // The dynamic part may use half of the limit, the whole wrench all of it. With a limit of
        // 50, a dynamic 20 gives 0.8 and a whole 30 gives 0.6, so 0.8 counts.
        wrenchRatio[i] = std::max(std::fabs(dynamic[i]) / (l / 2.0), std::fabs(whole[i]) / (l / 1.0));
      }
    }
  }

  for (int j = 0; j < 6; ++j) {
    double value = 0.0;
    int32_t code = -1;
    if (torque[j] > 0.0) {
      value = torque[j];
      code = 2;
    }
    const auto consider = [&](double candidate, int32_t source) {
      // Strict, so of equal ratios the source considered first keeps its code. A joint with no
      // positive ratio stays at 0 with code -1.
      if (candidate > value) {
        value = candidate;
        code = source;
      }
    };
    consider(accel[j], 3);
    consider(firstModel[j], 50);
    consider(secondModel[j], 51);
    consider(load, 63);
    // The index of wrenchRatio is a wrench component, not a joint. Pairing them by number still
    // lets the maximum over all six entries find the largest component.
    consider(wrenchRatio[j], 13);
    out.values[j] = value;
    out.codes[j] = code;
  }
  return out;
}

Overload TorqueOverloadCalculatorH5::getWorstJointOverload(const math::Q& q, const Vector6d& qd, const Vector6d& qdd,
                                                           bool torqueOnly, bool skipAccelerationTerm, bool relaxed) {
  const JointOverloads r = computeJointOverloads(q, qd, qdd, torqueOnly, skipAccelerationTerm, relaxed);
  // Magnitudes are needed because torque-only ratios are signed: -0.9 outranks 0.8. Equal
  // magnitudes keep the lower joint.
  Overload worst{std::fabs(r.values[0]), r.codes[0]};
  for (int j = 1; j < 6; ++j)
    if (std::fabs(r.values[j]) > worst.value) worst = Overload{std::fabs(r.values[j]), r.codes[j]};
  return worst;
}

Vector6d TorqueOverloadCalculatorH5::overloadForDeceleration(double d, const math::Q& q, const Vector6d& v,
                                                             bool relaxed) {
  // Here d is the duration of the stop, not a rate: speed 1 and d = 0.5 give an acceleration of
  // -2. It must not be zero.
  return computeJointOverloads(q, v, v * (-1.0 / d), true, false, relaxed).values;
}

// Records the context once, at this call. If the payload, wrench, stop status or wrench limit
// changes afterwards, call it again, or lookups will use the old context. A null memo turns
// storing off.
void TorqueOverloadCalculatorH5::useMemo(StopOverloadMemo* memo_, const void* owner, std::uint64_t loadTag) {
  memo = memo_;
  memoContext = StopOverloadMemo::Context();
  memoContext.owner = owner;
  memoContext.loadTag = loadTag;
  memoContext.mass = payload.getMass();
  memoContext.centerOfGravity = payload.getCenterOfGravity();
  memoContext.inertia = payload.getInertia();
  memoContext.appliedTcpWrench = appliedTcpWrench;
  memoContext.safetyMode = stopStatus.safetyMode;
  memoContext.stopActive = stopActive;
  memoContext.wrenchLimitPresent = toolWrenchLimit.has_value();
  if (toolWrenchLimit) {
    memoContext.wrenchLimitEngaged = toolWrenchLimit->engaged;
    memoContext.wrenchLimitFrame = toolWrenchLimit->frame;
    memoContext.wrenchLimits = toolWrenchLimit->limits;
  }
}

Overload TorqueOverloadCalculatorH5::overloadDuringStop(double T, double s, const math::Q& q, const Vector6d& v,
                                                        bool torqueOnly, bool relaxed) {
  if (memo == nullptr) return evaluateStop(T, s, q, v, torqueOnly, relaxed);
  const StopOverloadMemo::Inputs inputs{T, s, q, v, torqueOnly, relaxed};
  if (const Overload* kept = memo->find(memoContext, inputs)) return *kept;
  const Overload o = evaluateStop(T, s, q, v, torqueOnly, relaxed);
  memo->keep(inputs, o);
  return o;
}

Overload TorqueOverloadCalculatorH5::evaluateStop(double T, double s, const math::Q& q, const Vector6d& v,
                                                  bool torqueOnly, bool relaxed) {
  const double k = (s * s - 1.0) / T;
  const Vector6d a = v * k;
  // Covers a robot at rest and s = 1, where k is 0; neither has a deceleration to rate.
  if (v.norm() == 0.0 || a.norm() == 0.0) return Overload{0.0, -1};
  double sum = 0.0;
  Overload largest{-1.0, -1};
  // The three instants of one stop see one copy of the calibrated links.
  const kinematics::Dynamics::LinksHold hold(*dynamics);
  for (int i = 0; i < 3; ++i) {
    // For s = 0 the three instants are evenly spaced in distance, not in time. With T = 0.4 and v
    // = 1, a is -2.5, the times are 0, 0.117 and 0.4, the speeds 1, 0.707 and 0, and the distances
    // 0, 0.1 and 0.2.
    const double f = std::sqrt(1.0 - i / 2.0);
    const double h = T * (1.0 - f);
    const math::Q position = q + (v * h + a * (0.5 * h * h));
    const Overload o = getWorstJointOverload(position, v * f, a, torqueOnly, false, relaxed);
    sum += o.value;
    if (o.value > largest.value) largest = o;
  }
  // The value is the mean but the code belongs to the worst instant: 0.9, 1.2 and 0.6 return 0.9
  // with the code of the second.
  return Overload{sum / 3.0, largest.code};
}

double TorqueOverloadCalculatorH5::stopOverloadRatio(const math::Q& q, const Vector6d& qd, double stopTime) {
  // Rates a stop to standstill (s = 0) on torque alone with relaxed limits; the reason code is
  // dropped.
  return overloadDuringStop(stopTime, 0.0, q, qd, true, true).value;
}

}  // namespace safety
