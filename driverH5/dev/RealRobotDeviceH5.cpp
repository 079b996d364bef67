/*
 * Joins the joints, tool, base filter board, control board, teach pendant and safety objects of a
 * real arm behind one device interface. The constructor builds the parts in order of dependency,
 * with the low-level link near the end because it is handed the parts built before it. A control
 * cycle is made of receive(), which reads the link and then runs the position and tool contact
 * checks on the new state, one of the setTarget calls, which give a setpoint to the joints, and
 * send(), which starts the link's sending. Stops, faults and limits meet in one safety mode
 * handler, reached through several narrow pointers. Many other methods only forward to a board,
 * with port checks and return codes left to the helpers in conventions.
 */
#include "driverH5/dev/RealRobotDeviceH5.h"

#include <unistd.h>

#include <cmath>
#include <stdexcept>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/DeviceConventions.h"
#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/ForceTorqueSensor.h"
#include "driverH5/dev/ReadForceTorqueCompensationConf.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/IMotionFilter.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/OperationalModeHandler.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/Safety.h"
#include "driverH5/dev/SafetyConfigurationTransmitter.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/ToolContactDetection.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/safety/SafetyIOConfiguration.h"
#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/Setup.h"
#include "errorcodes/ErrorBase.h"
#include "errorcodes/ErrorMessage.h"
#include "message/FirmwareUpdateMessage.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace dev {

using conventions::Port;

namespace {

// These numbers are compared with what getInternalMode() of the robot mode handler returns, so
// they must stay equal to that handler's numbering. A changed value would compile and silently
// alter isIdleRequired, isSafetyConfirmationPending and the mode test of the compensation command.
constexpr int32_t kModeConfirmSafety = 1;
constexpr int32_t kModePowerOff = 3;
constexpr int32_t kModeIdle = 5;
constexpr int32_t kModeBackdrive = 6;
constexpr int32_t kModeRunning = 7;
constexpr int kDedicatedCore = 3;

// Turns a pointer from the inputs into a reference, so the code after it needs no null test. The
// text in what completes the message: a null joints pointer gives "RealRobotDeviceH5: missing
// joint configuration". Some callers drop the result and use it as a check alone.
template <class T>
T& required(T* p, const char* what) {
  if (p == nullptr) throw std::invalid_argument(std::string("RealRobotDeviceH5: missing ") + what);
  return *p;
}

}  // namespace

// Setpoints go to the joints as the runtime gives them when the start-up has
// no motion filter block.
class RealRobotDeviceH5::PassThroughMotionFilter : public IMotionFilter {
 public:
  // The first argument is ignored and the setpoint comes back unchanged, so this filter adds
  // neither delay nor smoothing.
  trajectory::JointSetpoint filter(double, const trajectory::JointSetpoint& setpoint) override { return setpoint; }
  // This method and the ones below can be empty because the class holds no state: there is nothing
  // to reset, clear or switch.
  void requestReset() override {}
  void addDefaultFilters(const math::Q&, const math::Transform3d&) override {}
  void clearFilters() override {}
  void resetFiltersToDefault(const math::Q&, const math::Transform3d&) override {}
  void setMode(int, double) override {}
};

// Works on its own copy of the inputs, but the pointers inside that copy still refer to the
// caller's objects, which therefore have to outlive the device. If anything here throws, the
// destructor does not run; the members built so far are destroyed by the language.
RealRobotDeviceH5::RealRobotDeviceH5(const RealRobotDeviceH5Inputs& inputs) : in_(inputs) {
  // An empty folder means the default device directory. The choice has to be made before link_ is
  // built, since the link is given in_.busFolder.
  if (in_.busFolder.empty()) in_.busFolder = lowlevelinterface::XillybusDev::getDeviceDirectory();
  // The checks come before any board object is built, so a missing block ends the construction
  // early with a message that names it. A new input that is dereferenced without a test further on
  // belongs in this group. The motion filter is left out on purpose of the check, as null has a
  // meaning for it below.
  configuration::IJointConf& joints = required(in_.joints, "joint configuration");
  configuration::IToolConf& tool = required(in_.tool, "tool configuration");
  configuration::IBaseFilterBoardConf& bfb = required(in_.baseFilterBoard, "base filter board configuration");
  configuration::ICableExtenderConf& extenders = required(in_.cableExtender, "cable extender configuration");
  configuration::ILinkConf& link = required(in_.link, "link configuration");
  configuration::RobotKinematicModel& model = required(in_.kinematicModel, "kinematic model");
  configuration::JointModel& jointModel = required(in_.jointModel, "joint model");
  safety::ISafetyCRC& setup = required(in_.safetySetup, "safety setup");
  // From here the result is dropped, since these blocks are used later through in_ itself. Only
  // the null check matters.
  required(in_.config, "configuration");
  required(in_.dh, "DH configuration");
  required(in_.geometry, "geometry configuration");
  required(in_.lastConf, "last-state configuration");
  required(in_.logHack, "log settings");
  required(in_.fanControl, "fan control configuration");

  robotModeHandler_ = std::make_unique<RobotModeHandler>(joints, tool, bfb);
  flags_ = std::make_unique<conventions::FlagTable>();
  // Built before the arm, whose inputs dereference dynamics_. The joint acceleration limits are
  // read once, at this point.
  dynamics_ = std::make_unique<kinematics::Dynamics>(joints, link, model, in_.wristInertiaFloor,
                                                     joints.getJointAccelerationLimits());
  lastCommand_ = runtime::Setpoint();
  // Until the first setTarget call, getLastCommand() answers with a default setpoint whose index
  // is -1.
  lastCommand_.index = -1;

  // A null filter is allowed and selects the pass-through one. The device owns that substitute in
  // ownMotionFilter_; a filter from the inputs stays the property of whoever supplied it. Either
  // way the arm receives a valid object.
  IMotionFilter* filter = in_.motionFilter;
  if (filter == nullptr) {
    ownMotionFilter_ = std::make_unique<PassThroughMotionFilter>();
    filter = ownMotionFilter_.get();
  }
  // The values are matched to the members of RobotArmInputs by position, so a change in the order
  // of that struct has to be repeated here. The sensor is filled in separately below, before the
  // whole struct is moved into the arm; after that move armInputs must not be used again.
  RobotArmInputs armInputs{*dynamics_, model, joints, *filter, jointModel, extenders,
                           in_.lastConf, &getDriverMessageQueue(), nullptr};
  // The tool flange's sensor; its own mass and centre of gravity are not
  // configured, so only the payload's weight is subtracted.
  armInputs.sensor =
      std::make_unique<ForceTorqueSensor>(&getDriverMessageQueue(), in_.config, &link, ForceTorqueSensor::SensorMass{});
  arm_ = std::make_unique<RobotArm>(std::move(armInputs));
  // The control board is needed by the operational mode handler, the safety mode handler, the
  // safety object and the link, so it has to exist before any of them.
  scb_ = std::make_unique<SCB>(*in_.fanControl, &getDriverMessageQueue());
  // Needs the finished arm, because it works on the arm's own force torque sensor. The file is
  // looked up in the configuration folder: for a folder "/cfg" the path is "/cfg/" followed by
  // LOCAL_FILE_NAME.
  compensationFileHandler_ =
      std::make_unique<ForceTorqueCompensationFileHandler>(&joints, arm_->getForceTorqueSensor(), &jointModel,
                                                           in_.config->getConfigurationFolder() + "/" +
                                                               configuration::ForceTorqueCompensationConf::LOCAL_FILE_NAME);
  operationalModeHandler_ = std::make_unique<OperationalModeHandler>(setup, *scb_);
  immi_ = std::make_unique<IMMI>(setup);
  impactDetection_ = std::make_unique<impactdetection::ImpactDetectionHandler>(in_.impactDetection, &joints);
  // Receives the control board, tool, base filter board and cable extenders as pointers, so arm_
  // and scb_ have to be in place first.
  safetyModeHandler_ = std::make_unique<safetymode::SafetyModeHandler>(
      scb_.get(), &setup, &arm_->getTool(), &arm_->getBaseFilterBoard(), &arm_->getCableExtenders(),
      &getDriverMessageQueue());
  // The four pointers name one and the same object, each through a narrower interface: reading the
  // mode, reading stops, causing stops and reading limits. They own nothing and are valid only as
  // long as safetyModeHandler_ is.
  safetyModeAccessor_ = safetyModeHandler_.get();
  stopAccessor_ = safetyModeHandler_.get();
  stopModifier_ = safetyModeHandler_.get();
  limitAccessor_ = safetyModeHandler_.get();
  // The control board and the safety mode handler need each other. The handler takes the board in
  // its constructor, so the way back can only be set now that the handler exists. The tool gets
  // its path for reporting faults in the same manner.
  scb_->setSafetyModeHandler(stopModifier_, stopAccessor_);
  arm_->getTool().setFaultReport(stopModifier_);
  // The safety outputs read the teach pendant: it is built first.
  teachPendant_ = std::make_unique<TP>();
  safety_ = std::make_unique<Safety>(setup, *scb_, *teachPendant_, *stopAccessor_, *limitAccessor_, this);

  // The link takes the dereferenced board and safety objects, so each pointer used in this call
  // has to be set above. A part that the link is to use must be created before this line and must
  // stay alive until the destructor has reset the link.
  link_ = std::make_unique<LLInterface>(
      *in_.config, *in_.dh, *in_.geometry, joints, *in_.lastConf, link, *in_.logHack, model, in_.wristInertiaFloor,
      in_.robotTypeByte, tool, bfb, extenders, compensationFileHandler_.get(), setup, in_.compliance, in_.busFolder,
      *safety_, *safetyModeHandler_, safetyModeHandler_.get(), *impactDetection_, *robotModeHandler_, *arm_, *scb_,
      *teachPendant_, *immi_, getDriverMessageQueue(), jointModel, *operationalModeHandler_, in_.linkOptions);

  // Holds the data that receive() feeds in each time and that detectToolContact() later evaluates.
  toolContact_ = std::make_unique<toolcontactdetection::ToolContactDetection>(128, 500);
}

