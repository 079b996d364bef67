#pragma once
// Building the world model of one robot device and keeping the arm's part of
// it in step with the controller's configuration.

#include <string>

#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/KinematicLinks.h"

namespace actin::interfaces {

class IActinSetup {
 public:
  virtual ~IActinSetup() = default;
  // True once the model has been built and no internal error invalidated it.
  virtual bool isSetUp() const = 0;
  // Builds the whole model: the arm from the links and the joint limits,
  // "flange", "tcp" and the free slots; logging from the folder.
  virtual void buildSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                           const std::string& configurationFolder) = 0;
  // The entry start-up uses; calls buildSystem.
  virtual void setupSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                           const std::string& configurationFolder) = 0;
  // Sets the time of the kit system's state (seconds).
  virtual void setSystemTime(double seconds) = 0;
  virtual void setupRobotModel(const configuration::IJointConf& joints) = 0;
  // The transform of "tcp" relative to "flange".
  virtual void updateTcp(const math::Transform3d& tcpOffset) = 0;
  // Replaces the arm's six DH kinematics.
  virtual void updateLinkKinematics(const kinematics::Links& links) = 0;

  // Name another component uses for updateTcp.
  void setTcpFrame(const math::Transform3d& tcpOffset) { updateTcp(tcpOffset); }
};

}  // namespace actin::interfaces
