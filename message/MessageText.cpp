/*
 * Logs one oversize text per process: the atomic exchange lets just the first caller through,
 * whichever thread it runs on.
 */
#include "message/MessageText.h"

#include "utility/Log.h"

namespace message {

void logOversizeOnce(const char* text) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) utility::log(0, "%s - Further errors of this type will be suppressed", text);
}

}  // namespace message
