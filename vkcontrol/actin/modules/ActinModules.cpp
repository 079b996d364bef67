/*
 * Forwards the wrapper's calls for set-up, state, frames and mass properties to one shared core,
 * reached through `impl_`, and adds the user-facing rules for frames on top. Frame operations
 * check validity first, then names, and only then change the kit, so a refused name leaves the
 * model untouched. Joint positions travel as a pointer: the forms taking a vector pass its
 * address, while null means that the model's own positions are used. Changes go through the
 * executive's modifier or the stated system, and several end with a refresh so that attached
 * manipulators follow. Mass totals are gathered by walking the attachment tree downwards from a
 * frame.
 */
#include "vkcontrol/actin/modules/ActinModules.h"

#include <algorithm>

#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/startup/StartupConstants.h"

namespace actin::modules {

namespace internal = exception::internal;

namespace {

// World is where an unattached manipulator is placed, while base is itself a manipulator. That is
// why the checks below let base be moved, attached and detached but refuse world, flange and tcp.
const std::string kWorld = startup::kWorldFrameName;
const std::string kBase = startup::kBaseFrameName;
const std::string kFlange = startup::kFlangeFrameName;
const std::string kTcp = startup::kTcpFrameName;

// Used for deletion only. Move, attach and detach spell out their refused names instead, because
// they have to let the base through.
bool isSpecialFrame(const std::string& name) { return Impl::isReservedName(name); }

}  // namespace

// ---- set-up ---------------------------------------------------------------

bool ActinSetupModule::isSetUp() const { return impl_->isSceValid(); }

void ActinSetupModule::buildSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                                   const std::string& configurationFolder) {
  impl_->buildSystem(joints, links, configurationFolder);
}

void ActinSetupModule::setupSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                                   const std::string& configurationFolder) {
  buildSystem(joints, links, configurationFolder);
}

void ActinSetupModule::setSystemTime(double seconds) { impl_->setSystemTime(seconds); }

void ActinSetupModule::setupRobotModel(const configuration::IJointConf& joints) { impl_->buildRobotModel(joints); }

void ActinSetupModule::updateTcp(const math::Transform3d& tcpOffset) { impl_->updateTcp(tcpOffset); }

void ActinSetupModule::updateLinkKinematics(const kinematics::Links& links) { impl_->updateLinkKinematics(links); }

// ---- state ----------------------------------------------------------------

math::Vector6d ActinStateModule::getJointPositions() const { return impl_->getRobotJointPositions(); }

void ActinStateModule::setJointPositions(const math::Vector6d& q) { impl_->setRobotJointPositions(q); }

bool ActinStateModule::isBelowFlange(const std::string& name) const { return impl_->isBelowFlange(name); }

// ---- frames ---------------------------------------------------------------

std::uint32_t ActinFramesModule::getMaxFrameCount() const { return static_cast<std::uint32_t>(kMaxFrameCount); }

std::uint32_t ActinFramesModule::getFreeFrameCount() const {
  // With 3 named frames this gives 50 - 3 = 47. The subtraction is unsigned and relies on the
  // table never holding more than 50 names, which addFrameAt ensures by refusing a further one.
  return static_cast<std::uint32_t>(kMaxFrameCount - impl_->frameNames.size());
}

bool ActinFramesModule::isFrame(const std::string& name) const { return impl_->isFrame(name); }

void ActinFramesModule::addFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                                 const std::string& reference) {
  addFrameAt(&q, name, pose, reference);
}

