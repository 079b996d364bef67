#pragma once
// The front-end protocol of packet group 4, program correction. This form
// knows no sub-type yet: every packet of its group is refused with its line
// on standard output, so the dispatcher answers it as unknown.

#include <iostream>

#include "calibserver/comm/CalibProtocol.h"

namespace programCorrection {

class programCorrectionProtocol : public comm::calibProtocol {
 public:
  programCorrectionProtocol(int& csock, unsigned char group) : comm::calibProtocol(csock, group) {}

  bool handlePacket(char) override {
    std::cout << "program correction - unknown packet type received" << std::endl;
    return false;
  }
};

}  // namespace programCorrection
