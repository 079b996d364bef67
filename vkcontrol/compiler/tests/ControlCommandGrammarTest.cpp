/*
 * Parses single command lines and compares the resulting tree, written as compact text, with
 * tables of accepted and refused lines. An accepted line gives one command node whose children are
 * its arguments, still as text; conversion to numbers is not part of this step. Refused lines are
 * checked for the kind of error, its message and its position. The last test looks at the lexer
 * and the parser's token window directly, because arguments taken as raw text move the lexer past
 * tokens the window has already read.
 */
#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "FrontEndTestSupport.h"

namespace {

using cmdtest::commandTree;

// The tree text starts with the command's rule id. For example, "dh set value 2 -0.0001" becomes
// "15:2|-0.0001", and a command without arguments ends at the colon. Words that only select the
// command do not appear, and neither does text the rule ignores, such as "now" in "power on now".
struct Accepted {
  const char* line;
  // The suffix appears for "set bootloader certificate", rule 50, whose two arguments carry id 49.
  // The first of them is the whole raw rest from the number on and the second is the file alone,
  // so the path shows up twice.
  const char* tree;  // rule:arg|arg... (an argument of another rule id gets #id)
};

// One row per command, in the order the top rule tests them, and the
// variants that matter.
const Accepted kAccepted[] = {
    {"set real", "1:"},
    {"set sim", "2:"},
    {"set speed 1", "3:1"},
    {"set speed -0.5", "3:-0.5"},
    {"set speed - 0.5", "3:-0.5"},
    {"set speed +2e-1 and more", "3:+2e-1"},
    {"set speed_limit 0.25", "4:0.25"},
    {"set robotmode run", "5:run"},
    {"set all joints to zero", "18:"},
    {"set teach mode enabled False", "29:False"},
    {"set freedrive mode True", "30:True"},
    {"set unlock protective", "31:"},
    {"set operational mode programming", "35:programming"},
    {"set firmwarepath /opt/fw/a.bin", "43:/opt/fw/a.bin"},
    {"set firmwarepath   two words\r", "43:two words\r"},
    {"set firmwarepath", "1000:"},
    {"set bootloader certificate 3 /tmp/c.pem", "50:3 /tmp/c.pem#49|/tmp/c.pem#49"},
    {"set bootloader certificate 0x1A /tmp/c.pem", "50:0x1A /tmp/c.pem#49|/tmp/c.pem#49"},
    {"set robotarm serial 2019300123", "46:2019300123"},
    {"dh load", "11:"},
    {"dh save", "12:"},
    {"dh set status 1", "13:1"},
    {"dh set checksum 3 12345", "14:3|12345"},
    {"dh set value 2 -0.0001", "15:2|-0.0001"},
    {"dh offset 4 0.25", "16:4|0.25"},
    {"reply integer 7 -12", "22:7|-12"},
    {"reply boolean 7 True", "23:7|True"},
    {"reply float 7 1.5", "24:7|1.5"},
    {"reply string 7 \"hello world\"", "25:7|hello world"},
    {"reply string 7 hello world", "25:7|hello world"},
    {"reply string 7 hello world\r", "25:7|hello world\r"},
    {"reply pose 3 0.1 0.2 0.3 0 0 -1.57", "26:3|0.1|0.2|0.3|0|0|-1.57"},
    {"reply jointvector 3 1 2 3 4 5 6", "27:3|1|2|3|4|5|6"},
    {"reply popup 9", "28:9"},
    {"breakpoint add 12 \"label\"", "38:12|label"},
    {"breakpoint remove 12 \"label\"", "39:12|label"},
    {"breakpoint clear", "40:"},
    {"step", "41:"},
    {"run program", "6:"},
    {"pause program", "8:"},
    {"stop program", "7:"},
    {"resume program", "9:"},
    {"power on now", "10:on"},
    {"power off", "10:off"},
    {"power off brake failure", "10:off|brake|failure"},
    {"power off brake failure and more", "10:off|brake|failure"},
    {"save and shutdown", "17:"},
    {"zero joint 3", "19:3"},
    {"quit", "21:"},
    {"dovetail fault 2", "32:2"},
    {"confirm user safety parameters", "33:"},
    {"restart safety", "34:"},
    {"upload ft calibration /data/cal.txt", "36:/data/cal.txt"},
    {"upload ft compensation /data/comp.txt", "44:/data/comp.txt"},
    {"verify ft calibration /data/cal.txt", "37:/data/cal.txt"},
    {"laf disable", "42:disable"},
    {"laf tcp", "42:tcp"},
    {"laf enable 1 0 1 0 0 0 tcp", "42:enable|1|0|1|0|0|0|tcp"},
    {"laf enable 1 0 1 0 0 0 0.1 0 0.2 0 0 -1.57", "42:enable|1|0|1|0|0|0|0.1|0|0.2|0|0|-1.57"},
    {"get motor constants /tmp/motors.txt", "45:/tmp/motors.txt"},
    {"reset tp_usb", "47:"},
    {"clear failed brake 5", "48:5"},
    {"clear failed brake x", "48:x"},
    {"delete bootloader certificate 0x1A", "49:0x1A"},
    {"delete bootloader certificate 26 trailing", "49:26 trailing"},
    // Keywords of programs are plain words here; a digit ends a word.
    {"pause while", "8:"},
    {"zero joint12", "19:12"},
};

// The table fixes the rule ids as well as the arguments. The builder picks the command by these
// ids, so renumbering a rule has to be matched there.
TEST(ControlCommandGrammarTest, EveryCommandGivesItsNodeAndArguments) {
  for (const Accepted& row : kAccepted) {
    SCOPED_TRACE(row.line);
    std::string tree;
    // An exception leaves the tree text empty, so a refused line fails both checks below and the
    // first one prints the parser's message.
    const fetest::Thrown t = fetest::thrown([&] { tree = commandTree(row.line); });
    EXPECT_EQ(t.kind, "none") << t.message;
    EXPECT_EQ(tree, row.tree);
  }
}

TEST(ControlCommandGrammarTest, NodesArePositionedAtTheirTokens) {
  // The command at its first word, arguments at their tokens (a folded sign
  // at the number, a string one column right of its quote), a raw rest at
  // its first token.
  EXPECT_EQ(commandTree("  dh set value 2 - 0.5", true), "15@1:3:2@1:16|-0.5@1:20");
  // The quote stands at column 18 and the text is placed at 19, where its first character is.
  EXPECT_EQ(commandTree("breakpoint add 1 \"x y\"", true), "38@1:1:1@1:16|x y@1:19");
  // The blanks between the number and the raw rest belong to neither argument: the number is at 14
  // and the text starts at 18.
  EXPECT_EQ(commandTree("reply string 4   rest of it", true), "25@1:1:4@1:14|rest of it@1:18");
  // The first argument spans number and file from column 28, while the second repeats the file at
  // its own column, 30.
  EXPECT_EQ(commandTree("set bootloader certificate 7 f", true), "50@1:1:7 f@1:28#49|f@1:30#49");
}

struct Refused {
  const char* line;
  const char* kind;     // fetest::Thrown kinds
  const char* message;  // nullptr: "Syntax error on line 1: " and the line
  // Counted from 1. In "set speed fast" the word that does not fit starts at 11; in "set speed -"
  // the tokens have run out and 12 is one past the end.
  int column;
};

const char* const kUnknown = "Syntax error: Not a known Control Command.";

// What separates the first group from the malformed commands is how far the leading words got.
// "set speedy 1" matches no command and gets the general message, while "set speed fast" has
// already chosen its command and is reported at the offending word. One word can be enough:
// "power" alone is a malformed command, "set" alone is unknown. When the optional words after
// "power off" do not fit, the error is placed at "off", column 7, and not at the word that
// differs.
const Refused kRefused[] = {
    // Not a command: the first words match nothing.
    {"Run program", "syntax", kUnknown, 0},
    {"42 run", "syntax", kUnknown, 0},
    {"\"run\"", "syntax", kUnknown, 0},
    {"set", "syntax", kUnknown, 0},
    {"set speedy 1", "syntax", kUnknown, 0},
    {"set bootloader", "syntax", kUnknown, 0},
    {"set robotarm number 3", "syntax", kUnknown, 0},
    {"dh set", "syntax", kUnknown, 0},
    {"dh reset", "syntax", kUnknown, 0},
    {"dh set offset 1 2", "syntax", kUnknown, 0},
    {"reply", "syntax", kUnknown, 0},
    {"reply text 1 x", "syntax", kUnknown, 0},
    {"breakpoint toggle 1", "syntax", kUnknown, 0},
    {"clear", "syntax", kUnknown, 0},
    {"clear failed", "syntax", kUnknown, 0},
    {"delete", "syntax", kUnknown, 0},
    {"get motor", "syntax", kUnknown, 0},
    {"upload ft other x", "syntax", kUnknown, 0},
    {"upload ft", "syntax", kUnknown, 0},
    {"upload x calibration f", "syntax", kUnknown, 0},
    {"halt", "syntax", kUnknown, 0},
    // Bootloader certificates.
    {"delete bootloader certificate abc", "syntax", "Syntax error: No node provided", 0},
    {"delete bootloader certificate", "syntax", "Syntax error: No node provided", 0},
    {"set bootloader certificate -3 f", "syntax", "Syntax error: No node provided", 0},
    {"set bootloader certificate 3", "syntax", "Syntax error: No file provided", 0},
    // Malformed commands: the syntax error on the line at the current token,
    // or past the last one.
    {"run", "syntaxOnLine", nullptr, 1},
    {"set speed fast", "syntaxOnLine", nullptr, 11},
    {"set speed", "syntaxOnLine", nullptr, 6},
    {"set speed -", "syntaxOnLine", nullptr, 12},
    {"set speed 0x10", "syntaxOnLine", nullptr, 11},
    {"set speed \"1\"", "syntaxOnLine", nullptr, 11},
    {"dh set status 1.5", "syntaxOnLine", nullptr, 15},
    {"power", "syntaxOnLine", nullptr, 1},
    {"power up", "syntaxOnLine", nullptr, 7},
    {"power off brake", "syntaxOnLine", nullptr, 7},
    {"power off now", "syntaxOnLine", nullptr, 7},
    {"power off brake fail", "syntaxOnLine", nullptr, 7},
    {"set robotmode freedrive", "syntaxOnLine", nullptr, 15},
    {"set all joints", "syntaxOnLine", nullptr, 9},
    {"set teach mode enabled yes", "syntaxOnLine", nullptr, 24},
    {"set teach mode on True", "syntaxOnLine", nullptr, 16},
    {"set freedrive mode true", "syntaxOnLine", nullptr, 20},
    {"set operational mode idle", "syntaxOnLine", nullptr, 22},
    {"reply string 7", "syntaxOnLine", nullptr, 14},
    {"reply pose 3 0.1 0.2 0.3 0 0", "syntaxOnLine", nullptr, 29},
    {"breakpoint add 1 label", "syntaxOnLine", nullptr, 18},
    {"laf 0 0 0 0 0 0", "syntaxOnLine", nullptr, 15},
    {"laf enable 1 0 1", "syntaxOnLine", nullptr, 17},
    {"laf enable 1 0 1 0 0 -1 tcp", "syntaxOnLine", nullptr, 22},
    {"laf", "syntaxOnLine", nullptr, 1},
    {"reset tp_usb now", "syntaxOnLine", nullptr, 1},
    {"reset", "syntaxOnLine", nullptr, 1},
    {"reset usb", "syntaxOnLine", nullptr, 1},
    {"save all", "syntaxOnLine", nullptr, 6},
    // The look-ahead lexes two tokens past a complete command.
    {"run program now \"open", "lexer", nullptr, 22},
    {"quit ! x", "lexer", nullptr, 7},
};

TEST(ControlCommandGrammarTest, RefusalsCarryTheirTextsAndPositions) {
  for (const Refused& row : kRefused) {
    SCOPED_TRACE(row.line);
    const fetest::Thrown t = fetest::thrown([&] { commandTree(row.line); });
    EXPECT_EQ(t.kind, row.kind);
    std::string message;
    // A row without its own message expects the prefix for the error kind followed by the whole
    // line as typed. The kind itself was checked just above, so picking the prefix from it hides
    // nothing.
    if (row.message) message = row.message;
    else message = std::string(t.kind == "lexer" ? "Lexer exception on line 1: " : "Syntax error on line 1: ") + row.line;
    EXPECT_EQ(t.message, message);
    EXPECT_EQ(t.line, row.message ? 0 : 1);
    EXPECT_EQ(t.column, row.column);
  }
  for (const char* blank : {"", "   ", "\r\n"}) {
    const fetest::Thrown t = fetest::thrown([&] { commandTree(blank); });
    EXPECT_EQ(t.message, "Syntax error on line 1: Line is empty");
  }
}

TEST(ControlCommandGrammarTest, TheRawRestLeavesTheWindowAndEndsTheLine) {
  // After a raw rest the lexer stands at the line end: a token the window had
  // read is still consumed, but nothing after the rest is read again.
  compiler::VkLexerControlCommand lexer("upload ft calibration a b c d");
  compiler::VkCommandParser parser(lexer);
  const auto root = parser.parseCommand();
  // The root holds the command and the command holds the argument. All four words are in it,
  // including the one the window had already turned into a token.
  EXPECT_EQ(root->children[0]->children[0]->text(), "a b c d");
  // Stops the test if there is no token, since the next line dereferences it.
  ASSERT_NE(parser.currentToken(), nullptr);
  EXPECT_EQ(parser.currentToken()->getText(), "a");
  // The lexer was moved to the end of the line, so b, c and d do not come back as tokens after
  // being taken as text.
  EXPECT_EQ(lexer.nextToken(), nullptr);
}

}  // namespace
