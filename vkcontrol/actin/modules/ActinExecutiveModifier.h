#pragma once
// The world model's handle on the kit's system control executive. It steps
// the kit system kinematically, one control step at a time: manipulators
// under active position control take the joint positions their controllers
// hold, their joint velocities are the difference quotients, and attached
// manipulators are carried along through the attachment tree; no dynamics.
// A step lasts the control period times the time scale, so axis-group motion
// slows down and stops with the arm's time scale. The state at the start of
// the last step or refresh is kept for the world model to read.
//
// Used from the control cycle's thread only; no lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/actin/EcSystem.h"

namespace actin {

class ActinExecutiveModifier : public EcSystemControlExecutiveModifier {
 public:
  static constexpr double kDefaultTimeStep = 0.002;

  explicit ActinExecutiveModifier(std::unique_ptr<EcSystemControlExecutive> executive);
  ~ActinExecutiveModifier() override;

  // The kit's behaviour, then the state is kept as the saved state.
  void setSystemState(const EcManipulatorSystemState& state) override;
  // A new modifier around a copy of the executive; its own fields start
  // afresh (time scale 1.0), they are not copied.
  std::unique_ptr<EcSystemControlExecutiveModifier> clone() const override;
  // One control step (see the .cpp). True on success.
  bool calculateState(EcManipulatorSystemState& state) override;
  using EcSystemControlExecutiveModifier::calculateState;

  void setTimeStep(double seconds) { timeStep_ = seconds; }
  double getTimeStep() const { return timeStep_; }
  double getTimeScale() const { return timeScale_; }
  double getPreviousTimeScale() const { return previousTimeScale_; }
  // Clamped into [0, 1]; the previous value is kept.
  void setTimeScale(double value);

  // Takes the executive's current state, recomputes the placements of the
  // attached manipulators in it and hands it back as the current state.
  void refreshState();

  // (velocity minus the link's twist in the saved state times the previous
  // time scale) divided by the time step; zeros for a zero time step.
  EcGeneralVelocity velocityChangeRate(std::int32_t manipulator, std::int32_t link,
                                       const EcGeneralVelocity& velocity) const;

  const EcManipulatorSystemState& savedState() const { return savedState_; }

 private:
  // Every active controller is in joint control: the velocity controller's
  // end-effector-set value is -1 and its set holds one end effector of
  // type code 2.
  bool controllersInJointMode() const;
  // Active states of every manipulator of the attachment tree and the
  // placements and base twists of the attached ones, parents first.
  void attachmentWalk(EcManipulatorSystemState& state);

  double timeStep_ = kDefaultTimeStep;
  double timeScale_ = 1.0;
  double previousTimeScale_ = 1.0;
  EcManipulatorSystemState savedState_;
  // Scratch of the attachment walk, sized once.
  std::vector<std::int32_t> walkStack_;
};

}  // namespace actin
