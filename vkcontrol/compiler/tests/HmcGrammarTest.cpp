#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "FrontEndTestSupport.h"
#include "utility/Log.h"

namespace {

using cmdtest::hmcTree;

struct Accepted {
  const char* line;
  const char* tree;  // cmdtest::renderHmc without positions
};

// Every command word and the variants of its argument list.
const Accepted kAccepted[] = {
    {"hmc 7 get_flags()", R"(command(command"7" get_flags))"},
    {"hmc 7 get_flags() anything else here", R"(command(command"7" get_flags))"},
    {"hmc 0012 get_payload_mass()", R"(command(command"0012" get_payload_mass))"},
    {"hmc 1 is_robot_mounting_correct()", R"(command(command"1" is_robot_mounting_correct))"},
    {"hmc 1 request_safety_setup()", R"(command(command"1" request_safety_setup))"},
    {"hmc 1 get_tp_serial_number()", R"(command(command"1" get_tp_serial_number))"},
    {"hmc 1 get_joint_positions(True)", R"(command(command"1" get_joint_positions(boolean"True")))"},
    {"hmc 1 get_tcp_force(False)", R"(command(command"1" get_tcp_force(boolean"False")))"},
    {"hmc 1 get_tcp_pose([1, 2, 3, 4, 5, 6])", R"(command(command"1" get_tcp_pose([1 2 3 4 5 6])))"},
    // Signs fold into the number's text, blanks between or not.
    {"hmc 1 get_tcp_pose([- 0.5, -0.5, +1e-3, -7, 0., .5])",
     R"(command(command"1" get_tcp_pose([-0.5 -0.5 +1e-3 -7 0. .5])))"},
    {"hmc 1 parse_expr($ a + b $)", R"(command(command"1" parse_expr"a + b "))"},
    {"hmc 1 parse_expr($a$b$)", R"(command(command"1" parse_expr"a$b"))"},
    {"hmc 1 parse_expr($$)", R"(command(command"1" parse_expr))"},
    {"hmc 1 parse_expr($ get_flags() $) ", R"(command(command"1" parse_expr"get_flags() "))"},
    {"hmc 1 analyse_expression($x + [1, 2]$)", R"(command(command"1" analyse_expression"x + [1, 2]"))"},
    {"hmc 1 get_inverse_kinematics([1,2,3,4,5,6], [0,0,0,0,0,0])",
     R"(command(command"1" get_inverse_kinematics([1 2 3 4 5 6] [0 0 0 0 0 0])))"},
    {"hmc 1 get_inverse_kinematics([1,2,3,4,5,6], [0,0,0,0,0,0], [1,1,1,1,1,1])",
     R"(command(command"1" get_inverse_kinematics([1 2 3 4 5 6] [0 0 0 0 0 0] [1 1 1 1 1 1])))"},
    {"hmc 1 get_inverse_kinematics([1,2,3,4,5,6], [0,0,0,0,0,0], [1,1,1,1,1,1], False)",
     R"(command(command"1" get_inverse_kinematics([1 2 3 4 5 6] [0 0 0 0 0 0] [1 1 1 1 1 1] boolean"False")))"},
    {"hmc 1 get_inverse_kinematics_movel([1,2,3,4,5,6], [0,0,0,0,0,0])",
     R"(command(command"1" get_inverse_kinematics_movel([1 2 3 4 5 6] [0 0 0 0 0 0])))"},
    {"hmc 1 hmc_can_be_reached_by_movel([0,0,0,0,0,0],[1,1,1,1,1,1],[2,2,2,2,2,2])",
     R"(command(command"1" can_be_reached_by_movel([0 0 0 0 0 0] [1 1 1 1 1 1] [2 2 2 2 2 2])))"},
    {"hmc 1 estimate_payload(p[1,1,1,1,1,1], p[2,2,2,2,2,2], p[3,3,3,3,3,3], p[4,4,4,4,4,4], "
     "[5,5,5,5,5,5], [6,6,6,6,6,6], [7,7,7,7,7,7], [8,8,8,8,8,8])",
     R"(command(command"1" estimate_payload(p[1 1 1 1 1 1] p[2 2 2 2 2 2] p[3 3 3 3 3 3] p[4 4 4 4 4 4] )"
     R"([5 5 5 5 5 5] [6 6 6 6 6 6] [7 7 7 7 7 7] [8 8 8 8 8 8])))"},
    {"hmc 1 pathj([1,2,3,4,5,6], [0,0,0,0,0,0], 0.2)",
     R"(command(command"1" pathj([1 2 3 4 5 6] [0 0 0 0 0 0] real"0.2")))"},
    {"hmc 1 pathj([1,2,3,4,5,6], r=0.1, [0,0,0,0,0,0], 0.2)",
     R"(command(command"1" pathj([1 2 3 4 5 6] identifier"r" real"0.1" [0 0 0 0 0 0] real"0.2")))"},
    {"hmc 1 pathj([1,2,3,4,5,6], r=0.1, [0,0,0,0,0,0], r = -2, 3)",
     R"(command(command"1" pathj([1 2 3 4 5 6] identifier"r" real"0.1" [0 0 0 0 0 0] identifier"r" real"-2" real"3")))"},
    // pathb: moves with parameters, radius and mode in the accepted orders.
    {"hmc 2 pathb([1,2,3,4,5,6], True, movel(p[0,0,0,0,0,0], a=1.2, v=0.25, r=0.05, mode=1,), False, "
     "movej([1,1,1,1,1,1]), 0.5)",
     R"(command(command"2" pathb"pathb"([1 2 3 4 5 6] boolean"True" )"
     R"(move"movel"(p[0 0 0 0 0 0] move_params(identifier"a" real"1.2" identifier"v" real"0.25") )"
     R"(identifier"r" real"0.05" identifier"mode" integer"1") )"
     R"(boolean"False" move"movej"([1 1 1 1 1 1]) real"0.5")))"},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movec(p[0,0,0,0,0,0], p[1,1,1,1,1,1], t=2), False, "
     "optimovel([1,1,1,1,1,1], mode=-1 r=0.1 mode=2), 1)",
     R"(command(command"2" pathb"pathb"([1 2 3 4 5 6] boolean"True" )"
     R"(move"movec"(p[0 0 0 0 0 0] p[1 1 1 1 1 1] move_params(identifier"t" real"2")) )"
     R"(boolean"False" move"optimovel"([1 1 1 1 1 1] identifier"mode" integer"-1" identifier"r" real"0.1" )"
     R"(identifier"mode" integer"2") real"1")))"},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movep([0,0,0,0,0,0], a=1, v=2), False, "
     "optimovej(p[1,1,1,1,1,1], a=3,), 1)",
     R"(command(command"2" pathb"pathb"([1 2 3 4 5 6] boolean"True" )"
     R"(move"movep"([0 0 0 0 0 0] move_params(identifier"a" real"1" identifier"v" real"2")) )"
     R"(boolean"False" move"optimovej"(p[1 1 1 1 1 1] move_params(identifier"a" real"3")) real"1")))"},
};

