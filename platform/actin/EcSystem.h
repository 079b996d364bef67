#pragma once
// The kit's stated system (manipulators, current state, attachments), its
// joint-mode position control with ideal tracking, the system control
// executive and the executive modifier the world model derives from.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/actin/EcManipulator.h"
#include "platform/actin/EcManipulatorAttachmentMap.h"
#include "platform/actin/EcState.h"

class EcStatedSystem {
 public:
  std::uint32_t count() const { return static_cast<std::uint32_t>(manipulators_.size()); }
  EcIndividualManipulator* manipulator(std::int32_t i);
  const EcIndividualManipulator* manipulator(std::int32_t i) const;
  const EcIndividualManipulator* manipulatorByName(const std::string& name) const;
  // The index of the manipulator with that name, or -1.
  std::int32_t manipulatorIndex(const std::string& name) const;

  // Appends a manipulator with its states; false when another manipulator
  // holds its name or the position state's joint count does not match.
  bool addManipulator(const EcIndividualManipulator& m, const EcPositionState& ps, const EcVelocityState& vs);
  // Both refuse a name that another manipulator holds.
  bool rename(std::int32_t i, const std::string& name);
  bool replaceManipulator(std::int32_t i, const EcIndividualManipulator& m, const EcPositionState& ps);
  bool replaceManipulator(std::int32_t i, const EcIndividualManipulator& m, const EcPositionState& ps,
                          const EcVelocityState& vs);

  bool setPositionState(std::int32_t i, const EcPositionState& ps);
  bool setVelocityState(std::int32_t i, const EcVelocityState& vs);
  const EcManipulatorAttachmentMap& attachmentMap() const { return attachments_; }
  // False when the map names a manipulator this system does not have.
  bool setAttachmentMap(const EcManipulatorAttachmentMap& map);
  EcManipulatorAttachmentMap& attachmentMapForEdit() { return attachments_; }

  bool replaceLinkKinematics(std::int32_t i, const std::string& linkId, const EcDenavitHartenberg& dh);
  bool replaceLinkMassProperties(std::int32_t i, std::int32_t link, const EcRigidBodyMassProperties& props);

  // World frame of a link (-2 the base link): the placement times the link
  // chain at the joint values of `ps`. False for a bad index.
  bool primaryFrame(std::int32_t i, std::int32_t link, const EcPositionState& ps,
                    EcCoordinateSystemTransformation& frame) const;
  // World twist of a link at the link frame's origin: the base twist carried
  // to the link plus each ancestor joint's contribution.
  bool linkVelocity(std::int32_t i, std::int32_t link, const EcPositionState& ps, const EcVelocityState& vs,
                    EcGeneralVelocity& velocity) const;
  // Frames and twists of every link of manipulator i.
  bool computeActiveState(std::int32_t i, const EcPositionState& ps, const EcVelocityState& vs,
                          EcManipulatorActiveState& active) const;

  // Sets the placement (and base twist) of every attached manipulator in
  // `state` from its parent's link, parents first.
  void updateAttachedPlacements(EcManipulatorSystemState& state) const;

  const EcManipulatorSystemState& currentState() const { return state_; }
  void setCurrentState(const EcManipulatorSystemState& state) { state_ = state; }
  // Gives every manipulator a state of the right shape, places the attached
  // ones, and fills the active state.
  void completeState(EcManipulatorSystemState& state, EcSystemActiveState& active) const;
  void setOneCountSetting(std::uint32_t n) { oneCountSetting_ = n; }
  std::uint32_t oneCountSetting() const { return oneCountSetting_; }

  bool operator==(const EcStatedSystem&) const = default;

 private:
  bool nameHeldByOther(std::int32_t i, const std::string& name) const;
  bool validIndex(std::int32_t i) const { return i >= 0 && static_cast<std::uint32_t>(i) < count(); }

  std::vector<EcIndividualManipulator> manipulators_;
  EcManipulatorSystemState state_;
  EcManipulatorAttachmentMap attachments_;
  std::uint32_t oneCountSetting_ = 0;
};

// ---- position control -----------------------------------------------------

struct EcEndEffectorPlacement {
  std::vector<double> joints;
  bool operator==(const EcEndEffectorPlacement&) const = default;
};

struct EcManipulatorEndEffectorPlacement {
  std::vector<EcEndEffectorPlacement> placements;
  bool operator==(const EcManipulatorEndEffectorPlacement&) const = default;
};

struct EcEndEffector {
  std::int32_t typeCode = 2;  // joint control
  bool operator==(const EcEndEffector&) const = default;
};

struct EcEndEffectorSet {
  std::vector<EcEndEffector> endEffectors{EcEndEffector{}};
  bool operator==(const EcEndEffectorSet&) const = default;
};

// Per-joint limits of one control description (joint order).
struct EcControlParameters {
  std::vector<double> velocityLimits;
  std::vector<double> accelerationLimits;
  std::vector<double> decelerationLimits;
  bool operator==(const EcControlParameters&) const = default;
};

