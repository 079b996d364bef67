/*
 * Keeps a row-major grid of cells and compares two grids to find what changed. Both at overloads
 * accept any position, so callers need no bounds checks of their own. resize sets width_, height_
 * and cells_ together, and the index arithmetic depends on the three agreeing.
 */
#include "armconsole/tui/Screen.h"

#include <algorithm>

namespace tui {

Box Box::intersection(const Box& a, const Box& b) {
  // Boxes that do not overlap give a maximum below the minimum, which counts as empty: columns 0
  // to 3 and 5 to 9 give x_min 5 and x_max 3.
  return Box{std::max(a.x_min, b.x_min), std::min(a.x_max, b.x_max), std::max(a.y_min, b.y_min),
             std::min(a.y_max, b.y_max)};
}

Screen::Screen(int width, int height) { resize(width, height); }

Screen::~Screen() = default;

void Screen::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), Cell{});
}

Cell& Screen::at(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    // Resetting on each miss keeps an earlier write outside the grid from showing up in a later
    // read.
    scratch_ = Cell{};
    return scratch_;
  }
  return cells_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

const Cell& Screen::at(int x, int y) const {
  static const Cell blank{};
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return blank;
  return cells_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Screen::clear() {
  for (Cell& c : cells_) {
    if (c.glyph.size() != 1 || c.glyph[0] != ' ') c.glyph.assign(1, ' ');
    c.foreground = Color::Default;
    c.background = Color::Default;
  }
}

std::string Screen::rowText(int y) const {
  std::string row;
  for (int x = 0; x < width_; ++x) row += at(x, y).glyph;
  return row;
}

std::string Screen::toString() const {
  std::string all;
  for (int y = 0; y < height_; ++y) {
    if (y > 0) all += '\n';
    all += rowText(y);
  }
  return all;
}

void forEachChangedCell(const Screen& previous, const Screen& current,
                        const std::function<void(int x, int y, const Cell& cell)>& changed) {
  const bool sameSize = previous.width() == current.width() && previous.height() == current.height();
  for (int y = 0; y < current.height(); ++y) {
    for (int x = 0; x < current.width(); ++x) {
      const Cell& c = current.at(x, y);
      if (!sameSize || !(previous.at(x, y) == c)) changed(x, y, c);
    }
  }
}

}  // namespace tui
