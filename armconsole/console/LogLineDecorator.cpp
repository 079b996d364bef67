#include "armconsole/console/LogLineDecorator.h"

#include <array>
#include <string>

namespace logger {

namespace {

struct KeywordStyle {
  std::string_view keyword;
  tui::Color foreground;
  tui::Color background;
};

// Built once, on first use (thread-safe static initialisation).
const std::array<KeywordStyle, 7>& keywordTable() {
  static const std::array<KeywordStyle, 7> table = {{
      {"CFAULT", tui::Color::Black, tui::Color::Red},
      {"FAULT", tui::Color::Red, tui::Color::Default},
      {"INFO", tui::Color::Cyan, tui::Color::Default},
      {"WARN", tui::Color::Yellow, tui::Color::Default},
      {"ERROR", tui::Color::Red, tui::Color::Default},
      {"VIOL", tui::Color::Magenta, tui::Color::Default},
      {"DEBUG", tui::Color::Blue, tui::Color::Default},
  }};
  return table;
}

}  // namespace

tui::Decorator logLineDecorator(std::string_view line) {
  for (const KeywordStyle& style : keywordTable()) {
    if (line.find(style.keyword) == std::string_view::npos) continue;
    if (style.background == tui::Color::Default) return tui::color(style.foreground);
    return tui::color(style.foreground) | tui::bgcolor(style.background);
  }
  return tui::color(tui::Color::White);
}

tui::Elements decoratedLogRows(std::string_view listing) {
  tui::Elements rows;
  while (!listing.empty()) {
    const size_t end = listing.find('\n');
    std::string_view raw = listing.substr(0, end);
    std::string line;
    line.reserve(raw.size());
    for (char c : raw)
      if (c != '\r') line += c;
    rows.push_back(tui::hbox({tui::text(line) | logLineDecorator(line)}));
    if (end == std::string_view::npos) break;
    listing.remove_prefix(end + 1);
  }
  return rows;
}

}  // namespace logger
