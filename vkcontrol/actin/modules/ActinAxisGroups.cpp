// The axis-groups module: definitions and lookups, the drives on the
// external-axes bus, the group lock and stop ramp, the per-cycle update from
// the bus and the commit, commanded setpoints and position offsets, axis
// positions, the kit joint motions, the motion of carried objects, the time
// scale and the system file.
//
// Group order is ascending axis index; the kit keeps a group's joints in its
// link order, which readGroupValues and writeGroupValues convert. The
// per-cycle paths (updateFromBus, commitCycle, the supervision queries, the
// commanded reads and writes, the carried-object velocities) work in fixed
// vectors and reused per-thread scratch, so they do not allocate once warm.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/actin/EcXmlSerialization.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/ActinModules.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/startup/StartupConstants.h"

namespace actin::modules {

namespace internal = exception::internal;
namespace rex = runtime_exception;

namespace {

const std::string kWorld = startup::kWorldFrameName;
const std::string kBase = startup::kBaseFrameName;
const std::string kFlange = startup::kFlangeFrameName;
const std::string kTcp = startup::kTcpFrameName;

// The axis count as an unsigned number, so that an index cast to unsigned passes one comparison
// for both ends of the range: a negative index becomes a huge value and fails `>= kAxes` as well.
constexpr std::uint32_t kAxes = static_cast<std::uint32_t>(kAxisCount);
// Drive words (CiA 402): operation enabled, fault, enable operation, homing.
constexpr std::uint32_t kEnabledMask = 0x6F;
// The mask keeps bits 0 to 3, 5 and 6. The pattern needs bits 0, 1, 2 and 5 set and bits 3 and 6
// clear, and the remaining bits do not matter. For example 0x1237 & 0x6F is 0x27, which is
// enabled, while 0x2F has bit 3 set and is not.
constexpr std::uint32_t kEnabledPattern = 0x27;
constexpr std::uint32_t kFaultBit = 0x8;
constexpr std::int32_t kEnableOperation = 15;
// Bit 16 lies above the low 16 bits that the enabled pattern and the fault bit use. The same bit
// is tested in the command word, as the request, and in the motion status word, as the drive's
// answer.
constexpr std::uint32_t kHomingBit = 0x10000;
// Above: commanded to move; at least: moving.
constexpr double kMotionThreshold = 1e-6;
// The stop ramp's fixed step.
constexpr double kStopRampStep = 0.002;
// The numeric order of the run states matters as well as their identity: commitCycle compares with
// `<= kRunStatePaused` to decide whether the stored time scale is handed on.
constexpr std::int32_t kRunStateStopping = 0;
constexpr std::int32_t kRunStateStopped = 1;
constexpr std::int32_t kRunStatePaused = 4;

// Takes a status word or a motion status word, since both are tested against the same pattern.
bool operationEnabled(std::uint32_t word) { return (word & kEnabledMask) == kEnabledPattern; }

math::Vector3d toVector(const EcVector& v) { return math::Vector3d(v.x, v.y, v.z); }

// Six-vectors in this file hold the linear part in elements 0 to 2 and the angular part in 3 to 5.
// linearOf, angularOf and join rely on that order.
math::Vector6d twistOf(const EcGeneralVelocity& v) {
  return math::Vector6d(v.linear.x, v.linear.y, v.linear.z, v.angular.x, v.angular.y, v.angular.z);
}

math::Vector3d linearOf(const math::Vector6d& t) { return math::Vector3d(t[0], t[1], t[2]); }
math::Vector3d angularOf(const math::Vector6d& t) { return math::Vector3d(t[3], t[4], t[5]); }
math::Vector6d join(const math::Vector3d& a, const math::Vector3d& b) {
  return math::Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]);
}

math::Vector3d cross(const math::Vector3d& a, const math::Vector3d& b) {
  return math::Vector3d(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// R^T v for the rotation of t.
math::Vector3d rotateInverse(const math::Transform3d& t, const math::Vector3d& v) {
  // The row index runs in the sum and the column stays fixed, which multiplies by the transpose;
  // for a rotation matrix that is the inverse. With a quarter turn about z, v = (0, 1, 0) picks
  // R(1,0) = 1 for the first element and gives (1, 0, 0).
  math::Vector3d r;
  for (std::size_t c = 0; c < 3; ++c) r[c] = t.rotation(0, c) * v[0] + t.rotation(1, c) * v[1] + t.rotation(2, c) * v[2];
  return r;
}

}  // namespace

// ---- state ----------------------------------------------------------------

void ActinAxisGroupsModule::copyStateFrom(const ActinAxisGroupsModule& other) {
  // Copies the state the module carries from one cycle to the next. The group and axis tables are
  // reached through impl_ and are not touched here.
  setpointVelocities = other.setpointVelocities;
  axisWasLive = other.axisWasLive;
  activeMotionKind = other.activeMotionKind;
}

// ---- module helpers -----------------------------------------------------------------

AxisGroupEntry& ActinAxisGroupsModule::findAxisGroupEntry(const std::string& group) {
  // Returns a reference into the group table, so it must not be kept across addAxisGroup or
  // deleteAxisGroup, which insert into and erase from that table. An unknown name raises a user
  // error, so callers need no null test.
  const auto it = impl_->findAxisGroup(group);
  if (it == impl_->axisGroups.end()) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  return *it;
}

const AxisGroupEntry& ActinAxisGroupsModule::findAxisGroupEntry(const std::string& group) const {
  const auto it = impl_->findAxisGroup(group);
  if (it == impl_->axisGroups.end()) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  return *it;
}

// Turns the executive's yes-or-no lookup into one that raises, so callers can use the index
// without testing for -1.
std::int32_t ActinAxisGroupsModule::groupManipulatorIndex(const std::string& group) const {
  std::int32_t index = -1;
  if (!impl_->executive->findManipulatorIndex(group, index)) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  return index;
}

// Walks the axis table in ascending index and fetches each axis's value through its link index,
// found by name. If a group has axes at indices 1 and 4 that are links 1 and 0, the kit values
// {10, 20} come out as {20, 10}. Elements of `out` beyond the group's axes keep what they held.
void ActinAxisGroupsModule::readGroupValues(const std::string& group, const std::vector<double>& kitValues,
                                            std::span<double> out) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  std::size_t i = 0;
  for (const AxisEntry& e : impl_->axes) {
    if (!e.inUse || e.groupName != group) continue;
    const std::int32_t link = m->linkIndex(e.name);
    // The sign is tested before the cast; a negative link index turned into size_t would otherwise
    // be a very large subscript.
    if (link < 0 || static_cast<std::size_t>(link) >= kitValues.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(link),
                                                          static_cast<std::uint32_t>(kitValues.size())));
    if (i >= out.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(i),
                                                          static_cast<std::uint32_t>(out.size())));
    out[i++] = kitValues[static_cast<std::size_t>(link)];
  }
}

// The inverse of readGroupValues: value i of the group goes to the link of the group's i-th axis.
// Fewer values than axes raise an index error, by which time the earlier values are already
// written.
void ActinAxisGroupsModule::writeGroupValues(const std::string& group, std::span<const double> groupValues,
                                             std::vector<double>& kitValues) const {
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  // The result gets exactly as many elements as the group has values, and elements added here
  // start at zero. This happens before the model checks, so the vector may be resized even when
  // the call then raises. `groupValues` must not view this same vector, since resizing can move
  // its storage.
  kitValues.resize(groupValues.size(), 0.0);
  ACTIN_REQUIRE_VALID(*impl_);
  const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  std::size_t i = 0;
  for (const AxisEntry& e : impl_->axes) {
    if (!e.inUse || e.groupName != group) continue;
    const std::int32_t link = m->linkIndex(e.name);
    if (i >= groupValues.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(i),
                                                          static_cast<std::uint32_t>(groupValues.size())));
    if (link < 0 || static_cast<std::size_t>(link) >= kitValues.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(link),
                                                          static_cast<std::uint32_t>(kitValues.size())));
    kitValues[static_cast<std::size_t>(link)] = groupValues[i++];
  }
}

// Gives the twist at the origin of frame B when B rides on frame A and also moves by twistB of its
// own. Both twists must be expressed in the same axes, because the poses supply translations here
// and no rotation is applied.
math::Vector6d ActinAxisGroupsModule::transferTwist(const math::Transform3d& frameA, const math::Vector6d& twistA,
                                                    const math::Transform3d& frameB, const math::Vector6d& twistB) {
  const math::Vector3d r = frameB.translation - frameA.translation;
  // The turning of A adds angular × r at the distance r. With A turning at 2 about z and B at r =
  // (0.5, 0, 0), the added linear velocity is (0, 1, 0).
  const math::Vector3d linear = linearOf(twistB) + linearOf(twistA) + cross(angularOf(twistA), r);
  return join(linear, angularOf(twistA) + angularOf(twistB));
}

// ---- definitions ------------------------------------------------------------------

bool ActinAxisGroupsModule::isAxisGroup(const std::string& name) const { return impl_->hasAxisGroup(name); }

// Places a new, empty group. `pose` is relative to `referenceFrame` and is turned into a world
// pose first; `robotPositions` gives the joint values at which that reference is evaluated, which
// matters when the reference moves with the arm.
void ActinAxisGroupsModule::addAxisGroup(const std::optional<math::Vector6d>& robotPositions, const std::string& group,
                                         const math::Transform3d& pose, const std::string& referenceFrame) {
  ACTIN_REQUIRE_VALID(*impl_);
  // The full table is reported before anything about the name.
  if (impl_->axisGroups.size() > kMaxAxisGroupCount - 1)
    ACTIN_RAISE_USER(rex::axisGroupMaxNumReachedException(group, static_cast<std::int32_t>(kMaxAxisGroupCount)));
  impl_->checkNewObjectName(ObjectType::AxisGroup, group, __FILE__, __LINE__);
  // An absent vector is passed on as a null pointer; the lookup then gets no joint values from the
  // caller.
  const math::Vector6d* q = robotPositions ? &*robotPositions : nullptr;
  const math::Transform3d reference = impl_->getRelativePoseAt(q, referenceFrame, kWorld, kWorld);
  // The slot is claimed before the table entry is made, so a raise here leaves no group entry that
  // lacks a manipulator.
  impl_->claimAxisGroupSlot(group, reference * pose);
  auto& groups = impl_->axisGroups;
  // Inserting at the lower bound keeps the table sorted by name; getAxisGroupNames returns the
  // names in this order.
  const auto at = std::lower_bound(groups.begin(), groups.end(), group,
                                   [](const AxisGroupEntry& e, const std::string& n) { return e.name < n; });
  groups.insert(at, AxisGroupEntry(group));
}

// Clears the group's command words, empties its manipulator slot, frees its axis entries and last
// removes the group entry. `group` must not refer to a string inside the axis or group table,
// because the loop over the axes overwrites those entries while it still compares with `group`.
void ActinAxisGroupsModule::deleteAxisGroup(const std::string& group) {
  ACTIN_REQUIRE_VALID(*impl_);
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  if (entry.owner != nullptr) ACTIN_RAISE_USER(rex::axisGroupLockedException(group));
  // The command words first; a disabled bus's null implementation ignores it.
  std::int32_t words[6] = {};
  // The words of the six axes are read, changed for this group and written back together, so axes
  // of other groups keep their commands. This must come before the axis entries are cleared, since
  // those entries tell which words belong to the group.
  bus_->activeImpl().getCommandWords(words);
  for (std::size_t i = 0; i < kAxisCount; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group) words[i] = 0;
  bus_->activeImpl().setCommandWords(words);
  // Frames on the group or its axes are detached and stay where they are,
  // hanging from the world.
  const EcIndividualManipulator released = impl_->releaseManipulatorSlot(group);
  // The index is looked up by the name of the released manipulator, which is also the name its
  // replacement gets.
  std::int32_t index = -1;
  if (!impl_->executive->findManipulatorIndex(released.name(), index))
    ACTIN_RAISE(*impl_, internal::ManipNotFoundException(released.name()));
  // The slot is refilled with an empty manipulator with no shapes on its base link. Replacing it
  // at the same index means the later manipulators keep their indices.
  EcIndividualManipulator fresh;
  fresh.setName(released.name());
  fresh.link(EcIndividualManipulator::kBaseLinkIndex)->shapes = EcShapeUnion{};
  if (!impl_->executive->executive().replaceManipulator(index, fresh, EcPositionState{}, true))
    ACTIN_RAISE(*impl_, internal::ManipExchangeException(released.name()));
  impl_->syncModifierState();
  for (AxisEntry& e : impl_->axes)
    if (e.inUse && e.groupName == group) e = AxisEntry{};
  // The entry goes last because the steps above still look things up by the group's name. The
  // iterator is found afresh here.
  impl_->axisGroups.erase(impl_->findAxisGroup(group));
}

