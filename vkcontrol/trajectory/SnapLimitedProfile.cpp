/*
 * The constructor plans each side with planSide, fills the remaining distance with a cruise, and
 * records the state at each phase boundary by chaining advance. The getters then look up the phase
 * for a time and evaluate its polynomial from the phase start. Time runs from 0: before it the
 * start state is returned, from the duration on the end state, with no extrapolation.
 */
#include "vkcontrol/trajectory/SnapLimitedProfile.h"

#include <cmath>

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

namespace {

// The phase durations of one side: te (snap), tj (constant jerk), tc
// (constant acceleration), with the jerk lowered where the acceleration
// limit is reached first.
struct Side {
  double S;
  double J;
  double te;
  double tj;
  double tc;
};

// State after h seconds at constant snap.
struct State {
  double p = 0.0;
  double v = 0.0;
  double a = 0.0;
  double j = 0.0;
};

State advance(const State& x, double snap, double h) {
  State r;
  r.j = x.j + snap * h;
  r.a = x.a + x.j * h + snap * h * h / 2.0;
  r.v = x.v + x.a * h + x.j * h * h / 2.0 + snap * h * h * h / 6.0;
  r.p = x.p + x.v * h + x.a * h * h / 2.0 + x.j * h * h * h / 6.0 + snap * h * h * h * h / 24.0;
  return r;
}

Side planSide(double V, double A, double J, double S) {
  Side side{S, J, J / S, 0.0, 0.0};
  // Example with V = 10, A = 4, J = 10, S = 16: J * te = 6.25 exceeds A, so J drops to 8, te to
  // 0.5 and tj to 0.
  if (J * side.te > A + 1e-10) {
    side.J = std::sqrt(S * A);
    side.te = side.J / S;
  }
  const double ah = 0.5 * S * side.te * side.te;
  side.tj = (A - 2.0 * ah) / side.J;
  // Speed gained by snap, constant jerk and snap from rest.
  State x;
  x = advance(x, S, side.te);
  x = advance(x, 0.0, side.tj);
  x = advance(x, -S, side.te);
  // The three closing phases mirror these and gain the same B, so constant acceleration must
  // supply V - 2B. In the example B = 2 and tc = (10 - 4) / 4 = 1.5.
  const double B = x.v;
  if (V - 2.0 * B < 0.0)
    throw runtime_exception::unknownRuntimeErrorException("SnapLimitedProfile: Constant acceleration segment missing.");
  side.tc = (V - 2.0 * B) / A;
  return side;
}

}  // namespace

SnapLimitedProfile::SnapLimitedProfile(double D, double V, double Aa, double Ad, double Ja, double Jd, double Sa,
                                       double Sd) {
  s_ = {Sa, 0.0, -Sa, 0.0, -Sa, 0.0, Sa, 0.0, -Sd, 0.0, Sd, 0.0, Sd, 0.0, -Sd, 0.0};
  const Side acc = planSide(V, Aa, Ja, Sa);
  const Side dec = planSide(V, Ad, Jd, Sd);
  const double accDurations[7] = {acc.te, acc.tj, acc.te, acc.tc, acc.te, acc.tj, acc.te};
  const double decDurations[7] = {dec.te, dec.tj, dec.te, dec.tc, dec.te, dec.tj, dec.te};

  State x;
  double durations[kPhases];
  for (int i = 0; i < 7; ++i) durations[i] = accDurations[i];
  // A zero cruise in the first pass makes x.p the distance of the two sides alone. With the
  // example on both sides that is 35, so D = 50 leaves a cruise of 1.5 s.
  durations[7] = 0.0;
  for (int i = 0; i < 7; ++i) durations[8 + i] = decDurations[i];
  // Distance covered without the cruise.
  for (int i = 0; i < kPhases; ++i) x = advance(x, s_[i], durations[i]);
  const double cruise = (D - x.p) / V;
  if (cruise < -1e-10)
    throw runtime_exception::unknownRuntimeErrorException("SnapLimitedProfile: Constant velocity segment missing.");
  // A shortfall within the tolerance becomes a zero-length cruise, so t_ does not step back here.
  durations[7] = cruise > 0.0 ? cruise : 0.0;

  State state;
  for (int i = 0; i < kPhases; ++i) {
    p_[i] = state.p;
    v_[i] = state.v;
    a_[i] = state.a;
    j_[i] = state.j;
    t_[i + 1] = t_[i] + durations[i];
    state = advance(state, s_[i], durations[i]);
  }
  // The requested distance replaces the summed one, so the end position carries no rounding error.
  p_[kPhases] = D;
  v_[kPhases] = state.v;
  a_[kPhases] = state.a;
  j_[kPhases] = state.j;
}

// A phase of zero length is passed over because its two boundaries are equal. kPhases means at or
// after the end.
int SnapLimitedProfile::phaseAt(double t) const {
  for (int k = 0; k < kPhases; ++k)
    if (t < t_[k + 1]) return k;
  return kPhases;
}

double SnapLimitedProfile::getPos(double t) const {
  if (t < t_[0]) return p_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return p_[kPhases];
  const double u = t - t_[k];
  return p_[k] + v_[k] * u + a_[k] * u * u / 2.0 + j_[k] * u * u * u / 6.0 + s_[k] * u * u * u * u / 24.0;
}

double SnapLimitedProfile::getVel(double t) const {
  if (t < t_[0]) return v_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return v_[kPhases];
  const double u = t - t_[k];
  return v_[k] + a_[k] * u + j_[k] * u * u / 2.0 + s_[k] * u * u * u / 6.0;
}

double SnapLimitedProfile::getAcc(double t) const {
  if (t < t_[0]) return a_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return a_[kPhases];
  const double u = t - t_[k];
  return a_[k] + j_[k] * u + s_[k] * u * u / 2.0;
}

double SnapLimitedProfile::getJerk(double t) const {
  if (t < t_[0]) return j_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return j_[kPhases];
  return j_[k] + s_[k] * (t - t_[k]);
}

int SnapLimitedProfile::getPhase(double t) const { return t < t_[1] ? 0 : phaseAt(t); }

double SnapLimitedProfile::getTimeFromPos(double) const {
  throw runtime_exception::unknownRuntimeErrorException("SnapLimitedProfile does not support getTimeFromPos()");
}

}  // namespace trajectory