// Adds a frame that stands free in the world. The reference only says in which coordinates the
// pose is given and does not become the parent; attachFrameAt is the call for that.
void ActinFramesModule::addFrameAt(const math::Vector6d* q, const std::string& name, const math::Transform3d& pose,
                                   const std::string& reference) {
  ACTIN_REQUIRE_VALID(*impl_);
  // The full table is reported before anything about the name.
  if (impl_->frameNames.size() >= kMaxFrameCount)
    ACTIN_RAISE_USER(runtime_exception::maxFramesReachedException(name, static_cast<std::int32_t>(kMaxFrameCount)));
  impl_->checkNewObjectName(ObjectType::Frame, name, __FILE__, __LINE__);
  impl_->checkObjectExists(ObjectType::Any, reference, __FILE__, __LINE__);
  // Converted before the slot is claimed, so a conversion that throws leaves no half-made frame
  // behind. For a reference at x = 100 with the world's orientation, a pose at x = 20 is stored at
  // x = 120.
  const math::Transform3d world = impl_->transformPoseAt(q, pose, reference, kWorld);
  impl_->claimFrameSlot(name, world);
  auto& names = impl_->frameNames;
  // Keeps the table sorted, which the binary searches here and in deleteFrameAt depend on. Adding
  // "aa" to "a", "ab", "b" finds "ab" and inserts in front of it. The equality test on the next
  // line prevents a second entry of the same name.
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, name);
}

void ActinFramesModule::deleteFrame(const math::Vector6d& q, const std::string& name) { deleteFrameAt(&q, name); }

void ActinFramesModule::deleteFrameAt(const math::Vector6d* q, const std::string& name) {
  ACTIN_REQUIRE_VALID(*impl_);
  if (isSpecialFrame(name)) ACTIN_RAISE_USER(runtime_exception::deleteSpecialFramesException());
  if (!impl_->hasFrame(name)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, name));
  // A frame below the flange moves with the arm, so the model is brought to the caller's joint
  // positions, or at least refreshed, while the frame still has its slot. A frame elsewhere does
  // not depend on the arm and skips this.
  if (impl_->isBelowFlange(name)) {
    if (q != nullptr)
      impl_->updateRobotJointPositionsAndRefresh(*q);
    else
      impl_->refreshExecutiveState();
  }
  const EcIndividualManipulator released = impl_->releaseManipulatorSlot(name);
  const std::int32_t index = impl_->stated().manipulatorIndex(released.name());
  // The slot is massless again; the kit's answer is not needed.
  impl_->stated().replaceLinkMassProperties(index, EcIndividualManipulator::kBaseLinkIndex,
                                            EcRigidBodyMassProperties{});
  auto& names = impl_->frameNames;
  // The search returns the first name not less than the wanted one, which may be a different name
  // or the end, hence the test before erasing.
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at != names.end() && *at == name) names.erase(at);
}

// Walks the kit's slots rather than `frameNames`, because deleteFrameAt erases from that vector
// and would invalidate an iterator over it.
void ActinFramesModule::deleteAllFrames() {
  ACTIN_REQUIRE_VALID(*impl_);
  // A released slot keeps its index, so each slot is visited once.
  for (std::int32_t i = kFirstAxisGroupSlot; static_cast<std::uint32_t>(i) < impl_->stated().count(); ++i) {
    // The start index leaves out base, flange and tcp. Axis-group slots and free slots do come by
    // here and are passed over because their names are not in use as frames. The name is a copy,
    // so it stays usable while the slot is being released.
    const std::string name = impl_->manipulatorName(i);
    if (impl_->hasFrame(name)) deleteFrameAt(nullptr, name);
  }
}

void ActinFramesModule::moveFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                                  const std::string& reference) {
  moveFrameAt(&q, name, pose, reference);
}

