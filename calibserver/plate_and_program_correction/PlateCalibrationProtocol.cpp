#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/comm/Framing.h"
#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/kinematic_models/Measurement3d.h"
#include "calibserver/plate_and_program_correction/CommLogger.h"
#include "calibserver/plate_and_program_correction/FitGuard.h"
#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"
#include "math/Constants.h"

namespace plateCalib {

namespace {

using Measurement = calibGeneral::measurement<math::VectorNd>;
using PlateMeasurement = measurementRelativePosFrames<math::VectorNd>;

constexpr int kTextType = 0x200;
constexpr int kStatusType = 0x204;
constexpr int kListingType = 0x208;
constexpr int kResultsType = 0x209;
// The identifier of a connection that has had no kinematics information yet.
constexpr uint64_t kNoIdentifier = UINT64_MAX;

void logLine(const std::string& text) { comm::calibLog() << comm::timeOfDay() << " " << text; }

// Reads a double vector that must hold exactly `count` values; otherwise the
// element's log line with the count that arrived.
bool receiveFixed(calibUtil::vector<double>& v, uint32_t count, const char* text, int& csock, int flags) {
  calibUtil::vector<double> received;
  // A fixed-count field needs no more than its count.
  const bool ok = comm::receiveVector(received, csock, flags, static_cast<int>(count));
  if (!ok || received.size != count) {
    comm::calibLog() << comm::timeOfDay() << " " << text << received.size << "]" << "\n";
    return false;
  }
  v = received;
  return true;
}

std::string vectorText(const calibUtil::vector<double>& v) {
  std::ostringstream s;
  calibUtil::print(s, v);
  return s.str();
}

// Every parameter's value, uncertainty and selection of the arm model and
// the tool frame, group by group. The groups are looked up again when the
// state is put back: installing a DH list replaces the arm's joints (with
// joints of the same layout).
using parameterState = plateCalibrationProtocol::savedParameter;
using modelState = plateCalibrationProtocol::savedModel;

std::vector<calibGeneral::parametergroup*> groupsOf(kinematicsCalib::robot& r, kinematicsCalib::frame& tcp) {
  std::vector<calibGeneral::parametergroup*> groups;
  for (int j = 0; j < 6; ++j) groups.push_back(r.getJoint(j));
  groups.push_back(&tcp);
  return groups;
}

modelState saveModel(kinematicsCalib::robot& r, kinematicsCalib::frame& tcp) {
  modelState state;
  for (calibGeneral::parametergroup* g : groupsOf(r, tcp)) {
    std::vector<parameterState>& values = state.emplace_back();
    for (unsigned p = 0; p < g->getParameterSize(); ++p) {
      const calibGeneral::parameter* q = g->getParameter(p);
      values.push_back({q->get(), q->uncertainty, q->selected});
    }
  }
  return state;
}

void restoreModel(kinematicsCalib::robot& r, kinematicsCalib::frame& tcp, const modelState& state) {
  const std::vector<calibGeneral::parametergroup*> groups = groupsOf(r, tcp);
  for (size_t i = 0; i < groups.size() && i < state.size(); ++i) {
    for (unsigned p = 0; p < groups[i]->getParameterSize() && p < state[i].size(); ++p) {
      calibGeneral::parameter* q = groups[i]->getParameter(p);
      q->valuePointer = &q->value;
      q->value = state[i][p].value;
      q->uncertainty = state[i][p].uncertainty;
      q->selected = state[i][p].selected;
    }
  }
}

// Puts a saved model state back when it goes out of scope, also when an
// evaluation throws.
class modelRestore {
 public:
  modelRestore(kinematicsCalib::robot& r, kinematicsCalib::frame& tcp) : r_(r), tcp_(tcp), state_(saveModel(r, tcp)) {}
  ~modelRestore() { restoreModel(r_, tcp_, state_); }
  modelRestore(const modelRestore&) = delete;
  modelRestore& operator=(const modelRestore&) = delete;

