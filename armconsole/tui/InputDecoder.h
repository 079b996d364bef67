#pragma once
// Decodes the bytes read from a terminal into events.
//
// - A printable ASCII byte or a complete UTF-8 sequence is one character
//   event; any other control byte, and a byte that cannot start a valid UTF-8
//   sequence, is a special event of that byte.
// - CSI and SS3 sequences become one special event each. The variants that
//   terminals send for the same key are normalised to the constants of
//   Event: ESC[11~ .. ESC[14~ and the Linux console's ESC[[A .. ESC[[D are F1
//   to F4; ESC[1~, ESC[7~ and ESC O H are Home; ESC[4~, ESC[8~ and ESC O F
//   are End; ESC O A .. ESC O D are the arrows. Other sequences keep their
//   bytes.
// - SGR mouse reports (ESC[<b;x;yM) and legacy ones (ESC[M and three bytes)
//   become mouse events; button 64 and 65 are the wheel events.
// - ESC followed by one more byte within the escape window (ESC followed by a
//   UTF-8 character: by that character) is one two-byte special event, the
//   Alt chord of that byte; ESC followed by ESC gives Escape for the first.
//   ESC with nothing after it for the whole window is Escape.
//
// A sequence split across reads is kept until it completes or its window
// passes, then given as what it is so far. The pending input never exceeds
// kMaxPending bytes and no event's input is longer: a longer sequence is cut
// into a special event of its first kMaxPending bytes.
//
// Times are passed in, so that the decoder itself never waits.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "armconsole/tui/Event.h"

namespace tui {

class InputDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxPending = 32;
  static constexpr std::chrono::milliseconds kEscapeWindow{30};

  // Decodes bytes that were read at time now; appends the completed events.
  void feed(std::string_view bytes, Clock::time_point now, std::vector<Event>& out);
  // Gives the pending input as events once its window has passed at time now.
  void expire(Clock::time_point now, std::vector<Event>& out);

  size_t pendingSize() const { return pending_.size(); }
  bool hasPending() const { return !pending_.empty(); }

 private:
  std::string pending_;
  Clock::time_point pendingSince_{};
};

}  // namespace tui