RealRobotDeviceH5::~RealRobotDeviceH5() {
  // The link first: its threads use every board object.
  link_.reset();
}

void RealRobotDeviceH5::stopBlockingReceive() { link_->stopBlockAndFlush(); }

double RealRobotDeviceH5::getToolStatusValue() { return arm_->getTool().getToolStatusValue(); }

// Code and subcode are cut to 16 bits and the report level to 8, so a code of 70000 would be
// printed as 4464. No argument is passed on, hence ARGUMENT_NONE with a null pointer. The return
// value is that of the formatter.
int RealRobotDeviceH5::formatDriverMessage(char* buffer, size_t size, const message::RobotDriverMessage& m) {
  return errorcodes::formatErrorMessage(false, buffer, size, m.getFields().source, static_cast<uint16_t>(m.getCode()),
                                        static_cast<uint16_t>(m.getSubCode()), static_cast<uint8_t>(m.getReportLevel()),
                                        errorcodes::ARGUMENT_NONE, nullptr);
}

// ---- IPositionCheckStops ------------------------------------------------------

bool RealRobotDeviceH5::isProtectiveStopped() { return stopAccessor_->isProtectiveStopped(); }

bool RealRobotDeviceH5::isWrist3PositionLimitInfinite() {
  // A range that no revolution count can hold counts as no limit.
  const safety::SafetyLimitsH5& limits = in_.safetySetup->getNormalModeLimits();
  // Index 5 is the sixth joint, counted from zero. The normal mode limits are used here, even
  // while reduced mode is active.
  const double low = limits.getMinJointPosition().getTotalAngle(5);
  const double high = limits.getMaxJointPosition().getTotalAngle(5);
  // Either limit being infinite or not a number is enough for true. Otherwise the width decides:
  // limits of -6.28 and 6.28 give 12.56, far below 1.0e6, so the joint counts as limited.
  return !std::isfinite(low) || !std::isfinite(high) || high - low >= 1.0e6;
}

// ---- I/O ------------------------------------------------------------------------

