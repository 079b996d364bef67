#pragma once
// The bus's log lines go to the kit's "default" logger: warnings at kit
// level 3, errors at kit level 4. Names, paths and messages are arguments,
// never part of the format. A line that cannot be logged is dropped.

#include <utility>

#include "platform/actin/EcLogging.h"

namespace actin::external_axes::detail {

template <class... Args>
void logWarning(ecspdlog::format_string_t<Args...> format, Args&&... args) {
  try {
    if (auto logger = EcLogging::defaultLogger()) logger->warn(format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

template <class... Args>
void logError(ecspdlog::format_string_t<Args...> format, Args&&... args) {
  try {
    if (auto logger = EcLogging::defaultLogger()) logger->error(format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace actin::external_axes::detail
