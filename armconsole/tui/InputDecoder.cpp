/*
 * Cuts a terminal's byte stream into events, one from the front at a time. feed joins the kept
 * bytes with the new ones and calls decodeOne until the input is used up or its front is an
 * incomplete sequence, which stays in pending_. expire runs the same decoder with final set once
 * the window has passed. decodeOne tells characters, control bytes and ESC sequences apart and
 * leaves those after ESC [ to decodeCsi.
 */
#include "armconsole/tui/InputDecoder.h"

#include <array>
#include <cstdint>
#include <utility>

#include "armconsole/tui/Glyphs.h"

namespace tui {

namespace {

constexpr char ESC = 0x1b;

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

bool isFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The terminals' variants of the named keys.
const Event* normalised(std::string_view seq) {
  struct Alias {
    std::string_view bytes;
    const Event* event;
  };
  // Sequences must match whole, so ESC[1;5A finds no entry and stays a special event with its own
  // bytes.
  static const std::array<Alias, 26> aliases = {{
      {"\x1b[A", &Event::ArrowUp},    {"\x1b[B", &Event::ArrowDown},  {"\x1b[C", &Event::ArrowRight},
      {"\x1b[D", &Event::ArrowLeft},  {"\x1b[H", &Event::Home},       {"\x1b[F", &Event::End},
      {"\x1b[1~", &Event::Home},      {"\x1b[7~", &Event::Home},      {"\x1b[4~", &Event::End},
      {"\x1b[8~", &Event::End},       {"\x1b[5~", &Event::PageUp},    {"\x1b[6~", &Event::PageDown},
      {"\x1b[11~", &Event::F1},       {"\x1b[12~", &Event::F2},       {"\x1b[13~", &Event::F3},
      {"\x1b[14~", &Event::F4},       {"\x1bOA", &Event::ArrowUp},    {"\x1bOB", &Event::ArrowDown},
      {"\x1bOC", &Event::ArrowRight}, {"\x1bOD", &Event::ArrowLeft},  {"\x1bOH", &Event::Home},
      {"\x1bOF", &Event::End},        {"\x1b[[A", &Event::F1},        {"\x1b[[B", &Event::F2},
      {"\x1b[[C", &Event::F3},        {"\x1b[[D", &Event::F4},
  }};
  for (const Alias& a : aliases)
    if (a.bytes == seq) return a.event;
  return nullptr;
}

Event specialOf(std::string_view seq) {
  if (const Event* e = normalised(seq)) return *e;
  return Event::Special(std::string(seq));
}

// Control with the wheel up reports button 80, and 80 without the modifier bits is 64. A wheel
// event drops raw, and with it the position and the modifiers.
Event mouseOf(int button, std::string_view raw) {
  // Bits 4, 8 and 16 carry Shift, Meta and Control.
  switch (button & ~(4 | 8 | 16)) {
    case 64:
      return Event::WheelUp;
    case 65:
      return Event::WheelDown;
    default:
      return Event::Mouse(Event::MouseButton::Other, std::string(raw));
  }
}

// One event decoded from the front of the input.
struct Decoded {
  size_t consumed = 0;  // 0: the front is an incomplete sequence
  Event event = Event::Escape;
};

Decoded done(size_t consumed, Event event) { return Decoded{consumed, std::move(event)}; }

// Input after "ESC [". final: no more bytes will complete it.
Decoded decodeCsi(std::string_view s, bool final) {
  const size_t limit = InputDecoder::kMaxPending;
  // The caller has matched ESC [, so s holds at least two bytes; returning here makes the read of
  // s[2] below valid.
  if (s.size() == 2) return final ? done(2, Event::Special(std::string(s))) : Decoded{};

  if (s[2] == '[') {  // Linux console: ESC [ [ A .. E
    if (s.size() == 3) return final ? done(3, Event::Special(std::string(s))) : Decoded{};
    if (isFinalByte(byteAt(s, 3))) return done(4, specialOf(s.substr(0, 4)));
    // The byte that did not fit is not consumed and starts the next event.
    return done(3, Event::Special(std::string(s.substr(0, 3))));
  }

  if (s[2] == 'M') {  // legacy mouse report: three raw bytes follow
    if (s.size() < 6) return final ? done(s.size(), Event::Mouse(Event::MouseButton::Other, std::string(s))) : Decoded{};
    // Legacy reports add 32 to the button, so a byte of 96 means 64, the wheel up.
    return done(6, mouseOf(byteAt(s, 3) - 32, s.substr(0, 6)));
  }

  if (s[2] == '<') {  // SGR mouse report: ESC [ < b ; x ; y M|m
    size_t i = 3;
    int button = 0;
    bool inButton = true;
    while (i < s.size() && i < limit && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
      if (s[i] == ';') {
        inButton = false;
      } else if (inButton && button < 10000) {
        // Testing before each step keeps button at 99999 or less however many digits arrive, so
        // the int cannot overflow.
        button = button * 10 + (s[i] - '0');
      }
      ++i;
    }
    // Running out of bytes below the limit means waiting for more. At the limit the sequence is
    // cut instead, which keeps pending_ bounded.
    if (i == s.size() && i < limit && !final) return Decoded{};
    if (i < s.size() && i < limit && (s[i] == 'M' || s[i] == 'm')) return done(i + 1, mouseOf(button, s.substr(0, i + 1)));
    return done(i, Event::Mouse(Event::MouseButton::Other, std::string(s.substr(0, i))));
  }

  size_t i = 2;
  while (i < s.size() && i < limit && byteAt(s, i) >= 0x30 && byteAt(s, i) <= 0x3F) ++i;  // parameters
  while (i < s.size() && i < limit && byteAt(s, i) >= 0x20 && byteAt(s, i) <= 0x2F) ++i;  // intermediates
  // ESC [ 5 stops here and waits; once ~ has arrived, the next line takes all four bytes as
  // PageUp.
  if (i == s.size() && i < limit && !final) return Decoded{};
  if (i < s.size() && i < limit && isFinalByte(byteAt(s, i))) return done(i + 1, specialOf(s.substr(0, i + 1)));
  // Cut short by a byte that cannot belong to it, by the bound or by the
  // window: what came so far is one event, the rest is decoded anew.
  return done(i, Event::Special(std::string(s.substr(0, i))));
}

Decoded decodeOne(std::string_view s, bool final) {
  const uint8_t b0 = byteAt(s, 0);
  if (b0 == ESC) {
    // A lone ESC may be the key or the start of a sequence, and only the passing of the window
    // decides.
    if (s.size() == 1) return final ? done(1, Event::Escape) : Decoded{};
    const uint8_t b1 = byteAt(s, 1);
    // The second ESC is left in place because it may begin a sequence: ESC ESC [ A gives Escape,
    // then ArrowUp.
    if (b1 == ESC) return done(1, Event::Escape);
    if (b1 == '[') return decodeCsi(s, final);
    if (b1 == 'O') {
      if (s.size() == 2) return final ? done(2, Event::Special(std::string(s))) : Decoded{};
      if (isFinalByte(byteAt(s, 2))) return done(3, specialOf(s.substr(0, 3)));
      return done(2, Event::Special(std::string(s.substr(0, 2))));
    }
    if (b1 >= 0x80) {  // Alt with a UTF-8 character
      const int length = utf8SequenceLength(s.substr(1));
      if (length < 0) return final ? done(s.size(), Event::Special(std::string(s))) : Decoded{};
      // An invalid byte after ESC still counts as one, giving n = 2; a three-byte character gives
      // n = 4.
      const size_t n = 1 + static_cast<size_t>(length == 0 ? 1 : length);
      return done(n, Event::Special(std::string(s.substr(0, n))));
    }
    return done(2, Event::Special(std::string(s.substr(0, 2))));
  }
  if (b0 < 0x20 || b0 == 0x7F) return done(1, Event::Special(std::string(1, static_cast<char>(b0))));
  if (b0 < 0x80) return done(1, Event::Character(static_cast<char>(b0)));
  const int length = utf8SequenceLength(s);
  if (length < 0) return final ? done(s.size(), Event::Special(std::string(s))) : Decoded{};
  if (length == 0) return done(1, Event::Special(std::string(1, static_cast<char>(b0))));
  return done(static_cast<size_t>(length), Event::Character(std::string(s.substr(0, static_cast<size_t>(length)))));
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, Clock::time_point now, std::vector<Event>& out) {
  // Overdue bytes go out before the new ones are joined on, so [A arriving too late after ESC
  // gives Escape and two characters, not an arrow.
  expire(now, out);
  if (bytes.empty()) return;
  const bool wasPending = !pending_.empty();
  std::string input = std::move(pending_);
  // A moved-from string has unspecified contents, and pending_ must be empty unless a tail is
  // stored below.
  pending_.clear();
  input.append(bytes);
  std::string_view rest(input);
  size_t offset = 0;
  while (!rest.empty()) {
    Decoded d = decodeOne(rest, false);
    if (d.consumed == 0) break;
    out.push_back(std::move(d.event));
    rest.remove_prefix(d.consumed);
    offset += d.consumed;
  }
  if (!rest.empty()) {
    // Only an incomplete sequence is left, and decodeOne keeps none longer
    // than the bound.
    pending_.assign(rest.substr(0, kMaxPending));
    // A sequence that only grew keeps its first start time, so a slow trickle of bytes cannot
    // stretch the window. A tail left after a completed event starts a new window.
    if (!(wasPending && offset == 0)) pendingSince_ = now;
  }
}

void InputDecoder::expire(Clock::time_point now, std::vector<Event>& out) {
  if (pending_.empty() || now - pendingSince_ < kEscapeWindow) return;
  std::string_view rest(pending_);
  while (!rest.empty()) {
    Decoded d = decodeOne(rest, true);
    out.push_back(std::move(d.event));
    // With final set decodeOne consumes at least one byte, so the loop ends. rest points into
    // pending_, which is therefore cleared only afterwards.
    rest.remove_prefix(d.consumed);
  }
  pending_.clear();
}

}  // namespace tui
