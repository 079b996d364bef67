/*
 * Advances the executive's system state by one scaled time step and keeps attached manipulators on
 * the links that carry them. A step first saves the current state, then either leaves it standing,
 * hands over to the base class, or copies the controllers' joint targets into the working state,
 * walks the attachments and stores the result in the executive. The saved state also serves the
 * velocity change rate, so that query refers to the start of the latest step, or to a state set or
 * refreshed since.
 */
#include "vkcontrol/actin/modules/ActinExecutiveModifier.h"

#include <algorithm>

namespace actin {

namespace {

using Ct = EcCoordinateSystemTransformation;

// At most 59 manipulators; a little more room than that.
constexpr std::size_t kWalkCapacity = 64;

}  // namespace

ActinExecutiveModifier::ActinExecutiveModifier(std::unique_ptr<EcSystemControlExecutive> executive)
    : EcSystemControlExecutiveModifier(std::move(executive)) {
  // Reserved once here because the walk reuses this stack on each run; clearing it keeps the
  // capacity, so steps need no new allocation for it.
  walkStack_.reserve(kWalkCapacity);
}

ActinExecutiveModifier::~ActinExecutiveModifier() = default;

void ActinExecutiveModifier::setSystemState(const EcManipulatorSystemState& state) {
  EcSystemControlExecutiveModifier::setSystemState(state);
  // Without this copy, velocityChangeRate would go on measuring against the state from before the
  // set.
  savedState_ = state;
}

std::unique_ptr<EcSystemControlExecutiveModifier> ActinExecutiveModifier::clone() const {
  return std::make_unique<ActinExecutiveModifier>(std::make_unique<EcSystemControlExecutive>(*executive_, 2));
}

void ActinExecutiveModifier::setTimeScale(double value) {
  // The old scale must be kept before it is overwritten, since velocityChangeRate applies it to
  // the saved velocities. Two calls in a row with the same value make both scales equal.
  previousTimeScale_ = timeScale_;
  // A NaN compares false both ways and is taken as 0: the world stands.
  timeScale_ = value >= 1.0 ? 1.0 : (value > 0.0 ? value : 0.0);
}

// True when each active controller has no active end-effector set and its first set holds exactly
// one end effector with typeCode 2. Missing and inactive controllers are passed over, so a system
// with no active controller also counts as joint mode.
bool ActinExecutiveModifier::controllersInJointMode() const {
  const EcPositionControlSystem& control = executive_->positionControlSystem();
  const std::uint32_t count = executive_->statedSystem().count();
  for (std::uint32_t i = 0; i < count; ++i) {
    const EcPositionController* c = control.controller(static_cast<std::int32_t>(i));
    if (c == nullptr || !c->active) continue;
    const EcVelocityController& v = c->velocityController;
    if (v.activeEndEffectorSet != -1) return false;
    if (v.endEffectorSets.empty()) return false;
    const EcEndEffectorSet& set = v.endEffectorSets.front();
    if (set.endEffectors.size() != 1 || set.endEffectors.front().typeCode != 2) return false;
  }
  return true;
}

bool ActinExecutiveModifier::calculateState(EcManipulatorSystemState& state) {
  // 1. The state at the start of the step.
  savedState_ = executive_->currentState();
  // 2. With no time passing the world stands still.
  if (timeScale_ <= 1e-12) {
    state = executive_->currentState();
    return true;
  }
  // 3. The step's length.
  const double dt = timeScale_ * timeStep_;
  EcPositionControlSystem& control = executive_->positionControlSystem();
  // Stored before the mode check, so the base calculation finds the scaled step in the control
  // system too.
  control.timeStep = dt;
  // 4. Controllers outside joint mode: the kit's own calculation.
  if (!controllersInJointMode()) {
    control.fallbackFlag = true;
    return EcSystemControlExecutiveModifier::calculateState(state);
  }
  // 5. The new state in the working state, from the saved one.
  const std::size_t count = savedState_.positionStates.size();
  state_.positionStates.resize(count);
  state_.velocityStates.resize(count);
  state_.accelerationStates.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const EcPositionState& saved = savedState_.positionStates[i];
    const EcPositionController* c = control.controller(static_cast<std::int32_t>(i));
    if (c != nullptr && c->active) {
      EcPositionState& ps = state_.positionStates[i];
      // The base pose is carried over for now; the attachment walk replaces it if this manipulator
      // hangs on another.
      ps.coordSysXForm = saved.coordSysXForm;
      const std::size_t n = saved.jointPositions.size();
      const std::vector<double>& desired = c->positionState.jointPositions;
      ps.jointPositions.resize(n);
      std::vector<double>& qd = state_.velocityStates[i].jointVelocities;
      qd.resize(n);
      // With fewer targets than joints, the whole manipulator holds its saved position at zero
      // velocity instead of moving some joints only.
      if (desired.size() < n) {
        std::copy(saved.jointPositions.begin(), saved.jointPositions.end(), ps.jointPositions.begin());
        std::fill(qd.begin(), qd.end(), 0.0);
      } else {
        for (std::size_t j = 0; j < n; ++j) {
          ps.jointPositions[j] = desired[j];
          // The velocity is the one that covers the move in exactly this step: from 0.50 to 0.52
          // with dt 0.01 gives 2.0. Dividing by the scaled dt means the rate is in scaled time.
          qd[j] = (desired[j] - saved.jointPositions[j]) / dt;
        }
      }
      if (i < savedState_.velocityStates.size())
        state_.velocityStates[i].baseVelocity = savedState_.velocityStates[i].baseVelocity;
      std::vector<double>& qdd = state_.accelerationStates[i].jointAccelerations;
      qdd.resize(n);
      std::fill(qdd.begin(), qdd.end(), 0.0);
    } else {
      state_.positionStates[i] = saved;
      if (i < savedState_.velocityStates.size()) state_.velocityStates[i] = savedState_.velocityStates[i];
      if (i < savedState_.accelerationStates.size())
        state_.accelerationStates[i] = savedState_.accelerationStates[i];
    }
  }
  // 6. Attached manipulators follow their parents.
  attachmentWalk(state_);
  // 7, 8. The time advances and the state becomes the executive's.
  state_.time = savedState_.time + dt;
  executive_->setCurrentState(state_);
  return true;
}