int RealRobotDeviceH5::setStandardAnalogOutput(unsigned port, double value) {
  // The board access is passed as a callable, so the helper decides whether it runs and what code
  // the caller gets. The other port methods follow the same pattern; a new one should too, rather
  // than touch the board before the port has been looked at.
  return conventions::writePort(Port::StandardAnalog, port, [&] { scb_->setStandardAnalogOutput(port, value); });
}
int RealRobotDeviceH5::setStandardAnalogInputDomain(unsigned port, int domain) {
  return conventions::writePortDomain(Port::StandardAnalog, port, domain,
                                      [&] { scb_->setStandardAnalogInputMode(port, domain); });
}
int RealRobotDeviceH5::setToolAnalogInputDomain(unsigned port, int domain) {
  // The tool board numbers the two domains the other way round from this interface. The exclusive
  // or swaps 0 and 1 on the way in, and getToolAnalogInputDomain swaps them back with 1 - x: a
  // domain of 0 is stored as 1 and read back as 1 - 1 = 0. The two forms agree for 0 and 1 only,
  // so one must not be changed without the other.
  return conventions::writePortDomain(Port::ToolAnalog, port, domain,
                                      [&] { arm_->getTool().setToolAnalogInputDomain(static_cast<int>(port), domain ^ 1); });
}
int RealRobotDeviceH5::getStandardAnalogInputDomain(unsigned port) {
  return conventions::readInputDomain("getStandardAnalogInputDomain", Port::StandardAnalog, port,
                                      [&] { return scb_->getAnalogInputDomain()[port]; });
}
int RealRobotDeviceH5::setStandardAnalogOutputDomain(unsigned port, int domain) {
  // Unlike the other writers, this helper also receives the device itself, so it can call back
  // into it around the change of domain.
  return conventions::changeAnalogOutputDomain(*this, port, domain,
                                               [&] { scb_->setStandardAnalogOutputMode(port, domain); });
}
int RealRobotDeviceH5::getAnalogOutputDomain(unsigned port) {
  return conventions::readOutputDomain("getAnalogOutputDomain", Port::StandardAnalog, port,
                                       [&] { return scb_->getAnalogOutputDomain()[port]; });
}
double RealRobotDeviceH5::getStandardAnalogInput(unsigned port) {
  return conventions::readAnalog("getStandardAnalogInput", Port::StandardAnalog, port,
                                 [&] { return scb_->getAnalogInputValues()[port]; });
}
double RealRobotDeviceH5::getStandardAnalogOutput(unsigned port) {
  return conventions::readAnalog("getStandardAnalogOutput", Port::StandardAnalog, port,
                                 [&] { return scb_->getAnalogOutputSI()[port]; });
}
int RealRobotDeviceH5::getToolAnalogInputDomain(unsigned port) {
  // Undoes the swap made in setToolAnalogInputDomain.
  return conventions::readInputDomain("getToolAnalogInputDomain", Port::ToolAnalog, port,
                                      [&] { return 1 - arm_->getTool().getToolAnalogInputDomain(static_cast<int>(port)); });
}
double RealRobotDeviceH5::getToolAnalogInput(unsigned port) {
  return conventions::readAnalog("getToolAnalogInput", Port::ToolAnalog, port,
                                 [&] { return arm_->getTool().getToolAnalogInput(static_cast<int>(port)); });
}
int RealRobotDeviceH5::setStandardDigitalOutput(unsigned port, bool level) {
  return conventions::writePort(Port::StandardDigital, port, [&] { scb_->setStandardDigitalOutput(port, level); });
}
int RealRobotDeviceH5::setToolDigitalOutput(unsigned port, bool level) {
  return conventions::writePort(Port::ToolDigital, port,
                                [&] { arm_->getTool().setToolDigitalOutput(static_cast<int>(port), level); });
}
int RealRobotDeviceH5::setConfigurableDigitalOutput(unsigned port, bool level) {
  return conventions::writePort(Port::ConfigurableDigital, port,
                                [&] { scb_->setConfigurableDigitalOutput(port, level); });
}
int RealRobotDeviceH5::getStandardDigitalOutput(unsigned port) {
  // The board keeps the outputs as one word with a bit for each port. With a word of 5 (binary
  // 101), port 2 gives 1 and port 1 gives 0. A shift by the word's width or more is undefined in
  // C++, so the lambda must run only for a port within range.
  return conventions::readDigital("getStandardDigitalOutput", Port::StandardDigital, port,
                                  [&] { return (scb_->getStandardDigitalOutputs() >> port) & 1u; });
}
int RealRobotDeviceH5::getToolDigitalOutput(unsigned port) {
  return conventions::readDigital("getToolDigitalOutput", Port::ToolDigital, port,
                                  [&] { return arm_->getTool().getToolDigitalOutput(static_cast<int>(port)); });
}
int RealRobotDeviceH5::getConfigurableDigitalOutput(unsigned port) {
  return conventions::readDigital("getConfigurableDigitalOutput", Port::ConfigurableDigital, port,
                                  [&] { return (scb_->getConfigurableDigitalOutputs() >> port) & 1u; });
}
// The three input setters ignore their arguments, touch no board and answer kRefused, so a caller
// shared with other kinds of device has to expect that code.
int RealRobotDeviceH5::setStandardDigitalInput(unsigned, bool) { return conventions::kRefused; }
int RealRobotDeviceH5::setToolDigitalInput(unsigned, bool) { return conventions::kRefused; }
int RealRobotDeviceH5::setConfigurableDigitalInput(unsigned, bool) { return conventions::kRefused; }
int RealRobotDeviceH5::getStandardDigitalInput(unsigned port) {
  return conventions::readDigital("getStandardDigitalInput", Port::StandardDigital, port,
                                  [&] { return (scb_->getStandardDigitalInputs() >> port) & 1u; });
}
int RealRobotDeviceH5::getToolDigitalInput(unsigned port) {
  return conventions::readDigital("getToolDigitalInput", Port::ToolDigital, port,
                                  [&] { return arm_->getTool().getToolDigitalInput(static_cast<int>(port)); });
}
int RealRobotDeviceH5::getConfigurableDigitalInput(unsigned port) {
  return conventions::readDigital("getConfigurableDigitalInput", Port::ConfigurableDigital, port,
                                  [&] { return (scb_->getConfigurableDigitalInputs() >> port) & 1u; });
}
// Flag 0 is the operational mode input and flag 1 the reduced mode input, which
// isReducedModeInputActive reads.
bool RealRobotDeviceH5::isOperationalModeInputActive() { return scb_->getSafetyInputFlags()[0]; }
bool RealRobotDeviceH5::isThreePositionEnablingPressed() { return safety_->isThreePositionEnablingPressed(); }
void RealRobotDeviceH5::setToolVoltage(int volts) { arm_->getTool().setToolVoltage(static_cast<double>(volts)); }
// The cast cuts the fraction off instead of rounding: 23.9 is reported as 23.
int RealRobotDeviceH5::getToolVoltage() { return static_cast<int>(arm_->getTool().getToolVoltage()); }
double RealRobotDeviceH5::getEnergyEaterPower() { return scb_->getEnergyEaterPower(); }
// Packs the inputs into one word: bits 0 to 7 standard, 8 to 15 configurable, 16 and 17 tool. With
// standard input 0, configurable input 1 and tool input 1 on, the result is 0x1 | 0x200 | 0x20000
// = 0x20201. The masks keep higher bits of one group from running into the next.
uint32_t RealRobotDeviceH5::getDigitalInputBits() {
  uint32_t bits = (scb_->getStandardDigitalInputs() & 0xFFu) | ((scb_->getConfigurableDigitalInputs() & 0xFFu) << 8);
  for (unsigned p = 0; p < 2; ++p)
    if (arm_->getTool().getToolDigitalInput(static_cast<int>(p))) bits |= 1u << (16 + p);
  return bits;
}
// Has the same layout as getDigitalInputBits, and setDigitalOutputBits takes it apart again. The
// three have to change together.
uint32_t RealRobotDeviceH5::getDigitalOutputBits() {
  uint32_t bits =
      (scb_->getStandardDigitalOutputs() & 0xFFu) | ((scb_->getConfigurableDigitalOutputs() & 0xFFu) << 8);
  for (unsigned p = 0; p < 2; ++p)
    if (arm_->getTool().getToolDigitalOutput(static_cast<int>(p))) bits |= 1u << (16 + p);
  return bits;
}
// Writes each of the 18 outputs, the zero bits too: 0x20001 switches on standard output 0 and tool
// output 1 and switches the other 16 off. To change a single output, start from
// getDigitalOutputBits(). The outputs are set one after another by separate calls, and their
// return codes are dropped.
void RealRobotDeviceH5::setDigitalOutputBits(uint32_t bits) {
  for (unsigned p = 0; p < 8; ++p) setStandardDigitalOutput(p, ((bits >> p) & 1u) != 0);
  for (unsigned p = 0; p < 8; ++p) setConfigurableDigitalOutput(p, ((bits >> (8 + p)) & 1u) != 0);
  for (unsigned p = 0; p < 2; ++p) setToolDigitalOutput(p, ((bits >> (16 + p)) & 1u) != 0);
}
int RealRobotDeviceH5::getEncoderCount(int index) {
  // There are two encoders, 0 and 1. Another index gives 0, which a caller can't tell from a true
  // count of zero.
  if (index < 0 || index > 1) return 0;
  return static_cast<int>(scb_->getEncoderCount(static_cast<unsigned>(index)));
}
int RealRobotDeviceH5::setEncoderCounterMode(uint32_t index, uint32_t mode, uint32_t inputA, uint32_t inputB) {
  // Turns the link's yes or no into the integer convention of this interface, 1 for accepted and 0
  // for not.
  return link_->setEncoderCounterMode(index, mode, inputA, inputB) ? 1 : 0;
}

// ---- Joint commands and the control cycle ----------------------------------------

int RealRobotDeviceH5::setActualJointPositions(const math::Q&) { return 0; }
// The setTarget methods share one shape: pass the fields that the command kind needs to the
// joints, then remember the whole setpoint for getLastCommand(). The copy comes last, so if the
// joints throw, the previous command is still the one reported.
void RealRobotDeviceH5::setTarget(const runtime::Setpoint& c) {
  arm_->getJoints().setTarget(c.positions, c.speeds, c.marked);
  lastCommand_ = c;
}
void RealRobotDeviceH5::setTargetWithAcceleration(const runtime::Setpoint& c) {
  arm_->getJoints().setTargetWithAcceleration(c.positions, c.speeds, c.accelerations, c.marked);
  lastCommand_ = c;
}
void RealRobotDeviceH5::setTargetWithAccelerationDirect(const runtime::Setpoint& c) {
  arm_->getJoints().setTargetWithAccelerationDirect(c.positions, c.speeds, c.accelerations, c.marked);
  lastCommand_ = c;
}
// Only the speeds and the marker reach the joints, yet the complete setpoint is remembered,
// positions included.
void RealRobotDeviceH5::setTargetSpeeds(const runtime::Setpoint& c) {
  arm_->getJoints().setTargetSpeeds(c.speeds, c.marked);
  lastCommand_ = c;
}
// The torques travel beside the setpoint and are not kept by getLastCommand().
void RealRobotDeviceH5::setTargetWithTorques(const runtime::Setpoint& c, const math::Vector6d& torques) {
  arm_->getJoints().setTargetWithTorques(c.positions, c.speeds, torques, c.marked);
  lastCommand_ = c;
}
// Differs from the overload above only in the extra flag, which goes in before the marker. Both
// are bool, so swapping the two would compile without a word.
void RealRobotDeviceH5::setTargetWithTorques(const runtime::Setpoint& c, const math::Vector6d& torques, bool bit7) {
  arm_->getJoints().setTargetWithTorques(c.positions, c.speeds, torques, bit7, c.marked);
  lastCommand_ = c;
}
runtime::Setpoint RealRobotDeviceH5::getLastCommand() { return lastCommand_; }
void RealRobotDeviceH5::send(int commandMode) { link_->send(commandMode); }

