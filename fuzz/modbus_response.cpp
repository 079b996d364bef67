// Responses of remote Modbus TCP servers, as the Modbus client's units read
// them: any byte stream cut into frames by the response framer and handed
// to the signals of a unit, and any bytes handed to each signal as one frame.
//
// Input: byte 0 selects which output signals have output values written
// (one bit per signal), byte 1 is the read and write count of the signals
// (0 taken as 1), byte 2 the size of each read (0: as much as the framer
// wants, else 1 to 16 bytes), the rest the stream from the server.
//
// Signals (slave 1, transaction ids 11 to 20 in this order): discrete
// inputs, a single coil, coils, input registers, a single register,
// registers, a custom command, multiple coils, multiple registers and a
// read/write register signal.
//
// Promises checked: nothing reads beyond the frame given (the sanitizers
// see it); a complete frame is 8 to 259 bytes and a refused header is one
// whose protocol id is not 0 or whose length field is outside 2-253; bit
// values stay -1, 0 or 1 and register values -1 to 65535, in vectors of the
// signal's read count; requests stay within their buffer with a length
// field that matches their size; error texts are the signal's exception
// texts.
// fuzz-deps: modbuscomm

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/modbuscomm/ModbusResponseFramer.h"
#include "vkcontrol/modbuscomm/ModbusSignal.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"

namespace {

using modbuscomm::ModbusSignal;
namespace type = modbuscomm::signal_type;

void checkSignal(const ModbusSignal& signal) {
  const std::vector<int32_t>& values = signal.getValues();
  const int t = signal.getType();
  const bool bits = t == type::DIGITAL_INPUT || t == type::DIGITAL_OUTPUT || t == type::MULTIPLE_DIGITAL_OUTPUT;
  const bool registers = t == type::REGISTER_INPUT || t == type::REGISTER_OUTPUT ||
                         t == type::MULTIPLE_REGISTER_OUTPUT || t == type::MULTIPLE_REGISTER_IO;
  if (bits || registers) {
    FUZZ_CHECK(values.size() == signal.getReadCount());
  } else {
    FUZZ_CHECK(values == std::vector<int32_t>{-1});
  }
  for (int32_t v : values) {
    if (bits) FUZZ_CHECK(v >= -1 && v <= 1);
    if (registers) FUZZ_CHECK(v >= -1 && v <= 65535);
  }
  uint8_t request[ModbusSignal::MAX_REQUEST_SIZE];
  const std::size_t size = signal.buildRequest(request);
  FUZZ_CHECK(size <= ModbusSignal::MAX_REQUEST_SIZE);
  if (size != 0) {
    FUZZ_CHECK(size >= 8);
    FUZZ_CHECK(((request[4] << 8) | request[5]) == static_cast<int>(size) - 6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input input(data, size);
  const uint8_t writeMask = input.u8();
  const uint8_t count = input.u8();
  const uint8_t chunkByte = input.u8();
  const std::vector<uint8_t> stream = input.bytes(input.remaining());

  modbuscomm::ModbusUnit unit("fuzz");
  auto add = [&](std::unique_ptr<ModbusSignal> signal) { FUZZ_CHECK(unit.addSignal(std::move(signal))); };
  const int single[] = {type::DIGITAL_INPUT,           type::DIGITAL_OUTPUT,  type::DIGITAL_OUTPUT,
                        type::REGISTER_INPUT,          type::REGISTER_OUTPUT, type::REGISTER_OUTPUT,
                        type::CUSTOM_COMMAND,          type::MULTIPLE_DIGITAL_OUTPUT,
                        type::MULTIPLE_REGISTER_OUTPUT};
  for (int i = 0; i < 9; ++i) {
    const int t = single[i];
    if (t == type::CUSTOM_COMMAND) {
      auto custom = std::make_unique<ModbusSignal>(unit, type::CUSTOM_COMMAND);
      custom->setCustomCommand("custom", 1, 0x41, {1, 2});
      add(std::move(custom));
      continue;
    }
    const uint8_t k = (i == 1 || i == 4) ? uint8_t{1} : count;
    add(std::make_unique<ModbusSignal>(unit, 1, 0, t, "s" + std::to_string(i), k));
  }
  add(std::make_unique<ModbusSignal>(unit, 1, 0, count, 100, count, "rw"));

  int bit = 0;
  for (const auto& [id, signal] : unit.signalsById()) {
    const bool write = ((writeMask >> (bit++ % 8)) & 1) != 0;
    if (!write || !type::isOutputType(signal->getType())) continue;
    const std::vector<uint8_t> bits(signal->getWriteCount(), 1);
    std::vector<int32_t> values(signal->getWriteCount());
    for (std::size_t v = 0; v < values.size(); ++v) values[v] = static_cast<int32_t>(v * 4099) - 7;
    signal->setOutputBits(bits.data(), bits.size());
    signal->setOutputRegisters(values.data(), values.size());
  }

  // The stream through the framer, as the unit's receive reads it.
  modbuscomm::ModbusResponseFramer framer;
  const std::size_t chunk = chunkByte == 0 ? 0 : (chunkByte % 16u) + 1;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t wanted = framer.wanted();
    FUZZ_CHECK(wanted >= 1 && framer.receivedCount() + wanted <= modbuscomm::ModbusResponseFramer::BUFFER_SIZE);
    std::size_t n = std::min(wanted, stream.size() - at);
    if (chunk != 0) n = std::min(n, chunk);
    std::memcpy(framer.writePosition(), stream.data() + at, n);
    at += n;
    const auto step = framer.add(n);
    if (step == modbuscomm::ModbusResponseFramer::Step::InvalidHeader) {
      const uint8_t* f = framer.frame();
      FUZZ_CHECK(f[2] != 0 || f[3] != 0 || framer.lengthField() < 2 || framer.lengthField() > 253);
      framer.clear();
    } else if (step == modbuscomm::ModbusResponseFramer::Step::Complete) {
      FUZZ_CHECK(framer.frameLength() >= 8 && framer.frameLength() <= 259);
      std::vector<uint8_t> frame(framer.frame(), framer.frame() + framer.frameLength());
      unit.dispatchFrame(frame.data(), frame.size());
      framer.clear();
    }
  }
  for (const auto& [id, signal] : unit.signalsById()) checkSignal(*signal);

  // The same bytes as one frame for every signal, whatever their length.
  for (const auto& [id, signal] : unit.signalsById()) {
    signal->handleResponse(stream.data(), stream.size());
    checkSignal(*signal);
  }

  while (unit.collectSignalErrors()) {
    const std::string text = unit.popErrorText();
    FUZZ_CHECK(text.rfind("Modbus signal \"", 0) == 0);
    FUZZ_CHECK(text.find(": Modbus exception ") != std::string::npos);
  }
  return 0;
}
