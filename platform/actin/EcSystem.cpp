#include "platform/actin/EcSystem.h"

#include <algorithm>
#include <cmath>

namespace {

using Ct = EcCoordinateSystemTransformation;

EcVelocityState zeroVelocityState(std::uint32_t joints) {
  EcVelocityState vs;
  vs.jointVelocities.assign(joints, 0.0);
  return vs;
}

EcAccelerationState zeroAccelerationState(std::uint32_t joints) {
  EcAccelerationState as;
  as.jointAccelerations.assign(joints, 0.0);
  return as;
}

// A twist at point `from` carried to point `to` of the same rigid body.
EcGeneralVelocity carry(const EcGeneralVelocity& v, const EcVector& from, const EcVector& to) {
  return {v.linear + v.angular.cross(to - from), v.angular};
}

}  // namespace

// ---- stated system ---------------------------------------------------------

EcIndividualManipulator* EcStatedSystem::manipulator(std::int32_t i) {
  return validIndex(i) ? &manipulators_[static_cast<std::size_t>(i)] : nullptr;
}

const EcIndividualManipulator* EcStatedSystem::manipulator(std::int32_t i) const {
  return validIndex(i) ? &manipulators_[static_cast<std::size_t>(i)] : nullptr;
}

std::int32_t EcStatedSystem::manipulatorIndex(const std::string& name) const {
  for (std::size_t i = 0; i < manipulators_.size(); ++i)
    if (manipulators_[i].name() == name) return static_cast<std::int32_t>(i);
  return -1;
}

const EcIndividualManipulator* EcStatedSystem::manipulatorByName(const std::string& name) const {
  return manipulator(manipulatorIndex(name));
}

bool EcStatedSystem::nameHeldByOther(std::int32_t i, const std::string& name) const {
  const std::int32_t holder = manipulatorIndex(name);
  return holder != -1 && holder != i;
}

bool EcStatedSystem::addManipulator(const EcIndividualManipulator& m, const EcPositionState& ps,
                                    const EcVelocityState& vs) {
  if (manipulatorIndex(m.name()) != -1 || ps.jointPositions.size() != m.jointCount()) return false;
  manipulators_.push_back(m);
  state_.positionStates.push_back(ps);
  EcVelocityState v = vs;
  v.jointVelocities.resize(m.jointCount(), 0.0);
  state_.velocityStates.push_back(v);
  state_.accelerationStates.push_back(zeroAccelerationState(m.jointCount()));
  return true;
}

bool EcStatedSystem::rename(std::int32_t i, const std::string& name) {
  if (!validIndex(i) || nameHeldByOther(i, name)) return false;
  manipulators_[static_cast<std::size_t>(i)].setName(name);
  return true;
}

bool EcStatedSystem::replaceManipulator(std::int32_t i, const EcIndividualManipulator& m,
                                        const EcPositionState& ps) {
  return replaceManipulator(i, m, ps, zeroVelocityState(m.jointCount()));
}

bool EcStatedSystem::replaceManipulator(std::int32_t i, const EcIndividualManipulator& m, const EcPositionState& ps,
                                        const EcVelocityState& vs) {
  if (!validIndex(i) || nameHeldByOther(i, m.name())) return false;
  const auto k = static_cast<std::size_t>(i);
  manipulators_[k] = m;
  state_.positionStates[k] = ps;
  state_.positionStates[k].jointPositions.resize(m.jointCount(), 0.0);
  state_.velocityStates[k] = vs;
  state_.velocityStates[k].jointVelocities.resize(m.jointCount(), 0.0);
  state_.accelerationStates[k] = zeroAccelerationState(m.jointCount());
  return true;
}

bool EcStatedSystem::setPositionState(std::int32_t i, const EcPositionState& ps) {
  if (!validIndex(i) || ps.jointPositions.size() != manipulators_[static_cast<std::size_t>(i)].jointCount())
    return false;
  state_.positionStates[static_cast<std::size_t>(i)] = ps;
  return true;
}

