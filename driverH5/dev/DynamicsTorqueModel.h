#pragma once
// The arm's kinematics::Dynamics as the torque model of the command package
// generation. Header-only: the link that owns the dynamics links the
// kinematics library.

#include "driverH5/dev/RobotCommand.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace dev {
namespace controldatabridge {

class DynamicsTorqueModel : public ITorqueModel {
 public:
  explicit DynamicsTorqueModel(kinematics::Dynamics& dynamics) : dynamics_(dynamics) {}
  math::Vector6d getTorques(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                            const configuration::PayloadData& payload, const math::Vector6d& wrench, bool gravity,
                            bool rotor) override {
    return dynamics_.getTorques(q, qd, qdd, payload, wrench, gravity, rotor);
  }

 private:
  kinematics::Dynamics& dynamics_;
};

}  // namespace controldatabridge
}  // namespace dev
