// The JSON and S-expression forms of syntax trees.

#include <gtest/gtest.h>

#include <sstream>

#include "vkcontrol/compiler/AstPrinters.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"

namespace {

// Builds small syntax trees, prints them as JSON and as S-expressions, and compares the output
// with exact text. Script text goes through the lexer, parser and tree builder of asttest, while
// the last test uses hand-made nodes to reach errors. json and sexpr each print into a fresh
// stream, so the returned text belongs to one tree alone.
std::string json(const compiler::ast_node& n) {
  std::ostringstream out;
  n.printJson(out);
  return out.str();
}
std::string sexpr(const compiler::ast_node& n) {
  std::ostringstream out;
  n.printSExpression(out);
  return out.str();
}

// The whole output is compared, so uneven spacing such as the missing blank before "identifier" is
// part of the contract. An operator node carries the column of its sign, not of its left operand:
// in "x = a + -b" the plus is at 7 and the minus at 9. The unary minus has an expr_lhs only.
TEST(AstPrinterTest, JsonOfASmallExpressionByteForByte) {
  runtime::StubSharedVariables stub;
  auto p = asttest::buildStatement("x = a + -b", &stub);
  EXPECT_EQ(json(*p),
            "{ \"statements\" : [ { \"assign_stmt\" : { \"line\" : 1, \"column\" : 1,\"identifier\" : \"x\","
            "\"expression\" : { \"expression\" : { \"line\" : 1, \"column\" : 7,\"operator\": \"add\","
            "\"expr_lhs\" : { \"identifier\" : { \"line\" : 1, \"column\" : 5,\"identifier\" : \"a\" } },"
            "\"expr_rhs\" : { \"expression\" : { \"line\" : 1, \"column\" : 9,\"operator\": \"minus\","
            "\"expr_lhs\" : { \"identifier\" : { \"line\" : 1, \"column\" : 10,\"identifier\" : \"b\" } } } } } } "
            "} } ] }");
  EXPECT_EQ(sexpr(*p), "{ASSIGN {ID x} = {ADD {ID a} {MINUS {ID b}}}}\n");
}

TEST(AstPrinterTest, DefinitionsConstantsStructsAndLabels) {
  runtime::StubSharedVariables stub;
  auto p = asttest::buildProgram(
      "def prog():\n  def f():\n    halt\n  end\n  s = struct(a=True)\n  $ 4 \"L\" \"breakAfter\"\n"
      "  y = f(k=\"t\")\nend\n",
      &stub);
  const std::string j = json(*p);
  // No parameters: an empty object; halt: the position only.
  EXPECT_NE(j.find("\"parameters\" : {  }, \"statements\" : [ { \"halt_stmt\" : { \"line\" : 3, \"column\" : 5 } } ]"),
            std::string::npos)
      << j;
  // The struct's member at the initialiser's column + 7.
  EXPECT_NE(j.find("\"named\" : [ { \"assign_stmt\" : { \"line\" : 5, \"column\" : 14,\"identifier\" : \"a\", "
                   "\"expression\" : { \"bool\" : { \"line\" : 5, \"column\" : 16,\"bool\": true } } } } ]"),
            std::string::npos)
      << j;
  // The JSON form of a label ends after its text; the break property shows up only in the
  // S-expression below, as "BREAK_AFTER".
  EXPECT_NE(j.find("\"label_stmt\" : { \"line\" : 6, \"column\" : 3,\"id\" : 4,\"str\" : \"L\" }"), std::string::npos) << j;
  EXPECT_NE(j.find("\"identifier\" : \"k\", \"expression\" : { \"str\" : { \"line\" : 7, \"column\" : 11,\"str\" : \"t\" } }"),
            std::string::npos)
      << j;
  // The text is compared in full, including indentation. The string argument prints as a bare t,
  // whereas the label's text keeps its quotes.
  EXPECT_EQ(sexpr(*p),
            "{DEF prog}\n  {DEF f }\n    {HALT}\n   {ASSIGN {ID s} =   {CALL ID{struct} {a = True}}}\n"
            "   {LABEL 4 \"L\" \"BREAK_AFTER\"}\n   {ASSIGN {ID y} =   {CALL ID{f} {k = t}}}\n");
  EXPECT_EQ(compiler::countNodes(*p), 10u);
}

TEST(AstPrinterTest, AnUnknownNodeOrMissingNodeIsRefusedAndBracketsStayClosed) {
  EXPECT_EQ(asttest::errorOf([] { compiler::toOneOfField(nullptr); }).message, "Unknown error: toOneOfField got nullptr");
  compiler::ast_list_expr list;
  list.addChild(std::make_unique<compiler::ast_pose>());  // a pose without coordinates
  std::ostringstream out;
  // The list has already written its opening part when the pose throws, so the stream still holds
  // that output afterwards.
  EXPECT_EQ(asttest::errorOf([&] { list.printJson(out); }).id, "unknown_compile_error");
  // The braces and the bracket are closed although the exception passes through the printers. Line
  // and column are 0 because no parser gave this node a position.
  EXPECT_EQ(out.str(), "\"line\" : 0, \"column\" : 0,\"expressions\" : [ { \"pose\" : {  } } ]");
}

}  // namespace