bool EcStatedSystem::setVelocityState(std::int32_t i, const EcVelocityState& vs) {
  if (!validIndex(i) || vs.jointVelocities.size() != manipulators_[static_cast<std::size_t>(i)].jointCount())
    return false;
  state_.velocityStates[static_cast<std::size_t>(i)] = vs;
  return true;
}

bool EcStatedSystem::setAttachmentMap(const EcManipulatorAttachmentMap& map) {
  for (std::int32_t i : map.topologicalOrder()) {
    const auto node = map.node(i);
    if (!validIndex(i) || !validIndex(node->parentIndex) ||
        manipulator(node->parentIndex)->link(node->parentLinkIndex) == nullptr)
      return false;
  }
  attachments_ = map;
  return true;
}

bool EcStatedSystem::replaceLinkKinematics(std::int32_t i, const std::string& linkId, const EcDenavitHartenberg& dh) {
  EcIndividualManipulator* m = manipulator(i);
  if (m == nullptr) return false;
  const std::int32_t index = m->linkIndex(linkId);
  if (index < 0) return false;  // unknown, or the base link, which has no joint
  m->link(index)->kinematics = dh;
  return true;
}

bool EcStatedSystem::replaceLinkMassProperties(std::int32_t i, std::int32_t link,
                                               const EcRigidBodyMassProperties& props) {
  EcIndividualManipulator* m = manipulator(i);
  if (m == nullptr || m->link(link) == nullptr) return false;
  m->link(link)->massProperties = props;
  return true;
}

bool EcStatedSystem::primaryFrame(std::int32_t i, std::int32_t link, const EcPositionState& ps, Ct& frame) const {
  const EcIndividualManipulator* m = manipulator(i);
  if (m == nullptr || m->link(link) == nullptr) return false;
  if (link == EcIndividualManipulator::kBaseLinkIndex) {
    frame = ps.coordSysXForm;
    return true;
  }
  // Scratch reused by the thread: the per-cycle queries do not allocate.
  thread_local std::vector<Ct> frames;
  m->linkFrames(ps.jointPositions, frames);
  frame = ps.coordSysXForm * frames[static_cast<std::size_t>(link)];
  return true;
}

bool EcStatedSystem::linkVelocity(std::int32_t i, std::int32_t link, const EcPositionState& ps,
                                  const EcVelocityState& vs, EcGeneralVelocity& velocity) const {
  const EcIndividualManipulator* m = manipulator(i);
  if (m == nullptr || m->link(link) == nullptr) return false;
  const EcVector base = ps.coordSysXForm.translation();
  if (link == EcIndividualManipulator::kBaseLinkIndex) {
    velocity = vs.baseVelocity;
    return true;
  }
  // Scratch reused by the thread: the per-cycle queries do not allocate.
  thread_local std::vector<Ct> frames;
  thread_local std::vector<std::int32_t> chain;
  m->linkFrames(ps.jointPositions, frames);
  const EcVector p = (ps.coordSysXForm * frames[static_cast<std::size_t>(link)]).translation();
  velocity = carry(vs.baseVelocity, base, p);
  // The ancestor chain from the base outward (as ancestorChain lists it).
  chain.clear();
  for (std::int32_t j = link; j >= 0 && static_cast<std::uint32_t>(j) < m->linkCount();
       j = m->link(j)->parentIndex)
    chain.push_back(j);
  std::reverse(chain.begin(), chain.end());
  for (std::int32_t j : chain) {
    const EcManipulatorLink& l = *m->link(j);
    if (!l.kinematics) continue;
    const auto k = static_cast<std::size_t>(j);
    const double qd = k < vs.jointVelocities.size() ? vs.jointVelocities[k] : 0.0;
    const Ct parent = ps.coordSysXForm * (l.parentIndex >= 0 ? frames[static_cast<std::size_t>(l.parentIndex)] : Ct{});
    const Ct joint = parent * l.kinematics->jointFrame();
    const EcVector z = joint.axis(2);
    if (l.kinematics->jointType == EcDenavitHartenberg::kPrismatic) {
      velocity.linear += z * qd;
    } else {
      velocity.linear += z.cross(p - joint.translation()) * qd;
      velocity.angular += z * qd;
    }
  }
  return true;
}

