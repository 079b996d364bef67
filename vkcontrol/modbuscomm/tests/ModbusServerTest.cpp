// The Modbus TCP server: requests served on a map (function codes, limits,
// exception codes and partial writes), the connection's close rules over a
// real loopback socket, and real clients from Debian (pymodbus and mbpoll)
// against the server on the controller's register map.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/modbuscomm/ModbusPortMap.h"
#include "vkcontrol/modbuscomm/ModbusServerFrames.h"
#include "vkcontrol/modbuscomm/tests/ModbusServerTestSupport.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using modbuscomm::ModbusFrame;
using modbusservertest::Bytes;
using modbusservertest::request;
namespace server = modbuscomm::modbus_server;

// Serves every address: bit k reads k % 3 == 0, register k reads k; writes
// are recorded. Addresses in `refused` answer 2.
class ArrayMap : public modbuscomm::IModbusPortMap {
 public:
  int readBit(std::uint16_t a, bool& v) override {
    if (refused.count(a)) return STATUS_ILLEGAL_ADDRESS;
    v = a % 3 == 0;
    return 0;
  }
  int readRegister(std::uint16_t a, std::int32_t& v) override {
    if (refused.count(a)) return STATUS_ILLEGAL_ADDRESS;
    v = a;
    return 0;
  }
  int writeBit(std::uint16_t a, std::uint8_t v) override {
    if (refused.count(a)) return STATUS_ILLEGAL_ADDRESS;
    writes.push_back("bit " + std::to_string(a) + "=" + std::to_string(v));
    return 0;
  }
  int writeRegister(std::uint16_t a, std::int16_t v) override {
    if (refused.count(a)) return STATUS_ILLEGAL_ADDRESS;
    writes.push_back("reg " + std::to_string(a) + "=" + std::to_string(v));
    return 0;
  }
  int readRegisters(std::uint16_t start, std::uint16_t count, std::uint16_t (&values)[MAX_REGISTERS_PER_READ]) override {
    for (std::uint16_t i = 0; i < count; ++i) {
      std::int32_t v = 0;
      if (const int s = readRegister(static_cast<std::uint16_t>(start + i), v)) return s;
      values[i] = static_cast<std::uint16_t>(v);
    }
    return 0;
  }
  void publishSnapshot() override {}

  std::set<std::uint16_t> refused;
  std::vector<std::string> writes;
};

// The wire bytes the server answers to one request's wire bytes.
Bytes serve(modbuscomm::IModbusPortMap& map, const Bytes& wire) {
  ModbusFrame req;
  server::decodeHeader(wire.data(), req);
  for (std::size_t i = 8; i < wire.size() && i - 8 < ModbusFrame::MAX_DATA; ++i) req.data[i - 8] = wire[i];
  ModbusFrame resp;
  std::uint8_t out[ModbusFrame::MAX_WIRE_SIZE];
  const int code = server::serveRequest(map, req, resp);
  const std::size_t n = code == 0 ? server::encodeResponse(resp, out) : server::encodeException(req, code, out);
  return Bytes(out, out + n);
}

Bytes exceptionFrame(std::uint16_t id, std::uint8_t function, std::uint8_t code) {
  return {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0, 0, 3, 1,
          static_cast<std::uint8_t>(function | 0x80), code};
}