// The read has to come first: the checks below use the joint positions, wrench and acceleration
// that it brings in, and would otherwise work on the state of the cycle before.
void RealRobotDeviceH5::receive() {
  link_->read();
  // The device passes itself as the last argument, so the check can ask it about protective stops
  // and the wrist 3 limit.
  positionCheck_.step(robotModeHandler_->getInternalMode(), getActualJointPositions(),
                      in_.joints->getIgnoreMissingJoints() != 0, *in_.lastConf, in_.dh->getHomeOffsets(), *this);
  // Goes through the method of this class and not straight to the tool, so an active accelerometer
  // override reaches the contact detection as well.
  const math::Vector3d a = getToolAccelerometerReading();
  const math::Vector6d w = arm_->getForceTorqueSensorWrench();
  toolContact_->update({w[0], w[1], w[2], w[3], w[4], w[5]}, {a[0], a[1], a[2]}, arm_->getPayloadMass());
}

// Power-on is requested by resetting the link's states; no other object is told here.
void RealRobotDeviceH5::powerOn() { link_->resetStates(); }
void RealRobotDeviceH5::setBrakeFailurePowerOff() { link_->setBrakeFailurePowerOff(true); }
void RealRobotDeviceH5::gotoPowerOff() { link_->gotoPowerOff(); }
// The position check is told as well, since it keeps the zeroing request that isIdleRequired asks
// about.
void RealRobotDeviceH5::zeroAllJoints() {
  link_->zeroAllJoints();
  positionCheck_.onZeroAllJoints();
}
void RealRobotDeviceH5::zeroJoint(int joint) {
  // A bad index must not set the zeroing request, which changes what
  // isIdleRequired answers.
  if (!conventions::checkJointIndex("zeroJoint", joint)) return;
  positionCheck_.onZeroJoint();
  link_->zeroJoint(static_cast<size_t>(joint));
}
// Convenience form that builds the error object and goes on to the overload below, so both kinds
// of call are logged and stamped alike.
void RealRobotDeviceH5::protectiveStop(int code, int subCode) {
  protectiveStop(errorcodes::ErrorBase(static_cast<uint32_t>(code), static_cast<uint32_t>(subCode)));
}
void RealRobotDeviceH5::protectiveStop(const errorcodes::ErrorBase& error) {
  // Code 4 with subcode 2 is logged as "C4A2". The log line is written before the stop is passed
  // on, and the stop carries the controller time in microseconds.
  utility::log(utility::LOG_WARNING, "Protective stop. Error code: C%dA%d", static_cast<int>(error.getCode()),
               static_cast<int>(error.getSubCode()));
  stopModifier_->protectiveStop(error, getTimestampUs());
}
void RealRobotDeviceH5::resetProtectiveStop() { stopModifier_->resetProtectiveStop(); }
void RealRobotDeviceH5::fault(uint8_t source, int code, int subCode) {
  // The source changes from unsigned to signed on the way: 254 arrives as -2.
  stopModifier_->fault(static_cast<int8_t>(source), static_cast<uint32_t>(code), static_cast<uint32_t>(subCode),
                       getTimestampUs(), 0, 0);
}
void RealRobotDeviceH5::resetFaultAndViolation() { stopModifier_->resetFaultAndViolation(); }
void RealRobotDeviceH5::gotoIdle() { link_->gotoIdle(); }
// Of the mode requests, this is the only one with an emergency stop test here; gotoIdle and
// gotoBackdrive go straight to the link. A refusal is only logged, so the caller has to watch the
// robot mode to learn whether the request took effect.
void RealRobotDeviceH5::gotoRunning() {
  if (stopAccessor_->isAnyEmergencyStopped()) {
    utility::log(utility::LOG_ERROR, "ROBOT IS EMERGENCY STOPPED - 'gotoRunning' NOT allowed!");
    return;
  }
  link_->gotoRunning();
}
void RealRobotDeviceH5::gotoBackdrive() { link_->gotoBackdrive(); }
// Has to agree with getModeAfterEmergencyStop(), which reports idle as the mode reached.
void RealRobotDeviceH5::gotoModeAfterEmergencyStop() { gotoIdle(); }

bool RealRobotDeviceH5::getMessage(message::RobotDriverMessage& out) {
  // An empty queue is the normal case of most cycles: no log.
  return takeDriverMessage(out);
}

void RealRobotDeviceH5::setPayloadListener(IPayloadListener* listener) { arm_->setPayloadListener(listener); }

bool RealRobotDeviceH5::getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) {
  // Progress and boot state are taken from the link anew on each call; firmwareProgress_ makes the
  // message from them and decides whether there is one to report.
  return firmwareProgress_.report(link_->getUpdateProgress(), link_->getBootState(), out);
}

// ---- Joint and Cartesian state ---------------------------------------------------

