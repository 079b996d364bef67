#pragma once
// vada::InputPackage: one data package of an input recipe on its way from a
// client's receiver thread to the control cycle: the recipe (not owned; its
// use count keeps it alive while the package is queued) and the body bytes as
// they came from the wire. The hub allocates a fixed number of them at start;
// they only move between its free pool and its filled queue.

#include <cstdint>

#include "utility/PtrQueue.h"

namespace vada {

class VADAInputRecipe;

struct InputPackage {
  static constexpr uint32_t PAYLOAD_CAPACITY = 1024;

  VADAInputRecipe* recipe = nullptr;
  uint8_t payload[PAYLOAD_CAPACITY] = {};
};

// The hub's two queues side by side: the free pool, then the filled queue.
struct InputPackageQueues {
  explicit InputPackageQueues(int32_t capacity) : freePool(capacity), filled(capacity) {}

  utility::PtrQueue<InputPackage> freePool;
  utility::PtrQueue<InputPackage> filled;
};

}  // namespace vada