// Walks the manipulator slots rather than the group table, which shrinks as groups go.
// deleteAxisGroup puts an empty manipulator back at the same index, so counting upwards skips no
// slot. A locked group raises and ends the loop, with the groups before it already deleted.
void ActinAxisGroupsModule::deleteAllAxisGroups() {
  ACTIN_REQUIRE_VALID(*impl_);
  for (std::int32_t i = kFirstAxisGroupSlot; static_cast<std::uint32_t>(i) < impl_->executive->manipulatorCount();
       ++i) {
    // A copy of the name, not a reference, since the deletion changes the tables the name is
    // compared with.
    const std::string name = impl_->manipulatorName(i);
    if (impl_->hasAxisGroup(name)) deleteAxisGroup(name);
  }
}

// Checks the slot, the group, the name, the limits and the parent, then adds the link to the kit's
// manipulator, and fills the axis entry last. A raise during the checks or from adding the link
// leaves the slot free.
void ActinAxisGroupsModule::addAxis(const std::string& group, const AxisDefinition& definition) {
  ACTIN_REQUIRE_VALID(*impl_);
  // Starts one past the last slot. When no index is given and no slot is free, it stays there and
  // fails the same range check as an index that is out of range.
  std::int32_t index = static_cast<std::int32_t>(kAxisCount);
  if (definition.index) {
    index = *definition.index;
  } else {
    for (std::size_t i = 0; i < kAxisCount; ++i)
      if (!impl_->axes[i].inUse) {
        index = static_cast<std::int32_t>(i);
        break;
      }
  }
  // The cast makes a negative index fail too: -1 becomes 4294967295.
  if (static_cast<std::uint32_t>(index) >= kAxes)
    ACTIN_RAISE_USER(rex::axisGroupNewAxesExceedsLimitException(group, static_cast<std::int32_t>(kAxisCount)));
  AxisEntry& entry = impl_->axes[static_cast<std::size_t>(index)];
  if (entry.inUse) ACTIN_RAISE_USER(rex::axisGroupAxisIndexExistsException(index));
  if (group.empty()) ACTIN_RAISE_USER(exception::ObjectNameEmptyException(ObjectType::AxisGroup));
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  if (isAxisGroupLocked(group)) ACTIN_RAISE_USER(rex::axisGroupLockedException(group));
  impl_->checkNewObjectName(ObjectType::Axis, definition.name, __FILE__, __LINE__);
  // Equal limits are refused as well, so an accepted axis has a range of more than a single point.
  if (definition.minPosition >= definition.maxPosition)
    ACTIN_RAISE_USER(
        rex::axisGroupPositionLimitException(definition.name, definition.minPosition, definition.maxPosition));
  if (definition.maxVelocity <= 0.0)
    ACTIN_RAISE_USER(rex::axisGroupVelocityLimitException(definition.name, definition.maxVelocity));
  if (definition.maxAcceleration <= 0.0)
    ACTIN_RAISE_USER(rex::axisGroupAccelerationLimitException(definition.name, definition.maxAcceleration));
  const std::int32_t m = groupManipulatorIndex(group);
  const EcIndividualManipulator* manipulator = impl_->stated().manipulator(m);
  if (manipulator == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(m));
  // An empty parent or the group's own name stands for the base of the group. Another name must
  // already be a link of this group, so a chain is built from the base outwards.
  const std::string& parent = definition.parent;
  if (!parent.empty() && parent != group && manipulator->linkIndex(parent) < 0)
    ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::Axis, parent));

  EcManipulatorLink link;
  link.identifier = definition.name;
  EcDenavitHartenberg dh;
  // Type 0 makes a rotational axis and another value a prismatic one; getAxisType reports them as
  // 0 and 1.
  dh.jointType = definition.type == 0 ? EcDenavitHartenberg::kRotational : EcDenavitHartenberg::kPrismatic;
  dh.dhType = EcDenavitHartenberg::kGeneral;
  dh.fixedTransform = EcCoordinateSystemTransformation::fromTransform3d(definition.pose);
  link.kinematics = dh;
  const std::string parentId = parent.empty() || parent == group ? manipulator->baseLinkIdentifier() : parent;
  // The velocity and acceleration limits go to the kit with the link and are stored again in the
  // axis entry below, where getAxisLimitsAt and the stop ramp read them.
  if (!impl_->executive->executive().addLink(m, parentId, link, definition.maxVelocity, definition.maxAcceleration))
    ACTIN_RAISE(*impl_, internal::LinkAddException(group, parentId));
  impl_->syncModifierState();
  // The new link takes part in the group's joint control.
  impl_->executive->enableControllerFlag(m, true);
  impl_->executive->setControlMode(m, -1, 0, 2);
  // The entry is filled after the kit has taken the link. The slot index is independent of the
  // link index: an axis added second may have the lower slot, which is why readGroupValues and
  // writeGroupValues look links up by name.
  entry.inUse = true;
  entry.name = definition.name;
  entry.groupName = group;
  // A position the caller does not vouch for starts undefined. It becomes defined when it is set
  // through setAxisPosition or setGroupPositions, or when updateFromBus follows the drive.
  entry.positionStatus = definition.positionDefined ? kAxisPositionDefined : kAxisPositionUndefined;
  entry.minPosition = definition.minPosition;
  entry.maxPosition = definition.maxPosition;
  entry.maxVelocity = definition.maxVelocity;
  entry.maxAcceleration = definition.maxAcceleration;
}

// Changes only the members that `update` holds. The lock, drive, index and limit checks come
// before the first change, so a refused value leaves the axis as it was. The drive test raises
// when the bus is not enabled, even if there is nothing to update.
void ActinAxisGroupsModule::updateAxis(const std::string& axis, const std::optional<AxisUpdate>& update) {
  const std::string group = impl_->getAxisGroupNameOfAxis(axis);
  if (isAxisGroupLocked(group)) ACTIN_RAISE_USER(rex::axisGroupLockedException(group));
  if (isAxisDriveEnabled(axis)) ACTIN_RAISE_USER(rex::axisIsEnabledInExternalAxesBusException(axis));
  if (!update) return;
  // The entry the axis moves to, when it moves.
  bool moves = false;
  std::size_t newIndex = 0;
  if (update->index) {
    const std::int32_t wanted = *update->index;
    if (static_cast<std::uint32_t>(wanted) >= kAxes)
      ACTIN_RAISE_USER(rex::axisGroupNewAxesExceedsLimitException(group, static_cast<std::int32_t>(kAxisCount)));
    const AxisEntry& at = impl_->axes[static_cast<std::size_t>(wanted)];
    if (at.inUse && at.name != axis) ACTIN_RAISE_USER(rex::axisGroupAxisIndexExistsException(wanted));
    // Giving the axis its present index is allowed and is not a move, since the entry found there
    // is its own.
    moves = !at.inUse;
    newIndex = static_cast<std::size_t>(wanted);
  }
  if (update->positionLimits && update->positionLimits->first >= update->positionLimits->second)
    ACTIN_RAISE_USER(
        rex::axisGroupPositionLimitException(axis, update->positionLimits->first, update->positionLimits->second));
  if (update->maxVelocity && *update->maxVelocity <= 0.0)
    ACTIN_RAISE_USER(rex::axisGroupVelocityLimitException(axis, *update->maxVelocity));
  if (update->maxAcceleration && *update->maxAcceleration <= 0.0)
    ACTIN_RAISE_USER(rex::axisGroupAccelerationLimitException(axis, *update->maxAcceleration));
  const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  const EcManipulatorLink* link = m->link(m->linkIndex(axis));
  if (link == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(group, axis));
  const std::uint32_t index = impl_->getAxisIndex(axis);
  // Changing the type or the slot is refused while the drive is live. Pose and limits may change
  // on a live axis as long as its drive is not enabled, which was tested above.
  if (update->type || moves) {
    bool live[6] = {};
    bus_->activeImpl().getLiveAxes(live);
    if (live[index]) ACTIN_RAISE_USER(rex::liveAxisUpdateException(axis));
  }
  if (update->pose || update->type) {
    if (!link->kinematics || link->kinematics->dhType != EcDenavitHartenberg::kGeneral)
      ACTIN_RAISE(*impl_, internal::InvalidLinkKinematicsTypeException(group, axis));
    // The kinematics are built anew, and the part the update does not name is taken from the
    // present link. With a new pose alone the joint type stays; with a new type alone the fixed
    // transform stays.
    EcDenavitHartenberg dh;
    dh.dhType = EcDenavitHartenberg::kGeneral;
    dh.jointType = update->type ? (*update->type == 1 ? EcDenavitHartenberg::kPrismatic : EcDenavitHartenberg::kRotational)
                                : link->kinematics->jointType;
    dh.fixedTransform = update->pose ? EcCoordinateSystemTransformation::fromTransform3d(*update->pose)
                                     : link->kinematics->fixedTransform;
    const std::int32_t mi = groupManipulatorIndex(group);
    if (!impl_->stated().replaceLinkKinematics(mi, axis, dh))
      ACTIN_RAISE(*impl_, internal::LinkKinematicsReplacementException(group, axis));
    impl_->syncModifierState();
  }
  // From here the entry changes. The limits are written at the old index, before the swap, so they
  // travel with the axis.
  AxisEntry& e = impl_->axes[index];
  if (update->positionLimits) {
    e.minPosition = update->positionLimits->first;
    e.maxPosition = update->positionLimits->second;
  }
  if (update->maxVelocity) e.maxVelocity = *update->maxVelocity;
  if (update->maxAcceleration) e.maxAcceleration = *update->maxAcceleration;
  if (moves) {
    // The target slot is free, so the swap moves the axis there and leaves the free entry in the
    // old slot. Moving from 2 to 5 puts the axis at 5 and an unused entry at 2. The kit's link
    // needs no change because it is found by name.
    std::swap(impl_->axes[index], impl_->axes[newIndex]);
    // The position known so far belonged to the old index on the bus, so the moved axis must have
    // its position established again.
    impl_->axes[newIndex].positionStatus = kAxisPositionUndefined;
  }
}

// ---- lookups --------------------------------------------------------------------

bool ActinAxisGroupsModule::isAxis(const std::string& name) const { return impl_->hasAxis(name); }

std::uint32_t ActinAxisGroupsModule::getAxisCount() const {
  return static_cast<std::uint32_t>(
      std::count_if(impl_->axes.begin(), impl_->axes.end(), [](const AxisEntry& e) { return e.inUse; }));
}

std::uint32_t ActinAxisGroupsModule::getGroupAxisCount(const std::string& group) const {
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  return static_cast<std::uint32_t>(std::count_if(impl_->axes.begin(), impl_->axes.end(), [&](const AxisEntry& e) {
    return e.inUse && e.groupName == group;
  }));
}

// Returns a reference to one value per thread: the next call on the same thread overwrites it, for
// whatever axis. Copy the result when it must outlive another call, as setAxisPosition and
// setGroupPositions do.
const AxisLimits& ActinAxisGroupsModule::getAxisLimits(const std::string& axis) const {
  const std::uint32_t index = getAxisIndex(axis);
  const std::optional<AxisLimits> limits = getAxisLimitsAt(index);
  if (!limits) throwInternalException(internal::InvalidSceException(), __FILE__, __LINE__);
  thread_local AxisLimits kept;
  kept = *limits;
  return kept;
}

// A free slot gives an empty optional, while an index past the table raises, so a caller can walk
// the slots without knowing which are in use.
std::optional<AxisLimits> ActinAxisGroupsModule::getAxisLimitsAt(std::uint32_t axisIndex) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (axisIndex >= kAxisCount) ACTIN_RAISE(*impl_, internal::InvalidIndexException(axisIndex, kAxes));
  const AxisEntry& e = impl_->axes[axisIndex];
  if (!e.inUse) return std::nullopt;
  return AxisLimits{e.minPosition, e.maxPosition, e.maxVelocity, e.maxAcceleration};
}

std::string ActinAxisGroupsModule::getAxisParentName(const std::string& axis) const {
  const std::string group = impl_->getAxisGroupNameOfAxis(axis);
  const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  const EcManipulatorLink* link = m->link(m->linkIndex(axis));
  if (link == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(group, axis));
  const EcManipulatorLink* parent = m->link(link->parentIndex);
  if (parent == nullptr) ACTIN_RAISE(*impl_, internal::NullParentLinkPointerException(group, axis));
  // A parent without an identifier is the base link, which is reported under the group's name.
  // That matches addAxis, which takes the group's name as a parent for the base.
  return parent->identifier.empty() ? group : parent->identifier;
}