bool EcStatedSystem::computeActiveState(std::int32_t i, const EcPositionState& ps, const EcVelocityState& vs,
                                        EcManipulatorActiveState& active) const {
  const EcIndividualManipulator* m = manipulator(i);
  if (m == nullptr) return false;
  // Parents always have lower indices (or are the base link), so one pass
  // outward gives every frame and twist from its parent's; the vectors keep
  // their storage from call to call.
  const auto n = static_cast<std::size_t>(m->jointCount());
  active.linkFrames.resize(n + 1);
  active.linkVelocities.resize(n + 1);
  active.linkFrames[0] = ps.coordSysXForm;
  active.linkVelocities[0] = vs.baseVelocity;
  for (std::size_t k = 0; k < n; ++k) {
    const EcManipulatorLink& l = *m->link(static_cast<std::int32_t>(k));
    const std::size_t parentSlot = l.parentIndex >= 0 ? static_cast<std::size_t>(l.parentIndex) + 1 : 0;
    const Ct parentFrame = active.linkFrames[parentSlot];
    const double q = k < ps.jointPositions.size() ? ps.jointPositions[k] : 0.0;
    const Ct frame = l.kinematics ? parentFrame * l.kinematics->transform(q) : parentFrame;
    EcGeneralVelocity twist = carry(active.linkVelocities[parentSlot], parentFrame.translation(), frame.translation());
    if (l.kinematics) {
      const double qd = k < vs.jointVelocities.size() ? vs.jointVelocities[k] : 0.0;
      const Ct joint = parentFrame * l.kinematics->jointFrame();
      const EcVector z = joint.axis(2);
      if (l.kinematics->jointType == EcDenavitHartenberg::kPrismatic) {
        twist.linear += z * qd;
      } else {
        twist.linear += z.cross(frame.translation() - joint.translation()) * qd;
        twist.angular += z * qd;
      }
    }
    active.linkFrames[k + 1] = frame;
    active.linkVelocities[k + 1] = twist;
  }
  return true;
}

void EcStatedSystem::updateAttachedPlacements(EcManipulatorSystemState& state) const {
  for (std::int32_t child : attachments_.topologicalOrder()) {
    const auto node = attachments_.node(child);
    const auto c = static_cast<std::size_t>(child);
    const auto p = static_cast<std::size_t>(node->parentIndex);
    if (c >= state.positionStates.size() || p >= state.positionStates.size()) continue;
    Ct linkFrame;
    EcGeneralVelocity linkTwist;
    if (!primaryFrame(node->parentIndex, node->parentLinkIndex, state.positionStates[p], linkFrame)) continue;
    state.positionStates[c].coordSysXForm = linkFrame * node->relativeTransform;
    if (p < state.velocityStates.size() && c < state.velocityStates.size() &&
        linkVelocity(node->parentIndex, node->parentLinkIndex, state.positionStates[p], state.velocityStates[p],
                     linkTwist))
      state.velocityStates[c].baseVelocity =
          carry(linkTwist, linkFrame.translation(), state.positionStates[c].coordSysXForm.translation());
  }
}

void EcStatedSystem::completeState(EcManipulatorSystemState& state, EcSystemActiveState& active) const {
  state.positionStates.resize(manipulators_.size());
  state.velocityStates.resize(manipulators_.size());
  state.accelerationStates.resize(manipulators_.size());
  for (std::size_t i = 0; i < manipulators_.size(); ++i) {
    const std::uint32_t n = manipulators_[i].jointCount();
    state.positionStates[i].jointPositions.resize(n, 0.0);
    state.velocityStates[i].jointVelocities.resize(n, 0.0);
    state.accelerationStates[i].jointAccelerations.resize(n, 0.0);
  }
  updateAttachedPlacements(state);
  active.manipulators.resize(manipulators_.size());
  for (std::size_t i = 0; i < manipulators_.size(); ++i)
    computeActiveState(static_cast<std::int32_t>(i), state.positionStates[i], state.velocityStates[i],
                       active.manipulators[i]);
}

