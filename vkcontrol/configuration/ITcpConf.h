#pragma once
#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace configuration {

// The TCP pose and the payload. getTcpPose() returns a copy that is safe
// against a concurrent setTcpPose(). The payload reference belongs to the
// thread that sets it; other threads read the payload through the three value
// getters, which are safe against a concurrent setPayload().
class ITcpConf {
 public:
  virtual ~ITcpConf() = default;
  virtual void setTcpPose(const math::Transform3d& pose) = 0;
  virtual void setPayload(const PayloadData& payload) = 0;
  virtual math::Transform3d getTcpPose() const = 0;
  virtual PayloadData& getPayload() = 0;
  virtual double getPayloadMass() const = 0;
  virtual math::Vector3d getPayloadCenterOfGravity() const = 0;
  virtual math::Vector6d getPayloadInertia() const = 0;
};

}  // namespace configuration