std::int32_t ActinAxisGroupsModule::getAxisType(const std::string& axis) const {
  const std::string group = impl_->getAxisGroupNameOfAxis(axis);
  const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  const EcManipulatorLink* link = m->link(m->linkIndex(axis));
  if (link == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(group, axis));
  if (!link->kinematics) ACTIN_RAISE(*impl_, internal::InvalidAxisTypeException(group, axis));
  return link->kinematics->jointType == EcDenavitHartenberg::kRotational ? 0 : 1;
}

std::string ActinAxisGroupsModule::getAxisGroupNameOfAxis(const std::string& axis) const {
  return impl_->getAxisGroupNameOfAxis(axis);
}

double ActinAxisGroupsModule::getSystemStateTime() const {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->stated().currentState().time;
}

double ActinAxisGroupsModule::getControlTimeStep() const {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->executive->executive().positionControlSystem().timeStep;
}

std::uint32_t ActinAxisGroupsModule::getAxisGroupCount() const {
  return static_cast<std::uint32_t>(impl_->axisGroups.size());
}

// Cannot wrap below zero, because addAxisGroup refuses a group once the maximum is reached.
std::uint32_t ActinAxisGroupsModule::getFreeAxisGroupCount() const {
  return getMaxAxisGroupCount() - getAxisGroupCount();
}

std::uint32_t ActinAxisGroupsModule::getMaxAxisGroupCount() const {
  return static_cast<std::uint32_t>(kMaxAxisGroupCount);
}

std::vector<std::string> ActinAxisGroupsModule::getAxisGroupNames() const {
  std::vector<std::string> names;
  names.reserve(impl_->axisGroups.size());
  for (const AxisGroupEntry& entry : impl_->axisGroups) names.push_back(entry.name);
  return names;
}

// Groups hang from the world, so the world yields the whole list. Another name gives an empty list
// without a test that such a frame exists.
std::vector<std::string> ActinAxisGroupsModule::getAxisGroupsOfFrame(const std::string& frame) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (frame == kWorld) return getAxisGroupNames();
  return {};
}

// Lists the direct children, not the whole chain below. A group is asked through its base link and
// an axis through its own link.
std::vector<std::string> ActinAxisGroupsModule::getChildAxes(const std::string& groupOrAxis) const {
  ACTIN_REQUIRE_VALID(*impl_);
  // An unknown name yields an empty list here, where most lookups by name raise.
  if (!impl_->hasAxisGroup(groupOrAxis) && !impl_->hasAxis(groupOrAxis)) return {};
  const bool group = impl_->hasAxisGroup(groupOrAxis);
  const std::string manipulatorName = group ? groupOrAxis : impl_->getAxisGroupNameOfAxis(groupOrAxis);
  const std::int32_t index = impl_->requireManipulatorIndex(manipulatorName, __FILE__, __LINE__);
  const EcIndividualManipulator* m = impl_->stated().manipulator(index);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(manipulatorName));
  const std::int32_t link = group ? EcIndividualManipulator::kBaseLinkIndex : m->linkIndex(groupOrAxis);
  if (m->link(link) == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(manipulatorName, groupOrAxis));
  std::vector<std::string> names;
  for (std::int32_t child : m->link(link)->children) names.push_back(m->link(child)->identifier);
  return names;
}

// The ascending order of this list is the group order that the position and velocity vectors of a
// group use. A group without axes gives an empty list.
std::vector<std::uint32_t> ActinAxisGroupsModule::getAxisIndices(const std::string& group) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group) indices.push_back(i);
  return indices;
}

std::vector<std::string> ActinAxisGroupsModule::getAxisNames(const std::string& group) const {
  std::vector<std::string> names;
  for (std::uint32_t i : getAxisIndices(group)) names.push_back(impl_->axes[i].name);
  return names;
}

std::vector<std::string> ActinAxisGroupsModule::getChildren(const std::string& name) const {
  return impl_->getChildren(name);
}

math::Transform3d ActinAxisGroupsModule::getPose(const math::Vector6d& q, const std::string& object,
                                                 const std::string& relativeTo, const std::string& expressedIn) {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->getRelativePoseAt(&q, object, relativeTo, expressedIn);
}

math::Transform3d ActinAxisGroupsModule::getPose(const std::string& object, const std::string& relativeTo,
                                                 const std::string& expressedIn) {
  ACTIN_REQUIRE_VALID(*impl_);
  return impl_->getRelativePose(object, relativeTo, expressedIn);
}

// The shorter forms express the result in the axes of `relativeTo` itself.
math::Transform3d ActinAxisGroupsModule::getPose(const math::Vector6d& q, const std::string& object,
                                                 const std::string& relativeTo) {
  return getPose(q, object, relativeTo, relativeTo);
}

math::Transform3d ActinAxisGroupsModule::getPose(const std::string& object, const std::string& relativeTo) {
  return getPose(object, relativeTo, relativeTo);
}

std::uint32_t ActinAxisGroupsModule::getAxisIndex(const std::string& axis) const { return impl_->getAxisIndex(axis); }

// Counts the group's axes with a lower index, which is the axis's place in the group's vectors.
// With the group at indices 1, 3 and 4, the axis at index 3 has place 1.
std::uint32_t ActinAxisGroupsModule::getAxisIndexInGroup(const std::string& axis) const {
  const std::uint32_t index = impl_->getAxisIndex(axis);
  const std::string& group = impl_->axes[index].groupName;
  std::uint32_t place = 0;
  for (std::uint32_t i = 0; i < index; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group) ++place;
  return place;
}

bool ActinAxisGroupsModule::isAxisPositionDefined(const std::string& axis) const {
  return impl_->axes[impl_->getAxisIndex(axis)].positionStatus == kAxisPositionDefined;
}

// Looks for a counterexample, so a group without axes counts as defined. A pending position counts
// as not defined.
bool ActinAxisGroupsModule::areGroupPositionsDefined(const std::string& group) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  return std::none_of(impl_->axes.begin(), impl_->axes.end(), [&](const AxisEntry& e) {
    return e.inUse && e.groupName == group && e.positionStatus != kAxisPositionDefined;
  });
}

std::int32_t ActinAxisGroupsModule::getAxisPositionStatus(const std::string& axis) const {
  return impl_->getAxisPositionStatus(axis);
}

// A free slot raises the same user error as an index past the table.
std::string ActinAxisGroupsModule::getAxisName(std::uint32_t axisIndex) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (axisIndex >= kAxisCount || !impl_->axes[axisIndex].inUse)
    ACTIN_RAISE_USER(rex::axisGroupAxisIndexDoesNotExistException(static_cast<std::int32_t>(axisIndex)));
  return impl_->axes[axisIndex].name;
}

// ---- drives, supervision and privileges -----------------------------------------

