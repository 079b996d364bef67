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
// A fit is judged before its code goes out, from its own statistics and
// with the DH list an apply would send (see kDisagreeingTouch and the bounds
// below); the reported figures are those of the arm of that list. A fit
// that fails is refused with code 5, after its statistics and its two
// per-measurement results, with the touches that made it named. Every
// calibration request starts from the model as the controller's factory
// values loaded it, so that a request gives the same result on any
// connection. An apply sends only the result of a calibration this
// connection made that was not refused, and nothing once a later
// calibration request has failed. An apply that is not confirmed takes
// back the lines that have not gone out to the controller, and says so when
// some had. Every request starts from a state package the controller sent
// after the request came.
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
  // How long a request waits, at its start, for a state package read after
  // it arrived (the controller sends one about every 100 ms).
  static constexpr int kStateWaitMs = 250;
  static constexpr const char* kDefaultHost = "127.0.0.1";
  // The judgement of a fit. Each touch's position residual (x, y, z of its
  // error vector), taken from the components' medians and scaled by the
  // last re-weighting's MAD factors (each at least kSmallestSpread), is a
  // distance d; on consistent touches the d are chi-distributed with three
  // degrees of freedom. A touch disagrees with the others when its d is
  // above the point that consistent touches exceed once in
  // 1 / kCleanRefusalRate fits (disagreementThreshold, which grows with the
  // number of touches, so that more touches are not refused more often) and
  // it lies more than kDisagreeingOffset from the medians. Joint noise
  // seen through the fit has a somewhat heavier tail than the chi
  // distribution: the point is set for 1e-4 of the fits, which on the
  // calibration rig's touches refuses about one clean fit in a few hundred
  // at 0.2 mm noise and 58 touches, and none of 300 at 121. A fit whose
  // spread (the MAD factors of x, y and z together) is above kLargestSpread
  // comes from touches no plate gives. The DH list sent may put a touched
  // point at most kLargestConversionLoss from where the fitted model puts
  // it: a list that loses more (for one, a fitted tilt of parallel joint
  // axes that a DH list cannot hold) is not the arm fitted.
  static constexpr double kCleanRefusalRate = 1e-4;
  static constexpr double kSmallestSpread = 1e-5;
  static constexpr double kDisagreeingOffset = 1e-4;
  static constexpr double kLargestSpread = 5e-4;
  static constexpr double kLargestConversionLoss = 2e-4;
  // The distance d above which one of n consistent touches lies in
  // kCleanRefusalRate of the fits.
  static double disagreementThreshold(size_t n);

  // With a controller connection to kDefaultHost.
  plateCalibrationProtocol(int& csock, unsigned char group);
  plateCalibrationProtocol(int& csock, unsigned char group, const ControllerFactory& factory);
  ~plateCalibrationProtocol() override;

  bool handlePacket(char subType) override;

  // ---- The fit's stages (public for tests) ----------------------------------
  bool preCalibrationCheck(int subType);
  static sensitivityResult sensitivityJacobian(calibGeneral::measurements& set);
  static std::vector<double> errorSensitivities(calibGeneral::measurements& set,
                                                std::vector<std::vector<double>>& directions);
  // The least effect, relative to what each parameter has alone, of a
  // combination of selected parameters that the check takes as determined
  // (the rig's plates give 5.7e-3 for the deviated arm with the elbow's
  // offset, 1.6e-3 for the last joint's link offset alone).
  static constexpr double kDependentSensitivity = 3e-3;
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
  // Those values as the model converts them, in the form of the
  // controller's list: the nominal list a fit's list is held near and
  // written like.
  kinematicsCalib::DHParameterList factoryDH;
  // factoryDH as it was when the fit the model holds was made: the arm the
  // fit belongs to.
  kinematicsCalib::DHParameterList fitFactoryDH;
  // The model holds a fit that this connection made and that was not
  // refused, and no calibration request has failed since: what an apply
  // sends.
  bool fitApplicable = false;
  // Why an apply finds nothing to send once a calibration was made.
  enum class notApplicable { refused, configurationChanged, chainMoved };
  notApplicable whyNotApplicable = notApplicable::refused;
  // How far the controller's chain moved, for an apply refused by chainMoved.
  std::string chainMovedText;

  // A parameter's value, uncertainty and selection, group by group (the
  // six joints, then the tool frame).
  struct savedParameter {
    double value;
    double uncertainty;
    bool selected;
  };
  using savedModel = std::vector<std::vector<savedParameter>>;
  // The model as the factory values loaded it: where every calibration
  // request starts.
  savedModel loadedModel;
  // The factory values as the controller sent them (theta, a, d, alpha per
  // joint).
  std::vector<double> loadedFactoryValues;
  // The controller's robot type with those values.
  int loadedRobotType = 0;
  // The chain the controller's kinematics information reported (theta, a,
  // d, alpha per joint) when those values were loaded; empty until it has
  // reported one.
  std::vector<double> loadedChain;

 private:
  bool waitForConfiguration() const;
  bool refuseWithoutConfiguration(int subType, int flags);
  // Notes a value that is not a finite number, or whose magnitude exceeds
  // limit (no arm reaches it).
  void noteOutOfRange(const calibUtil::vector<double>& values, double limit);
  void refreshFactoryValues(int flags);
  // A controller sends its configuration data when a client joins it, not
  // when its chain changes (an apply, a DH value set over any connection,
  // a default reloaded). Once the chain it reports differs from the one
  // the factory values were loaded with, a controller link of its own,
  // made anew, has the configuration data a fresh connection gets: true
  // when it replaced the link (its configuration data arrived in time).
  bool renewControllerLink();
  bool calibrate(int subType, int flags);
  bool sensitivitiesIndependent(comm::commLogger& log);
  bool refuseDependencies(comm::commLogger& log, const std::vector<std::vector<double>>& dependencies);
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

  ControllerFactory controllerFactory;
  int verifyPauseMs = kVerifyPauseMs;
  int configurationWaitMs = kConfigurationWaitMs;
  int stateWaitMs = kStateWaitMs;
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
