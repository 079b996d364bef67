/*
 * Builds and maintains a kit system with a fixed slot layout: arm, flange and tcp first, then a
 * range of axis-group slots and a range of frame slots that exist from set-up on and are claimed
 * and released by renaming. The set-up creates the executive, checks the fixed manipulators, adds
 * the placeholders and applies the joint limits, in that order. Queries turn a name into a
 * manipulator or link index and read poses from the modifier's state. Code that edits the kit
 * through stated() or executive() bypasses the modifier, so it ends with a sync or a refresh.
 * Copying exchanges the slots' contents in place and leaves the layout as it is.
 */
#include "vkcontrol/actin/modules/ActinModuleCommon.h"

#include <algorithm>
#include <cmath>

#include "vkcontrol/actin/modules/ActinModuleLogging.h"
#include "vkcontrol/startup/StartupConstants.h"

namespace actin {

namespace internal = exception::internal;
using Ct = EcCoordinateSystemTransformation;

namespace {

const std::string kWorld = startup::kWorldFrameName;
const std::string kBase = startup::kBaseFrameName;
const std::string kFlange = startup::kFlangeFrameName;
const std::string kTcp = startup::kTcpFrameName;
const std::string kPlaceholder = startup::kPlaceholderFrameName;
const std::string kTemporary = startup::kTemporaryFrameName;

// A name shorter than the prefix does not match, because compare then sees only the shorter text.
bool startsWith(const std::string& name, const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; }
// The name is the only record of whether a slot is in use, so renaming a manipulator is what
// claims or frees its slot.
bool isFreeSlotName(const std::string& name) { return startsWith(name, kPlaceholder); }

// The index makes the name unique per slot: slot 7 gets the prefix followed by 7, and the same
// slot has the same placeholder name in every Impl.
std::string placeholderName(std::int32_t index) { return kPlaceholder + std::to_string(index); }

// An arm of six classic DH links with the given parameters.
EcIndividualManipulator buildArm(const kinematics::Links& links) {
  // The links form a chain: each one is added below the label in parent, which starts at the base
  // link and moves on to the link just added. The order of kArmLinkLabels is therefore the order
  // from base to flange.
  EcIndividualManipulator arm;
  arm.setName(kBase);
  std::string parent = arm.baseLinkIdentifier();
  for (int i = 0; i < 6; ++i) {
    const kinematics::Link& l = links.getLink(i);
    EcDenavitHartenberg dh;
    dh.dhType = EcDenavitHartenberg::kClassic;
    dh.jointType = EcDenavitHartenberg::kRotational;
    dh.a = l.a;
    dh.alpha = l.alpha;
    dh.d = l.d;
    dh.jointOffset = l.thetaOffset;
    EcManipulatorLink link;
    link.identifier = kArmLinkLabels[i];
    link.kinematics = dh;
    arm.addChildLink(parent, link);
    parent = link.identifier;
  }
  return arm;
}

// A manipulator with only its base link, labelled as it is named.
EcIndividualManipulator buildBaseOnly(const std::string& name) {
  EcIndividualManipulator m;
  m.setName(name);
  m.setBaseLinkIdentifier(name);
  return m;
}

}  // namespace

// ---- construction -------------------------------------------------------------

ActinWrapper::Impl::Impl()
    : setupModule(this),
      stateModule(this),
      framesModule(this),
      axisGroupsModule(this, &externalAxesBus),
      massPropsModule(this) {
  // Room for the maximum is taken once, so that insertions up to that count do not move the
  // entries.
  frameNames.reserve(kMaxFrameCount);
  axisGroups.reserve(kMaxAxisGroupCount);
}

ActinWrapper::Impl::~Impl() = default;

void ActinWrapper::Impl::requireValid(const char* file, int line) const {
  if (!isSceValid()) throwInternalException(internal::InvalidSceException(), file, line);
}

// For names that ought to have a manipulator: the result is always a found index, and a missing
// one raises an internal error that carries the caller's file and line.
std::int32_t ActinWrapper::Impl::requireManipulatorIndex(const std::string& name, const char* file, int line) const {
  std::int32_t index = -1;
  if (!executive->findManipulatorIndex(name, index)) raise(internal::ManipNotFoundException(name), file, line);
  return index;
}

// Passes the kit's current state through the modifier, which keeps it as its saved state. Needed
// after edits made directly on the stated system or the executive, since the modifier would
// otherwise go on holding the state from before them.
void ActinWrapper::Impl::syncModifierState() { executive->setSystemState(executive->executive().currentState()); }

// Recomputes the placements of attached manipulators. Call it after a change of joints, link
// kinematics or an attachment offset; until then the frames further down the tree still have their
// old poses.
void ActinWrapper::Impl::refreshExecutiveState() { executive->refreshState(); }

// ---- copy and comparison ----------------------------------------------------------

void ActinWrapper::Impl::copyFrom(const Impl& other) {
  systemState = other.systemState;
  timeScale = other.timeScale;
  frameNames = other.frameNames;
  // Entries are rebuilt field by field, and only name, owner and stop ramp time are carried over.
  // Anything else in an entry starts out as default constructed, so a new field that must survive
  // a copy has to be added here.
  axisGroups.clear();
  for (const AxisGroupEntry& entry : other.axisGroups) {
    AxisGroupEntry copy;
    copy.name = entry.name;
    copy.owner = entry.owner;
    copy.stopRampTime = entry.stopRampTime;
    axisGroups.push_back(std::move(copy));
  }
  axes = other.axes;
  valid = other.valid;
  if (!executive && other.executive)
    executive = std::make_unique<ActinExecutiveModifier>(
        std::make_unique<EcSystemControlExecutive>(other.executive->executive(), 2));
  // Also runs when the executive has just been made as a copy, so that both paths finish with the
  // same time scale, controllers, attachments and saved state.
  if (other.executive) adoptManipulators(*other.executive);
}

// Makes this executive hold the source's manipulators without rebuilding it. Both sides must have
// the same slot layout, as slot i is always exchanged with slot i. The manipulators come first,
// then the controllers, then the attachment map that refers to them by index, and last the state.
void ActinWrapper::Impl::adoptManipulators(const ActinExecutiveModifier& source) {
  // 1. The time scale, clamped by the modifier.
  executive->setTimeScale(timeScale);
  const EcManipulatorSystemState& sourceState = source.systemState();
  const EcStatedSystem& sourceStated = source.executive().statedSystem();

  // 2. The placements (and the arm's joints) of base, flange and tcp.
  const std::string fixedNames[3] = {kBase, kFlange, kTcp};
  for (std::int32_t i = kBaseIndex; i <= kTcpIndex; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (k >= sourceState.positionStates.size())
      ACTIN_RAISE(*this, internal::InvalidIndexException(i, static_cast<std::uint32_t>(sourceState.positionStates.size())));
    const EcPositionState& ps = sourceState.positionStates[k];
    // Only the arm has joints; flange and tcp consist of a base link, so just their placement is
    // passed.
    const bool ok = i == kBaseIndex ? executive->setPositionState(i, &ps.jointPositions, &ps.coordSysXForm)
                                    : executive->setPositionState(i, nullptr, &ps.coordSysXForm);
    if (!ok) ACTIN_RAISE(*this, internal::PositionStateSetException(fixedNames[i]));
  }

  // The fixed manipulators themselves, when they differ (a target whose arm
  // was built from other links or limits, or whose tcp carries other mass
  // properties), so that the target holds the source's manipulators.
  for (std::int32_t i = kBaseIndex; i <= kTcpIndex; ++i) {
    const EcIndividualManipulator* from = sourceStated.manipulator(i);
    const EcIndividualManipulator* to = stated().manipulator(i);
    if (from == nullptr || to == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(fixedNames[i]));
    // The usual case is that both sides have equal fixed manipulators, and then the exchange is
    // skipped.
    if (*from == *to) continue;
    const auto k = static_cast<std::size_t>(i);
    const EcPositionState ps = sourceState.positionStates[k];
    // The size test stands first because velocityStates[k] in the second operand may only be
    // evaluated when k is in range.
    if (k >= sourceState.velocityStates.size() ||
        !stated().replaceManipulator(i, EcIndividualManipulator(*from, 2), ps, sourceState.velocityStates[k]))
      ACTIN_RAISE(*this, internal::ManipExchangeException(fixedNames[i]));
  }
  // The arm's controller holds the velocity and acceleration limits set by buildRobotModel, so it
  // has to follow the arm. A source without one leaves the target's controller alone at this step.
  if (const EcPositionController* arm = source.executive().positionControlSystem().controller(kBaseIndex))
    if (!executive->executive().positionControlSystem().setController(kBaseIndex, *arm))
      ACTIN_RAISE(*this, internal::PositionControllerExchangeFailed(kBase));

  // 3. Temporary names for every slot in use, so that names stay unique
  // while the slots are exchanged.
  for (std::int32_t i = kFirstAxisGroupSlot; i <= kLastFrameSlot; ++i) {
    const EcIndividualManipulator* m = stated().manipulator(i);
    if (m == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(i));
    // Without this, a name could stand in two slots for a while: if the target has A and B in two
    // neighbouring slots and the source has B and A, writing B into the first would clash with the
    // B still in the second. Placeholder names hold their own slot index and cannot clash, so free
    // slots are skipped.
    if (!isFreeSlotName(m->name())) stated().rename(i, kTemporary + std::to_string(i));
  }

  // 4. Slot by slot, the source's manipulator (or placeholder) replaces the
  // target's.
  for (std::int32_t i = kFirstAxisGroupSlot; i <= kLastFrameSlot; ++i) {
    const EcIndividualManipulator* from = sourceStated.manipulator(i);
    const EcIndividualManipulator* to = stated().manipulator(i);
    if (from == nullptr || to == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(i));
    const bool sourceFree = isFreeSlotName(from->name());
    const bool targetFree = isFreeSlotName(to->name());
    // Both slots hold a placeholder, so there is nothing to exchange. A target slot that was in
    // use carries its temporary name by now and goes on to one of the two cases below.
    if (sourceFree && targetFree) continue;
    const auto k = static_cast<std::size_t>(i);
    if (sourceFree) {
      const EcIndividualManipulator placeholder(*from, 2);
      // Axis-group slots have a position controller besides the manipulator, so they are exchanged
      // through the executive; frame slots are known to the stated system only. The freed slot
      // starts with empty position and velocity states.
      const bool ok = i <= kLastAxisGroupSlot
                          ? executive->executive().replaceManipulator(i, placeholder, EcPositionState{}, true)
                          : stated().replaceManipulator(i, placeholder, EcPositionState{}, EcVelocityState{});
      if (!ok) ACTIN_RAISE(*this, internal::ManipExchangeException(i));
      continue;
    }
    // Both vectors are indexed with k below; the size reported is the smaller one, which is the
    // one that was too short.
    if (k >= sourceState.positionStates.size() || k >= sourceState.velocityStates.size())
      ACTIN_RAISE(*this, internal::InvalidIndexException(
                             i, static_cast<std::uint32_t>(std::min(sourceState.positionStates.size(),
                                                                    sourceState.velocityStates.size()))));
    const EcIndividualManipulator copy(*from, 2);
    if (!stated().replaceManipulator(i, copy, sourceState.positionStates[k], sourceState.velocityStates[k]))
      ACTIN_RAISE(*this, internal::ManipExchangeException(i));
    // The stated system's exchange does not take a controller, so an axis group's controller is
    // handed over separately. For these slots a missing controller is an error, unlike for the arm
    // above.
    if (i <= kLastAxisGroupSlot) {
      const EcPositionController* controller = source.executive().positionControlSystem().controller(i);
      if (controller == nullptr || !executive->executive().positionControlSystem().setController(i, *controller))
        ACTIN_RAISE(*this, internal::PositionControllerExchangeFailed(i));
    }
  }

  // The whole position control system follows: the controllers of every
  // slot, its active state and its time step.
  executive->executive().positionControlSystem() = source.executive().positionControlSystem();

  // 5. The attachments.
  if (!stated().setAttachmentMap(sourceStated.attachmentMap()))
    ACTIN_RAISE(*this, internal::AttachmentInfoNotFoundException(kBase));
  // The kit's current state, placements included, becomes the modifier's.
  EcManipulatorSystemState state = stated().currentState();
  // The first three entries are taken whole from the source, so the fixed manipulators end with
  // exactly its joints and placements, whatever the exchanges above left in the kit's current
  // state.
  for (std::int32_t i = kBaseIndex; i <= kTcpIndex; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (k < state.positionStates.size()) state.positionStates[k] = sourceState.positionStates[k];
  }
  stated().setCurrentState(state);
  // Has to stay last: the modifier's saved state must show the exchanged manipulators and the new
  // attachments together.
  syncModifierState();
}

// Compares the bookkeeping first and the executives last. Stop ramp times, axis position statuses
// and the systemState member do not take part, so two objects can be equal while these differ.
bool ActinWrapper::Impl::operator==(const Impl& other) const {
  // Written as a negated equality, so a NaN time scale makes the objects unequal.
  if (!(timeScale == other.timeScale)) return false;
  if (frameNames != other.frameNames) return false;
  if (axisGroups.size() != other.axisGroups.size()) return false;
  for (std::size_t i = 0; i < axisGroups.size(); ++i)
    if (axisGroups[i].name != other.axisGroups[i].name || axisGroups[i].owner != other.axisGroups[i].owner)
      return false;
  if (axes.size() != other.axes.size()) return false;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const AxisEntry& a = axes[i];
    const AxisEntry& b = other.axes[i];
    if (a.inUse != b.inUse || a.name != b.name || a.groupName != b.groupName || a.minPosition != b.minPosition ||
        a.maxPosition != b.maxPosition || a.maxVelocity != b.maxVelocity || a.maxAcceleration != b.maxAcceleration)
      return false;
  }
  if (valid != other.valid) return false;
  // Two objects without an executive are equal at this point; if only one of them has an
  // executive, they are not.
  if (!executive || !other.executive) return !executive && !other.executive;
  return executive->executive() == other.executive->executive();
}

