/*
 * Fits the parameters of two robots and the frame between them to pairs of joint configurations,
 * then uses the result to turn a source configuration into one for the sink. The model owns the
 * robots, the frame and the measurement set, and setRobots() replaces them all together.
 * Measurements are added next, and calibrate() attaches priors, chooses the free parameters and
 * runs robustFit(). The fit writes its values into the same robot and frame objects, so
 * correctConfiguration() works with the fitted values from then on.
 */
#include "calibserver/plate_and_program_correction/CorrectionModel.h"

#include <cmath>
#include <iostream>

#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/FitGuard.h"
#include "calibserver/plate_and_program_correction/MeasurementProgramTrans.h"
#include "math/Vector6d.h"

namespace programCorrection {

namespace {

using Measurement = calibGeneral::measurement<math::VectorNd>;

// The sum of error2 over the set, without prior terms.
double totalError(const calibGeneral::measurements& set) {
  double sum = 0.0;
  for (const Measurement* m : set.measurementList) sum += m->error2();
  return sum;
}

void printGroup(const calibGeneral::parametergroup& g) { g.print(std::cout); }

void printRobot(const kinematicsCalib::robot& r) {
  std::cout << r.getName() << " has " << r.getSelectedSize() << " selected parameter \n";
  for (int i = 0; i < 6; ++i) printGroup(*r.getJoint(i));
  std::cout << std::endl;
}

void printValues(const char* label, const calibUtil::vector<double>& v) {
  std::cout << label;
  calibUtil::print(std::cout, v);
  std::cout << std::endl;
}

}  // namespace

correctionModel::correctionModel() {
  setRobots(new kinematicsCalib::BIRCH_KIN_A2("Source Robot"), new kinematicsCalib::BIRCH_KIN_A2("Sink Robot"));
}

correctionModel::~correctionModel() { clear(); }

// The measurements go first because they were built on the robots and the frame. Source and sink
// may be the same object, which is then deleted once. With the pointers null a second call does
// nothing, but setRobots() must run before measurements are added again.
void correctionModel::clear() {
  if (_measurements != nullptr) {
    _measurements->clear();
    delete _measurements;
  }
  _measurements = nullptr;
  if (_sinkRobot != _sourceRobot) delete _sinkRobot;
  delete _sourceRobot;
  delete _baseFrame;
  _sourceRobot = nullptr;
  _sinkRobot = nullptr;
  _baseFrame = nullptr;
}

// Takes ownership of both robots and drops all earlier measurements. Do not pass a robot the model
// already holds, since clear() deletes it first.
void correctionModel::setRobots(kinematicsCalib::robot* source, kinematicsCalib::robot* sink) {
  clear();
  _sourceRobot = source;
  _sinkRobot = sink;
  const double* v = kPriorVariance;
  _baseFrame = new kinematicsCalib::frameRPY("Base frame", 0, 0, 0, 0, 0, 0, v[0], v[1], v[2], v[3], v[4], v[5]);
  _baseFrame->selectAll(true);
  _measurements = new calibGeneral::measurements();
}

void correctionModel::addMeasurement(const calibUtil::vector<double>& qSource, const calibUtil::vector<double>& qSink,
                                     const calibUtil::vector<double>& toolPose) {
  math::Vector6d pose;
  // Missing coordinates become 0 and those past the sixth are ignored: a toolPose of three values
  // gives these three and three zeros.
  for (uint32_t i = 0; i < 6; ++i) pose[i] = i < toolPose.size ? toolPose.data[i] : 0.0;
  const math::Transform3d tool(pose);
  // The size before the insertion, so measurements are numbered from 0.
  const int number = static_cast<int>(_measurements->size());
  _measurements->addMeasurement(new measurementProgramTrans<math::VectorNd>(_sourceRobot, _sinkRobot, qSource, qSink,
                                                                             _baseFrame, tool, number));
}

// Returns false only when there is nothing to fit. True means that the fit ran, not that it went
// well; its status is in _lastResult.
bool correctionModel::calibrate(calibUtil::logger& log, bool fullPose, bool robust) {
  if (_measurements == nullptr || _measurements->empty()) return false;
  auto registerRobot = [&](kinematicsCalib::robot* r) {
    for (int j = 0; j < 6; ++j) {
      kinematicsCalib::joint* jt = r->getJoint(j);
      for (unsigned p = 0; p < jt->getParameterSize(); ++p) {
        // The prior is centred on the value held now, so this must come before the fit changes it.
        // Parameters that are not selected get one too.
        _measurements->addPrior(jt->getParameter(p), jt->getParameter(p)->get());
      }
    }
  };
  registerRobot(_sourceRobot);
  registerRobot(_sinkRobot);
  for (unsigned p = 0; p < _baseFrame->getParameterSize(); ++p) {
    _measurements->addPrior(_baseFrame->getParameter(p), _baseFrame->getParameter(p)->get());
  }
  selectCalibrationParameters(_sourceRobot, _sinkRobot, _baseFrame, fullPose);
  _lastResult = robustFit(*_measurements, log, robust);
  return true;
}

void correctionModel::printParameters() const {
  printGroup(*_baseFrame);
  std::cout << std::endl;
  printRobot(*_sourceRobot);
  printRobot(*_sinkRobot);
}

bool correctionModel::correctConfiguration(const calibUtil::vector<double>& qSource, calibUtil::vector<double>& qSink,
                                           int maxIterations) const {
  return transferConfiguration(_sourceRobot, _sinkRobot, _baseFrame, qSource, qSink, maxIterations);
}

// The order matters: everything is switched on, single source parameters are switched off, and the
// sink then copies that choice. The sink's last joint is switched off after the copy, which would
// otherwise select its parameters again.
void selectCalibrationParameters(kinematicsCalib::robot* sourceRobot, kinematicsCalib::robot* sinkRobot,
                                 kinematicsCalib::frame* frame, bool fullPose) {
  frame->selectAll(true);
  sourceRobot->selectAll(true);
  sourceRobot->getJoint(0)->setSelected(0, false);
  sourceRobot->getJoint(0)->setSelected(2, false);
  sourceRobot->getJoint(1)->setSelected(0, false);
  sourceRobot->getJoint(2)->setSelected(0, false);
  sinkRobot->setSelections(sourceRobot->getSelections());
  sinkRobot->getJoint(5)->selectAll(false);
  if (!fullPose) sourceRobot->getJoint(5)->setSelected(0, false);
}

calibGeneral::minimizeResult robustFit(calibGeneral::measurements& set, calibUtil::logger& log, bool robust) {
  if (set.empty()) {
    log << "Calibration need more measurements\n";
    return calibGeneral::minimizeResult{};
  }
  // Parameters are read and written through the first measurement, while the cost functions get
  // the whole set through context.
  Measurement* first = set.first();
  void* context = &set;
  log << "#";
  {
    const calibUtil::vector<bool> saved = first->getSelections();
    plateCalib::selectionGuard restore(*first, saved);
    // The start values are read after this call and applied inside the same block, because x0 and
    // r.x hold one entry for each parameter selected here.
    first->setPreFitSelections();
    const math::VectorNd x0 = first->getSelectedValueList();
    const calibGeneral::minimizeResult r = calibGeneral::bfgsMinimize(
        x0, 1e-16, 0.5, 1e-8, calibGeneral::costFunction, calibGeneral::costGradient, context, 1000, 0.5);
    plateCalib::applyValues(*first, r.x);
    log << "#";
  }

  // Each round divides before fitting, so the first one runs with lambda 1, the second with 0.1,
  // and so on.
  set.lambda = 10.0;
  int iterations = 0;
  double best = 0.0;
  calibGeneral::minimizeResult current, saved;
  calibUtil::vector<double> previous;
  for (;;) {
    saved = current;
    set.lambda /= 10.0;
    for (int pass = 0; pass < 20; ++pass) {
      log << "#";
      const math::VectorNd x0 = first->getSelectedValueList();
      current = calibGeneral::bfgsMinimize(x0, 1e-16, 1.0, 1e-4, calibGeneral::costFunction,
                                           calibGeneral::costGradient, context, 1000, 1.0);
      plateCalib::applyValues(*first, current.x);
      // A plain fit needs one pass per round. The log then shows 0 iterations and an empty list of
      // MAD factors.
      if (!robust) break;
      iterations += current.iterations;
      const calibUtil::vector<double> factors = calibGeneral::calcMADFactors(set);
      // previous starts empty, so the first comparison fails on size and a second pass follows. It
      // is kept between rounds, so a later round can stop after one pass.
      bool same = factors.size == previous.size;
      for (uint32_t k = 0; same && k < factors.size; ++k) {
        // Written as a negated <= so that a NaN factor counts as changed.
        if (!(std::fabs(factors.data[k] - previous.data[k]) <= 1e-16)) same = false;
      }
      if (same) break;
      previous = factors;
    }
    // Rounds go on while the total falls. With totals 5, 3 and 4 at lambda 1, 0.1 and 0.01, the
    // third round is undone: the values of the second are applied again and lambda returns to 0.1.
    // An equal total also ends the loop but keeps the newer values.
    const double total = totalError(set);
    if (saved.x.size() == 0 || best > total) {
      best = total;
      continue;
    }
    if (total > best) {
      current = saved;
      plateCalib::applyValues(*first, current.x);
      set.lambda *= 10.0;
    }
    break;
  }

  log << "\n";
  log << "I:      " << iterations << "\n";
  log << "m:      " << current.cost << "\n";
  log << "MAD factors: " << previous << "\n";
  log << "lambda: " << set.lambda << "\n";

  // Computed after a possible step back, so the uncertainties belong to the values that are kept.
  const math::VectorNd u = calibGeneral::calcUncertainties(set, first->sigma);
  for (size_t i = 0; i < u.size(); ++i) {
    // One uncertainty above 0.3 is enough to replace the minimizer's status with 3.
    if (u[i] > 0.3) current.status = 3;
  }
  log << "Uncertainties: [ ";
  for (size_t i = 0; i < u.size(); ++i) {
    if (i > 0) log << ", ";
    log << u[i];
  }
  log << "]\n";
  return current;
}

// Chains the six source joint transforms, puts the frame in front to get the target pose, and
// solves the sink's inverse kinematics for it. On entry qSink is the start value. It is left alone
// when qSource has fewer than six values, but overwritten when no solution is found.
bool transferConfiguration(const kinematicsCalib::robot* sourceRobot, const kinematicsCalib::robot* sinkRobot,
                           const kinematicsCalib::frame* frame, const calibUtil::vector<double>& qSource,
                           calibUtil::vector<double>& qSink, int maxIterations) {
  if (qSource.size < 6) return false;
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * sourceRobot->getJoint(i)->getTransform(qSource.data[i]);
  const math::Transform3d target = frame->getTransform() * t;
  calibUtil::vector<double> start = qSink;
  // Only the first six values serve as the start; a shorter vector is passed on as it is.
  if (start.size > 6) {
    calibUtil::vector<double> six(6);
    for (uint32_t i = 0; i < 6; ++i) six.data[i] = start.data[i];
    start = six;
  }
  bool found = false;
  double posErr = 0.0, oriErr = 0.0;
  qSink = sinkRobot->invKin(target, start, math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, maxIterations);
  if (found) return true;
  std::cout << "achivedPositionError: " << posErr << std::endl;
  std::cout << "achivedOrientationError: " << oriErr << std::endl;
  printValues("q1: ", qSource);
  printValues("q2: ", qSink);
  return false;
}

}  // namespace programCorrection