 private:
  kinematicsCalib::robot& r_;
  kinematicsCalib::frame& tcp_;
  modelState state_;
};

}  // namespace

math::Rotation3d axisAngleToRotation(const calibUtil::vector<double>& v) {
  const double x = v.size > 0 ? v.data[0] : 0.0, y = v.size > 1 ? v.data[1] : 0.0, z = v.size > 2 ? v.data[2] : 0.0;
  const double angle = std::sqrt(x * x + y * y + z * z);
  double kx = x, ky = y, kz = z;
  if (angle != 0.0) {
    kx /= angle;
    ky /= angle;
    kz /= angle;
  }
  const double c = std::cos(angle), s = std::sin(angle), g = 1.0 - c;
  return math::Rotation3d(kx * kx * g + c, kx * ky * g - s * kz, kx * kz * g + s * ky,  //
                          kx * ky * g + s * kz, ky * ky * g + c, ky * kz * g - s * kx,  //
                          kx * kz * g - s * ky, ky * kz * g + s * kx, kz * kz * g + c);
}

plateCalibrationProtocol::plateCalibrationProtocol(int& csock, unsigned char group)
    : plateCalibrationProtocol(csock, group,
                               [] { return std::make_unique<client::controllerConnection>(kDefaultHost); }) {}

plateCalibrationProtocol::plateCalibrationProtocol(int& csock, unsigned char group, const ControllerFactory& factory)
    : comm::calibProtocol(csock, group), controller(factory()), controllerFactory(factory) {
  if (!controller) throw std::invalid_argument("plateCalibrationProtocol: no controller link");
  configurationId = controller->getState().kinematicsId.get();
  loadedModel = saveModel(robot, tcpFrame);
}

double plateCalibrationProtocol::disagreementThreshold(size_t n) {
  // The chance that one of n consistent touches lies beyond t is
  // kCleanRefusalRate: each touch's chance is p, with (1 - p)^n = 1 - rate.
  const double p = -std::expm1(std::log1p(-kCleanRefusalRate) / static_cast<double>(std::max<size_t>(n, 1)));
  // The chi distribution with three degrees of freedom beyond t.
  auto beyond = [](double t) {
    return std::erfc(t / std::sqrt(2.0)) + std::sqrt(2.0 / math::PI) * t * std::exp(-0.5 * t * t);
  };
  double lo = 0.0, hi = 40.0;
  for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
    const double mid = 0.5 * (lo + hi);
    (beyond(mid) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

plateCalibrationProtocol::~plateCalibrationProtocol() {
  controller.reset();
  calibrationData.clear();
  evaluationData.clear();
  for (kinematicsCalib::frame* f : calibrationFrames) delete f;
  calibrationFrames.clear();
}

void plateCalibrationProtocol::pause() const {
  if (verifyPause) {
    verifyPause();
    return;
  }
  if (verifyPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(verifyPauseMs));
}

bool plateCalibrationProtocol::handlePacket(char subTypeChar) {
  const int subType = static_cast<uint8_t>(subTypeChar);
  const int flags = MSG_WAITALL;
  flags_ = flags;
  try {
    // A fit or an apply on the model by name, before the factory values
    // have arrived, would be overwritten (or sent) as soon as they do: such
    // a request waits for them, and is refused when the controller does not
    // send them in time. The listing shows the model as it is.
    const bool needsModel = subType == 1 || subType == 17 || subType == 3;
    if (needsModel && !factoryLoaded && !waitForConfiguration()) {
      logLine("plate calibration - no configuration data from the controller, request refused\n");
      return refuseWithoutConfiguration(subType, flags);
    }
    // The controller reports its chain with each state package (every 100
    // ms or so): a change it had made when the request came (a DH value set
    // over another connection a moment before) shows in the first package
    // read after that. A controller that sends none in time leaves the
    // state held.
    if (!controller->waitForNextState(stateWaitMs)) {
      logLine("Plate:\tNo state package from the controller within " + std::to_string(stateWaitMs) +
              " ms of the request; going on with the state held\n");
    }
    refreshFactoryValues(flags);
    switch (subType) {
      case 1:
      case 17:
        return calibrate(subType, flags);
      case 3:
        return applyCalibration(flags);
      case 5:
        return saveCalibration(flags);
      case 6:
        loadDefaultCalibration(flags);
        return true;
      case 7:
        sendAllParameters(flags);
        return true;
      default:
        logLine("plate calibration - unknown packet type received\n");
        return false;
    }
  } catch (const std::exception& e) {
    logLine(std::string("plate calibration - request failed: ") + e.what() + "\n");
    return false;
  }
}

// The request is read whole, so that the connection stays in step, and
// answered with this protocol's own failure replies: a text with the reason,
// then what the request's front end waits for (a calibration the result
// code 5 of a check that found no usable data, an apply the text of an apply
// that did not reach the controller). Nothing is fitted, nothing is sent to
// the controller, and the connection goes on.
bool plateCalibrationProtocol::refuseWithoutConfiguration(int subType, int flags) {
  bool read = false;
  if (subType == 3) {
    calibUtil::vector<int> checksums;
    read = comm::receiveVector(checksums, getSocket(), flags, 6) && checksums.size == 6;
  } else {
    read = receiveSelections(flags);
    if (read) read = subType == 1 ? receiveTestVectors(flags) : receiveRelative3dPointNodes(flags);
    clearMeasurements();
  }
  // A request that did not arrive whole leaves the stream out of step: the
  // connection's failure, as for any request that cannot be read.
  if (!read) return false;
  comm::commLogger log(kTextType, getSocket(), flags);
  log << "Request refused: no configuration data from the controller\n";
  if (subType == 3) {
    log << "\nCalibration was NOT applied to the controller, try again\n";
  } else {
    sendStatus(5, flags);
  }
  return true;
}

bool plateCalibrationProtocol::waitForConfiguration() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(configurationWaitMs);
  for (;;) {
    if (controller->getControllerGeneration() != -1) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool plateCalibrationProtocol::renewControllerLink() {
  std::unique_ptr<client::IControllerLink> fresh = controllerFactory();
  if (!fresh) return false;
  // Its first package carries the configuration data and the kinematics
  // information together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(configurationWaitMs);
  while (fresh->getControllerGeneration() == -1 || fresh->getState().kinematicsId.get() == kNoIdentifier) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  controller = std::move(fresh);
  return true;
}

void plateCalibrationProtocol::refreshFactoryValues(int flags) {
  auto chainOf = [](client::controllerState& state) {
    std::vector<double> chain;
    for (size_t i = 0; i < 6; ++i) {
      for (const double v : {state.calibratedTheta[i].get(), state.calibratedA[i].get(), state.calibratedD[i].get(),
                             state.calibratedAlpha[i].get()}) {
        chain.push_back(v);
      }
    }
    return chain;
  };
  // The configuration data this connection holds are those of the chain the
  // controller had when the link joined it. Once the controller reports
  // another chain, what a fresh connection would load is the configuration
  // data it sends now: the link is made anew, and the values are loaded
  // from it whatever its identifier.
  bool renewed = false;
  if (factoryLoaded && controller->getState().kinematicsId.get() != kNoIdentifier) {
    const std::vector<double> chain = chainOf(controller->getState());
    if (loadedChain.empty()) {
      // Loaded before the first kinematics information: it is the chain
      // of those values.
      loadedChain = chain;
    } else if (chain != loadedChain) {
      renewed = renewControllerLink();
      if (!renewed) {
        // The controller did not answer a new link in time: go on with the
        // configuration data held, and do not wait again for this chain.
        logLine("Plate:\tThe controller's chain changed and a new link to it got no configuration data; the "
                "factory values stay those held\n");
        loadedChain = chain;
      }
    }
  }
  client::controllerState& s = controller->getState();
  const uint64_t id = s.kinematicsId.get();
  if (factoryLoaded && id == configurationId && !renewed) return;
  // Before the configuration data has arrived the factory values are not
  // known yet; they are loaded by the first request after it has.
  if (controller->getControllerGeneration() == -1) return;
  std::vector<double> factoryValues;
  for (size_t i = 0; i < 6; ++i) {
    for (const double v : {s.nominalTheta[i].get(), s.nominalA[i].get(), s.nominalD[i].get(), s.nominalAlpha[i].get()}) {
      factoryValues.push_back(v);
    }
  }
  if (id != kNoIdentifier) loadedChain = chainOf(s);
  if (!renewed && factoryLoaded && configurationId == kNoIdentifier && factoryValues == loadedFactoryValues) {
    // Loaded from configuration data that came before the controller's
    // first identifier: that identifier is the one of the same data, not a
    // change, and reloading would drop a fit made in between.
    configurationId = id;
    return;
  }
  kinematicsCalib::DHParameterList list;
  for (size_t i = 0; i < 6; ++i) {
    const double theta = s.nominalTheta[i].get();
    const double a = s.nominalA[i].get();
    const double d = s.nominalD[i].get();
    const double alpha = s.nominalAlpha[i].get();
    list.add(theta, a, d, alpha);
  }
  const int type = s.robotType.get();
  // A controller reports the chain it holds, calibration included: an
  // apply of this connection or another, a DH value set on the controller
  // or a reloaded default change it by what a calibration corrects, and
  // the arm is the one this connection's fit was made for. The fit stays
  // and can be applied again; the next request starts from the chain as
  // loaded now, as a new connection's would. Another robot type, or a
  // chain farther from the one the fit started from than a calibration
  // corrects an arm by, is another arm: the fit is dropped, and an apply
  // says why.
  const modelState fit = saveModel(robot, tcpFrame);
  robot.setDH(list);
  // As a fit's list will be: converted from the model and written in the
  // form of the controller's own list (the conversion writes an arm in a
  // form of its own, frames turned by pi), so that what is sent reads as a
  // correction of the values the controller holds.
  const kinematicsCalib::DHParameterList converted = kinematicsCalib::nearestForm(robot.getDH(true), list);
  const bool sameType = type == loadedRobotType;
  const kinematicsCalib::DHDeparture moved =
      kinematicsCalib::departureFromNominal(kinematicsCalib::nearestForm(converted, fitFactoryDH), fitFactoryDH);
  const bool keepFit = factoryLoaded && fitApplicable && sameType &&
                       kinematicsCalib::departureRefusal(robot.getName(), moved).empty();
  factoryDH = converted;
  // Every calibration request starts from here. The tool frame is the one
  // the touches set; its selection goes back to what it was.
  loadedModel = saveModel(robot, tcpFrame);
  loadedFactoryValues = factoryValues;
  loadedRobotType = type;
  if (keepFit) {
    restoreModel(robot, tcpFrame, fit);
  } else {
    // The model no longer holds a fit of this connection.
    if (fitApplicable && !sameType) {
      whyNotApplicable = notApplicable::configurationChanged;
      logLine("Plate:\tThe controller's robot type changed; the calibration made on this connection is dropped\n");
    } else if (fitApplicable) {
      // The chain the controller holds moved, by DH values set on it or a
      // default reloaded, or it is another arm: farther from the chain the
      // fit started from than a calibration corrects an arm by.
      whyNotApplicable = notApplicable::chainMoved;
      std::ostringstream why;
      why << "the controller's DH values are " << moved.lengths * 1000 << " mm (a, d) and " << moved.alpha
          << " rad (alpha) from those the calibration was made on, farther than the "
          << kinematicsCalib::kNearNominalLength * 1000 << " mm and " << kinematicsCalib::kNearNominalAlpha
          << " rad a calibration corrects an arm by (changed on the controller, or another arm)";
      chainMovedText = why.str();
      logLine("Plate:\tThe calibration made on this connection is dropped: " + chainMovedText + "\n");
    }
    fitApplicable = false;
  }
  configurationId = id;
  factoryLoaded = true;
  comm::commLogger log(kTextType, getSocket(), flags);
  log << "Factory DH values loaded for robot type " << type << "." << type << "\n";
  comm::calibrationFileHandler& file = comm::calibLog();
  file << comm::timeOfDay() << " ";
  file.logToFile("Plate Calibration initialized\n");
}

// ---- Reception ----------------------------------------------------------------

bool plateCalibrationProtocol::calibrate(int subType, int flags) {
  logLine("Plate:\tReceive Data For Calibration\n");
  lastCalibrationType = subType;
  comm::commLogger log(kTextType, getSocket(), flags);
  // Whatever this request ends in, the model holds no result to apply until
  // it has succeeded; a request that fails leaves the model as it found it.
  // Each request starts from the model as the factory values loaded it, not
  // from the fit of the request before: the result of a request does not
  // depend on what this connection calibrated before (the pre-calibration
  // check's sensitivities at another start would, for one, find
  // dependencies that the loaded model does not have).
  fitApplicable = false;
  whyNotApplicable = notApplicable::refused;
  const modelState before = saveModel(robot, tcpFrame);
  restoreModel(robot, tcpFrame, loadedModel);
  bool ok = receiveSelections(flags);
  if (ok) ok = subType == 1 ? receiveTestVectors(flags) : receiveRelative3dPointNodes(flags);
  if (!ok) {
    restoreModel(robot, tcpFrame, before);
    log << "Failed to receive calibration data\n";
    return false;
  }
  if (!preCalibrationCheck(subType)) {
    restoreModel(robot, tcpFrame, before);
    log << "Failed precalibration check\n";
    return true;
  }
  fitApplicable = robustFitAndReport(subType, log);
  if (fitApplicable) fitFactoryDH = factoryDH;
  if (!fitApplicable) restoreModel(robot, tcpFrame, before);
  return true;
}

bool plateCalibrationProtocol::receiveSelections(int flags) {
  for (int j = 0; j < 6; ++j) robot.getJoint(j)->selectAll(false);
  int joints = 0;
  if (!comm::receiveInt(joints, getSocket(), flags)) return false;
  if (joints < 0 || joints > kMaxJoints) return false;
  bool allMatched = true;
  for (int j = 0; j < joints; ++j) {
    int entries = 0;
    if (!comm::receiveInt(entries, getSocket(), flags)) return false;
    kinematicsCalib::joint* jt = robot.getJoint(j);
    // Each of the joint's parameters is named at most once.
    if (entries < 0 || entries > static_cast<int>(jt->getParameterSize())) return false;
    for (int e = 0; e < entries; ++e) {
      // A read after the end of the stream succeeds with nothing: a front
      // end that has closed ends the request here.
      if (comm::peekPeer(getSocket()) == comm::PeerState::closed) return false;
      std::string name;
      char flag = 0;
      if (!comm::receiveString(name, getSocket(), flags)) return false;
      if (!comm::receiveByte(flag, getSocket(), flags)) return false;
      bool matched = false;
      for (unsigned p = 0; p < jt->getParameterSize(); ++p) {
        if (jt->getParameter(p)->name == name) {
          jt->getParameter(p)->selected = static_cast<uint8_t>(flag) > 0;
          matched = true;
          break;
        }
      }
      if (!matched) allMatched = false;
    }
  }
  return allMatched;
}

void plateCalibrationProtocol::noteOutOfRange(const calibUtil::vector<double>& values, double limit) {
  for (uint32_t i = 0; i < values.size; ++i) {
    if (!std::isfinite(values.data[i])) {
      nonFiniteReceived = true;
    } else if (std::fabs(values.data[i]) > limit) {
      outOfRangeReceived = true;
    }
  }
}

void plateCalibrationProtocol::clearMeasurements() {
  nonFiniteReceived = false;
  outOfRangeReceived = false;
  calibrationData.clear();
  evaluationData.clear();
  // The boards go with the measurements that made them: a later, smaller
  // set must not carry selected boards that none of its measurements sees.
  for (kinematicsCalib::frame* f : calibrationFrames) delete f;
  calibrationFrames.clear();
}

bool plateCalibrationProtocol::receiveTestVectors(int flags) {
  clearMeasurements();
  int count = 0;
  bool ok = comm::receiveInt(count, getSocket(), flags);
  if (ok && (count < 0 || count > comm::kMaxElementCount)) ok = false;
  for (int i = 0; ok && i < count; ++i) {
    ok = comm::peekPeer(getSocket()) != comm::PeerState::closed && receiveTestVector(flags);
  }
  splitEvaluationData();
  return ok;
}

bool plateCalibrationProtocol::receiveRelative3dPointNodes(int flags) {
  clearMeasurements();
  int count = 0;
  bool ok = comm::receiveInt(count, getSocket(), flags);
  if (ok && (count < 0 || count > comm::kMaxElementCount)) ok = false;
  for (int i = 0; ok && i < count; ++i) {
    ok = comm::peekPeer(getSocket()) != comm::PeerState::closed && receiveRelative3dPointNode(flags);
  }
  splitEvaluationData();
  return ok;
}

bool plateCalibrationProtocol::receiveTestVector(int flags) {
  int& csock = getSocket();
  std::string label;
  if (!comm::receiveString(label, csock, flags)) return false;
  calibUtil::vector<double> oldConfig, toolPosition, toolAxisAngle, offsetPosition, offsetAxisAngle, teachedConfig;
  if (!receiveFixed(oldConfig, 6, "receiveTestVector - Failed to receive oldConfig[", csock, flags)) return false;
  if (!receiveFixed(toolPosition, 3, "receiveTestVector - Failed to receive toolPosition[", csock, flags)) return false;
  if (!receiveFixed(toolAxisAngle, 3, "receiveTestVector - Failed to receive toolAxisAngle[", csock, flags)) {
    return false;
  }
  if (!receiveFixed(offsetPosition, 3, "receiveTestVector - Failed to receive offsetPosition[", csock, flags)) {
    return false;
  }
  if (!receiveFixed(offsetAxisAngle, 3, "receiveTestVector - Failed to receive offsetAxisAngle[", csock, flags)) {
    return false;
  }
  if (!receiveFixed(teachedConfig, 6, "receiveTestVector - Failed to receive teachedConfig[", csock, flags)) {
    return false;
  }
  int id = 0;
  if (!comm::receiveInt(id, csock, flags)) return false;
  for (const calibUtil::vector<double>* v : {&oldConfig, &toolAxisAngle, &offsetAxisAngle, &teachedConfig}) {
    noteOutOfRange(*v, kMaxMeasuredAngle);
  }
  for (const calibUtil::vector<double>* v : {&toolPosition, &offsetPosition}) noteOutOfRange(*v, kMaxMeasuredLength);
  const math::Transform3d target(axisAngleToRotation(offsetAxisAngle),
                                 math::Vector3d(offsetPosition.data[0], offsetPosition.data[1], offsetPosition.data[2]));
  const math::Vector3d point(toolPosition.data[0], toolPosition.data[1], toolPosition.data[2]);
  calibrationData.addMeasurement(new kinematicsCalib::measurement3d(&robot, teachedConfig, point, target, id));
  return true;
}

bool plateCalibrationProtocol::receiveRelative3dPointNode(int flags) {
  int& csock = getSocket();
  std::string label;
  if (!comm::receiveString(label, csock, flags)) return false;
  int frameIndex = 0;
  if (!comm::receiveInt(frameIndex, csock, flags)) return false;
  calibUtil::vector<double> jointPosition, relative, toolOffset;
  if (!receiveFixed(jointPosition, 6, "receiveRelative3dPointNode - Failed to receive jointPosition[", csock,
                    flags)) {
    return false;
  }
  if (!receiveFixed(relative, 3, "receiveTestVector - Failed to receive relative3DPosition[", csock, flags)) {
    return false;
  }
  if (!receiveFixed(toolOffset, 3, "receiveTestVector - Failed to receive toolOffset[", csock, flags)) return false;
  int id = 0;
  if (!comm::receiveInt(id, csock, flags)) return false;
  // Every missing board up to the index would be created: an index from the
  // wire is bounded before it reaches the model.
  if (frameIndex < 0 || frameIndex >= PlateMeasurement::maxBoards) {
    logLine("receiveRelative3dPointNode - frame index out of range: " + std::to_string(frameIndex) + "\n");
    return false;
  }
  noteOutOfRange(jointPosition, kMaxMeasuredAngle);
  for (const calibUtil::vector<double>* v : {&relative, &toolOffset}) noteOutOfRange(*v, kMaxMeasuredLength);
  for (unsigned i = 0; i < 3; ++i) tcpFrame.getParameter(3 + i)->value = toolOffset.data[i];
  calibrationData.addMeasurement(new PlateMeasurement(&robot, jointPosition, &calibrationFrames, frameIndex, &tcpFrame,
                                                      relative.data[0], relative.data[1], relative.data[2], id));
  return true;
}

void plateCalibrationProtocol::splitEvaluationData() {
  std::vector<Measurement*>& list = calibrationData.measurementList;
  const long n = static_cast<long>(list.size());
  for (long pos = n - 1; pos >= 0; pos -= 5) {
    evaluationData.measurementList.push_back(list[static_cast<size_t>(pos)]);
    list.erase(list.begin() + pos);
  }
}

// ---- The check ------------------------------------------------------------------

calibUtil::vector<calibUtil::vector<double>> plateCalibrationProtocol::jointConfigurations(
    calibGeneral::measurements& set) {
  calibUtil::vector<calibUtil::vector<double>> q(static_cast<uint32_t>(set.size()));
  for (uint32_t i = 0; i < q.size; ++i) q.data[i] = set.measurementList[i]->getQ();
  return q;
}

sensitivityResult plateCalibrationProtocol::sensitivityJacobian(calibGeneral::measurements& set) {
  Measurement* first = set.first();
  const math::VectorNd x = first->getSelectedValueList();
  const uint32_t n = static_cast<uint32_t>(x.size());
  const uint32_t m = static_cast<uint32_t>(set.size());
  sensitivityResult result{math::MatrixMN(m, n), calibUtil::vector<bool>(n)};
  math::VectorNd w = x;
  // Ends with the start values bound once more and unlinked, also when an
  // evaluation throws.
  bindingGuard guard(*first, x);
  first->setSelectedPtrs(w);
  std::vector<double> plus(m);
  for (uint32_t i = 0; i < n; ++i) {
    double f0 = 0.0, fPlus = 0.0, fMinus = 0.0;
    for (Measurement* mm : set.measurementList) f0 += mm->error2();
    w[i] = x[i] + 1e-5;
    for (uint32_t k = 0; k < m; ++k) {
      plus[k] = set.measurementList[k]->error2();
      fPlus += plus[k];
    }
    w[i] = x[i] - 1e-5;
    for (uint32_t k = 0; k < m; ++k) {
      const double minus = set.measurementList[k]->error2();
      result.jacobian(k, i) = plus[k] / 2e-5 - minus / 2e-5;
      fMinus += minus;
    }
    result.flags.data[i] = !(f0 < fMinus && f0 < fPlus);
    w[i] = x[i];
  }
  return result;
}

// The singular values (largest first) of the derivatives of every
// measurement's error vector by the selected parameters, each parameter's
// column scaled to length 1, and the matching directions (one value per
// selected parameter). A value near 0 is a combination of parameters whose
// effect the others take up almost wholly: the measurements cannot tell it.
std::vector<double> plateCalibrationProtocol::errorSensitivities(calibGeneral::measurements& set,
                                                                 std::vector<std::vector<double>>& directions) {
  Measurement* first = set.first();
  const math::VectorNd x = first->getSelectedValueList();
  const uint32_t n = static_cast<uint32_t>(x.size());
  std::vector<std::vector<double>> columns(n);
  math::VectorNd w = x;
  {
    bindingGuard guard(*first, x);
    first->setSelectedPtrs(w);
    constexpr double h = 1e-6;
    for (uint32_t i = 0; i < n; ++i) {
      w[i] = x[i] + h;
      std::vector<double> plus;
      for (Measurement* m : set.measurementList) {
        const calibUtil::vector<double> e = m->errorVector();
        for (uint32_t k = 0; k < e.size; ++k) plus.push_back(e.data[k]);
      }
      w[i] = x[i] - h;
      size_t r = 0;
      for (Measurement* m : set.measurementList) {
        const calibUtil::vector<double> e = m->errorVector();
        for (uint32_t k = 0; k < e.size; ++k, ++r) {
          columns[i].push_back(r < plus.size() ? (plus[r] - e.data[k]) / (2 * h) : std::nan(""));
        }
      }
      w[i] = x[i];
    }
  }
  const uint32_t rows = columns.empty() ? 0 : static_cast<uint32_t>(columns[0].size());
  math::MatrixMN j(std::max<uint32_t>(rows, n), n);
  for (uint32_t c = 0; c < n; ++c) {
    double norm = 0.0;
    for (const double v : columns[c]) norm += v * v;
    norm = std::sqrt(norm);
    for (uint32_t r = 0; r < rows && r < columns[c].size(); ++r) j(r, c) = norm > 0.0 ? columns[c][r] / norm : 0.0;
  }
  math::MatrixMN u(j.rows(), n), v(n, n);
  math::VectorNd sv(n, 0.0);
  j.singularValueDecomposition(u, sv, v);
  std::vector<double> out(n);
  directions.assign(n, std::vector<double>(n));
  for (uint32_t k = 0; k < n; ++k) {
    out[k] = sv[k];
    for (uint32_t c = 0; c < n; ++c) directions[k][c] = v(c, k);
  }
  return out;
}

bool plateCalibrationProtocol::preCalibrationCheck(int subType) {
  comm::commLogger log(kTextType, getSocket(), flags_);
  // A value that is not a finite number would make every error, the check's
  // sensitivities and the fit's cost NaN, and a fit of no steps would be
  // reported like a completed one: no fit runs on such data.
  if (nonFiniteReceived) {
    log << "Non-finite measurement received\n";
    sendStatus(5, flags_);
    return false;
  }
  // Finite values far beyond any arm (a tool point 1e300 m away, a joint at
  // 1e308 rad) overflow the errors and the fit's cost in the same way.
  if (outOfRangeReceived) {
    log << "Measurement out of physical range received (positions up to 10 m, joint and rotation angles up to three "
           "turns)\n";
    sendStatus(5, flags_);
    return false;
  }
  if (calibrationData.empty()) {
    log << "No measurements received\n";
    sendStatus(5, flags_);
    return false;
  }
  const unsigned n = calibrationData.first()->getSelectedSize();
  if (calibrationData.size() < n) {
    log << "Not enough measurements received\n";
    sendStatus(5, flags_);
    return false;
  }
  if (n == 0) {
    log << "No parameters are selected in the calibration\n";
    sendStatus(8, flags_);
    return false;
  }
  if (subType == 17) {
    const calibUtil::vector<calibUtil::vector<double>> q = jointConfigurations(calibrationData);
    double lo = INFINITY, hi = -INFINITY;
    for (uint32_t i = 0; i < q.size; ++i) {
      if (q.data[i].size == 0) continue;
      lo = std::min(lo, q.data[i].data[0]);
      hi = std::max(hi, q.data[i].data[0]);
    }
    if (!(hi - lo >= math::PI)) {
      log << "Not enough measurements variation on the base joint, need at least 180 deg\n";
      sendStatus(6, flags_);
      return false;
    }
  }
  const sensitivityResult sens = sensitivityJacobian(calibrationData);
  std::vector<uint32_t> columns;
  for (uint32_t i = 0; i < sens.flags.size; ++i) {
    if (sens.flags.data[i]) columns.push_back(i);
  }
  if (columns.empty()) return sensitivitiesIndependent(log);
  const uint32_t rows = sens.jacobian.rows();
  const uint32_t cols = static_cast<uint32_t>(columns.size());
  math::MatrixMN jr(rows, cols);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) jr(r, c) = sens.jacobian(r, columns[c]);
  }
  math::MatrixMN u(rows, cols), v(cols, cols);
  math::VectorNd s(cols, 0.0);
  jr.singularValueDecomposition(u, s, v);
  comm::calibrationFileHandler& file = comm::calibLog();
  file << comm::timeOfDay() << " " << "sigma: [";
  for (uint32_t k = 0; k < cols; ++k) file << s[k] << " ";
  file << "]" << "\n";
  std::vector<std::vector<double>> dependencies;
  for (uint32_t k = 0; k < cols; ++k) {
    if (!(std::fabs(s[k]) < 1e-4)) continue;
    std::vector<double> row(cols);
    for (uint32_t c = 0; c < cols; ++c) row[c] = v(c, k);  // row k of V^T
    dependencies.push_back(row);
  }
  if (dependencies.empty()) return sensitivitiesIndependent(log);
  // The derivatives of the squared errors are the error vectors' ones
  // weighted by the errors themselves: where the start model already fits
  // the touches (a controller calibrated before, touches of little noise)
  // they are all near 0, a dependency of every parameter that is not at a
  // strict minimum, where the measurements tell the parameters apart well.
  // A true dependency is one of the error vectors' sensitivities too (a
  // combination without effect on the errors has none on their squares):
  // for plate touches, what those do not show is the start's fit, not the
  // data's lack. Tool positions are judged by the squares alone: there a
  // parameter may move the errors but not their lengths (the base's offset
  // turning every tool point about the axis its targets lie on), which no
  // fit settles.
  if (subType != 17) return refuseDependencies(log, dependencies);
  std::vector<std::vector<double>> directions;
  const std::vector<double> sensitivities = errorSensitivities(calibrationData, directions);
  const bool independent = std::all_of(sensitivities.begin(), sensitivities.end(),
                                       [](double v) { return v >= kDependentSensitivity; });
  if (independent) {
    logLine("Plate:\tThe squared errors hardly change with the parameters (the start model fits the measurements); "
            "their error vectors tell the parameters apart\n");
    return true;
  }
  return refuseDependencies(log, dependencies);
}

bool plateCalibrationProtocol::refuseDependencies(comm::commLogger& log,
                                                  const std::vector<std::vector<double>>& dependencies) {
  log << static_cast<unsigned>(dependencies.size()) << " parameter dependencies detected\n";
  for (const std::vector<double>& row : dependencies) {
    log << "    ";
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) log << ", ";
      log << row[c];
    }
    log << "\n";
  }
  log << "Need more varying measurements or too many calibration cases are selected\n";
  sendStatus(7, flags_);
  return false;
}