// ---- set-up -------------------------------------------------------------------------

void ActinWrapper::Impl::buildSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                                     const std::string& configurationFolder) {
  // 1. The kit's logging.
  configureActinLogging(configurationFolder);
  // 2.-6. A new executive with the arm, flange and tcp attached.
  auto newExecutive = std::make_unique<EcSystemControlExecutive>();
  // The order of the three additions decides the indices: arm 0, flange 1, tcp 2. The index
  // constants rely on it and checkRobotModel verifies it. The local arm is kept because the
  // attachment below looks up its last link by label.
  const EcIndividualManipulator arm = buildArm(links);
  EcPositionState armState;
  armState.jointPositions.assign(6, 0.0);
  newExecutive->addManipulator(arm, armState, true);
  newExecutive->addManipulator(buildBaseOnly(kFlange), EcPositionState{}, false);
  newExecutive->addManipulator(buildBaseOnly(kTcp), EcPositionState{}, false);
  EcManipulatorAttachmentMap map;
  // The flange hangs on the arm's sixth link and the tcp on the flange's base link. That base link
  // is labelled with the flange's name by buildBaseOnly, which is why the last argument for the
  // tcp is kFlange. Both offsets start as identity; updateTcp changes the one of the tcp later.
  map.attach(kFlangeIndex, kBaseIndex, arm.linkIndex(kArmLinkLabels[5]), Ct::identity(), kArmLinkLabels[5]);
  map.attach(kTcpIndex, kFlangeIndex, EcIndividualManipulator::kBaseLinkIndex, Ct::identity(), kFlange);
  newExecutive->statedSystem().setAttachmentMap(map);
  // 7. The completed state becomes the executive's current one.
  EcManipulatorSystemState state = newExecutive->statedSystem().currentState();
  newExecutive->statedSystem().completeState(state, newExecutive->positionControlSystem().activeState);
  // The state is copied into the executive here, before it is moved into systemState below; the
  // order of the two cannot be turned round.
  newExecutive->setCurrentState(state);

  // 8. The new modifier replaces (and destroys) the previous one.
  systemState = std::move(state);
  executive = std::make_unique<ActinExecutiveModifier>(std::move(newExecutive));
  // 9. The control period; the arm's joints follow the positions the
  // controller sets instead of being driven by the kit.
  executive->setTimeStep(ActinExecutiveModifier::kDefaultTimeStep);
  executive->executive().positionControlSystem().enableController(kBaseIndex, false);
  // The wrapper's own time scale starts from the new modifier's 1.0, so a scale set on the
  // previous system does not carry over.
  timeScale = executive->getTimeScale();
  // 10.-13.
  checkRobotModel();
  // Must follow the check: it needs a valid model, and the placeholders take the indices directly
  // after the three manipulators whose places have just been confirmed.
  addPlaceholderManipulators();
  configureExecutive();
  // Runs once all slots exist, so that systemState has an entry for the placeholders too.
  pullSystemState();
  // 14. The bookkeeping of the old system's objects goes with it, frame
  // names included: those frames lived in the destroyed executive.
  axisGroups.clear();
  axes = {};
  frameNames.clear();
  // 15., 16.
  buildRobotModel(joints);
  executive->sizeTables(56, 1000);
}