// ---- position control -----------------------------------------------------

void EcPositionController::resizeToJoints(std::uint32_t n) {
  positionState.jointPositions.resize(n, 0.0);
  if (desiredPlacement.placements.empty()) desiredPlacement.placements.emplace_back();
  for (EcEndEffectorPlacement& p : desiredPlacement.placements) p.joints.resize(n, 0.0);
}

EcPositionController* EcPositionControlSystem::controller(std::int32_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= controllers_.size() || !controllers_[static_cast<std::size_t>(i)])
    return nullptr;
  return &*controllers_[static_cast<std::size_t>(i)];
}

const EcPositionController* EcPositionControlSystem::controller(std::int32_t i) const {
  return const_cast<EcPositionControlSystem*>(this)->controller(i);
}

bool EcPositionControlSystem::setController(std::int32_t i, const std::optional<EcPositionController>& c) {
  if (i < 0) return false;
  if (static_cast<std::size_t>(i) >= controllers_.size()) controllers_.resize(static_cast<std::size_t>(i) + 1);
  controllers_[static_cast<std::size_t>(i)] = c;
  return true;
}

bool EcPositionControlSystem::enableController(std::int32_t i, bool enabled) {
  EcPositionController* c = controller(i);
  if (c == nullptr) return false;
  c->active = enabled;
  return true;
}

bool EcPositionControlSystem::setControlMode(std::int32_t i, std::int32_t set, std::int32_t endEffector,
                                             std::int32_t mode) {
  EcPositionController* c = controller(i);
  // Set -1 names the active set, the first one while none is active.
  if (c != nullptr && set == -1) set = std::max(c->velocityController.activeEndEffectorSet, 0);
  if (c == nullptr || set < 0 || static_cast<std::size_t>(set) >= c->velocityController.endEffectorSets.size())
    return false;
  const auto& ees = c->velocityController.endEffectorSets[static_cast<std::size_t>(set)].endEffectors;
  if (endEffector < 0 || static_cast<std::size_t>(endEffector) >= ees.size()) return false;
  c->velocityController.controlMode = mode;
  return true;
}

bool EcPositionControlSystem::setActiveEndEffectorSet(std::int32_t i, std::int32_t set) {
  EcPositionController* c = controller(i);
  if (c == nullptr || set < -1 || set >= static_cast<std::int32_t>(c->velocityController.endEffectorSets.size()))
    return false;
  c->velocityController.activeEndEffectorSet = set;
  return true;
}

bool EcPositionControlSystem::setDesiredPlacement(std::int32_t i, std::int32_t, std::int32_t,
                                                  const EcManipulatorEndEffectorPlacement& placement,
                                                  std::uint32_t jointCount) {
  EcPositionController* c = controller(i);
  if (c == nullptr || placement.placements.empty() || placement.placements[0].joints.size() != jointCount)
    return false;
  c->positionState.jointPositions = placement.placements[0].joints;
  c->desiredPlacement = placement;
  return true;
}

void EcPositionControlSystem::calculateState(EcManipulatorSystemState& state) const {
  for (std::size_t i = 0; i < controllers_.size() && i < state.positionStates.size(); ++i) {
    const auto& c = controllers_[i];
    if (!c || !c->active) continue;
    std::vector<double>& q = state.positionStates[i].jointPositions;
    const std::vector<double>& desired = c->positionState.jointPositions;
    if (desired.size() != q.size()) continue;
    std::vector<double>& qd = state.velocityStates[i].jointVelocities;
    qd.resize(q.size(), 0.0);
    for (std::size_t j = 0; j < q.size(); ++j) {
      qd[j] = timeStep > 0.0 ? (desired[j] - q[j]) / timeStep : 0.0;
      q[j] = desired[j];
    }
  }
  state.time += timeStep;
}

// ---- executive ------------------------------------------------------------