TEST(ModbusServerFrames, LimitsAndExceptionCodesOfEveryFunction) {
  ArrayMap map;
  const struct {
    const char* what;
    Bytes pdu;
    std::uint8_t function;
    std::uint8_t code;
  } exceptions[] = {
      {"0 coils", {1, 0, 0, 0, 0}, 1, 3},
      {"2001 coils", {1, 0, 0, 0x07, 0xD1}, 1, 3},
      {"2001 inputs", {2, 0, 0, 0x07, 0xD1}, 2, 3},
      {"126 registers", {3, 0, 0, 0, 126}, 3, 3},
      {"0 input registers", {4, 0, 0, 0, 0}, 4, 3},
      {"coil value 0x1234", {5, 0, 16, 0x12, 0x34}, 5, 3},
      {"function 7", {7}, 7, 1},
      {"function 23", {23, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0}, 23, 1},
      {"coils byte count", {15, 0, 0, 0, 9, 1, 0xFF}, 15, 3},
      {"registers byte count", {16, 0, 0, 0, 2, 2, 0, 1}, 16, 3},
      {"126 registers written", {16, 0, 0, 0, 126, 252}, 16, 3},
      // Length fields too short for the function: no address or value.
      {"register write without a body", {6}, 6, 3},
      {"coil write without its value", {5, 0, 0}, 5, 3},
      {"register write one byte short", {6, 0, 0, 0}, 6, 3},
      {"read without its quantity", {3, 0, 0}, 3, 3},
      {"registers without their bytes", {16, 0, 0, 0, 1, 2, 0}, 16, 3},
      {"coils without a byte count", {15, 0, 0, 0, 1}, 15, 3},
  };
  for (const auto& c : exceptions) EXPECT_EQ(serve(map, request(9, c.pdu)), exceptionFrame(9, c.function, c.code)) << c.what;
  EXPECT_TRUE(map.writes.empty());

  // The largest reads: 2000 coils in 250 bytes, 125 registers in 250.
  Bytes coils = serve(map, request(1, {1, 0, 0, 0x07, 0xD0}));
  ASSERT_EQ(coils.size(), 9u + 250u);
  EXPECT_EQ(coils[4] * 256 + coils[5], 253);
  EXPECT_EQ(coils[8], 250);
  EXPECT_EQ(coils[9], 0x49) << "bits 0, 3, 6 of the first byte: addresses 0, 3, 6";
  Bytes regs = serve(map, request(2, {3, 0, 10, 0, 125}));
  ASSERT_EQ(regs.size(), 9u + 250u);
  EXPECT_EQ(regs[4] * 256 + regs[5], 253);
  EXPECT_EQ(regs[8], 250);
  EXPECT_EQ(regs[9] * 256 + regs[10], 10);
  EXPECT_EQ(regs[257] * 256 + regs[258], 134);

  // Writes echo the request, or give start and quantity.
  const Bytes coil = request(3, {5, 0, 16, 0xFF, 0x00});
  EXPECT_EQ(serve(map, coil), coil);
  const Bytes single = request(4, {6, 0, 200, 0xFF, 0xFE});
  EXPECT_EQ(serve(map, single), single);
  EXPECT_EQ(serve(map, request(5, {15, 0xFF, 0xFF, 0, 3, 1, 0x05})), request(5, {15, 0xFF, 0xFF, 0, 3}));
  EXPECT_EQ(map.writes, (std::vector<std::string>{"bit 16=1", "reg 200=-2", "bit 65535=1", "bit 0=0", "bit 1=1"}))
      << "addresses advance in 16 bits";
}

TEST(ModbusServerFrames, AFailingAddressEndsTheRequestAndKeepsTheEarlierWrites) {
  ArrayMap map;
  map.refused = {256};
  EXPECT_EQ(serve(map, request(7, {16, 0, 254, 0, 3, 6, 0, 1, 0, 2, 0, 3})), exceptionFrame(7, 16, 2));
  EXPECT_EQ(map.writes, (std::vector<std::string>{"reg 254=1", "reg 255=2"}));
  EXPECT_EQ(serve(map, request(8, {1, 0, 250, 0, 10})), exceptionFrame(8, 1, 2));
  // Announced data that never came reads 0: a write of register 0 with 0.
  map.writes.clear();
  Bytes shortWrite = request(9, {6});
  shortWrite[5] = 6;
  EXPECT_EQ(serve(map, shortWrite).size(), 12u);
  EXPECT_EQ(map.writes, (std::vector<std::string>{"reg 0=0"}));
  // Only the standard's codes are sent.
  ModbusFrame req;
  std::uint8_t out[ModbusFrame::MAX_WIRE_SIZE];
  EXPECT_EQ(server::encodeException(req, 7, out), 0u);
  EXPECT_EQ(server::encodeException(req, 11, out), 9u);
}

class ServerConnection : public ::testing::Test {
 protected:
  ArrayMap map;
  modbusservertest::RunningServer server{map};
};

