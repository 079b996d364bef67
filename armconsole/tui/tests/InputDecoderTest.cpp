// Decoding terminal input into events.
#include "armconsole/tui/InputDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "armconsole/tui/Event.h"

namespace {

using tui::Event;
using tui::InputDecoder;
using Clock = InputDecoder::Clock;
using std::chrono::milliseconds;

// One read: its bytes and its time after the start.
struct Read {
  std::string bytes;
  int atMs;
};

// Feeds the reads, then lets the window pass at the given time (or not).
std::vector<Event> decode(const std::vector<Read>& reads, int expireAtMs = -1) {
  InputDecoder d;
  const Clock::time_point t0{};
  std::vector<Event> out;
  for (const Read& r : reads) {
    d.feed(r.bytes, t0 + milliseconds(r.atMs), out);
    EXPECT_LE(d.pendingSize(), InputDecoder::kMaxPending);
  }
  if (expireAtMs >= 0) d.expire(t0 + milliseconds(expireAtMs), out);
  return out;
}

std::string describe(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) {
    s += e.is_character() ? "char[" : e.is_mouse() ? "mouse[" : "special[";
    for (unsigned char c : e.input()) {
      if (c < 0x20 || c >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        s += hex;
      } else {
        s += static_cast<char>(c);
      }
    }
    s += "] ";
  }
  return s;
}

TEST(InputDecoder, SequencesBecomeTheNamedKeys) {
  struct Case {
    std::string bytes;
    Event expected;
  };
  const std::vector<Case> cases = {
      {"\x1bOP", Event::F1},        {"\x1bOQ", Event::F2},        {"\x1bOR", Event::F3},
      {"\x1bOS", Event::F4},        {"\x1b[11~", Event::F1},      {"\x1b[12~", Event::F2},
      {"\x1b[13~", Event::F3},      {"\x1b[14~", Event::F4},      {"\x1b[[A", Event::F1},
      {"\x1b[[B", Event::F2},       {"\x1b[[C", Event::F3},       {"\x1b[[D", Event::F4},
      {"\x1b[A", Event::ArrowUp},   {"\x1bOA", Event::ArrowUp},   {"\x1b[B", Event::ArrowDown},
      {"\x1bOB", Event::ArrowDown}, {"\x1b[5~", Event::PageUp},   {"\x1b[6~", Event::PageDown},
      {"\x1b[H", Event::Home},      {"\x1b[1~", Event::Home},     {"\x1b[7~", Event::Home},
      {"\x1bOH", Event::Home},      {"\x1b[F", Event::End},       {"\x1b[4~", Event::End},
      {"\x1b[8~", Event::End},      {"\x1bOF", Event::End},       {"\x1b[<64;12;7M", Event::WheelUp},
      {"\x1b[<65;1;1M", Event::WheelDown},
  };
  for (const Case& c : cases) {
    const auto events = decode({{c.bytes, 0}});
    ASSERT_EQ(events.size(), 1u) << describe(events);
    EXPECT_EQ(events[0], c.expected) << describe(events);
    EXPECT_FALSE(events[0].is_character());
  }
}

TEST(InputDecoder, TheFourteenAltChordsAreTwoByteSpecialEvents) {
  const std::vector<char> second = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x10, 0x0e, 0x73};
  for (char b : second) {
    const std::string bytes = std::string("\x1b") + b;
    const auto events = decode({{bytes, 0}});
    ASSERT_EQ(events.size(), 1u) << describe(events);
    EXPECT_EQ(events[0], Event::Special(bytes));
    EXPECT_FALSE(events[0].is_character());
    EXPECT_FALSE(events[0].is_mouse());
  }
}

