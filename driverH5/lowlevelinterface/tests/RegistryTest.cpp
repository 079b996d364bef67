/*
 * Checks how received packages reach their subscribers by message type, source node and
 * special-command id, and what becomes of a slot when another subscriber takes it or its holder is
 * destroyed. A helper builds a package, dispatch passes it to the holder of the matching slot, and
 * recording subscribers keep what arrived for comparison. Special commands travel further: type
 * 240 reaches the command provider, id 254 leads on to the acknowledgement provider, and the byte
 * after it selects the subscriber. A message-type subscriber must have left its provider before
 * its base destructor runs, which decides much of the declaration order in the tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/SpecialCommandProvider.h"
#include "utility/Log.h"

using namespace dev::datadatareader;
using lowlevelinterface::serdes::Package;

namespace {

// The source byte holds the device in its high and the node in its low four bits, so 0x23 is node
// 3 of device 2.
Package messageOfType(uint8_t type, uint8_t source, const std::vector<uint8_t>& payload = {}) {
  Package p;
  auto& m = p.getMessage();
  m.setType(type);
  m.setSourceAddress(source);
  m.setDestination(8, 0);
  if (!payload.empty()) m.append(payload.data(), static_cast<uint32_t>(payload.size()));
  m.finalize();
  m.setPosition(4);  // as received: the read position at the first payload byte
  return p;
}

class CountingSubscriber : public IDataDataSubscriber {
 public:
  explicit CountingSubscriber(std::vector<int32_t> types) : IDataDataSubscriber(std::move(types)) {}
  // Unsubscribing has to happen here, since the base destructor ends the process if slots are
  // still held. The provider is null once the last slot is lost or the provider itself is gone,
  // hence the check.
  ~CountingSubscriber() override {
    if (DataDataProvider* p = getProvider()) p->unsubscribe(this);
  }
  void parse(Package& package) override { received.push_back(package.getMessage().getType()); }
  std::vector<int> received;
};

// Has no unsubscribing destructor, unlike CountingSubscriber: a node subscriber may be destroyed
// while registered, and the base class then removes it from the node provider.
class NodeSubscriber : public IDataDataNodeSubscriber {
 public:
  explicit NodeSubscriber(std::vector<uint8_t> nodes) : IDataDataNodeSubscriber(std::move(nodes)) {}
  void parse(Package& package) override { sources.push_back(package.getMessage().getSourceNode()); }
  std::vector<int> sources;
};

}  // namespace

TEST(DataDataProviderTest, DuplicateTypeMovesTheSlotAndUnsubscribeClearsOnlyOwnSlots) {
  DataDataProvider provider;
  utility::LogCapture capture;
  CountingSubscriber a({195, 196});
  CountingSubscriber b({196});
  provider.subscribe(&a);
  provider.subscribe(&b);
  // Type 196 is printed in hex, as C4. The expected text spells out the full signature of
  // subscribe, so it has to follow a change of that signature.
  EXPECT_TRUE(capture.contains(
      "virtual void dev::datadatareader::DataDataProvider::subscribe(dev::datadatareader::IDataDataSubscriber*), "
      "multiple subscribers try to subscribe to the same message type: C4"));

  Package m195 = messageOfType(195, 0x21);
  Package m196 = messageOfType(196, 0x21);
  Package m7 = messageOfType(7, 0x21);
  provider.dispatch(m195);
  provider.dispatch(m196);
  provider.dispatch(m7);  // nobody: dropped silently
  EXPECT_EQ(a.received, std::vector<int>{195});
  EXPECT_EQ(b.received, std::vector<int>{196});
  // The single line is the duplicate report from subscribing b; a log line for the unclaimed type
  // 7 would make it two.
  EXPECT_EQ(capture.lines().size(), 1u);

  // A still holds 195, so it stays registered; unsubscribing A leaves B's slot.
  EXPECT_TRUE(a.isRegistered());
  provider.unsubscribe(&a);
  EXPECT_FALSE(a.isRegistered());
  EXPECT_TRUE(b.isRegistered());
  EXPECT_EQ(provider.getSubscriber(195), nullptr);
  EXPECT_EQ(provider.getSubscriber(196), &b);
  // Null has to be accepted and change nothing.
  provider.unsubscribe(nullptr);
  provider.unsubscribe(&b);
}

TEST(DataDataProviderTest, DisplacedSubscriberLeavesNoDanglingSlot) {
  DataDataProvider provider;
  utility::LogCapture capture;
  // Declared outside the block so that b outlives a and still holds 196 when a's destructor runs.
  CountingSubscriber b({196});
  {
    CountingSubscriber a({195, 196});
    provider.subscribe(&a);
    // b takes 196 over, which leaves a registered with 195 alone; its destructor must clear 195
    // and not touch 196.
    provider.subscribe(&b);
  }  // a destroyed: its remaining slot 195 is emptied by its unsubscribe
  EXPECT_EQ(provider.getSubscriber(195), nullptr);
  Package m195 = messageOfType(195, 0x21);
  provider.dispatch(m195);  // no use of the destroyed subscriber (AddressSanitizer)
  EXPECT_EQ(provider.getSubscriber(196), &b);

  // Replacing a subscriber by subscribing the new one first keeps the new one.
  auto old = std::make_unique<CountingSubscriber>(std::vector<int32_t>{50});
  provider.subscribe(old.get());
  CountingSubscriber replacement({50});
  provider.subscribe(&replacement);
  EXPECT_FALSE(old->isRegistered());  // it held no other slot
  // Destroying the displaced subscriber must not empty slot 50, which now belongs to its
  // replacement.
  old.reset();
  EXPECT_EQ(provider.getSubscriber(50), &replacement);
  provider.unsubscribe(&replacement);
  provider.unsubscribe(&b);
}

TEST(DataDataProviderTest, ProviderDestructionUnregistersHolders) {
  // Declared before the provider, so it outlives it. If the provider's destructor left the
  // registration in place, a's own destructor would call unsubscribe on a destroyed object.
  CountingSubscriber a({3});
  {
    DataDataProvider provider;
    provider.subscribe(&a);
    EXPECT_EQ(a.getProvider(), &provider);
  }
  EXPECT_FALSE(a.isRegistered());
}

TEST(DataDataProviderDeathTest, DestroyingARegisteredSubscriberExits) {
  // The threadsafe style runs the test binary afresh for the child process instead of continuing
  // from a plain fork, so threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Deliberately lacks an unsubscribing destructor, so the base destructor finds slots 3 and 5
  // still held.
  class Plain : public IDataDataSubscriber {
   public:
    Plain() : IDataDataSubscriber({3, 5}) {}
    void parse(Package&) override {}
  };
  // exit(-1) is seen by the parent as 255 because the exit status keeps just the low eight bits.
  // The pattern is anchored at both ends, so other output on stderr would fail the test too.
  EXPECT_EXIT(
      {
        DataDataProvider provider;
        auto* s = new Plain();
        provider.subscribe(s);
        delete s;
      },
      ::testing::ExitedWithCode(255), "^ ~IDataDataSubscriber\\(\\) handling 3 5 and  called exit\\(-1\\)\n$");
}

TEST(DataDataNodeProviderTest, ForwardsBySourceNodeAndForgetsDestroyedSubscribers) {
  DataDataProvider provider;
  // Construction alone registers the node provider for type 224. It is declared after the provider
  // and is therefore destroyed before it.
  DataDataNodeProvider nodes(provider, 224);
  EXPECT_EQ(provider.getSubscriber(224), &nodes);
  NodeSubscriber joint3({3});
  nodes.addSubscriber(&joint3);
  Package from3 = messageOfType(224, 0x23);
  Package from4 = messageOfType(224, 0x24);
  provider.dispatch(from3);
  provider.dispatch(from4);
  EXPECT_EQ(joint3.sources, std::vector<int>{3});
  {
    NodeSubscriber temporary({4});
    // Registers by reference, where addSubscriber above takes a pointer; both ways must lead to a
    // call for the matching node.
    nodes.subscribe(temporary);
    provider.dispatch(from4);
    EXPECT_EQ(temporary.sources, std::vector<int>{4});
  }
  provider.dispatch(from4);  // the destroyed node subscriber is not called
  EXPECT_EQ(joint3.sources, std::vector<int>{3});
}

// ---- special-command replies ------------------------------------------------------

namespace {

class RecordingCommand : public dev::SpecialCommandSubscriber {
 public:
  explicit RecordingCommand(std::vector<int32_t>&& ids) : SpecialCommandSubscriber(std::move(ids)) {}
  void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) override {
    calls.push_back(id);
    // The id has already been consumed when this runs, so the read yields the first byte after it,
    // or -1 if the payload ends there.
    nextByte = message.remainingPayload() ? message.read<uint8_t>() : -1;
  }
  std::vector<int> calls;
  // Stays -2 until the first call, which keeps "never called" apart from "called without further
  // payload" (-1).
  int nextByte = -2;
};

// Provider and acknowledgement provider wired as the link wires the
// singletons, but owned by the test.
struct Chain {
  // Members are destroyed in reverse order: acks leaves the command provider first, then commands
  // goes, and data last.
  DataDataProvider data;
  dev::SpecialCommandProvider commands;
  dev::SpecialCommandAckProvider acks;
  Chain() {
    data.subscribe(&commands);
    commands.subscribe(acks);
  }
  // Runs before the members are destroyed. Without it commands would still hold its slot in data
  // when its base destructor runs, and the process would exit.
  ~Chain() { data.unsubscribe(&commands); }
  // Builds a new package for each call, so the read position moved by one delivery does not affect
  // the next.
  void deliver(const std::vector<uint8_t>& payload, uint8_t source = 0x21) {
    Package p = messageOfType(240, source, payload);
    data.dispatch(p);
  }
};

}  // namespace

TEST(SpecialCommandProviderTest, LoggingSubscribersThroughTheAckProvider) {
  Chain chain;
  dev::PreflashIdentifierSubscriber preflash;
  dev::FlashHashSubscriber hash;
  chain.acks.subscribe(preflash);
  chain.acks.subscribe(hash);
  utility::LogCapture capture;
  chain.deliver({254, 81, 1});
  // Code 7 has no name and must give the undefined text instead of failing. Source 0x42 is logged
  // in hex without a prefix.
  chain.deliver({254, 81, 7}, 0x42);
  std::vector<uint8_t> hashReply = {254, 88};
  // 0x0A needs a leading zero when printed, so a hash formatted without padding would come out as
  // 32 digits instead of 64.
  hashReply.insert(hashReply.end(), 32, 0x0A);
  chain.deliver(hashReply);
  chain.deliver({254, 88, 1, 2});  // too short: not read past the payload
  EXPECT_TRUE(capture.contains("PreflashIdentifierSubscriber::parseSpecialCommand: SRC: 21 IDENTIFIER: AVNET"));
  EXPECT_TRUE(
      capture.contains("PreflashIdentifierSubscriber::parseSpecialCommand: SRC: 42 IDENTIFIER: Undefined_PreflashingVendor"));
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "0A";
  EXPECT_TRUE(capture.contains("FlashHashSubscriber::parseSpecialCommand: SRC: 21 HASH: 0x" + digits));
  // Two bytes are left of the four once 254 and 88 have been read.
  EXPECT_TRUE(capture.contains("hash of 2 bytes is shorter than 32 bytes"));
  chain.acks.unsubscribe(&preflash);
  chain.acks.unsubscribe(&hash);
}

TEST(SpecialCommandProviderTest, DispatchDuplicatesAndOwnSlots) {
  Chain chain;
  utility::LogCapture capture;
  RecordingCommand first({88, 91});
  // Takes 88 (hex 58 in the log) from first, which keeps 91.
  RecordingCommand second({88});
  RecordingCommand direct({23});
  chain.acks.subscribe(first);
  chain.acks.subscribe(second);
  EXPECT_TRUE(capture.contains(
      "virtual void dev::SpecialCommandProviderBase::subscribe(dev::SpecialCommandSubscriber&), multiple subscribers "
      "try to subscribe to the same special command: 58"));
  chain.deliver({254, 88, 9});
  chain.deliver({254, 91, 8});
  EXPECT_EQ(second.calls, std::vector<int>{88});
  EXPECT_EQ(second.nextByte, 9);  // reads right after the id
  EXPECT_EQ(first.calls, std::vector<int>{91});
  // Id 23 not as an acknowledgement reaches nobody on the provider itself.
  chain.acks.subscribe(direct);
  // Here 23 is looked up in the command provider itself, while direct is registered one level
  // further down, behind id 254.
  chain.deliver({23});
  EXPECT_TRUE(direct.calls.empty());
  chain.deliver({254, 23});
  EXPECT_EQ(direct.calls, std::vector<int>{23});

  {
    RecordingCommand temporary({91, 100});
    // Displaces first from 91 and takes the free slot 100.
    chain.acks.subscribe(temporary);
  }  // destruction empties exactly its own slots
  EXPECT_EQ(chain.acks.getSubscriber(91), nullptr);
  EXPECT_EQ(chain.acks.getSubscriber(100), nullptr);
  EXPECT_EQ(chain.acks.getSubscriber(88), &second);
  EXPECT_EQ(chain.acks.getSubscriber(23), &direct);
  chain.deliver({254, 91, 1});  // no call into the destroyed subscriber
  chain.deliver({});            // empty reply: nothing read
  // A slot emptied by its holder's destruction is not handed back to the one displaced earlier, so
  // first still has just the call made before temporary took 91.
  EXPECT_EQ(first.calls, std::vector<int>{91});
}

// Subscribing twice is reported like any occupied slot, and the subscriber
// keeps its slots; the same for special commands.
TEST(DataDataProviderTest, ASecondSubscribeOfTheSameSubscriberIsReported) {
  DataDataProvider provider;
  utility::LogCapture capture;
  CountingSubscriber a({195, 196});
  provider.subscribe(&a);
  EXPECT_TRUE(capture.lines().empty());
  // Each slot is found occupied, by the same subscriber, so one report is due for 195 (C3) and one
  // for 196 (C4).
  provider.subscribe(&a);
  EXPECT_EQ(capture.count("multiple subscribers try to subscribe to the same message type: C3"), 1u);
  EXPECT_EQ(capture.count("multiple subscribers try to subscribe to the same message type: C4"), 1u);
  // Would fail if taking over its own slots were counted as losing them.
  EXPECT_TRUE(a.isRegistered());
  EXPECT_EQ(provider.getSubscriber(195), &a);
  EXPECT_EQ(provider.getSubscriber(196), &a);
  provider.unsubscribe(&a);

  dev::SpecialCommandAckProvider acks;
  RecordingCommand command({88});
  acks.subscribe(command);
  acks.subscribe(command);
  EXPECT_EQ(capture.count("multiple subscribers try to subscribe to the same special command: 58"), 1u);
  EXPECT_EQ(acks.getSubscriber(88), &command);
  acks.unsubscribe(&command);
}
