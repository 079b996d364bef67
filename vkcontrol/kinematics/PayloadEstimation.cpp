/*
 * Fits a mass and then a centre of gravity to force/torque samples by trying grids of candidates
 * and keeping the one with the smallest residual. Each candidate is turned into the force or
 * torque that gravity would cause in each sensor frame, and the residual compares differences
 * between samples instead of absolute readings. The mass search runs first because the torque
 * model needs its result. Each pass is centred on the winner of the pass before with a step ten
 * times finer, and the final values decide whether the result counts as a success.
 */
#include "vkcontrol/kinematics/PayloadEstimation.h"

#include <cmath>
#include <cstddef>
#include <ios>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"

namespace kinematics {

namespace {

// Starting value of each search and the mark for "nothing scored": a candidate replaces it only
// with a smaller residual, which an infinite or NaN residual never is.
constexpr double kWorstResidual = std::numeric_limits<double>::max();
constexpr double kPi = 3.14159265358979323846;

// Works on pairs so that a constant sensor offset drops out: if both readings are 5 N too high on
// an axis, mj - mi is unchanged. Four samples give six pairs. The torque flag picks which half of
// the wrench is compared, so the model must hold the same quantity, one triple per sample and in
// the same order.
template <class Triples>
double squaredSum(const Triples& model, const PayloadEstimationData& data, bool torque) {
  const std::vector<math::Vector3d>& p = model.values;
  const std::size_t n = data.wrenches.size();
  if (n == 0 || p.size() != n) {
    // Two empty lists return 0 without a log line; only a real mismatch is reported.
    if (!p.empty() || n != 0)
      utility::log(utility::LOG_ERROR, "PayloadEstimation::calcSquaredSum() - vector sizes do not match");
    return 0.0;
  }
  if (n == 1) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const math::Vector3d mi = torque ? data.wrenches[i].getRotation() : data.wrenches[i].getTranslation();
    for (std::size_t j = i + 1; j < n; ++j) {
      const math::Vector3d mj = torque ? data.wrenches[j].getRotation() : data.wrenches[j].getTranslation();
      const math::Vector3d d = (mj - mi) - (p[j] - p[i]);
      sum += d.dot(d);
    }
  }
  return sum;
}

// The gravity vector in each sample's sensor frame.
std::vector<math::Vector3d> gravityInSensorFrames(const PayloadEstimationData& data) {
  std::vector<math::Vector3d> g;
  g.reserve(data.poses.size());
  // The pose rotation takes sensor axes to base axes, so its transpose brings the base gravity
  // vector into the sensor frame. The order of the poses is kept, because entry j is later
  // compared with wrench j.
  for (const math::Transform3d& pose : data.poses) g.push_back(pose.rotation.transpose() * data.gravity);
  return g;
}

// Writes "[a, b, c]" with the decimal point always shown; the stream's flags
// are restored afterwards.
template <class V>
void writeVector(std::ostream& os, const V& v) {
  const std::ios_base::fmtflags flags = os.flags();
  os << std::showpoint << '[';
  for (unsigned i = 0; i < v.size(); ++i) {
    if (i != 0) os << ", ";
    os << v[i];
  }
  os << ']';
  os.flags(flags);
}

}  // namespace

bool PayloadEstimationData::isValid() const {
  return !poses.empty() && !wrenches.empty() && poses.size() == wrenches.size() && gravity.norm() > 0.0 &&
         hasDistinctOrientations();
}

