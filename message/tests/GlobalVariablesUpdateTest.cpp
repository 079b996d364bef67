#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "message/GlobalVariablesUpdateMessage.h"
#include "message/RobotDriverMessage.h"

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Values of a given encoded size: type code 4, then `size` letters
// chosen by the position. Records the too-big reports.
class SizedValues : public message::IGlobalVariableValues {
 public:
  size_t encodedSize(int32_t position) const override {
    const auto it = sizes.find(position);
    return it == sizes.end() ? 0 : it->second;
  }
  size_t encode(int32_t position, uint8_t* out, size_t capacity) const override {
    const size_t e = encodedSize(position);
    if (e + 1 > capacity) return 0;
    out[0] = 4;
    std::memset(out + 1, 'A' + position % 26, e);  // never a line feed
    return e + 1;
  }
  uint64_t controllerTimeUs() const override { return now; }
  bool pushLowPriority(const message::Message& m) override {
    reports.push_back(static_cast<const message::RobotDriverMessage&>(m));
    return true;
  }

  std::map<int32_t, size_t> sizes;
  uint64_t now = 10000000;
  std::vector<message::RobotDriverMessage> reports;
};

struct Entry {
  uint8_t type;
  std::vector<uint8_t> value;
};

// One whole pass: every chunk checked, the entries reassembled in order.
std::vector<Entry> runPass(message::GlobalVariablesUpdateMessage& update, int* chunks = nullptr) {
  std::vector<Entry> entries;
  uint8_t buffer[message::Message::MAX_SIZE];
  size_t position = 0;
  uint16_t count = 0;
  int n = 0;
  do {
    const auto chunk = update.serializeFrom(position, count, buffer);
    EXPECT_LE(chunk.length, message::Message::MAX_SIZE);
    EXPECT_EQ(be32(buffer), chunk.length);
    EXPECT_EQ(buffer[4], 25);
    EXPECT_EQ(buffer[13], 1);
    EXPECT_EQ(be16(buffer + 14), count);  // variables written before this chunk
    EXPECT_EQ(be32(buffer + 5), 0u);      // timestamp high word
    // Each entry: the type code, the value, a line feed; 0 10 when empty.
    size_t at = 16;
    while (at < chunk.length) {
      Entry e{buffer[at], {}};
      if (e.type == 0) {
        EXPECT_EQ(buffer[at + 1], '\n');
        at += 2;
      } else {
        const size_t end = chunk.length;
        size_t stop = at + 1;
        while (stop < end && buffer[stop] != '\n') ++stop;
        e.value.assign(buffer + at + 1, buffer + stop);
        at = stop + 1;
      }
      entries.push_back(e);
    }
    EXPECT_EQ(at, chunk.length);
    EXPECT_EQ(chunk.count, entries.size());
    if (chunk.next == position && position < update.entryCount()) {
      ADD_FAILURE() << "a chunk made no progress at entry " << position;
      break;
    }
    position = chunk.next;
    count = chunk.count;
    ++n;
  } while (position < update.entryCount());
  if (chunks != nullptr) *chunks = n;
  return entries;
}

TEST(GlobalVariablesUpdate, ChunksSkipUnsentEntriesAndCountTheWrittenOnes) {
  SizedValues values;
  std::vector<int32_t> entries;
  for (int32_t i = 1; i <= 60; ++i) {
    entries.push_back(i);
    values.sizes[i] = 100;  // 102 bytes each: thirteen to a chunk
  }
  entries.insert(entries.begin() + 5, -1);  // never sent
  entries.insert(entries.begin() + 7, 0);   // no value yet
  values.sizes[61] = 0;                     // an empty value
  entries.push_back(61);
  std::unordered_set<int32_t> reported;
  message::GlobalVariablesUpdateMessage update(&entries, &values, &reported, 99);
  int chunks = 0;
  const std::vector<Entry> seen = runPass(update, &chunks);
  ASSERT_EQ(seen.size(), entries.size() - 1);
  EXPECT_EQ(chunks, 5);
  EXPECT_EQ(seen[6].type, 0);  // the variable without a value
  EXPECT_EQ(seen.back().type, 0);
  EXPECT_EQ(seen[0].type, 4);
  EXPECT_EQ(seen[0].value, std::vector<uint8_t>(100, 'B'));
  EXPECT_EQ(seen[5].value, std::vector<uint8_t>(100, 'G'));  // after the skipped entry
  EXPECT_TRUE(values.reports.empty());
  EXPECT_THROW(update.serialize(nullptr), std::runtime_error);
}

