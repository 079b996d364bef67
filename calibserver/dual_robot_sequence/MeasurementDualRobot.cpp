/*
 * Measures how far two arms joined by a fixture are from closing their kinematic loop, and weights
 * that error for a fit. The recorded joint values stay in the measurement, while the robots and
 * frames are shared by pointer, so each error is computed from the models' current parameters.
 * Construction differentiates the closure numerically and turns joint noise into an error matrix
 * that later parameter changes leave as it is. The selection methods pass the same four models in
 * the same order, which keeps sizes, values, names and flags aligned.
 */
#include "calibserver/dual_robot_sequence/MeasurementDualRobot.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <sstream>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/kinematic_models/ModelParts.h"
#include "math/MatrixMN.h"

namespace dualRobot {

using kinematicsCalib::flangeTransform;
using kinematicsCalib::modelParts;
using kinematicsCalib::notANumber;

calibUtil::vector<double> closureError(const kinematicsCalib::robot& robot1, const kinematicsCalib::robot& robot2,
                                       const kinematicsCalib::frame& baseFrame, const kinematicsCalib::frame& tcpFrame,
                                       const calibUtil::vector<double>& q1, const calibUtil::vector<double>& q2) {
  // NaN marks the result as unusable, where zeros would look like a perfectly closed loop.
  if (q1.size < 6 || q2.size < 6) return notANumber(6);
  const math::Transform3d tf = flangeTransform(robot1, q1) * tcpFrame.transform();
  const math::Transform3d u = baseFrame.transform() * flangeTransform(robot2, q2);
  // With a closed loop both paths give the same pose, so d is the identity and all six components
  // are zero.
  const math::Transform3d d = tf * u.inverse();
  const math::Rotation3d& r = d.rotation;
  calibUtil::vector<double> e(6);
  e.data[0] = u.translation[0] - tf.translation[0];
  e.data[1] = u.translation[1] - tf.translation[1];
  e.data[2] = u.translation[2] - tf.translation[2];
  // For a turn by angle t about a unit axis these three components are sin(t) times that axis. A
  // 0.01 rad turn about z gives r(1, 0) = 0.0099998 and r(0, 1) = -0.0099998, so the last
  // component is 0.0099998, close to the angle itself.
  e.data[3] = (r(2, 1) - r(1, 2)) / 2.0;
  e.data[4] = (r(0, 2) - r(2, 0)) / 2.0;
  e.data[5] = (r(1, 0) - r(0, 1)) / 2.0;
  return e;
}

namespace {

// Step added to and taken from one joint value when differentiating the closure error, in the unit
// of the joint values.
constexpr double kStep = 1e-6;

bool allFinite(const calibUtil::vector<double>& v) {
  for (uint32_t i = 0; i < v.size; ++i) {
    if (!std::isfinite(v.data[i])) return false;
  }
  return true;
}

// The joint positions and values come from the controllers' streams as
// received: a measurement with a value that is not a number or infinite
// would poison every fit it enters, so it is not made.
const calibUtil::vector<double>& checkedValues(const calibUtil::vector<double>& v) {
  if (!allFinite(v)) throw std::invalid_argument("a joint position or controller value is not finite");
  return v;
}

// Lets errorToString print a vector with fewer than four components: a missing one appears as NaN
// instead of being read past the end.
double element(const calibUtil::vector<double>& e, uint32_t i) {
  return i < e.size ? e.data[i] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

template <class V>
measurementDualRobot<V>::measurementDualRobot(kinematicsCalib::robot* robot1, kinematicsCalib::robot* robot2,
                                              const calibUtil::vector<double>& q1,
                                              const calibUtil::vector<double>& q2,
                                              kinematicsCalib::frame* baseFrame, kinematicsCalib::frame* tcpFrame,
                                              const calibUtil::vector<double>& values1,
                                              const calibUtil::vector<double>& values2, int tag)
    : calibGeneral::measurement<V>(tag, 6, 1e-5),
      _robot1(robot1),
      _robot2(robot2),
      _q(calibUtil::concatenate(checkedValues(q1), checkedValues(q2))),
      _controllerValues(calibUtil::concatenate(checkedValues(values1), checkedValues(values2))),
      _baseFrame(baseFrame),
      _tcpFrame(tcpFrame) {
  // The error's sensitivity to every recorded joint value.
  const uint32_t n = _q.size;
  // Row r, column k holds the change of error component r per unit of joint value k; twelve joint
  // values give a 6 x 12 matrix.
  math::MatrixMN jacobian(6, n);
  for (uint32_t k = 0; k < n; ++k) {
    // Fresh copies for each k keep every other joint at its recorded value, so a column shows the
    // effect of one joint alone.
    calibUtil::vector<double> up = _q;
    calibUtil::vector<double> down = _q;
    up.data[k] += kStep;
    down.data[k] -= kStep;
    const calibUtil::vector<double> eUp = closureAt(up);
    const calibUtil::vector<double> eDown = closureAt(down);
    // Central difference over a distance of 2e-6: the second-order terms of the two sides cancel,
    // which a one-sided step would leave in.
    for (uint32_t r = 0; r < 6; ++r) jacobian(r, k) = (eUp.data[r] - eDown.data[r]) / (2.0 * kStep);
  }
  // The joint-position variances of both robots on the diagonal.
  const calibUtil::vector<double> variances = calibUtil::concatenate(_robot1->values, _robot2->values);
  // Off-diagonal entries stay zero, so the joints' errors count as independent. The order, robot 1
  // and then robot 2, must match the columns of the Jacobian.
  math::MatrixMN sigmaQ(variances.size, variances.size);
  for (uint32_t i = 0; i < variances.size; ++i) sigmaQ(i, i) = variances.data[i];
  const math::MatrixMN covariance = (jacobian * sigmaQ) * jacobian.transpose();
  const double s = this->sigma;
  // The pseudo-inverse also exists when the covariance is singular, for instance at a pose where
  // joint noise cannot move the error in some direction; an ordinary inverse would not.
  this->errorMatrix = math::pseudoInverse(covariance * (1.0 / (s * s)));
}

template <class V>
calibUtil::vector<double> measurementDualRobot<V>::closureAt(const calibUtil::vector<double>& data) const {
  // Twelve values are cut into the first six for robot 1 and the next six for robot 2. This is
  // used by the constructor as well as by both errorVector forms, so the Jacobian and the fit see
  // the same error.
  calibUtil::vector<double> q1(6);
  if (data.size < 6) {
    data.split(q1);  // the split message
    return notANumber(6);
  }
  const calibUtil::vector<double> rest = data.split(q1);
  calibUtil::vector<double> q2(6);
  if (rest.size < 6) {
    rest.split(q2);  // the split message
    return notANumber(6);
  }
  rest.split(q2);
  return closureError(*_robot1, *_robot2, *_baseFrame, *_tcpFrame, q1, q2);
}

template <class V>
unsigned measurementDualRobot<V>::getSelectedSize() const {
  // This model order fixes the position of each parameter in the fit's vector. Changing it in one
  // method and not in the others would assign values to the wrong parameters.
  return kinematicsCalib::selectedSize({_robot1, _robot2, _baseFrame, _tcpFrame});
}

template <class V>
V measurementDualRobot<V>::getSelectedValueList() const {
  return kinematicsCalib::selectedValueList({_robot1, _robot2, _baseFrame, _tcpFrame});
}

template <class V>
bool measurementDualRobot<V>::setSelectedPtrs(const V& x) {
  // The log lines below are reached only when the binding fails; the addresses tell which model
  // objects were involved.
  if (kinematicsCalib::bindSelected({_robot1, _robot2, _baseFrame, _tcpFrame}, x)) return true;
  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " " << " measurementDualRobot<V>::setSelectedPtrs returned false\n";
  log << comm::timeOfDay() << " " << static_cast<const void*>(_robot1) << "\n";
  log << comm::timeOfDay() << " " << static_cast<const void*>(_robot2) << "\n";
  log << comm::timeOfDay() << " " << static_cast<const void*>(_baseFrame) << "\n";
  log << comm::timeOfDay() << " " << static_cast<const void*>(_tcpFrame) << "\n";
  return false;
}

template <class V>
void measurementDualRobot<V>::unlinkValues() {
  kinematicsCalib::unlinkAll({_robot1, _robot2, _baseFrame, _tcpFrame});
}

template <class V>
double measurementDualRobot<V>::error2() const {
  const calibUtil::vector<double> e = errorVector();
  math::VectorNd ev(e.size, 0.0);
  for (uint32_t i = 0; i < e.size; ++i) ev[i] = e.data[i];
  const math::VectorNd m = this->errorMatrix * ev;
  const calibUtil::vector<double>& w = this->weights;
  // Only components that have both a weight and a value count, so an empty weight list gives 0.
  // With weights 1 and 2 and m = (3, 1), the sum is 1 * 9 + 2 * 1 = 11.
  const std::size_t count = std::min<std::size_t>(w.size, m.size());
  double sum = 0.0;
  for (std::size_t j = 0; j < count; ++j) sum += w.data[j] * m[j] * m[j];
  return sum;
}

template <class V>
calibUtil::vector<double> measurementDualRobot<V>::errorVector(const calibUtil::vector<double>& data) const {
  return closureAt(data);
}

template <class V>
calibUtil::vector<double> measurementDualRobot<V>::errorVector() const {
  // The recorded joint values are fixed, so this result changes only when the parameters of the
  // models do.
  return closureAt(_q);
}

template <class V>
std::string measurementDualRobot<V>::errorToString(const calibUtil::vector<double>& e) const {
  std::ostringstream s;
  s << "pos[m] ( " << element(e, 0) << ", " << element(e, 1) << ", " << element(e, 2) << " ) rot[rad] ( "
    << element(e, 3) << ")";
  return s.str();
}

template <class V>
void measurementDualRobot<V>::printToLog() const {
  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " " << "  measurementDualRobot::errorVector:  " << errorVector() << "\n";
  log << comm::timeOfDay() << " " << "  measurementDualRobot::error2: " << error2() << "\n";
  log << comm::timeOfDay() << " " << "  Q: " << _q << "\n";
}

template <class V>
void measurementDualRobot<V>::writeReport(std::vector<std::stringstream*>& streams) {
  std::stringstream& s = calibGeneral::measurement<V>::firstStream(streams);
  // Leaves a trailing blank and no line end, so whatever is written to the stream next continues
  // the same line.
  for (uint32_t i = 0; i < _q.size; ++i) s << _q.data[i] << " ";
}

template <class V>
calibUtil::vector<bool> measurementDualRobot<V>::getSelections() const {
  return kinematicsCalib::selectionsOf({_robot1, _robot2, _baseFrame, _tcpFrame});
}

template <class V>
calibUtil::vector<std::string> measurementDualRobot<V>::getSelectedNames() const {
  return kinematicsCalib::selectedNamesOf({_robot1, _robot2, _baseFrame, _tcpFrame});
}

template <class V>
calibUtil::vector<calibGeneral::parameter*> measurementDualRobot<V>::getSelected() const {
  return kinematicsCalib::selectedOf({_robot1, _robot2, _baseFrame, _tcpFrame});
}

template <class V>
bool measurementDualRobot<V>::setSelections(const calibUtil::vector<bool>& flags) {
  return kinematicsCalib::setSelectionsOf({_robot1, _robot2, _baseFrame, _tcpFrame}, flags);
}

template <class V>
void measurementDualRobot<V>::setPreFitSelections() {
  // Everything is deselected first, so an earlier selection cannot add parameters to the twelve
  // chosen below. The models are shared, so this also changes the selection for other measurements
  // that use them.
  _robot1->selectAll(false);
  _robot2->selectAll(false);
  _baseFrame->selectAll(false);
  _tcpFrame->selectAll(false);
  for (int i = 0; i < 6; ++i) _robot1->getJoint(i)->setSelected(0, true);
  for (int i = 0; i < 6; ++i) _robot2->getJoint(i)->setSelected(0, true);
}

// The member definitions are in this source file, so another vector type needs its own
// instantiation here or its users will not link.
template class measurementDualRobot<math::VectorNd>;

}  // namespace dualRobot