// Decides whether the model counts as valid. The flag is cleared first and set only after the
// indices and both attachments have been found right, so a raise among those checks leaves the
// model invalid.
void ActinWrapper::Impl::checkRobotModel() {
  // Tests the executive alone, because the validity flag is what this function is about to
  // determine.
  if (!executive) throwInternalException(internal::InvalidSceException(), __FILE__, __LINE__);
  valid = false;
  const std::string names[3] = {kBase, kFlange, kTcp};
  for (std::int32_t expected = kBaseIndex; expected <= kTcpIndex; ++expected) {
    const std::int32_t found = requireManipulatorIndex(names[expected], __FILE__, __LINE__);
    if (found != expected)
      ACTIN_RAISE(*this, internal::ManipIndexMismatchException(names[expected], static_cast<std::uint32_t>(expected),
                                                               static_cast<std::uint32_t>(found)));
  }
  // Index and label are both compared: the parent index alone would also accept a flange attached
  // to another link of the arm, such as its third.
  const EcManipulatorAttachmentMap& map = stated().attachmentMap();
  const auto tcp = map.node(kTcpIndex);
  if (!tcp || tcp->parentIndex != kFlangeIndex || tcp->parentLinkLabel != kFlange)
    ACTIN_RAISE(*this, internal::TcpDetachedFromFlangeException());
  const auto flange = map.node(kFlangeIndex);
  if (!flange || flange->parentIndex != kBaseIndex || flange->parentLinkLabel != kArmLinkLabels[5])
    ACTIN_RAISE(*this, internal::FlangeDetachedFromBaseException());
  // From here on the model counts as valid, also when one of the mass checks below raises.
  valid = true;
  // A NaN mass counts as a mass.
  const auto baseLinkMass = [this](std::int32_t i) {
    const EcManipulatorLink* link = stated().manipulator(i)->link(EcIndividualManipulator::kBaseLinkIndex);
    return link->massProperties.mass();
  };
  if (!(baseLinkMass(kFlangeIndex) < kMasslessLimit)) ACTIN_RAISE(*this, internal::FlangeMassiveException());
  if (!(baseLinkMass(kTcpIndex) < kMasslessLimit)) ACTIN_RAISE(*this, internal::TcpMassiveException());
}

