/*
 * Supplies the default inverse lookup, which throws, so only profiles that can answer override it.
 */
#include "vkcontrol/trajectory/VelocityProfile.h"

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

double VelocityProfile::getTimeFromPos(double) const {
  throw runtime_exception::unknownRuntimeErrorException(
      "The velocity profile does not have getTimeFromPos() implemented.");
}

}  // namespace trajectory
