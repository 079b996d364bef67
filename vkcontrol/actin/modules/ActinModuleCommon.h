#pragma once
// The shared core of a world model (actin::ActinWrapper::Impl): the kit
// executive with its modifier, the bookkeeping of named frames, axis groups
// and the six axis entries, the valid flag, the external-axes bus and the
// five modules that answer the wrapper's interfaces.
//
// The kit system always has 59 manipulators with fixed indices: 0 "base"
// (the arm), 1 "flange", 2 "tcp", 3 to 8 axis-group slots, 9 to 58 named-
// frame slots; a free slot is named "pl@c3h0ld3r" followed by its index.
//
// Every internal error raised here clears `valid` before it is logged and
// thrown (raise); from then on every operation that needs the kit model
// fails with InvalidSceException until the model is set up again. User
// errors (unknown, empty or reserved names ...) leave the model as it was.
//
// One thread at a time: the core takes no lock (see ActinWrapper.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "math/Transform3d.h"
#include "math/Vector6d.h"
#include "platform/actin/EcSystem.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/modules/ActinExecutiveModifier.h"
#include "vkcontrol/actin/modules/ActinModules.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"
#include "vkcontrol/trajectory/SingleAxisTargetVelProfile.h"

namespace runtime {
class Thread;
}

namespace actin {

// One of the six shared axis entries; its index is the axis index and its
// bus channel.
struct AxisEntry {
  bool inUse = false;
  std::string name;
  std::string groupName;
  // 0 undefined, 1 pending, anything else known.
  std::int32_t positionStatus = kAxisPositionUndefined;
  double minPosition = -1e300;
  double maxPosition = 1e300;
  double maxVelocity = 0.0;
  double maxAcceleration = 0.0;
};

// One axis group. A copy of the model carries over the name, the owner and
// the stop ramp's elapsed time; the group's motion state starts afresh.
struct AxisGroupEntry {
  AxisGroupEntry() = default;
  AxisGroupEntry(std::string groupName, const runtime::Thread* lockOwner = nullptr, double rampTime = 0.0)
      : name(std::move(groupName)), owner(lockOwner), stopRampTime(rampTime) {}

  std::string name;
  // The script thread that holds the group's lock, or null.
  const runtime::Thread* owner = nullptr;
  // Being brought to rest because nobody controls it.
  bool stopping = false;
  EcEndEffectorMotionSpeed speedMotion;
  EcEndEffectorMotionMoveDirect moveDirectMotion;
  bool servoTargetSet = false;
  AxisValues servoTarget;
  // Group order; absent when none are defined.
  std::optional<std::vector<double>> positionOffsets;
  // The stop ramp: its elapsed time, one profile per axis in group order and
  // the number in use (0: no ramp).
  double stopRampTime = 0.0;
  std::array<trajectory::SingleAxisTargetVelProfile, 6> stopRamp{};
  std::int32_t stopRampCount = 0;
};

inline constexpr std::size_t kMaxFrameCount = 50;
inline constexpr std::size_t kMaxAxisGroupCount = 6;
inline constexpr std::size_t kAxisCount = 6;
// The fixed plan of kit manipulator indices.
inline constexpr std::int32_t kBaseIndex = 0;
inline constexpr std::int32_t kFlangeIndex = 1;
inline constexpr std::int32_t kTcpIndex = 2;
inline constexpr std::int32_t kFirstAxisGroupSlot = 3;
inline constexpr std::int32_t kLastAxisGroupSlot = 8;
inline constexpr std::int32_t kFirstFrameSlot = 9;
inline constexpr std::int32_t kLastFrameSlot = 58;
inline constexpr std::int32_t kManipulatorCount = 59;
// Flange and tcp count as massless below this mass; user masses start here.
inline constexpr double kMasslessLimit = 2e-9;
inline constexpr double kMinimumMass = 1e-9;
// Two joint values are equal when they differ by at most this.
inline constexpr double kJointTolerance = 1e-16;
// The labels of the arm's six links.
inline constexpr const char* kArmLinkLabels[6] = {"Base", "Shoulder", "Elbow", "Wrist1", "Wrist2", "Wrist3"};

class ActinWrapper::Impl {
 public:
  Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  // ---- validity (raising) --------------------------------------------------
  // The model is present and no internal error invalidated it.
  bool isSceValid() const { return executive != nullptr && valid; }
  // Raises InvalidSceException unless isSceValid; `valid` is not touched.
  void requireValid(const char* file, int line) const;
  // An internal error: clears `valid`, logs the detail at kit level 4, throws.
  template <class E>
  [[noreturn]] void raise(E exception, const char* file, int line) const {
    valid = false;
    throwInternalException(std::move(exception), file, line);
  }
  // A user error: logs "EXCEPTION: ..." at kit level 1, throws.
  template <class E>
  [[noreturn]] static void raiseUser(E exception, const char* file, int line) {
    throwRuntimeException(std::move(exception), file, line);
  }

  // ---- copy and comparison -------------------------------------------------
  void copyFrom(const Impl& other);
  void adoptManipulators(const ActinExecutiveModifier& source);
  bool operator==(const Impl& other) const;
  // The modifier takes over the kit's current state and recomputes the
  // placements of attached manipulators.
  void refreshExecutiveState();

  // ---- set-up --------------------------------------------------------------
  void buildSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                   const std::string& configurationFolder);
  void addPlaceholderManipulators();
  void checkRobotModel();
  void buildRobotModel(const configuration::IJointConf& joints);
  void pullSystemState();
  void configureExecutive();
  void setSystemTime(double seconds);
  void updateTcp(const math::Transform3d& tcpOffset);
  void updateLinkKinematics(const kinematics::Links& links);