bool ActinAxisGroupsModule::isAxisDriveEnabled(const std::string& axis) const {
  // The axis is looked up before the bus is tested, so an unknown axis is reported even when the
  // bus is off.
  const std::uint32_t index = getAxisIndex(axis);
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  std::uint32_t motion[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getMotionStatusWords(motion);
  if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
  // Both conditions are needed: the enabled pattern in the motion word counts only while the axis
  // is live.
  return live[index] && operationEnabled(motion[index]);
}

bool ActinAxisGroupsModule::isAxisLive(const std::string& axis) const {
  const std::uint32_t index = getAxisIndex(axis);
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
  return live[index];
}

bool ActinAxisGroupsModule::isAnyAxisLive() const {
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  return std::any_of(live, live + 6, [](bool b) { return b; });
}

namespace {

// Whether axis i is commanded to move in the target: its commanded velocity
// (group order and axis index address the same element of the block).
bool commandedToMove(const ActinWrapper::Impl& impl, const runtime::IComputedTarget& target, std::uint32_t i) {
  ACTIN_REQUIRE_VALID(impl);
  // The cycle block holds the commanded velocities from element 6 on, so axis 2 is read from
  // element 8. A speed of exactly the threshold still counts as standing.
  return std::fabs(target.getCycleBlock()[6 + i]) > kMotionThreshold;
}

}  // namespace

std::optional<std::int32_t> ActinAxisGroupsModule::findEnabledAxisNotLive(
    const runtime::IComputedTarget& target) const {
  // With the bus disabled there is nothing to supervise, so this query and the ones after it
  // report no axis instead of raising.
  if (!bus_->isEnabled()) return std::nullopt;
  bool live[6] = {};
  std::int32_t command[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getCommandWords(command);
  // The command word must equal 15 exactly. An axis asked to home carries bit 16 too and reads
  // 0x1000F, so it is not reported here. The axis with the lowest index is returned when several
  // match.
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if (impl_->axes[i].inUse && command[i] == kEnableOperation && !live[i] && commandedToMove(*impl_, target, i))
      return static_cast<std::int32_t>(i);
  return std::nullopt;
}

std::optional<std::int32_t> ActinAxisGroupsModule::findFaultedMovingAxis(const runtime::IComputedTarget& target) const {
  if (!bus_->isEnabled()) return std::nullopt;
  bool live[6] = {};
  std::int32_t status[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getStatusWords(status);
  // An axis that is in fault but not commanded to move is passed over, so a faulted drive at rest
  // does not show up here.
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if (impl_->axes[i].inUse && live[i] && (static_cast<std::uint32_t>(status[i]) & kFaultBit) != 0 &&
        commandedToMove(*impl_, target, i))
      return static_cast<std::int32_t>(i);
  return std::nullopt;
}

std::optional<std::int32_t> ActinAxisGroupsModule::findUnexpectedlyDisabledAxis(
    const runtime::IComputedTarget& target) const {
  if (!bus_->isEnabled()) return std::nullopt;
  bool live[6] = {};
  std::int32_t command[6] = {};
  std::int32_t status[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getCommandWords(command);
  bus_->activeImpl().getStatusWords(status);
  // Finds an axis that was told to enable and answers on the bus, but whose status word does not
  // show the enabled pattern. findEnabledAxisNotLive covers the same command with no live drive.
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if (impl_->axes[i].inUse && command[i] == kEnableOperation && live[i] &&
        !operationEnabled(static_cast<std::uint32_t>(status[i])) && commandedToMove(*impl_, target, i))
      return static_cast<std::int32_t>(i);
  return std::nullopt;
}

std::optional<std::int32_t> ActinAxisGroupsModule::findHomingAxis() const {
  if (!bus_->isEnabled()) return std::nullopt;
  bool live[6] = {};
  std::int32_t command[6] = {};
  std::uint32_t motion[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getCommandWords(command);
  bus_->activeImpl().getMotionStatusWords(motion);
  // Homing counts when it is both requested and reported: the bit must be set in the command word
  // and in the motion status word. The axis table is not consulted, so a slot without a defined
  // axis can be returned as well.
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if (live[i] && (static_cast<std::uint32_t>(command[i]) & kHomingBit) != 0 && (motion[i] & kHomingBit) != 0)
      return static_cast<std::int32_t>(i);
  return std::nullopt;
}

std::optional<std::int32_t> ActinAxisGroupsModule::findNotEnabledMovingAxis(
    const runtime::IComputedTarget& target) const {
  if (!bus_->isEnabled()) return std::nullopt;
  ACTIN_REQUIRE_VALID(*impl_);
  bool live[6] = {};
  std::int32_t status[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getStatusWords(status);
  // Differs from findUnexpectedlyDisabledAxis in leaving out the command word, so it also finds an
  // axis that was never told to enable but has a commanded velocity.
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if (impl_->axes[i].inUse && live[i] && !operationEnabled(static_cast<std::uint32_t>(status[i])) &&
        commandedToMove(*impl_, target, i))
      return static_cast<std::int32_t>(i);
  return std::nullopt;
}

// Counts by the two words alone, without the live test of findHomingAxis, so the count can be
// above zero while that query finds no axis.
std::uint32_t ActinAxisGroupsModule::countHomingAxes() const {
  if (!bus_->isEnabled()) return 0;
  std::int32_t command[6] = {};
  std::uint32_t motion[6] = {};
  bus_->activeImpl().getCommandWords(command);
  bus_->activeImpl().getMotionStatusWords(motion);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < kAxes; ++i)
    if ((static_cast<std::uint32_t>(command[i]) & kHomingBit) != 0 && (motion[i] & kHomingBit) != 0) ++count;
  return count;
}

bool ActinAxisGroupsModule::axisHasPrivileges(const std::string& axis, std::uint64_t required) const {
  const std::uint32_t index = getAxisIndex(axis);
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
  // The rights of a drive that is not live are unknown, which is reported as an error rather than
  // as "no".
  if (!live[index]) ACTIN_RAISE_USER(exception::AxisPrivilegesUnknownException(axis));
  std::uint64_t sets[6] = {};
  bus_->activeImpl().getPrivilegeSets(sets);
  // Tests that no required bit is missing. For required 0b0110 and a set of 0b0100, the bit 0b0010
  // is left over and the answer is false. Requiring nothing gives true.
  return (required & ~sets[index]) == 0;
}

// One live axis that holds all the required bits is enough for the group; rights are not added up
// across axes. With required 0b11 and two live axes holding 0b01 and 0b10, the answer is false.
bool ActinAxisGroupsModule::axisGroupHasPrivileges(const std::string& group, std::uint64_t required) const {
  const std::vector<std::string> names = getAxisNames(group);
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  std::uint64_t sets[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getPrivilegeSets(sets);
  bool someLive = false;
  for (const std::string& name : names) {
    const std::uint32_t index = getAxisIndex(name);
    if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
    if (!live[index]) continue;
    someLive = true;
    if ((required & ~sets[index]) == 0) return true;
  }
  // Separates a known "no" from "unknown": if a live axis answered, or the group has no axes, the
  // result is false. A group whose axes are all not live goes on to raise.
  if (someLive || names.empty()) return false;
  ACTIN_RAISE_USER(exception::AxisGroupPrivilegesUnknownException(group));
}

// ---- lock and stop ramp ----------------------------------------------------------

bool ActinAxisGroupsModule::isAxisGroupLocked(const std::string& group) const {
  ACTIN_REQUIRE_VALID(*impl_);
  return findAxisGroupEntry(group).owner != nullptr;
}

// Gives the group to a thread, and a thread that already holds it may lock it again. The entry
// keeps the thread's address without owning it, and stopUnownedMovingGroups dereferences it, so
// the group must be unlocked before the thread object goes away.
AxisGroupEntry& ActinAxisGroupsModule::lockAxisGroup(const std::string& group, const runtime::Thread& thread) {
  ACTIN_REQUIRE_VALID(*impl_);
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  // The ramp is reset whoever asks, before the ownership test.
  entry.stopRampCount = 0;
  entry.stopping = false;
  entry.stopRampTime = 0.0;
  if (entry.owner != nullptr && entry.owner != &thread) ACTIN_RAISE_USER(rex::axisGroupLockedException(group));
  // A group without axes has no drive to command, so it can be locked with the bus disabled. The
  // owner is set after this test, so a raise here leaves the ownership as it was.
  if (getGroupAxisCount(group) > 0 && !bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  entry.owner = &thread;
  return entry;
}

// Brings moving groups to rest, one ramp step per call. An unowned group is marked in the first
// cycle and ramped from the next. A group whose owner is in state 0, or whose program is halting,
// gets its first step at once and loses its owner. commitCycle calls this before it settles the
// time scale and the state.
void ActinAxisGroupsModule::stopUnownedMovingGroups(runtime::IComputedTarget& target, bool programHalting) {
  for (AxisGroupEntry& entry : impl_->axisGroups) {
    const AxisValues v = getGroupCommandedVelocities(target, entry.name);
    // A group with no commanded velocity is skipped entirely, which is also how a finished ramp
    // ends: once the ramp writes velocities at or below the threshold, no further step is taken.
    if (std::none_of(v.begin(), v.end(), [](double x) { return std::fabs(x) > kMotionThreshold; })) continue;
    if (entry.owner != nullptr) {
      // A paused program steps no move: its groups would stand still from
      // one cycle to the next at full speed. The move takes the group back
      // once the program goes on and the ramp has ended. A stopping program
      // ends once the arm's scale is down, whatever the speed its moves
      // left the axes at: the ramp brings them to rest first.
      if (entry.owner->getState() != 0 && !programHalting) continue;
      applyStopRampStep(target, entry.name);
      unlockAxisGroup(entry.name, 0.0);
      // Must follow the unlock, which has just cleared this mark. With the mark set, the next
      // cycle finds an unowned, stopping group and continues the ramp through the other branch.
      entry.stopping = true;
    } else {
      // A group found moving without an owner is first only marked.
      if (entry.stopping) applyStopRampStep(target, entry.name);
      entry.stopping = true;
    }
  }
}

// Prepares one profile per axis, in group order, from the position and velocity the model holds
// now down to velocity zero. The elapsed time starts at zero, and stepStopRamp advances it.
void ActinAxisGroupsModule::startStopRamp(const std::string& group) {
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  const std::uint32_t n = getGroupAxisCount(group);
  // The profiles are held in storage for six axes, so a larger count is refused before anything is
  // written.
  if (n > 6) throw std::length_error("Exceed the FixedVector length");
  // Only places beyond the previous count need a fresh profile here; the loop at the end resets
  // the first n of them in any case.
  for (std::uint32_t k = static_cast<std::uint32_t>(std::max(entry.stopRampCount, 0)); k < n; ++k)
    entry.stopRamp[k] = trajectory::SingleAxisTargetVelProfile();
  entry.stopRampCount = static_cast<std::int32_t>(n);
  entry.stopRampTime = 0.0;
  // The start values come from the executive's system state, not from the target's cycle block.
  const std::int32_t m = groupManipulatorIndex(group);
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  if (static_cast<std::size_t>(m) >= state.positionStates.size() ||
      static_cast<std::size_t>(m) >= state.velocityStates.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(state.positionStates.size())));
  AxisValues positions, velocities;
  // Sized by the kit's joint count. readGroupValues raises if the group has more axes than that.
  positions.resize(state.positionStates[static_cast<std::size_t>(m)].jointPositions.size());
  velocities.resize(state.velocityStates[static_cast<std::size_t>(m)].jointVelocities.size());
  readGroupValues(group, state.positionStates[static_cast<std::size_t>(m)].jointPositions, positions);
  readGroupValues(group, state.velocityStates[static_cast<std::size_t>(m)].jointVelocities, velocities);
  std::size_t i = 0;
  for (const AxisEntry& e : impl_->axes) {
    if (!e.inUse || e.groupName != group) continue;
    // Each axis brakes within its own acceleration limit, so the axes of a group may come to rest
    // at different times.
    entry.stopRamp[i].reset(e.maxAcceleration, velocities[i], 0.0, positions[i]);
    ++i;
  }
}

// Advances the group's ramp by one step and samples it, building the ramp on the first call. For a
// group without axes the count stays zero and the step is empty.
ActinAxisGroupsModule::RampStep ActinAxisGroupsModule::stepStopRamp(const std::string& group) {
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  if (entry.stopRampCount == 0) startStopRamp(group);
  // Time moves on before sampling, so the first step already lies 2 ms into the ramp and the tenth
  // at 20 ms. The step is fixed, so the ramp keeps its real duration only when it is called once
  // per 2 ms cycle.
  entry.stopRampTime += kStopRampStep;
  RampStep step;
  for (std::int32_t k = 0; k < entry.stopRampCount; ++k) {
    const trajectory::SingleAxisTargetVelProfile& p = entry.stopRamp[static_cast<std::size_t>(k)];
    step.accelerations.push_back(p.getAcc(entry.stopRampTime));
    step.velocities.push_back(p.getVel(entry.stopRampTime));
    step.positions.push_back(p.getPos(entry.stopRampTime));
  }
  return step;
}

// Writes one ramp step to both places that steer the axes: the kit's desired positions, which move
// the model, and the cycle block, which holds the commanded values for supervision and the next
// cycle.
void ActinAxisGroupsModule::applyStopRampStep(runtime::IComputedTarget& target, const std::string& group) {
  RampStep step = stepStopRamp(group);
  // commitCycle multiplies the block's velocities by a time scale, so the ramp velocity is divided
  // by the current one here: 0.1 at a scale of 0.5 goes in as 0.2. A scale of zero leaves the
  // values as they are and avoids a division by zero.
  if (impl_->timeScale > 0.0)
    for (double& v : step.velocities) v /= impl_->timeScale;
  // The block gets zero accelerations; the ramp's own acceleration samples are not passed on. The
  // length must match the group's axis count or setGroupCommand throws.
  AxisValues zeros;
  zeros.resize(step.velocities.size());
  prepareGroupForJointControl(group);
  // False marks the motion as independent of the time scale. commitCycle then sets the scale to 1
  // in the same cycle, so the ramp is not stretched by a reduced speed.
  setGroupDesiredPositionsAt(group, step.positions.data(), step.positions.size(), false);
  setGroupCommand(target, group, step.positions, step.velocities, zeros);
}

void ActinAxisGroupsModule::recalculateSystemState(std::int32_t runState) {
  // In the stopped state the model is left where it is; calculating would move it on towards the
  // controllers' desired positions.
  if (runState == kRunStateStopped) return;
  if (!impl_->executive->calculateState(impl_->systemState))
    ACTIN_RAISE(*impl_, internal::SystemStateCalculationException());
}

// ---- motion queries ---------------------------------------------------------------

void ActinAxisGroupsModule::unlockAxisGroup(const std::string& group, double remainingTime) {
  // Releases the group without asking who holds it, so callers must know that the lock is theirs
  // to end. The ramp count and time stay as they are; lockAxisGroup or a stopped cycle clears
  // them.
  ACTIN_REQUIRE_VALID(*impl_);
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  entry.owner = nullptr;
  // A move released with time still to run marks the group as stopping, so a group that still has
  // a commanded velocity is ramped down in the next cycle instead of first being marked.
  entry.stopping = remainingTime > kMotionThreshold;
  entry.servoTargetSet = false;
  // This is one value for the whole module, not one per group. At 0 the next commitCycle returns
  // to full scale, unless a motion step sets the kind again before it.
  activeMotionKind = 0;
}

// Uses one of two sources. Without a ramp it looks at the setpoint velocities stored by the last
// commit; with one it samples the ramp at its present time. Here a speed equal to the threshold
// counts as moving.
bool ActinAxisGroupsModule::isAxisGroupMoving(const std::string& group) const {
  const AxisGroupEntry& entry = findAxisGroupEntry(group);
  if (entry.stopRampCount == 0) {
    for (std::size_t i = 0; i < kAxisCount; ++i)
      if (impl_->axes[i].inUse && impl_->axes[i].groupName == group &&
          std::fabs(setpointVelocities[i]) >= kMotionThreshold)
        return true;
    return false;
  }
  for (std::int32_t k = 0; k < entry.stopRampCount; ++k)
    if (std::fabs(entry.stopRamp[static_cast<std::size_t>(k)].getVel(entry.stopRampTime)) >= kMotionThreshold)
      return true;
  return false;
}

bool ActinAxisGroupsModule::isAnyAxisGroupMoving() const {
  return std::any_of(impl_->axisGroups.begin(), impl_->axisGroups.end(),
                     [&](const AxisGroupEntry& e) { return isAxisGroupMoving(e.name); });
}

// Looks at the velocities written into this target, while isAxisGroupMoving looks at what was
// committed last or at the stop ramp. The two can differ within a cycle.
bool ActinAxisGroupsModule::hasCommandedAxisMotion(const runtime::IComputedTarget& target) const {
  for (const AxisGroupEntry& entry : impl_->axisGroups) {
    const AxisValues v = getGroupCommandedVelocities(target, entry.name);
    if (std::any_of(v.begin(), v.end(), [](double x) { return std::fabs(x) > kMotionThreshold; })) return true;
  }
  return false;
}

// Compares durations rather than velocities, so the ramp runs until its longest profile has ended.
// Without a ramp the answer is false.
bool ActinAxisGroupsModule::isStopRampRunning(const std::string& group) const {
  const AxisGroupEntry& entry = findAxisGroupEntry(group);
  for (std::int32_t k = 0; k < entry.stopRampCount; ++k)
    if (entry.stopRamp[static_cast<std::size_t>(k)].getRampDuration() > entry.stopRampTime) return true;
  return false;
}

std::vector<double> ActinAxisGroupsModule::getGroupSetpointVelocities(const std::string& group) const {
  std::vector<double> v;
  v.reserve(6);
  // The values are in group order and already scaled, as commitCycle stored them.
  for (std::size_t i = 0; i < kAxisCount; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group)
      v.push_back(setpointVelocities[getAxisIndex(impl_->axes[i].name)]);
  return v;
}

// ---- the cycle's commands in the target ---------------------------------------------

AxisValues ActinAxisGroupsModule::getGroupCommandedPositions(const runtime::IComputedTarget& target,
                                                             const std::string& group) const {
  const runtime::IComputedTarget::CycleBlock& block = target.getCycleBlock();
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  AxisValues values;
  // Elements 0 to 5 of the block are the commanded positions by axis index. Collecting them in
  // ascending index gives group order.
  for (std::size_t i = 0; i < kAxisCount; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group) values.push_back(block[i]);
  return values;
}

AxisValues ActinAxisGroupsModule::getGroupCommandedVelocities(const runtime::IComputedTarget& target,
                                                              const std::string& group) const {
  const runtime::IComputedTarget::CycleBlock& block = target.getCycleBlock();
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  AxisValues values;
  for (std::size_t i = 0; i < kAxisCount; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group) values.push_back(block[6 + i]);
  return values;
}

// Spreads three vectors in group order over the cycle block, where an axis with index 3 uses
// element 3 for its position, 9 for its velocity and 15 for its acceleration. Elements of other
// groups stay unchanged.
void ActinAxisGroupsModule::setGroupCommand(runtime::IComputedTarget& target, const std::string& group,
                                            const AxisValues& positions, const AxisValues& velocities,
                                            const AxisValues& accelerations) {
  const std::uint32_t n = getGroupAxisCount(group);
  // The three lengths are checked before the first write, so a mismatch leaves the block as it
  // was, and the loop below cannot read past the vectors.
  for (const AxisValues* v : {&positions, &velocities, &accelerations})
    if (v->size() != n)
      throw internal::GroupLengthMismatchException(group, n, static_cast<std::uint32_t>(v->size()));
  runtime::IComputedTarget::CycleBlock& block = target.getCycleBlock();
  std::size_t k = 0;
  for (std::size_t e = 0; e < kAxisCount; ++e) {
    // The group name alone decides here. That works because freed slots are reset to a default
    // entry, whose name matches no group.
    if (impl_->axes[e].groupName != group) continue;
    block[e] = positions[k];
    block[6 + e] = velocities[k];
    block[12 + e] = accelerations[k];
    ++k;
  }
}

// Writes one axis's position and velocity and leaves the acceleration element as it is. Returns
// the axis index, which saves the caller a second lookup.
std::uint32_t ActinAxisGroupsModule::setAxisCommand(runtime::IComputedTarget& target, const std::string& axis,
                                                    double position, double velocity) {
  const std::uint32_t e = getAxisIndex(axis);
  runtime::IComputedTarget::CycleBlock& block = target.getCycleBlock();
  block[e] = position;
  block[6 + e] = velocity;
  return e;
}

// ---- position offsets -----------------------------------------------------------------

void ActinAxisGroupsModule::setPositionOffsets(const std::string& group, std::vector<double>&& values) {
  // Stores offsets in group order. addPositionOffsets reads one offset per value, so the list has
  // to be at least as long as the position vectors it is used with. An empty list still counts as
  // set, and setGroupPositions refuses a group with offsets set.
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  entry.positionOffsets = std::move(values);
  // A moved-from vector may still hold elements, so clearing it gives the caller a definite empty
  // vector.
  values.clear();
}

std::optional<std::vector<double>> ActinAxisGroupsModule::getPositionOffsets(const std::string& group) const {
  // An empty optional means that no offsets were ever set, which is different from a list of
  // zeros.
  return findAxisGroupEntry(group).positionOffsets;
}

void ActinAxisGroupsModule::addPositionOffsets(const std::string& group, std::vector<double>& values) const {
  const AxisGroupEntry& entry = findAxisGroupEntry(group);
  if (!entry.positionOffsets || values.empty()) return;
  // at() raises std::out_of_range at the first index past the offsets, the
  // values before it already changed.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] += entry.positionOffsets->at(i);
}

// Undoes addPositionOffsets with the same list and treats a short list the same way: at() throws,
// with the values before that index already changed.
void ActinAxisGroupsModule::subtractPositionOffsets(const std::string& group, std::vector<double>& values) const {
  const AxisGroupEntry& entry = findAxisGroupEntry(group);
  if (!entry.positionOffsets || values.empty()) return;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] -= entry.positionOffsets->at(i);
}

// ---- the per-cycle update and commit ---------------------------------------------------

void ActinAxisGroupsModule::updateFromBus(runtime::IComputedTarget& target) {
  // The per-cycle path leaves quietly without a valid model, where the other methods raise, so the
  // cycle can go on running.
  if (!impl_->isSceValid()) return;
  bool live[6] = {};
  std::uint32_t motion[6] = {};
  double actual[6] = {};
  // With the bus disabled the arrays stay zero and each axis counts as not live, so an axis that
  // was live in the last cycle loses its defined position below.
  if (bus_->isEnabled()) {
    bus_->activeImpl().getLiveAxes(live);
    bus_->activeImpl().getMotionStatusWords(motion);
    bus_->activeImpl().getActualPositions(actual);
  }
  if (impl_->axisGroups.empty()) return;
  // Every transition is judged against the previous cycle.
  const std::array<bool, 6> was = axisWasLive;
  // One scratch placement per thread, reused every cycle.
  thread_local EcManipulatorEndEffectorPlacement scratch{{EcEndEffectorPlacement{}}};
  bool followed = false;
  bool first = true;
  for (const AxisGroupEntry& entry : impl_->axisGroups) {
    const std::string& group = entry.name;
    const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
    if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
    if (first) {
      // The working copy is refreshed once, before the first group, and then collects the changes
      // of all groups. The address test avoids copying the state onto itself when both names refer
      // to one object.
      if (&impl_->systemState != &impl_->executive->systemState()) impl_->systemState = impl_->executive->systemState();
      first = false;
    }
    std::int32_t mi = -1;
    if (!impl_->executive->findManipulatorIndex(group, mi)) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
    if (static_cast<std::size_t>(mi) >= impl_->systemState.positionStates.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(
                              static_cast<std::uint32_t>(mi),
                              static_cast<std::uint32_t>(impl_->systemState.positionStates.size())));
    std::vector<double>& joints = impl_->systemState.positionStates[static_cast<std::size_t>(mi)].jointPositions;
    EcPositionController* controller = impl_->executive->positionController(mi);
    if (controller == nullptr) ACTIN_RAISE(*impl_, internal::PositionControllerNotFoundException(mi));
    // Tells whether the scratch placement already holds this group's desired joints. It starts
    // false for each group, because the scratch may still hold the values of the group before.
    bool scratchHolds = false;
    for (std::size_t i = 0; i < kAxisCount; ++i) {
      AxisEntry& axis = impl_->axes[i];
      if (!axis.inUse || axis.groupName != group) continue;
      // An axis that drops off the bus loses its position at the moment it goes, judged by the
      // previous cycle. A position set later, while it is still off, is therefore kept.
      if (!live[i]) {
        if (was[i]) axis.positionStatus = kAxisPositionUndefined;
        continue;
      }
      const bool homing = (motion[i] & kHomingBit) != 0;
      // An enabled drive that is not homing is led by the model, so its actual position is not
      // copied back. If it has just appeared on the bus its position becomes pending until it is
      // confirmed.
      if (operationEnabled(motion[i]) && !homing) {
        if (!was[i]) axis.positionStatus = kAxisPositionPending;
        continue;
      }
      // Under external motion: the model follows the actual position.
      const std::int32_t link = m->linkIndex(axis.name);
      if (link == EcIndividualManipulator::kUnknownLink)
        ACTIN_RAISE(*impl_, internal::LinkNotFoundException(axis.name, group));
      if (link < 0 || static_cast<std::size_t>(link) >= joints.size())
        ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(link),
                                                            static_cast<std::uint32_t>(joints.size())));
      // The remaining case is a live drive that is homing or not enabled. The drive moves, or can
      // be moved, without the model, so the model takes over its measured position.
      joints[static_cast<std::size_t>(link)] = actual[i];
      if (controller->desiredPlacement.placements.empty()) ACTIN_RAISE(*impl_, internal::InvalidIndexException(0, 0));
      const EcEndEffectorPlacement& placement = controller->desiredPlacement.placements[0];
      // The joint counts agree when the controller's desired placement is one of joint values.
      // Then it must follow too, or the controller would pull the axis back to its old desired
      // position.
      if (placement.joints.size() == joints.size()) {
        if (!scratchHolds) {
          scratch.placements.resize(1);
          // Copied once per group, so axes of the group that are not followed keep their desired
          // values, and a second followed axis adds to the first one's change.
          scratch.placements[0].joints = placement.joints;
          scratchHolds = true;
        }
        std::vector<double>& scratchJoints = scratch.placements[0].joints;
        if (static_cast<std::size_t>(link) >= scratchJoints.size())
          ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(link),
                                                              static_cast<std::uint32_t>(scratchJoints.size())));
        scratchJoints[static_cast<std::size_t>(link)] = actual[i];
      }
      axis.positionStatus = kAxisPositionDefined;
      // The target is given the followed position and zero velocity, so the supervision queries do
      // not take this axis as commanded to move.
      setAxisCommand(target, axis.name, joints[static_cast<std::size_t>(link)], 0.0);
      followed = true;
    }
    // Handed over after the axis loop, so one call carries the changes of all followed axes in the
    // group.
    if (scratchHolds) impl_->executive->setDesiredPlacement(mi, -1, 0, scratch);
  }
  // The history is updated after the last group, since the groups in the loop compare against the
  // previous cycle.
  for (std::size_t i = 0; i < kAxisCount; ++i) axisWasLive[i] = live[i];
  // The changed state goes back to the executive, followed by a refresh, only when an axis was
  // followed. In an ordinary cycle with enabled drives this work is skipped.
  if (followed) {
    impl_->executive->setSystemState(impl_->systemState);
    impl_->refreshExecutiveState();
  }
}

// Ends a cycle, in an order that matters: stop ramps first, because they change the desired
// positions and the motion kind; then the time scale that depends on that kind; then the model
// state; last the setpoint velocities and the positions for the bus.
void ActinAxisGroupsModule::commitCycle(std::int32_t runState, runtime::IComputedTarget& target, double timeScale) {
  if (!impl_->isSceValid()) return;
  stopUnownedMovingGroups(target, runState == kRunStatePaused || runState == kRunStateStopping);
  // Kind 2 marks motions that follow the time scale: the kit joint motions, and desired positions
  // set with followTimeScale. For another kind the scale goes back to 1, so a scale left from an
  // earlier motion has no effect.
  if (activeMotionKind != 2) {
    impl_->timeScale = 1.0;
    impl_->executive->setTimeScale(1.0);
  } else if (runState <= kRunStatePaused) {
    // Run states above paused keep the scale the executive already has.
    impl_->executive->setTimeScale(impl_->timeScale);
  }
  // Comes after the scale is set, because the executive's step depends on it, and before the
  // positions are read for the bus below.
  recalculateSystemState(runState);
  runtime::IComputedTarget::CycleBlock& block = target.getCycleBlock();
  if (runState == kRunStateStopped) {
    activeMotionKind = 0;
    // A stopped program holds no group. Owners, ramps and stopping marks are cleared, so the next
    // start begins without leftovers.
    for (AxisGroupEntry& entry : impl_->axisGroups) {
      unlockAxisGroup(entry.name, 0.0);
      entry.stopRampCount = 0;
      entry.stopRampTime = 0.0;
      entry.stopping = false;
    }
    // Clears the velocities and accelerations and keeps the positions in elements 0 to 5. The
    // supervision queries then see no commanded motion.
    std::fill(block.begin() + 6, block.end(), 0.0);
    setpointVelocities.fill(0.0);
  } else {
    // Stores what the axes really do: a commanded 0.2 at a scale of 0.5 is kept as 0.1.
    // isAxisGroupMoving and getGroupSetpointVelocities read these values.
    for (std::size_t i = 0; i < kAxisCount; ++i) setpointVelocities[i] = block[6 + i] * timeScale;
  }
  double positions[6] = {};
  // The bus gets the positions of the executive's system state, not those in the cycle block, and
  // gets them in the stopped state too. Slots without an axis are sent as zero.
  getAxisPositions(positions);
  bus_->activeImpl().setTargetPositions(positions);
}

// ---- kit joint motions, desired positions, servo target ------------------------------

void ActinAxisGroupsModule::startGroupSpeedMotion(const std::string& group, std::span<const double> speeds,
                                                  double acceleration) {
  // Sets the kit's motion up without moving anything; stepGroupSpeedMotion moves the axes. The
  // speeds come in group order and are converted to link order for the kit.
  ACTIN_REQUIRE_VALID(*impl_);
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  const std::uint32_t n = getGroupAxisCount(group);
  if (speeds.size() != n)
    ACTIN_RAISE_USER(rex::axisGroupListSizeException(std::to_string(speeds.size()), std::to_string(n)));
  const std::int32_t m = groupManipulatorIndex(group);
  std::vector<double> kit(speeds.size(), 0.0);
  writeGroupValues(group, speeds, kit);
  // The index is set at each start, because the motion object lives in the group entry and keeps
  // its settings between uses.
  entry.speedMotion.setManipulatorIndex(m);
  entry.speedMotion.setParameters(kit, acceleration, 1e-6, true);
}

std::uint32_t ActinAxisGroupsModule::stepGroupSpeedMotion(const std::string& group, double dt) {
  ACTIN_REQUIRE_VALID(*impl_);
  // Setting the kind at each step makes the next commitCycle keep the stored time scale, so this
  // has to be called before the commit of the same cycle.
  activeMotionKind = 2;
  return findAxisGroupEntry(group).speedMotion.step(*impl_->executive, dt);
}

std::int32_t ActinAxisGroupsModule::getGroupSpeedMotionWord(const std::string& group) const {
  ACTIN_REQUIRE_VALID(*impl_);
  return static_cast<std::int32_t>(findAxisGroupEntry(group).speedMotion.state());
}

void ActinAxisGroupsModule::startGroupMoveDirect(const std::string& group, std::span<const double> positions,
                                                 double first, double second) {
  ACTIN_REQUIRE_VALID(*impl_);
  // Like startGroupSpeedMotion, this prepares the goal and leaves the motion to the step method.
  // The positions come in group order, one for each axis.
  AxisGroupEntry& entry = findAxisGroupEntry(group);
  const std::uint32_t n = getGroupAxisCount(group);
  if (positions.size() != n)
    ACTIN_RAISE_USER(rex::axisGroupListSizeException(std::to_string(positions.size()), std::to_string(n)));
  const std::int32_t m = groupManipulatorIndex(group);
  std::vector<double> kit(positions.size(), 0.0);
  writeGroupValues(group, positions, kit);
  entry.moveDirectMotion.setManipulatorIndex(m);
  // The kit takes the two values in the reverse order.
  entry.moveDirectMotion.setGoal(kit, second, first, 0.0, 0.0, true);
}

std::uint32_t ActinAxisGroupsModule::stepGroupMoveDirect(const std::string& group, double dt) {
  ACTIN_REQUIRE_VALID(*impl_);
  // As with the speed motion, each step marks the group's motion as one that follows the time
  // scale.
  activeMotionKind = 2;
  return findAxisGroupEntry(group).moveDirectMotion.step(*impl_->executive, dt);
}

std::int32_t ActinAxisGroupsModule::getGroupMoveDirectWord(const std::string& group) const {
  ACTIN_REQUIRE_VALID(*impl_);
  return static_cast<std::int32_t>(findAxisGroupEntry(group).moveDirectMotion.state());
}

// Switches the group's manipulator to the same joint control mode that addAxis sets. It has to
// precede the desired positions, as applyStopRampStep does it. The result is true whenever it
// returns, since a failure raises.
bool ActinAxisGroupsModule::prepareGroupForJointControl(const std::string& group) {
  ACTIN_REQUIRE_VALID(*impl_);
  const std::int32_t m = groupManipulatorIndex(group);
  if (!impl_->executive->setActiveEndEffectorSet(m, -1))
    ACTIN_RAISE(*impl_, internal::SetActiveEndEffectorSetFailedException(group, static_cast<std::uint32_t>(-1)));
  if (!impl_->executive->setControlMode(m, -1, 0, 2))
    ACTIN_RAISE(*impl_, internal::ControlModeSetException(group, static_cast<std::uint32_t>(-1), 0));
  return true;
}

void ActinAxisGroupsModule::setGroupDesiredPositions(const std::string& group, std::span<const double> positions,
                                                     bool followTimeScale) {
  setGroupDesiredPositionsAt(group, positions.data(), positions.size(), followTimeScale);
}

// Takes a pointer and a count so that fixed vectors and spans can be passed without a copy.
// Positions are in group order. It changes the kit's desired placement but not the cycle block,
// which setGroupCommand fills.
void ActinAxisGroupsModule::setGroupDesiredPositionsAt(const std::string& group, const double* positions,
                                                       std::size_t count, bool followTimeScale) {
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  const std::int32_t m = groupManipulatorIndex(group);
  // Reused every cycle of the thread: no allocation once sized.
  thread_local EcManipulatorEndEffectorPlacement placement{{EcEndEffectorPlacement{}}};
  placement.placements.resize(1);
  // Also resizes the joints to `count`, so a placement left over from a larger group on this
  // thread does not leave extra values behind.
  writeGroupValues(group, std::span<const double>(positions, count), placement.placements[0].joints);
  // Decides how commitCycle treats the time scale: 2 keeps the stored one, 1 returns to full
  // scale.
  activeMotionKind = followTimeScale ? 2 : 1;
  if (!impl_->executive->setDesiredPlacement(m, -1, 0, placement))
    ACTIN_RAISE(*impl_, internal::SetDesiredPlacementFailedException(group, static_cast<std::uint32_t>(-1), 0));
}

bool ActinAxisGroupsModule::isServoTargetSet(const std::string& group) const {
  return findAxisGroupEntry(group).servoTargetSet;
}

// The flag and the target values are set separately. unlockAxisGroup clears the flag and leaves
// the values, so the values count only while the flag is true.
void ActinAxisGroupsModule::setServoTargetSet(const std::string& group, bool value) {
  findAxisGroupEntry(group).servoTargetSet = value;
}

const AxisValues& ActinAxisGroupsModule::getServoTarget(const std::string& group) const {
  return findAxisGroupEntry(group).servoTarget;
}

// Does not set the flag; a caller that wants the target to count calls setServoTargetSet as well.
void ActinAxisGroupsModule::setServoTarget(const std::string& group, const AxisValues& values) {
  findAxisGroupEntry(group).servoTarget = values;
}

// ---- time scale and the system file ---------------------------------------------------

void ActinAxisGroupsModule::setTimeScale(double scale) { impl_->timeScale = scale; }

double ActinAxisGroupsModule::getExecutiveTimeScale() const {
  // Without a model (start-up tolerates one that failed to set up) the arm
  // moves at full scale.
  return impl_->executive ? impl_->executive->getTimeScale() : 1.0;
}

std::error_code ActinAxisGroupsModule::saveSystemXml(const std::string& file) const {
  // Nothing to write without a model.
  if (!impl_->executive) return std::make_error_code(std::errc::no_such_device);
  return EcXmlSerializationUtils::writeToFile(file, "systemControlExecutive", "8.2.0", impl_->executive->executive());
}

// ---- positions and velocities --------------------------------------------------------

std::vector<double> ActinAxisGroupsModule::groupStateValues(const std::string& group, bool velocities) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  const std::int32_t m = groupManipulatorIndex(group);
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  // The bound is taken from the list that is read, since positions and velocities are held in
  // separate lists of the state.
  const std::size_t count = velocities ? state.velocityStates.size() : state.positionStates.size();
  if (static_cast<std::size_t>(m) >= count)
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(count)));
  const std::vector<double>& kit = velocities ? state.velocityStates[static_cast<std::size_t>(m)].jointVelocities
                                              : state.positionStates[static_cast<std::size_t>(m)].jointPositions;
  // Sized by the kit's joints and filled from the front in group order, with zero in places that
  // no axis fills.
  std::vector<double> result(kit.size(), 0.0);
  readGroupValues(group, kit, result);
  return result;
}

