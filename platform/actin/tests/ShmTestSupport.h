#pragma once
// Test support for the shared-memory part of the kit stand-in: the layout
// document of the external-axes bus (nine elements in two groups), unique
// object names, and removal of the objects a test created.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "vkcontrol/actin/external_axes/BuiltinBusLayout.h"

namespace kit_test {

// The external-axes layout: "vk-input" (six input elements) and
// "vk-output" (three output elements), six zeros everywhere; the bus's own
// built-in document, so the kit's tests and the bus read one text.
inline std::string busLayout() { return std::string(actin::external_axes::kBuiltinBusLayout); }

// A name no other test (or parallel test run) uses.
inline std::string uniqueName(const std::string& what) {
  static std::atomic<int> counter{0};
  return "vktest_" + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Removes the shared-memory object when the test ends.
struct ScopedUnlink {
  explicit ScopedUnlink(std::string n) : name(std::move(n)) { ::shm_unlink(("/" + name).c_str()); }
  ~ScopedUnlink() { ::shm_unlink(("/" + name).c_str()); }
  std::string name;
};

// Replaces the first occurrence of `from` in `text`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Replaces every occurrence of `from` in `text`.
inline std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace kit_test