math::Q RealRobotDeviceH5::getTargetJointPositions(int t) {
  // The check has to stand before the index is used: a negative t cast to size_t becomes a huge
  // number, far beyond the array. The speed and acceleration getters keep the same order.
  conventions::checkTargetType(t);
  return arm_->getJoints().getPublishedState().targetPositions[static_cast<size_t>(t)];
}
math::Q RealRobotDeviceH5::getActualJointPositions() { return arm_->getJoints().getPublishedState().actualPositions; }
math::Vector6d RealRobotDeviceH5::getJointStatusWord18() { return arm_->getJoints().getPublishedState().statusWord18; }
math::Vector6d RealRobotDeviceH5::getTargetJointSpeeds(int t) {
  conventions::checkTargetType(t);
  return arm_->getJoints().getPublishedState().targetSpeeds[static_cast<size_t>(t)];
}
math::Vector6d RealRobotDeviceH5::getJointStatusWord10() {
  const math::Vector6d word = arm_->getJoints().getStatusWord10();
  const double* directions = in_.dh->getJointDirections();
  math::Vector6d out;
  // Applies the sign convention of the kinematic configuration: a word of 0.5 with a direction of
  // -1 becomes -0.5. Without a direction table the factor is 1.0 and the values pass unchanged.
  for (unsigned i = 0; i < 6; ++i) out[i] = word[i] * (directions != nullptr ? directions[i] : 1.0);
  return out;
}
math::Vector6d RealRobotDeviceH5::getActualJointSpeeds() { return arm_->getJoints().getPublishedState().actualSpeeds; }
math::Vector6d RealRobotDeviceH5::getJointSpeedsFromPositions() { return arm_->getJoints().getSpeedsFromPositions(); }
math::Vector6d RealRobotDeviceH5::getTargetJointAccelerations(int t) {
  conventions::checkTargetType(t);
  return arm_->getJoints().getPublishedState().targetAccelerations[static_cast<size_t>(t)];
}
math::Vector6d RealRobotDeviceH5::getActualJointAccelerations() {
  return arm_->getJoints().getPublishedState().actualAccelerations;
}
math::Vector6d RealRobotDeviceH5::getTargetTcpPose(int t) { return arm_->getTargetTcpPose(t); }
math::Vector6d RealRobotDeviceH5::getActualTcpPose() { return arm_->getActualTcpPose(); }
math::Vector6d RealRobotDeviceH5::getActualTcpPoseUncalibrated() { return arm_->getActualTcpPoseUncalibrated(); }
math::Vector6d RealRobotDeviceH5::getTargetTcpSpeed(int t) { return arm_->getTargetTcpSpeed(t); }
math::Vector6d RealRobotDeviceH5::getActualTcpSpeed() { return arm_->getActualTcpSpeed(); }
math::Vector6d RealRobotDeviceH5::getTargetTcpAcceleration(int t) { return arm_->getTargetTcpAcceleration(t); }
math::Vector6d RealRobotDeviceH5::getActualTcpAcceleration() { return arm_->getActualTcpAcceleration(); }
math::Vector6d RealRobotDeviceH5::getJointDynamicsTerm1() { return arm_->getJoints().getDynamicsTerm1(); }
math::Vector6d RealRobotDeviceH5::getJointDynamicsTerm2() { return arm_->getJoints().getDynamicsTerm2(); }
math::Vector6d RealRobotDeviceH5::getJointDynamicsTerm3() { return arm_->getJoints().getDynamicsTerm3(); }
math::Vector6d RealRobotDeviceH5::getJointDynamicsTerm4() { return arm_->getJoints().getDynamicsTerm4(); }
math::Vector6d RealRobotDeviceH5::getJointDynamicsTerm5() { return arm_->getJoints().getDynamicsTerm5(); }
math::Vector6d RealRobotDeviceH5::getTargetMoment() { return arm_->getJoints().getTargetMoment(); }
math::Vector6d RealRobotDeviceH5::getJointDynamicsTerm7() { return arm_->getJoints().getDynamicsTerm7(); }
math::Vector6d RealRobotDeviceH5::getJointTorques() { return arm_->getJointTorques(); }
// Length of the force part alone; the three torque components are left out. Forces of 3, 4 and 0
// give 5. The wrench comes from the overload without arguments, so payload compensation is on.
double RealRobotDeviceH5::getTcpForceScalar() {
  const math::Vector6d w = getTcpWrench();
  return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}
math::Vector6d RealRobotDeviceH5::getTcpWrench() { return getTcpWrench(true); }
math::Vector6d RealRobotDeviceH5::getTcpWrench(bool payloadCompensation) {
  return arm_->getTcpWrench(payloadCompensation);
}
math::Vector6d RealRobotDeviceH5::getEstimatedTcpWrench() { return arm_->getEstimatedTcpWrench(); }
math::Vector6d RealRobotDeviceH5::getForceTorqueSensorWrench() { return arm_->getForceTorqueSensorWrench(); }
void RealRobotDeviceH5::zeroForceTorqueSensor() { arm_->zeroForceTorqueSensor(); }
// Adds up torque times speed over the six joints, so it is computed in joint space, not from the
// wrench. The sign is kept: 10 at a speed of 0.5 and -4 at a speed of 1 give 5 - 4 = 1, so a
// braking joint lowers the sum.
double RealRobotDeviceH5::getTcpPower() {
  const math::Vector6d torques = getJointTorques();
  const math::Vector6d speeds = getActualJointSpeeds();
  double power = 0.0;
  for (unsigned i = 0; i < 6; ++i) power += torques[i] * speeds[i];
  return power;
}
math::Vector6d RealRobotDeviceH5::getCurrentWindow() { return arm_->getJoints().getCurrentWindow(); }
math::Vector6d RealRobotDeviceH5::getMinimumCurrents() { return arm_->getJoints().getPublishedState().minimumCurrents; }
math::Vector6d RealRobotDeviceH5::getMaximumCurrents() { return arm_->getJoints().getPublishedState().maximumCurrents; }
// Hands the joints new offsets for the complete selection of joints, whereas
// shiftRevolutionOffsets passes its values as a shift. restart() clears the offsets, so they have
// to be set again after it.
void RealRobotDeviceH5::setRevolutionOffsets(const RevolutionOffsets& offsets) {
  arm_->getJoints().setRevolutionOffsets(offsets, AllJointsSelection());
}
RevolutionOffsets RealRobotDeviceH5::getRevolutionOffsets() { return arm_->getJoints().getRevolutionOffsets(); }
void RealRobotDeviceH5::shiftRevolutionOffsets(const RevolutionOffsets& shift) {
  arm_->getJoints().shiftRevolutionOffsets(shift, AllJointsSelection());
}
void RealRobotDeviceH5::clearRevolutionOffsets() { arm_->getJoints().clearRevolutionOffsets(); }
math::Vector6d RealRobotDeviceH5::getJointTemperatures() {
  return arm_->getJoints().getPublishedState().jointTemperatures;
}
math::Vector6d RealRobotDeviceH5::getGearTorsions() { return arm_->getJoints().getPublishedState().gearTorsions; }
double RealRobotDeviceH5::getToolOutputCurrent() { return arm_->getTool().getToolOutputCurrent(); }
math::Vector3d RealRobotDeviceH5::getToolAccelerometerReading() {
  // The switch and the substitute reading are set by two separate calls. Give the value with
  // setAccelerometerOverride() before enabling the override, or the first readings show whatever
  // the arm held until then.
  if (accelerometerOverride_.load()) return arm_->getAccelerometerOverride();
  const std::array<double, 3> a = arm_->getTool().getToolAccelerometerReading();
  return math::Vector3d{a[0], a[1], a[2]};
}

// ---- Tool settings, board values, payload, time, teach pendant --------------------