std::vector<double> ActinAxisGroupsModule::getGroupJointPositions(const std::string& group) const {
  return groupStateValues(group, false);
}

std::vector<double> ActinAxisGroupsModule::getGroupJointVelocities(const std::string& group) const {
  return groupStateValues(group, true);
}

// Reads the measured position from the bus, while getGroupJointPositions reads the model. The two
// differ by the following error while the drive moves.
double ActinAxisGroupsModule::getAxisActualPosition(const std::string& axis) const {
  const std::uint32_t index = getAxisIndex(axis);
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
  if (!live[index]) ACTIN_RAISE_USER(rex::axisPositionNotLiveException(axis));
  double actual[6] = {};
  bus_->activeImpl().getActualPositions(actual);
  return actual[index];
}

// Tells the model where an axis stands; it does not move the drive. An axis that is not live may
// be set freely, a live one only with `allowLive` and with its drive not enabled, because an
// enabled drive would run to the new target position.
void ActinAxisGroupsModule::setAxisPosition(const std::string& axis, double position, bool allowLive) {
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  // Copied, because getAxisLimits returns a per-thread value that the next call overwrites. A
  // position on a limit is accepted.
  const AxisLimits limits = getAxisLimits(axis);
  if (position < limits.minPosition || position > limits.maxPosition)
    ACTIN_RAISE_USER(rex::axisPositionOutOfRangeException(axis, limits.minPosition, limits.maxPosition));
  const std::string group = impl_->getAxisGroupNameOfAxis(axis);
  if (isAxisGroupLocked(group)) ACTIN_RAISE_USER(rex::axisGroupLockedException(group));
  const std::uint32_t index = getAxisIndex(axis);
  bool live[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
  if (live[index]) {
    if (!allowLive) ACTIN_RAISE_USER(rex::axisPositionUnsettableException(axis));
    std::uint32_t motion[6] = {};
    bus_->activeImpl().getMotionStatusWords(motion);
    if (operationEnabled(motion[index])) ACTIN_RAISE_USER(rex::axisIsEnabledInExternalAxesBusException(axis));
  }
  const std::int32_t m = groupManipulatorIndex(group);
  const std::int32_t link = impl_->executive->findLink(m, axis);
  if (link == EcIndividualManipulator::kUnknownLink) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(axis, group));
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  if (static_cast<std::size_t>(m) >= state.positionStates.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(state.positionStates.size())));
  // The whole joint vector is copied and one element replaced, so the other axes of the group stay
  // where they are.
  std::vector<double> joints = state.positionStates[static_cast<std::size_t>(m)].jointPositions;
  if (link < 0 || static_cast<std::size_t>(link) >= joints.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(link),
                                                        static_cast<std::uint32_t>(joints.size())));
  joints[static_cast<std::size_t>(link)] = position;
  if (!impl_->executive->setPositionState(m, &joints, nullptr))
    ACTIN_RAISE(*impl_, internal::PositionStateSetException(group));
  // Without this the controller would pull the axis back in the next cycle.
  holdGroupControllerAt(m, joints);
  impl_->axes[index].positionStatus = kAxisPositionDefined;
  // Marks the axis as already seen live. Otherwise, if its drive is enabled before the next
  // updateFromBus, that method would take it for newly live and turn the defined position into a
  // pending one.
  if (live[index] && allowLive) axisWasLive[index] = true;
}

