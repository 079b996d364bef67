// The hmc front end: which lines become which command with which values,
// and which are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkHMCParser.h"
#include "vkcontrol/guicomm/hmc/HmcFrontEnd.h"

namespace {

// A null printed text means that the line must give no command, which differs from a command that
// prints nothing.
struct Row {
  const char* line;
  const char* printed;  // printOn of the built command; null: refused
};

// The printed text is compared exactly, final newline included, and is not simply the input again.
// Some commands print a name with a prefix the line lacks, as get_tcp_force does. The expression
// in "$ a + b $" loses its leading space but keeps the trailing one, and "+3" prints as 3. Omitted
// arguments also show: get_inverse_kinematics without a flag prints a final 1, and with False a 0.
const Row kRows[] = {
    {"hmc 12 get_joint_positions(True)", "hmc 12 get_joint_positions(True)\n"},
    {"hmc 12 get_joint_positions(False)", "hmc 12 get_joint_positions(False)\n"},
    // The keywords are "True" and "False".
    {"hmc 12 get_joint_positions(true)", nullptr},
    {"hmc get_flags()", nullptr},
    {"hmc -3 get_flags()", nullptr},
    {"hmcx 3 get_flags()", nullptr},
    {"hmc 3 get_flags()", "hmc 3 get_flags()\n"},
    {"hmc 4 get_payload_mass()", "hmc 4 get_payload_mass()\n"},
    {"hmc 5 get_tcp_force(False)", "hmc 5 hmc_get_tcp_force(False)\n"},
    {"hmc 6 get_tp_serial_number()", "hmc 6 hmc_get_tp_serial_number()\n"},
    {"hmc 7 request_safety_setup()", "hmc 7 hmc_request_safety_setup()\n"},
    {"hmc 8 is_robot_mounting_correct()", "hmc 8 hmc_robot_is_mounting_correct()\n"},
    {"hmc 9 estimate_payload(p[1,1,1,0,0,0], p[2,2,2,0,0,0], p[3,3,3,0,0,0], p[4,4,4,0,0,0], "
     "[5,5,5,5,5,5], [6,6,6,6,6,6], [7,7,7,7,7,7], [8,8,8,8,8,8])",
     "hmc 9 estimate_payload()\n"},
    {"hmc 10 parse_expr($ a + b $)", "hmc 10 parse_expr(\"a + b \")\n"},
    {"hmc 10 analyse_expression($x$)", "hmc 10 hmc_analyse_expression(\"x\")\n"},
    // Integers where reals are expected; signs belong to the numbers.
    {"hmc 1 pathj([0, -1, 0, -1, 0, 0], [1, 2, 0.5, -1.5, 0, +3], 2)",
     "hmc 1 pathj([0, -1, 0, -1, 0, 0], [1, 2, 0.5, -1.5, 0, 3], 2)\n"},
    // Only the end radius given.
    {"hmc 1 pathj([0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], r=0.05, 0.1)",
     "hmc 1 pathj([0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], r=0.05, 0.1)\n"},
    {"hmc 1 pathj([0, 0, 0, 0, 0, 0], r=0.02, [1, 0, 0, 0, 0, 0], r=0.05, 0.1)",
     "hmc 1 pathj([0, 0, 0, 0, 0, 0], r=0.02, [1, 0, 0, 0, 0, 0], r=0.05, 0.1)\n"},
    // The reachability check carries its prefix on the line.
    {"hmc 2 can_be_reached_by_movel([0,0,0,0,0,0],[1,1,1,1,1,1],[2,2,2,2,2,2])", nullptr},
    {"hmc 2 hmc_can_be_reached_by_movel([0.1,0,0,0,0,0],[1,1,1,1,1,1],[2,2,2,2,2,2])",
     "hmc 2 hmc_can_be_reached_by_movel([0.100000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000],"
     "[0 1, 0 1, 0 1, 0 1, 0 1, 0 1],[0 2, 0 2, 0 2, 0 2, 0 2, 0 2])\n"},
    {"hmc 3 get_inverse_kinematics([1,2,3,0,0,0], [0,0,0,0,0,0])",
     "hmc 3 get_inverse_kinematics([1.000000, 2.000000, 3.000000, 0.000000, 0.000000, 0.000000],"
     "[0 0, 0 0, 0 0, 0 0, 0 0, 0 0],1)\n"},
    {"hmc 3 get_inverse_kinematics([1,2,3,0,0,0], [0,0,0,0,0,0], [0,0,0.1,0,0,0], False)",
     "hmc 3 get_inverse_kinematics([1.000000, 2.000000, 3.000000, 0.000000, 0.000000, 0.000000],"
     "[0 0, 0 0, 0 0, 0 0, 0 0, 0 0],[0.000000, 0.000000, 0.100000, 0.000000, 0.000000, 0.000000],0)\n"},
    {"hmc 4 get_inverse_kinematics_movel([1,2,3,0,0,0], [0,0,0,0,0,0])",
     "hmc 4 get_inverse_kinematics_movel([1.000000, 2.000000, 3.000000, 0.000000, 0.000000, 0.000000],"
     "[0 0, 0 0, 0 0, 0 0, 0 0, 0 0])\n"},
    // A movej with a radius but no move parameters keeps its radius; a movel
    // to a pose takes a, v, r and mode (printed: t, a, v, r when given).
    {"hmc 5 pathb([0,0,0,0,0,0], True, movej([1,0,0,0,0,0], r=0.02), False, "
     "movel(p[0.1,0.2,0.3,0,0,0], a=1.2, v=0.25, r=0.01, mode=1), 0.005)",
     "hmc 5 pathb([0, 0, 0, 0, 0, 0], True, movej([1, 0, 0, 0, 0, 0], r=0.02), False, "
     "movel([0.1, 0.2, 0.3, 0, 0, 0], a=1.2, v=0.25, r=0.01), 0.005)\n"},
};

// A default context, with no configuration filled in. The tests using it show that lines can be
// parsed and commands built without a robot behind them.
hmc::HmcContext bareContext() {
  hmc::HmcContext c;
  return c;
}

TEST(HmcFrontEndTest, LinesBuildTheirCommandOrNothing) {
  const hmc::HmcContext context = bareContext();
  for (const Row& row : kRows) {
    // Adds the line to any failure message, since all rows share the same checks.
    SCOPED_TRACE(row.line);
    const std::unique_ptr<hmc::hmc_command> command = hmc::parseCommandLine(row.line, context);
    if (row.printed == nullptr) {
      EXPECT_EQ(command, nullptr);
      // There is no command to print for a refused line, so the rest of the loop body must be
      // skipped.
      continue;
    }
    ASSERT_NE(command, nullptr);
    std::ostringstream out;
    command->printOn(out);
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(out.str(), row.printed);
  }
}

TEST(HmcFrontEndTest, ValuesReachTheCommands) {
  const hmc::HmcContext context = bareContext();
  {
    auto c = hmc::parseCommandLine("hmc 12 get_joint_positions(True)", context);
    // The cast gives null when the line built another kind of command, hence the ASSERT before
    // each use. The pointer only borrows: the command belongs to c and ends with the block.
    auto* j = dynamic_cast<hmc::hmc_get_joint_positions*>(c.get());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->getId(), 12);
    EXPECT_TRUE(j->isFromArm());
  }
  {
    auto c = hmc::parseCommandLine("hmc 1 pathj([0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], 0.1)", context);
    auto* p = dynamic_cast<hmc::hmc_pathj*>(c.get());
    ASSERT_NE(p, nullptr);
    // With no r= on the line, both radii are 0, and the last number is taken as the step and not
    // as a radius.
    EXPECT_EQ(p->getBlendStart(), 0.0);
    EXPECT_EQ(p->getBlendEnd(), 0.0);
    EXPECT_DOUBLE_EQ(p->getStep(), 0.1);
  }
  {
    auto c = hmc::parseCommandLine(
        "hmc 5 pathb([0,0,0,0,0,0], True, movec(p[0.1,0,0,0,0,0], p[0,0.1,0,0,0,0], mode=1), False, "
        "movel(p[0.1,0.2,0.3,0,0,0], a=1.2, v=0.25, r=0.01, mode=1), -2)",
        context);
    // The two moves use different kinds and options, so values landing in the wrong move would be
    // noticed.
    auto* b = dynamic_cast<hmc::hmc_pathb*>(c.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getMoveTo().moveType, hmc::MOVE_C);
    // The True in front of the first move is stored with that move.
    EXPECT_TRUE(b->getMoveTo().flag);
    EXPECT_EQ(b->getMoveTo().mode, 1);
    // A movec carries two poses; the second one, with 0.1 in y, arrives in point2.
    EXPECT_DOUBLE_EQ(b->getMoveTo().point2[1], 0.1);
    const hmc::PathMove& next = b->getMoveNext();
    EXPECT_EQ(next.moveType, hmc::MOVE_L);
    EXPECT_DOUBLE_EQ(next.a, 1.2);
    EXPECT_DOUBLE_EQ(next.v, 0.25);
    EXPECT_DOUBLE_EQ(next.r, 0.01);
    EXPECT_EQ(next.mode, 1);
    // A negative spacing passes through the front end unchanged and does not make the path invalid
    // here.
    EXPECT_EQ(b->getSpacing(), -2.0);
    // No configuration: the defaults stay 0 but the moves are valid.
    EXPECT_FALSE(b->isInvalid());
  }
  {
    auto c = hmc::parseCommandLine("hmc 3 get_inverse_kinematics([1,2,3,0,0,0], [0,0,0,0,0,0], [0,0,0.1,0,0,0])",
                                   context);
    auto* k = dynamic_cast<hmc::hmc_get_inverse_kinematics*>(c.get());
    ASSERT_NE(k, nullptr);
    // The third list is the TCP to use, so the active one is not. The flag behind it is left out,
    // and failures are then logged.
    EXPECT_FALSE(k->usesActiveTcp());
    EXPECT_TRUE(k->logsFailures());
    EXPECT_DOUBLE_EQ(k->getTcpPose()[2], 0.1);
  }
  // An id beyond 32 bits is taken as the largest one.
  auto big = hmc::parseCommandLine("hmc 99999999999 get_flags()", context);
  ASSERT_NE(big, nullptr);
  // 99999999999 is above 2147483647 and is clamped to it; the line is not refused and the value
  // does not wrap.
  EXPECT_EQ(big->getId(), std::numeric_limits<int32_t>::max());
}