TEST_F(ServerConnection, ServesRequestsOneAfterTheOtherAndWaitsForTheBody) {
  modbusservertest::RawClient client(server.port());
  client.send(request(0x1234, {3, 0, 5, 0, 2}));
  EXPECT_EQ(client.receiveFrame(), (Bytes{0x12, 0x34, 0, 0, 0, 7, 1, 3, 4, 0, 5, 0, 6}));
  // The header first, the rest later: the connection waits for it.
  const Bytes whole = request(2, {6, 0, 130, 0, 9});
  client.send(Bytes(whole.begin(), whole.begin() + 9));
  client.send(Bytes(whole.begin() + 9, whole.end()));
  EXPECT_EQ(client.receiveFrame(), whole);
  client.send(request(3, {0x2B, 0x0E, 1, 0}));
  EXPECT_EQ(client.receiveFrame(), exceptionFrame(3, 0x2B, 1));
}

TEST_F(ServerConnection, CloseRules) {
  utility::LogCapture log;
  {
    modbusservertest::RawClient client(server.port());
    Bytes big = request(1, Bytes(257, 3));
    ASSERT_EQ(big[4] * 256 + big[5], 258);
    client.send(big);
    EXPECT_TRUE(client.closedWithoutData());
  }
  {
    modbusservertest::RawClient client(server.port());
    client.send(request(2, {3, 0, 0, 0, 1}, 1));
    EXPECT_TRUE(client.closedWithoutData()) << "protocol 1: no response";
  }
  {
    modbusservertest::RawClient client(server.port());
    client.send({0, 1, 0, 0});
    EXPECT_TRUE(client.closedWithoutData()) << "half a header";
  }
  {
    modbusservertest::RawClient client(server.port());
    const Bytes whole = request(4, {16, 0, 130, 0, 2, 4, 0, 1, 0, 2});
    client.send(Bytes(whole.begin(), whole.begin() + 10));
    EXPECT_TRUE(client.closedWithoutData()) << "the rest never comes";
  }
  {
    modbusservertest::RawClient client(server.port());
    // Three waits of 200 ms in a row without a request (the limit is 2).
    EXPECT_TRUE(client.closedWithoutData(5000)) << "idle";
  }
  EXPECT_TRUE(log.contains("ModbusServerConnection: Message too big"));
  // Two incomplete requests within a second: the line is bounded like every
  // line peers cause (the first, then one a second with the count).
  EXPECT_GE(log.count("ModbusServerConnection: Incomplete frame recieved"), 1u);
  EXPECT_LE(log.count("ModbusServerConnection: Incomplete frame recieved"), 2u);
  // Four closes within a second: peers drive this line, so the first is
  // logged and the others are counted into the next one logged.
  EXPECT_GE(log.count("ModbusServerConnection: Connection closed, recieve value is negative"), 1u);
  EXPECT_LE(log.count("ModbusServerConnection: Connection closed, recieve value is negative"), 4u);
  EXPECT_TRUE(log.contains("ModbusServerConnection: Exceeded timeout after Connection is closed "));
  EXPECT_TRUE(log.contains("ModbusServerConnection: Modbus server connection opened with 127.0.0.1"));
  // A later client is served as ever.
  modbusservertest::RawClient client(server.port());
  client.send(request(5, {4, 0, 1, 0, 1}));
  EXPECT_EQ(client.receiveFrame(), (Bytes{0, 5, 0, 0, 0, 5, 1, 4, 2, 0, 1}));
  EXPECT_EQ(server.server().getConnectionCount(), 6u);
}