// The sensitivities of the summed errors above are taken at the start
// values, where the model misses the touches: a selection the touches
// cannot determine passes them when the model's own misfit lends it an
// effect. The last joint's link offset is one: every touch presses the
// flange axis against its plate's normal, so the offset moves the touches
// of a plate along one line, which the plate's pose takes up; only the
// start model's orientation error, a milliradian, tells them apart, and
// the fit would settle the offset on that error. The error vectors' own
// sensitivities show it: a combination of the selected parameters whose
// effect is less than kDependentSensitivity of what each has alone is
// refused as a dependency, as the sums' test refuses one.
bool plateCalibrationProtocol::sensitivitiesIndependent(comm::commLogger& log) {
  std::vector<std::vector<double>> directions;
  const std::vector<double> s = errorSensitivities(calibrationData, directions);
  comm::calibrationFileHandler& file = comm::calibLog();
  file << comm::timeOfDay() << " " << "error sensitivities: [";
  for (const double v : s) file << v << " ";
  file << "]" << "\n";
  std::vector<std::vector<double>> dependencies;
  for (size_t k = 0; k < s.size(); ++k) {
    if (!(s[k] >= kDependentSensitivity)) dependencies.push_back(directions[k]);
  }
  if (dependencies.empty()) return true;
  return refuseDependencies(log, dependencies);
}