// Fills each axis-group and frame slot with an empty manipulator. Later code claims, exchanges and
// releases these and does not add or remove any, so indices stay stable. The loop index goes into
// the name, so the kit must assign the same index; this holds when the function runs directly
// after the three fixed manipulators were added to a new executive.
void ActinWrapper::Impl::addPlaceholderManipulators() {
  ACTIN_REQUIRE_VALID(*this);
  for (std::int32_t i = kFirstAxisGroupSlot; i <= kLastFrameSlot; ++i) {
    EcIndividualManipulator m;
    m.setName(placeholderName(i));
    m.link(EcIndividualManipulator::kBaseLinkIndex)->shapes = EcShapeUnion{};
    // The last argument is true for axis groups, as it is for the arm, and false for frames, as it
    // is for flange and tcp.
    executive->executive().addManipulator(m, EcPositionState{}, i <= kLastAxisGroupSlot);
  }
  syncModifierState();
}

void ActinWrapper::Impl::configureExecutive() { stated().setOneCountSetting(1000); }

// Refreshes the wrapper's own copy of the state from the modifier, then sets the arm's placement
// from that copy. The joint positions are not passed back.
void ActinWrapper::Impl::pullSystemState() {
  systemState = executive->systemState();
  if (systemState.positionStates.empty()) ACTIN_RAISE(*this, internal::InvalidIndexException(0, 0));
  if (!executive->setPositionState(kBaseIndex, nullptr, &systemState.positionStates[0].coordSysXForm))
    ACTIN_RAISE(*this, internal::PositionStateSetException(kBase));
}

void ActinWrapper::Impl::buildRobotModel(const configuration::IJointConf& joints) {
  ACTIN_REQUIRE_VALID(*this);
  const EcIndividualManipulator* current = stated().manipulator(kBaseIndex);
  if (current == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(kBaseIndex));
  // The limits are written into a copy, which then replaces the arm in one call, so a raise inside
  // the loop leaves the arm in the system as it was.
  EcIndividualManipulator arm(*current, 2);
  if (arm.linkCount() != 6) ACTIN_RAISE(*this, internal::JointConfigSizeMismatchException(arm.linkCount(), 6));
  for (std::int32_t i = 0; i < 6; ++i) {
    const EcManipulatorLink* link = arm.link(i);
    if (link == nullptr) ACTIN_RAISE(*this, internal::LinkNotFoundException(kBase, i));
    const JointParameters* joint = joints.getJoint(i);
    EcManipulatorLink copy = *link;
    // Only the two limits change; kinematics, mass properties and label come along with the copied
    // link.
    copy.actuator.lowerLimit = joint->min_limit;
    copy.actuator.upperLimit = joint->max_limit;
    arm.replaceLinkByLabel(copy.identifier, copy);
  }
  // The arm keeps its present joints and velocities through the exchange. Entry 0 is the arm; at()
  // throws if the state has no entries.
  const auto& state = stated().currentState();
  if (!stated().replaceManipulator(kBaseIndex, arm, state.positionStates.at(0), state.velocityStates.at(0)))
    ACTIN_RAISE(*this, internal::ManipExchangeException(kBase));
  syncModifierState();

  const EcPositionController* found = executive->positionController(kBaseIndex);
  if (found == nullptr) ACTIN_RAISE(*this, internal::PositionControllerNotFoundException(kBase));
  // Again a copy, edited in full and then set as a whole, since positionController only gives read
  // access.
  EcPositionController controller = *found;
  for (EcControlDescription& d : controller.controlDescriptions) {
    // assign brings each vector to exactly six elements whatever its size was, which makes the
    // indexed writes below valid.
    d.parameters.velocityLimits.assign(6, 0.0);
    d.parameters.accelerationLimits.assign(6, 0.0);
    d.parameters.decelerationLimits.assign(6, 0.0);
    for (int i = 0; i < 6; ++i) {
      const JointParameters* joint = joints.getJoint(i);
      d.parameters.velocityLimits[static_cast<std::size_t>(i)] = joint->v_max;
      d.parameters.accelerationLimits[static_cast<std::size_t>(i)] = joint->a_max;
      // The joint configuration is read for one acceleration value, which serves for speeding up
      // and for braking alike.
      d.parameters.decelerationLimits[static_cast<std::size_t>(i)] = joint->a_max;
    }
  }
  if (!executive->executive().positionControlSystem().setController(kBaseIndex, controller))
    ACTIN_RAISE(*this, internal::PositionControllerExchangeFailed(kBase));
}

// Changes the time and nothing else: the full current state is copied, stamped and set through the
// modifier, so the saved state has the new time as well.
void ActinWrapper::Impl::setSystemTime(double seconds) {
  ACTIN_REQUIRE_VALID(*this);
  EcManipulatorSystemState state = executive->executive().currentState();
  state.time = seconds;
  executive->setSystemState(state);
}

// Changes the offset between the tcp and its present parent; the attachment itself stays.
void ActinWrapper::Impl::updateTcp(const math::Transform3d& tcpOffset) {
  ACTIN_REQUIRE_VALID(*this);
  const std::int32_t tcp = requireManipulatorIndex(kTcp, __FILE__, __LINE__);
  const Ct offset = Ct::fromTransform3d(tcpOffset);
  // A tcp without a parent has no offset to change, so a missing node or a negative parent index
  // raises the same error as a refused update.
  const auto node = stated().attachmentMap().node(tcp);
  if (!node || node->parentIndex < 0 ||
      !executive->setRelativeTransform(tcp, node->parentIndex, node->parentLinkIndex, offset))
    ACTIN_RAISE(*this, internal::RelativeTransformUpdateException(kTcp));
  // The tcp's own placement and those of the frames attached to it follow from the new offset only
  // through this.
  refreshExecutiveState();
}

// Gives the six links new DH parameters in place, for instance calibrated ones. Joint limits and
// controllers are not touched. The links are replaced one after the other, so a raise at link 3
// comes after links 0 to 2 have been changed.
void ActinWrapper::Impl::updateLinkKinematics(const kinematics::Links& links) {
  ACTIN_REQUIRE_VALID(*this);
  const std::int32_t base = requireManipulatorIndex(kBase, __FILE__, __LINE__);
  const EcIndividualManipulator* arm = stated().manipulator(base);
  if (arm == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(kBase));
  if (arm->linkCount() != 6) ACTIN_RAISE(*this, internal::LinkCalSizeMismatchException(arm->linkCount(), 6));
  for (std::int32_t i = 0; i < 6; ++i) {
    // Fetched afresh on each pass, because the replacement at the end of a pass changes the arm
    // that an earlier pointer would refer to.
    const EcManipulatorLink* link = stated().manipulator(base)->link(i);
    if (link == nullptr || !link->kinematics) ACTIN_RAISE(*this, internal::NullLinkKinematicsPointerException(kBase, i));
    if (link->kinematics->dhType != EcDenavitHartenberg::kClassic ||
        link->kinematics->jointType != EcDenavitHartenberg::kRotational)
      ACTIN_RAISE(*this, internal::InvalidLinkKinematicsTypeException(kBase, i));
    // Starting from the present parameters keeps the DH type and the joint type, which the test
    // above has just confirmed.
    EcDenavitHartenberg dh = *link->kinematics;
    const kinematics::Link& l = links.getLink(i);
    dh.a = l.a;
    dh.alpha = l.alpha;
    dh.d = l.d;
    dh.jointOffset = l.thetaOffset;
    // A copy, so that the label passed to the replacement does not refer into the link being
    // replaced.
    const std::string label = link->identifier;
    if (!stated().replaceLinkKinematics(base, label, dh))
      ACTIN_RAISE(*this, internal::LinkKinematicsReplacementException(kBase, i));
  }
  // The active state of position control was built for the old kinematics, so it is set up again
  // before the placements are recomputed.
  executive->executive().positionControlSystem().reinitialiseActiveState(stated().count());
  refreshExecutiveState();
}

