#pragma once
// Splitting a text into the glyphs of one cell each.
//
// Text shown on the console comes from log lines, which carry text from the
// network and from the boards. No byte of it may reach the terminal as a
// control: carriage returns and line feeds are dropped, every other C0
// control byte and DEL is shown as its control picture (ESC as "␛"), a C1
// control character and every byte that is not part of a valid UTF-8
// sequence as the replacement character "�". Every glyph is one cell wide.

#include <string>
#include <string_view>
#include <vector>

namespace tui {

std::vector<std::string> splitGlyphs(std::string_view text);

// The number of bytes of the UTF-8 sequence that starts at text[0] when it is
// complete and valid (1 to 4); 0 when it is invalid; -1 when it is a valid
// beginning that the text ends before.
int utf8SequenceLength(std::string_view text);

}  // namespace tui