// ---- The fit and its report --------------------------------------------------------

void plateCalibrationProtocol::storeUncertainties(calibGeneral::measurements& set) {
  Measurement* first = set.first();
  const math::VectorNd u = calibGeneral::calcUncertainties(set, first->sigma);
  const calibUtil::vector<calibGeneral::parameter*> selected = first->getSelected();
  comm::calibLog() << comm::timeOfDay() << " " << "unc[" << static_cast<unsigned long>(u.size()) << "] - selPtr["
                   << selected.size << "]" << "\n";
  for (uint32_t i = 0; i < selected.size && i < u.size(); ++i) selected.data[i]->uncertainty = u[i];
}

double plateCalibrationProtocol::largestPositionError() {
  double largest = 0.0;
  for (calibGeneral::measurements* set : {&calibrationData, &evaluationData}) {
    for (Measurement* m : set->measurementList) {
      const calibUtil::vector<double> e = m->errorVector();
      if (e.size < 3) return std::nan("");
      const double norm = std::sqrt(e.data[0] * e.data[0] + e.data[1] * e.data[1] + e.data[2] * e.data[2]);
      if (std::isnan(norm)) return norm;
      largest = std::max(largest, norm);
    }
  }
  return largest;
}

bool plateCalibrationProtocol::robustFitAndReport(int subType, comm::commLogger& log) {
  Measurement* first = calibrationData.first();
  void* context = &calibrationData;

  log << "#";
  const calibUtil::vector<bool> saved = first->getSelections();
  first->setPreFitSelections();
  calibGeneral::minimizeResult r;
  {
    selectionGuard restore(*first, saved);
    const math::VectorNd x0 = first->getSelectedValueList();
    r = calibGeneral::bfgsMinimize(x0, 1e-8, 0.5, 1e-8, calibGeneral::measurementSumCost,
                                   calibGeneral::centralDifferenceGradient, context, 1000, 0.5);
    applyValues(*first, r.x);
    log << "#";
  }

  int iterations = 0;
  calibUtil::vector<double> previous, factors;
  for (int pass = 0; pass < 20; ++pass) {
    log << "#";
    const math::VectorNd x0 = first->getSelectedValueList();
    r = calibGeneral::bfgsMinimize(x0, 1e-8, 1.0, 1e-4, calibGeneral::measurementSumCost,
                                   calibGeneral::centralDifferenceGradient, context, 1000, 1.0);
    applyValues(*first, r.x);
    iterations += r.iterations;
    factors = calibGeneral::calcMADFactors(calibrationData);
    bool same = factors.size == previous.size;
    for (uint32_t k = 0; same && k < factors.size; ++k) {
      if (!(std::fabs(factors.data[k] - previous.data[k]) <= 1e-8)) same = false;
    }
    if (same) break;
    previous = factors;
  }

  log << "\n";
  log << "I:      " << iterations << "\n";
  log << "m:      " << r.cost << "\n";
  log << "MAD factors: " << factors << "\n";

  const math::VectorNd u = calibGeneral::calcUncertainties(calibrationData, first->sigma);
  int status = r.status;
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] > 0.3) status = 3;
  }
  log << "uncertainties:     [ ";
  for (size_t i = 0; i < u.size(); ++i) {
    if (i > 0) log << ", ";
    log << u[i];
  }
  log << "]\n";
  storeUncertainties(calibrationData);
  const int code = status == 1 ? 4098 : status == 3 ? 4 : 4099;
  // A cost or an uncertainty that is not a finite number is no result: it
  // is refused like data the check refuses, and never applied.
  bool finite = std::isfinite(r.cost);
  for (size_t i = 0; i < u.size(); ++i) finite = finite && std::isfinite(u[i]);
  if (!finite) {
    log << "The fit gave a non-finite cost or uncertainty; the calibration is refused\n";
    sendStatus(5, flags_);
    return false;
  }

  // The fit's own statistics judge it: a touch that disagrees with the
  // others beyond what their spread explains (the robust fit has isolated
  // it, and the rest of the fit does not rest on it, but it is a touch to
  // retake, or a sign that the data is not what was meant), or a spread no
  // plate gives. Both sets are judged against the calibration data's
  // medians and MAD factors.
  std::vector<std::string> refusal;
  std::vector<math::Vector3d> fittedPoints;
  {
    std::vector<double> medians(3, 0.0);
    {
      const calibUtil::vector<calibUtil::vector<double>> e = calibrationData.getErrorVectors();
      std::vector<double> values;
      for (uint32_t k = 0; k < 3; ++k) {
        values.clear();
        for (uint32_t i = 0; i < e.size; ++i) values.push_back(e.data[i].size > k ? e.data[i].data[k] : 0.0);
        std::sort(values.begin(), values.end());
        const size_t m = values.size();
        if (m > 0) medians[k] = m % 2 == 1 ? values[m / 2] : 0.5 * (values[m / 2 - 1] + values[m / 2]);
      }
    }
    double spread = 0.0;
    for (uint32_t k = 0; k < 3; ++k) {
      const double f = k < factors.size ? factors.data[k] : 0.0;
      spread += f * f;
    }
    spread = std::sqrt(spread);
    const size_t touches = calibrationData.size() + evaluationData.size();
    const double threshold = disagreementThreshold(touches);
    log << "Spread of the touches: " << spread * 1000 << " mm; a touch disagrees beyond " << threshold << " spreads\n";
    if (!(spread <= kLargestSpread)) {
      std::ostringstream why;
      why << "The touches spread by " << spread * 1000 << " mm about the fitted arm, more than the "
          << kLargestSpread * 1000 << " mm a plate gives\n";
      refusal.push_back(why.str());
    }
    // A touch's residual comes mostly from its joint readings, and how far a
    // joint's error moves the touched point depends on the pose: the
    // residual is measured against the spread its own joints give it,
    // e^T (J J^T)^-1 e with J the point's derivative by the joints. Scaled
    // by the touches' median (the median of a chi-square with three
    // degrees of freedom is 2.366), consistent touches give chi-distributed
    // distances whatever their poses.
    struct judged {
      int tag;
      math::Vector3d off;
      double m;
    };
    std::vector<judged> all;
    for (calibGeneral::measurements* set : {&calibrationData, &evaluationData}) {
      for (Measurement* m : set->measurementList) {
        const calibUtil::vector<double> e = m->errorVector();
        math::Vector3d off;
        for (uint32_t k = 0; k < 3; ++k) off[k] = (e.size > k ? e.data[k] : std::nan("")) - medians[k];
        fittedPoints.push_back(math::Vector3d(e.size > 2 ? e.data[0] : 0.0, e.size > 2 ? e.data[1] : 0.0,
                                              e.size > 2 ? e.data[2] : 0.0));
        const calibUtil::vector<double> q = m->getQ();
        double jj[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        constexpr double h = 1e-6;
        for (uint32_t j = 0; j < q.size; ++j) {
          calibUtil::vector<double> plus = q, minus = q;
          plus.data[j] += h;
          minus.data[j] -= h;
          const calibUtil::vector<double> ep = m->errorVector(plus), em = m->errorVector(minus);
          double col[3];
          for (uint32_t k = 0; k < 3; ++k) {
            col[k] = ep.size > k && em.size > k ? (ep.data[k] - em.data[k]) / (2 * h) : std::nan("");
          }
          for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) jj[r][c] += col[r] * col[c];
          }
        }
        // (J J^T)^-1 off by the adjugate; a singular J J^T (a pose where
        // the joints cannot move the point in some direction) makes the
        // distance infinite in that direction.
        const double c00 = jj[1][1] * jj[2][2] - jj[1][2] * jj[2][1], c01 = jj[1][2] * jj[2][0] - jj[1][0] * jj[2][2],
                     c02 = jj[1][0] * jj[2][1] - jj[1][1] * jj[2][0];
        const double det = jj[0][0] * c00 + jj[0][1] * c01 + jj[0][2] * c02;
        const double inv[3][3] = {{c00, jj[0][2] * jj[2][1] - jj[0][1] * jj[2][2], jj[0][1] * jj[1][2] - jj[0][2] * jj[1][1]},
                                  {c01, jj[0][0] * jj[2][2] - jj[0][2] * jj[2][0], jj[0][2] * jj[1][0] - jj[0][0] * jj[1][2]},
                                  {c02, jj[0][1] * jj[2][0] - jj[0][0] * jj[2][1], jj[0][0] * jj[1][1] - jj[0][1] * jj[1][0]}};
        double quadratic = 0.0;
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) quadratic += off[r] * inv[r][c] * off[c];
        }
        all.push_back({m->tag, off, det > 0.0 ? quadratic / det : INFINITY});
      }
    }
    std::vector<double> ms;
    for (const judged& j : all) ms.push_back(j.m);
    double scale2 = 0.0;
    if (!ms.empty()) {
      std::nth_element(ms.begin(), ms.begin() + static_cast<long>(ms.size() / 2), ms.end());
      scale2 = ms[ms.size() / 2] / 2.366;
    }
    log << "Joint spread of the touches: " << std::sqrt(scale2) << " rad\n";
    for (const judged& j : all) {
      const double d = std::sqrt(j.m / scale2);
      if (!(d <= threshold) && !(j.off.norm() <= kDisagreeingOffset)) {
        std::ostringstream why;
        why << "Touch " << j.tag << " disagrees with the others: it lies " << j.off.norm() * 1000
            << " mm from them, " << d << " times the spread of its joints (x, y, z " << j.off[0] * 1000 << ", "
            << j.off[1] * 1000 << ", " << j.off[2] * 1000 << " mm); retake it\n";
        refusal.push_back(why.str());
      }
    }
  }

  // What is reported is what the controller gets: the DH list an apply
  // sends, and the arm rebuilt from it. The list holds nearly parallel
  // joint axes parallel and so leaves out a fitted tilt within their plane;
  // a list whose arm puts a touched point farther from where the fitted
  // model puts it than the bound, or that lies farther from the nominal
  // list than a calibration corrects an arm, is not the arm fitted. The
  // fit's values stay in the model for an apply; the statistics and
  // per-measurement results are those of the arm of the list, and are sent
  // whether or not the fit is refused, so that a refusal shows which
  // touches made it.
  const kinematicsCalib::DHParameterList dh = kinematicsCalib::nearestForm(robot.getDH(true), factoryDH);
  {
    const modelRestore fitted(robot, tcpFrame);
    if (!robot.setDH(dh)) {
      refusal.push_back("The DH values of the fit do not rebuild an arm of this model\n");
    } else {
      const double largest = largestPositionError();
      log << "Largest position error with the DH values sent: " << largest << " m\n";
      double lost = 0.0;
      size_t i = 0;
      for (calibGeneral::measurements* set : {&calibrationData, &evaluationData}) {
        for (Measurement* m : set->measurementList) {
          const calibUtil::vector<double> e = m->errorVector();
          if (e.size < 3 || i >= fittedPoints.size()) {
            lost = std::nan("");
          } else {
            const double moved = (math::Vector3d(e.data[0], e.data[1], e.data[2]) - fittedPoints[i]).norm();
            if (!(moved <= lost)) lost = moved;
          }
          ++i;
        }
      }
      if (!(lost <= kLargestConversionLoss)) {
        std::ostringstream why;
        why << "The DH values sent put a measured point " << lost * 1000 << " mm from where the fitted arm puts it, "
            << "more than the " << kLargestConversionLoss * 1000 << " mm a calibration may lose in them\n";
        refusal.push_back(why.str());
      }
      std::istringstream lines(kinematicsCalib::departureRefusal(
          robot.getName(), kinematicsCalib::departureFromNominal(dh, factoryDH)));
      for (std::string line; std::getline(lines, line);) refusal.push_back(line + "\n");
      reportStatistics(log, calibrationData, "Measurement data[", subType);
      reportStatistics(log, evaluationData, "Evaluation data[", subType);
      for (const std::string& line : refusal) log << line;
      if (!refusal.empty()) log << "The calibration is refused; nothing of it is applied\n";
      sendMeasurementResults(calibrationData, flags_);
      sendMeasurementResults(evaluationData, flags_);
      if (!refusal.empty()) {
        sendStatus(5, flags_);
        return false;
      }
    }
  }
  if (!refusal.empty()) {
    // The model's arm could not be rebuilt from the list: no results.
    for (const std::string& line : refusal) log << line;
    log << "The calibration is refused; nothing of it is applied\n";
    sendStatus(5, flags_);
    return false;
  }
  // An uncertainty above 0.3 changes only the code (4): the uncertainties
  // are scaled by the measurement model's fixed sigma, not by the data, and
  // a tool-position fit that finds the arm reports some above 0.3. What
  // keeps an undetermined fit from being applied is its judgement above
  // (a parameter the touches do not hold drifts far from the nominal
  // value).
  sendStatus(code, flags_);
  return true;
}

