#pragma once
// The logger of the calculation: every text written to it is appended to
// the calibration log file under the log's lock, with no time stamp and no
// copy on standard output.

#include <sstream>

#include "calibserver/dual_robot_sequence/fit/Logger.h"

namespace comm {

class Log2file : public calibUtil::logger {
 public:
  ~Log2file() override = default;
  void write(std::stringstream& text) override;
};

}  // namespace comm