void RealRobotDeviceH5::setToolCommunicationEnabled(int enabled) { arm_->getTool().setToolCommunicationEnabled(enabled); }
int RealRobotDeviceH5::getToolCommunicationStatus() { return arm_->getTool().getToolCommunicationStatus(); }
void RealRobotDeviceH5::setToolCommunicationSettings(const ToolCommunicationSettings& settings) {
  arm_->getTool().setToolCommunicationSettings(settings);
}
ToolCommunicationSettings RealRobotDeviceH5::getToolCommunicationSettings() {
  return arm_->getTool().getToolCommunicationSettings();
}
void RealRobotDeviceH5::setToolOutputMode(int mode) { arm_->getTool().setToolOutputMode(mode); }
void RealRobotDeviceH5::setToolDigitalOutputMode(uint8_t output, int mode) {
  conventions::writeToolDigitalOutputMode(output, [&] { arm_->getTool().setToolDigitalOutputMode(output, mode); });
}
int RealRobotDeviceH5::getToolOutputMode() { return arm_->getTool().getToolOutputMode(); }
int RealRobotDeviceH5::getToolDigitalOutputMode(uint8_t output) {
  return conventions::readToolDigitalOutputMode(output,
                                                [&] { return arm_->getTool().getToolDigitalOutputMode(output); });
}
double RealRobotDeviceH5::getControllerTemperature() { return scb_->getControlBoxTemperature(); }
int RealRobotDeviceH5::isReducedModeInputActive() {
  // Either source is enough: the safety input flag itself, or the control board's indication of
  // reduced mode. isReducedMode() is a different question, answered by the limits in force.
  if (scb_->getSafetyInputFlags()[1]) return 1;
  return scb_->isReducedModeIndicated() ? 1 : 0;
}
double RealRobotDeviceH5::getRobotPower() {
  return static_cast<double>(scb_->getRobotVoltage() * scb_->getRobotCurrent());
}
void RealRobotDeviceH5::setTcp(const math::Transform3d& tcp) { arm_->setTcp(tcp); }
math::Transform3d RealRobotDeviceH5::getTcp() { return arm_->getTcp(); }
void RealRobotDeviceH5::setIntegerTable(const IntegerTable& table) { arm_->setIntegerTable(table); }
void RealRobotDeviceH5::setPayload(const configuration::PayloadData& payload) { arm_->setPayload(payload); }
configuration::PayloadData RealRobotDeviceH5::getPayloadData() { return arm_->getPayloadData(); }
double RealRobotDeviceH5::getPayloadMass() { return arm_->getPayloadMass(); }
math::Vector3d RealRobotDeviceH5::getPayloadCog() { return arm_->getPayloadCog(); }
math::Vector6d RealRobotDeviceH5::getPayloadInertia() { return arm_->getPayloadInertia(); }
void RealRobotDeviceH5::setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) {
  arm_->setTcpWrench(wrench, inBaseFrame);
}
math::Vector6d RealRobotDeviceH5::getAppliedTcpWrench() { return arm_->getAppliedTcpWrench(); }
// Units differ among the three time getters: seconds here, microseconds in getTimestampUs(), and
// in getControllerTimer() the link's cycle time in milliseconds.
double RealRobotDeviceH5::getTime() { return utility::getControllerTimeSeconds(); }
uint64_t RealRobotDeviceH5::getTimestampUs() { return utility::getControllerTimeUs(); }
double RealRobotDeviceH5::getControllerTimer() { return link_->getCycleTimeMs(); }
int RealRobotDeviceH5::getTeachPendantInputType() { return teachPendant_->getInputType(); }
int RealRobotDeviceH5::getTeachPendantButtonState() { return teachPendant_->getButtonState(); }
bool RealRobotDeviceH5::getTeachPendantSerialNumber(std::string& out) { return teachPendant_->getSerialNumber(out); }
bool RealRobotDeviceH5::isPowerDownMessageQueueFull() { return scb_->isPowerDownMessageQueueFull(); }
bool RealRobotDeviceH5::isPowerDownCommandQueueFull() { return scb_->isPowerDownCommandQueueFull(); }
bool RealRobotDeviceH5::isLinkRunning() { return link_->isOpenAndReceiverRunning(); }
bool RealRobotDeviceH5::isPresent() { return true; }

// ---- Modes, safety and settings -----------------------------------------------------

IRobotMode& RealRobotDeviceH5::getRobotMode() { return *robotModeHandler_; }
int RealRobotDeviceH5::getSafetyMode() { return safetyModeAccessor_->getSafetyMode(); }
int RealRobotDeviceH5::getReportedSafetyMode() {
  const int mode = getSafetyMode();
  // Folds eight detailed modes into the single value 5 for callers that know only the coarser set.
  // Mode 13 is reported as 5, while 15 and 17, which are not in the list, pass unchanged. Code
  // that needs the exact mode has to call getSafetyMode().
  switch (mode) {
    case 12:
    case 13:
    case 14:
    case 16:
    case 18:
    case 19:
    case 22:
    case 23:
      return 5;
    default:
      return mode;
  }
}
bool RealRobotDeviceH5::isReducedMode() { return limitAccessor_->isReduced(); }
int RealRobotDeviceH5::getModeAfterEmergencyStop() { return kModeIdle; }
// The range test stands to the left of &&, so the board is not asked about a bit beyond the 21
// inputs; such a bit reads as false. Outputs are limited to 16, and a write beyond them is dropped
// without a message.
bool RealRobotDeviceH5::getEuromapInput(uint8_t bit) { return bit < 21 && immi_->getInput(bit); }
bool RealRobotDeviceH5::getEuromapOutput(uint8_t bit) { return bit < 16 && immi_->getOutput(bit); }
void RealRobotDeviceH5::setEuromapOutput(uint8_t bit, bool level) {
  if (bit < 16) immi_->setOutput(bit, level);
}
uint32_t RealRobotDeviceH5::getEuromapInputBits() { return immi_->getInputBits(); }
uint32_t RealRobotDeviceH5::getEuromapOutputBits() { return immi_->getOutputBits(); }
void RealRobotDeviceH5::setJointParameter(int joint, int parameterId, double value) {
  // A bad joint index throws here, while getJointMode() logs and returns a special value, so
  // callers have to be ready for both styles. The test also protects the cast, which would turn -1
  // into a huge index.
  if (joint < 0 || joint > 5) throw std::out_of_range("RealRobotDeviceH5::setJointParameter: joint index out of range");
  arm_->getJoints().setJointParameter(static_cast<size_t>(joint), parameterId, value);
}
void RealRobotDeviceH5::setFlag(int index, int32_t value) { flags_->set(index, value); }
int32_t RealRobotDeviceH5::getFlag(int index) { return flags_->get(index); }
void RealRobotDeviceH5::enableExternalFtSensor(bool enable, bool externalMode) {
  arm_->enableExternalFtSensor(enable, externalMode ? 1 : 0);
}
void RealRobotDeviceH5::setExternalFtSensorParameters(double mass, const math::Vector3d& offset,
                                                      const math::Vector3d& centerOfGravity) {
  arm_->setExternalFtSensorParameters(mass, offset, centerOfGravity);
}
void RealRobotDeviceH5::setAccelerometerOverrideEnabled(bool enabled) { accelerometerOverride_.store(enabled); }

void RealRobotDeviceH5::setTorqueWindowFlagA(bool flag) {
  // link_ is null until the constructor reaches it and again once the destructor has reset it. A
  // call in either phase does nothing.
  if (link_) link_->setTorqueWindowsEnabled(flag);
}

void RealRobotDeviceH5::setTorqueWindowFlagB(bool flag) {
  if (link_) link_->setExternalAxesTorqueWindowsEnabled(flag);
}
void RealRobotDeviceH5::setBaseLightSelection(int selection) { arm_->getBaseFilterBoard().setLightSelection(selection); }
void RealRobotDeviceH5::setBaseLightSetting1(const BaseLightSetting& setting) {
  // setStatusLight() writes the same setting on the base filter board, so the later of the two
  // calls decides. The second field is cut to 8 bits: 256 would become 0.
  arm_->getBaseFilterBoard().setLightSetting1(static_cast<int32_t>(setting.colour),
                                              static_cast<uint8_t>(setting.extra));
}
// Two separate cases ask for idle: a pending zeroing request while the arm is powered off, and a
// file transfer on the link while the arm is running. In any other mode, backdrive included, the
// answer is false.
bool RealRobotDeviceH5::isIdleRequired() {
  const int32_t mode = robotModeHandler_->getInternalMode();
  if (positionCheck_.isZeroRequested() && mode == kModePowerOff) return true;
  return mode == kModeRunning && link_->isFileTransferActive();
}
impactdetection::ImpactDetectionHandler& RealRobotDeviceH5::getImpactDetectionHandler() { return *impactDetection_; }
safetymode::ISafetyStopAccessor& RealRobotDeviceH5::getSafetyStopAccessor() { return *stopAccessor_; }

// ---- Extension ------------------------------------------------------------------------