// Gives a frame a new placement without changing what it is attached to. An attached frame gets a
// new transform relative to its parent; a free one gets a new placement in the world.
void ActinFramesModule::moveFrameAt(const math::Vector6d* q, const std::string& name, const math::Transform3d& pose,
                                    const std::string& reference) {
  ACTIN_REQUIRE_VALID(*impl_);
  if (name == kWorld || name == kFlange || name == kTcp)
    ACTIN_RAISE_USER(runtime_exception::moveSpecialFramesException());
  if (!impl_->hasFrame(name) && name != kBase)
    ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, name));
  const std::int32_t index = impl_->requireManipulatorIndex(name, __FILE__, __LINE__);
  // No node, or a node with a negative parent index, means that the frame is not attached, and the
  // world branch below applies.
  if (const auto node = impl_->stated().attachmentMap().node(index); node && node->parentIndex >= 0) {
    const std::string parent = impl_->attachmentParentName(*node);
    // The attachment stores the placement in the parent's coordinates, so the pose is converted
    // from the reference to the parent and not to the world.
    const math::Transform3d relative = impl_->transformPoseAt(q, pose, reference, parent);
    // Parent and link indices are passed back unchanged, so the frame stays on the same link.
    // Failure here is internal and invalidates the model, since the name and the attachment were
    // already found.
    if (!impl_->executive->setRelativeTransform(index, node->parentIndex, node->parentLinkIndex,
                                                EcCoordinateSystemTransformation::fromTransform3d(relative)))
      ACTIN_RAISE(*impl_, internal::RelativeTransformUpdateException(name));
    impl_->refreshExecutiveState();
    return;
  }
  const EcCoordinateSystemTransformation world =
      EcCoordinateSystemTransformation::fromTransform3d(impl_->transformPoseAt(q, pose, reference, kWorld));
  // With or without an active position controller, only the placement of the
  // manipulator's position state changes.
  if (!impl_->executive->setPositionState(index, nullptr, &world))
    ACTIN_RAISE(*impl_, internal::PositionStateSetException(name));
  // Manipulators attached to the moved one get their placements from it, so these are recomputed
  // now; otherwise they would stay where they were until the next refresh.
  impl_->refreshExecutiveState();
}

math::Transform3d ActinFramesModule::getPose(const math::Vector6d& q, const std::string& frame,
                                             const std::string& relativeTo, const std::string& expressedIn) {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->getRelativePoseAt(&q, frame, relativeTo, expressedIn);
}

math::Transform3d ActinFramesModule::getPose(const std::string& frame, const std::string& relativeTo,
                                             const std::string& expressedIn) {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->getRelativePose(frame, relativeTo, expressedIn);
}

// Naming the reference twice makes the pose read along the reference's own axes, the usual meaning
// of a pose relative to a frame.
math::Transform3d ActinFramesModule::getPose(const math::Vector6d& q, const std::string& frame,
                                             const std::string& relativeTo) {
  return getPose(q, frame, relativeTo, relativeTo);
}

math::Transform3d ActinFramesModule::getPose(const std::string& frame, const std::string& relativeTo) {
  return getPose(frame, relativeTo, relativeTo);
}

// Uses the core's const conversion, so the joint positions in the model stay as they are. The
// overload below hands its own joint positions to the core.
math::Transform3d ActinFramesModule::convertPose(const math::Transform3d& pose, const std::string& from,
                                                 const std::string& to) {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->transformPose(pose, from, to);
}

math::Transform3d ActinFramesModule::convertPose(const math::Vector6d& q, const math::Transform3d& pose,
                                                 const std::string& from, const std::string& to) {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->transformPoseAt(&q, pose, from, to);
}

void ActinFramesModule::attachFrame(const math::Vector6d& q, const std::string& child, const std::string& parent) {
  attachFrameAt(&q, child, parent);
}