// ---- system state ---------------------------------------------------------------------

math::Vector6d ActinWrapper::Impl::getRobotJointPositions() const {
  ACTIN_REQUIRE_VALID(*this);
  // Reads the modifier's state, not the wrapper's systemState, so the result reflects the last
  // control step.
  const EcManipulatorSystemState& state = executive->systemState();
  if (state.positionStates.empty()) ACTIN_RAISE(*this, internal::InvalidIndexException(0, 0));
  const std::vector<double>& q = state.positionStates[0].jointPositions;
  if (q.size() != 6)
    ACTIN_RAISE(*this, internal::PosStateSizeMismatchException(kBaseIndex, 6, static_cast<std::uint32_t>(q.size())));
  return math::Vector6d(q[0], q[1], q[2], q[3], q[4], q[5]);
}

// Writes the joints to systemState and to the executive. The placements of flange, tcp and
// attached frames do not follow by themselves; a caller that reads poses afterwards has to
// refresh, as updateRobotJointPositionsAndRefresh does.
void ActinWrapper::Impl::setRobotJointPositions(const math::Vector6d& q) {
  ACTIN_REQUIRE_VALID(*this);
  // Both states are checked before either is written, so a wrong joint count changes nothing.
  const EcManipulatorSystemState* const states[2] = {&systemState, &executive->systemState()};
  for (const EcManipulatorSystemState* state : states) {
    if (state->positionStates.empty()) ACTIN_RAISE(*this, internal::InvalidIndexException(0, 0));
    const std::size_t n = state->positionStates[0].jointPositions.size();
    if (n != 6)
      ACTIN_RAISE(*this, internal::PosStateSizeMismatchException(kBaseIndex, 6, static_cast<std::uint32_t>(n)));
  }
  std::vector<double>& joints = systemState.positionStates[0].jointPositions;
  for (std::size_t i = 0; i < 6; ++i) joints[i] = q[static_cast<int>(i)];
  if (!executive->setPositionState(kBaseIndex, &joints, nullptr))
    ACTIN_RAISE(*this, internal::PositionStateSetException(kBaseIndex));
}

// True when at least one joint is off by more than kJointTolerance; a difference of exactly the
// tolerance still counts as equal. The negated comparison makes a NaN in either vector count as
// different.
bool ActinWrapper::Impl::robotPositionsDiffer(const math::Vector6d& q) const {
  const math::Vector6d current = getRobotJointPositions();
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(current[i] - q[i]) <= kJointTolerance)) return true;
  return false;
}

// Skips the write and the refresh for changes within the tolerance and returns whether it moved
// the joints. The comparison is with the stored joints, not with the last request, so small steps
// add up: requests at 0.4, 0.8 and 1.2 tolerances from the stored value are ignored twice and
// applied the third time.
bool ActinWrapper::Impl::updateRobotJointPositionsAndRefresh(const math::Vector6d& q) {
  if (!robotPositionsDiffer(q)) return false;
  setRobotJointPositions(q);
  refreshExecutiveState();
  return true;
}

// A null pointer means that the caller wants the joints as they stand.
void ActinWrapper::Impl::applyJointPositions(const math::Vector6d* q) {
  if (q != nullptr) updateRobotJointPositionsAndRefresh(*q);
}

bool ActinWrapper::Impl::isAttachedBelow(const std::string& ancestor, const std::string& object) const {
  ACTIN_REQUIRE_VALID(*this);
  // Only frames are accepted as the object, while the ancestor may also be an axis group or an
  // axis.
  if (!isFrame(object)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, object));
  // Everything is below the world, the world itself included. This test has to precede the next
  // one, which says that the world is below nothing else.
  if (ancestor == kWorld) return true;
  if (object == kWorld) return false;
  std::string manipulator;
  if (isFrame(ancestor) || hasAxisGroup(ancestor))
    manipulator = ancestor;
  else if (hasAxis(ancestor))
    manipulator = getAxisGroupNameOfAxis(ancestor);
  else
    ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::FrameGroupOrAxis, ancestor));
  const std::int32_t a = requireManipulatorIndex(manipulator, __FILE__, __LINE__);
  const std::int32_t b = requireManipulatorIndex(object, __FILE__, __LINE__);
  return isManipulatorAncestor(a, b);
}

// Climbs from the manipulator towards the root. A manipulator counts as its own ancestor. For the
// tcp and the arm: the first step finds the flange, the second finds the arm and returns true.
bool ActinWrapper::Impl::isManipulatorAncestor(std::int32_t ancestor, std::int32_t manipulator) const {
  if (ancestor == manipulator) return true;
  const EcManipulatorAttachmentMap& map = stated().attachmentMap();
  std::int32_t current = manipulator;
  // The bound ends the climb even if the map contained a loop; the answer is then false.
  for (int steps = 0; steps < 56; ++steps) {
    const std::int32_t parent = map.parentOf(current);
    if (parent < 0) return false;
    if (parent == ancestor) return true;
    current = parent;
  }
  return false;
}

bool ActinWrapper::Impl::isBelowFlange(const std::string& name) const {
  ACTIN_REQUIRE_VALID(*this);
  // The flange itself counts as below the flange, because a manipulator is its own ancestor; the
  // world does not.
  if (isFrame(name)) return isAttachedBelow(kFlange, name);
  if (hasAxisGroup(name) || hasAxis(name)) return false;
  ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Any, name));
}

// ---- names and slots --------------------------------------------------------------------

bool ActinWrapper::Impl::hasFrame(const std::string& name) const {
  // A binary search, so frameNames has to stay sorted; a name inserted out of order could be
  // missed here.
  const auto it = std::lower_bound(frameNames.begin(), frameNames.end(), name);
  return it != frameNames.end() && *it == name;
}