TEST(HmcFrontEndTest, NumberReadersFollowStreamExtraction) {
  EXPECT_EQ(hmc::readNumber("-0.5"), -0.5);
  EXPECT_EQ(hmc::readNumber("+1e-3"), 1e-3);
  // Text that does not start with a number reads as 0 and raises no error, so a caller cannot tell
  // it from a real zero.
  EXPECT_EQ(hmc::readNumber("abc"), 0.0);
  // Overflow gives the largest finite double and not infinity. A later check for infinity would
  // therefore miss it; a range check is needed to catch such a value.
  EXPECT_EQ(hmc::readNumber("1e999"), std::numeric_limits<double>::max());
  EXPECT_EQ(hmc::readNumber("-1e999"), -std::numeric_limits<double>::max());
  // Integers are clamped at the lower end too: -99999999999 becomes -2147483648.
  EXPECT_EQ(hmc::readInteger("-99999999999"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(hmc::readInteger("007"), 7);
}

TEST(HmcFrontEndTest, UnsupportedMoveKindMakesThePathInvalid) {
  // A tree the grammar does not produce: a move word no builtin has.
  compiler::VkLexer lexer("hmc 5 pathb([0,0,0,0,0,0], True, movej([1,0,0,0,0,0]), False, movel([1,1,0,0,0,0]), 1)");
  // The tree is parsed from a valid line and then altered, because a line with an unknown move
  // word could not supply one.
  compiler::VkHMCParser parser(lexer);
  std::unique_ptr<compiler::VkTreeNode> root = parser.hmcCommand();
  // Child 1 of the root is the command node. Its children follow the arguments: 0 is the joint
  // list, 1 the True, 2 the first move. A grammar change that reorders them breaks this index.
  root->children[1]->children[2]->mutableData().text = "movex";
  const hmc::HmcContext context = bareContext();
  // Starts from the tree and skips the parser, so the altered word reaches the builder.
  auto c = hmc::buildCommand(*root, context);
  auto* b = dynamic_cast<hmc::hmc_pathb*>(c.get());
  ASSERT_NE(b, nullptr);
  // An unknown move word still yields a command object, marked invalid, whereas an unknown command
  // kind yields null. Callers have to tell the two apart.
  EXPECT_TRUE(b->isInvalid());
  EXPECT_EQ(b->getMoveTo().moveType, hmc::MOVE_UNKNOWN);
  // A command node of a kind that is no command gives nothing.
  root->children[1]->setRuleId(compiler::hmc_rule::vector_6dID);
  EXPECT_EQ(hmc::buildCommand(*root, context), nullptr);
}

}  // namespace
