// Method calls on values, compiled from scripts: the results of the list,
// struct and matrix methods, the stack left as it was before each call,
// and the exact error texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/DynamicDispatch.h"
#include "vkcontrol/builtin/ValueMethods.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace {

// Records the depth of the calling thread's stack at each call.
class DepthProbe : public runtime::builtin_fun {
 public:
  // Takes the name of textmsg so that it can stand in for that builtin. It declares no parameters
  // itself, and acceptsExtraArguments lets calls such as textmsg(0) pass one. The vector is
  // borrowed and must outlive the runs that use the probe.
  explicit DepthProbe(std::vector<std::uint32_t>* depths) : depths_(depths) {
    name = builtin::builtinName(builtin::builtinId("textmsg"));
    acceptsExtraArguments = true;
  }
  // Does all its work in this one call: it notes the stack size of the thread that is calling and
  // reports itself finished at once, so there is no later step to run.
  void init(bool& finished) override {
    depths_->push_back(environment()->getCurrentThread()->valueStack().size());
    finished = true;
  }

 private:
  // Not owned; it points at a local vector of the test.
  std::vector<std::uint32_t>* depths_;
};

// A script body and the text its result must have, compared whole.
struct Result {
  const char* body;  // leaves its result in a
  const char* text;
};

// A script body that must fail, with the complete id and message of its error.
struct Failure {
  const char* body;
  const char* id;
  const char* message;
};

TEST(MethodCallTest, ListStructAndMatrixMethods) {
  // append and insert return the new length, extend the number of elements added (2 for [5, 6], 0
  // for []). make_list takes length, fill value and capacity, so make_list(1, 0, 4) has capacity 4
  // and 3 free places: 4 * 10 + 3 = 43. slice leaves out its end index and gives a list with no
  // spare room: slice(2, 4) has capacity 2. A fractional index loses its fraction, so 1.9 means 1.
  // clear empties the list but keeps its capacity.
  const Result cases[] = {
      {"  l = make_list(3, 0, 5)\n  a = l.append(4)", "4"},
      {"  l = make_list(2, 1, 4)\n  l.append(2.5)\n  a = l", "[1,1,2.5]"},
      {"  l = [1, 2, 3, 4]\n  a = l.slice(2, 4)", "[3,4]"},
      {"  l = [1, 2, 3, 4]\n  s = l.slice(2, 4)\n  a = s.capacity()", "2"},
      {"  l = [1, 2, 3]\n  a = l.slice(1, 1)", "[]"},
      {"  l = [1, 2, 3, 4]\n  a = l.slice(1.9, 3)", "[2,3]"},
      {"  l = [1, 2, 3]\n  a = l.to_string()", "[1, 2, 3]"},
      {"  l = [1, 2, 3]\n  a = l.length()", "3"},
      {"  l = make_list(1, 0, 4)\n  a = l.capacity() * 10 + l.excess_capacity()", "43"},
      {"  l = [1, 2, 3]\n  a = l.clear()", "True"},
      {"  l = [1, 2, 3]\n  l.clear()\n  a = [l.length(), l.capacity(), l.append(7)]", "[0,3,1]"},
      {"  l = [1, 2, 3]\n  a = l.pop()", "3"},
      {"  l = [1, 2, 3]\n  x = l.pop()\n  a = l", "[1,2]"},
      {"  l = [1, 2, 3]\n  a = l.remove(1.9)", "2"},
      {"  l = [1, 2, 3]\n  x = l.remove(0)\n  a = l", "[2,3]"},
      {"  l = make_list(2, 0, 4)\n  l.insert(2, 9)\n  a = l", "[0,0,9]"},
      {"  l = make_list(3, 0, 5)\n  l[1] = 5\n  x = l.insert(1, 7.5)\n  a = [x, l[0], l[1], l[2], l[3]]",
       "[4,0,7.5,5,0]"},
      {"  l = make_list(1, 0, 4)\n  a = l.extend([5, 6])", "2"},
      {"  l = make_list(1, 0, 4)\n  l.extend([5, 6])\n  a = l", "[0,5,6]"},
      {"  l = [1, 2]\n  a = l.extend([])", "0"},
      {"  s = struct(x=1, y=2, z=3)\n  a = s.length()", "3"},
      {"  s = struct(x=1, y=\"t\")\n  a = s.to_string()", "struct(x=1, y=\"t\")"},
      {"  m = [[1, 2, 3], [4, 5, 6]]\n  a = m.shape()", "[2,3]"},
      {"  m = [[1, 2, 3], [4, 5, 6]]\n  s = m.shape()\n  a = s.capacity()", "2"},
      {"  m = [[1, 2, 3], [4, 5, 6]]\n  a = m.get_row(1)", "[4,5,6]"},
      {"  m = [[1, 2, 3], [4, 5, 6]]\n  a = m.get_column(2)", "[3,6]"},
      {"  m = [[1, 2], [3, 4.5]]\n  a = m.to_string()", "[[1, 2], [3, 4.5]]"},
  };
  builtintest::Scripts scripts;
  for (const Result& c : cases) {
    // A list value is written without spaces ([1,2]) while to_string puts a space after the comma
    // ([1, 2, 3]), so the text also shows whether a value or a string came back.
    EXPECT_EQ(scripts.run(c.body).text, c.text) << c.body;
  }
}

