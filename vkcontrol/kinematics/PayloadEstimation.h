#pragma once
// Payload estimation: the mass and centre of gravity of the load on the tool
// flange, fitted to a few force/torque samples taken at different sensor
// orientations. The fit is an exhaustive coarse-to-fine grid search on
// residuals of sample differences, so a constant offset of the sensor cancels.
// Runs outside the control cycle (script worker or client command thread).

#include <iosfwd>
#include <utility>
#include <vector>

#include "math/FixedVector.h"
#include "math/Transform3d.h"

namespace kinematics {

// The samples of one estimation: the sensor pose of each sample (only the
// rotation is used), the measured wrench of each sample in the sensor frame
// (force N, then torque Nm) and the gravity vector in base coordinates.
class PayloadEstimationData {
 public:
  PayloadEstimationData(const std::vector<math::Transform3d>& poses, const std::vector<math::Vector6d>& wrenches,
                        const math::Vector3d& gravity)
      : poses(poses), wrenches(wrenches), gravity(gravity) {}
  virtual ~PayloadEstimationData() = default;

  // Poses and wrenches non-empty and equally many, gravity not zero, and the
  // orientations distinct.
  bool isValid() const;
  // Every ordered pair of samples has rotation vectors more than (pi/2)/N
  // apart (N samples).
  bool hasDistinctOrientations() const;
  bool hasDistinctRotations() const { return hasDistinctOrientations(); }

  std::vector<math::Transform3d> poses;
  std::vector<math::Vector6d> wrenches;
  math::Vector3d gravity;
};

class PayloadEstimationResult {
 public:
  PayloadEstimationResult() = default;
  PayloadEstimationResult(bool success_, double mass_, double massError_, const math::Vector3d& cog_,
                          double cogError_)
      : success(success_), mass(mass_), massError(massError_), centerOfGravity(cog_), centerOfGravityError(cogError_) {}
  virtual ~PayloadEstimationResult() = default;

  bool isSuccces() const { return success; }
  bool isSuccess() const { return success; }

  bool success = false;
  double mass = 0.0;
  double massError = 0.0;
  math::Vector3d centerOfGravity;  // m, sensor frame
  double centerOfGravityError = 0.0;
};

class PayloadEstimation {
 public:
  // Model triples of the residual: the first three (force) or the last three
  // (torque) components of each sample's wrench are compared with them.
  struct Forces {
    std::vector<math::Vector3d> values;
  };
  struct Torques {
    std::vector<math::Vector3d> values;
  };

  // Each pose multiplied on the right by tcp^-1 (TCP poses become flange
  // poses).
  static std::vector<math::Transform3d> toSensorFrames(const std::vector<math::Transform3d>& poses,
                                                       const math::Transform3d& tcp);
  // Wrench i with both halves rotated by R_i^T, R_i the rotation of frame i.
  // One entry per frame that has a wrench: with fewer wrenches than frames
  // the list is shorter than the frames, and the data built from it is not
  // valid.
  static std::vector<math::Vector6d> toSensorWrenches(const std::vector<math::Transform3d>& frames,
                                                      const std::vector<math::Vector6d>& wrenches);
  static std::vector<math::Vector6d> toSensorPoses(const std::vector<math::Transform3d>& frames,
                                                   const std::vector<math::Vector6d>& wrenches) {
    return toSensorWrenches(frames, wrenches);
  }

  // Sum over sample pairs i < j of |(m_j - m_i) - (p_j - p_i)|^2, m measured,
  // p model; 0 (with an error line when the counts differ) otherwise.
  static double calcSquaredSum(const Forces& model, const PayloadEstimationData& data);
  static double calcSquaredSum(const Torques& model, const PayloadEstimationData& data);

  // One mass pass: centre + i * step, i = -10..10, negative masses skipped;
  // (best mass, its residual), the first minimum winning.
  static std::pair<double, double> estimateMass(double centre, double step, const PayloadEstimationData& data);
  // One centre-of-gravity pass over centre + step * (i, j, k), each -10..10.
  static std::pair<math::Vector3d, double> estimateCenterOfGravity(const math::Vector3d& centre, double step,
                                                                   double mass, const PayloadEstimationData& data);
  // Three mass passes (steps 1, 0.1, 0.01 from 10 kg), then, from 0.1 kg on,
  // three centre-of-gravity passes (steps 0.1, 0.01, 0.001 from the origin).
  // The search reaches at most 21.1 kg and 1.11 m per coordinate: a result
  // at that edge is kept but reported as no success, since the true value
  // may lie beyond it; so is the result of a single sample.
  static PayloadEstimationResult estimatePayload(const PayloadEstimationData& data);

  static constexpr double kMaxReachableMass = 21.1;
  static constexpr double kMaxReachableCoordinate = 1.11;
};

std::ostream& operator<<(std::ostream& os, const PayloadEstimationData& data);
std::ostream& operator<<(std::ostream& os, const PayloadEstimationResult& result);

}  // namespace kinematics
