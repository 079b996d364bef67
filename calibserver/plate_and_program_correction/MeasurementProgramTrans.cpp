/*
 * Scores how well two robots, joined by a base frame, agree on one tool pose, and offers the
 * models' adjustable parameters to a fit. A fit binds a value vector with setSelectedPtrs, reads
 * error2 or errorVector, and calls unlinkValues before that vector goes away. Both errorVector
 * overloads end in errorAt, which runs the forward kinematics of both robots. Sizes, values, flags
 * and names are gathered through parts(), so they share one order. The models are held by pointer,
 * so binding through one measurement also moves the error of others on the same models.
 */
#include "calibserver/plate_and_program_correction/MeasurementProgramTrans.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"
#include "math/Constants.h"

namespace programCorrection {
namespace {

constexpr uint32_t kErrorLength = 7;

}  // namespace

// The two configurations are kept apart for the error and also joined, source first, in _q for
// getQ and the printout. One tool transform serves both robots.
template <class V>
measurementProgramTrans<V>::measurementProgramTrans(kinematicsCalib::robot* sourceRobot,
                                                    kinematicsCalib::robot* sinkRobot,
                                                    const calibUtil::vector<double>& qSource,
                                                    const calibUtil::vector<double>& qSink,
                                                    kinematicsCalib::frame* baseFrame, const math::Transform3d& tool,
                                                    int tag)
    : calibGeneral::measurement<V>(tag, kErrorLength, 1.0),
      _qSource(qSource),
      _qSink(qSink),
      _q(calibUtil::concatenate(qSource, qSink)),
      _sourceRobot(sourceRobot),
      _sinkRobot(sinkRobot),
      _baseFrame(baseFrame),
      _tool(tool) {}

template <class V>
kinematicsCalib::modelParts measurementProgramTrans<V>::parts() const {
  // A robot that plays both roles is listed once; listed twice, its parameters would be counted
  // and bound twice. With n selected robot values and 6 of the frame the size is n + 6, not 2n +
  // 6.
  if (_sinkRobot == _sourceRobot) return {_sourceRobot, _baseFrame};
  return {_sourceRobot, _sinkRobot, _baseFrame};
}

template <class V>
unsigned measurementProgramTrans<V>::getSelectedSize() const {
  return kinematicsCalib::selectedSize(parts());
}

// The values come in the order setSelectedPtrs expects, so a list read here can be bound again as
// long as no selection flag changes in between.
template <class V>
V measurementProgramTrans<V>::getSelectedValueList() const {
  return kinematicsCalib::selectedValueList(parts());
}

template <class V>
bool measurementProgramTrans<V>::setSelectedPtrs(const V& x) {
  // After a successful bind the models read their selected values from x itself, so x has to stay
  // alive until unlinkValues.
  if (kinematicsCalib::bindSelected(parts(), x)) return true;
  std::cout << " measurementProgramTrans<V>::setSelectedPtrs returned false" << std::endl;
  return false;
}

template <class V>
void measurementProgramTrans<V>::unlinkValues() {
  kinematicsCalib::unlinkAll(parts());
}

template <class V>
calibUtil::vector<double> measurementProgramTrans<V>::errorAt(const calibUtil::vector<double>& qSource,
                                                              const calibUtil::vector<double>& qSink) const {
  if (qSource.size < 6 || qSink.size < 6) return kinematicsCalib::notANumber(kErrorLength);
  const math::Transform3d tSource = kinematicsCalib::flangeTransform(*_sourceRobot, qSource);
  const math::Transform3d tSink = kinematicsCalib::flangeTransform(*_sinkRobot, qSink);
  // Both poses are expressed in the sink robot's base before they are compared. If they coincide,
  // a.inverse() * b is the identity and the error is zero; a sink tool 1 mm further along the
  // tool's z axis gives e2 = 0.001.
  const math::Transform3d a = _baseFrame->transform() * tSource * _tool;
  const math::Transform3d b = tSink * _tool;
  const math::Vector6d pose = (a.inverse() * b).toPose();
  // The rotation about the tool axis counts only while the source robot's
  // sixth-joint offset is being fitted.
  const double mask5 = _sourceRobot->getJoint(5)->getParameter(0)->selected ? 1.0 : 0.0;
  // Because of the mask, the error depends on a selection flag as well as on the values: totals
  // taken before and after that flag changes are not comparable.
  calibUtil::vector<double> e(kErrorLength);
  for (uint32_t i = 0; i < 5; ++i) e.data[i] = pose[i];
  e.data[5] = mask5 * pose[5];
  e.data[6] = 0.0;
  return e;
}

template <class V>
calibUtil::vector<double> measurementProgramTrans<V>::errorVector(const calibUtil::vector<double>& data) const {
  calibUtil::vector<double> source(6);
  if (data.size < 6) {
    data.split(source);  // the split message
    return kinematicsCalib::notANumber(kErrorLength);
  }
  // The first six values go to the source robot and the remainder to the sink robot, so fewer than
  // twelve values in all end in a not-a-number error.
  const calibUtil::vector<double> rest = data.split(source);
  calibUtil::vector<double> sink(6);
  if (rest.size < 6) {
    rest.split(sink);  // the split message
    return kinematicsCalib::notANumber(kErrorLength);
  }
  return errorAt(source, rest);
}

template <class V>
calibUtil::vector<double> measurementProgramTrans<V>::errorVector() const {
  // Reads the configurations stored at construction, not the joined copy that getQ hands out for
  // writing.
  return errorAt(_qSource, _qSink);
}

template <class V>
double measurementProgramTrans<V>::error2() const {
  const calibUtil::vector<double> e = errorVector();
  const calibUtil::vector<double>& w = this->weights;
  // Components without a weight are left out of the sum. The seventh weight has no effect, since
  // its component is 0.
  const uint32_t count = std::min<uint32_t>(w.size, e.size);
  double sum = 0.0;
  for (uint32_t i = 0; i < count; ++i) sum += w.data[i] * e.data[i] * e.data[i];
  return sum;
}

template <class V>
std::string measurementProgramTrans<V>::getDataHeader() const {
  return plateCalib::measurementTableHeader;
}

template <class V>
std::string measurementProgramTrans<V>::errorToString(const calibUtil::vector<double>& e) const {
  auto at = [&e](uint32_t i) { return i < e.size ? e.data[i] : 0.0; };
  double rotation = 0.0;
  // The norm runs over everything from index 3; the constant 0 at the end adds nothing. Rotation
  // components 0.003, 0.004, 0 print as 0.005.
  for (uint32_t i = 3; i < e.size; ++i) rotation += e.data[i] * e.data[i];
  std::ostringstream s;
  s << "pos[m] ( " << at(0) << ", " << at(1) << ", " << at(2) << " )"
    << " rot[rad] ( " << std::sqrt(rotation) << " )";
  return s.str();
}

template <class V>
void measurementProgramTrans<V>::printToLog() const {
  std::ostringstream s;
  s << "  measurementProgramTrans::error2:       " << error2() << "\n";
  s << "  measurementProgramTrans::getQ:         [ ";
  // Joint values are stored in radians and shown in degrees, source robot first.
  for (uint32_t i = 0; i < _q.size; ++i) s << (i > 0 ? ", " : "") << 180.0 * _q.data[i] / math::PI;
  s << " ]" << " size: " << _q.size << "\n";
  s << "  Weights: ";
  calibUtil::print(s, this->weights) << "\n";
  std::cout << s.str() << std::flush;
}

template <class V>
void measurementProgramTrans<V>::writeReport(std::vector<std::stringstream*>& streams) {
  if (streams.empty()) {
    // The unique_ptr holds the stream until push_back has succeeded, so a throwing push_back leaks
    // nothing; after release the list's owner has to delete it.
    auto stream = std::make_unique<std::stringstream>();
    streams.push_back(stream.get());
    stream.release();
  }
}

template <class V>
calibUtil::vector<bool> measurementProgramTrans<V>::getSelections() const {
  return kinematicsCalib::selectionsOf(parts());
}

template <class V>
calibUtil::vector<std::string> measurementProgramTrans<V>::getSelectedNames() const {
  return kinematicsCalib::selectedNamesOf(parts());
}

template <class V>
calibUtil::vector<calibGeneral::parameter*> measurementProgramTrans<V>::getSelected() const {
  return kinematicsCalib::selectedOf(parts());
}

// The flags are positional, in the order of parts(): a list saved from a measurement with one
// shared robot does not fit one with two robots.
template <class V>
bool measurementProgramTrans<V>::setSelections(const calibUtil::vector<bool>& flags) {
  return kinematicsCalib::setSelectionsOf(parts(), flags);
}

template <class V>
void measurementProgramTrans<V>::setPreFitSelections() {
  // This also clears the flag that errorAt tests for the rotation about the tool axis, so that
  // rotation does not count while only the frame is aligned.
  _sourceRobot->selectAll(false);
  _sinkRobot->selectAll(false);
  _baseFrame->selectAll(true);
}

// The member definitions are visible only in this source file, so a further vector type needs its
// own instantiation here.
template class measurementProgramTrans<math::VectorNd>;

}  // namespace programCorrection