// Realigns attached manipulators without advancing time or moving joints. Saved, working and
// executive states end up equal, so the next step starts from the corrected poses.
void ActinExecutiveModifier::refreshState() {
  savedState_ = executive_->currentState();
  attachmentWalk(savedState_);
  executive_->setCurrentState(savedState_);
  state_ = savedState_;
}

void ActinExecutiveModifier::attachmentWalk(EcManipulatorSystemState& state) {
  const EcStatedSystem& stated = executive_->statedSystem();
  const EcManipulatorAttachmentMap& map = stated.attachmentMap();
  const std::size_t count = std::min<std::size_t>(stated.count(), state.positionStates.size());
  // 1. One active state per manipulator.
  active_.manipulators.resize(stated.count());
  // 2. From each root (a manipulator that carries others and hangs on
  // nothing) down its subtree, parents before children.
  walkStack_.clear();
  // A parent is listed once per child, so the search keeps a root with several children from being
  // walked repeatedly.
  map.forEachAttachment([&](std::int32_t, std::int32_t parent, std::int32_t, const Ct&) {
    if (map.parentOf(parent) == -1 && std::find(walkStack_.begin(), walkStack_.end(), parent) == walkStack_.end())
      walkStack_.push_back(parent);
  });
  // The stack only grows past its room in a model this system never builds.
  while (!walkStack_.empty()) {
    const std::int32_t i = walkStack_.back();
    walkStack_.pop_back();
    const auto k = static_cast<std::size_t>(i);
    if (k >= count || k >= state.velocityStates.size()) continue;
    EcManipulatorActiveState& active = active_.manipulators[k];
    // If no active state can be computed, the children are not pushed, and the subtree keeps the
    // poses and velocities it had.
    if (!stated.computeActiveState(i, state.positionStates[k], state.velocityStates[k], active)) continue;
    map.forEachAttachment([&](std::int32_t child, std::int32_t parent, std::int32_t link, const Ct& relT) {
      if (parent != i) return;
      const auto c = static_cast<std::size_t>(child);
      // Slot 0 belongs to the base link and the others are shifted by one, so link 3 reads slot 4.
      const std::size_t slot = link == EcIndividualManipulator::kBaseLinkIndex ? 0 : static_cast<std::size_t>(link) + 1;
      if (c >= count || c >= state.velocityStates.size() || link < EcIndividualManipulator::kBaseLinkIndex ||
          slot >= active.linkFrames.size())
        return;  // a link the kit cannot resolve: skipped
      const Ct& linkFrame = active.linkFrames[slot];
      EcPositionState& childState = state.positionStates[c];
      // Composed from the link's frame outwards: link pose, then the attachment's relative
      // transform, then the child's fixed offset.
      childState.coordSysXForm = linkFrame * relT * attachmentFixedOffset(child);
      const EcGeneralVelocity& linkTwist = active.linkVelocities[slot];
      const EcVector offset = childState.coordSysXForm.translation() - linkFrame.translation();
      // Rigid-body motion: a base away from the link's origin gains angular x offset. Turning at 2
      // about z with an offset of 0.5 along x adds 1.0 along y.
      state.velocityStates[c].baseVelocity = {linkTwist.linear + linkTwist.angular.cross(offset), linkTwist.angular};
      // Pushed only after its base pose and velocity are written, because its own active state is
      // computed from them when it is popped.
      walkStack_.push_back(child);
    });
  }
}

EcGeneralVelocity ActinExecutiveModifier::velocityChangeRate(std::int32_t manipulator, std::int32_t link,
                                                             const EcGeneralVelocity& velocity) const {
  EcGeneralVelocity twist;
  const auto k = static_cast<std::size_t>(manipulator);
  // For an index outside the saved state the lookup is skipped and the twist stays as constructed.
  if (manipulator >= 0 && k < savedState_.positionStates.size() && k < savedState_.velocityStates.size())
    executive_->statedSystem().linkVelocity(manipulator, link, savedState_.positionStates[k],
                                            savedState_.velocityStates[k], twist);
  if (timeStep_ == 0.0) return {};
  const double inverse = 1.0 / timeStep_;
  // The saved twist is in scaled time, so the previous scale brings it to unscaled time before the
  // difference is divided by the unscaled step. A requested 0.5 against a twist of 0.8 at scale
  // 0.5, with step 0.01, gives (0.5 - 0.4) / 0.01 = 10.
  return {(velocity.linear - twist.linear * previousTimeScale_) * inverse,
          (velocity.angular - twist.angular * previousTimeScale_) * inverse};
}

}  // namespace actin