void plateCalibrationProtocol::reportStatistics(comm::commLogger& log, calibGeneral::measurements& set,
                                                const char* name, int subType) {
  log << std::string(name) + std::to_string(set.size()) + (subType == 1 ? "]: \n" : "] error: \n");
  if (set.empty() || calibrationData.empty()) return;
  Measurement* formatter = calibrationData.first();
  const calibUtil::vector<calibUtil::vector<double>> e = set.getErrorVectors();
  const uint32_t k = e.size > 0 ? e.data[0].size : 0;
  calibUtil::vector<double> mean(k), stddev(k), largest(k), signedMean(k);
  for (uint32_t i = 0; i < e.size; ++i) {
    for (uint32_t c = 0; c < k && c < e.data[i].size; ++c) {
      const double v = e.data[i].data[c];
      mean.data[c] += std::fabs(v) / e.size;
      signedMean.data[c] += v / e.size;
      largest.data[c] = std::max(largest.data[c], std::fabs(v));
    }
  }
  for (uint32_t i = 0; i < e.size; ++i) {
    for (uint32_t c = 0; c < k && c < e.data[i].size; ++c) {
      const double d = e.data[i].data[c] - signedMean.data[c];
      stddev.data[c] += d * d / e.size;
    }
  }
  for (uint32_t c = 0; c < k; ++c) stddev.data[c] = std::sqrt(stddev.data[c]);
  log << "  Mean:    " + formatter->errorToString(mean) + "\n";
  log << "  StdDev:  " + formatter->errorToString(stddev) + "\n";
  log << "  Max:     " + formatter->errorToString(largest) + "\n";

  const calibUtil::vector<calibUtil::vector<double>> q = jointConfigurations(set);
  const uint32_t joints = q.size > 0 ? q.data[0].size : 0;
  calibUtil::vector<double> range(joints);
  for (uint32_t j = 0; j < joints; ++j) {
    double lo = INFINITY, hi = -INFINITY;
    for (uint32_t i = 0; i < q.size; ++i) {
      if (j >= q.data[i].size) continue;
      lo = std::min(lo, q.data[i].data[j]);
      hi = std::max(hi, q.data[i].data[j]);
    }
    range.data[j] = hi - lo;
  }
  log << "  Q range: " + vectorText(range) + "\n";
}

