#pragma once
#include <array>
#include <cstdint>

#include "math/FixedVector.h"

namespace configuration {

// State kept between runs: the last seen joint positions
// (".last_seen_joint_positions.conf") and the joint position disagreement
// state (".joint_position_disagreement_state.conf"). Safe to use from several
// threads: every value is stored atomically (a six-value copy may mix values
// of two updates).
class ILastConf {
 public:
  virtual ~ILastConf() = default;
  // Set to have the calibration data writer save the disagreement state.
  virtual int32_t getDisagreementStatePending() const = 0;
  virtual void setDisagreementStatePending(int32_t pending) = 0;
  virtual int32_t getJointPositionDisagreementState() const = 0;
  // In memory only.
  virtual void setJointPositionDisagreementState(int32_t state) = 0;
  virtual math::Vector6d getLastSeenJointAngles() const = 0;
  // Throws std::out_of_range for an index outside 0 to 5; nothing is stored.
  virtual void setLastSeenJointAngle(unsigned index, double angle) = 0;
  virtual std::array<int32_t, 6> getLastSeenRevolutions() const = 0;
  virtual void setLastSeenRevolution(unsigned index, int32_t count) = 0;
  virtual bool isLastSeenJointPositionsValid() const = 0;
  virtual void setLastSeenJointPositionsValid(bool valid) = 0;
  virtual std::array<int32_t, 6> getLastSeenRevolutionOffsets() const = 0;
  virtual void setLastSeenRevolutionOffset(unsigned index, int32_t offset) = 0;
  virtual bool getJointPositionLimitsIsInfiniteALDERwrist3() const = 0;
  virtual void setJointPositionLimitsIsInfiniteALDERwrist3(bool infinite) = 0;
  // Writes the value to the disagreement state file; the member is unchanged.
  // False when the file could not be written (nothing is logged).
  virtual bool writeJointPositionDisagreementState(int32_t state) = 0;
};

}  // namespace configuration
