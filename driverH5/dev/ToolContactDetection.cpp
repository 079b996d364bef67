/*
 * Detects a contact of the tool from the way force and acceleration leave their own recent
 * averages. Each update compares the new sample with the mean of the window before it and stores
 * value, mean and deviation in two histories, where index 0 is the newest. detect only reads these
 * histories: it projects them onto a direction d and tries case A, then B, then C, in which
 * contact shows as a force falling along d. Its result is 0 for no contact, otherwise a 1-based
 * number of records back to the start of the contact.
 */
#include "driverH5/dev/ToolContactDetection.h"

#include <algorithm>
#include <cmath>

#include "utility/Log.h"

namespace dev {
namespace toolcontactdetection {

namespace {

using Vector3 = ToolContactDetection::Vector3;

// Signed length of v along the unit vector d.
double along(const double* v, const Vector3& d) { return v[0] * d[0] + v[1] * d[1] + v[2] * d[2]; }

double norm(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The mean of each of the nine components over the window. Each component's
// values are added oldest first, in their own sum; the nine sums advance
// side by side, so that they do not wait for one another.
template <class Window>
void windowMeans(const Window& window, double (&means)[9]) {
  const size_t n = window.size();
  if (n == 0) {
    for (double& m : means) m = 0.0;
    return;
  }
  // Summed afresh on each call, so rounding errors do not build up from one update to the next.
  double sums[9] = {};
  window.forEachOldestFirst([&sums](const auto& sample) {
    // Unrolled whole, so that the sums stay in registers.
#pragma GCC unroll 9
    for (int k = 0; k < 9; ++k) sums[k] += sample.values[k];
  });
  for (int k = 0; k < 9; ++k) means[k] = sums[k] / static_cast<double>(n);
}

}  // namespace

ToolContactDetection::ToolContactDetection(unsigned window, unsigned history)
    : window_(window), history_(history), recent_(window / 2) {}

ToolContactDetection::~ToolContactDetection() = default;

// The index wraps: with a history of 300, index 300 is the newest record again. history_ must not
// be 0 here, which callers make sure of by testing started_ first.
const WrenchRecord& ToolContactDetection::wrenchRecord(unsigned i) const {
  return wrenchHistory_.fromNewest(i % history_);
}

const AccelerationRecord& ToolContactDetection::accelerationRecord(unsigned i) const {
  return accelerationHistory_.fromNewest(i % history_);
}

void ToolContactDetection::update(const Vector6& wrench, const Vector3& acceleration, double payloadMass) {
  // The histories hold the negated acceleration, so a positive value along d in the cases below
  // means an input acceleration against d.
  const Vector3 a{-acceleration[0], -acceleration[1], -acceleration[2]};
  const bool first = !started_;
  WindowSample sample;
  for (int k = 0; k < 6; ++k) sample.values[k] = wrench[k];
  for (int k = 0; k < 3; ++k) sample.values[6 + k] = a[k];
  if (first) windows_ = utility::CircularBuffer<WindowSample>(window_, sample);
  mass_ = payloadMass;

  // The means of the window before this sample joins it.
  double means[9];
  windowMeans(windows_, means);
  windows_.push(sample);
  WrenchRecord w;
  for (int k = 0; k < 6; ++k) {
    w.mean[k] = means[k];
    w.wrench[k] = wrench[k];
    // Example: a mean of -1 and a new force of -6 give -5. Had the sample already joined a window
    // of 4, the mean would be -2.25 and the deviation only -3.75.
    w.deviation[k] = wrench[k] - w.mean[k];
  }
  AccelerationRecord r;
  for (int k = 0; k < 3; ++k) {
    r.mean[k] = means[6 + k];
    r.acceleration[k] = a[k];
    r.deviation[k] = a[k] - r.mean[k];
  }

  if (first) {
    wrenchHistory_ = utility::CircularBuffer<WrenchRecord>(history_, w);
    accelerationHistory_ = utility::CircularBuffer<AccelerationRecord>(history_, r);
    // Without history records there is nothing to compare: detect stays 0.
    started_ = history_ > 0;
  }
  wrenchHistory_.push(w);
  accelerationHistory_.push(r);
}

// Compares the force of record i with the mean stored one record earlier. Example: mean -1, force
// -9 and threshold 5 give 8 > 5, so true. A force rising along d never passes a positive
// threshold.
bool ToolContactDetection::isForceStepAbove(const Vector3& d, double threshold, unsigned i) const {
  if (!started_) return false;
  return threshold < along(wrenchRecord(i + 1).mean.data(), d) - along(wrenchRecord(i).wrench.data(), d);
}

// Walks back from the newest record to where the contact began. With a threshold, steps above it
// at records 0, 1 and 2 but not at 3 give 4. The fallback is 1, not 0, because 0 means no contact
// to the caller of detect.
int ToolContactDetection::findStartByDeviation(const Vector3& d, double threshold, bool useThreshold) const {
  if (history_ == 0 || !started_) return 1;
  if (useThreshold) {
    for (unsigned i = 0; i < history_; ++i)
      if (!isForceStepAbove(d, threshold, i)) return static_cast<int>(i) + 1;
    return 1;
  }
  // Without a threshold, the start is the first record for which fewer than two of the six records
  // before it have a larger deviation along d, that is, where the force was not yet falling.
  for (unsigned j = 0; j < history_; ++j) {
    const double c = along(wrenchRecord(j).deviation.data(), d);
    int count = 0;
    for (unsigned k = j + 1; k <= j + 6 && count < 2; ++k)
      if (along(wrenchRecord(k).deviation.data(), d) > c) ++count;
    if (count < 2) return static_cast<int>(j) + 1;
  }
  return 1;
}

int ToolContactDetection::findStartByMean(const Vector3& d, double threshold, bool useThreshold) const {
  if (history_ == 0 || !started_) return 1;
  if (useThreshold) {
    for (unsigned i = 0; i < history_; ++i)
      if (!isForceStepAbove(d, threshold, i)) return static_cast<int>(i) + 1;
    return 1;
  }
  // Looks for the last force that was still above its mean: if records 0 to 3 lie at or below it
  // and record 4 above, the result is 5.
  for (unsigned i = 1; i <= history_; ++i) {
    const WrenchRecord& r = wrenchRecord(i - 1);
    if (along(r.wrench.data(), d) > along(r.mean.data(), d)) return static_cast<int>(i);
  }
  return 1;
}

// Covers the records from first up to span() - 1. If first is already at or past that end, both
// limits are the deviation of record first alone.
std::pair<double, double> ToolContactDetection::forceDeviationRange(const Vector3& d, unsigned first) const {
  if (!started_) return {0.0, 0.0};
  double lo = along(wrenchRecord(first).deviation.data(), d);
  double hi = lo;
  for (unsigned j = first + 1; j < span(); ++j) {
    const double v = along(wrenchRecord(j).deviation.data(), d);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return {lo, hi};
}

// A sharp jerk: each of the newest count records has to pass all three tests. The comparison
// values start at count + 1, so the record just before the tested ones belongs to neither group.
bool ToolContactDetection::detectCaseA(const Vector3& d, unsigned count) const {
  if (!started_) return false;
  const double fMin = forceDeviationRange(d, count + 1).first;
  double aMax = along(accelerationRecord(count + 1).deviation.data(), d);
  for (unsigned j = count + 2; j < span(); ++j) aMax = std::max(aMax, along(accelerationRecord(j).deviation.data(), d));
  for (unsigned i = 0; i < count; ++i) {
    const double g = along(accelerationRecord(i).deviation.data(), d);
    const double t = along(wrenchRecord(i).deviation.data(), d);
    if (!(g > std::max(0.5, aMax + 0.5))) return false;
    // Example with mass 2, g = 1 and fMin = -0.5: the limit is min(-2, -0.7) = -2, so a force
    // deviation of -3 passes.
    if (!(t < std::min(-g * mass_, fMin - 0.2))) return false;
    // Decides for masses below 1: with mass 0.5 and g = 1 the line above is content with -0.8,
    // this one asks for -1 or less. g is above 0.5 here, so the division is defined.
    if (!(t / g <= -1.0)) return false;
  }
  utility::log(utility::LOG_INFO, "Tool Contact Detected: Case A");
  return true;
}

// A force drop too large for the acceleration seen. Hits need not follow one another; with count
// 4, any three of the four newest records are enough.
bool ToolContactDetection::detectCaseB(const Vector3& d, unsigned count) const {
  if (!started_ || count == 0) return false;
  const double fMin = forceDeviationRange(d, 2 * count).first;
  double m = 0.0;
  for (unsigned j = 0; j < std::max(span(), 1u); ++j)
    m = std::max(m, std::fabs(along(accelerationRecord(j).deviation.data(), d)));
  const unsigned needed = static_cast<unsigned>(0.75 * count);
  // At least 1, so that a small or zero payload mass does not shrink the force limit to nothing.
  // With m = 0.2 and mass 3 the limit is -2 * 0.5 * 3 = -3.
  const double massFactor = std::max(1.0, mass_);
  unsigned hits = 0;
  for (unsigned k = 0; k < count; ++k) {
    const double t = along(wrenchRecord(k).deviation.data(), d);
    const double p =
        std::min(along(wrenchRecord(k + 1).deviation.data(), d), along(wrenchRecord(k + 2).deviation.data(), d));
    const double g = along(accelerationRecord(k).deviation.data(), d);
    // For a small g the quotient would be huge or undefined; 0 lets the ratio test below pass.
    const double q = std::fabs(g) > 0.15 ? t / g : 0.0;
    if (!(t < std::min({p - 0.01, fMin - 0.1, -2.0 * std::max(0.5, m) * massFactor}))) continue;
    if (!(fMin > p - 0.01)) continue;
    if (!(q < std::max(1.0, 0.5 * mass_))) continue;
    int above = 0;
    for (unsigned r = k + 1; r <= k + 6; ++r)
      if (along(wrenchRecord(r).deviation.data(), d) > t) ++above;
    if (above < 2) continue;
    ++hits;
    if (hits >= needed) {
      utility::log(utility::LOG_INFO, "Tool Contact Detected: Case B");
      return true;
    }
  }
  return false;
}

// A slow build-up, seen in the window means of three records 125 apart. With count 25 the indices
// reach 274, so a history shorter than 275 wraps round to newer records.
bool ToolContactDetection::detectCaseC(const Vector3& d, unsigned count) const {
  if (!started_ || count == 0) return false;
  // Truncated: 0.75 * 25 = 18.75 asks for 18 hits.
  const unsigned needed = static_cast<unsigned>(0.75 * count);
  const double massFactor = std::max(1.0, mass_);
  unsigned hits = 0;
  for (unsigned k = 0; k < count; ++k) {
    const WrenchRecord& wNew = wrenchRecord(k);
    const WrenchRecord& wMid = wrenchRecord(k + 125);
    const WrenchRecord& wOld = wrenchRecord(k + 250);
    const AccelerationRecord& aNew = accelerationRecord(k);
    const AccelerationRecord& aMid = accelerationRecord(k + 125);
    const AccelerationRecord& aOld = accelerationRecord(k + 250);
    const double eNew = along(wNew.mean.data(), d);
    const double eMid = along(wMid.mean.data(), d);
    const double eOld = along(wOld.mean.data(), d);
    const double fNew = along(aNew.mean.data(), d);
    const double fMid = along(aMid.mean.data(), d);
    const double fOld = along(aOld.mean.data(), d);
    const double s = eNew - eOld;
    const double g = fNew - fOld;
    // The drop demanded grows with the change in acceleration: g = 0.05 and mass 2 give -2.2 *
    // 0.15 * 2 = -0.66. For g below -0.1 this turns positive and the fixed -0.2 decides.
    const double x = -2.2 * (0.1 + g) * massFactor;
    if (!(s < std::min(-0.2, x))) continue;
    if (!(std::fabs(g) <= 0.01 || s / g < std::max(1.0, 0.5 * mass_))) continue;
    if (!(eNew < eMid && eMid < eOld)) continue;
    // The mean acceleration has to rise through all three records or stay nearly level.
    if (!((fNew > fMid && fMid > fOld) || (std::fabs(fNew - fOld) < 0.01 && std::fabs(fNew - fMid) < 0.005))) continue;
    if (!(along(wNew.wrench.data(), d) < eNew)) continue;
    if (!(std::fabs(along(wNew.deviation.data(), d)) > 2.0 * std::fabs(along(wOld.deviation.data(), d)))) continue;
    ++hits;
    if (hits >= needed) {
      utility::log(utility::LOG_INFO, "Tool Contact Detected: Case C");
      return true;
    }
  }
  return false;
}

// Needs an update first. A direction shorter than 0.001 is replaced by an automatic one, for which
// the result is only 0 or 1, without a search for the start.
int ToolContactDetection::detect(const Vector3& direction, double forceThreshold, bool useThreshold) const {
  if (!started_) return 0;
  const double rNorm = norm(direction);
  if (rNorm < 0.001) {
    const WrenchRecord& newest = wrenchRecord(0);
    const Vector3 g{newest.deviation[0], newest.deviation[1], newest.deviation[2]};
    const double gNorm = norm(g);
    if (gNorm > 1e-5) {
      // Automatic direction: against the newest force deviation.
      const Vector3 d{-g[0] / gNorm, -g[1] / gNorm, -g[2] / gNorm};
      if (useThreshold && !isForceStepAbove(d, forceThreshold, 0)) return 0;
      // The newest deviation is always negative along a direction derived from it, and here case A
      // has to hold for the record before it too.
      if (detectCaseA(d, 2)) {
        // The result is already settled; this call can only add the log line of case C.
        detectCaseC(d, 25);
        return 1;
      }
      if (detectCaseB(d, 4)) {
        detectCaseC(d, 25);
        return 1;
      }
      return detectCaseC(d, 25) ? 1 : 0;
    }
    // An exact zero cannot be normalised. A tiny non-zero direction goes on: (0.0005, 0, 0)
    // becomes (1, 0, 0).
    if (direction[0] == 0.0 && direction[1] == 0.0 && direction[2] == 0.0) return 0;
  }
  const Vector3 d{direction[0] / rNorm, direction[1] / rNorm, direction[2] / rNorm};
  if (useThreshold && !isForceStepAbove(d, forceThreshold, 0)) return 0;
  if (detectCaseA(d, 1)) {
    detectCaseC(d, 25);
    return findStartByDeviation(d, forceThreshold, useThreshold);
  }
  // Both cases run, and may log, before either is used. If both hold, B decides how the start is
  // searched.
  const bool caseB = detectCaseB(d, 4);
  const bool caseC = detectCaseC(d, 25);
  if (caseB) return findStartByDeviation(d, forceThreshold, useThreshold);
  if (caseC) return findStartByMean(d, forceThreshold, useThreshold);
  return 0;
}

}  // namespace toolcontactdetection
}  // namespace dev
