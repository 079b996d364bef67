/*
 * Copies an arm snapshot into a control message; fields of out that are not assigned here keep
 * what the caller left in them.
 */
#include "armconsole/console/ControlData.h"

namespace logger {

void fillControlData(const arm::ArmSnapshot& s, netcontrol::ControlDataMessage& out) {
  out.robotMode = s.robotMode;
  out.safetyBoardStatus = s.safetyBoard.statusValue;
  out.safetyMode = s.safetyMode;
  out.teachPendantMode = s.teachPendant.mode;
  for (size_t i = 0; i < 6; ++i) {
    out.jointModes[i] = static_cast<int32_t>(s.joints.modes[i]);
    out.jointSizes[i] = netcontrol::jointSizeByte(s.jointSizes[i]);
  }
  // These are assigned whole, not joint by joint, so the field types on both sides have to stay
  // assignable.
  out.targetPositions = s.joints.targetPositions;
  out.targetSpeeds = s.joints.targetVelocities;
  out.actualPositions = s.joints.actualPositions;
  out.actualSpeeds = s.joints.actualSpeeds;
  out.motorTemperatures = s.joints.motorTemperatures;
  out.targetCurrents = s.joints.targetCurrents;
  out.actualCurrents = s.joints.actualCurrents;
}

}  // namespace logger