// A method call or a struct built as a statement leaves nothing behind.
TEST(MethodCallTest, EachCallLeavesOnlyItsResultOnTheStack) {
  builtintest::Scripts scripts;
  std::vector<std::uint32_t> depths;
  // Whichever probe the lambda makes, it appends to the same vector, so both textmsg calls of the
  // script end up in one record, in the order they ran.
  scripts.factory.probes[builtin::builtinId("textmsg")] = [&depths] { return new DepthProbe(&depths); };
  // The textmsg before the loop records the reference depth, the one in the loop the depth after a
  // round of calls. The round mixes assigned results, a call nested in another's arguments
  // (l.insert(0, l.pop())) and a struct nobody uses. A single slot left behind per round would add
  // up to 200 by the end.
  compiler::ProgramPtr program = scripts.compile(
      "  l = make_list(0, 0, 600)\n"
      "  m = [[1, 2], [3, 4]]\n"
      "  s = struct(x=1)\n"
      "  textmsg(0)\n"
      "  i = 0\n"
      "  while i < 200:\n"
      "    n = l.append(i)\n"
      "    t = l.slice(0, 1)\n"
      "    sh = m.shape()\n"
      "    r = m.get_row(1)\n"
      "    x = l.to_string()\n"
      "    y = s.to_string()\n"
      "    z = s.length()\n"
      "    l.insert(0, l.pop())\n"
      "    struct(y=i)\n"
      "    textmsg(0)\n"
      "    i = i + 1\n"
      "  end\n"
      "  a = [n, sh[0], sh[1], r[0], r[1], z]");
  ASSERT_TRUE(cgtest::runToEnd(*program, scripts.env));
  // pop followed by insert leaves the length alone, so the list grows by one a round and the last
  // append returns 200. The rest is the 2 by 2 shape, row 1 of m and the one field of s.
  EXPECT_EQ(builtintest::valueOf(*program, "a").text, "[200,2,2,3,4,1]");
  // One record from before the loop and one from each of the 200 rounds. It is an ASSERT because
  // the loop below reads depths[0].
  ASSERT_EQ(depths.size(), 201u);
  for (std::size_t i = 1; i < depths.size(); ++i) ASSERT_EQ(depths[i], depths[0]) << "after round " << i;
}

TEST(MethodCallTest, ErrorTexts) {
  // The index in a message is the one that failed, which need not be the one written in the
  // script. pop on an empty list looks for its last element, 0 - 1 = -1; slice(2, 5) on four
  // elements reports 4, the last index it would read. slice(0, 0) fails on an empty list although
  // slice(1, 1) of a longer one gives []. insert may go one past the end, so on two elements index
  // 2 works and 3 fails, whatever the capacity. Column 65536 would turn into 0 if it were cut to
  // 16 bits.
  const Failure cases[] = {
      {"  l = [1, 2]\n  a = l.appendx(3)", "no_method_by_that_name", "Method 'appendx' not defined for that object."},
      {"  s = struct(x=1)\n  a = s.shape()", "no_method_by_that_name", "Method 'shape' not defined for that object."},
      {"  m = [[1, 2], [3, 4]]\n  a = m.append(1)", "no_method_by_that_name",
       "Method 'append' not defined for that object."},
      {"  l = [1, 2]\n  a = l.append()", "argument_error_exact",
       "Type error: append takes exactly 1 argument(s) (0 given)"},
      {"  l = [1, 2]\n  a = l.slice(1)", "argument_error_exact",
       "Type error: slice takes exactly 2 argument(s) (1 given)"},
      {"  m = [[1, 2], [3, 4]]\n  a = m.shape(1)", "argument_error_exact",
       "Type error: shape takes exactly 0 argument(s) (1 given)"},
      {"  l = [1, 2, 3]\n  a = l.append(4)", "resizing_list_error",
       "Runtime error: resizing of lists over the declared capacity is unsupported"},
      {"  l = make_list(2, 0, 4)\n  a = l.extend([1, 2, 3])", "resizing_list_error",
       "Runtime error: resizing of lists over the declared capacity is unsupported"},
      {"  l = make_list(1, 0, 2)\n  a = l.append(True)", "type_mismatch",
       "Type error: left-hand side of the expression expected type 'Num' but found 'Bool'"},
      {"  l = make_list(0, 0, 2)\n  a = l.pop()", "index_out_of_range_list",
       "Index value '-1' for the list is out of range"},
      {"  l = []\n  a = l.slice(0, 0)", "index_out_of_range_list", "Index value '0' for the list is out of range"},
      {"  l = [1, 2, 3, 4]\n  a = l.slice(2, 5)", "index_out_of_range_list",
       "Index value '4' for the list is out of range"},
      {"  l = [1, 2, 3]\n  a = l.remove(3)", "index_out_of_range_list", "Index value '3' for the list is out of range"},
      {"  l = make_list(2, 0, 4)\n  a = l.insert(3, 1)", "index_out_of_range_list",
       "Index value '3' for the list is out of range"},
      {"  l = make_list(2, 0, 4)\n  a = l.insert(-1, 1)", "index_out_of_range_list",
       "Index value '-1' for the list is out of range"},
      {"  l = make_list(2, 0, 4)\n  a = l.insert(\"0\", 1)", "type_mismatch",
       "Type error: left-hand side of the expression expected type 'Int' but found 'Const String'"},
      // Refused by the compiler already.
      {"  l = [1, 2]\n  a = l.append(value=3)", "rpc_named_variables", "Method calls do not support named variables."},
      // A bad row or column index is refused instead of read outside the
      // matrix.
      {"  m = [[1, 2], [3, 4]]\n  a = m.get_row(2)", "index_out_of_range", "Index out of range"},
      {"  m = [[1, 2], [3, 4]]\n  a = m.get_row(-1)", "index_out_of_range", "Index out of range"},
      {"  m = [[1, 2], [3, 4]]\n  a = m.get_column(65536)", "index_out_of_range", "Index out of range"},
      {"  m = [[1, 2, 3]]\n  a = m.get_column(3)", "index_out_of_range", "Index out of range"},
      // Strings pass the name check and have no task functions.
      {"  s = \"text\"\n  a = s.to_string()", "runtime_error_unknown_problem",
       "Runtime error: Unknown / unexpected error in the program: <p>TaskDispatcher::doDispatch(): Object does not "
       "have the TaskFunction to call. Wrong base type."},
  };
  builtintest::Scripts scripts;
  for (const Failure& c : cases) {
    // error() reports refusals by the compiler and errors at run time in the same form, which lets
    // one loop check both.
    const asttest::Error e = scripts.error(c.body);
    EXPECT_EQ(e.id, c.id) << c.body << ": " << e.message;
    EXPECT_EQ(e.message, c.message) << c.body;
  }
}