struct EcControlDescription {
  EcControlParameters parameters;
  bool operator==(const EcControlDescription&) const = default;
};

struct EcVelocityController {
  std::int32_t activeEndEffectorSet = -1;
  std::vector<EcEndEffectorSet> endEffectorSets{EcEndEffectorSet{}};
  std::int32_t controlMode = 2;
  bool operator==(const EcVelocityController&) const = default;
};

class EcPositionController {
 public:
  // The boolean state accessor: true when created.
  bool active = true;
  EcPositionState positionState;
  EcManipulatorEndEffectorPlacement desiredPlacement{{EcEndEffectorPlacement{}}};
  EcVelocityController velocityController;
  std::vector<EcControlDescription> controlDescriptions{EcControlDescription{}};
  double timeStep = 0.002;

  // Resizes the desired joints and the stored placement to n, keeping the
  // current values (new joints are 0).
  void resizeToJoints(std::uint32_t n);

  bool operator==(const EcPositionController&) const = default;
};

class EcPositionControlSystem {
 public:
  // Null when manipulator i has no controller.
  EcPositionController* controller(std::int32_t i);
  const EcPositionController* controller(std::int32_t i) const;
  // Installs (or, with none, removes) the controller of manipulator i.
  bool setController(std::int32_t i, const std::optional<EcPositionController>& controller);
  bool enableController(std::int32_t i, bool enabled);
  // Set -1: the active end-effector set (the first while none is active).
  bool setControlMode(std::int32_t i, std::int32_t endEffectorSet, std::int32_t endEffector, std::int32_t mode);
  bool setActiveEndEffectorSet(std::int32_t i, std::int32_t set);
  // Joint mode: the placement's joints become the desired joint values and
  // the stored placement. False without a controller or for a wrong size.
  bool setDesiredPlacement(std::int32_t i, std::int32_t endEffectorSet, std::int32_t endEffector,
                           const EcManipulatorEndEffectorPlacement& placement, std::uint32_t jointCount);
  void reinitialiseActiveState(std::size_t count) { activeState.reinitialise(count); }
  // Ideal tracking: every active controller's desired joints become the
  // joint values, the velocities their difference quotient over the time
  // step; the time advances by one time step.
  void calculateState(EcManipulatorSystemState& state) const;
  void resize(std::size_t count) { controllers_.resize(count); }

  double timeStep = 0.002;
  bool fallbackFlag = false;
  EcSystemActiveState activeState;

  bool operator==(const EcPositionControlSystem&) const = default;

 private:
  std::vector<std::optional<EcPositionController>> controllers_;
};

// ---- executive ------------------------------------------------------------

class EcSystemControlExecutive {
 public:
  EcSystemControlExecutive() = default;
  // Every copy mode copies deeply.
  EcSystemControlExecutive(const EcSystemControlExecutive& other, int /*copyMode*/)
      : EcSystemControlExecutive(other) {}
  EcSystemControlExecutive(const EcSystemControlExecutive&) = default;
  EcSystemControlExecutive& operator=(const EcSystemControlExecutive&) = default;

  // Appends the manipulator with zero velocities; with a controller it gets
  // an active joint-mode controller holding its joint values. Returns the
  // index, or -1 when the stated system refuses it.
  std::int32_t addManipulator(const EcIndividualManipulator& m, const EcPositionState& ps, bool wantController);
  bool replaceManipulator(std::int32_t i, const EcIndividualManipulator& m, const EcPositionState& ps,
                          bool newController);
  // Adds a link below parentId; false when vmax <= 0 or amax <= 0, the
  // parent is unknown or the identifier is used. The joint vectors (states
  // and controller) grow by a zero.
  bool addLink(std::int32_t i, const std::string& parentId, const EcManipulatorLink& link, double vmax,
               double amax);

  EcStatedSystem& statedSystem() { return stated_; }
  const EcStatedSystem& statedSystem() const { return stated_; }
  EcPositionControlSystem& positionControlSystem() { return control_; }
  const EcPositionControlSystem& positionControlSystem() const { return control_; }
  const EcManipulatorSystemState& currentState() const { return stated_.currentState(); }
  void setCurrentState(const EcManipulatorSystemState& state) { stated_.setCurrentState(state); }

  // The fallback step: copy the state and advance its time by one step.
  void standardCalculate(EcManipulatorSystemState& state, int, int, int) const;

  bool operator==(const EcSystemControlExecutive&) const = default;

 private:
  EcStatedSystem stated_;
  EcPositionControlSystem control_;
};

// Owns an executive and a working system state; the world model derives its
// own modifier from it.
class EcSystemControlExecutiveModifier {
 public:
  explicit EcSystemControlExecutiveModifier(std::unique_ptr<EcSystemControlExecutive> executive);
  virtual ~EcSystemControlExecutiveModifier() = default;

