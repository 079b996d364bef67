#pragma once
// The front-end protocol of packet group 2, plate calibration.
//
// A front end sends a parameter selection with tool-position measurements
// (sub-type 1) or with touches of points on calibration plates (sub-type
// 17); the protocol fits the selected parameters of its arm model (the
// pre-calibration check, a first stage and up to twenty re-weighted
// minimisations) and reports texts (0x200), the per-measurement results
// (0x209, twice) and a result code (0x204). It also writes the fitted DH
// values to the controller of this machine and verifies them (sub-type 3),
// saves them there as the default (5), reloads the default (6) and lists the
// model (7, texts 0x208).
//
// A fit is judged before its code goes out, with the DH list an apply would
// send: the arm rebuilt from that list must reproduce every measured point
// within kLargestPositionError, and the list must stay near the nominal one
// (kinematic_models/DHParameters.h); the reported figures are those of that
// arm. A fit that fails is refused with code 5, like data the check refuses,
// and the model goes back to what it was before the request. An apply sends
// only the result of a calibration this connection made that was not
// refused, and nothing once a later calibration request has failed.
//
// Every request runs on the connection's thread and blocks it, including the
// verification waits of apply and save. An exception inside a request is
// logged and answers false; the model's parameters are never left bound to a
// vector that has gone away.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calibserver/client/IControllerLink.h"
#include "calibserver/comm/CalibProtocol.h"
#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "math/MatrixMN.h"

namespace comm {
class commLogger;
}

namespace plateCalib {

// Makes the controller link of a protocol (tests: a link to a fake
// controller, so that nothing reaches whatever listens on port 30002).
using ControllerFactory = std::function<std::unique_ptr<client::IControllerLink>()>;

// The result of the sensitivity computation of the pre-calibration check.
struct sensitivityResult {
  math::MatrixMN jacobian;           // one row per measurement, one column per selected parameter
  calibUtil::vector<bool> flags;     // set unless the start value is a strict minimum
};

class plateCalibrationProtocol : public comm::calibProtocol {
 public:
  static constexpr int kVerifyAttempts = 10;
  static constexpr int kVerifyPauseMs = 300;
  static constexpr int kMaxJoints = 6;
  // The physical range of a measurement: positions (m) and joint and
  // rotation angles (rad, three turns).
  static constexpr double kMaxMeasuredLength = 10.0;
  static constexpr double kMaxMeasuredAngle = 6.0 * 3.14159265358979323846;
  // How long a request waits for the controller's first configuration data
  // (the factory DH values) before it is refused.
  static constexpr int kConfigurationWaitMs = 5000;
  static constexpr const char* kDefaultHost = "127.0.0.1";
  // The largest distance (m) at which the arm of the DH list sent may put a
  // measured point from where it was measured. A plate is measured to
  // micrometres and a good fit reproduces its touches to about that; the
  // arm's nominal chain misses them by a millimetre and more. A list that
  // misses by a fifth of a millimetre has lost most of what the calibration
  // was for (for one, a fitted tilt of parallel joint axes that a DH list
  // cannot hold).
  static constexpr double kLargestPositionError = 2e-4;

  // With a controller connection to kDefaultHost.
  plateCalibrationProtocol(int& csock, unsigned char group);
  plateCalibrationProtocol(int& csock, unsigned char group, const ControllerFactory& factory);
  ~plateCalibrationProtocol() override;

  bool handlePacket(char subType) override;

  // ---- The fit's stages (public for tests) ----------------------------------
  bool preCalibrationCheck(int subType);
  static sensitivityResult sensitivityJacobian(calibGeneral::measurements& set);
  static calibUtil::vector<calibUtil::vector<double>> jointConfigurations(calibGeneral::measurements& set);
  void storeUncertainties(calibGeneral::measurements& set);
  // Moves every fifth measurement, counted back from the last, into
  // evaluationData.
  void splitEvaluationData();

  // Test seams: the pause between verification attempts and reads, as a
  // length or as a wait of the test's own (for example until the controller
  // has reported again).
  void setVerifyPauseMsForTest(int ms) { verifyPauseMs = ms; }
  void setVerifyPauseForTest(std::function<void()> wait) { verifyPause = std::move(wait); }
  void setConfigurationWaitMsForTest(int ms) { configurationWaitMs = ms; }

  kinematicsCalib::BIRCH_KIN_A robot{"Robot"};
  calibGeneral::measurements calibrationData;
  calibGeneral::measurements evaluationData;
  std::vector<kinematicsCalib::frame*> calibrationFrames;
  kinematicsCalib::frameXYZ tcpFrame{"TCP frame"};
  int lastCalibrationType = 0;
  std::unique_ptr<client::IControllerLink> controller;
  uint64_t configurationId = 0;
  // The model holds the factory values of the controller's configuration.
  bool factoryLoaded = false;
  // Those values as the model converts them, the nominal list a fit's list
  // is held near.
  kinematicsCalib::DHParameterList factoryDH;
  // The model holds a fit that this connection made and that was not
  // refused, and no calibration request has failed since: what an apply
  // sends.
  bool fitApplicable = false;

 private:
  bool waitForConfiguration() const;
  bool refuseWithoutConfiguration(int subType, int flags);
  // Notes a value that is not a finite number, or whose magnitude exceeds
  // limit (no arm reaches it).
  void noteOutOfRange(const calibUtil::vector<double>& values, double limit);
  void refreshFactoryValues(int flags);
  bool calibrate(int subType, int flags);
  bool receiveSelections(int flags);
  bool receiveTestVectors(int flags);
  bool receiveRelative3dPointNodes(int flags);
  bool receiveTestVector(int flags);
  bool receiveRelative3dPointNode(int flags);
  void clearMeasurements();
  // The fit, its judgement and its report; true when the fit was not
  // refused.
  bool robustFitAndReport(int subType, comm::commLogger& log);
  // The largest position error over both measurement sets with the model
  // as it is; NaN when one is not a number.
  double largestPositionError();
  void reportStatistics(comm::commLogger& log, calibGeneral::measurements& set, const char* name, int subType);
  bool applyCalibration(int flags);
  bool saveCalibration(int flags);
  void loadDefaultCalibration(int flags);
  void sendAllParameters(int flags);
  bool sendStatus(int code, int flags);
  bool sendMeasurementResults(calibGeneral::measurements& set, int flags);
  void pause() const;

  int verifyPauseMs = kVerifyPauseMs;
  int configurationWaitMs = kConfigurationWaitMs;
  std::function<void()> verifyPause;
  int flags_ = 0;
  // A value of the measurements received last is not a finite number, or
  // finite but beyond any physical range.
  bool nonFiniteReceived = false;
  bool outOfRangeReceived = false;
};

// The rotation of an axis-angle vector (its length the angle); the identity
// for a zero vector.
math::Rotation3d axisAngleToRotation(const calibUtil::vector<double>& v);

}  // namespace plateCalib
