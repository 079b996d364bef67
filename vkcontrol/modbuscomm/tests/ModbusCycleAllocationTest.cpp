// A unit's cycle runs in the 2 ms control cycle: once its signals poll and
// get their answers, a cycle allocates nothing, whatever the request kind.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include <memory>

#include "vkcontrol/modbuscomm/ModbusUnit.h"
#include "vkcontrol/modbuscomm/tests/ModbusTestSupport.h"

namespace {

using modbuscomm::ModbusSignal;
using modbustest::Bytes;
namespace type = modbuscomm::signal_type;

// What a server answers to a request of this client.
Bytes answer(const Bytes& request) {
  // The function code follows the 7-byte header of a Modbus TCP frame. The quantity of a read is
  // in bytes 10 and 11, after the start address.
  const uint8_t function = request[7];
  const int quantity = modbustest::be16(&request[10]);
  using modbustest::LoopbackPeer;
  // Bits are packed eight to a byte and rounded up, so 10 inputs need (10 + 7) / 8 = 2 bytes.
  // Registers take two bytes each.
  if (function == 1 || function == 2) return LoopbackPeer::readAnswer(request, Bytes((quantity + 7) / 8, 1));
  if (function == 3 || function == 4) return LoopbackPeer::readAnswer(request, Bytes(2 * quantity, 2));
  Bytes echo(request.begin(), request.begin() + 12);
  // A write is answered with the first 12 bytes of its request. The length field must be set to
  // the 6 bytes that now follow it, since a request writing several values announces more.
  echo[5] = 6;
  return echo;
}

TEST(ModbusCycleAllocation, ASteadyUnitCycleAllocatesNothing) {
  modbustest::LoopbackPeer peer;
  modbuscomm::ModbusUnit unit(peer.address());
  struct Definition {
    int signalType;
    uint8_t count;
    bool write;
  };
  const Definition definitions[] = {
      {type::DIGITAL_INPUT, 10, false},          {type::REGISTER_INPUT, 4, false},
      {type::DIGITAL_OUTPUT, 1, true},           {type::REGISTER_OUTPUT, 1, true},
      {type::MULTIPLE_DIGITAL_OUTPUT, 9, true},  {type::MULTIPLE_REGISTER_OUTPUT, 5, true},
      {type::REGISTER_OUTPUT, 3, false},
  };
  int index = 0;
  for (const Definition& d : definitions) {
    auto signal = std::make_unique<ModbusSignal>(unit, 1, 0, d.signalType, "s" + std::to_string(index++), d.count);
    signal->setUpdateFrequency(100);
    if (d.write) {
      const uint8_t bits[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
      const int32_t registers[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      signal->setOutputBits(bits, d.count);
      signal->setOutputRegisters(registers, d.count);
    }
    ASSERT_TRUE(unit.addSignal(std::move(signal)));
  }
  unit.reconnect();
  ASSERT_TRUE(vktest::waitFor([&] { return peer.acceptPending(); }));

  std::size_t answered = 0;
  long allocations = 0;
  for (int cycle = 0; cycle < 3000; ++cycle) {
    // The count is taken directly around unit.cycle(), so allocations made by the test itself do
    // not enter the sum.
    const long before = vktest::allocationCount();
    unit.cycle();
    // The first 300 cycles are a warm-up in which buffers may still grow.
    if (cycle >= 300) allocations += vktest::allocationCount() - before;
    // Lockstep with the server: every request out is answered, and the
    // answers are on the unit's socket before the next cycle.
    std::size_t outstanding = 0;
    for (const auto& [name, signal] : unit.signalsByName()) outstanding += signal->isReady() ? 0 : 1;
    // A signal that is not ready has a request out. The peer must have received all of those
    // before any are answered, or a late one would slip into a later cycle.
    ASSERT_TRUE(vktest::waitFor([&] { return peer.requests().size() >= answered + outstanding; }));
    const std::vector<Bytes> requests = peer.requests();
    if (answered == requests.size()) continue;
    for (; answered < requests.size(); ++answered) peer.send(answer(requests[answered]));
    // Waits until the answers can be read on the unit's socket, so that the next cycle finds data
    // there.
    pollfd p{unit.getSocket()->getDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
  }
  EXPECT_EQ(allocations, 0);
  for (const auto& [name, signal] : unit.signalsByName()) {
    EXPECT_EQ(signal->getStatus(), 0) << name;
    EXPECT_EQ(signal->getTimeouts(), 0) << name;
  }
  // At 100 Hz a signal is due every fifth 2 ms cycle. Requiring more than 50 answers per signal
  // shows that the zero above comes from a unit that was really polling.
  EXPECT_GT(answered, 7u * 50u);
}

}  // namespace
