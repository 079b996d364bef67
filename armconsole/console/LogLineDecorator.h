#pragma once
// The colours of log lines, by the first log keyword of a fixed table that a
// line contains (table order, not position in the line: "CFAULT" is tested
// before "FAULT", and a line with "WARN" and "ERROR" is yellow):
//
//   CFAULT black on red, FAULT red, INFO cyan, WARN yellow, ERROR red,
//   VIOL magenta, DEBUG blue; no keyword: white.

#include <string_view>

#include "armconsole/tui/Elements.h"

namespace logger {

tui::Decorator logLineDecorator(std::string_view line);

// Splits a listing at "\n" (a final "\n" gives no extra line), removes every
// "\r" from each line and makes each line one row: its text, coloured by
// logLineDecorator, alone in a horizontal box.
tui::Elements decoratedLogRows(std::string_view listing);

}  // namespace logger
