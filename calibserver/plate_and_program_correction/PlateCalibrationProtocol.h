#pragma once
// The front-end protocol of packet group 2, plate calibration. This form
// knows no sub-type yet: every packet of its group is refused with its log
// line, so the dispatcher answers it as unknown.


#include "calibserver/comm/CalibProtocol.h"
#include "calibserver/comm/CalibrationFileHandler.h"

namespace plateCalib {

class plateCalibrationProtocol : public comm::calibProtocol {
 public:
  plateCalibrationProtocol(int& csock, unsigned char group) : comm::calibProtocol(csock, group) {}

  bool handlePacket(char) override {
    comm::calibLog() << comm::timeOfDay() << " " << "plate calibration - unknown packet type received\n";
    return false;
  }
};

}  // namespace plateCalib
