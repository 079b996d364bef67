#pragma once
// The terminal's 16-colour palette. A cell's colour is a palette index 0 to
// 15, or Default for the terminal's own foreground or background.

#include <cstdint>

namespace tui {

enum class Color : int8_t {
  Default = -1,
  Black = 0,
  Red = 1,
  Green = 2,
  Yellow = 3,
  Blue = 4,
  Magenta = 5,
  Cyan = 6,
  GrayLight = 7,
  GrayDark = 8,
  RedLight = 9,
  GreenLight = 10,
  YellowLight = 11,
  BlueLight = 12,
  MagentaLight = 13,
  CyanLight = 14,
  White = 15,
};

// The palette colour of an index 0 to 15; Default for any other value.
constexpr Color paletteColor(int index) {
  return index >= 0 && index <= 15 ? static_cast<Color>(index) : Color::Default;
}

// The palette index, or -1 for Default.
constexpr int paletteIndex(Color color) { return static_cast<int>(color); }

}  // namespace tui
