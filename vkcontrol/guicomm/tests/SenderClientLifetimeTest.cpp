// The stream sender and the server share the connections: the server ends
// and destroys a connection on its own threads once it has taken it out of
// the sender's list (under the list's lock). A send loop that gives up on
// clients must therefore be done with them before it lets go of the lock:
// marking a client as discontinued after that wrote into a connection the
// server may already have destroyed, which corrupted the heap under bursts
// of idle connections (the controller later died inside the allocator).

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "net/ServerSocket.h"
#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"
#include "vkcontrol/guicomm/MultiTCPSender.h"
#include "vkcontrol/guicomm/tests/GuicommTestSupport.h"

namespace {

// A client connection whose peer has reset it: the next send to it fails,
// and the send loop gives up on it.
class ResetConnection : public guicomm::BidirectionalTCPConnection {
 public:
  ResetConnection() : socket_(true, "test ClientSocket") {
    net::ServerSocket listener(0, 0x7f000001u);
    const int peer = guicommtest::connectTo(listener.getLocalPort());
    listener.accept(&socket_);
    socket_.set_non_blocking(true);
    linger hard{1, 0};  // the peer resets the connection on close
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
  }
  bool isConnected() override { return true; }
  void markDisconnected() override {}
  bool isReadOnly() override { return false; }
  bool start() override { return true; }
  net::ServerSocket& getSocket() override { return socket_; }
  uint32_t getClientType() const override { return 0; }

 private:
  net::ServerSocket socket_;
};

// Stands in for the server: while the sender drops the first client it gave
// up on, the server ends the second one (taken out of the list, then
// destroyed). What the second one holds at that moment is its last state;
// the sender may not change it afterwards.
class RacingSender : public guicomm::MultiTCPSender {
 public:
  void* run() override { return nullptr; }
  void removeClient(guicomm::BidirectionalTCPConnection* connection, bool markDisconnected) override {
    if (connection == first && !ended) {
      ended = true;
      MultiTCPSender::removeClient(second, false);  // the server's sweep, on its own thread in the controller
      discontinuedWhenEnded = second->discontinuedNs();
    }
    MultiTCPSender::removeClient(connection, markDisconnected);
  }

  guicomm::BidirectionalTCPConnection* first = nullptr;
  guicomm::BidirectionalTCPConnection* second = nullptr;
  bool ended = false;
  int64_t discontinuedWhenEnded = -1;
};

TEST(SenderClientLifetime, ClientsGivenUpOnAreDoneWithBeforeTheServerMayEndThem) {
  ResetConnection a;
  ResetConnection b;
  RacingSender sender;
  sender.first = &a;
  sender.second = &b;
  sender.addClient(&a);
  sender.addClient(&b);
  // Both peers are gone: one cycle gives up on both.
  sender.sendToAll(reinterpret_cast<const uint8_t*>("x"), 1);
  ASSERT_EQ(sender.clientCount(), 0u);
  // Both were marked as given up on (the server picks whom to close by it).
  EXPECT_NE(a.discontinuedNs(), 0);
  EXPECT_NE(b.discontinuedNs(), 0);
  // A server that ends the second one now finds it complete and untouched
  // by the sender from then on.
  if (!sender.ended) {
    sender.MultiTCPSender::removeClient(&b, false);
    sender.discontinuedWhenEnded = b.discontinuedNs();
  }
  EXPECT_EQ(b.discontinuedNs(), sender.discontinuedWhenEnded)
      << "the sender wrote into a connection the server had already taken out and may have destroyed";
  EXPECT_NE(sender.discontinuedWhenEnded, 0);
}

}  // namespace