// The four fixed names are frames too but are not kept in frameNames, so code that means only
// added frames must use hasFrame.
bool ActinWrapper::Impl::isFrame(const std::string& name) const {
  return name == kWorld || name == kBase || name == kFlange || name == kTcp || hasFrame(name);
}

bool ActinWrapper::Impl::isReservedName(const std::string& name) {
  return name == kWorld || name == kBase || name == kFlange || name == kTcp;
}

// Binary search over axisGroups, which must stay sorted by name. lower_bound gives the first name
// not less than the one sought, so equality is tested before it counts as found.
std::vector<AxisGroupEntry>::const_iterator ActinWrapper::Impl::findAxisGroup(const std::string& name) const {
  const auto it = std::lower_bound(axisGroups.begin(), axisGroups.end(), name,
                                   [](const AxisGroupEntry& e, const std::string& n) { return e.name < n; });
  return it != axisGroups.end() && it->name == name ? it : axisGroups.end();
}

// Runs the const search and turns its position into a mutable iterator by offset; not found stays
// end().
std::vector<AxisGroupEntry>::iterator ActinWrapper::Impl::findAxisGroup(const std::string& name) {
  const auto it = std::as_const(*this).findAxisGroup(name);
  return axisGroups.begin() + (it - axisGroups.cbegin());
}

bool ActinWrapper::Impl::hasAxisGroup(const std::string& name) const { return findAxisGroup(name) != axisGroups.end(); }

bool ActinWrapper::Impl::hasAxis(const std::string& name) const {
  if (name.empty()) return false;
  return std::any_of(axes.begin(), axes.end(), [&](const AxisEntry& e) { return e.name == name; });
}

std::uint32_t ActinWrapper::Impl::getAxisIndex(const std::string& name) const {
  ACTIN_REQUIRE_VALID(*this);
  // The empty name is never an axis, though unused entries carry it.
  if (!name.empty())
    for (std::size_t i = 0; i < axes.size(); ++i)
      if (axes[i].name == name) return static_cast<std::uint32_t>(i);
  ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Axis, name));
}

// The reference points into the axis table, so it changes with the entry; copy it before changing
// the axes.
const std::string& ActinWrapper::Impl::getAxisGroupNameOfAxis(const std::string& name) const {
  return axes[getAxisIndex(name)].groupName;
}

// Returns a status only if the axis has a usable position. Undefined and pending raise a user
// error each, so callers may call it just for the check and drop the result.
std::int32_t ActinWrapper::Impl::getAxisPositionStatus(const std::string& name) const {
  const std::uint32_t index = getAxisIndex(name);
  if (index >= axes.size())
    ACTIN_RAISE(*this, internal::InvalidIndexException(index, static_cast<std::uint32_t>(axes.size())));
  const std::int32_t status = axes[index].positionStatus;
  if (status == kAxisPositionUndefined) ACTIN_RAISE_USER(runtime_exception::axisPositionUndefinedException(name));
  if (status == kAxisPositionPending) ACTIN_RAISE_USER(runtime_exception::axisPositionPendingException(name));
  return status;
}

// Frames and axis groups have no position status of their own and yield 1. For an axis the call
// also raises when its position is undefined or pending.
std::int32_t ActinWrapper::Impl::requireKnownObject(const std::string& name, const char* file, int line) const {
  if (hasAxis(name)) return getAxisPositionStatus(name);
  if (isFrame(name) || hasAxisGroup(name)) return 1;
  raiseUser(exception::ObjectNotFoundException(ObjectType::FrameGroupOrAxis, name), file, line);
}

void ActinWrapper::Impl::checkObjectExists(ObjectType kinds, const std::string& name, const char* file,
                                           int line) const {
  if (name.empty()) raiseUser(exception::ObjectNameEmptyException(kinds), file, line);
  // The kinds are a set of flags. A name that exists only as a kind not asked for is reported as
  // not found.
  if ((hasKind(kinds, ObjectType::Frame) && isFrame(name)) ||
      (hasKind(kinds, ObjectType::AxisGroup) && hasAxisGroup(name)) ||
      (hasKind(kinds, ObjectType::Axis) && hasAxis(name)))
    return;
  raiseUser(exception::ObjectNotFoundException(kinds, name), file, line);
}

// Frames, axis groups and axes share one set of names, since lookups such as primaryFrameOf get
// nothing but a name. A new name is therefore checked against all three, whatever its own kind is.
void ActinWrapper::Impl::checkNewObjectName(ObjectType kind, const std::string& name, const char* file,
                                            int line) const {
  if (name.empty()) raiseUser(exception::ObjectNameEmptyException(kind), file, line);
  if (isReservedName(name)) raiseUser(exception::ObjectNameReservedException(kind, {kWorld, kBase, kFlange, kTcp}), file, line);
  // A slot counts as free by its name's prefix, so an object with a placeholder name would have
  // its slot claimed by the next one. The temporary prefix is needed while slots are exchanged.
  if (startsWith(name, kPlaceholder) || startsWith(name, kTemporary))
    raiseUser(exception::ObjectNameReservedException(kind, {kPlaceholder, kTemporary}), file, line);
  if (hasFrame(name)) raiseUser(exception::ObjectAlreadyExistsException(ObjectType::Frame, name), file, line);
  if (hasAxisGroup(name)) raiseUser(exception::ObjectAlreadyExistsException(ObjectType::AxisGroup, name), file, line);
  if (hasAxis(name)) raiseUser(exception::ObjectAlreadyExistsException(ObjectType::Axis, name), file, line);
}

std::string ActinWrapper::Impl::manipulatorName(std::int32_t index) const {
  ACTIN_REQUIRE_VALID(*this);
  const EcIndividualManipulator* m = stated().manipulator(index);
  if (m == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(index));
  return m->name();
}

namespace {

// Takes the first free slot between first and last, renames its manipulator and sets its
// placement. With no free slot in the range it returns without a change and without a raise.
void claimSlot(ActinWrapper::Impl& impl, std::int32_t first, std::int32_t last, const std::string& name,
               const math::Transform3d& placement) {
  for (std::int32_t i = first; i <= last; ++i) {
    const EcIndividualManipulator* m = impl.stated().manipulator(i);
    if (m == nullptr) ACTIN_RAISE(impl, exception::internal::ManipNotFoundException(i));
    if (!isFreeSlotName(m->name())) continue;
    // Copied before the rename, so the error can still report the old name.
    const std::string oldName = m->name();
    if (!impl.stated().rename(i, name)) ACTIN_RAISE(impl, exception::internal::ManipRenameException(oldName));
    const Ct kitPlacement = Ct::fromTransform3d(placement);
    impl.executive->setPositionState(i, nullptr, &kitPlacement);
    return;
  }
}

}  // namespace