  virtual void setSystemState(const EcManipulatorSystemState& state);
  virtual std::unique_ptr<EcSystemControlExecutiveModifier> clone() const;
  // One control step of the working state: ideal tracking of the position
  // controllers, attached placements, active states; `state` then takes the
  // working state. The world model's modifier replaces the step.
  virtual bool calculateState(EcManipulatorSystemState& state);
  // The kit's standard step of the working state alone.
  bool calculateState() { return standardCalculateState(); }

  EcSystemControlExecutive& executive() { return *executive_; }
  const EcSystemControlExecutive& executive() const { return *executive_; }
  const EcManipulatorSystemState& systemState() const { return state_; }
  bool findManipulatorIndex(const std::string& name, std::int32_t& index) const;
  std::uint32_t manipulatorCount() const { return executive_->statedSystem().count(); }

  // Sets the joints and/or the placement of manipulator i in the working
  // state; false on a bad index or a joint count that does not match.
  bool setPositionState(std::int32_t i, const std::vector<double>* joints,
                        const EcCoordinateSystemTransformation* placement);
  bool setRelativeTransform(std::int32_t child, std::int32_t parent, std::int32_t link,
                            const EcCoordinateSystemTransformation& relT);
  bool attach(std::int32_t child, std::int32_t parent, std::int32_t link,
              const EcCoordinateSystemTransformation& relT);
  bool detach(std::int32_t i);
  bool primaryFrame(std::int32_t i, std::int32_t link, EcCoordinateSystemTransformation& frame) const;
  bool primaryFrame(std::int32_t i, std::int32_t link, const EcPositionState& ps,
                    EcCoordinateSystemTransformation& frame) const;
  // The link index with that label (-2 the base link), or -1.
  std::int32_t findLink(std::int32_t i, const std::string& label) const;
  EcPositionController* positionController(std::int32_t i);

  bool setActiveEndEffectorSet(std::int32_t i, std::int32_t set);
  bool setControlMode(std::int32_t i, std::int32_t set, std::int32_t endEffector, std::int32_t mode);
  bool setDesiredPlacement(std::int32_t i, std::int32_t set, std::int32_t endEffector,
                           const EcManipulatorEndEffectorPlacement& placement);
  bool enableControllerFlag(std::int32_t i, bool enabled);

  // Only reserves room.
  void sizeTables(std::size_t manipulators, std::size_t entries);
  const std::vector<EcManipulatorActiveState>& activeStates() const { return active_.manipulators; }
  bool computeActiveState(std::int32_t i, const EcPositionState& ps, const EcVelocityState& vs);
  EcCoordinateSystemTransformation attachmentFixedOffset(std::int32_t) const { return {}; }

 protected:
  bool standardCalculateState();

  std::unique_ptr<EcSystemControlExecutive> executive_;
  EcManipulatorSystemState state_;
  EcSystemActiveState active_;
};

// ---- end-effector motions of a manipulator in joint mode -------------------

// Shared stepping of the two motions: ramps the joints toward a goal
// through the modifier's setDesiredPlacement. State 0 running, 1 done.
class EcEndEffectorMotionBase {
 public:
  static constexpr std::uint32_t kRunning = 0;
  static constexpr std::uint32_t kDone = 1;

  void setManipulatorIndex(std::int32_t i) { index_ = i; }
  std::uint32_t state() const { return state_; }

 protected:
  std::uint32_t stepToward(EcSystemControlExecutiveModifier& modifier, const std::vector<double>* goal,
                           const std::vector<double>* speeds, double dt);

  std::int32_t index_ = -1;
  std::uint32_t state_ = kRunning;
  double velocity_ = 0.0;
  double tolerance_ = 0.0;
};

// Moves every joint at the given speed (setParameters: v, acc, tol, flag).
// The joints' speeds ramp from their current ones to the commanded ones at
// the given acceleration (at once when it is not positive); a restart keeps
// the speeds reached. Done while every speed is at its commanded value and
// within the tolerance of rest.
class EcEndEffectorMotionSpeed : public EcEndEffectorMotionBase {
 public:
  void setParameters(const std::vector<double>& speeds, double acceleration, double tolerance, bool flag);
  std::uint32_t step(EcSystemControlExecutiveModifier& modifier, double dt);
  // The speeds the last step ran the joints at.
  const std::vector<double>& currentSpeeds() const { return current_; }

 private:
  std::vector<double> speeds_;
  std::vector<double> current_;
  double acceleration_ = 0.0;
};

// Moves the joints to a goal at a limited speed (setGoal: q, a, v, ...).
class EcEndEffectorMotionMoveDirect : public EcEndEffectorMotionBase {
 public:
  void setGoal(const std::vector<double>& q, double acceleration, double velocity, double tolerance, double,
               bool flag);
  std::uint32_t step(EcSystemControlExecutiveModifier& modifier, double dt);

 private:
  std::vector<double> goal_;
};
