#pragma once
// The interface of everything on the console that reacts to keys: the four
// screens and the device views. handleKey answers true when it used the
// event; an unused event is offered onwards by the caller.
//
// Every key handler carries its own table of the fourteen two-byte special
// events (ESC and one byte: the Alt chords a terminal sends) that screens and
// views recognise keys by, comparing an event's input text with an entry's.
// Entries 11 and 12 stand Ctrl+P before Ctrl+N.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "armconsole/tui/Event.h"

namespace logger {

class IKeyHandler {
 public:
  struct KeyEntry {
    const char* name;
    std::string_view bytes;
  };
  static constexpr size_t kKeyCount = 14;
  static constexpr std::array<KeyEntry, kKeyCount> kKeyTable = {{
      {"keyAltCtrlA", std::string_view("\x1b\x01", 2)},
      {"keyAltCtrlB", std::string_view("\x1b\x02", 2)},
      {"keyAltCtrlC", std::string_view("\x1b\x03", 2)},
      {"keyAltCtrlD", std::string_view("\x1b\x04", 2)},
      {"keyAltCtrlE", std::string_view("\x1b\x05", 2)},
      {"keyAltCtrlF", std::string_view("\x1b\x06", 2)},
      {"keyAltCtrlG", std::string_view("\x1b\x07", 2)},
      {"keyAltCtrlH", std::string_view("\x1b\x08", 2)},
      {"keyAltCtrlI", std::string_view("\x1b\x09", 2)},
      {"keyAltCtrlJ", std::string_view("\x1b\x0a", 2)},
      {"keyAltCtrlK", std::string_view("\x1b\x0b", 2)},
      {"keyAltCtrlP", std::string_view("\x1b\x10", 2)},
      {"keyAltCtrlN", std::string_view("\x1b\x0e", 2)},
      {"keyAltS", std::string_view("\x1b\x73", 2)},
  }};

  IKeyHandler() = default;
  virtual bool handleKey(tui::Event event) = 0;
  virtual ~IKeyHandler();

  // The entry at index 0 .. 13, in table order.
  const tui::Event& key(size_t index) const;

  // The entries, built in index order with each object.
  const tui::Event keyAltCtrlA = entry(0);
  const tui::Event keyAltCtrlB = entry(1);
  const tui::Event keyAltCtrlC = entry(2);
  const tui::Event keyAltCtrlD = entry(3);
  const tui::Event keyAltCtrlE = entry(4);
  const tui::Event keyAltCtrlF = entry(5);
  const tui::Event keyAltCtrlG = entry(6);
  const tui::Event keyAltCtrlH = entry(7);
  const tui::Event keyAltCtrlI = entry(8);
  const tui::Event keyAltCtrlJ = entry(9);
  const tui::Event keyAltCtrlK = entry(10);
  const tui::Event keyAltCtrlP = entry(11);
  const tui::Event keyAltCtrlN = entry(12);
  const tui::Event keyAltS = entry(13);

 private:
  static tui::Event entry(size_t index) { return tui::Event::Special(std::string(kKeyTable[index].bytes)); }
};

}  // namespace logger