TEST(InputDecoder, EscapeWaitsForItsWindow) {
  // Alone: nothing until the window has passed, then Escape.
  EXPECT_TRUE(decode({{"\x1b", 0}}, 29).empty());
  EXPECT_EQ(describe(decode({{"\x1b", 0}}, 30)), "special[\\x1b] ");
  // "ESC" and "OP" in two reads within the window are one F1.
  EXPECT_EQ(describe(decode({{"\x1b", 0}, {"OP", 20}}, 100)), "special[\\x1bOP] ");
  // After the window the ESC was a key of its own: Escape, then two characters.
  EXPECT_EQ(describe(decode({{"\x1b", 0}, {"OP", 31}})), "special[\\x1b] char[O] char[P] ");
  // A CSI cut off by the window is given as what came.
  EXPECT_EQ(describe(decode({{"\x1b[1", 0}}, 40)), "special[\\x1b[1] ");
  // ESC ESC: the first is Escape.
  EXPECT_EQ(describe(decode({{"\x1b\x1b", 0}}, 40)), "special[\\x1b] special[\\x1b] ");
  // Within the window an ESC followed by a letter is its Alt chord.
  EXPECT_EQ(describe(decode({{"\x1b", 0}, {"s", 5}})), "special[\\x1bs] ");
}

TEST(InputDecoder, CharactersAndOtherBytes) {
  // A three-byte UTF-8 character is one character event, also when split.
  EXPECT_EQ(describe(decode({{"\xe2\x82\xac", 0}})), "char[\\xe2\\x82\\xac] ");
  EXPECT_EQ(describe(decode({{"\xe2\x82", 0}, {"\xac", 5}})), "char[\\xe2\\x82\\xac] ");
  EXPECT_EQ(describe(decode({{"ab1", 0}})), "char[a] char[b] char[1] ");
  // Control bytes and invalid bytes are special events of their own.
  EXPECT_EQ(describe(decode({{"\r\x7f\xff", 0}})), "special[\\x0d] special[\\x7f] special[\\xff] ");
  // A cut UTF-8 sequence is given up once its window has passed.
  EXPECT_EQ(describe(decode({{"\xe2\x82", 0}}, 30)), "special[\\xe2\\x82] ");
  // Mouse reports other than the wheel; modifier bits do not hide the wheel.
  EXPECT_EQ(describe(decode({{"\x1b[<0;3;4M", 0}})), "mouse[\\x1b[<0;3;4M] ");
  EXPECT_EQ(decode({{"\x1b[<80;3;4M", 0}}).at(0).mouse_button(), Event::MouseButton::WheelUp);
  EXPECT_EQ(decode({{"\x1b[M`!!", 0}}).at(0), Event::WheelUp) << "legacy report, button 64";
  // Unknown sequences keep their bytes.
  EXPECT_EQ(describe(decode({{"\x1b[1;5A\x1b[2~", 0}})), "special[\\x1b[1;5A] special[\\x1b[2~] ");
}

TEST(InputDecoder, PendingInputIsBounded) {
  InputDecoder d;
  std::vector<Event> out;
  const Clock::time_point t0{};
  d.feed("\x1b[", t0, out);
  for (int i = 0; i < 200; ++i) {
    d.feed("1", t0 + milliseconds(1), out);
    ASSERT_LE(d.pendingSize(), InputDecoder::kMaxPending);
  }
  for (const Event& e : out) EXPECT_LE(e.input().size(), InputDecoder::kMaxPending);
  d.expire(t0 + milliseconds(100), out);
  EXPECT_FALSE(d.hasPending());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().input().size(), InputDecoder::kMaxPending) << "the long sequence is cut at the bound";
}

TEST(Event, EqualityIsByInputText) {
  EXPECT_EQ(Event::Special("\x1bOP"), Event::F1);
  EXPECT_FALSE(Event::Character('a') == Event::Character('b'));
  EXPECT_TRUE(Event::Character("é").is_character());
  EXPECT_EQ(Event::Character("é").character(), "é");
  EXPECT_EQ(Event::F1.character(), "");
  EXPECT_EQ(Event::WheelDown.mouse_button(), Event::MouseButton::WheelDown);
  EXPECT_EQ(Event::ArrowUp.mouse_button(), Event::MouseButton::Other);
}

}  // namespace
