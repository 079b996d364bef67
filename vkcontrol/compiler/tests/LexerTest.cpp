#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"

namespace {

using compiler::VkLexer;
using compiler::VkLexerControlCommand;

// Every token as "type text line:column @position", then "end" once the lexer
// says the text is over (asked twice: it stays over).
template <class L = VkLexer>
std::string tokens(const std::string& text, bool keywordsOff = false) {
  L lexer(text);
  if (keywordsOff) lexer.disableKeywords();
  std::string out;
  while (auto t = lexer.nextToken()) {
    out += std::to_string(t->getType()) + " " + t->getText() + " " + std::to_string(t->line()) + ":" +
           std::to_string(t->column()) + " @" + std::to_string(t->getPosition()) + "\n";
  }
  EXPECT_EQ(lexer.nextToken(), nullptr);
  return out + "end";
}

struct LexCase {
  const char* text;
  const char* expected;
};

TEST(VkLexerTest, TokenKindsTextsAndPositions) {
  const LexCase cases[] = {
      {"", "end"},
      {" \t\r\n# only a comment\n  ", "end"},
      {"a<=b==c!=d", "1 a 1:1 @0\n22 <= 1:2 @1\n1 b 1:4 @3\n18 == 1:5 @4\n1 c 1:7 @6\n19 != 1:8 @7\n1 d 1:10 @9\nend"},
      {"a=-1", "1 a 1:1 @0\n17 = 1:2 @1\n13 - 1:3 @2\n2 1 1:4 @3\nend"},
      {"1.5e-3 2E5 3. .5 7", "4 1.5e-3 1:1 @0\n4 2E5 1:8 @7\n4 3. 1:12 @11\n4 .5 1:15 @14\n2 7 1:18 @17\nend"},
      {"1e)", "4 1e 1:1 @0\n7 ) 1:3 @2\nend"},
      {"0x1F 0X1f", "3 1F 1:1 @0\n3 1f 1:6 @5\nend"},
      {"0xG 12ab", "2 0 1:1 @0\n1 xG 1:2 @1\n2 12 1:5 @4\n1 ab 1:7 @6\nend"},
      {"True true TRUE", "1017 True 1:1 @0\n1 true 1:6 @5\n1 TRUE 1:11 @10\nend"},
      {"enter_critical enter_critical2", "1024 enter_critical 1:1 @0\n1 enter_critical2 1:16 @15\nend"},
      // A string may hold a line feed; the next token is one line further.
      {"\"a\nb\" x", "5 a\nb 1:1 @0\n1 x 2:4 @6\nend"},
      {"\"\"", "5  1:1 @0\nend"},
      // A tab is one column; an operator's position is where the scan began.
      {"f  (x)", "1 f 1:1 @0\n6 ( 1:4 @1\n1 x 1:5 @4\n7 ) 1:6 @5\nend"},
      {"\tx # c\n  [ ]", "1 x 1:2 @1\n8 [ 2:3 @2\n9 ] 2:5 @10\nend"},
      {"( ) [ ] : , + - * / % $ . < > =",
       "6 ( 1:1 @0\n7 ) 1:3 @1\n8 [ 1:5 @3\n9 ] 1:7 @5\n10 : 1:9 @7\n11 , 1:11 @9\n12 + 1:13 @11\n"
       "13 - 1:15 @13\n14 * 1:17 @15\n15 / 1:19 @17\n16 % 1:21 @19\n24 $ 1:23 @21\n25 . 1:25 @23\n"
       "20 < 1:27 @25\n21 > 1:29 @27\n17 = 1:31 @29\nend"},
      {">= a.b", "23 >= 1:1 @0\n1 a 1:4 @3\n25 . 1:5 @4\n1 b 1:6 @5\nend"},
      // Byte 255 ends the text.
      {"a \xff b", "1 a 1:1 @0\nend"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << "text: " << c.text;
}

TEST(VkLexerTest, KeywordsAreOnUntilDisabled) {
  EXPECT_EQ(tokens("def run"), "1000 def 1:1 @0\n1021 run 1:5 @4\nend");
  EXPECT_EQ(tokens("def run", true), "1 def 1:1 @0\n1 run 1:5 @4\nend");
  // All 29 keywords in order of type.
  const std::string words =
      "def sec end return jump if elif else while break continue pause halt and or xor not True False None "
      "thread run kill join enter_critical exit_critical local global_shared global";
  VkLexer lexer(words);
  int type = 1000;
  while (auto t = lexer.nextToken()) EXPECT_EQ(t->getType(), type++) << t->getText();
  EXPECT_EQ(type, 1029);
}

TEST(VkLexerTest, ErrorsCarryLineColumnAndTheLineText) {
  const struct {
    const char* text;
    int line;
    int column;
    const char* message;
  } cases[] = {
      {"x=!y", 1, 4, "Lexer exception on line 1: x=!y"},
      {"a\n  b & c\nd", 2, 5, "Lexer exception on line 2:   b & c"},
      {"x = 1 # no line feed", 1, 21, "Lexer exception on line 1: x = 1 # no line feed"},
      {"s = \"open\nstill", 2, 6, "Lexer exception on line 2: still"},
      {"s = \"a\xff\"", 1, 7, "Lexer exception on line 1: s = \"a\xff\""},
      {"# c\xff\n", 1, 4, "Lexer exception on line 1: # c\xff"},
      {"x = a; y", 1, 6, "Lexer exception on line 1: x = a; y"},
      {"x = \x80", 1, 5, "Lexer exception on line 1: x = \x80"},
  };
  for (const auto& c : cases) {
    VkLexer lexer(c.text);
    const fetest::Thrown t = fetest::thrown([&] {
      while (lexer.nextToken()) {
      }
    });
    EXPECT_EQ(t.kind, "lexer") << c.text;
    EXPECT_EQ(t.line, c.line) << c.text;
    EXPECT_EQ(t.column, c.column) << c.text;
    EXPECT_EQ(t.message, c.message) << c.text;
  }
  // A NUL byte is no token either.
  VkLexer nul(std::string("ab\0", 3));
  EXPECT_NE(nul.nextToken(), nullptr);
  const fetest::Thrown t = fetest::thrown([&] { nul.nextToken(); });
  EXPECT_EQ(t.kind, "lexer");
  EXPECT_EQ(t.column, 3);
}

TEST(VkLexerTest, TheSameCommentWithALineFeedIsFine) {
  EXPECT_EQ(tokens("x # c\n"), "1 x 1:1 @0\nend");
}

TEST(VkLexerTest, TokenNames) {
  VkLexer lexer("");
  EXPECT_EQ(lexer.tokenName(1000), "Keyword def");
  EXPECT_EQ(lexer.tokenName(1028), "Keyword global");
  EXPECT_EQ(lexer.tokenName(25), "Dot");
  EXPECT_EQ(lexer.tokenName(1), "Identifier");
  EXPECT_EQ(lexer.tokenName(24), "DolarSign");
  for (int type : {3, 0, 26, 999, 1029, -1}) EXPECT_EQ(lexer.tokenName(type), "Unknown Token") << type;
}

TEST(VkLexerTest, LineText) {
  VkLexer three("a\nb\r\nc");
  EXPECT_EQ(three.lineText(0), "");
  EXPECT_EQ(three.lineText(1), "a");
  EXPECT_EQ(three.lineText(2), "b\r");
  EXPECT_EQ(three.lineText(3), "c");
  EXPECT_EQ(three.lineText(9), "c");
  VkLexer endsWithLf("a\nb\n");
  EXPECT_EQ(endsWithLf.lineText(3), "");
  EXPECT_EQ(endsWithLf.lineText(9), "");
  EXPECT_EQ(VkLexer("").lineText(1), "");
}

TEST(VkLexerTest, RawReads) {
  VkLexer lexer("cmd   rest of line\r\nnext");
  auto name = lexer.nextToken();
  auto rest = lexer.readRestOfLine();
  EXPECT_EQ(rest->getType(), compiler::token::Identifier);
  EXPECT_EQ(rest->getText(), "rest of line\r");
  // Position and location are those at the call, before the skipped spaces.
  EXPECT_EQ(rest->getPosition(), 3);
  EXPECT_EQ(rest->column(), 4);
  // Back to the name: the whole line from it.
  lexer.seek(name->getPosition());
  EXPECT_EQ(lexer.readRestOfLine()->getText(), "cmd   rest of line\r");
  // readUpTo: an end at or before the position gives "", -1 reads to the end.
  lexer.seek(6);
  EXPECT_EQ(lexer.readUpTo(6)->getText(), "");
  lexer.seek(6);
  EXPECT_EQ(lexer.readUpTo(10)->getText(), "rest");
  lexer.seek(6);
  EXPECT_EQ(lexer.readUpTo(-1)->getText(), "rest of line\r\nnext");
  EXPECT_EQ(lexer.readUntil('x')->getText(), "");
  EXPECT_EQ(lexer.nextToken(), nullptr);
}

TEST(VkLexerTest, SeekKeepsLineAndColumn) {
  VkLexer lexer("a\nb\nc");
  while (lexer.nextToken()) {
  }
  lexer.seek(0);
  auto t = lexer.nextToken();
  EXPECT_EQ(t->getText(), "a");
  EXPECT_EQ(t->line(), 3);
}

TEST(TokenTest, OwnsACopyOfLocationAndText) {
  compiler::Location running(4, 7);
  compiler::Token token(running, compiler::token::Str, 12, "abc");
  running.setLine(9);
  EXPECT_EQ(token.getLocation().getLine(), 4);
  std::string copy = token.getText();
  copy += "x";
  EXPECT_EQ(token.getText(), "abc");
  token.setText("d");
  EXPECT_EQ(token.getText(), "d");
  EXPECT_EQ(token.getPosition(), 12);
}

TEST(VkLexerControlCommandTest, NamesAreLettersAndUnderscoresOnly) {
  const LexCase cases[] = {
      {"abc12", "1 abc 1:1 @0\n2 12 1:4 @3\nend"},
      {"a_b", "1 a_b 1:1 @0\nend"},
      {"x1y", "1 x 1:1 @0\n2 1 1:2 @1\n1 y 1:3 @2\nend"},
      {"x1e5", "1 x 1:1 @0\n4 1e5 1:2 @1\nend"},
      {"3abc", "2 3 1:1 @0\n1 abc 1:2 @1\nend"},
      {"run pause", "1021 run 1:1 @0\n1011 pause 1:5 @4\nend"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(tokens<VkLexerControlCommand>(c.text), c.expected) << c.text;
  EXPECT_EQ(tokens<VkLexerControlCommand>("run pause", true), "1 run 1:1 @0\n1 pause 1:5 @4\nend");
  EXPECT_EQ(tokens("abc12"), "1 abc12 1:1 @0\nend");
}

}  // namespace
