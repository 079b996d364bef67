#include "armconsole/DriverStack.h"

#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/ForceTorqueSensor.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/OperationalModeHandler.h"
#include "driverH5/dev/ReadForceTorqueCompensationConf.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/Safety.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/dev/factory/ComplianceAdapter.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/ComplianceParametersForRobotType.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/ForceTorqueCompensationConf.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/MotionFilterBlock.h"

namespace logger {

DriverStack::DriverStack(::Configuration& conf, configuration::RobotKinematicModel& model,
                         dev::LLInterface::DriverMessageQueue& driverMessages, const std::string& busFolder,
                         const dev::LLInterfaceOptions& linkOptions)
    : parameters_(conf.getParametersConfig()) {
  jointModel_ = std::make_unique<configuration::JointModel>(&conf);
  // The safety set-up reads "safety.conf" before the safety objects exist.
  setup_ = std::make_unique<safety::Setup>(&model);
  setup_->loadConfiguration();
  compliance_ = std::make_unique<safety::ComplianceH5>(conf, conf, conf, safety::complianceParametersFor(parameters_),
                                                       model, *setup_);
  complianceAdapter_ = std::make_unique<dev::ComplianceAdapter>(*compliance_);

  // From here on the order and wiring of the controller's real arm device.
  robotMode_ = std::make_unique<dev::RobotModeHandler>(conf, conf, conf);
  dynamics_ = std::make_unique<kinematics::Dynamics>(conf, conf, model, parameters_.wristInertiaFloor,
                                                     conf.getJointAccelerationLimits());
  motionFilter_ = std::make_unique<motion_control::avd::MotionFilterBlock>(dev::getControlPeriod(), *dynamics_,
                                                                           parameters_, model);
  motionFilter_->reset(math::Q(), math::Transform3d());
  dev::RobotArmInputs armInputs{*dynamics_, model, conf, *motionFilter_, *jointModel_, conf,
                                &conf,      &driverMessages, nullptr};
  armInputs.sensor = std::make_unique<dev::ForceTorqueSensor>(&driverMessages, &conf, &conf,
                                                              dev::ForceTorqueSensor::SensorMass{});
  arm_ = std::make_unique<dev::RobotArm>(std::move(armInputs));
  scb_ = std::make_unique<dev::SCB>(conf, &driverMessages);
  compensationFile_ = std::make_unique<dev::ForceTorqueCompensationFileHandler>(
      &conf, arm_->getForceTorqueSensor(), jointModel_.get(),
      conf.getConfigurationFolder() + "/" + configuration::ForceTorqueCompensationConf::LOCAL_FILE_NAME);
  operationalMode_ = std::make_unique<dev::OperationalModeHandler>(*setup_, *scb_);
  immi_ = std::make_unique<dev::IMMI>(*setup_);
  impactDetection_ =
      std::make_unique<dev::impactdetection::ImpactDetectionHandler>(impactDetectionParameters(), &conf);
  safetyModeHandler_ = std::make_unique<dev::safetymode::SafetyModeHandler>(
      scb_.get(), setup_.get(), &arm_->getTool(), &arm_->getBaseFilterBoard(), &arm_->getCableExtenders(),
      &driverMessages);
  scb_->setSafetyModeHandler(safetyModeHandler_.get(), safetyModeHandler_.get());
  arm_->getTool().setFaultReport(safetyModeHandler_.get());
  arm_->getBaseFilterBoard().setFaultReport(safetyModeHandler_.get());
  arm_->getCableExtenders().setSafetyModeHandler(safetyModeHandler_.get());
  // The safety outputs read the teach pendant: it is built first.
  teachPendant_ = std::make_unique<dev::TP>();
  safety_ = std::make_unique<dev::Safety>(*setup_, *scb_, *teachPendant_, *safetyModeHandler_, *safetyModeHandler_,
                                          nullptr);
  link_ = std::make_unique<dev::LLInterface>(
      conf, conf, conf, conf, conf, conf, conf, model, parameters_.wristInertiaFloor,
      static_cast<uint8_t>(conf.getRobotType() & 0xFF), conf, conf, conf, compensationFile_.get(), *setup_,
      complianceAdapter_.get(), busFolder, *safety_, *safetyModeHandler_, safetyModeHandler_.get(), *impactDetection_,
      *robotMode_, *arm_, *scb_, *teachPendant_, *immi_, driverMessages, *jointModel_, *operationalMode_, linkOptions);
  realArm_ = std::make_unique<arm::RealArm>(*link_, *arm_, *scb_, *teachPendant_, *immi_, *robotMode_,
                                            *safetyModeHandler_);
}

DriverStack::~DriverStack() {
  realArm_.reset();
  // The link first: its threads use every board object.
  link_.reset();
}

}  // namespace logger
