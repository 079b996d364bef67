#pragma once
// The logger through which the plate-calibration and program-correction
// requests report to the front end: every text written to it goes out at
// once as one packet [int packet type][string text] on the connection's
// socket, and is appended to the calibration log after the time of day and a
// blank (only the time and the blank are echoed on standard output).

#include <cstdint>
#include <sstream>

#include "calibserver/dual_robot_sequence/fit/Logger.h"

namespace comm {

class commLogger : public calibUtil::logger {
 public:
  // packetType is group << 8 | sub-type; flags go to every send.
  commLogger(uint16_t packetType, int& csock, int flags) : packetType_(packetType), csock_(csock), flags_(flags) {}
  ~commLogger() override = default;

  void write(std::stringstream& text) override;

  uint16_t getPacketType() const { return packetType_; }
  // False once a send has failed (the texts still go to the log).
  bool allSent() const { return allSent_; }

 private:
  uint16_t packetType_;
  int& csock_;
  int flags_;
  bool allSent_ = true;
};

}  // namespace comm
