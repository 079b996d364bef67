#pragma once
// A consumer of single bus messages outside the type-keyed distribution: the
// boot loader takes the boot status and application-information messages
// this way from the data reader's thread.

#include "driverH5/lowlevelinterface/RobotDataData.h"

namespace lowlevelinterface {
namespace parsers {

class IParser {
 public:
  virtual void parse(const RobotDataData& message) = 0;
  virtual ~IParser() = default;
};

}  // namespace parsers
}  // namespace lowlevelinterface
