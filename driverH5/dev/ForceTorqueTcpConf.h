#pragma once
// dev::DeviceTcpConf: a device's own TCP and payload seen as the
// configuration's TCP interface, for the force/torque estimator that a
// device owns. On the devices the payload the configuration holds is the
// payload the device holds (set through the device), so the estimator's
// "configured payload" (external sensor mode 1) and the active payload are
// the same values.
//
// `Device` offers getTcp, setTcp, setPayload, getPayloadData, getPayloadMass,
// getPayloadCog and getPayloadInertia; its value getters are safe from any
// thread. getPayload hands out a copy kept in the view, which belongs to the
// thread that asks for it (as ITcpConf says of the payload reference).

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ITcpConf.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace dev {

template <class Device>
class DeviceTcpConf : public configuration::ITcpConf {
 public:
  explicit DeviceTcpConf(Device& device) : device_(device) {}
  DeviceTcpConf(const DeviceTcpConf&) = delete;
  DeviceTcpConf& operator=(const DeviceTcpConf&) = delete;

  void setTcpPose(const math::Transform3d& pose) override { device_.setTcp(pose); }
  void setPayload(const configuration::PayloadData& payload) override { device_.setPayload(payload); }
  math::Transform3d getTcpPose() const override { return device_.getTcp(); }
  configuration::PayloadData& getPayload() override {
    payload_ = device_.getPayloadData();
    return payload_;
  }
  double getPayloadMass() const override { return device_.getPayloadMass(); }
  math::Vector3d getPayloadCenterOfGravity() const override { return device_.getPayloadCog(); }
  math::Vector6d getPayloadInertia() const override { return device_.getPayloadInertia(); }

 private:
  Device& device_;
  configuration::PayloadData payload_;
};

}  // namespace dev
