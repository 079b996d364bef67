/*
 * Turns one measured tool point into a position error against a robot model and gives a fit access
 * to that model's parameters. positionError does the computation, and error2, both errorVector
 * overloads and printToLog go through it, so they share its sign and its NaN result for short
 * joint data. The parameter operations forward to the robot, either directly or as a part list
 * with one element. No predicted pose is cached, so a changed parameter value shows in the next
 * evaluation.
 */
#include "calibserver/kinematic_models/Measurement3d.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/kinematic_models/ModelParts.h"

namespace kinematicsCalib {

// The base gets a weight count of 0, so weights stays empty and must not be indexed per error
// component.
measurement3d::measurement3d(robot* r, const calibUtil::vector<double>& q_, const math::Vector3d& toolPose,
                             const math::Transform3d& toolOffset, int tag_)
    : calibGeneral::measurement<math::VectorNd>(tag_, 0, 1.0),
      q(q_),
      _robot(r),
      _toolPose(toolPose),
      _toolOffset(toolOffset) {}

unsigned measurement3d::getSelectedSize() const { return static_cast<unsigned>(_robot->getSelectedSize()); }

math::VectorNd measurement3d::getSelectedValueList() const { return selectedValueList({_robot}); }

bool measurement3d::setSelectedPtrs(const math::VectorNd& x) { return bindSelected({_robot}, x); }

void measurement3d::unlinkValues() { _robot->unlinkValues(); }

math::Vector3d measurement3d::positionError(const calibUtil::vector<double>& qq) const {
  // Must come before flangeTransform, which reads six joint values unchecked. NaN then spreads
  // into error2, so short data cannot pass for a perfect fit of 0.
  if (qq.size < 6) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return math::Vector3d(nan, nan, nan);
  }
  // The offset stands on the right because it is expressed in the last joint's frame; on the left
  // it would act in the base frame.
  const math::Transform3d t = flangeTransform(*_robot, qq) * _toolOffset;
  return t.translation - _toolPose;
}

// A prediction of (1, 2, 3) and a measured point of (1, 1.997, 2.996) give the error (0, 0.003,
// 0.004) and the result 0.000025, the square of 5 mm.
double measurement3d::error2() const {
  const math::Vector3d e = positionError(q);
  return e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
}

calibUtil::vector<double> measurement3d::errorVector(const calibUtil::vector<double>& qq) const {
  const math::Vector3d e = positionError(qq);
  calibUtil::vector<double> v(3);
  for (uint32_t i = 0; i < 3; ++i) v.data[i] = e[i];
  return v;
}

calibUtil::vector<double> measurement3d::errorVector() const { return errorVector(q); }

namespace {

// Element i, or NaN where the vector is shorter.
double element(const calibUtil::vector<double>& e, uint32_t i) {
  return i < e.size ? e.data[i] : std::numeric_limits<double>::quiet_NaN();
}

std::string bracketed(const math::Vector3d& v) {
  std::ostringstream s;
  // 17 significant digits already identify a double, so 20 lose nothing; showpoint keeps trailing
  // zeros.
  s.precision(20);
  s << std::showpoint << "[" << v[0] << ", " << v[1] << ", " << v[2] << "]";
  return s.str();
}

}  // namespace

std::string measurement3d::errorToString(const calibUtil::vector<double>& e) const {
  std::ostringstream s;
  s << "pos[m] ( " << element(e, 0) << ", " << element(e, 1) << ", " << element(e, 2) << " )";
  return s.str();
}

void measurement3d::printToLog() const {
  comm::calibrationFileHandler& log = comm::calibLog();
  // Stays null when q holds fewer than six values; the pose is then logged as "[]" and
  // flangeTransform is never called. The logged pose ends at the last joint and leaves out
  // _toolOffset.
  const math::Transform3d* chain = nullptr;
  math::Transform3d baseToEnd;
  if (q.size >= 6) {
    baseToEnd = flangeTransform(*_robot, q);
    chain = &baseToEnd;
  }

  log << comm::timeOfDay() << " ";
  log.logToFile("  measurement3d::error2: ");
  log.logToFile(error2());
  log.logToFile("\n");

  log << comm::timeOfDay() << " ";
  log.logToFile("  measurement3d::error:  ");
  log.logToFile(bracketed(positionError(q)));
  log.logToFile("\n");

  log << comm::timeOfDay() << " ";
  log.logToFile("  _toolPose: ");
  log.logToFile(bracketed(_toolPose));
  log.logToFile("\n");

  log << comm::timeOfDay() << " ";
  log.logToFile("  _toolOffset: ");
  {
    // writeToFile runs with the log's mutex held, and the inner block releases it before the next
    // logToFile call.
    utility::AutoLock guard(log.getMutex());
    log.writeToFile(_toolOffset);
  }
  log.logToFile("\n");

  log << comm::timeOfDay() << " ";
  log.logToFile("  getBaseToEnd: ");
  if (chain != nullptr) {
    utility::AutoLock guard(log.getMutex());
    log.writeToFile(*chain);
  } else {
    log.logToFile("[]");
  }
  log.logToFile("\n");

  log << comm::timeOfDay() << " ";
  log.logToFile("  Q: ");
  {
    utility::AutoLock guard(log.getMutex());
    log.writeToFile(q);
  }
  log.logToFile("\n");
}

calibUtil::vector<bool> measurement3d::getSelections() const { return _robot->getSelections(); }

calibUtil::vector<std::string> measurement3d::getSelectedNames() const { return _robot->getSelectedNames(); }

calibUtil::vector<calibGeneral::parameter*> measurement3d::getSelected() const { return _robot->getSelected(); }

bool measurement3d::setSelections(const calibUtil::vector<bool>& flags) { return _robot->setSelections(flags); }

// Acts on the shared robot, so it changes the selection for every measurement that refers to it.
void measurement3d::setPreFitSelections() { _robot->selectAll(false); }

}  // namespace kinematicsCalib