void ActinWrapper::Impl::claimAxisGroupSlot(const std::string& name, const math::Transform3d& placement) {
  claimSlot(*this, kFirstAxisGroupSlot, kLastAxisGroupSlot, name, placement);
}

void ActinWrapper::Impl::claimFrameSlot(const std::string& name, const math::Transform3d& placement) {
  claimSlot(*this, kFirstFrameSlot, kLastFrameSlot, name, placement);
}

// Frees the slot of a named object and returns a copy of its manipulator. The slot stays in the
// system under its placeholder name and can be claimed again.
EcIndividualManipulator ActinWrapper::Impl::releaseManipulatorSlot(const std::string& name) {
  const std::int32_t index = requireManipulatorIndex(name, __FILE__, __LINE__);
  // The children are detached first; otherwise they would stay attached to a free slot and follow
  // whatever object claims it next.
  if (const auto node = stated().attachmentMap().node(index))
    for (std::int32_t child : node->children)
      if (!executive->detach(child)) ACTIN_RAISE(*this, internal::ManipDetachmentException(child));
  const EcIndividualManipulator* m = stated().manipulator(index);
  if (m == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(index));
  if (!stated().rename(index, placeholderName(index))) ACTIN_RAISE(*this, internal::ManipRenameException(m->name()));
  // Taken after the rename, so the returned manipulator has the placeholder name; a caller that
  // needs the former name must keep it.
  const EcIndividualManipulator released = *stated().manipulator(index);
  // Empty states, so that the next object in this slot does not inherit joints or velocities.
  stated().setPositionState(index, EcPositionState{});
  stated().setVelocityState(index, EcVelocityState{});
  executive->detach(index);
  syncModifierState();
  return released;
}

// ---- poses and attachments -----------------------------------------------------------------

Ct ActinWrapper::Impl::primaryFrameOfManipulator(const std::string& name) const {
  // The world has no manipulator, so it is answered before the lookup.
  if (name == kWorld) return Ct::identity();
  ACTIN_REQUIRE_VALID(*this);
  const std::int32_t index = requireManipulatorIndex(name, __FILE__, __LINE__);
  Ct frame;
  if (!executive->primaryFrame(index, EcIndividualManipulator::kBaseLinkIndex, frame))
    ACTIN_RAISE(*this, internal::PrimaryFrameCalculationException(name, EcIndividualManipulator::kBaseLinkIndex));
  return frame;
}

Ct ActinWrapper::Impl::primaryFrameOfAxis(const std::string& axis) const {
  const std::string group = getAxisGroupNameOfAxis(axis);
  // Called for its check only: without a defined position the axis link has no meaningful pose.
  getAxisPositionStatus(axis);
  const std::int32_t index = requireManipulatorIndex(group, __FILE__, __LINE__);
  // In a group's manipulator the links are labelled with the names of the axes.
  const std::int32_t link = executive->findLink(index, axis);
  if (link == EcIndividualManipulator::kUnknownLink) ACTIN_RAISE(*this, internal::LinkNotFoundException(group, axis));
  Ct frame;
  if (!executive->primaryFrame(index, link, frame))
    ACTIN_RAISE(*this, internal::PrimaryFrameCalculationException(group, axis));
  return frame;
}

Ct ActinWrapper::Impl::primaryFrameOf(const std::string& name) const {
  if (name == kWorld) return Ct::identity();
  ACTIN_REQUIRE_VALID(*this);
  // Frames and groups are answered with their base link, an axis with the link it moves.
  if (isFrame(name) || hasAxisGroup(name)) return primaryFrameOfManipulator(name);
  if (hasAxis(name)) return primaryFrameOfAxis(name);
  ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Any, name));
}

Ct ActinWrapper::Impl::relativeTransform(const std::string& object, const std::string& reference,
                                         const std::string& orientation) const {
  ACTIN_REQUIRE_VALID(*this);
  const Ct a = primaryFrameOf(object);
  const Ct b = primaryFrameOf(reference);
  // The object's pose seen from the reference, in the reference's own axes. This is already the
  // result when the orientation is the reference.
  const Ct s = b.inverse() * a;
  if (orientation == reference) return s;
  const Ct c = primaryFrameOf(orientation);
  Ct r = c.inverse() * b;
  // Only the rotation between the two sets of axes is wanted; the distance between reference and
  // orientation must not enter the result.
  r.setTranslation(EcVector{});
  // Expresses the same offset and rotation in the orientation's axes. If the reference is turned
  // by 90 degrees about z against the orientation, an object 1 along the reference's x has the
  // translation (1, 0, 0) in s and (0, 1, 0) here. An object parallel to the reference keeps the
  // identity rotation.
  return r * s * r.inverse();
}

math::Transform3d ActinWrapper::Impl::getRelativePose(const std::string& object, const std::string& reference,
                                                      const std::string& orientation) const {
  return relativeTransform(object, reference, orientation).toTransform3d();
}

math::Transform3d ActinWrapper::Impl::getRelativePoseAt(const math::Vector6d* q, const std::string& object,
                                                        const std::string& reference, const std::string& orientation) {
  // The joints are really set, not just assumed for this query: they stay at q afterwards and
  // later queries see them.
  applyJointPositions(q);
  return getRelativePose(object, reference, orientation);
}

math::Transform3d ActinWrapper::Impl::transformPose(const math::Transform3d& pose, const std::string& from,
                                                    const std::string& to) const {
  // The pose of from as seen in to, followed by the pose given in from. With parallel axes, a from
  // that is 1 along x and a pose of 2 along x give 3.
  return relativeTransform(from, to, to).toTransform3d() * pose;
}

math::Transform3d ActinWrapper::Impl::transformPoseAt(const math::Vector6d* q, const math::Transform3d& pose,
                                                      const std::string& from, const std::string& to) {
  applyJointPositions(q);
  return transformPose(pose, from, to);
}

std::string ActinWrapper::Impl::attachmentParentName(const EcManipulatorAttachmentMap::Node& node) const {
  // A link label that names an axis is the more exact parent. Other labels, such as that of the
  // arm's sixth link under the flange, are answered with the manipulator's name, here the base.
  if (hasAxis(node.parentLinkLabel)) return node.parentLinkLabel;
  return manipulatorName(node.parentIndex);
}