void ActinAxisGroupsModule::holdGroupControllerAt(std::int32_t manipulator, const std::vector<double>& joints) {
  // Every cycle computes the group's next state from its position
  // controller's desired joints: a position that is set must become them
  // too, or the next cycle puts the axes back where the controller held them.
  EcPositionController* controller = impl_->executive->executive().positionControlSystem().controller(manipulator);
  // A controller whose joint count differs is left alone, since replacing its joints would change
  // the size it works with.
  if (controller != nullptr && controller->positionState.jointPositions.size() == joints.size())
    controller->positionState.jointPositions = joints;
}

// Sets all positions of a group at once. Each axis is checked before the first change, so one
// refused value leaves the whole group as it was. Unlike setAxisPosition, this has no way to set a
// live axis.
void ActinAxisGroupsModule::setGroupPositions(const std::string& group, std::span<const double> positions) {
  const std::vector<std::string> names = getAxisNames(group);
  if (names.size() != positions.size())
    throw rex::axisGroupListSizeException(std::to_string(positions.size()), std::to_string(names.size()));
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  // The given values would be ambiguous with offsets in force, as they could be meant with or
  // without them, so the group is refused.
  if (getPositionOffsets(group)) ACTIN_RAISE_USER(rex::axisGroupHasPositionOffsetsDefinedException(group));
  if (isAxisGroupMoving(group)) ACTIN_RAISE_USER(rex::axisGroupInMotionException(group));
  if (isAxisGroupLocked(group)) ACTIN_RAISE_USER(rex::axisGroupLockedException(group));
  bool live[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  for (const std::string& name : names) {
    const std::uint32_t place = getAxisIndexInGroup(name);
    if (place >= positions.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(place, static_cast<std::uint32_t>(positions.size())));
    // The value is taken by the axis's place in the group, not by its index: for axes at 1 and 4,
    // the axis at 4 uses positions[1].
    const double value = positions[place];
    const AxisLimits limits = getAxisLimits(name);
    if (value < limits.minPosition || value > limits.maxPosition)
      ACTIN_RAISE_USER(rex::axisPositionOutOfRangeException(name, limits.minPosition, limits.maxPosition));
    const std::uint32_t index = getAxisIndex(name);
    if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
    if (live[index]) ACTIN_RAISE_USER(rex::axisPositionUnsettableException(name));
  }
  const std::int32_t m = groupManipulatorIndex(group);
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  if (static_cast<std::size_t>(m) >= state.positionStates.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(state.positionStates.size())));
  std::vector<double> joints = state.positionStates[static_cast<std::size_t>(m)].jointPositions;
  // Converts to link order and fits the vector to the group's size, so each value copied from the
  // state is replaced.
  writeGroupValues(group, positions, joints);
  if (!impl_->executive->setPositionState(m, &joints, nullptr))
    ACTIN_RAISE(*impl_, internal::PositionStateSetException(group));
  // The controller takes the new joints before the refresh, so the model and the controller agree
  // by the next cycle.
  holdGroupControllerAt(m, joints);
  impl_->refreshExecutiveState();
  for (AxisEntry& e : impl_->axes)
    if (e.inUse && e.groupName == group) e.positionStatus = kAxisPositionDefined;
}

