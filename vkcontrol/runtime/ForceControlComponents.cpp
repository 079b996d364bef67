/*
 * Derives the force control's tuning from a robot's parameters and builds the controllers, the
 * offsetter and the offset handler from it. A caller fills ForceControlInputs, with the tuning
 * from forceControlTuningFor, and the constructor splits it into one setup for the torque
 * controller and one for the force controller. The objects are chained: later ones are built with
 * earlier ones, which fixes the order of building and of destruction. The access methods hold no
 * state of their own and forward direct torque to the torque controller, and force mode, lock
 * axes, the pause point flag and the start reset to the force controller.
 */
#include "vkcontrol/runtime/ForceControlComponents.h"

#include <stdexcept>

#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"

namespace runtime {

namespace {

// Joins row first and the row after it into one vector, so first may be at most 4. With first = 2,
// row 2 fills the first three elements and row 3 the last three.
math::Vector6d tripletPair(const double (&t)[6][3], int first) {
  const double (&a)[3] = t[first];
  const double (&b)[3] = t[first + 1];
  return math::Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]);
}

}  // namespace

ForceControlTuning forceControlTuningFor(const configuration::ParametersConfig& parameters) {
  ForceControlTuning t;
  const double (&gains)[7] = parameters.complianceGains.values;
  // The loop runs to the size of forceSettings, which must therefore not exceed the 7 gains.
  for (std::size_t i = 0; i < t.forceSettings.size(); ++i) t.forceSettings[i] = gains[i];
  t.singularityThreshold = parameters.complianceLimits.leading[0];
  // A payload that is zero, negative or NaN falls back to 1, while 5 stays 5. The same value goes
  // into the freedrive setup and the lock-axes limits, so both work with one payload.
  const double ratedPayload = parameters.robotModel.value > 0.0 ? parameters.robotModel.value : 1.0;
  t.freedrive.block = motion_control::FreedriveParameterBlock{1.0, 0.1, {1, 1, 1, 1, 1, 1}};
  t.freedrive.ratedPayload = ratedPayload;
  t.freedrive.deviationLimits = tripletPair(parameters.freedriveLimits.triplets, 0);
  t.freedrive.torqueBounds = tripletPair(parameters.freedriveLimits.triplets, 2);
  t.freedrive.filterLimits = tripletPair(parameters.freedriveLimits.triplets, 4);
  t.freedriveTuning = motion_control::FreedriveTuning{math::Vector6d(0.1, 0.1, 0.1, 0.1, 0.1, 0.1),
                                                      math::Vector6d(0.3, 0.3, 0.3, 0.3, 0.3, 0.3)};
  // Torque filter 1, no joint-torque offsets, dead bands 1 N and 0.1 N m,
  // shoulder distances 0.2 m and 0.05 m, gains 0.001 and 0.01.
  t.constrainedFreedriveSettings = {};
  // Elements not assigned below keep the zero they were just given, so the indices here must
  // follow the layout of ConstrainedFreedriveSettings.
  t.constrainedFreedriveSettings[0] = 1.0;
  t.constrainedFreedriveSettings[7] = 1.0;
  t.constrainedFreedriveSettings[8] = 0.1;
  t.constrainedFreedriveSettings[9] = 0.2;
  t.constrainedFreedriveSettings[10] = 0.05;
  t.constrainedFreedriveSettings[14] = 0.001;
  t.constrainedFreedriveSettings[15] = 0.01;
  t.lockAxesLimits = motion_control::LockAxesLimits{1e9, 1.0, 0.0, ratedPayload};
  return t;
}

