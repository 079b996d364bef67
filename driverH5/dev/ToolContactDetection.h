#pragma once
// dev::toolcontactdetection::ToolContactDetection: whether the tool has just
// run into something while moving in a given direction, and how many control
// cycles ago the contact began.
//
// Once per control cycle the device feeds it the wrench of the tool's
// force/torque sensor, the tool acceleration and the payload mass. Each
// update keeps, per component, a window of the last W samples (their mean is
// the reference of the next sample) and pushes one record of sample,
// deviation from that mean and mean into a history of N records (one second
// at 500 Hz). detect looks for three patterns along the direction:
//   case A: a sudden rise of the (negated) acceleration with a force drop at
//           least in proportion;
//   case B: a short, sharp force dip below the span before it that the
//           acceleration does not explain;
//   case C: over half a second the mean force falls steadily while the mean
//           acceleration does not explain it.
// SI units throughout. The storage is created at the first update; later
// updates and queries allocate nothing. No locks: the device's receive step
// and the script query both run on the control-cycle thread.

#include <array>
#include <cstddef>
#include <utility>

#include "utility/CircularBuffer.h"

namespace dev {
namespace toolcontactdetection {

struct WrenchRecord {
  std::array<double, 6> wrench{};
  std::array<double, 6> deviation{};
  std::array<double, 6> mean{};
};

struct AccelerationRecord {
  std::array<double, 3> acceleration{};
  std::array<double, 3> deviation{};
  std::array<double, 3> mean{};
};

class ToolContactDetection {
 public:
  using Vector3 = std::array<double, 3>;
  using Vector6 = std::array<double, 6>;

  static constexpr unsigned kDefaultWindow = 128;
  static constexpr unsigned kDefaultHistory = 500;

  // window W, history N (cycles per second); the recent span is W / 2.
  ToolContactDetection(unsigned window = kDefaultWindow, unsigned history = kDefaultHistory);
  virtual ~ToolContactDetection();
  ToolContactDetection(const ToolContactDetection&) = delete;
  ToolContactDetection& operator=(const ToolContactDetection&) = delete;

  void update(const Vector6& wrench, const Vector3& acceleration, double payloadMass);
  // 0: no contact. With a given direction: the number of cycles back to the
  // record at which the contact began (at least 1); with an automatically
  // chosen direction (|direction| < 0.001): 1.
  int detect(const Vector3& direction, double forceThreshold, bool useThreshold) const;

  // The checks (false or 0 before the first update); d a unit vector.
  bool detectCaseA(const Vector3& d, unsigned count) const;
  bool detectCaseB(const Vector3& d, unsigned count) const;
  bool detectCaseC(const Vector3& d, unsigned count) const;
  bool isForceStepAbove(const Vector3& d, double threshold, unsigned i) const;
  int findStartByDeviation(const Vector3& d, double threshold, bool useThreshold) const;
  int findStartByMean(const Vector3& d, double threshold, bool useThreshold) const;
  std::pair<double, double> forceDeviationRange(const Vector3& d, unsigned first) const;

  bool hasHistory() const { return started_; }
  double getPayloadMass() const { return mass_; }
  unsigned getWindow() const { return window_; }
  unsigned getHistory() const { return history_; }
  unsigned getRecentSpan() const { return recent_; }

 private:
  // Record i of a history: pushed i updates before the newest (modulo N).
  const WrenchRecord& wrenchRecord(unsigned i) const;
  const AccelerationRecord& accelerationRecord(unsigned i) const;
  unsigned span() const { return history_ < recent_ ? history_ : recent_; }

  const unsigned window_;
  const unsigned history_;
  const unsigned recent_;
  double mass_ = 0.0;
  bool started_ = false;
  // The windows of the six wrench and the three acceleration components,
  // one record per sample, so that their means are summed side by side.
  struct WindowSample {
    double values[9];
  };
  utility::CircularBuffer<WindowSample> windows_;
  utility::CircularBuffer<WrenchRecord> wrenchHistory_;
  utility::CircularBuffer<AccelerationRecord> accelerationHistory_;
};

}  // namespace toolcontactdetection
}  // namespace dev