bool RealRobotDeviceH5::isPowerOnRequested() { return false; }
// Tests link_ first, for the same reason as the torque window setters.
bool RealRobotDeviceH5::isPoweringOffAfterRejoin() { return link_ != nullptr && link_->isPoweringOffAfterRejoin(); }
bool RealRobotDeviceH5::isPowerDownRequested() { return scb_->isPowerDownMessageQueueFull(); }
bool RealRobotDeviceH5::isPowerDownCommanded() { return scb_->isPowerDownCommandQueueFull(); }
void RealRobotDeviceH5::handleDropFromRunning() { gotoIdle(); }
// Asks the same condition that restart() tests, so a true answer means that restart() will not
// return at once.
bool RealRobotDeviceH5::canRestart() { return isLinkRunning(); }
// Clears the protective stop before the link is restarted. Check canRestart() beforehand: the stop
// is reset here even if restart() then finds no running link.
void RealRobotDeviceH5::beginRestart() {
  resetProtectiveStop();
  restart();
}
bool RealRobotDeviceH5::expectsValidSafetySetup() { return true; }
bool RealRobotDeviceH5::isSafetyInputFunctionAssigned() { return isSafetyIOEntry17Or19Configured(); }
int32_t RealRobotDeviceH5::getSafetyChecksum() { return getSafetyConfigurationValue11(); }
bool RealRobotDeviceH5::isSimulatedInternally() { return false; }
bool RealRobotDeviceH5::isRealRobotConnected() { return isLinkRunning(); }
bool RealRobotDeviceH5::isToolMissingOrIgnored() { return isToolAccelerometerUnavailable(); }
void RealRobotDeviceH5::setDirectTorqueCommand(const runtime::Setpoint& command, const math::Vector6d& torques,
                                               bool frictionCompensation) {
  // The three torque commands of this group end in setTargetWithTorques and differ in its flag:
  // this one passes the caller's choice, setForceModeCommandFollowing passes true, and
  // setForceModeCommand uses the overload without the flag.
  setTargetWithTorques(command, torques, frictionCompensation);
}
void RealRobotDeviceH5::setForceModeCommand(const runtime::Setpoint& command, const math::Vector6d& torques) {
  setTargetWithTorques(command, torques);
}
void RealRobotDeviceH5::setForceModeCommandFollowing(const runtime::Setpoint& command,
                                                     const math::Vector6d& torques) {
  setTargetWithTorques(command, torques, true);
}
math::Vector6d RealRobotDeviceH5::getTargetTorques() { return arm_->getJoints().getTargetMoment(); }
void RealRobotDeviceH5::setHighHoldingTorque(bool enabled) { highHoldingTorque_.store(enabled); }
// The argument is a shift added through shiftRevolutionOffsets, not a new absolute value;
// clearRevolutionOffsets() is the call that drops the offsets.
void RealRobotDeviceH5::resetRevolutionCounters(const RevolutionOffsets& offsets) { shiftRevolutionOffsets(offsets); }
math::Vector6d RealRobotDeviceH5::getExternalJointTorques() { return {}; }
// There is no second speed source behind this getter, so a comparison with getActualJointSpeeds()
// can't reveal a sensor error.
math::Vector6d RealRobotDeviceH5::getSecondaryJointSpeeds() { return getActualJointSpeeds(); }
math::Vector6d RealRobotDeviceH5::getJointCorrection() { return {}; }
double RealRobotDeviceH5::getToolSupplyVoltage() { return arm_->getTool().getToolOutputVoltage(); }
double RealRobotDeviceH5::getEuromapVoltage() { return immi_->getSupplyVoltage(); }
double RealRobotDeviceH5::getEuromapCurrent() { return immi_->getSupplyCurrent(); }
bool RealRobotDeviceH5::isFreedriveButtonPressed() { return teachPendant_->getButtonState() != 0; }
uint8_t RealRobotDeviceH5::getTeachPendantState() { return static_cast<uint8_t>(teachPendant_->getDeviceMode()); }
void RealRobotDeviceH5::setStatusLight(const StatusLight& light) {
  arm_->getBaseFilterBoard().setLightSetting1(static_cast<int32_t>(light.colour),
                                              static_cast<uint8_t>(light.patternMode));
}
// This call and the one below accept their argument and keep nothing.
void RealRobotDeviceH5::setTcpName(const std::string&) {}
void RealRobotDeviceH5::setFtResetCallback(motion_control::IFTResetCallback*) {}

// ---- Real-arm operations --------------------------------------------------------------

