/*
 * Checks a joint index and logs each rejected one, without rate limiting.
 */
#include "vkcontrol/configuration/BoardMessageCheck.h"

#include "utility/Log.h"

namespace configuration {

bool isKnownJointIndex(std::size_t index, const char* where) {
  // The index is unsigned, so a converted -1 becomes huge and is rejected.
  if (index <= 5) return true;
  utility::log(utility::LOG_ERROR, "%s - Unknown id %zu", where, index);
  return false;
}

}  // namespace configuration
