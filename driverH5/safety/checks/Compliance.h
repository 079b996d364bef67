#pragma once
// safety::Compliance: the safety compliance checker of commanded motion as
// the rest of the controller sees it. Every control cycle the runtime
// machine hands it the commanded target with the motion data and state
// flags of the cycle; the checker decides how fast the program may advance
// (a time scale between 0 and 1, carried as a ComplianceResult), reports
// protective stops when a position limit would be violated, switches the
// active limit set between normal and reduced when a trigger plane is
// crossed, and answers the queries of the other components (limits reached,
// joint torque limits, guard torques of the torque-controlled modes, torque
// overload, the tolerances shown to clients).
//
// safety::ComplianceH5 is the checker of the arm; a dummy of the hmc
// commands is the other implementation.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "driverH5/safety/checks/ComplianceInput.h"
#include "driverH5/safety/checks/ComplianceResult.h"
#include "driverH5/safety/checks/ComplianceSettings.h"
#include "driverH5/safety/checks/IManualHighSpeedHandler.h"
#include "driverH5/safety/checks/LoadParameterSet.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/MotionRecord.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "errorcodes/ErrorBase.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace dev {
class IRobotDevice;
}
namespace motion_control {
class IOffsetProvider;
}

namespace safety {

// The per-cycle input record the runtime machine builds: the commanded
// target (positions, scalable and unscalable speeds, accelerations, the
// motion-kind code and the external axes), the motion behind it for the
// protective-stop prevention, and the state flags. The unscalable parts of
// the target (unscalable speeds, external-axis speeds and accelerations)
// are the record's first motion data; its second motion data are the
// target's accelerations and unscalable accelerations.
struct ComplianceCycleInput {
  TrajectoryTarget target;
  MotionRecord motion;
  ComplianceInput state;
  // The trajectory's joint speeds at time scale 1: the commanded speeds
  // are these times the scale. The stop ramp reads them.
  math::Vector6d trajectorySpeeds;
  // The trajectory speeds are the command's own, which the time scale does
  // not multiply (a stop): the ramps read them as the arm's speeds, while
  // the joint speed guard leaves them to the stop, which bounds its own.
  bool unscaledSpeeds = false;
};

// Where the checker reports protective stops and path-offset errors; flag
// as the runtime's error sink takes it.
class IComplianceErrorSink {
 public:
  virtual ~IComplianceErrorSink() = default;
  virtual void reportError(const errorcodes::ErrorBase& error, bool flag) = 0;
  // A notice for the clients that is no error and stops nothing (a limit
  // that holds the arm still): a title and a text. Told no one by default.
  virtual void reportNotice(const char* /*title*/, const char* /*text*/) {}
};

class Compliance : public IManualHighSpeedHandler {
 public:
  ~Compliance() override = default;

  virtual void updateManualHighSpeed(dev::IRobotDevice& device, const math::Vector6d& speeds, bool a, bool b) = 0;
  int32_t getManualHighSpeedState() const override = 0;
  virtual double getSpeedFraction() const = 0;
  virtual void setSpeedFraction(double fraction) = 0;
  double getRequestedManualHighSpeed() const override = 0;
  void requestManualHighSpeed(double speed, uint64_t time) override = 0;
  double getManualHighSpeedLimit() const override = 0;
  virtual errorcodes::ErrorBase checkPositionLimits(const TrajectoryTarget& target, const math::Vector6d& speeds,
                                                    dev::IRobotDevice& device) = 0;
  virtual bool isAtJointPositionLimit(const math::Q& positions) = 0;
  virtual bool isToolOrientationOutsideLimit(const math::Transform3d& pose) = 0;
  virtual bool isAtCartesianPositionLimit(const math::Q& positions) = 0;
  virtual ComplianceResult getComplianceResult() const = 0;
  virtual bool isStandingStill() const = 0;
  virtual void updateLimitingFlag(const ComplianceResult& result) = 0;
  virtual bool wasLimiting() const = 0;
  virtual ComplianceResult checkTrajectory(const TrajectoryTarget& target, double x, dev::IRobotDevice& device) = 0;
  virtual void updatePlaneState(bool flag, const TrajectoryTarget& target, const math::Vector6d& motionA,
                                const math::Vector6d& motionB, dev::IRobotDevice& device) = 0;
  virtual bool isBeyondTriggerPlane(const math::Q& positions) = 0;
  virtual void addGuardTorques(dev::IRobotDevice& device, int kind, math::Vector6d& torques, bool firstSet) = 0;
  virtual math::Transform3d limitPoseToSafetyPlanes(dev::IRobotDevice& device, const math::Transform3d& requested,
                                                    const math::Vector6d& step,
                                                    const std::array<double, 3>& freeAxes) = 0;
  virtual bool isNearJointLimit(dev::IRobotDevice& device) = 0;
  virtual bool checkForPositionAndVelocityInconsistency(const runtime::Setpoint& setpoint,
                                                        const math::Vector6d& lastQ, double dt, int32_t argument) = 0;
  virtual math::Vector6d checkForceLimits(const math::Q& positions, const math::Vector6d& speeds) = 0;
  virtual math::Vector6d getComplianceTolerances() const = 0;
  virtual math::Vector6d getWideComplianceTolerances() const = 0;
  virtual void updateState(const math::Q& positions, const math::Vector6d& speeds, double x) = 0;
  virtual double checkCycle(const ComplianceCycleInput& input, dev::IRobotDevice& device, bool forced, int32_t code,
                            double x, motion_control::IOffsetProvider* offsetProvider,
                            IComplianceErrorSink& errorSink, bool smooth) = 0;
  virtual double computeTorqueOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                       dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm,
                                       bool firstSet) = 0;
  virtual math::Vector6d computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                             const configuration::PayloadData& payload,
                                             const math::Vector6d& extra) = 0;
  virtual int32_t getUserValue() const = 0;
  virtual void setUserValue(int32_t value) = 0;
  virtual bool checkAndReportPositionLimits(const TrajectoryTarget& target, const math::Vector6d& speeds,
                                            dev::IRobotDevice& device, IComplianceErrorSink& errorSink) = 0;
  virtual const ComplianceSettings& getComplianceSettings() const = 0;
  virtual const std::optional<ToolWrenchLimit>& getToolWrenchLimit() const = 0;
  virtual void setToolWrenchLimit(const std::optional<ToolWrenchLimit>& limit) = 0;
  virtual std::pair<LoadParameterSet, LoadParameterSet> getLoadParameterSets() const = 0;
  virtual void setLoadParameterSets(const LoadParameterSet& first, const LoadParameterSet& second) = 0;
  virtual LoadParameterTables getLoadParameterTables(bool first) const = 0;
};

}  // namespace safety