std::string ActinWrapper::Impl::getFrameParent(const std::string& name) const {
  if (name == kWorld) return kWorld;
  ACTIN_REQUIRE_VALID(*this);
  if (!isFrame(name)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, name));
  const std::int32_t index = requireManipulatorIndex(name, __FILE__, __LINE__);
  const auto node = stated().attachmentMap().node(index);
  // No node and no parent index both mean that the frame stands directly in the world.
  if (node && node->parentIndex >= 0) return attachmentParentName(*node);
  return kWorld;
}

std::vector<std::string> ActinWrapper::Impl::getChildren(const std::string& name) const {
  ACTIN_REQUIRE_VALID(*this);
  if (hasAxis(name) || hasAxisGroup(name)) return getChildrenOfAxisOrGroup(name);
  std::vector<std::string> children;
  if (name == kWorld) {
    // The world has no attachment node that lists its children, so each candidate is asked for its
    // parent. The base is tested separately because frameNames does not hold it.
    if (getFrameParent(kBase) == kWorld) children.push_back(kBase);
    for (const std::string& frame : frameNames)
      if (getFrameParent(frame) == kWorld) children.push_back(frame);
    return children;
  }
  // An unknown name gives an empty list here, not an error.
  if (!isFrame(name)) return children;
  const std::int32_t index = requireManipulatorIndex(name, __FILE__, __LINE__);
  if (const auto node = stated().attachmentMap().node(index))
    for (std::int32_t child : node->children) {
      const std::string childName = manipulatorName(child);
      // Only direct children that are frames are listed; an axis group attached here is left out.
      if (isFrame(childName)) children.push_back(childName);
    }
  return children;
}

std::vector<std::string> ActinWrapper::Impl::getChildrenOfAxisOrGroup(const std::string& name) const {
  ACTIN_REQUIRE_VALID(*this);
  const bool group = hasAxisGroup(name);
  const std::string manipulator = group ? name : getAxisGroupNameOfAxis(name);
  // The children of all axes of a group are in the same node, so the label of the parent link
  // tells them apart. The empty label stands for the group itself, not for one of its axes.
  const std::string label = group ? std::string() : name;
  const std::int32_t index = requireManipulatorIndex(manipulator, __FILE__, __LINE__);
  std::vector<std::string> children;
  if (const auto node = stated().attachmentMap().node(index))
    for (std::int32_t child : node->children) {
      const std::string childName = manipulatorName(child);
      const auto childNode = stated().attachmentMap().node(child);
      if ((hasFrame(childName) || childName == kBase) && childNode && childNode->parentLinkLabel == label)
        children.push_back(childName);
    }
  return children;
}

// Returns the manipulator index and the link index at which a child is to be attached: the base
// link for frames and groups, the axis link for an axis.
std::pair<std::int32_t, std::int32_t> ActinWrapper::Impl::resolveAttachPoint(const std::string& name) const {
  ACTIN_REQUIRE_VALID(*this);
  if (isFrame(name) || hasAxisGroup(name))
    return {requireManipulatorIndex(name, __FILE__, __LINE__), EcIndividualManipulator::kBaseLinkIndex};
  if (hasAxis(name)) {
    const std::string& group = getAxisGroupNameOfAxis(name);
    const std::int32_t index = requireManipulatorIndex(group, __FILE__, __LINE__);
    const std::int32_t link = executive->findLink(index, name);
    if (link == EcIndividualManipulator::kUnknownLink) ACTIN_RAISE(*this, internal::LinkNotFoundException(group, name));
    return {index, link};
  }
  // An unknown name yields a pair of negative indices and no raise, so the caller has to test for
  // it.
  return {-1, -1};
}

MassProperties ActinWrapper::Impl::getMassProperties(const std::string& frame) const {
  ACTIN_REQUIRE_VALID(*this);
  if (frame == kWorld) ACTIN_RAISE_USER(runtime_exception::worldFrameMassPropertiesException(kWorld));
  if (!isFrame(frame)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, frame));
  const EcIndividualManipulator* m = stated().manipulatorByName(frame);
  if (m == nullptr) ACTIN_RAISE(*this, internal::ManipNotFoundException(frame));
  // A frame's mass properties are kept on its manipulator's base link.
  const EcManipulatorLink* link = m->link(EcIndividualManipulator::kBaseLinkIndex);
  if (link == nullptr) ACTIN_RAISE(*this, internal::LinkNotFoundException(frame, EcIndividualManipulator::kBaseLinkIndex));
  return toMassProperties(link->massProperties);
}

MassProperties ActinWrapper::Impl::toMassProperties(const EcRigidBodyMassProperties& kit) {
  MassProperties record;
  record.mass = kit.mass();
  const EcVector& c = kit.centerOfMass();
  record.centerOfMass = math::Vector3d(c.x, c.y, c.z);
  // The record gives the inertia about the centre of mass. Shifting a copy by minus the centre
  // yields that and leaves the kit's own values unchanged; applyMassProperties with aboutCenter
  // set does the reverse.
  EcRigidBodyMassProperties aboutCenter = kit;
  aboutCenter.translate(-c);
  const EcSecondMoment& s = aboutCenter.secondMoment();
  record.inertia = math::Vector6d(s.Ixx, s.Iyy, s.Izz, s.Ixy, s.Ixz, s.Iyz);
  return record;
}

void ActinWrapper::Impl::applyMassProperties(const MassProperties& record, EcRigidBodyMassProperties& holder,
                                             bool aboutCenter) const {
  // "!(mass >= minimum)" also refuses a NaN mass.
  if (!(record.mass >= kMinimumMass))
    ACTIN_RAISE_USER(runtime_exception::massPropertiesInvalidMassInputException(kMinimumMass, record.mass));
  const math::Vector6d& i = record.inertia;
  const EcSecondMoment moment{i[0], i[1], i[2], i[3], i[4], i[5]};
  // An all-zero inertia is accepted as a point mass, although it is not positive definite. A NaN
  // entry counts as non-zero and so goes through the test below.
  bool anyNonZero = false;
  for (int k = 0; k < 6; ++k) anyNonZero = anyNonZero || !(i[k] == 0.0);
  if (anyNonZero && !moment.isPositiveDefinite())
    ACTIN_RAISE_USER(runtime_exception::massPropertiesInvalidInertiaInputException());
  const EcVector center{record.centerOfMass.x(), record.centerOfMass.y(), record.centerOfMass.z()};
  if (aboutCenter) {
    // The inertia is given about the centre of mass, so the body is first set with its centre at
    // the origin and then moved, which lets the kit shift the moment along with it. In the other
    // case the moment is stored as given. Both checks come before this, so a refused record leaves
    // the holder unchanged.
    holder.set(record.mass, EcVector{}, moment);
    holder.translate(center);
  } else {
    holder.set(record.mass, center, moment);
  }
}

}  // namespace actin