// Hangs a frame, or the base, on another object without moving it in the world. Attaching to the
// world is the same as detaching, and is handled before the parent is looked up as an object.
void ActinFramesModule::attachFrameAt(const math::Vector6d* q, const std::string& child, const std::string& parent) {
  ACTIN_REQUIRE_VALID(*impl_);
  if (child == kWorld || child == kFlange || child == kTcp)
    ACTIN_RAISE_USER(runtime_exception::attachSpecialFramesException());
  if (!impl_->hasFrame(child) && child != kBase)
    ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, child));
  if (child == parent) ACTIN_RAISE_USER(runtime_exception::attachToSelfException());
  if (parent == kWorld) {
    detachFrame(q, child);
    return;
  }
  // Called only for its check: an unknown parent raises here, before anything is resolved or
  // changed. The returned index is not needed, as the attach point is resolved below.
  impl_->requireKnownObject(parent, __FILE__, __LINE__);
  const std::int32_t index = impl_->requireManipulatorIndex(child, __FILE__, __LINE__);
  // The kit attaches to a link of a manipulator, not to a name, so the parent is turned into that
  // pair of indices first.
  const auto [manipulator, link] = impl_->resolveAttachPoint(parent);
  // The child keeps its place in the world.
  const math::Transform3d relative = impl_->getRelativePoseAt(q, child, parent, parent);
  // If the child is at x = 500 and the parent at x = 300, both oriented like the world, the stored
  // offset is x = 200. A refusal is raised as a user error, so unlike the failures in moveFrameAt
  // it leaves the model valid.
  if (!impl_->executive->attach(index, manipulator, link, EcCoordinateSystemTransformation::fromTransform3d(relative)))
    ACTIN_RAISE_USER(runtime_exception::closedChainAttachmentException(child, parent));
  impl_->refreshExecutiveState();
}

void ActinFramesModule::detachFrame(const math::Vector6d* q, const std::string& name) {
  ACTIN_REQUIRE_VALID(*impl_);
  if (name == kWorld || name == kFlange || name == kTcp)
    ACTIN_RAISE_USER(runtime_exception::detachSpecialFramesException());
  if (!impl_->hasFrame(name) && name != kBase)
    ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, name));
  // A frame that already stands in the world is left alone without an error. Joint positions
  // passed with the call are then not applied either.
  if (impl_->getFrameParent(name) == kWorld) return;
  const std::int32_t index = impl_->requireManipulatorIndex(name, __FILE__, __LINE__);
  // The joint positions have to go in while the frame still hangs on the arm; once detached it
  // would no longer follow them.
  if (impl_->isBelowFlange(name)) {
    if (q != nullptr)
      impl_->updateRobotJointPositionsAndRefresh(*q);
    else
      impl_->refreshExecutiveState();
  }
  // The frame is known to exist and to have a parent at this point, so a refusal counts as an
  // internal error and invalidates the model.
  if (!impl_->executive->detach(index)) ACTIN_RAISE(*impl_, internal::ManipDetachmentException(index));
}

std::string ActinFramesModule::getParent(const std::string& name) const { return impl_->getFrameParent(name); }

std::vector<std::string> ActinFramesModule::getChildren(const std::string& name) const {
  return impl_->getChildren(name);
}

bool ActinFramesModule::isAttachedBelow(const std::string& ancestor, const std::string& object) const {
  return impl_->isAttachedBelow(ancestor, object);
}

std::uint32_t ActinFramesModule::getFrameCount() const { return static_cast<std::uint32_t>(impl_->frameNames.size()); }

// Lists the four fixed names first and then the named frames in sorted order, so 3 named frames
// give 7 entries. getFrameCount leaves out the fixed four and would answer 3.
std::vector<std::string> ActinFramesModule::getFrameNames() const {
  std::vector<std::string> names;
  names.reserve(4 + impl_->frameNames.size());
  names.insert(names.end(), {kWorld, kBase, kFlange, kTcp});
  names.insert(names.end(), impl_->frameNames.begin(), impl_->frameNames.end());
  return names;
}

// ---- mass properties ------------------------------------------------------

void ActinMassPropsModule::setMassProperties(const std::string& frame, double mass,
                                             const math::Vector3d& centerOfMass, const math::Vector6d& inertia) {
  setMassProperties(frame, MassProperties{mass, centerOfMass, inertia});
}

