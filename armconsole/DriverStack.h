#pragma once
// The arm's driver stack as the console daemon owns it: the same objects,
// built in the same order and wired the same way as the controller's real
// arm device builds them (joint model, safety set-up, compliance checker,
// robot mode, dynamics, motion filter block, arm boards, safety board,
// force/torque compensation file, operational mode, IMMI, impact detection,
// safety mode, teach pendant, safety outputs, and last the link to the
// electronics on the bus folder), and the arm seam's adapters over them.
//
// Built once on the main thread; every object lives until the stack is
// destroyed, the link first.

#include <array>
#include <memory>

#include "armconsole/arm/DeviceAdapters.h"
#include "driverH5/dev/LLInterface.h"
#include "vkcontrol/configuration/ParametersConfig.h"

class Configuration;
namespace configuration {
class JointModel;
class RobotKinematicModel;
}  // namespace configuration
namespace safety {
class Setup;
class ComplianceH5;
}  // namespace safety
namespace kinematics {
class Dynamics;
}
namespace motion_control::avd {
class MotionFilterBlock;
}
namespace dev {
class ComplianceAdapter;
class ForceTorqueCompensationFileHandler;
class IMMI;
class OperationalModeHandler;
class RobotArm;
class RobotModeHandler;
class SCB;
class Safety;
class TP;
namespace impactdetection {
class ImpactDetectionHandler;
}
namespace safetymode {
class SafetyModeHandler;
}
}  // namespace dev

namespace logger {

// The controller's impact detection block (six offsets, then six gains).
std::array<double, 12> impactDetectionParameters();

class DriverStack {
 public:
  // busFolder: the link's bus device folder (the daemon passes
  // XillybusDev::getDeviceDirectory(): VKCONTROL_BUS_DIR, else
  // "/dev/vkbus/"). Throws when a part cannot be built.
  DriverStack(::Configuration& configuration, configuration::RobotKinematicModel& model,
              dev::LLInterface::DriverMessageQueue& driverMessages, const std::string& busFolder,
              const dev::LLInterfaceOptions& linkOptions);
  ~DriverStack();
  DriverStack(const DriverStack&) = delete;
  DriverStack& operator=(const DriverStack&) = delete;

  arm::ArmDevices devices() { return realArm_->devices(); }
  dev::LLInterface& link() { return *link_; }
  safety::Setup& safetySetup() { return *setup_; }
  dev::RobotModeHandler& robotMode() { return *robotMode_; }
  dev::safetymode::SafetyModeHandler& safetyModeHandler() { return *safetyModeHandler_; }
  dev::RobotArm& robotArm() { return *arm_; }
  configuration::JointModel& jointModel() { return *jointModel_; }

 private:
  configuration::ParametersConfig parameters_;
  std::unique_ptr<configuration::JointModel> jointModel_;
  std::unique_ptr<safety::Setup> setup_;
  std::unique_ptr<safety::ComplianceH5> compliance_;
  std::unique_ptr<dev::ComplianceAdapter> complianceAdapter_;
  std::unique_ptr<dev::RobotModeHandler> robotMode_;
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  std::unique_ptr<motion_control::avd::MotionFilterBlock> motionFilter_;
  std::unique_ptr<dev::RobotArm> arm_;
  std::unique_ptr<dev::SCB> scb_;
  std::unique_ptr<dev::ForceTorqueCompensationFileHandler> compensationFile_;
  std::unique_ptr<dev::OperationalModeHandler> operationalMode_;
  std::unique_ptr<dev::IMMI> immi_;
  std::unique_ptr<dev::impactdetection::ImpactDetectionHandler> impactDetection_;
  std::unique_ptr<dev::safetymode::SafetyModeHandler> safetyModeHandler_;
  std::unique_ptr<dev::TP> teachPendant_;
  std::unique_ptr<dev::Safety> safety_;
  std::unique_ptr<dev::LLInterface> link_;
  std::unique_ptr<arm::RealArm> realArm_;
};

}  // namespace logger
