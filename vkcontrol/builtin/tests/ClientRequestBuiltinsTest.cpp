// The primary-client request builtins: the request message they queue, the
// reply they take by its id, reply kinds that do not match, and the
// expiry of a foreign reply that blocks the front of the reply queue.

#include <gtest/gtest.h>

#include "message/ReplyMessage.h"
#include "vkcontrol/builtin/tests/CommTestBench.h"

namespace {

using commtest::CommBench;

TEST(ClientRequests, TheRequestCarriesQuestionKindAndAFreshId) {
  struct Case {
    std::string call;
    std::int32_t kind;
  };
  // The kind follows from which builtin is called. The last case passes its argument by name, so
  // the size check below also shows that the name stays out of the text.
  const std::vector<Case> cases = {
      {"request_boolean_from_primary_client(\"b?\")", 0},
      {"request_integer_from_primary_client(\"i?\")", 1},
      {"request_float_from_primary_client(\"f?\")", 2},
      {"request_string_from_primary_client(request_string_from_primary_client=\"s?\")", 3},
  };
  // Kept outside the loop because ids must keep growing from one bench to the next, not only
  // within one. Starting at 0 also requires the first id to be positive.
  std::int32_t previous = 0;
  for (const Case& c : cases) {
    // A new bench per case starts with an empty message list, so exactly one request is expected
    // after one cycle.
    CommBench bench;
    bench.load("  a = " + c.call);
    bench.cycle();
    ASSERT_EQ(bench.env.messages.requests.size(), 1u) << c.call;
    const message::RequestValueMessage& r = bench.env.messages.requests[0];
    EXPECT_EQ(r.getRequestType(), c.kind);
    EXPECT_EQ(std::string(r.getText()).size(), 2u);
    EXPECT_GT(r.getRequestId(), previous) << "ids grow";
    previous = r.getRequestId();
  }
  CommBench bench;
  // A text of 300 characters arrives cut to its first 255, without an error.
  bench.load("  a = request_string_from_primary_client(\"" + std::string(300, 'q') + "\")");
  bench.cycle();
  EXPECT_EQ(std::string(bench.env.messages.requests.at(0).getText()), std::string(255, 'q'));
  // Set only after the first request went out, so the error comes from the second script's
  // request. Its text names the request in general, not the builtin called.
  bench.env.messages.full = true;
  EXPECT_EQ(bench.error("  a = request_integer_from_primary_client(\"i?\")").message,
            "Unknown error: Too many messages queued up, request_value_from_primary_client failed.");
}

TEST(ClientRequests, TheReplyOfTheIdGivesTheValueInTheRequestedKind) {
  struct Case {
    std::string call;
    // A function rather than a finished reply, since the id is known only once the script has sent
    // its request.
    std::function<std::unique_ptr<message::ReplyMessage>(std::int32_t id, std::uint64_t t)> reply;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"request_integer_from_primary_client(\"i\")",
       [](std::int32_t id, std::uint64_t t) { return std::make_unique<message::IntegerReply>(id, t, -7); }, "-7"},
      {"request_float_from_primary_client(\"f\")",
       [](std::int32_t id, std::uint64_t t) { return std::make_unique<message::FloatReply>(id, t, 2.5); }, "2.5"},
      {"request_boolean_from_primary_client(\"b\")",
       [](std::int32_t id, std::uint64_t t) { return std::make_unique<message::BooleanReply>(id, t, true); }, "True"},
      {"request_string_from_primary_client(\"s\")",
       [](std::int32_t id, std::uint64_t t) { return std::make_unique<message::StringReply>(id, t, "yes"); }, "yes"},
      // Another kind than asked for reads as the kind's zero.
      {"request_boolean_from_primary_client(\"b\")",
       [](std::int32_t id, std::uint64_t t) { return std::make_unique<message::IntegerReply>(id, t, 1); }, "False"},
      {"request_float_from_primary_client(\"f\")",
       [](std::int32_t id, std::uint64_t t) { return std::make_unique<message::StringReply>(id, t, "2"); }, "0"},
  };
  for (const Case& c : cases) {
    CommBench bench;
    bench.load("  a = " + c.call);
    // The first cycle sends the request; the others pass with no reply, and the builtin must keep
    // waiting.
    for (int i = 0; i < 20; ++i) bench.cycle();
    EXPECT_FALSE(bench.finished()) << "no time-out of its own";
    const std::int32_t id = bench.env.messages.requests.at(0).getRequestId();
    // Stamped with the current cycle, so the reply's age plays no part here.
    bench.env.replies.push(*c.reply(id, bench.env.cycles));
    bench.cycle();
    EXPECT_TRUE(bench.finished()) << c.call;
    EXPECT_EQ(bench.global("a").text, c.result) << c.call;
    // A reply of the wrong kind is consumed too, as its id matches.
    EXPECT_TRUE(bench.env.replies.isEmpty());
  }
}

TEST(ClientRequests, AForeignReplyHoldsTheFrontUntilItIsOlderThan500Cycles) {
  CommBench bench;
  bench.load("  a = request_integer_from_primary_client(\"i\")");
  bench.cycle();
  const std::int32_t id = bench.env.messages.requests.at(0).getRequestId();
  // Stamped so that the next cycle sees it 499 cycles old.
  bench.env.replies.push(message::IntegerReply(id + 1000, bench.env.cycles - 498, 1));
  // Queued behind the foreign reply, so it can't be reached until that one is gone.
  bench.env.replies.push(message::IntegerReply(id, bench.env.cycles, 42));
  bench.cycle();  // 499
  bench.cycle();  // 500: still young
  // The limit is strict: at an age of exactly 500 the foreign reply still holds the front.
  EXPECT_EQ(bench.env.replies.front()->getId(), id + 1000);
  bench.cycle();  // 501: expired and removed, nothing more in this cycle
  EXPECT_FALSE(bench.finished());
  EXPECT_EQ(bench.env.replies.front()->getId(), id);
  // Removing the expired reply used up the previous cycle, so the matching one is taken only now,
  // four cycles after it was pushed.
  bench.cycle();
  EXPECT_TRUE(bench.finished());
  EXPECT_EQ(bench.global("a").text, "42");
}

}  // namespace