bool plateCalibrationProtocol::sendStatus(int code, int flags) {
  int& csock = getSocket();
  return comm::sendInt(kStatusType, csock, flags) && comm::sendInt(code, csock, flags);
}

bool plateCalibrationProtocol::sendMeasurementResults(calibGeneral::measurements& set, int flags) {
  int& csock = getSocket();
  const int n = static_cast<int>(set.size());
  bool ok = comm::sendInt(kResultsType, csock, flags);
  ok = ok && comm::sendInt(n, csock, flags);
  for (Measurement* m : set.measurementList) ok = ok && comm::sendInt(m->tag, csock, flags);
  ok = ok && comm::sendInt(n, csock, flags);
  for (Measurement* m : set.measurementList) ok = ok && comm::sendDouble(m->error2(), csock, flags);
  return ok;
}

// ---- The controller -----------------------------------------------------------------

bool plateCalibrationProtocol::applyCalibration(int flags) {
  logLine("Plate:\tReceive request for applying the calibration\n");
  calibUtil::vector<int> checksums;
  const bool ok = comm::receiveVector(checksums, getSocket(), flags, 6);
  if (!ok || checksums.size != 6) {
    comm::calibLog() << comm::timeOfDay() << " " << "comm::receiveIntVector - Failed to receive joint_checksum["
                     << checksums.size << "]" << "\n";
    return false;
  }
  comm::commLogger log(kTextType, getSocket(), flags);
  // Only a result of this connection goes to the controller: the model of
  // a connection that made none is the factory chain, which would replace
  // the controller's calibration.
  if (!fitApplicable) {
    if (lastCalibrationType == 0) {
      log << "Can not apply the calibration: no calibration was made on this connection\n";
    } else if (whyNotApplicable == notApplicable::configurationChanged) {
      log << "Can not apply the calibration: the controller's robot type changed since the calibration; "
             "calibrate again\n";
    } else if (whyNotApplicable == notApplicable::chainMoved) {
      log << ("Can not apply the calibration: " + chainMovedText + "; calibrate again\n").c_str();
    } else {
      log << "Can not apply the calibration: the last calibration was refused\n";
    }
    return true;
  }
  const kinematicsCalib::DHParameterList dh = kinematicsCalib::nearestForm(robot.getDH(true), factoryDH);
  if (dh.size() != 6) {
    log << "Can not apply the calibration. Need NUMBER_OF_JOINTS dh parameter set, have " << dh.size() << "\n";
    return true;
  }
  const int status = lastCalibrationType == 17 ? 3 : 1;
  std::ostringstream cmd;
  cmd << std::setprecision(200);
  for (int i = 0; i < 6; ++i) {
    const kinematicsCalib::DHParameters p = dh.get(i);
    cmd << "dh set checksum " << i << " " << checksums.data[i] << "\n";
    cmd << "dh set value " << (4 * i + 3) << " " << p.theta << "\n";
    cmd << "dh set value " << (4 * i + 2) << " " << p.alpha << "\n";
    cmd << "dh set value " << (4 * i + 1) << " " << p.a << "\n";
    cmd << "dh set value " << (4 * i) << " " << p.d << "\n";
  }
  cmd << "dh set status " << status << "\n";
  // The lines go out as one unit, and only to a controller that is being
  // heard; an apply given up takes back what has not gone out, so that an
  // apply the front end was told did not happen does not happen later.
  const std::string lines = cmd.str();
  const client::IControllerLink::queuedUnit unit = controller->queueUnit(lines);

  client::controllerState& s = controller->getState();
  comm::calibrationFileHandler& file = comm::calibLog();
  auto differs = [&](const char* label, double sent, double reported) {
    if (std::fabs(sent - reported) < 1e-10) return false;
    file << comm::timeOfDay() << " " << label << std::setprecision(200) << sent << " " << reported
         << std::setprecision(6) << "\n";
    return true;
  };
  for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
    pause();
    bool all = true;
    for (size_t j = 0; all && j < 6; ++j) {
      const kinematicsCalib::DHParameters p = dh.get(static_cast<int>(j));
      if (differs("theta: ", p.theta, s.calibratedTheta[j].get()) || differs("a:     ", p.a, s.calibratedA[j].get()) ||
          differs("d:     ", p.d, s.calibratedD[j].get()) ||
          differs("alpha: ", p.alpha, s.calibratedAlpha[j].get())) {
        all = false;
        break;
      }
      // The front end sends signed checksums, the controller reports
      // unsigned ones: the 32 bits are compared.
      if (static_cast<uint32_t>(checksums.data[j]) != s.jointChecksums[j].get()) all = false;
      if (s.calibrationStatus.get() != status) all = false;
    }
    // Values the controller held already (a re-apply) are confirmed only
    // once the lines have gone out too.
    if (all && controller->unitBytesSent(unit) < unit.length) all = false;
    if (all) {
      s.kinematicsId.set(configurationId);
      log << "\nCalibration applied to the controller\n";
      return true;
    }
  }
  // Given up: what has not gone out is dropped. Where some of it had gone
  // out, the controller may hold it (all of it, or the first lines where
  // it stopped reading): the front end is told so.
  const std::string dropped = controller->withdrawUnit(unit);
  const auto lineCount = [](const std::string& text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  };
  if (!dropped.empty()) {
    const std::string first = dropped.substr(0, dropped.find('\n'));
    std::string last = dropped.substr(0, dropped.size() - 1);
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    logLine("Plate:\tApply given up: " + std::to_string(lineCount(dropped)) +
            " lines of the apply not sent to the controller are dropped, \"" + first + "\" to \"" + last + "\"\n");
  }
  const long sentLines = lineCount(lines) - lineCount(dropped);
  if (sentLines > 0) {
    std::ostringstream why;
    why << "\nThe controller was sent " << sentLines << " of the " << lineCount(lines)
        << " lines of the apply but did not report the values: its DH values may be partly changed; check them\n";
    log << why.str().c_str();
  }
  // The request was read whole and answered: the front end may try again
  // on the same connection.
  log << "\nCalibration was NOT applied to the controller, try again\n";
  return true;
}