TEST(HmcGrammarTest, AcceptedLinesGiveTheirTrees) {
  for (const Accepted& row : kAccepted) {
    SCOPED_TRACE(row.line);
    std::string tree;
    const fetest::Thrown t = fetest::thrown([&] { tree = hmcTree(row.line); });
    EXPECT_EQ(t.kind, "none") << t.message;
    EXPECT_EQ(tree, row.tree);
  }
}

TEST(HmcGrammarTest, NodesCarryTheirRuleIdsAndPositions) {
  // Ids checked by number (the builder switches on them); a folded sign
  // keeps the number's column.
  EXPECT_EQ(hmcTree("hmc 7 get_tcp_pose([1, -2, 3, 4, 5, 6])", true),
            R"(command@1:1(command"7"@1:5 get_tcp_pose@1:7(vector_6d@1:20(real"1"@1:21 real"-2"@1:25 )"
            R"(real"3"@1:28 real"4"@1:31 real"5"@1:34 real"6"@1:37))))");
  compiler::VkLexer lexer("hmc 3 pathb([1,2,3,4,5,6], True, movel(p[0,0,0,0,0,0], t=1, r=2, mode=3), "
                          "False, movec([0,0,0,0,0,0], p[1,1,1,1,1,1]), 0.5)");
  compiler::VkHMCParser parser(lexer);
  const auto root = parser.hmcCommand();
  ASSERT_EQ(root->children.size(), 2u);
  const compiler::VkTreeNode& pathb = *root->children[1];
  EXPECT_EQ(root->ruleId(), 0u);
  EXPECT_EQ(root->children[0]->ruleId(), 0u);
  EXPECT_EQ(pathb.ruleId(), 2u);
  ASSERT_EQ(pathb.children.size(), 6u);
  const std::uint32_t topIds[] = {20, 37, 16, 37, 16, 35};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pathb.children[i]->ruleId(), topIds[i]) << i;
  const compiler::VkTreeNode& move = *pathb.children[2];
  const std::uint32_t moveIds[] = {40, 19, 41, 35, 41, 36};
  ASSERT_EQ(move.children.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(move.children[i]->ruleId(), moveIds[i]) << i;
  EXPECT_EQ(move.children[1]->children[0]->ruleId(), 41u);
  EXPECT_EQ(move.children[1]->children[1]->ruleId(), 35u);
  EXPECT_EQ(pathb.children[4]->children[1]->ruleId(), 40u);
}

