// The console's terminal input decoder and text drawing: arbitrary bytes as
// keyboard input split into reads at arbitrary times, and the same bytes as
// a log line drawn on the screen.
//
// Input: a sequence of reads. Each read is one control byte followed by its
// bytes: the low five bits are the read's length (0 to 31), the high three
// bits the time since the last read in steps of 10 ms (0 to 70 ms, so reads
// fall both inside and outside the escape window).
//
// Promises checked: the decoder never holds more pending input than its
// bound, no event has an empty input or one longer than the bound, pending
// input is given out once its window has passed; drawn as a text, no cell of
// the screen holds a control byte or anything but one valid UTF-8 character.
// fuzz-deps: tui

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Glyphs.h"
#include "armconsole/tui/InputDecoder.h"
#include "armconsole/tui/Screen.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  using tui::InputDecoder;
  InputDecoder decoder;
  InputDecoder::Clock::time_point now{};
  std::vector<tui::Event> events;
  size_t i = 0;
  while (i < size) {
    const uint8_t control = data[i++];
    const size_t length = control & 0x1F;
    now += std::chrono::milliseconds(10 * (control >> 5));
    const size_t n = length < size - i ? length : size - i;
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + i), n), now, events);
    i += n;
    FUZZ_CHECK(decoder.pendingSize() <= InputDecoder::kMaxPending);
  }
  decoder.expire(now + InputDecoder::kEscapeWindow, events);
  FUZZ_CHECK(!decoder.hasPending());
  for (const tui::Event& e : events) {
    FUZZ_CHECK(!e.input().empty());
    FUZZ_CHECK(e.input().size() <= InputDecoder::kMaxPending);
  }

  const std::string_view line(reinterpret_cast<const char*>(data), size);
  tui::VirtualScreen screen(40, 2);
  tui::render(screen, tui::vbox({tui::text(line), tui::hbox({tui::text(line) | tui::color(tui::Color::Red)})}));
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      const std::string& g = screen.at(x, y).glyph;
      FUZZ_CHECK(tui::utf8SequenceLength(g) == static_cast<int>(g.size()));
      for (unsigned char c : g) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
  }
  return 0;
}