// The largest value that fits an empty chunk is sent; one byte more is too
// big: sent empty and reported once per variable, with at most one driver
// message per five seconds.
TEST(GlobalVariablesUpdate, TooBigValuesAreSentEmptyAndReportedOnce) {
  struct Case {
    size_t size;
    bool sent;
  };
  for (const Case c : {Case{1398, true}, Case{1399, false}, Case{1400, false}, Case{5000, false}}) {
    SCOPED_TRACE(c.size);
    SizedValues values;
    values.sizes = {{1, 10}, {2, c.size}, {3, c.size}, {4, 10}};
    const std::vector<int32_t> entries{1, 2, 3, 4};
    std::unordered_set<int32_t> reported;
    message::GlobalVariablesUpdateMessage update(&entries, &values, &reported, 1);
    const std::vector<Entry> seen = runPass(update);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].type, c.sent ? 4 : 0);
    EXPECT_EQ(seen[1].value.size(), c.sent ? c.size : 0u);
    EXPECT_EQ(seen[3].value.size(), 10u);
    if (c.sent) {
      EXPECT_TRUE(values.reports.empty());
      continue;
    }
    // Two too-big variables within five seconds: one driver message.
    ASSERT_EQ(values.reports.size(), 1u);
    EXPECT_EQ(values.reports[0].getCode(), 221u);
    EXPECT_EQ(values.reports[0].getSubCode(), 2u);
    EXPECT_EQ(values.reports[0].getReportLevel(), 2);
    EXPECT_EQ(values.reports[0].getSource(), static_cast<int8_t>(253));
    EXPECT_EQ(values.reports[0].getTimestamp(), values.now);
    EXPECT_EQ(reported, (std::unordered_set<int32_t>{1, 2}));
    // Later passes report nothing more for the same variables.
    values.now += 60000000;
    message::GlobalVariablesUpdateMessage again(&entries, &values, &reported, 2);
    runPass(again);
    EXPECT_EQ(values.reports.size(), 1u);
  }
}

TEST(GlobalVariablesUpdate, NoValuesGiveTheEmptyHeaderOnly) {
  const std::vector<int32_t> entries{-1, -1};
  message::GlobalVariablesUpdateMessage update(&entries, nullptr, nullptr, 5);
  uint8_t buffer[message::Message::MAX_SIZE];
  const auto chunk = update.serializeFrom(0, 0, buffer);
  EXPECT_EQ(chunk.length, 16u);
  EXPECT_EQ(chunk.next, 2u);
  EXPECT_EQ(chunk.count, 0);
}

}  // namespace

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Socket.h"

namespace {

// send writes the whole pass to a socket, chunk after chunk: the peer reads
// the same packages a pass of serializeFrom gives.
TEST(GlobalVariablesUpdate, SendWritesEveryChunkOfThePass) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  net::Socket client;
  ASSERT_TRUE(client.create(true, false));
  ASSERT_TRUE(client.connect("127.0.0.1", ntohs(address.sin_port)));
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  SizedValues values;
  std::vector<int32_t> entries;
  for (int32_t i = 1; i <= 30; ++i) {
    entries.push_back(i);
    values.sizes[i] = 200;
  }
  message::GlobalVariablesUpdateMessage update(&entries, &values, nullptr, 3);
  uint8_t scratch[message::Message::MAX_SIZE];
  int32_t retries = 50;
  ASSERT_TRUE(update.send(client, scratch, retries, 1000));
  // The expected bytes: the same pass through serializeFrom.
  std::vector<uint8_t> expected;
  size_t position = 0;
  uint16_t count = 0;
  while (position < entries.size()) {
    const auto chunk = update.serializeFrom(position, count, scratch);
    expected.insert(expected.end(), scratch, scratch + chunk.length);
    position = chunk.next;
    count = chunk.count;
  }
  std::vector<uint8_t> received(expected.size());
  size_t done = 0;
  while (done < received.size()) {
    const ssize_t n = ::recv(peer, received.data() + done, received.size() - done, 0);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  EXPECT_EQ(received, expected);
  EXPECT_GT(expected.size(), 4 * message::Message::MAX_SIZE);  // several chunks
  ::close(peer);
  ::close(listener);
}

}  // namespace