std::int32_t EcSystemControlExecutive::addManipulator(const EcIndividualManipulator& m, const EcPositionState& ps,
                                                      bool wantController) {
  if (!stated_.addManipulator(m, ps, zeroVelocityState(m.jointCount()))) return -1;
  const auto index = static_cast<std::int32_t>(stated_.count() - 1);
  control_.resize(stated_.count());
  if (wantController) {
    EcPositionController c;
    c.timeStep = control_.timeStep;
    c.positionState = ps;
    c.resizeToJoints(m.jointCount());
    c.desiredPlacement.placements[0].joints = ps.jointPositions;
    control_.setController(index, c);
  }
  return index;
}

bool EcSystemControlExecutive::replaceManipulator(std::int32_t i, const EcIndividualManipulator& m,
                                                  const EcPositionState& ps, bool newController) {
  if (!stated_.replaceManipulator(i, m, ps)) return false;
  if (newController) {
    EcPositionController c;
    c.timeStep = control_.timeStep;
    c.positionState = stated_.currentState().positionStates[static_cast<std::size_t>(i)];
    c.resizeToJoints(m.jointCount());
    c.desiredPlacement.placements[0].joints = c.positionState.jointPositions;
    control_.setController(i, c);
  }
  return true;
}

bool EcSystemControlExecutive::addLink(std::int32_t i, const std::string& parentId, const EcManipulatorLink& link,
                                       double vmax, double amax) {
  // "!(x > 0)" also refuses NaN limits.
  if (!(vmax > 0.0) || !(amax > 0.0)) return false;
  EcIndividualManipulator* m = stated_.manipulator(i);
  if (m == nullptr) return false;
  EcManipulatorLink l = link;
  l.actuator.velocityLimit = vmax;
  l.actuator.accelerationLimit = amax;
  if (m->addChildLink(parentId, l) < 0) return false;
  EcManipulatorSystemState state = stated_.currentState();
  const auto k = static_cast<std::size_t>(i);
  state.positionStates[k].jointPositions.push_back(0.0);
  state.velocityStates[k].jointVelocities.push_back(0.0);
  state.accelerationStates[k].jointAccelerations.push_back(0.0);
  stated_.setCurrentState(state);
  if (EcPositionController* c = control_.controller(i)) c->resizeToJoints(m->jointCount());
  return true;
}

void EcSystemControlExecutive::standardCalculate(EcManipulatorSystemState& state, int, int, int) const {
  state = stated_.currentState();
  state.time += control_.timeStep;
}

// ---- modifier -------------------------------------------------------------

EcSystemControlExecutiveModifier::EcSystemControlExecutiveModifier(std::unique_ptr<EcSystemControlExecutive> e)
    : executive_(e ? std::move(e) : std::make_unique<EcSystemControlExecutive>()),
      state_(executive_->currentState()) {}

void EcSystemControlExecutiveModifier::setSystemState(const EcManipulatorSystemState& state) {
  state_ = state;
  executive_->setCurrentState(state_);
}

std::unique_ptr<EcSystemControlExecutiveModifier> EcSystemControlExecutiveModifier::clone() const {
  auto copy = std::make_unique<EcSystemControlExecutiveModifier>(
      std::make_unique<EcSystemControlExecutive>(*executive_, 2));
  copy->state_ = state_;
  copy->active_ = active_;
  return copy;
}

bool EcSystemControlExecutiveModifier::calculateState(EcManipulatorSystemState& state) {
  const bool ok = standardCalculateState();
  state = state_;
  return ok;
}

bool EcSystemControlExecutiveModifier::standardCalculateState() {
  executive_->positionControlSystem().calculateState(state_);
  const EcStatedSystem& stated = executive_->statedSystem();
  stated.completeState(state_, active_);
  executive_->setCurrentState(state_);
  return true;
}

bool EcSystemControlExecutiveModifier::findManipulatorIndex(const std::string& name, std::int32_t& index) const {
  const std::int32_t i = executive_->statedSystem().manipulatorIndex(name);
  if (i < 0) return false;
  index = i;
  return true;
}