std::string ActinAxisGroupsModule::findEnabledAxisOfGroup(const std::string& group) const {
  const std::vector<std::string> names = getAxisNames(group);
  if (!bus_->isEnabled()) ACTIN_RAISE_USER(rex::externalAxesBusNotEnabledException());
  bool live[6] = {};
  std::uint32_t motion[6] = {};
  bus_->activeImpl().getLiveAxes(live);
  bus_->activeImpl().getMotionStatusWords(motion);
  for (const std::string& name : names) {
    const std::uint32_t index = getAxisIndex(name);
    if (index >= kAxes) ACTIN_RAISE(*impl_, internal::InvalidIndexException(index, kAxes));
    if (live[index] && operationEnabled(motion[index])) return name;
  }
  // An empty string means that no axis of the group is enabled; setAllAxisPositions tests for
  // that.
  return {};
}

// Takes one value per axis index, including the slots without an axis, whose values are ignored.
// Note that this is not group order.
void ActinAxisGroupsModule::setAllAxisPositions(const std::vector<double>& positions) {
  if (positions.size() != kAxisCount) throw rex::typeNotListSizeException(static_cast<std::int32_t>(kAxisCount));
  // Looks through all groups for an enabled axis first, so that this reason to refuse shows up
  // before a position changes. The other checks are made group by group in the second loop, so a
  // raise there leaves the groups before it already set.
  for (const AxisGroupEntry& entry : impl_->axisGroups) {
    const std::string enabled = findEnabledAxisOfGroup(entry.name);
    if (!enabled.empty()) ACTIN_RAISE_USER(rex::axisIsEnabledInExternalAxesBusException(enabled));
  }
  const std::vector<std::string> groups = getAxisGroupNames();
  for (const std::string& group : groups) {
    std::vector<double> values;
    // Picks the group's values in ascending index. For {0, 10, 20, 30, 0, 0} and a group with axes
    // 1 and 3, this gives {10, 30}.
    for (std::uint32_t i : getAxisIndices(group)) values.push_back(positions[i]);
    setGroupPositions(group, values);
  }
}

namespace {

// Visits every link of every group's manipulator with its axis index and
// the manipulator's joint value from `states`.
template <class States, class Values, class Visit>
void forEachAxisValue(const ActinWrapper::Impl& impl, const States& states, Values values, Visit visit) {
  // Walks each group in link order and finds the axis index through the link's name, so no
  // conversion to group order is needed. The visits are not in ascending axis index.
  for (const AxisGroupEntry& entry : impl.axisGroups) {
    const EcIndividualManipulator* m = impl.stated().manipulatorByName(entry.name);
    if (m == nullptr) ACTIN_RAISE(impl, internal::ManipNotFoundException(entry.name));
    std::int32_t mi = -1;
    if (!impl.executive->findManipulatorIndex(entry.name, mi))
      ACTIN_RAISE(impl, internal::ManipNotFoundException(entry.name));
    if (static_cast<std::size_t>(mi) >= states.size())
      ACTIN_RAISE(impl, internal::InvalidIndexException(static_cast<std::uint32_t>(mi),
                                                        static_cast<std::uint32_t>(states.size())));
    // `values` is a pointer to a member, which lets the same loop read joint positions from
    // position states and joint velocities from velocity states.
    const std::vector<double>& joints = states[static_cast<std::size_t>(mi)].*values;
    for (std::uint32_t j = 0; j < m->jointCount(); ++j) {
      // Joint j of the kit is link j, whose identifier is the axis name that addAxis gave it.
      const std::uint32_t i = impl.getAxisIndex(m->link(static_cast<std::int32_t>(j))->identifier);
      if (j >= joints.size())
        ACTIN_RAISE(impl, internal::InvalidIndexException(j, static_cast<std::uint32_t>(joints.size())));
      if (i >= kAxes) ACTIN_RAISE(impl, internal::InvalidIndexException(i, kAxes));
      visit(i, joints[j]);
    }
  }
}

}  // namespace

void ActinAxisGroupsModule::getAxisPositions(double positions[6]) const {
  ACTIN_REQUIRE_VALID(*impl_);
  // Zeroed first, because the visit reaches only existing axes; a free slot therefore reads 0.
  std::fill(positions, positions + 6, 0.0);
  forEachAxisValue(*impl_, impl_->executive->systemState().positionStates, &EcPositionState::jointPositions,
                   [&](std::uint32_t i, double q) { positions[i] = q; });
}

std::uint32_t ActinAxisGroupsModule::getAxisPositionsAndLimits(double positions[6], double minimums[6],
                                                               double maximums[6]) const {
  ACTIN_REQUIRE_VALID(*impl_);
  std::fill(minimums, minimums + 6, 0.0);
  std::fill(maximums, maximums + 6, 0.0);
  getAxisPositions(positions);
  // A free slot keeps 0 for position and both limits. The return value is the number of axes in
  // use, which need not be the first slots.
  for (std::size_t i = 0; i < kAxisCount; ++i)
    if (impl_->axes[i].inUse) {
      minimums[i] = impl_->axes[i].minPosition;
      maximums[i] = impl_->axes[i].maxPosition;
    }
  return getAxisCount();
}

std::uint32_t ActinAxisGroupsModule::getAxisVelocities(double velocities[6]) const {
  std::fill(velocities, velocities + 6, 0.0);
  // A model that was never set up has no groups.
  if (!impl_->executive) return 0;
  std::uint32_t joints = 0;
  forEachAxisValue(*impl_, impl_->executive->systemState().velocityStates, &EcVelocityState::jointVelocities,
                   [&](std::uint32_t i, double v) {
                     velocities[i] = v;
                     ++joints;
                   });
  // The model's velocities are those at full scale, so they are multiplied by the time scale to
  // give the real speed: 0.2 at a scale of 0.5 is reported as 0.1.
  for (std::size_t i = 0; i < kAxisCount; ++i) velocities[i] *= impl_->timeScale;
  return joints;
}

std::uint32_t ActinAxisGroupsModule::getAxisVelocitiesAndLimits(double velocities[6],
                                                                double maxVelocities[6]) const {
  const std::uint32_t joints = getAxisVelocities(velocities);
  // The limits are not scaled, so a slowed motion is compared with the full limit of the axis.
  for (std::size_t i = 0; i < kAxisCount; ++i)
    maxVelocities[i] = impl_->axes[i].inUse ? impl_->axes[i].maxVelocity : 0.0;
  return joints;
}

// ---- carried objects --------------------------------------------------------------------

math::Transform3d ActinAxisGroupsModule::getAxisPoseAtPositions(const std::string& axis,
                                                                std::span<const double> positions) {
  // Answers where an axis would be at the given positions of its group without changing the model:
  // the forward kinematics run on a copy of the state. getPoseFromAxisGroupPositions uses the
  // result as a world pose.
  const std::string group = impl_->getAxisGroupNameOfAxis(axis);
  const std::uint32_t n = getGroupAxisCount(group);
  if (positions.size() != n)
    throw internal::GroupLengthMismatchException(group, n, static_cast<std::uint32_t>(positions.size()));
  const std::int32_t m = groupManipulatorIndex(group);
  const std::int32_t link = impl_->executive->findLink(m, axis);
  if (link == EcIndividualManipulator::kUnknownLink) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(group, axis));
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  if (static_cast<std::size_t>(m) >= state.positionStates.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(state.positionStates.size())));
  // Reused per thread, so that repeated calls do not allocate once the vector is sized. The
  // assignment refreshes the rest of the position state before the joints are replaced.
  thread_local EcPositionState ps;
  ps = state.positionStates[static_cast<std::size_t>(m)];
  ps.jointPositions.resize(positions.size());
  writeGroupValues(group, positions, ps.jointPositions);
  EcCoordinateSystemTransformation frame;
  if (!impl_->executive->primaryFrame(m, link, ps, frame))
    ACTIN_RAISE(*impl_, internal::PrimaryFrameCalculationException(group, axis));
  return frame.toTransform3d();
}

// Tells whether moving `a` also moves `b`. An axis counts as upstream of itself, and axes of
// different groups are independent. In a chain A, B, C from the base, A is upstream of C but C is
// not upstream of A.
bool ActinAxisGroupsModule::isAxisUpstreamOf(const std::string& a, const std::string& b) const {
  const std::string& group = impl_->getAxisGroupNameOfAxis(a);
  if (group != impl_->getAxisGroupNameOfAxis(b)) return false;
  if (a == b) return true;
  const EcIndividualManipulator* m = impl_->stated().manipulatorByName(group);
  if (m == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(group));
  const EcManipulatorLink* link = m->link(m->linkIndex(b));
  // With six axes at most, a chain has no more than five parents above its last axis, so five
  // steps reach the base. The bound also ends the walk if the links formed a loop.
  for (int level = 0; level < 5 && link != nullptr; ++level) {
    link = link->parentIndex == EcIndividualManipulator::kUnknownLink ? nullptr : m->link(link->parentIndex);
    if (link != nullptr && link->identifier == a) return true;
  }
  return false;
}

// Finds the nearest axis that moves `object`, or an empty optional if none does. An axis carries
// itself. Groups and the world are carried by nothing, so they are answered without a walk.
std::optional<std::string> ActinAxisGroupsModule::getCarryingAxis(const std::string& object) const {
  ACTIN_REQUIRE_VALID(*impl_);
  if (impl_->hasAxis(object)) return object;
  if (impl_->hasAxisGroup(object) || object == kWorld) return std::nullopt;
  if (!impl_->isFrame(object))
    ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::FrameGroupOrAxis, object));
  std::int32_t current = impl_->requireManipulatorIndex(object, __FILE__, __LINE__);
  const EcManipulatorAttachmentMap& map = impl_->stated().attachmentMap();
  for (int level = 0; level < 50; ++level) {
    // Climbs from manipulator to manipulator. A frame on a frame on an axis takes two steps: the
    // first parent's link label is not an axis, the second one's is. The limit of 50 levels keeps
    // the walk finite.
    const auto node = map.node(current);
    if (!node || node->parentIndex < 0) return std::nullopt;
    if (impl_->hasAxis(node->parentLinkLabel)) return node->parentLinkLabel;
    current = node->parentIndex;
  }
  return std::nullopt;
}

// Gives the world velocity of an object caused by the axes, for the states passed in, which are
// indexed by manipulator. The velocity of the carrying axis's link is computed first and then
// moved to the object's origin. An object without a carrier has zero velocity.
math::Vector6d ActinAxisGroupsModule::getVelocityFromAxisMotionInWorld(
    const std::string& object, const std::vector<EcVelocityState>& velocities,
    const std::vector<EcPositionState>& positions) const {
  if (object == kWorld || impl_->hasAxisGroup(object)) return math::Vector6d();
  // These two names are refused with an exception, so callers that need them go through the
  // carrying axis, as getMotionFromAxisMotion does for its object.
  if (object == kFlange || object == kTcp)
    throw internal::NotImplementedException(
        "getVelocityFromAxisMotionInWorld currently isn't implemented for the robot FLANGE or TCP");
  const std::optional<std::string> carrier = getCarryingAxis(object);
  if (!carrier) return math::Vector6d();
  const auto [m, l] = impl_->resolveAttachPoint(*carrier);
  if (m == -1) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::FrameGroupOrAxis, object));
  const EcIndividualManipulator* manipulator = impl_->stated().manipulator(m);
  if (manipulator == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(m));
  if (manipulator->link(l) == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(m, l));
  const auto k = static_cast<std::size_t>(m);
  if (k >= velocities.size() || k >= positions.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(velocities.size())));
  EcGeneralVelocity v;
  impl_->stated().linkVelocity(m, l, positions[k], velocities[k], v);
  const math::Vector6d twist = twistOf(v);
  // For the axis itself the link velocity is already the answer, so the two pose lookups are
  // saved.
  if (object == *carrier) return twist;
  // The object is fixed to its carrier, so its own twist is zero and the carrier's rotation adds
  // the lever term. The poses come from the model's present state, not from `positions`.
  return transferTwist(impl_->getRelativePose(*carrier, kWorld, kWorld), twist,
                       impl_->getRelativePose(object, kWorld, kWorld), math::Vector6d());
}