bool RealRobotDeviceH5::open() {
  // A link that fails to open leads to a request for a low-level shutdown before false is
  // returned, so the caller need not ask for one.
  if (link_->open()) return true;
  requestLowLevelShutdown();
  return false;
}
// Tries to open, then to restart. After a failed open the link is not running and restart()
// returns at once. The result is 1 in both cases, so isLinkRunning() is the way to learn whether
// the arm can be reached.
int RealRobotDeviceH5::initialize() {
  open();
  restart();
  return 1;
}
bool RealRobotDeviceH5::isSafetyConfirmationPending() {
  // A fault hides the pending confirmation: the user is not to be asked to confirm while the stop
  // accessor still reports one.
  return getRobotMode().getInternalMode() == kModeConfirmSafety && !stopAccessor_->isFault();
}
void RealRobotDeviceH5::restart() {
  // Without a running link nothing happens, and the revolution offsets are left as they were.
  if (!isLinkRunning()) return;
  link_->restart();
  clearRevolutionOffsets();
}
void RealRobotDeviceH5::close() { link_->close(); }
// The shutdown request goes out before the link is closed.
void RealRobotDeviceH5::shutdown() {
  requestLowLevelShutdown();
  close();
}
int RealRobotDeviceH5::getOperationalMode() { return operationalModeHandler_->getOperationalMode(); }
int RealRobotDeviceH5::getMappedOperationalMode() {
  const int mode = getOperationalMode();
  // Exchanges the numbering: 2 becomes 1, 1 becomes 0, and anything else, 0 included, becomes 2.
  return mode == 2 ? 1 : mode == 1 ? 0 : 2;
}
int RealRobotDeviceH5::getSafetyVersionValue() { return 1; }
bool RealRobotDeviceH5::isSafetyIOEntry17Or19Configured() {
  const safety::SafetyIOConfiguration& io = in_.safetySetup->getSafetyIOConfiguration();
  // The number 255 marks an entry with no input assigned. One assigned entry of the two is enough.
  return io.entry(17).number != 255 || io.entry(19).number != 255;
}
bool RealRobotDeviceH5::isTeachPendantThreePositionEnablingType() { return getTeachPendantInputType() == 2; }
int RealRobotDeviceH5::getScbSafetyState() { return scb_->getSafetyState(); }
void RealRobotDeviceH5::flushForShutdown() {
  // Without a marked setup there is nothing to flush. The pause of 1000 microseconds then keeps a
  // caller that repeats this in a loop from spinning at full speed.
  if (in_.safetySetup->isMarked()) {
    link_->flushForShutdown();
  } else {
    ::usleep(1000);
  }
}
void RealRobotDeviceH5::setOperationalMode(int mode) {
  // The mode is kept in two places, the handler and the control board, and both have to be told,
  // or getOperationalMode() and the board could differ.
  operationalModeHandler_->setOperationalMode(mode);
  scb_->setOperationalMode(mode);
}
math::Vector6d RealRobotDeviceH5::getTargetCurrents() { return arm_->getJoints().getPublishedState().targetCurrents; }
math::Vector6d RealRobotDeviceH5::getActualCurrents() { return arm_->getJoints().getPublishedState().actualCurrents; }
math::Vector6d RealRobotDeviceH5::getJointTorquesFromCurrents() { return arm_->getJointTorquesFromCurrents(); }
int RealRobotDeviceH5::getJointMode(int joint) {
  // Accepts one index more than there are joints, because the tool can be asked for as well. The
  // tool is handled before the array access, since its mode comes from the tool board and not from
  // the joints' published state. Both paths end in translateBoardMode, so the answers share one
  // numbering.
  if (joint < 0 || joint > 6) {
    conventions::logInvalidJointCount("getJointMode", joint);
    return conventions::kUnknownJointMode;
  }
  if (joint == conventions::kToolJointModeIndex) return getToolMode();
  return translateBoardMode(static_cast<int>(arm_->getJoints().getPublishedState().modes[static_cast<size_t>(joint)]));
}
math::Vector6d RealRobotDeviceH5::getJointControlOutput() { return getTargetCurrents(); }
math::Vector6d RealRobotDeviceH5::getJointVoltages() { return arm_->getJoints().getPublishedState().jointVoltages; }
bool RealRobotDeviceH5::isToolAccelerometerUnavailable() {
  // One absent joint among the six is enough for true, even if the tool itself is present. After
  // that the configuration decides, by telling whether a missing tool is to be ignored.
  for (int i = 0; i < 6; ++i)
    if (!in_.joints->isJointPresent(i)) return true;
  return in_.tool->getIgnoreMissingTool() != 0;
}
IForceTorqueSensor& RealRobotDeviceH5::getForceTorqueSensor() { return arm_->getForceTorqueSensor(); }
const IForceTorqueSensor& RealRobotDeviceH5::getForceTorqueSensor() const { return arm_->getForceTorqueSensor(); }
double RealRobotDeviceH5::getToolReservedValue() { return 0.0; }
int RealRobotDeviceH5::getToolMode() { return translateBoardMode(arm_->getTool().getDeviceMode()); }
double RealRobotDeviceH5::getToolTemperature() { return arm_->getTool().getToolTemperature(); }
void RealRobotDeviceH5::runForceTorqueCompensationCommand(const std::string& command) {
  const int32_t mode = getRobotMode().getInternalMode();
  // Lets through modes 5, 6 and 7. In other modes the command is logged and dropped before any
  // file is read.
  if (mode != kModeIdle && mode != kModeBackdrive && mode != kModeRunning) {
    utility::log(utility::LOG_ERROR,
                 "Failed to run FT compensation command. The robot must be in IDLE, BACKDRIVE or RUNNING mode.");
    return;
  }
  // The command names a compensation command file of the configuration
  // folder; a malformed one is reported here.
  try {
    // A new reader for each command, so the configuration folder is asked for again every time.
    // The handler writes in the exceptions it catches to the log only; the caller gets no sign of
    // a failure.
    configuration::ReadForceTorqueCompensationConf reader(in_.config->getConfigurationFolder());
    reader.read(command, arm_->getForceTorqueSensor(), *compensationFileHandler_);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "RealRobotDeviceH5::%s: %s", "runForceTorqueCompensationCommand", e.what());
  }
}
double RealRobotDeviceH5::getIOCurrent() { return scb_->getIOCurrent(); }
double RealRobotDeviceH5::getRobotCurrent() { return scb_->getRobotCurrent(); }
double RealRobotDeviceH5::getRobotVoltage() { return scb_->getRobotVoltage(); }
double RealRobotDeviceH5::getMainVoltage() { return scb_->getMainVoltage(); }
bool RealRobotDeviceH5::isForcedRunning() { return false; }
void RealRobotDeviceH5::setTcpForceTorqueInput(const math::Vector6d& wrench) { arm_->setTcpForceTorqueInput(wrench); }
void RealRobotDeviceH5::setAccelerometerOverride(const math::Vector3d& a) { arm_->setAccelerometerOverride(a); }
double RealRobotDeviceH5::getEuromap24VVoltage() { return immi_->getSupplyVoltage(); }
double RealRobotDeviceH5::getEuromap24VCurrent() { return immi_->getSupplyCurrent(); }
int RealRobotDeviceH5::getJointExtraValue(int, int, int16_t&) { return 0; }
uint8_t RealRobotDeviceH5::getActiveCommandMode() { return arm_->getJoints().getPublishedState().activeCommandMode; }
int RealRobotDeviceH5::getScbPendingCommand() { return scb_->getPendingCommand(); }
int RealRobotDeviceH5::resetTpUsb() {
  link_->resetTpUsb();
  return 1;
}
bool RealRobotDeviceH5::useDedicatedCore() { return true; }
// Index of the processor core meant for the control thread; it has a meaning only because
// useDedicatedCore() answers true.
int RealRobotDeviceH5::getDedicatedCore() { return kDedicatedCore; }
void RealRobotDeviceH5::requestPowerOffToFlashJointIds() { arm_->getJoints().requestPowerOffToFlashJointIds(); }
bool RealRobotDeviceH5::getSafetyModeMessage(message::SafetyModeMessage& m) {
  return safetyModeHandler_->getSafetyModeMessage(m);
}
// Answers 0 both when no transmitter exists and when part 11 is absent, so 0 can mean that no
// value is known yet. Otherwise it is the checksum that the control board reported for that part,
// not one computed here. getSafetyChecksum() returns the same value.
int RealRobotDeviceH5::getSafetyConfigurationValue11() {
  safetyconfiguration::SafetyConfigurationTransmitter* transmitter =
      safetyconfiguration::SafetyParameterFactory::getInstance()->getTransmitter();
  if (transmitter == nullptr) return 0;
  safetyconfiguration::SafetyConfigurationPart* part = transmitter->getPart(11);
  return part != nullptr ? static_cast<int>(part->getCrcFromScb()) : 0;
}
void RealRobotDeviceH5::setBaseLightSetting2(const BaseLightSetting& setting) {
  arm_->getBaseFilterBoard().setLightSetting2(static_cast<int32_t>(setting.colour),
                                              static_cast<uint8_t>(setting.extra));
}
double RealRobotDeviceH5::getRobotEnergy() { return robotEnergy_.load(); }
double RealRobotDeviceH5::getEnergyEaterEnergy() { return energyEaterEnergy_.load(); }
void RealRobotDeviceH5::integrateRobotEnergy() {
  // Adds the energy of one control period. Dividing seconds by 3600 gives hours, so the sum is in
  // watt-hours: 48 V and 2 A over 0.002 s add 96 * 0.002 / 3600, about 0.000053. It must be called
  // once per period. Load and store are two steps, so a single thread has to do the adding, while
  // others may read the total.
  robotEnergy_.store(robotEnergy_.load() + getControlPeriod() / 3600.0 * getRobotVoltage() * getRobotCurrent());
}
void RealRobotDeviceH5::integrateEnergyEaterEnergy() {
  // Follows the same rule as the robot energy, but the board already supplies the power, so no
  // voltage and current are multiplied.
  energyEaterEnergy_.store(energyEaterEnergy_.load() + getControlPeriod() / 3600.0 * getEnergyEaterPower());
}
int RealRobotDeviceH5::detectToolContact(const math::Vector3d& direction, double forceThreshold, bool useThreshold) {
  // Judges the samples that receive() has collected, so the answer depends on receive() having run
  // in the cycles before.
  return toolContact_->detect({direction[0], direction[1], direction[2]}, forceThreshold, useThreshold);
}
kinematics::Dynamics& RealRobotDeviceH5::getDynamics() { return *dynamics_; }
void RealRobotDeviceH5::reportCommunicationFailures() { link_->reportCommunicationFailures(); }
void RealRobotDeviceH5::setFirmwareFolder(const std::string& folder) { link_->setFolder(folder); }
int RealRobotDeviceH5::setRobotSerialNumber(const std::string& serialNumber) {
  // The serial number goes to the link as an upload request. The 0 returned says only that the
  // request was handed over, not that it has been carried out.
  link_->requestForceUpload(serialNumber);
  return 0;
}
int RealRobotDeviceH5::setConfigCertificate(uint8_t networkAddress, const std::string& file) {
  return link_->setBootloaderCertificate(networkAddress, file);
}
int RealRobotDeviceH5::deleteBootloaderCertificate(uint8_t networkAddress) {
  return link_->deleteBootloaderCertificate(networkAddress);
}
int RealRobotDeviceH5::clearFailedBrake(int joint) {
  // The joint index is passed on as given, without the range check that zeroJoint() makes, and the
  // 0 returned does not reflect the outcome.
  link_->clearFailedBrake(joint);
  return 0;
}

}  // namespace dev
