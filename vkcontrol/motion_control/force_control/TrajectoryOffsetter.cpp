/*
 * Runs the selected offset provider for a cycle and combines its offset with a stored reference.
 * applyOffset scales the provider's time, asks it for an offset, has testLoad judge the joint
 * acceleration this implies, and stores the result before raising a script error. The previous
 * offset joint speed, the last running time scale and the last provider type carry over between
 * cycles, so the order in which they are updated matters.
 */
#include "vkcontrol/motion_control/force_control/TrajectoryOffsetter.h"

#include <sstream>
#include <string>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Q.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"
#include "vkcontrol/motion_control/force_control/ForceControlCompliance.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace motion_control {

namespace {

constexpr const char* kNotEnabled = "Selected Offset Provider is not enabled.";

std::string qText(const math::Q& q) {
  std::ostringstream os;
  os << q;
  return os.str();
}

}  // namespace

// The array position is the provider's index. The pointers refer to members of this same object,
// so a copy would point into the original.
TrajectoryOffsetter::TrajectoryOffsetter(runtime::IRuntimeEnvironmentServices& environment,
                                         const configuration::RobotKinematicModel& model,
                                         IForceControlCompliance& compliance)
    : environment_(environment),
      model_(model),
      compliance_(compliance),
      providers_{&circular_, &linear_, &pathOffset_, &frameTracker_} {}

IOffsetProvider& TrajectoryOffsetter::requireEnabled(int index) {
  IOffsetProvider* provider = getProvider(index);
  if (provider == nullptr || !provider->isEnabled()) {
    throw runtime_exception::unknownRuntimeErrorException(kNotEnabled);
  }
  return *provider;
}

void TrajectoryOffsetter::selectProvider(int index) {
  // Throws before the assignment, so a refused index leaves the earlier selection in place.
  requireEnabled(index);
  selected_ = index;
}

IOffsetProvider* TrajectoryOffsetter::getSelectedProvider() {
  return selected_.has_value() ? providers_[*selected_] : nullptr;
}

IOffsetProvider* TrajectoryOffsetter::getProvider(int index) {
  return index >= 0 && index < 4 ? providers_[index] : nullptr;
}

const IOffsetProvider* TrajectoryOffsetter::getProvider(int index) const {
  return index >= 0 && index < 4 ? providers_[index] : nullptr;
}

// Resets the unselected providers too. The last time scale, provider type and offset joint speed
// are kept.
void TrajectoryOffsetter::clearProviders() {
  selected_.reset();
  for (IOffsetProvider* p : providers_) p->reset();
  offset_ = math::Transform3d();
  reference_ = math::Transform3d();
}

bool TrajectoryOffsetter::isSelectedProviderActive() const {
  return selected_.has_value() && providers_[*selected_]->isActive();
}

OffsetUpdate TrajectoryOffsetter::applyOffset(const math::Transform3d& setpointPose,
                                              const math::Vector6d& setpointSpeed, double timeScale, bool pausing,
                                              bool resetReferenceFlag) {
  OffsetUpdate result{math::Transform3d(), math::Vector6d(), setpointPose, setpointSpeed};
  if (!selected_.has_value()) return result;
  // Checked again here because a provider can be disabled after its selection; the throw comes
  // before the offset, reference or time scale changes.
  IOffsetProvider& provider = requireEnabled(*selected_);
  if (resetReferenceFlag) resetReference();

  // While pausing the provider runs at the ratio of the pausing time scale to
  // the last one seen while running.
  double scale = timeScale;
  // With a last running scale of 0.8, a pausing scale of 0.4 gives 0.4 / 0.8 = 0.5. A last scale
  // of zero gives 0 and avoids the division; a pausing scale above the last one is logged and used
  // unchanged.
  if (pausing) {
    if (lastTimeScale_ != 0.0) {
      if (timeScale <= lastTimeScale_) {
        scale = timeScale / lastTimeScale_;
      } else {
        utility::log(utility::LOG_WARNING,
                     "TimeScale during pausing in TrajectoryOffsetter is assumed to be <= last seen TimeScale while "
                     "not stopping, but is %f (now) vs. %f (while not stopping).",
                     timeScale, lastTimeScale_);
      }
    } else {
      scale = 0.0;
    }
  } else {
    lastTimeScale_ = timeScale;
  }

  // A script error of the provider or of the load test is raised after the
  // cycle's offset has been stored and the provider's type recorded, so
  // that the next cycle starts from the offset that was reached.
  std::exception_ptr held;
  // Stays empty if getOffset throws, which keeps the old offset_; if the load test throws, the
  // record is already filled and is still stored.
  std::optional<OffsetUpdate> record;
  try {
    record = provider.getOffset(setpointPose, setpointSpeed, scale, pausing);
    if (provider.needsLoadTest()) testLoad(provider, record->offsetVelocity);
  } catch (const runtime::RuntimeException&) {
    held = std::current_exception();
  }
  // Must follow testLoad, which compares the previous type with the current one; recorded earlier,
  // a change of provider would go unnoticed.
  lastProviderType_ = provider.getType();
  if (record.has_value()) {
    // A reference of -0.1 m and a provider offset of 0.25 m along the same axis give 0.15 m.
    offset_ = reference_ * record->offset;
    result = *record;
    result.offset = offset_;
  }
  if (held) std::rethrow_exception(held);
  return result;
}

void TrajectoryOffsetter::testLoad(IOffsetProvider& provider, const math::Vector6d& offsetVelocity) {
  const double tau = provider.getEffectiveTimeStep();
  // Returns before the division by tau and leaves offsetJointSpeed_ as it was.
  if (tau < MIN_TIME_STEP) return;
  dev::IRobotDevice& device = requireActiveDevice(environment_, "TrajectoryOffsetter");
  const math::Q q = device.getTargetJointPositions(0);
  const math::Vector6d qd = device.getTargetJointSpeeds(0);
  const math::Vector6d qdNew = kinematics::inverseVelocity(q, offsetVelocity, device.getTcp(), model_.getCalibratedLinks());
  // A rise from 0.08 to 0.1 rad/s over 0.002 s is 10 rad/s^2. The new speed is stored before the
  // load is judged, so a refused offset also becomes the base for the next difference.
  const math::Vector6d qdd = (qdNew - offsetJointSpeed_) / tau;
  offsetJointSpeed_ = qdNew;
  const double load = compliance_.getLoadRatio(q, qd, qdd, device);
  // A NaN load fails the limit.
  if (load <= LOAD_LIMIT) return;
  utility::log(utility::LOG_ERROR, "Trajectory offset caused acceleration overload");
  utility::log(utility::LOG_ERROR, "q: %s", qText(q).c_str());
  utility::log(utility::LOG_ERROR, "qd: %s", math::toString(qd).c_str());
  utility::log(utility::LOG_ERROR, "qdd: %s", math::toString(qdd).c_str());
  // applyOffset records the type even when no overload occurs, so the type-change exception
  // belongs to the first cycle of a new type. It is also the fallback should
  // throwOverloadException return.
  if (lastProviderType_.has_value() && *lastProviderType_ == provider.getType()) provider.throwOverloadException();
  throw runtime_exception::providerTypeChangeException();
}

}  // namespace motion_control
