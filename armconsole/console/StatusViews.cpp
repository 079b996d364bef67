/*
 * Draws the two log panels. Both views fetch their lines through one helper, which has the handler
 * print into a size-bounded buffer and turns the text into decorated rows. The message view adds a
 * green count line below them.
 */
#include <algorithm>
#include <string>

#include "armconsole/console/BoundedTextStream.h"
#include "armconsole/console/LogLineDecorator.h"
#include "armconsole/console/LogStatusView.h"
#include "armconsole/console/MessageStatusView.h"

namespace logger {

namespace {

tui::Elements newestRows(const LogHandler* handler, uint32_t count, size_t areaSize, const tui::Screen& screen) {
  BoundedTextStream listing(areaSize);
  // A negative width would become a huge number in the cast to uint32_t, so it is raised to 0
  // first.
  if (handler) handler->printLines(count, 0, listing, static_cast<uint32_t>(std::max(screen.width(), 0)));
  return decoratedLogRows(listing.text());
}

}  // namespace

tui::Element MessageStatusView::render(tui::Screen& screen) {
  tui::Elements stack = newestRows(handler_, kLines, kTextAreaSize, screen);
  // Without a handler the panel still draws, with a count of 0.
  const uint32_t messages = handler_ ? handler_->messageCount() : 0;
  stack.push_back(tui::text("Message count: " + std::to_string(messages)) | tui::color(tui::Color::Green));
  return tui::vbox(std::move(stack));
}

tui::Element LogStatusView::render(tui::Screen& screen) {
  return tui::vbox({tui::vbox(newestRows(handler_, kLines, kTextAreaSize, screen))});
}

}  // namespace logger