void ActinMassPropsModule::setMassProperties(const std::string& frame, const MassProperties& properties) {
  ACTIN_REQUIRE_VALID(*impl_);
  if (frame == kWorld) ACTIN_RAISE_USER(runtime_exception::worldFrameMassPropertiesException(kWorld));
  if (!impl_->isFrame(frame)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, frame));
  EcRigidBodyMassProperties kit;
  // Converted into a local record first, so the frame's link keeps its old properties if the
  // conversion throws. The last argument says that the given inertia is about the centre of mass.
  impl_->applyMassProperties(properties, kit, true);
  const std::int32_t index = impl_->requireManipulatorIndex(frame, __FILE__, __LINE__);
  const EcIndividualManipulator* m = impl_->stated().manipulator(index);
  if (m == nullptr || m->link(EcIndividualManipulator::kBaseLinkIndex) == nullptr)
    ACTIN_RAISE(*impl_, internal::LinkNotFoundException(index, EcIndividualManipulator::kBaseLinkIndex));
  if (!impl_->stated().replaceLinkMassProperties(index, EcIndividualManipulator::kBaseLinkIndex, kit))
    ACTIN_RAISE(*impl_, internal::LinkPropertiesReplacementException(index, EcIndividualManipulator::kBaseLinkIndex));
}

MassProperties ActinMassPropsModule::getMassProperties(const std::string& frame) const {
  return impl_->getMassProperties(frame);
}

MassProperties ActinMassPropsModule::getAccumulatedMassProperties(const std::string& frame) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (frame == kWorld) ACTIN_RAISE_USER(runtime_exception::worldFrameMassPropertiesException(kWorld));
  if (!impl_->isFrame(frame)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Frame, frame));
  const std::int32_t index = impl_->requireManipulatorIndex(frame, __FILE__, __LINE__);
  return Impl::toMassProperties(sum(index, 0));
}

// Adds up the base link of this manipulator and everything attached below it, expressed in this
// manipulator's base coordinates. A frame of mass 1 with children of 2 and 0.5, the first carrying
// another of 0.25, gives 1 + (2 + 0.25) + 0.5 = 3.75.
EcRigidBodyMassProperties ActinMassPropsModule::sum(std::int32_t index, int depth) const {
  ACTIN_REQUIRE_VALID(*impl_);
  const EcIndividualManipulator* m = impl_->stated().manipulator(index);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(index));
  const EcManipulatorLink* link = m->link(EcIndividualManipulator::kBaseLinkIndex);
  if (link == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(index, EcIndividualManipulator::kBaseLinkIndex));
  EcRigidBodyMassProperties total = link->massProperties;
  // The kit refuses loops, so the depth never exceeds the manipulator count.
  if (depth > kManipulatorCount) return total;
  if (const auto node = impl_->stated().attachmentMap().node(index))
    for (std::int32_t child : node->children) {
      // The recursive result already contains the child's whole subtree, but in the child's own
      // coordinates.
      EcRigidBodyMassProperties part = sum(child, depth + 1);
      const auto childNode = impl_->stated().attachmentMap().node(child);
      if (childNode) {
        // The child's placement relative to manipulator i's base: the
        // attachment's link frame (in i's coordinates) composed with the
        // attachment's relative placement.
        EcCoordinateSystemTransformation linkFrame;
        // A child on the base link needs no link frame. On another link, the joint positions
        // decide where that link is, so the frame has to be computed from the current state.
        if (childNode->parentLinkIndex != EcIndividualManipulator::kBaseLinkIndex) {
          const auto& states = impl_->executive->systemState().positionStates;
          const auto k = static_cast<std::size_t>(index);
          // The positions come from the modifier's state, which is indexed like the manipulators.
          // A manipulator without an entry there is treated as having no joint values.
          const std::vector<double> q = k < states.size() ? states[k].jointPositions : std::vector<double>{};
          const auto frames = m->linkFrames(q);
          if (static_cast<std::size_t>(childNode->parentLinkIndex) < frames.size())
            linkFrame = frames[static_cast<std::size_t>(childNode->parentLinkIndex)];
        }
        // Must happen before the addition, because masses can only be combined in common
        // coordinates. The product reads right to left: from the child to the link it hangs on,
        // then to this manipulator's base.
        part.transformBy(linkFrame * childNode->relativeTransform);
      }
      total += part;
    }
  return total;
}

// The axis-groups module is in ActinAxisGroups.cpp.

}  // namespace actin::modules