bool EcSystemControlExecutiveModifier::setPositionState(std::int32_t i, const std::vector<double>* joints,
                                                        const Ct* placement) {
  const EcIndividualManipulator* m = executive_->statedSystem().manipulator(i);
  if (m == nullptr || static_cast<std::size_t>(i) >= state_.positionStates.size()) return false;
  if (joints != nullptr && joints->size() != m->jointCount()) return false;
  EcPositionState& ps = state_.positionStates[static_cast<std::size_t>(i)];
  if (joints != nullptr) ps.jointPositions = *joints;
  if (placement != nullptr) ps.coordSysXForm = *placement;
  executive_->statedSystem().updateAttachedPlacements(state_);
  executive_->setCurrentState(state_);
  return true;
}

bool EcSystemControlExecutiveModifier::setRelativeTransform(std::int32_t child, std::int32_t parent,
                                                            std::int32_t link, const Ct& relT) {
  if (!executive_->statedSystem().attachmentMapForEdit().setRelativeTransform(child, parent, link, relT))
    return false;
  executive_->statedSystem().updateAttachedPlacements(state_);
  executive_->setCurrentState(state_);
  return true;
}

bool EcSystemControlExecutiveModifier::attach(std::int32_t child, std::int32_t parent, std::int32_t link,
                                              const Ct& relT) {
  EcStatedSystem& stated = executive_->statedSystem();
  const EcIndividualManipulator* p = stated.manipulator(parent);
  if (stated.manipulator(child) == nullptr || p == nullptr || p->link(link) == nullptr) return false;
  const std::string label = p->link(link)->identifier;
  if (!stated.attachmentMapForEdit().attach(child, parent, link, relT, label)) return false;
  stated.updateAttachedPlacements(state_);
  executive_->setCurrentState(state_);
  return true;
}

bool EcSystemControlExecutiveModifier::detach(std::int32_t i) {
  return executive_->statedSystem().attachmentMapForEdit().detach(i);
}

bool EcSystemControlExecutiveModifier::primaryFrame(std::int32_t i, std::int32_t link, Ct& frame) const {
  if (i < 0 || static_cast<std::size_t>(i) >= state_.positionStates.size()) return false;
  return primaryFrame(i, link, state_.positionStates[static_cast<std::size_t>(i)], frame);
}

bool EcSystemControlExecutiveModifier::primaryFrame(std::int32_t i, std::int32_t link, const EcPositionState& ps,
                                                    Ct& frame) const {
  return executive_->statedSystem().primaryFrame(i, link, ps, frame);
}

std::int32_t EcSystemControlExecutiveModifier::findLink(std::int32_t i, const std::string& label) const {
  const EcIndividualManipulator* m = executive_->statedSystem().manipulator(i);
  return m == nullptr ? EcIndividualManipulator::kUnknownLink : m->linkIndex(label);
}

EcPositionController* EcSystemControlExecutiveModifier::positionController(std::int32_t i) {
  return executive_->positionControlSystem().controller(i);
}

bool EcSystemControlExecutiveModifier::setActiveEndEffectorSet(std::int32_t i, std::int32_t set) {
  return executive_->positionControlSystem().setActiveEndEffectorSet(i, set);
}

bool EcSystemControlExecutiveModifier::setControlMode(std::int32_t i, std::int32_t set, std::int32_t ee,
                                                      std::int32_t mode) {
  return executive_->positionControlSystem().setControlMode(i, set, ee, mode);
}

bool EcSystemControlExecutiveModifier::setDesiredPlacement(std::int32_t i, std::int32_t set, std::int32_t ee,
                                                           const EcManipulatorEndEffectorPlacement& placement) {
  const EcIndividualManipulator* m = executive_->statedSystem().manipulator(i);
  if (m == nullptr) return false;
  return executive_->positionControlSystem().setDesiredPlacement(i, set, ee, placement, m->jointCount());
}

bool EcSystemControlExecutiveModifier::enableControllerFlag(std::int32_t i, bool enabled) {
  return executive_->positionControlSystem().enableController(i, enabled);
}

void EcSystemControlExecutiveModifier::sizeTables(std::size_t manipulators, std::size_t) {
  active_.manipulators.reserve(manipulators);
}