  // ---- system state --------------------------------------------------------
  math::Vector6d getRobotJointPositions() const;
  void setRobotJointPositions(const math::Vector6d& q);
  bool robotPositionsDiffer(const math::Vector6d& q) const;
  bool updateRobotJointPositionsAndRefresh(const math::Vector6d& q);
  bool isAttachedBelow(const std::string& ancestor, const std::string& object) const;
  bool isBelowFlange(const std::string& name) const;
  bool isManipulatorAncestor(std::int32_t ancestor, std::int32_t manipulator) const;

  // ---- names and slots -----------------------------------------------------
  bool hasFrame(const std::string& name) const;
  bool isFrame(const std::string& name) const;
  static bool isReservedName(const std::string& name);
  bool hasAxisGroup(const std::string& name) const;
  std::vector<AxisGroupEntry>::const_iterator findAxisGroup(const std::string& name) const;
  std::vector<AxisGroupEntry>::iterator findAxisGroup(const std::string& name);
  bool hasAxis(const std::string& name) const;
  std::uint32_t getAxisIndex(const std::string& name) const;
  const std::string& getAxisGroupNameOfAxis(const std::string& name) const;
  std::int32_t getAxisPositionStatus(const std::string& name) const;
  std::int32_t requireKnownObject(const std::string& name, const char* file, int line) const;
  void checkObjectExists(ObjectType kinds, const std::string& name, const char* file, int line) const;
  void checkNewObjectName(ObjectType kind, const std::string& name, const char* file, int line) const;
  std::string manipulatorName(std::int32_t index) const;
  void claimAxisGroupSlot(const std::string& name, const math::Transform3d& placement);
  void claimFrameSlot(const std::string& name, const math::Transform3d& placement);
  EcIndividualManipulator releaseManipulatorSlot(const std::string& name);

  // ---- poses and attachments -----------------------------------------------
  EcCoordinateSystemTransformation primaryFrameOfManipulator(const std::string& name) const;
  EcCoordinateSystemTransformation primaryFrameOfAxis(const std::string& axis) const;
  EcCoordinateSystemTransformation primaryFrameOf(const std::string& name) const;
  EcCoordinateSystemTransformation relativeTransform(const std::string& object, const std::string& reference,
                                                     const std::string& orientation) const;
  math::Transform3d getRelativePose(const std::string& object, const std::string& reference,
                                    const std::string& orientation) const;
  // `q` null: no joint positions given.
  math::Transform3d getRelativePoseAt(const math::Vector6d* q, const std::string& object,
                                      const std::string& reference, const std::string& orientation);
  math::Transform3d transformPose(const math::Transform3d& pose, const std::string& from,
                                  const std::string& to) const;
  math::Transform3d transformPoseAt(const math::Vector6d* q, const math::Transform3d& pose, const std::string& from,
                                    const std::string& to);
  std::string getFrameParent(const std::string& name) const;
  std::string attachmentParentName(const EcManipulatorAttachmentMap::Node& node) const;
  std::vector<std::string> getChildren(const std::string& name) const;
  std::vector<std::string> getChildrenOfAxisOrGroup(const std::string& name) const;
  std::pair<std::int32_t, std::int32_t> resolveAttachPoint(const std::string& name) const;
  MassProperties getMassProperties(const std::string& frame) const;
  // The kit's properties as a record, the inertia about the centre of mass.
  static MassProperties toMassProperties(const EcRigidBodyMassProperties& kit);
  void applyMassProperties(const MassProperties& record, EcRigidBodyMassProperties& holder, bool aboutCenter) const;

  // ---- helpers over the kit ------------------------------------------------
  // The manipulator index of a name, raising ManipNotFoundException.
  std::int32_t requireManipulatorIndex(const std::string& name, const char* file, int line) const;
  EcStatedSystem& stated() { return executive->executive().statedSystem(); }
  const EcStatedSystem& stated() const { return executive->executive().statedSystem(); }
  // The modifier's working state follows the kit's current state after a
  // change made on the stated system directly.
  void syncModifierState();
  // Applies the joint positions when given and different from the model's.
  void applyJointPositions(const math::Vector6d* q);

  // ---- members, in this order ----------------------------------------------
  EcManipulatorSystemState systemState;
  double timeScale = 1.0;
  // Sorted byte-wise, a shorter name before a longer one that begins with it.
  std::vector<std::string> frameNames;
  // Sorted by name, in the same order.
  std::vector<AxisGroupEntry> axisGroups;
  std::array<AxisEntry, kAxisCount> axes{};
  // Mutable: const queries that meet an internal error invalidate the model.
  mutable bool valid = false;
  std::unique_ptr<ActinExecutiveModifier> executive;
  ExternalAxesBus externalAxesBus;

  modules::ActinSetupModule setupModule;
  modules::ActinStateModule stateModule;
  modules::ActinFramesModule framesModule;
  modules::ActinAxisGroupsModule axisGroupsModule;
  modules::ActinMassPropsModule massPropsModule;
};

// Raising with the caller's source position.
#define ACTIN_RAISE(impl, exception) (impl).raise((exception), __FILE__, __LINE__)
#define ACTIN_RAISE_USER(exception) ::actin::ActinWrapper::Impl::raiseUser((exception), __FILE__, __LINE__)
#define ACTIN_REQUIRE_VALID(impl) (impl).requireValid(__FILE__, __LINE__)

}  // namespace actin