// A failing method leaves its list as it was.
TEST(MethodCallTest, AFailingMethodLeavesTheListUnchanged) {
  builtintest::Scripts scripts;
  // The list has two elements and room for two more. Three more do not fit, the indexes 9 and 7
  // and the slice end 9 lie outside it, and True is not a number.
  for (const char* failing : {"l.extend([1, 2, 3])", "l.insert(9, 1)", "l.append(True)", "l.remove(7)",
                              "l.slice(1, 9)"}) {
    // l is declared global, and the test looks it up by name after the run has failed.
    compiler::ProgramPtr program = scripts.compile(std::string("  global l = make_list(2, 4, 4)\n  x = ") + failing);
    // Checks just that the run fails; ids and texts of such failures belong to ErrorTexts.
    EXPECT_ANY_THROW(cgtest::runToEnd(*program, scripts.env)) << failing;
    EXPECT_EQ(builtintest::valueOf(*program, "l").text, "[4,4]") << failing;
    // Checked apart from the elements, since the text of a list doesn't show its capacity.
    EXPECT_EQ(builtintest::valueOf(*program, "l").capacity, 4u) << failing;
  }
}

// Calls checkMethodName directly, without a script, so that names can be tried that a script could
// not write, such as the empty one.
TEST(MethodCallTest, TheNameCheckKnowsEachKindsMethods) {
  // One zeroed buffer serves as the memory of all targets; the cases differ in kind and name
  // alone.
  const runtime::word_t none[4] = {};
  struct Case {
    runtime::ValueKind kind;
    const char* method;
    bool accepted;
  };
  // Names are case-sensitive, so Append is refused. The sets differ by kind: length belongs to
  // lists and structs but not to matrices, shape to matrices but not to lists. Strings and poses
  // pass with any name, even an empty one; for a string the call then fails later, in the
  // dispatch, as the last case of ErrorTexts shows.
  const Case cases[] = {
      {runtime::ValueKind::List, "excess_capacity", true}, {runtime::ValueKind::List, "shape", false},
      {runtime::ValueKind::List, "", false},               {runtime::ValueKind::List, "Append", false},
      {runtime::ValueKind::Struct, "to_string", true},     {runtime::ValueKind::Struct, "pop", false},
      {runtime::ValueKind::Matrix, "get_column", true},    {runtime::ValueKind::Matrix, "length", false},
      {runtime::ValueKind::String, "anything", true},      {runtime::ValueKind::Pose, "", true},
  };
  for (const Case& c : cases) {
    const runtime::const_ref_val target(none, c.kind);
    if (c.accepted) {
      EXPECT_NO_THROW(builtin::checkMethodName(target, c.method)) << c.method;
    } else {
      // Tests the exception's type; its message is covered by the no_method_by_that_name cases of
      // ErrorTexts.
      EXPECT_THROW(builtin::checkMethodName(target, c.method), runtime::RuntimeException) << c.method;
    }
  }
}

}  // namespace
