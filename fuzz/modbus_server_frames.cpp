// fuzz-deps: modbuscomm vada simulated configuration
// Modbus TCP requests as a client sends them, one after the other on one
// connection, served on the controller's register map over the simulated
// arm, as the server's connection does: the 8-byte header, the length rule
// (above 257 closes), the protocol rule (not 0 closes), then the announced
// body (what is missing reads 0) and the answer.
//
// Promised: no read or write outside the frame record, the map's arrays or
// the device's ports; every answer is a whole frame no longer than 261
// bytes whose length field counts the bytes after it, with the request's
// transaction id, protocol 0, and either the request's function code or
// that code + 0x80 with exception 1, 2 or 3; a request too short for its
// function gets exception 3.

#include <cstdint>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "fuzz/SimulatedMachine.h"
#include "vkcontrol/modbuscomm/ModbusPortMap.h"
#include "vkcontrol/modbuscomm/ModbusServerFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using modbuscomm::ModbusFrame;
  namespace server = modbuscomm::modbus_server;
  static fuzz::SimulatedMachine* machine = new fuzz::SimulatedMachine();
  // One map per input: the map's registers and clock start at 0.
  modbuscomm::ModbusPortMap map(*machine);

  size_t at = 0;
  while (size - at >= ModbusFrame::HEADER_SIZE) {
    ModbusFrame request;
    server::decodeHeader(data + at, request);
    at += ModbusFrame::HEADER_SIZE;
    if (request.length > ModbusFrame::MAX_LENGTH || request.protocolId != 0) break;
    const size_t announced = request.announcedDataBytes();
    FUZZ_CHECK(announced <= ModbusFrame::MAX_DATA);
    const size_t body = announced < size - at ? announced : size - at;
    std::memcpy(request.data, data + at, body);
    at += body;

    ModbusFrame response;
    uint8_t out[ModbusFrame::MAX_WIRE_SIZE];
    const int code = server::serveRequest(map, request, response);
    // A known function whose length field leaves out its address, value or
    // counted bytes is refused with exception 3 before the map is asked.
    const uint8_t f = request.functionCode;
    if ((f >= 1 && f <= 6 && request.length < 6) ||
        ((f == 15 || f == 16) && (request.length < 7 || request.length < 7u + request.data[4])))
      FUZZ_CHECK(code == 3);
    size_t n = 0;
    if (code == 0) {
      n = server::encodeResponse(response, out);
      FUZZ_CHECK(out[7] == request.functionCode);
    } else {
      FUZZ_CHECK(code == 1 || code == 2 || code == 3);
      n = server::encodeException(request, code, out);
      FUZZ_CHECK(n == 9 && out[7] == (request.functionCode | 0x80) && out[8] == code);
    }
    FUZZ_CHECK(n >= 8 && n <= ModbusFrame::MAX_WIRE_SIZE);
    FUZZ_CHECK(static_cast<size_t>((out[4] << 8) | out[5]) + 6 == n);
    FUZZ_CHECK(((out[0] << 8) | out[1]) == request.transactionId && out[2] == 0 && out[3] == 0);
    // A register read through an alias (the address plus a multiple of
    // 10000) reads what the reduced address reads in the same cycle.
    if (code == 0 && (f == 3 || f == 4)) {
      const unsigned start = (request.data[0] << 8) | request.data[1];
      const unsigned quantity = (request.data[2] << 8) | request.data[3];
      if (start >= 10000 && start + quantity <= 0xFFFF) {
        ModbusFrame reduced = request;
        reduced.data[0] = static_cast<uint8_t>((start % 10000) >> 8);
        reduced.data[1] = static_cast<uint8_t>(start % 10000);
        ModbusFrame again;
        FUZZ_CHECK(server::serveRequest(map, reduced, again) == 0);
        for (unsigned k = 0; k < quantity; ++k) {
          const unsigned r = (start + k) % 10000;
          if (r >= 128 && r <= 255)
            FUZZ_CHECK(again.data[1 + 2 * k] == response.data[1 + 2 * k] &&
                       again.data[2 + 2 * k] == response.data[2 + 2 * k]);
        }
      }
    }
    // A cycle may serve several requests: the snapshot of the
    // general-purpose registers is published after requests with an odd
    // transaction id only.
    if (request.transactionId & 1u) map.publishSnapshot();
  }
  return 0;
}
