// Layout and drawing of element trees into an off-screen screen: golden
// grids of text and colours.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Glyphs.h"
#include "armconsole/tui/Screen.h"

namespace {

using namespace tui;

// Renders element trees into a VirtualScreen and compares every row with expected text and chosen
// cells with expected colours. goldenCases supplies the table, and the GoldenGrids test draws each
// tree on a fresh screen of that case's size. The other tests check how splitGlyphs turns control
// and malformed bytes into glyphs, and how the screen handles clearing and access outside its
// bounds.
struct CellColour {
  int x, y;
  Color foreground, background;
};

// The tree is a function, so its elements are built when the case runs and not with the table.
// There must be exactly height rows, each padded with blanks to the full width. An empty colours
// list checks no colours.
struct GoldenCase {
  const char* name;
  int width, height;
  std::function<Element()> tree;
  std::vector<std::string> rows;
  std::vector<CellColour> colours;
};

// Takes a string because a box-drawing glyph is several bytes in UTF-8. The count is in glyphs:
// 123 times "─" is 123 columns but 369 bytes.
std::string repeatGlyph(const char* g, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += g;
  return s;
}

// Each column shows its own index modulo 10, so a cut in the wrong place changes the row.
// digits(126) ends in 5, and its first 123 columns end in 2.
std::string digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

std::vector<GoldenCase> goldenCases() {
  // Some of the sums: "ab" centred in 5 columns leaves 3, split 1 left and 2 right. Two fillers in
  // 7 columns share 7 - 3 = 4, so 2 each. The 125-column box loses 2 columns to its border and
  // shows 123 digits; X then takes the next column and 4 of the 130 stay blank.
  return {
      {"arc border and its inner width", 6, 3, [] { return border(text("ab")); },
       {"╭────╮", "│ab  │", "╰────╯"}, {}},
      {"separators: vertical in an hbox, horizontal in a vbox", 3, 3,
       [] { return vbox({hbox({text("a"), separator(), text("b")}), separator(), text("c")}); },
       {"a│b", "───", "c  "}, {}},
      {"separator beside a stacked cell fills the row's height", 3, 3,
       [] { return hbox({text("a"), separator(), vbox({text("P"), separator(), text("T")})}); },
       {"a│P", " │─", " │T"}, {}},
      {"hcenter: even space", 6, 1, [] { return hcenter(text("ab")); }, {"  ab  "}, {}},
      {"hcenter: odd space leaves the extra column on the right", 5, 1, [] { return hcenter(text("ab")); },
       {" ab  "}, {}},
      {"center in both directions", 5, 3, [] { return center(text("x")); }, {"     ", "  x  ", "     "}, {}},
      {"size(WIDTH, EQUAL) pads a short child", 8, 1,
       [] { return hbox({text("ab") | size(WIDTH, EQUAL, 5), text("|")}); }, {"ab   |  "}, {}},
      {"size(WIDTH, EQUAL) clips a long child", 8, 1,
       [] { return hbox({text("abcdefgh") | size(WIDTH, EQUAL, 3), text("|")}); }, {"abc|    "}, {}},
      {"size(WIDTH, EQUAL) holds across a vbox's width", 6, 2,
       [] { return vbox({hcenter(text("ab")) | size(WIDTH, EQUAL, 4), text("xyz")}); }, {" ab   ", "xyz   "}, {}},
      {"size(HEIGHT, EQUAL) keeps its rows", 2, 4,
       [] { return vbox({vbox({text("1"), text("2"), text("3")}) | size(HEIGHT, EQUAL, 2), text("4")}); },
       {"1 ", "2 ", "4 ", "  "}, {}},
      {"a 126-column row is clipped at the inner edge of a 125-column border box", 130, 3,
       [] { return hbox({border(hbox({text(digits(126))})) | size(WIDTH, EQUAL, 125), text("X")}); },
       {"╭" + repeatGlyph("─", 123) + "╮X    ", "│" + digits(123) + "│     ", "╰" + repeatGlyph("─", 123) + "╯     "},
       {}},
      {"a vbox that does not fit is clipped at the bottom", 2, 2,
       [] { return vbox({text("1"), text("2"), text("3")}); }, {"1 ", "2 "}, {}},
      {"fillers share the width left over", 7, 1,
       [] { return hbox({text("a"), filler(), text("b"), filler(), text("c")}); }, {"a  b  c"}, {}},
      {"palette colours per cell: black on red", 3, 1,
       [] { return hbox({text("x") | color(Color::Black) | bgcolor(Color::Red)}); }, {"x  "},
       {{0, 0, Color::Black, Color::Red}, {1, 0, Color::Default, Color::Default}}},
      {"the inner colour wins over the outer one", 3, 1,
       [] { return hbox({text("a") | color(Color::Green), text("b")}) | color(Color::RedLight); }, {"ab "},
       {{0, 0, Color::Green, Color::Default}, {1, 0, Color::RedLight, Color::Default},
        {2, 0, Color::RedLight, Color::Default}}},
      {"carriage return and line feed are dropped, ESC is shown as a picture", 12, 1,
       [] { return text("a\r\nb\x1b[31mc"); }, {"ab␛[31mc    "}, {}},
      {"a blank border around nothing", 3, 3, [] { return borderEmpty(vbox({})); }, {"   ", "   ", "   "}, {}},
  };
}

TEST(Elements, GoldenGrids) {
  for (const GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    VirtualScreen screen(c.width, c.height);
    render(screen, c.tree());
    // Must come before the loop, which indexes rows by y up to the height and would read past the
    // end of a shorter list.
    ASSERT_EQ(static_cast<int>(c.rows.size()), c.height);
    for (int y = 0; y < c.height; ++y) EXPECT_EQ(screen.rowText(y), c.rows[static_cast<size_t>(y)]) << "row " << y;
    for (const CellColour& cc : c.colours) {
      EXPECT_EQ(screen.at(cc.x, cc.y).foreground, cc.foreground) << "foreground at " << cc.x << "," << cc.y;
      EXPECT_EQ(screen.at(cc.x, cc.y).background, cc.background) << "background at " << cc.x << "," << cc.y;
    }
  }
}

TEST(Elements, NoControlByteOfATextReachesTheGrid) {
  std::string all;
  // The counter is an int because an unsigned char would wrap before reaching 256 and the loop
  // would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\xC2\x9B" "\xE2\x82";  // a C1 control (CSI) and a cut sequence
  const std::vector<std::string> glyphs = splitGlyphs(all);
  for (const std::string& g : glyphs) {
    ASSERT_FALSE(g.empty());
    // Read as unsigned char: where plain char is signed, bytes from 0x80 up would be negative and
    // count as below 0x20.
    for (unsigned char ch : g) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << "control byte " << int(ch);
    EXPECT_NE(g, "\xC2\x9B");
    EXPECT_EQ(utf8SequenceLength(g), static_cast<int>(g.size())) << "every glyph is one valid character";
  }
  // 256 bytes less CR and LF, plus the C1 character and the cut sequence.
  EXPECT_EQ(glyphs.size(), 254u + 1u + 2u);
  // ESC is byte 27, and the two dropped bytes, 10 and 13, both come before it, so its glyph is at
  // index 25.
  EXPECT_EQ(glyphs[0x1b - 2], "␛") << "ESC, after the dropped LF and CR";
}

TEST(Elements, ClearBlanksTheGridAndOffGridWritesAreDropped) {
  VirtualScreen screen(3, 2);
  render(screen, text("abc") | bgcolor(Color::Blue));
  // at() must give something writable even for a position off the grid; the toString check below
  // shows that neither write landed in a cell.
  screen.at(5, 5).glyph = "z";  // outside: ignored
  screen.at(-1, 0).glyph = "z";
  EXPECT_EQ(screen.toString(), "abc\n   ");
  EXPECT_EQ(screen.at(2, 1).background, Color::Blue) << "the root element covers the whole screen";
  screen.clear();
  EXPECT_EQ(screen.toString(), "   \n   ");
  // The text check above cannot see colours, so this compares a cell that was drawn on blue with a
  // default one.
  EXPECT_EQ(screen.at(0, 0), Cell{});
}

}  // namespace
