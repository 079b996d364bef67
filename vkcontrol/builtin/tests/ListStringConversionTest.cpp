// The list, string and conversion builtins, called from scripts; the sound
// refusals of make_list checked on the stacks directly; the round trip of
// serialize and deserialize.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "vkcontrol/builtin/ConversionBuiltins.h"
#include "vkcontrol/builtin/ListBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/runtime/vm/StringValue.h"

namespace {

// Script snippets run through builtintest::Scripts and are checked by type name and printed text,
// or by error id and message when they must fail. Each table helper builds one Scripts object and
// runs its rows through it in order. Properties a table row can't hold, such as a list's capacity,
// are checked on the evaluated value instead. Two tests skip the scripts: they push arguments on a
// thread's value stack, call the builtin there and compare stack and heap counts or the result
// bits.
struct Result {
  const char* expression;
  const char* type;
  const char* text;  // the stream form
};

// The body is whole statements with their two-space indent, not a bare expression. Many rows take
// c_str() of a temporary string, which lives only until the end of the full expression. That is
// long enough while the table is written inside the expectFailures call; a table stored in a
// variable first would hold dangling pointers.
struct Failure {
  const char* body;
  const char* id;
  const char* message;
};

// The checks are EXPECT, so a wrong row doesn't hide the rows after it. The type is compared apart
// from the text because the text can be ambiguous: the Float 42.0 and the Int 42 both print as
// "42".
void expectResults(const std::vector<Result>& cases) {
  builtintest::Scripts scripts;
  for (const Result& c : cases) {
    const builtintest::Value v = scripts.eval(c.expression);
    EXPECT_EQ(v.type, c.type) << c.expression << " gave " << v.text;
    EXPECT_EQ(v.text, c.text) << c.expression;
  }
}

void expectFailures(const std::vector<Failure>& cases) {
  builtintest::Scripts scripts;
  for (const Failure& c : cases) {
    const asttest::Error e = scripts.error(c.body);
    EXPECT_EQ(e.id, c.id) << c.body << ": " << e.message;
    // An empty message means that only the id is compared.
    if (*c.message) {
      EXPECT_EQ(e.message, c.message) << c.body;
    }
  }
}

// Ends just before the quoted type name, so that a row appends the rest, such as "'List' but found
// 'Int'".
const std::string TYPE_MISMATCH = "Type error: left-hand side of the expression expected type ";

TEST(ListBuiltinsTest, LengthsAndSizes) {
  // For a matrix, size gives a list of rows and columns, so two rows of three numbers give [2,3].
  // A flat list or a string gives a plain Int.
  expectResults({
      {"length(\"abc\")", "Int", "3"},
      {"size(\"abc\")", "Int", "3"},
      {"length([1, 2, 3])", "Int", "3"},
      {"length(struct(x=1, y=2))", "Int", "2"},
      {"get_list_length([4, 5])", "Int", "2"},
      {"size([1, 2])", "Int", "2"},
      {"size([[1, 2, 3], [4, 5, 6]])", "List", "[2,3]"},
  });
  builtintest::Scripts scripts;
  const builtintest::Value shape =
      scripts.eval("size([[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6]])");
  EXPECT_EQ(shape.numbers, (std::vector<double>{6, 6}));
  EXPECT_EQ(shape.capacity, 2u);
  // The two builtins accept different types: length refuses a matrix, which size takes, and its
  // message names Struct where that of size names Matrix. get_list_length reports a wrong type
  // under an id of its own.
  expectFailures({
      {"  a = length([[1, 2], [3, 4]])", "type_mismatch",
       "Type error: left-hand side of the expression expected type 'List, Struct or String' but found 'Matrix'"},
      {"  a = size(True)", "type_mismatch",
       "Type error: left-hand side of the expression expected type 'List, Matrix or String' but found 'Bool'"},
      {"  a = get_list_length(\"abc\")", "get_list_length_arg", "get_list_length: Parameter must be a list"},
  });
}

TEST(ListBuiltinsTest, MakeList) {
  builtintest::Scripts scripts;
  struct Case {
    const char* expression;
    const char* text;
    std::uint32_t capacity;
  };
  // Without a third argument the capacity equals the length, so make_list(2, "s") has capacity 2
  // and make_list(0, 7) has 0. Named arguments may come in another order than the positional ones.
  const Case cases[] = {
      {"make_list(3, 0)", "[0,0,0]", 3},
      {"make_list(2, 1.5, 5)", "[1.5,1.5]", 5},
      {"make_list(0, 7, 4)", "[]", 4},
      {"make_list(0, 7)", "[]", 0},
      {"make_list(2, \"s\")", "[s,s]", 2},
      {"make_list(2, True, 2)", "[True,True]", 2},
      {"make_list(2, p[1, 0, 0, 0, 0, 0])", "[p[1,0,0,0,0,0],p[1,0,0,0,0,0]]", 2},
      {"make_list(capacity=3, length=1, initial_value=9)", "[9]", 3},
      {"make_list(20000, 0)", "", 20000},
  };
  for (const Case& c : cases) {
    const builtintest::Value v = scripts.eval(c.expression);
    EXPECT_EQ(v.type, "List") << c.expression;
    // The row of 20000 elements leaves its text empty; its type and capacity are still checked.
    if (*c.text) {
      EXPECT_EQ(v.text, c.text) << c.expression;
    }
    EXPECT_EQ(v.capacity, c.capacity) << c.expression;
  }
  // The empty list with capacity takes numbers; the one without takes none.
  EXPECT_EQ(scripts.run("  l = make_list(0, 7, 4)\n  l.append(2.5)\n  l.append(3)\n  a = l").text, "[2.5,3]");

  const std::string outOfRange = "Runtime error: Function 'make_list' argument ";
  // Two bounds are at work. 70000 elements break the fixed limit of 65535, while 60000 strings are
  // within it and still end in stack_overflow, because the list must also fit on the stack.
  expectFailures({
      {"  a = make_list(2, [1, 2])", "type_mismatch", (TYPE_MISMATCH + "'Int or float' but found 'List'").c_str()},
      {"  a = make_list(3, 0, 2)", "argument_out_of_range",
       (outOfRange + "'capacity' out of range with value: 'Must be greater or equal to length'").c_str()},
      {"  a = make_list(-1, 0)", "argument_out_of_range",
       (outOfRange + "'length' out of range with value: 'Must not be negative'").c_str()},
      {"  a = make_list(\"x\", 0)", "type_not_int", "Type error: Must be an integer, not 'Const String'"},
      // A list holds at most 65535 elements and as much capacity.
      {"  a = make_list(70000, 0)", "argument_out_of_range",
       (outOfRange + "'length' out of range with value: 'Must not be greater than 65535'").c_str()},
      {"  a = make_list(1, 0, 65536)", "argument_out_of_range",
       (outOfRange + "'capacity' out of range with value: 'Must not be greater than 65535'").c_str()},
      {"  a = make_list(60000, \"text\")", "stack_overflow", ""},
  });
}

// The sound forms: a refused make_list leaves the heap and the stack as
// they were, also when the list would not fit on the stack.
TEST(ListBuiltinsTest, ARefusedMakeListLeavesNoValueBehind) {
  struct Case {
    std::int32_t length;
    std::int32_t capacity;
    bool stringValue;
  };
  // The direct call gets all three arguments pushed by hand, so an omitted capacity has to be
  // passed as this constant.
  constexpr std::int32_t same = builtin::make_list::DEFAULT_CAPACITY;
  // The first three rows break an argument rule: length above 65535, capacity below length,
  // negative length. The last three keep those rules and must fail for lack of room; {10, 30000}
  // shows that reserved capacity counts, not just the elements in use.
  const Case cases[] = {{70000, same, false}, {3, 2, false},          {-1, same, false},
                        {60000, same, true},  {30000, same, false},   {10, 30000, false}};
  for (const Case& c : cases) {
    // A new fixture for each case keeps anything left behind by one refusal out of the counts of
    // the next.
    vmtest::ProgramFixture fx;
    runtime::ValueStack& stack = fx.main().getValueStack();
    fx.env.current = &fx.main();
    // The counts are taken before the arguments are pushed. After the throw the three arguments
    // must therefore be gone too, not just a partly built list. Entries and data size are compared
    // separately, so dropping one without the other shows up.
    const std::int32_t heapBefore = fx.program->heapEntryCount();
    const std::uint32_t stackBefore = stack.size();
    const std::uint32_t wordsBefore = stack.dataSize();
    stack.pushInt(c.length);
    if (c.stringValue) {
      stack.pushString("text");
    } else {
      stack.pushInt(0);
    }
    stack.pushInt(c.capacity);
    builtin::make_list b;
    EXPECT_ANY_THROW(builtintest::callBuiltin(b, stack, fx.env)) << c.length;
    EXPECT_EQ(fx.program->heapEntryCount(), heapBefore) << c.length;
    EXPECT_EQ(stack.size(), stackBefore) << c.length;
    EXPECT_EQ(stack.dataSize(), wordsBefore) << c.length;
  }
}

TEST(ListBuiltinsTest, SortList) {
  // The poses come out in the order of their distances from the origin, 1, 2, 3; comparing element
  // by element in ascending order would put p[0,0,3,0,0,0] first. Ints and floats sort together by
  // value.
  expectResults({
      {"sort_list([3, 1.5, 2])", "List", "[1.5,2,3]"},
      {"sort_list([\"b\", \"ab\", \"a\"])", "List", "[a,ab,b]"},
      {"sort_list([5])", "List", "[5]"},
      {"sort_list([p[0, 0, 3, 0, 0, 0], p[1, 0, 0, 0, 0, 0], p[0, 2, 0, 0, 0, 0]])", "List",
       "[p[1,0,0,0,0,0],p[0,2,0,0,0,0],p[0,0,3,0,0,0]]"},
      // NaN sorts last (the order stays strict).
      {"sort_list([2, log(0, 0), 1, -3])", "List", "[-3,1,2,-nan]"},
  });
  // The two empty lists fail differently. The one from make_list knows its element type and fails
  // on reading index 0, while [] has no element type and is refused as None.
  expectFailures({
      {"  a = sort_list(make_list(0, 1, 5))", "index_out_of_range_list",
       "Index value '0' for the list is out of range"},
      {"  a = sort_list([])", "unknown_runtime_error", "Unknown error: Cannot sort lists containing the type None"},
      {"  a = sort_list([True, False])", "unknown_runtime_error",
       "Unknown error: Cannot sort lists containing the type Bool"},
      {"  a = sort_list(5)", "type_mismatch", (TYPE_MISMATCH + "'List' but found 'Int'").c_str()},
  });
}

TEST(StringBuiltinsTest, Results) {
  // In str_find an empty needle matches at the start index up to and including the length: 3 in
  // "abc" gives 3, 4 gives -1. A negative start gives -1 and raises nothing. In str_sub a start
  // equal to the length gives an empty string, and a count past the end is cut, so 100 from index
  // 2 of "hello" gives "llo". List text made by str_cat has a space after the comma, unlike the
  // stream form.
  expectResults({
      {"str_at(\"abc\", 0)", "Variable String", "a"},
      {"str_at(\"abc\", 2)", "Variable String", "c"},
      {"str_cat(\"a\", 1.5)", "Variable String", "a1.5"},
      {"str_cat(2.0, 3)", "Variable String", "23"},
      {"str_cat(True, [1, 2.5])", "Variable String", "True[1, 2.5]"},
      {"str_empty(\"\")", "Bool", "True"},
      {"str_empty(\"x\")", "Bool", "False"},
      {"str_len(\"\")", "Int", "0"},
      {"str_len(\"hello\")", "Int", "5"},
      {"str_find(\"abcabc\", \"c\")", "Int", "2"},
      {"str_find(\"abcabc\", \"c\", 3)", "Int", "5"},
      {"str_find(\"abc\", \"\")", "Int", "0"},
      {"str_find(\"abc\", \"\", 3)", "Int", "3"},
      {"str_find(\"abc\", \"\", 4)", "Int", "-1"},
      {"str_find(\"abc\", \"a\", -1)", "Int", "-1"},
      {"str_find(\"ab\", \"abc\")", "Int", "-1"},
      {"str_find(\"abc\", \"x\")", "Int", "-1"},
      {"str_sub(\"hello\", 1, 3)", "Variable String", "ell"},
      {"str_sub(\"hello\", 3)", "Variable String", "lo"},
      {"str_sub(\"hello\", 5)", "Variable String", ""},
      {"str_sub(\"hello\", 1, 0)", "Variable String", ""},
      {"str_sub(\"hello\", 2, 100)", "Variable String", "llo"},
      {"str_sub(\"\", 0)", "Variable String", ""},
  });
  const std::string longText(600, 'x');
  // Whole messages are compared, so their uneven wording matters: str_at names 'Int' when the
  // index is a Float but 'Integer' when it is a string. Unlike str_find, str_at and str_sub raise
  // on a negative index.
  expectFailures({
      {"  a = str_at(\"abc\", 3)", "index_out_of_range", "Index out of range"},
      {"  a = str_at(\"abc\", -1)", "index_out_of_range", "Index out of range"},
      {"  a = str_at(\"abc\", 1.0)", "type_mismatch", (TYPE_MISMATCH + "'Int' but found 'Float'").c_str()},
      {"  a = str_at(5, 1)", "type_mismatch", (TYPE_MISMATCH + "'String' but found 'Int'").c_str()},
      {"  a = str_at(\"abc\", \"1\")", "type_mismatch", (TYPE_MISMATCH + "'Integer' but found 'Const String'").c_str()},
      {"  a = str_len(5)", "type_mismatch", (TYPE_MISMATCH + "'String' but found 'Int'").c_str()},
      {"  a = str_empty([])", "type_mismatch", (TYPE_MISMATCH + "'String' but found 'List'").c_str()},
      {"  a = str_find(\"abc\", 1)", "type_mismatch", (TYPE_MISMATCH + "'String' but found 'Int'").c_str()},
      {"  a = str_find(\"abc\", \"a\", 1.5)", "type_mismatch", (TYPE_MISMATCH + "'Int' but found 'Float'").c_str()},
      {"  a = str_sub(\"hello\", 6)", "index_out_of_range", "Index out of range"},
      {"  a = str_sub(\"hello\", -1)", "index_out_of_range", "Index out of range"},
      {"  a = str_sub(\"hello\", 1, -1)", "index_out_of_range", "Index out of range"},
      {"  a = str_sub(\"hello\", 1.0)", "type_mismatch", (TYPE_MISMATCH + "'Integer' but found 'Float'").c_str()},
      {"  a = str_sub(\"hello\", 1, 2.0)", "type_mismatch", (TYPE_MISMATCH + "'Integer' but found 'Float'").c_str()},
      {("  s = \"" + longText + "\"\n  a = str_cat(s, s)").c_str(), "string_length_too_long", ""},
      {"  a = str_cat(\"a\", None)", "type_mismatch",
       (TYPE_MISMATCH + "'int / float / bool / string / pose / struct' but found 'None'").c_str()},
  });
}

TEST(ConversionBuiltinsTest, TextsAndBits) {
  // A decimal point makes to_num give a Float: "1e3" is the Int 1000, "1.5e3" the Float 1500. Bit
  // lists start with the lowest bit, so 5 = 1 + 4 begins True, False, True. Elements past the 32nd
  // don't change the integer, as 40 times True still gives -1.
  expectResults({
      {"to_num(\"42\")", "Int", "42"},
      {"to_num(\"42.0\")", "Float", "42"},
      {"to_num(\"1e3\")", "Int", "1000"},
      {"to_num(\"1.5e3\")", "Float", "1500"},
      {"to_num(\"0x1A\")", "Int", "26"},
      {"to_num(\"-0\")", "Int", "0"},
      {"to_num(\" 7\")", "Int", "7"},
      {"to_num(\"3000000000.0\")", "Float", "3e+09"},
      {"to_str(2.0)", "Variable String", "2"},
      {"to_str(1.25)", "Variable String", "1.25"},
      {"to_str(1 / 3)", "Variable String", "0.333333"},
      {"to_str(True)", "Variable String", "True"},
      {"to_str([1, 2.5])", "Variable String", "[1, 2.5]"},
      {"to_str(\"t\")", "Variable String", "t"},
      {"integer_to_binary_list(5)", "List",
       "[True,False,True,False,False,False,False,False,False,False,False,False,False,False,False,False,False,False,"
       "False,False,False,False,False,False,False,False,False,False,False,False,False,False]"},
      {"integer_to_binary_list(2.9) == integer_to_binary_list(2)", "Bool", "True"},
      {"binary_list_to_integer([True, False, True])", "Int", "5"},
      {"binary_list_to_integer([])", "Int", "0"},
      {"binary_list_to_integer(integer_to_binary_list(-1))", "Int", "-1"},
      {"binary_list_to_integer(integer_to_binary_list(-123456))", "Int", "-123456"},
      {"binary_list_to_integer(make_list(40, True))", "Int", "-1"},
      {"length(integer_to_binary_list(-1))", "Int", "32"},
  });
  builtintest::Scripts scripts;
  EXPECT_EQ(scripts.eval("integer_to_binary_list(-1)").capacity, 32u);
  // 3000000000 is above the largest Int, 2147483647, and is refused, though with ".0" it converts
  // as a Float. A trailing blank is refused while a leading one is accepted.
  expectFailures({
      {"  a = to_num(\"3000000000\")", "argument_out_of_range",
       "Runtime error: Function 'to_num' argument 'str' out of range with value: '3000000000'"},
      {"  a = to_num(\"\")", "invalid_argument_value", "Function 'to_num' argument 'str' has invalid value ('')"},
      {"  a = to_num(\"abc\")", "invalid_argument_value", "Function 'to_num' argument 'str' has invalid value ('abc')"},
      {"  a = to_num(\"7 \")", "invalid_argument_value", "Function 'to_num' argument 'str' has invalid value ('7 ')"},
      {"  a = to_num(7)", "type_mismatch", (TYPE_MISMATCH + "'String' but found 'Int'").c_str()},
      {"  a = to_str(None)", "type_mismatch",
       (TYPE_MISMATCH + "'int / float / bool / string / pose / struct' but found 'None'").c_str()},
      {"  a = integer_to_binary_list(\"x\")", "type_not_int", "Type error: Must be an integer, not 'Const String'"},
      {"  a = binary_list_to_integer(5)", "type_not_list", "Type error: Must be a list, not 'Int'"},
      {"  a = binary_list_to_integer([1, 2])", "type_not_list_bool",
       "Type error: Must be a list of booleans, not 'Num'"},
  });
}

TEST(ConversionBuiltinsTest, SerializeAndDeserialize) {
  // Values are split into signed 16-bit words, highest first: 65535 is 0x0000FFFF and gives
  // [0,-1]; the double 1.0 starts with 0x3FF0, which is 16368. deserialize fills from the high
  // word and takes missing words as zero, so [1] is 1 * 65536. A fractional element is truncated,
  // 1.9 to 1.
  expectResults({
      {"serialize(1, 16)", "List", "[0,1]"},
      {"serialize(-1, 16)", "List", "[-1,-1]"},
      {"serialize(65535, 16)", "List", "[0,-1]"},
      {"serialize(1.0, 16)", "List", "[16368,0,0,0]"},
      {"deserialize([0, 1], 16, \"int\")", "Int", "1"},
      {"deserialize([1], 16, \"int\")", "Int", "65536"},
      {"deserialize([16368], 16, \"float\")", "Float", "1"},
      {"deserialize([0, -1], 16, \"integer\")", "Int", "65535"},
      {"deserialize([0, 1.9], 16, \"int\")", "Int", "1"},
      {"deserialize([], 16, \"int\")", "Int", "0"},
      {"deserialize(serialize(-70000, 16), 16, \"int\")", "Int", "-70000"},
      {"deserialize(serialize(2.5, 16), 16, \"float\")", "Float", "2.5"},
  });
  builtintest::Scripts scripts;
  // A Float takes four 16-bit words and an Int two, with no spare capacity.
  EXPECT_EQ(scripts.eval("serialize(1.0, 16)").capacity, 4u);
  EXPECT_EQ(scripts.eval("serialize(1, 16)").capacity, 2u);
  // The row with base 10 and type "nothing" is wrong twice and shows that the base is reported
  // first. Five elements are one more than the four words of a Float, and are refused even when an
  // Int is asked for.
  expectFailures({
      {"  a = serialize(1, 10)", "invalid_argument_value",
       "Function 'serialize' argument 'base' has invalid value ('10')"},
      {"  a = serialize(\"s\", 16)", "invalid_argument_value",
       "Function 'serialize' argument 'value' has invalid value ('RUNTIME_VARIABLE_TYPE_CONST_STRING')"},
      {"  s = str_cat(\"s\", \"\")\n  a = serialize(s, 16)", "invalid_argument_value",
       "Function 'serialize' argument 'value' has invalid value ('RUNTIME_VARIABLE_TYPE_VAR_STRING')"},
      {"  a = deserialize([0, 1], 10, \"nothing\")", "invalid_argument_value",
       "Function 'deserialize' argument 'base' has invalid value ('10')"},
      {"  a = deserialize([0, 1], 16, \"double\")", "invalid_argument_value",
       "Function 'deserialize' argument 'type' has invalid value ('double')"},
      {"  a = deserialize(5, 16, \"int\")", "type_not_list",
       "Type error: Must be a list, not 'RUNTIME_VARIABLE_TYPE_INT'"},
      {"  a = deserialize([1, 2, 3, 4, 5], 16, \"int\")", "runtime_error_unknown_problem",
       "Runtime error: Unknown / unexpected error in the program: <p>\"Exceed the FixedVector length.\""},
      {"  a = deserialize([\"a\"], 16, \"int\")", "type_not_list_number", ""},
  });
}

// deserialize(serialize(v)) gives v back for every Int and every Float (NaN
// payloads included), on the stacks directly.
TEST(ConversionBuiltinsTest, SerializeRoundTrip) {
  vmtest::ProgramFixture fx;
  runtime::ValueStack& stack = fx.main().getValueStack();
  fx.env.current = &fx.main();
  builtin::serialize ser;
  builtin::deserialize de;
  std::mt19937_64 random(12345);
  // Values travel as bit patterns, because comparing doubles would fail for NaN and would take
  // -0.0 for 0.0. An Int uses the low 32 bits only.
  auto roundTrip = [&](bool isFloat, std::uint64_t bits) {
    if (isFloat) {
      double v = 0;
      std::memcpy(&v, &bits, sizeof v);
      stack.pushFloat(v);
    } else {
      stack.pushInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    }
    stack.pushInt(16);
    builtintest::callBuiltin(ser, stack, fx.env);
    // The list left by serialize is already the first argument of deserialize, so only the base
    // and the type are pushed on top of it.
    stack.pushInt(16);
    stack.pushString(isFloat ? "float" : "int");
    builtintest::callBuiltin(de, stack, fx.env);
    const runtime::const_ref_val result = stack.fromTop(0);
    // A failing ASSERT leaves only the lambda, before its pop. The result then stays on the stack,
    // and the size check at the end of the test fails as well.
    ASSERT_EQ(result.kind, runtime::ValueKind::Number);
    if (isFloat) {
      ASSERT_TRUE(runtime::isFloatNumber(result.data));
      const double v = runtime::readFloat(result.data);
      std::uint64_t back = 0;
      std::memcpy(&back, &v, sizeof back);
      EXPECT_EQ(back, bits);
    } else {
      ASSERT_TRUE(runtime::isIntNumber(result.data));
      EXPECT_EQ(static_cast<std::uint32_t>(runtime::readInt(result.data)), static_cast<std::uint32_t>(bits));
    }
    stack.pop();
  };
  const std::uint32_t before = stack.size();
  // The edges lie where a word or the sign changes: 0xFFFF fills the low word, 0x10000 is the
  // first value to need the high one, 0x80000000 is the smallest Int and 0xFFFFFFFF is -1.
  for (std::uint64_t edge : {0ull, 1ull, 0xFFFFull, 0x10000ull, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull}) {
    roundTrip(false, edge);
  }
  // 1e-310 is subnormal, and -0.0 differs from 0.0 in its sign bit alone.
  for (double edge : {0.0, -0.0, 1.0, -2.5, 1e-310, std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &edge, sizeof bits);
    roundTrip(true, bits);
  }
  // The generator has a fixed seed, so a failure repeats. Random 64-bit patterns reach doubles of
  // every magnitude; about one in 2048 has all exponent bits set and is a NaN with a random
  // payload.
  for (int i = 0; i < 2000; ++i) {
    roundTrip(false, random());
    roundTrip(true, random());
  }
  EXPECT_EQ(stack.size(), before);
}

}  // namespace