// A client that sends requests and never reads waits alone: its requests
// stop being taken once a response does not go out, another client is
// answered meanwhile, the stalled one is closed once nothing of its
// response went out for the stall time, and what it got is in step.
TEST(ModbusServerStall, AClientThatNeverReadsWaitsAloneAndItsStreamStaysInStep) {
  utility::LogCapture log;
  ArrayMap map;
  modbuscomm::ModbusServerTimings timings;  // the idle waits of the controller
  timings.sendStallMilliseconds = 500;
  modbusservertest::RunningServer server(map, timings);
  modbusservertest::RawClient other(server.port());
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stalled, 0);
  const int window = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads of 125 registers until the socket takes no more.
  std::size_t sent = 0;
  for (std::uint16_t id = 0; sent < 200000; ++id, ++sent) {
    const Bytes frame = request(id, {3, 0, 0, 0, 125});
    if (::send(stalled, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(frame.size()))
      break;
  }
  ASSERT_GT(sent, 1000u);
  other.send(request(7, {4, 0, 1, 0, 1}));
  EXPECT_EQ(other.receiveFrame(2000), (Bytes{0, 7, 0, 0, 0, 5, 1, 4, 2, 0, 1}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!log.contains("went out for") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(log.contains("went out for"));
  // Every response the stalled client got is whole and in order.
  std::size_t got = 0;
  Bytes stream;
  for (;;) {
    pollfd p{stalled, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) break;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(stalled, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    stream.insert(stream.end(), buffer, buffer + n);
  }
  for (std::size_t at = 0; at + 6 <= stream.size(); ++got) {
    const std::size_t length = static_cast<std::size_t>((stream[at + 4] << 8) | stream[at + 5]);
    if (at + 6 + length > stream.size()) break;
    EXPECT_EQ((stream[at] << 8) | stream[at + 1], static_cast<int>(got & 0xFFFF)) << "response " << got;
    EXPECT_EQ(length, 3u + 250u) << "response " << got;
    at += 6 + length;
  }
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, sent) << "the stalled client's requests stopped being taken";
  ::close(stalled);
  other.send(request(8, {4, 0, 1, 0, 1}));
  EXPECT_EQ(other.receiveFrame(2000), (Bytes{0, 8, 0, 0, 0, 5, 1, 4, 2, 0, 1}));
}

TEST_F(ServerConnection, StopEndsTheServerAndItsConnections) {
  modbusservertest::RawClient client(server.port());
  client.send(request(1, {3, 0, 0, 0, 1}));
  ASSERT_FALSE(client.receiveFrame().empty());
  server.stop();
  EXPECT_TRUE(client.closedWithoutData()) << "the connection closed at the stop";
}

TEST(ModbusServerStart, APortInUseLeavesTheServerWithoutASocketAndItsRunReturns) {
  ArrayMap map;
  modbusservertest::MapEnvironment environment(&map);
  modbuscomm::ModbusServer first(environment, 0);
  ASSERT_TRUE(first.hasSocket());
  testing::internal::CaptureStdout();
  modbuscomm::ModbusServer second(environment, first.getLocalPort());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(second.hasSocket());
  EXPECT_NE(out.find("Exception was caught in creating ModbusServer: "), std::string::npos) << out;
  EXPECT_NE(out.find("You need root privileges to open a Modbus server at port 502\n"), std::string::npos);
  EXPECT_NE(out.find("Perhaps use: \"sudo setcap cap_net_bind_service+ep ./VkControl\"\n"), std::string::npos);
  EXPECT_EQ(second.run(), nullptr);
  modbusservertest::MapEnvironment none(nullptr);
  EXPECT_FALSE(modbuscomm::ModbusServer(none, 0).hasSocket());
}

// Debian's clients against the server on the controller's register map,
// over a recording arm.
TEST(ModbusServerPeers, PymodbusAndMbpollReadWriteAndSeeTheExceptionCodes) {
  vadatest::MockArm arm;
  vadatest::FakeMachine machine{&arm.device};
  modbuscomm::ModbusPortMap map{machine};
  modbusservertest::RunningServer server{map};
  EXPECT_CALL(arm.device, setToolVoltage(::testing::_)).Times(0);
  const modbusservertest::PeerResult r = modbusservertest::runServerPeer(server.port(), [&map] { map.publishSnapshot(); });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("failures: 0"), std::string::npos) << r.output;
  for (const char* line : {"ok   function 17 answers exception 1", "ok   mbpoll sees exception 2",
                           "ok   mbpoll sees exception 3", "ok   protocol 1 closes the connection"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  EXPECT_TRUE(machine.registers.getInputBit(5)) << "coil 305 is input bit register 5";
  std::int32_t v = 0;
  EXPECT_EQ(map.readRegister(150, v), 0);
  EXPECT_EQ(v, 4321) << "mbpoll's write";
}

}  // namespace