bool PayloadEstimationData::hasDistinctOrientations() const {
  const std::size_t n = poses.size();
  if (n == 0) return true;
  // The required spacing shrinks as samples are added: 4 samples need more than about 0.39 rad
  // (22.5 degrees) between rotation vectors, 2 samples about 0.79 rad. The empty case has returned
  // already, so n is not zero here.
  const double threshold = (kPi / 2.0) / static_cast<double>(n);
  std::vector<math::Vector3d> r;
  r.reserve(n);
  try {
    for (const math::Transform3d& pose : poses) r.push_back(math::rotationMatrixToRotationVector(pose.rotation));
  } catch (const std::invalid_argument&) {
    return false;  // a rotation with NaN entries has no rotation vector
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (i != j && !((r[i] - r[j]).norm() > threshold)) return false;
  return true;
}

std::vector<math::Transform3d> PayloadEstimation::toSensorFrames(const std::vector<math::Transform3d>& poses,
                                                                 const math::Transform3d& tcp) {
  const math::Transform3d inverse = tcp.inverse();
  std::vector<math::Transform3d> frames;
  frames.reserve(poses.size());
  for (const math::Transform3d& pose : poses) frames.push_back(pose * inverse);
  return frames;
}

std::vector<math::Vector6d> PayloadEstimation::toSensorWrenches(const std::vector<math::Transform3d>& frames,
                                                                const std::vector<math::Vector6d>& wrenches) {
  // Stopping at the shorter list keeps both indices in range. Five frames with four wrenches give
  // four results, and the unequal counts then make isValid() return false.
  const std::size_t n = frames.size() < wrenches.size() ? frames.size() : wrenches.size();
  std::vector<math::Vector6d> result;
  result.reserve(n);
  for (std::size_t i = 0; i < n; ++i) result.push_back(math::rotateVector6(frames[i].rotation.transpose(), wrenches[i]));
  return result;
}

double PayloadEstimation::calcSquaredSum(const Forces& model, const PayloadEstimationData& data) {
  return squaredSum(model, data, false);
}

double PayloadEstimation::calcSquaredSum(const Torques& model, const PayloadEstimationData& data) {
  return squaredSum(model, data, true);
}

std::pair<double, double> PayloadEstimation::estimateMass(double centre, double step,
                                                          const PayloadEstimationData& data) {
  const std::vector<math::Vector3d> g = gravityInSensorFrames(data);
  Forces model;
  model.values.resize(g.size());
  std::pair<double, double> best(0.0, kWorstResidual);
  // Candidates are counted in whole steps from the centre, so rounding does not build up over the
  // pass. Around 0 kg the negative half is skipped, leaving 11 of the 21 candidates.
  for (int i = -10; i <= 10; ++i) {
    const double mass = centre + i * step;
    if (mass < 0.0) continue;
    for (std::size_t j = 0; j < g.size(); ++j) model.values[j] = g[j] * mass;
    const double residual = calcSquaredSum(model, data);
    // The strict comparison keeps the earlier candidate on a tie. If no candidate gets a finite
    // residual, 0 kg with kWorstResidual is returned, which estimatePayload() turns into a
    // failure.
    if (residual < best.second) best = {mass, residual};
  }
  return best;
}

std::pair<math::Vector3d, double> PayloadEstimation::estimateCenterOfGravity(const math::Vector3d& centre,
                                                                             double step, double mass,
                                                                             const PayloadEstimationData& data) {
  const std::vector<math::Vector3d> g = gravityInSensorFrames(data);
  Torques model;
  model.values.resize(g.size());
  std::pair<math::Vector3d, double> best(math::Vector3d(), kWorstResidual);
  // One pass scores 21 * 21 * 21 = 9261 candidates, each over all sample pairs, so the cost grows
  // with the square of the sample count.
  for (int i = -10; i <= 10; ++i)
    for (int j = -10; j <= 10; ++j)
      for (int k = -10; k <= 10; ++k) {
        const math::Vector3d candidate = centre + math::Vector3d(i * step, j * step, k * step);
        // Torque of the weight acting at the candidate point. The part of the candidate parallel
        // to g[l] adds nothing to the cross product, so a single orientation cannot fix all three
        // coordinates.
        for (std::size_t l = 0; l < g.size(); ++l) model.values[l] = math::cross(candidate, g[l]) * mass;
        const double residual = calcSquaredSum(model, data);
        if (residual < best.second) best = {candidate, residual};
      }
  return best;
}

PayloadEstimationResult PayloadEstimation::estimatePayload(const PayloadEstimationData& data) {
  if (!data.isValid()) {
    utility::log(utility::LOG_ERROR, "estimatePayload() - input data was not valid");
    return PayloadEstimationResult(false, 0.0, kWorstResidual, math::Vector3d(), kWorstResidual);
  }
  std::pair<double, double> mass(10.0, 0.0);
  // Each pass spans ten steps either way, enough to cover the rounding of the pass before. With
  // ideal samples of a 3.27 kg load the passes give 3, then 3.3, then 3.27.
  for (double step : {1.0, 0.1, 0.01}) mass = estimateMass(mass.first, step, data);

  std::pair<math::Vector3d, double> cog(math::Vector3d(), 0.0);
  // Below 0.1 kg the search is skipped and the centre of gravity stays at the origin with error 0;
  // this alone does not make the result a failure.
  if (!(mass.first < 0.1))
    for (double step : {0.1, 0.01, 0.001}) cog = estimateCenterOfGravity(cog.first, step, mass.first, data);

  // Judged on the final values only: an intermediate pass at its edge (an
  // empty flange, 20.3 kg) is refined by the next pass. Half the finest step
  // separates the edge from the nearest value inside it. One sample has no
  // pair to compare: every candidate has residual 0 and the first (0 kg)
  // stands, which is no estimate either.
  // Non-finite readings give no finite residual, so no candidate was scored.
  bool success = data.poses.size() >= 2 && mass.second < kWorstResidual && mass.first < kMaxReachableMass - 0.005;
  // Both signs count as the edge, hence the absolute value. A coordinate of 1.109 m passes the
  // limit of 1.1095 m, while 1.11 m or -1.11 m clears the flag but leaves the estimate in the
  // result.
  for (unsigned i = 0; i < 3; ++i)
    if (std::fabs(cog.first[i]) >= kMaxReachableCoordinate - 0.0005) success = false;
  return PayloadEstimationResult(success, mass.first, mass.second, cog.first, cog.second);
}

std::ostream& operator<<(std::ostream& os, const PayloadEstimationData& data) {
  os << "PayloadEstimationData{" << "RPY(poses.R)={" << '\n';
  for (std::size_t i = 0; i < data.poses.size(); ++i) {
    writeVector(os, math::rotationMatrixToRpy(data.poses[i].rotation, 1e-6));
    if (i + 1 != data.poses.size()) os << ", ";
    os << '\n';
  }
  os << "}" << '\n' << "forces={" << '\n';
  // Each entry prints all six wrench components, torques included, although the label says forces.
  for (std::size_t i = 0; i < data.wrenches.size(); ++i) {
    os << "W";
    writeVector(os, data.wrenches[i]);
    if (i + 1 != data.wrenches.size()) os << ", ";
    os << '\n';
  }
  os << "}" << '\n' << "gravity={";
  writeVector(os, data.gravity);
  os << "}" << '\n' << "}";
  return os;
}

std::ostream& operator<<(std::ostream& os, const PayloadEstimationResult& result) {
  // Mass and errors use the stream's own format, while the vector forces the decimal point: on a
  // default stream a value of 2 prints as 2 here and as 2.00000 inside the brackets.
  os << "PayloadEstimationResult{" << "isSuccces()=" << result.success << ", " << "mass=" << result.mass
     << " (err=" << result.massError << "), " << "cog=";
  writeVector(os, result.centerOfGravity);
  os << " (err=" << result.centerOfGravityError << ")" << "}";
  return os;
}

}  // namespace kinematics