struct Refused {
  const char* line;
  const char* kind;  // fetest::Thrown kinds
  int column;
};

// Every refusal is "Syntax error on line 1: <the line>" (or the lexer's
// error) at the column given.
const Refused kRefused[] = {
    {"hmcx 7 get_flags()", "syntaxOnLine", 1},
    {"HMC 7 get_flags()", "syntaxOnLine", 1},
    {"hmc -7 get_flags()", "syntaxOnLine", 5},
    {"hmc 7.0 get_flags()", "syntaxOnLine", 5},
    {"hmc 0x1A get_flags()", "syntaxOnLine", 5},
    {"hmc 7", "syntaxOnLine", 5},
    {"hmc", "syntaxOnLine", 2},
    {"hmc 7 Get_flags()", "syntaxOnLine", 7},
    {"hmc 7 get_flags(", "syntaxOnLine", 16},
    {"hmc 7 get_flags() \"unterminated", "lexer", 32},
    {"hmc 1 can_be_reached_by_movel([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])", "syntaxOnLine", 7},
    {"hmc 1 get_tcp_pose([1, 2, 3, 4, 5])", "syntaxOnLine", 34},
    {"hmc 1 get_tcp_pose([1, 2, 3, 4, 5, 6, 7])", "syntaxOnLine", 37},
    {"hmc 1 get_tcp_pose(p[1, 2, 3, 4, 5, 6])", "syntaxOnLine", 20},
    {"hmc 1 get_tcp_pose([--1, 2, 3, 4, 5, 6])", "syntaxOnLine", 22},
    {"hmc 1 get_tcp_pose([-x, 2, 3, 4, 5, 6])", "syntaxOnLine", 22},
    {"hmc 1 get_tcp_pose([1, 2, 3, 4, 5, 0x6])", "syntaxOnLine", 36},
    {"hmc 1 get_tcp_pose([1, 2, 3, 4, 5, -", "syntaxOnLine", 36},
    {"hmc 1 get_joint_positions(true)", "syntaxOnLine", 27},
    {"hmc 1 get_joint_positions(1)", "syntaxOnLine", 27},
    {"hmc 1 analyse_expression(x)", "syntaxOnLine", 7},
    // After the raw re-read the lexer's column runs on from where the
    // look-ahead had read (the x stands in column 27).
    {"hmc 1 analyse_expression($x)", "syntaxOnLine", 29},
    {"hmc 1 parse_expr(x)", "syntaxOnLine", 18},
    {"hmc 1 parse_expr($", "syntaxOnLine", 18},
    {"hmc 1 parse_expr($ a ! b $)", "lexer", 23},
    {"hmc 1 get_inverse_kinematics([1,2,3,4,5,6], [0,0,0,0,0,0], False)", "syntaxOnLine", 60},
    {"hmc 1 estimate_payload([1,1,1,1,1,1], p[2,2,2,2,2,2], p[3,3,3,3,3,3], p[4,4,4,4,4,4], "
     "[5,5,5,5,5,5], [6,6,6,6,6,6], [7,7,7,7,7,7], [8,8,8,8,8,8])",
     "syntaxOnLine", 24},
    {"hmc 1 pathj([1,2,3,4,5,6], r=0.1 [0,0,0,0,0,0], 0.2)", "syntaxOnLine", 34},
    {"hmc 1 pathj([1,2,3,4,5,6], [0,0,0,0,0,0])", "syntaxOnLine", 41},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movec([0,0,0,0,0,0], [1,1,1,1,1,1]), False, movej([0,0,0,0,0,0]), 1)",
     "syntaxOnLine", 55},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movej([0,0,0,0,0,0] r=0.1), False, movej([0,0,0,0,0,0]), 1)",
     "syntaxOnLine", 54},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movel(p[0,0,0,0,0,0], v=0.25, a=1.2), False, movej([0,0,0,0,0,0]), 1)",
     "syntaxOnLine", 64},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movel(p[0,0,0,0,0,0], t=1, t=2), False, movej([0,0,0,0,0,0]), 1)",
     "syntaxOnLine", 61},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movez([0,0,0,0,0,0]), False, movej([0,0,0,0,0,0]), 1)", "syntaxOnLine",
     34},
    {"hmc 2 pathb([1,2,3,4,5,6], True, movej([0,0,0,0,0,0], mode=1.5), False, movej([0,0,0,0,0,0]), 1)",
     "syntaxOnLine", 60},
    {"hmc 2 pathb([1,2,3,4,5,6], true, movej([0,0,0,0,0,0]), False, movej([0,0,0,0,0,0]), 1)", "syntaxOnLine",
     28},
};