ForceControlComponents::ForceControlComponents(const ForceControlInputs& in) {
  // This check must come before the references below are formed, as dereferencing a null input is
  // undefined. The program states, deviation notifier and speed scaling report are left out
  // because they may be null.
  if (in.environment == nullptr || in.compliance == nullptr || in.joints == nullptr || in.links == nullptr ||
      in.model == nullptr) {
    throw std::invalid_argument("runtime::ForceControlComponents: environment, compliance, configuration and model "
                                "are required");
  }
  RuntimeEnvironment& env = *in.environment;
  const motion_control::TorqueControllerSetup torqueSetup{*in.joints,      *in.links, *in.model, in.wristInertiaFloor,
                                                          in.tuning.freedrive, in.tuning.freedriveTuning};
  // The torque controller comes first because the force controller is built with its freedrive
  // parameters. If a later step throws, the destructor body does not run, but the members already
  // built are still destroyed in reverse order of declaration.
  torque_ = std::make_unique<motion_control::ComplianceControllerTorque>(env, *in.compliance, torqueSetup);
  motion_control::ForceControllerSetup forceSetup{*in.joints, *in.links, *in.model, in.wristInertiaFloor};
  // These fields are assigned by name after the four leading ones; a field forgotten here keeps
  // its default without a compile error.
  forceSetup.singularityThreshold = in.tuning.singularityThreshold;
  forceSetup.forceSettings = in.tuning.forceSettings;
  forceSetup.freedriveSettings = in.tuning.constrainedFreedriveSettings;
  forceSetup.lockAxesLimits = in.tuning.lockAxesLimits;
  forceSetup.programStates = in.programStates;
  forceSetup.deviationNotifier = in.deviationNotifier;
  forceSetup.speedScalingReport = in.speedScalingReport;
  force_ = std::make_unique<motion_control::ComplianceControllerForce>(env, *in.compliance,
                                                                       torque_->getFreedriveParameters(), forceSetup);
  force_->reset();
  offsetter_ = std::make_unique<motion_control::TrajectoryOffsetter>(env, *in.model, *in.compliance);
  // Built last, since it is given both the offsetter and the force controller, and these must
  // exist before they are dereferenced.
  offsetHandler_ = std::make_unique<motion_control::OffsetHandler>(*in.model, *offsetter_, *force_,
                                                                   env.computedTarget(), env.getControlMode());
}

// The offset handler unsubscribes from the environment's control mode first.
ForceControlComponents::~ForceControlComponents() {
  // Each object goes before those it was built with: the handler before the offsetter and the
  // force controller, and the force controller before the torque controller. This is also the
  // reverse of the member declarations, so keep the two in step.
  offsetHandler_.reset();
  offsetter_.reset();
  force_.reset();
  torque_.reset();
}

motion_control::ForceModeParameters* ForceControlComponents::getForceModeParameters() {
  // The address of a reference, so never null. The force controller is replaced only when the
  // group is destroyed, so a caller must not keep the pointer beyond that.
  return &force_->getForceModeParameters();
}

motion_control::LockAxesParameters* ForceControlComponents::getLockAxesParameters() {
  return &force_->getLockAxesParameters();
}

bool ForceControlComponents::isLockAxesActive() { return force_->getLockAxesParameters().isActive(); }

bool ForceControlComponents::isLockAxesBlocking() { return force_->getLockAxesParameters().isBlocking(); }

bool ForceControlComponents::getDirectTorqueParametersValue() {
  // Despite the name this returns whether direct torque is enabled, not the torques that were set.
  return torque_->getDirectTorqueParameters().isEnabled();
}

void ForceControlComponents::setDirectTorqueParametersValue(const math::Vector6d& torques,
                                                            bool frictionCompensation) {
  // Only hands over the target; updateDirectTorqueParameters and stopDirectTorque are separate
  // calls on the same parameter object.
  torque_->getDirectTorqueParameters().setTarget(torques, frictionCompensation);
}

void ForceControlComponents::updateDirectTorqueParameters() { torque_->getDirectTorqueParameters().update(); }

void ForceControlComponents::stopDirectTorque() { torque_->getDirectTorqueParameters().stop(); }

std::uint8_t ForceControlComponents::getPausePointFlag() { return force_->pausePointFlag(); }

// pausePointFlag() returns a reference, so this writes the controller's own flag, the one
// getPausePointFlag reads.
void ForceControlComponents::setPausePointFlag(std::uint8_t value) { force_->pausePointFlag() = value; }

bool ForceControlComponents::isForceModeFlagSet() { return force_->isForceModeActive(); }

// The start value is ignored: each start resets the force controller in the same way as the
// constructor does, and the torque controller is not touched.
void ForceControlComponents::resetForStart(std::int32_t) { force_->reset(); }

}  // namespace runtime