// Follows getVelocityFromAxisMotionInWorld up to the link velocity, then takes that velocity's
// rate of change and moves it to the object's origin. The result is for the scaled motion.
math::Vector6d ActinAxisGroupsModule::getAccelerationFromAxisMotionInWorld(
    const std::string& object, const std::vector<EcVelocityState>& velocities,
    const std::vector<EcPositionState>& positions, double scale) const {
  if (object == kWorld || impl_->hasAxisGroup(object)) return math::Vector6d();
  if (object == kFlange || object == kTcp)
    throw internal::NotImplementedException(
        "getAccelerationFromAxisMotionInWorld currently isn't implemented for the robot FLANGE or TCP");
  const std::optional<std::string> carrier = getCarryingAxis(object);
  if (!carrier) return math::Vector6d();
  const auto [m, l] = impl_->resolveAttachPoint(*carrier);
  if (m == -1) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::FrameGroupOrAxis, object));
  const EcIndividualManipulator* manipulator = impl_->stated().manipulator(m);
  if (manipulator == nullptr) ACTIN_RAISE(*impl_, internal::ManipNotFoundException(m));
  if (manipulator->link(l) == nullptr) ACTIN_RAISE(*impl_, internal::LinkNotFoundException(m, l));
  const auto k = static_cast<std::size_t>(m);
  if (k >= velocities.size() || k >= positions.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(velocities.size())));
  EcGeneralVelocity v;
  impl_->stated().linkVelocity(m, l, positions[k], velocities[k], v);
  // Scaled before the rate is computed, so the velocity change and the centripetal term below both
  // refer to the real, scaled speed. Scaling the result afterwards would be wrong, as the
  // centripetal term grows with the square of the speed.
  v.linear = v.linear * scale;
  v.angular = v.angular * scale;
  const EcGeneralVelocity rate = impl_->executive->velocityChangeRate(m, l, v);
  const math::Vector3d a = toVector(rate.linear);
  const math::Vector3d alpha = toVector(rate.angular);
  if (object == *carrier) return join(a, alpha);
  const math::Vector3d omega = toVector(v.angular);
  const math::Vector3d r = impl_->getRelativePose(object, kWorld, kWorld).translation -
                           impl_->getRelativePose(*carrier, kWorld, kWorld).translation;
  // The rigid-body rule: tangential part alpha × r plus centripetal part. With omega = 2 about z
  // and r = (0.5, 0, 0), omega × r is (0, 1, 0) and the last term is (-2, 0, 0), pointing to the
  // axis of rotation.
  return join(a + cross(alpha, r) + cross(omega, cross(omega, r)), alpha);
}

// Builds the states as this cycle commands them: a copy of the model's state in which the groups'
// joints are replaced by the values in the target. Manipulators that are not axis groups keep the
// model's values.
void ActinAxisGroupsModule::commandedStates(const runtime::IComputedTarget& target,
                                            std::vector<EcVelocityState>& velocities,
                                            std::vector<EcPositionState>& positions) const {
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  velocities = state.velocityStates;
  positions = state.positionStates;
  for (const AxisGroupEntry& entry : impl_->axisGroups) {
    const AxisValues v = getGroupCommandedVelocities(target, entry.name);
    const AxisValues p = getGroupCommandedPositions(target, entry.name);
    const std::int32_t m = groupManipulatorIndex(entry.name);
    const auto k = static_cast<std::size_t>(m);
    if (k >= velocities.size() || k >= positions.size())
      ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                          static_cast<std::uint32_t>(velocities.size())));
    writeGroupValues(entry.name, v, velocities[k].jointVelocities);
    writeGroupValues(entry.name, p, positions[k].jointPositions);
  }
}

// Turns a world twist into the motion seen from `frame`, expressed in the axes of that frame.
// `objectTwist` must be unscaled; the scale is applied once, at the end.
math::Vector6d ActinAxisGroupsModule::relativeMotion(const std::string& object, const std::string& frame,
                                                     const math::Vector6d& objectTwist,
                                                     const std::vector<EcVelocityState>& velocities,
                                                     const std::vector<EcPositionState>& positions,
                                                     double scale) const {
  // The world does not move or turn, so only the scale is left to apply.
  if (frame == kWorld) return objectTwist * scale;
  const math::Vector6d frameTwist = getVelocityFromAxisMotionInWorld(frame, velocities, positions);
  const math::Transform3d objectPose = impl_->getRelativePose(object, kWorld, kWorld);
  const math::Transform3d framePose = impl_->getRelativePose(frame, kWorld, kWorld);
  const math::Vector3d r = objectPose.translation - framePose.translation;
  // Subtracts the velocity that a point fixed to the frame would have at the object's place. For a
  // frame turning at 2 about z and an object riding on it at r = (0.5, 0, 0), the object's (0, 1,
  // 0) minus the same value gives zero.
  const math::Vector3d linear =
      linearOf(objectTwist) - linearOf(frameTwist) - cross(angularOf(frameTwist), r);
  const math::Vector3d angular = angularOf(objectTwist) - angularOf(frameTwist);
  return join(rotateInverse(framePose, linear), rotateInverse(framePose, angular)) * scale;
}

math::Vector6d ActinAxisGroupsModule::getVelocityFromAxisMotion(const runtime::IComputedTarget& target,
                                                                const std::string& object, const std::string& frame,
                                                                double scale) {
  ACTIN_REQUIRE_VALID(*impl_);
  // Per-thread copies of the states, reused: no allocation once sized.
  thread_local std::vector<EcVelocityState> velocities;
  thread_local std::vector<EcPositionState> positions;
  // The object and the frame are evaluated with the same commanded states, so common motion
  // cancels exactly in relativeMotion.
  commandedStates(target, velocities, positions);
  const math::Vector6d objectTwist = getVelocityFromAxisMotionInWorld(object, velocities, positions);
  return relativeMotion(object, frame, objectTwist, velocities, positions, scale);
}

// Like getVelocityFromAxisMotion, but for a trial velocity of one group given in group order,
// without a target. The other groups enter with the velocities of the model's present state.
math::Vector6d ActinAxisGroupsModule::getMotionFromAxisMotion(const std::string& object, const std::string& frame,
                                                              const std::string& group,
                                                              std::span<const double> groupVelocities, double scale) {
  ACTIN_REQUIRE_VALID(*impl_);
  thread_local std::vector<EcVelocityState> velocities;
  thread_local std::vector<EcPositionState> positions;
  const EcManipulatorSystemState& state = impl_->executive->systemState();
  velocities = state.velocityStates;
  positions = state.positionStates;
  thread_local std::vector<double> kit;
  writeGroupValues(group, groupVelocities, kit);
  const std::int32_t m = groupManipulatorIndex(group);
  if (static_cast<std::size_t>(m) >= velocities.size())
    ACTIN_RAISE(*impl_, internal::InvalidIndexException(static_cast<std::uint32_t>(m),
                                                        static_cast<std::uint32_t>(velocities.size())));
  // Replaces this group's velocities in the per-thread copy; the model itself is not changed.
  velocities[static_cast<std::size_t>(m)].jointVelocities = kit;
  math::Vector6d objectTwist;
  if (object != kWorld && !impl_->hasAxisGroup(object)) {
    // Works from the carrying axis instead of the object, which keeps the flange and the TCP
    // usable as `object`. When the object is the axis itself, r is zero and the transfer changes
    // nothing. Without a carrier the twist stays zero.
    if (const std::optional<std::string> carrier = getCarryingAxis(object))
      objectTwist = transferTwist(impl_->getRelativePose(*carrier, kWorld, kWorld),
                                  getVelocityFromAxisMotionInWorld(*carrier, velocities, positions),
                                  impl_->getRelativePose(object, kWorld, kWorld), math::Vector6d());
  }
  return relativeMotion(object, frame, objectTwist, velocities, positions, scale);
}

// Gives the acceleration an observer on `frame` sees, in that frame's axes. With the world as the
// frame, the object's own acceleration is returned directly.
math::Vector6d ActinAxisGroupsModule::getAccelerationFromAxisMotion(const runtime::IComputedTarget& target,
                                                                    const std::string& object,
                                                                    const std::string& frame, double scale) {
  ACTIN_REQUIRE_VALID(*impl_);
  thread_local std::vector<EcVelocityState> velocities;
  thread_local std::vector<EcPositionState> positions;
  commandedStates(target, velocities, positions);
  const math::Vector6d ao = getAccelerationFromAxisMotionInWorld(object, velocities, positions, scale);
  if (frame == kWorld) return ao;
  // The velocities are scaled here because the acceleration method applies the scale inside. The
  // terms below mix both, so they must refer to the same speed.
  const math::Vector6d vo = getVelocityFromAxisMotionInWorld(object, velocities, positions) * scale;
  const math::Vector6d vf = getVelocityFromAxisMotionInWorld(frame, velocities, positions) * scale;
  const math::Vector6d af = getAccelerationFromAxisMotionInWorld(frame, velocities, positions, scale);
  const math::Transform3d objectPose = impl_->getRelativePose(object, kWorld, kWorld);
  const math::Transform3d framePose = impl_->getRelativePose(frame, kWorld, kWorld);
  const math::Vector3d r = objectPose.translation - framePose.translation;
  const math::Vector3d wf = angularOf(vf);
  // The last term has a plus sign because the Coriolis term uses vo - vf instead of the velocity
  // relative to the turning frame; that counts the centripetal part twice, and one is added back.
  // For an object riding at r = (0.5, 0, 0) on a frame turning at 2, the x parts are -2 + 4 - 2 =
  // 0, as expected.
  const math::Vector3d linear = linearOf(ao) - linearOf(af) - cross(angularOf(af), r) -
                                cross(wf, linearOf(vo) - linearOf(vf)) * 2.0 + cross(wf, cross(wf, r));
  // The cross term comes from watching the object's spin from a turning frame. It vanishes when
  // both turn together or about the same direction.
  const math::Vector3d angular = angularOf(ao) - angularOf(af) - cross(wf, angularOf(vo) - wf);
  return join(rotateInverse(framePose, linear), rotateInverse(framePose, angular));
}

// Gives the pose of `object` relative to `reference` as it would be at trial positions of one
// group. The model is not changed, and other groups stay at their present positions.
math::Vector6d ActinAxisGroupsModule::getPoseFromAxisGroupPositions(const std::string& group,
                                                                    std::span<const double> positions,
                                                                    const std::string& object,
                                                                    const std::string& reference) {
  if (!impl_->hasAxisGroup(group)) ACTIN_RAISE_USER(exception::ObjectNotFoundException(ObjectType::AxisGroup, group));
  auto worldPose = [&](const std::string& name) {
    const std::optional<std::string> carrier = getCarryingAxis(name);
    // A name carried by an axis of this group is placed in two parts: the axis at the trial
    // positions, then the name's offset from that axis. The offset can be taken from the present
    // state because the axis does not move relative to what it carries directly.
    if (carrier && impl_->getAxisGroupNameOfAxis(*carrier) == group)
      return getAxisPoseAtPositions(*carrier, positions) * impl_->getRelativePose(name, *carrier, *carrier);
    return impl_->getRelativePose(name, kWorld, kWorld);
  };
  const math::Transform3d objectPose = worldPose(object);
  const math::Transform3d referencePose = worldPose(reference);
  // The inverse changes from world to reference. With the reference at x = 1 and the object at x =
  // 1.5, both unturned, the result is 0.5 in x.
  return (referencePose.inverse() * objectPose).toPose();
}

// Gives the acceleration of the robot's base, in base axes, when an external axis carries the
// robot. An empty result means that no axis carries the base or that the carrying axis's position
// is not defined, which differs from a base carried at constant speed.
std::optional<math::Vector3d> ActinAxisGroupsModule::getBaseAcceleration(const runtime::IComputedTarget& target,
                                                                         double scale) {
  ACTIN_REQUIRE_VALID(*impl_);
  const std::optional<std::string> carrier = getCarryingAxis(kBase);
  if (!carrier) return std::nullopt;
  // Without a defined position the pose of the base is not reliable, and neither is the
  // acceleration worked out from it.
  if (!isAxisPositionDefined(*carrier)) return std::nullopt;
  const math::Vector6d a = getAccelerationFromAxisMotion(target, kBase, kWorld, scale);
  const math::Transform3d worldInBase = impl_->getRelativePose(kWorld, kBase, kBase);
  // An acceleration is a direction and a size, not a point, so only the rotation from world to
  // base is applied and the translation is left out.
  return worldInBase.rotation * linearOf(a);
}

}  // namespace actin::modules
