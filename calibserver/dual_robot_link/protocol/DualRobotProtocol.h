#pragma once
// The front-end protocol of packet group 5, the dual-robot link. This form
// queues nothing and knows no sub-type yet: every packet of its group is
// refused with its log line, so the dispatcher answers it as unknown.


#include "calibserver/comm/CalibProtocol.h"
#include "calibserver/comm/CalibrationFileHandler.h"

namespace dualRobot {

class dualRobotProtocol : public comm::calibProtocol {
 public:
  dualRobotProtocol(int& csock, unsigned char group) : comm::calibProtocol(csock, group) {}

  bool handlePacket(char) override {
    comm::calibLog() << comm::timeOfDay() << " " << "Dual robot calibration - unknown packet type received\n";
    return false;
  }
};

}  // namespace dualRobot