TEST(HmcGrammarTest, RefusalsAreSyntaxErrorsOnTheLineAtTheOffendingToken) {
  for (const Refused& row : kRefused) {
    SCOPED_TRACE(row.line);
    const fetest::Thrown t = fetest::thrown([&] { hmcTree(row.line); });
    EXPECT_EQ(t.kind, row.kind);
    const std::string prefix = t.kind == "lexer" ? "Lexer exception on line 1: " : "Syntax error on line 1: ";
    EXPECT_EQ(t.message, prefix + row.line);
    EXPECT_EQ(t.line, 1);
    EXPECT_EQ(t.column, row.column);
  }
  const fetest::Thrown empty = fetest::thrown([] { hmcTree("   "); });
  EXPECT_EQ(empty.message, "Syntax error on line 1: Line is empty");
}

TEST(HmcGrammarTest, RawTextAfterTheLastDollarMustCloseTheCommand) {
  // The closing "$" is the line's last one, so one behind the command
  // leaves no ")" to follow it.
  const fetest::Thrown t = fetest::thrown([] { hmcTree("hmc 1 parse_expr($x$) $"); });
  EXPECT_EQ(t.kind, "syntaxOnLine");
  EXPECT_EQ(t.message, "Syntax error on line 1: hmc 1 parse_expr($x$) $");
  const fetest::Thrown closeMissing = fetest::thrown([] { hmcTree("hmc 1 parse_expr($)"); });
  EXPECT_EQ(closeMissing.kind, "syntaxOnLine");
}

TEST(HmcGrammarTest, AnalyseExpressionReadsAnUnlexableExpressionRawWithAWarning) {
  struct Row {
    const char* line;
    const char* text;
  };
  // The lexer fails at the first, second and third token after "$": the
  // raw text is the same each time.
  const Row rows[] = {
      {"hmc 1 analyse_expression($ !a b $)", "!a b "},
      {"hmc 1 analyse_expression($ a ! b $)", "a ! b "},
      {"hmc 1 analyse_expression($ a b ! $)", "a b ! "},
      {"hmc 1 analyse_expression($\"open$)", "\"open"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    utility::LogCapture capture;
    std::string tree;
    const fetest::Thrown t = fetest::thrown([&] { tree = hmcTree(row.line); });
    EXPECT_EQ(t.kind, "none") << t.message;
    EXPECT_EQ(tree, std::string(R"(command(command"1" analyse_expression")") + row.text + "\")");
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, utility::LOG_WARNING);
    EXPECT_EQ(entries[0].text, "VkHMCParser::hmc_analyse_expression detected a possibly malformed expression");
  }
  // A well-formed expression logs nothing.
  utility::LogCapture capture;
  hmcTree("hmc 1 analyse_expression($a + b$)");
  EXPECT_TRUE(capture.entries().empty());
}

TEST(HmcGrammarTest, RuleNamesCoverTheNumbering) {
  EXPECT_STREQ(compiler::hmcRuleName(0), "hmc_commandID");
  EXPECT_STREQ(compiler::hmcRuleName(8), "hmc_nonpar_textID");
  EXPECT_STREQ(compiler::hmcRuleName(15), "hmc_can_be_reached_by_movelID");
  EXPECT_STREQ(compiler::hmcRuleName(21), "bitID");
  EXPECT_STREQ(compiler::hmcRuleName(22), "hmc_get_tp_serial_numberID");
  EXPECT_STREQ(compiler::hmcRuleName(41), "identifierID");
  EXPECT_STREQ(compiler::hmcRuleName(23), "undefined_node_rule");
  EXPECT_STREQ(compiler::hmcRuleName(38), "undefined_node_rule");
}

}  // namespace
