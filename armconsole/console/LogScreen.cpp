#include "armconsole/console/LogScreen.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "armconsole/console/BoundedTextStream.h"
#include "armconsole/console/LogLineDecorator.h"

namespace logger {

namespace {

uint32_t up(uint32_t offset, uint32_t by) {
  return offset > std::numeric_limits<uint32_t>::max() - by ? std::numeric_limits<uint32_t>::max() : offset + by;
}

uint32_t down(uint32_t offset, uint32_t by) { return offset > by ? offset - by : 0; }

}  // namespace

LogScreen::LogScreen(LogHandler* handler, std::string title) : handler_(handler), title_(std::move(title)) {}

bool LogScreen::handleKey(tui::Event event) {
  if (event.is_mouse()) {
    switch (event.mouse_button()) {
      case tui::Event::MouseButton::WheelUp:
        scrollOffset_ = up(scrollOffset_, 1);
        return true;
      case tui::Event::MouseButton::WheelDown:
        scrollOffset_ = down(scrollOffset_, 1);
        return true;
      default:
        return false;
    }
  }
  if (event == tui::Event::ArrowUp) {
    scrollOffset_ = up(scrollOffset_, 1);
  } else if (event == tui::Event::PageUp) {
    scrollOffset_ = up(scrollOffset_, 10);
  } else if (event == tui::Event::ArrowDown) {
    scrollOffset_ = down(scrollOffset_, 1);
  } else if (event == tui::Event::PageDown) {
    scrollOffset_ = down(scrollOffset_, 10);
  } else if (event == tui::Event::Home) {
    scrollOffset_ = handler_ ? handler_->lineCount() : 0;
  } else if (event == tui::Event::End) {
    scrollOffset_ = 0;
  } else {
    return false;
  }
  return true;
}

uint32_t LogScreen::clampScroll(uint32_t visible) {
  const uint32_t n = handler_ ? handler_->lineCount() : 0;
  const uint32_t limit = n > visible ? n - visible : 0;
  scrollOffset_ = std::min(scrollOffset_, limit);
  return scrollOffset_;
}

tui::Element LogScreen::render(tui::Screen& screen) {
  const uint32_t rows = static_cast<uint32_t>(std::max(screen.height(), 0));
  const uint32_t visible = rows > 2 ? rows - 2 : 0;  // the title and the count line
  clampScroll(visible);

  BoundedTextStream listing(kTextAreaSize);
  if (handler_) handler_->printLines(visible, scrollOffset_, listing, static_cast<uint32_t>(std::max(screen.width(), 0)));

  tui::Elements stack;
  stack.push_back(tui::text(title_) | tui::color(tui::Color::Red));
  for (auto& row : decoratedLogRows(listing.text())) stack.push_back(std::move(row));
  const uint32_t messages = handler_ ? handler_->messageCount() : 0;
  stack.push_back(tui::text("Message count: " + std::to_string(messages) +
                            " -- Scroll Position: " + std::to_string(scrollOffset_)) |
                  tui::color(tui::Color::Green));
  return tui::vbox(std::move(stack));
}

}  // namespace logger