bool EcSystemControlExecutiveModifier::computeActiveState(std::int32_t i, const EcPositionState& ps,
                                                          const EcVelocityState& vs) {
  if (i < 0) return false;
  if (static_cast<std::size_t>(i) >= active_.manipulators.size())
    active_.manipulators.resize(static_cast<std::size_t>(i) + 1);
  return executive_->statedSystem().computeActiveState(i, ps, vs, active_.manipulators[static_cast<std::size_t>(i)]);
}

// ---- end-effector motions ---------------------------------------------------

std::uint32_t EcEndEffectorMotionBase::stepToward(EcSystemControlExecutiveModifier& modifier,
                                                  const std::vector<double>* goal, const std::vector<double>* speeds,
                                                  double dt) {
  EcPositionController* c = modifier.positionController(index_);
  if (c == nullptr) return state_;
  std::vector<double> q = c->positionState.jointPositions;
  // A step never takes a joint to a non-finite value: a joint whose goal or
  // speed is not finite, or a non-finite or negative time step, holds.
  const bool stepUsable = std::isfinite(dt) && dt >= 0.0;
  bool done = true;
  for (std::size_t j = 0; j < q.size(); ++j) {
    if (speeds != nullptr) {
      const double v = j < speeds->size() ? (*speeds)[j] : 0.0;
      if (stepUsable && std::isfinite(v) && std::isfinite(q[j] + v * dt)) q[j] += v * dt;
      done = done && std::fabs(v) <= tolerance_;
    } else if (goal != nullptr && j < goal->size()) {
      const double target = (*goal)[j];
      if (!std::isfinite(target)) {
        done = false;
        continue;
      }
      const double error = target - q[j];
      const double stepSize = stepUsable && std::isfinite(velocity_) && velocity_ > 0.0 ? velocity_ * dt : 0.0;
      q[j] = std::fabs(error) <= stepSize ? target : q[j] + std::copysign(stepSize, error);
      done = done && std::fabs(target - q[j]) <= tolerance_;
    }
  }
  EcManipulatorEndEffectorPlacement placement{{EcEndEffectorPlacement{q}}};
  modifier.setDesiredPlacement(index_, -1, 0, placement);
  state_ = done ? kDone : kRunning;
  return state_;
}

void EcEndEffectorMotionSpeed::setParameters(const std::vector<double>& speeds, double acceleration,
                                             double tolerance, bool) {
  speeds_ = speeds;
  acceleration_ = acceleration;
  tolerance_ = tolerance;
  state_ = kRunning;
}

std::uint32_t EcEndEffectorMotionSpeed::step(EcSystemControlExecutiveModifier& modifier, double dt) {
  // The joints' speeds move toward the commanded ones by at most
  // acceleration * dt per step (at once without a usable acceleration).
  current_.resize(speeds_.size(), 0.0);
  const bool ramp = std::isfinite(acceleration_) && acceleration_ > 0.0 && std::isfinite(dt) && dt >= 0.0;
  bool reached = true;
  for (std::size_t j = 0; j < speeds_.size(); ++j) {
    const double target = std::isfinite(speeds_[j]) ? speeds_[j] : 0.0;
    const double change = target - current_[j];
    const double limit = ramp ? acceleration_ * dt : std::fabs(change);
    current_[j] = std::fabs(change) <= limit ? target : current_[j] + std::copysign(limit, change);
    reached = reached && current_[j] == target;
  }
  const std::uint32_t s = stepToward(modifier, nullptr, &current_, dt);
  // Done once the joints run at the commanded speeds and those are at rest.
  if (s == kDone && !reached) state_ = kRunning;
  return state_;
}

void EcEndEffectorMotionMoveDirect::setGoal(const std::vector<double>& q, double, double velocity, double tolerance,
                                            double, bool) {
  goal_ = q;
  velocity_ = velocity;
  tolerance_ = tolerance;
  state_ = kRunning;
}

std::uint32_t EcEndEffectorMotionMoveDirect::step(EcSystemControlExecutiveModifier& modifier, double dt) {
  return stepToward(modifier, &goal_, nullptr, dt);
}
