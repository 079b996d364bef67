#pragma once
// Screens: a grid of cells that elements are drawn into. Every screen has its
// width and height in cells; a cell holds one glyph (one UTF-8 character, one
// column wide), a foreground and a background colour.
//
// VirtualScreen is a fixed grid for drawing off-screen (tests, benchmarks);
// TerminalScreen (TerminalScreen.h) is the grid shown on a terminal.

#include <functional>
#include <string>
#include <vector>

#include "armconsole/tui/Color.h"

namespace tui {

struct Cell {
  std::string glyph = " ";
  Color foreground = Color::Default;
  Color background = Color::Default;

  bool operator==(const Cell& other) const = default;
};

// A rectangle of cells, both ends included. A box with x_max < x_min (or
// y_max < y_min) is empty.
struct Box {
  int x_min = 0;
  int x_max = -1;
  int y_min = 0;
  int y_max = -1;

  int width() const { return x_max >= x_min ? x_max - x_min + 1 : 0; }
  int height() const { return y_max >= y_min ? y_max - y_min + 1 : 0; }
  bool empty() const { return width() == 0 || height() == 0; }
  bool contains(int x, int y) const { return x >= x_min && x <= x_max && y >= y_min && y <= y_max; }
  static Box intersection(const Box& a, const Box& b);

  bool operator==(const Box& other) const = default;
};

class Screen {
 public:
  Screen(int width, int height);
  virtual ~Screen();
  Screen(const Screen&) = default;
  Screen& operator=(const Screen&) = default;

  int width() const { return width_; }
  int height() const { return height_; }
  Box box() const { return Box{0, width_ - 1, 0, height_ - 1}; }

  // Cell access; a position outside the grid gives a scratch cell whose
  // contents are thrown away, so drawing code never writes out of bounds.
  Cell& at(int x, int y);
  const Cell& at(int x, int y) const;

  // Every cell back to a blank with default colours.
  void clear();

  // The glyphs of one row, or of all rows joined by "\n", for tests.
  std::string rowText(int y) const;
  std::string toString() const;

 protected:
  // New size; every cell becomes blank.
  void resize(int width, int height);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
  Cell scratch_;
};

class VirtualScreen : public Screen {
 public:
  VirtualScreen(int width, int height) : Screen(width, height) {}
};

// Calls changed(x, y, cell) for every cell of current that differs from the
// same cell of previous, row by row; for every cell when the sizes differ.
void forEachChangedCell(const Screen& previous, const Screen& current,
                        const std::function<void(int x, int y, const Cell& cell)>& changed);

}  // namespace tui
