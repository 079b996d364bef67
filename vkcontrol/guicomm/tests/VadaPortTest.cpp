// The client TCP server's VADA port: an accepted client gets a VADA
// connection on the runtime's hub, which answers the protocol, and the
// server destroys the connection once the client has gone, which frees its
// hub slot.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "driverH5/safety/Setup.h"
#include "utility/StopState.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/guicomm/TCPServer.h"
#include "vkcontrol/guicomm/tests/GuicommTestSupport.h"
#include "vkcontrol/vada/VADATCPConnection.h"
#include "vkcontrol/vada/tests/VadaConnectionRig.h"

namespace {

TEST(VadaPort, TheServerBuildsAndDropsVadaConnections) {
  utility::resetStopStateForTest();
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  cgtest::TestBuiltinFactory factory;
  guicommtest::FakeClientMachine machine;
  vadatest::HubRig hub;
  safety::Setup setup{nullptr};
  setup.confirmUserParameters();  // no notice after the version reply
  guicomm::TCPServerParts parts;
  parts.makeVadaConnection = [&](std::unique_ptr<net::ServerSocket> socket) {
    return std::make_unique<vada::VADATCPConnection>(hub.hub.get(), std::move(socket), &setup);
  };
  auto server = std::make_unique<guicomm::TCPServer>(&factory, machine, nullptr, guicomm::StateStreamConfiguration{},
                                                     guicommtest::freePorts(), std::move(parts));
  ASSERT_TRUE(server->isRunning());
  const int fd = guicommtest::connectTo(server->getPort(guicomm::CLIENTTYPE_VADA_CLIENT));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(guicommtest::sendText(fd, std::string("\x00\x05V\x00\x02\x00\x03S", 8)));
  uint8_t reply[8];
  ASSERT_TRUE(guicommtest::readExact(fd, reply, sizeof reply, std::chrono::milliseconds(3000)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), std::string("\x00\x04V\x01\x00\x04S\x00", 8));
  // The server lists the connection once it has started it.
  EXPECT_TRUE(guicommtest::waitFor([&] { return server->connectionCount() == 1; }));
  ::close(fd);
  EXPECT_TRUE(guicommtest::waitFor([&] { return server->connectionCount() == 0; }, std::chrono::seconds(10)));
  // The connection's hub slot is free again: the lowest slot is the next.
  EXPECT_EQ(hub.hub->registerClient(125.0), 0);
  requestShutdown(0);
  server.reset();
  compiler::setCompilerBackend(nullptr);
}

}  // namespace
