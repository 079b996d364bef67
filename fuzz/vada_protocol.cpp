// fuzz-deps: vada simulated configuration
// The client protocol of the real-time data exchange as a client's byte
// stream reaches the receiver: framing, version requests, set-up of output
// and input recipes, input data, text messages, in chunks of any size.
// Promised: every reply is one whole package whose size field is its length;
// a bad size field ends the stream with SocketException and nothing else;
// input data never overruns a package; after the control cycle has applied
// the queue every package is back in the pool, and a destroyed connection
// leaves no input variable claimed.
//
// Input: byte 0 chooses the chunk size ((b >> 1) % 64 + 1) and, with bit 0,
// a version 2 request first; the rest is the client's stream.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/SimulatedMachine.h"
#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/VADATCPConnection.h"

namespace {

// Checks every package the receiver sends.
class CheckingSocket : public net::ServerSocket {
 public:
  bool sendall(const void* bytes, std::size_t length, int32_t&, uint32_t) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    FUZZ_CHECK(length >= 3 && length <= 0xFFFF);
    FUZZ_CHECK(vada::be::getU16(p) == length);
    const uint8_t type = p[2];
    FUZZ_CHECK(type == 'V' || type == 'v' || type == 'M' || type == 'O' || type == 'I' || type == 'S' ||
               type == 'P');
    return true;
  }
  bool sendall(const void* bytes, std::size_t length) override {
    int32_t retries = 0;
    return sendall(bytes, length, retries, 0);
  }
};

struct World {
  World() { fuzz::workDir(); }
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
  const size_t chunk = (data[0] >> 1) % 64 + 1;
  const bool version2 = (data[0] & 1) != 0;
  auto connection = std::make_unique<vada::VADATCPConnection>(&w.hub, std::make_unique<CheckingSocket>(), nullptr);
  vada::VADATCPReceiver& receiver = connection->getReceiver();
  try {
    if (version2) {
      const uint8_t request[] = {0, 5, 'V', 0, 2};
      receiver.receive(request, sizeof request);
    }
    for (size_t pos = 1; pos < size; pos += chunk) {
      receiver.receive(data + pos, std::min(chunk, size - pos));
      // The cycle runs now and then while the client sends.
      if ((pos / chunk) % 4 == 3) w.hub.processInputs();
    }
  } catch (const net::SocketException&) {
    // Out of step: the receiver ends the connection.
  }
  FUZZ_CHECK(receiver.inputRecipeCount() <= 254);
  w.hub.processInputs();
  vada::InputPackageQueues& queues = w.hub.getInputPackageQueues();
  FUZZ_CHECK(queues.filled.isEmpty());
  FUZZ_CHECK(queues.freePool.getSize() == vada::RTDataExchange::INPUT_PACKAGE_COUNT);
  connection.reset();
  auto& manager = static_cast<vada::VADAVariableManager&>(w.hub.getVariableManager());
  for (int id = 0; id < vada::RTInputData::INPUT_VARIABLE_COUNT; ++id) FUZZ_CHECK(manager.getHolder(id) == 0);
  return 0;
}
