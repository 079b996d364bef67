/*
 * Builds events from a kind and the bytes they carry, and defines named constants for common keys
 * and wheel turns from the escape sequences terminals send for them.
 */
#include "armconsole/tui/Event.h"

#include <utility>

namespace tui {

Event Event::Character(std::string utf8) { return Event(Kind::Character, std::move(utf8)); }
Event Event::Character(char c) { return Event(Kind::Character, std::string(1, c)); }
Event Event::Special(std::string bytes) { return Event(Kind::Special, std::move(bytes)); }
Event Event::Mouse(MouseButton button, std::string bytes) { return Event(Kind::Mouse, std::move(bytes), button); }

// These objects are constructed during static initialization, so static initializers in other
// source files must not depend on them.
const Event Event::Escape = Event::Special("\x1b");
const Event Event::F1 = Event::Special("\x1bOP");
const Event Event::F2 = Event::Special("\x1bOQ");
const Event Event::F3 = Event::Special("\x1bOR");
const Event Event::F4 = Event::Special("\x1bOS");
const Event Event::ArrowUp = Event::Special("\x1b[A");
const Event Event::ArrowDown = Event::Special("\x1b[B");
const Event Event::ArrowRight = Event::Special("\x1b[C");
const Event Event::ArrowLeft = Event::Special("\x1b[D");
const Event Event::PageUp = Event::Special("\x1b[5~");
const Event Event::PageDown = Event::Special("\x1b[6~");
const Event Event::Home = Event::Special("\x1b[H");
const Event Event::End = Event::Special("\x1b[F");
// In this mouse report form 64 and 65 are the wheel codes and 1;1 is the position, so a wheel turn
// elsewhere on the screen carries different bytes.
const Event Event::WheelUp = Event::Mouse(MouseButton::WheelUp, "\x1b[<64;1;1M");
const Event Event::WheelDown = Event::Mouse(MouseButton::WheelDown, "\x1b[<65;1;1M");

}  // namespace tui
