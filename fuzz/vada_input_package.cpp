// fuzz-deps: vada simulated configuration
// Input packages of the real-time data exchange as a client sends them: a
// recipe (any ids, unknown ones included) and a body of client bytes,
// queued in the hub and applied by the control cycle. Promised: no read or
// write outside the body, the registers or the device's ports; every package
// goes back to the pool and releases its recipe; the analog outputs stay
// finite and within their range.
//
// Input: byte 0 the number of ids (mod 65), then the ids (one byte each),
// then one byte choosing the recipe's stated size (even: the sum of the
// value sizes, odd: any length up to the body), then the body.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/SimulatedMachine.h"
#include "utility/DataTypeSize.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/VADAInputRecipe.h"

namespace {

struct World {
  fuzz::SimulatedMachine machine;
  fuzz::NoMessages messages;
  vada::RTDataExchange hub{machine, *machine.arm.dynamics, messages};
};

World& world() {
  static World* w = new World();  // lives for the whole run
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  if (size == 0) return 0;
  const size_t count = std::min<size_t>(data[0] % 65, size - 1);
  std::vector<vada::RTInputData::RTInputDataID> ids(data + 1, data + 1 + count);
  size_t pos = 1 + count;
  const uint8_t choice = pos < size ? data[pos++] : 0;
  const uint8_t* body = data + pos;
  const size_t bodyLength = std::min<size_t>(size - pos, vada::InputPackage::PAYLOAD_CAPACITY);

  const vada::InputVariableRegistry& registry = w.hub.getVariableManager().getInputRegistry();
  size_t sum = 0;
  for (auto id : ids)
    if (id < vada::RTInputData::INPUT_VARIABLE_COUNT) sum += static_cast<size_t>(serializeSize(registry.getType(id)));
  // The receiver refuses a body whose length is not the recipe's size, and
  // a recipe larger than a package: the stated size never exceeds either.
  size_t stated = (choice % 2 == 0) ? sum : choice;
  stated = std::min(stated, bodyLength);

  vada::VADAInputRecipe recipe(1, static_cast<uint32_t>(stated), ids);
  vada::InputPackageQueues& queues = w.hub.getInputPackageQueues();
  vada::InputPackage* package = queues.freePool.pop();
  FUZZ_CHECK(package != nullptr);
  package->recipe = &recipe;
  std::memset(package->payload, 0, sizeof package->payload);
  std::memcpy(package->payload, body, stated);
  recipe.addUser();
  FUZZ_CHECK(queues.filled.push(package));
  w.hub.processInputs();
  FUZZ_CHECK(!recipe.isInUse());
  FUZZ_CHECK(queues.filled.isEmpty());
  FUZZ_CHECK(queues.freePool.getSize() == vada::RTDataExchange::INPUT_PACKAGE_COUNT);
  for (unsigned port = 0; port < 8; ++port) {
    const int level = w.machine.device.getStandardDigitalOutput(port);
    FUZZ_CHECK(level == 0 || level == 1);
  }
  // A client's analog output value reaches the arm only finite and within
  // the output's range: the device reads it back in volts (0 to 10 V) or
  // amperes (4 to 20 mA).
  for (unsigned port = 0; port < 2; ++port) {
    const double output = w.machine.device.getStandardAnalogOutput(port);
    FUZZ_CHECK(output >= 0.0 && output <= 10.0 + 1e-5);
  }
  w.hub.getVariableManager().checkWatchdogs();
  return 0;
}