bool plateCalibrationProtocol::saveCalibration(int flags) {
  logLine("Plate:\tReceive request for saving the calibration\n");
  comm::commLogger log(kTextType, getSocket(), flags);
  client::controllerState& s = controller->getState();
  controller->queueMessage("dh set status 2\n");
  bool reached = false;
  for (int read = 0; read < kVerifyAttempts; ++read) {
    if (read > 0) pause();
    if (s.calibrationStatus.get() == 2) {
      reached = true;
      break;
    }
  }
  if (!reached) {
    log << "\nCalibration status was NOT applied to the controller, try again\n";
    return true;
  }
  s.kinematicsId.set(configurationId);
  log << "\nCalibration status applied to the controller\n";
  controller->queueMessage("dh set status 2\ndh save\n");
  log << "\nSaved as default calibration on the controller\n";
  return true;
}

void plateCalibrationProtocol::loadDefaultCalibration(int flags) {
  logLine("Plate:\tReceive request for loading the default calibration\n");
  controller->queueMessage("dh load\n");
  comm::commLogger log(kTextType, getSocket(), flags);
  log << "\nReload the default calibration from the controller\n";
}

void plateCalibrationProtocol::sendAllParameters(int flags) {
  logLine("Plate:\tReceive request for sending all the parameters\n");
  comm::commLogger log(kListingType, getSocket(), flags);
  const kinematicsCalib::BIRCH_KIN_A copy(robot);
  std::ostringstream text;
  copy.print(text);
  log << text.str();
  log << "\n";
  if (!calibrationData.empty() && dynamic_cast<PlateMeasurement*>(calibrationData.first()) != nullptr) {
    std::ostringstream tcp;
    tcpFrame.print(tcp);
    log << tcp.str();
    log << "\n";
    std::ostringstream frames;
    for (kinematicsCalib::frame* f : calibrationFrames) {
      f->print(frames);
      frames << "\n";
    }
    log << frames.str();
    log << "\n";
  }
}

}  // namespace plateCalib
