// The math builtins, called from scripts: results (type and exact value)
// and the domain errors with their texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"

namespace {

// The r2d case carries the same digits in its script text, so script and test start from one
// double and the angle cases can be compared exactly.
constexpr double PI = 3.141592653589793;

// Evaluates the expressions one by one in a single Scripts object and checks the type name as well
// as the number, because norm(-3) and norm(-3.5) differ in type and not just in value.
TEST(MathBuiltinsTest, Results) {
  struct Case {
    const char* expression;
    const char* type;
    // Holds Int results too: a double represents any 32-bit integer exactly, so -2147483648 needs
    // no field of its own.
    double value;
  };
  // floor gives an Int and ceil a Float, so ceil can return 4503599627370497.0 (2^52 + 1)
  // unchanged, far outside the Int range. The norm of a pose takes in the last component as well:
  // p[0, 0, 0, 0, 0, 2] gives 2, and p[1, 2, 2, 0, 0, 0] gives sqrt(1 + 4 + 4) = 3.
  const Case cases[] = {
      {"sqrt(4)", "Float", 2.0},
      {"sqrt([4])", "Float", 2.0},
      {"sqrt(2)", "Float", std::sqrt(2.0)},
      {"pow(-8, 3)", "Float", -512.0},
      {"pow(0, 0)", "Float", 1.0},
      {"pow(2, 0.5)", "Float", std::sqrt(2.0)},
      {"pow(2, -1)", "Float", 0.5},
      {"log(2, 8)", "Float", 3.0},
      {"log(2, 0)", "Float", -std::numeric_limits<double>::infinity()},
      {"floor(-2.5)", "Int", -3.0},
      {"floor(3)", "Int", 3.0},
      {"floor(2147483647.5)", "Int", 2147483647.0},
      {"floor(-2147483648.0)", "Int", -2147483648.0},
      {"ceil(-2.5)", "Float", -2.0},
      {"ceil(2.1)", "Float", 3.0},
      {"ceil(4503599627370497.0)", "Float", 4503599627370497.0},
      {"atan2(1, 0)", "Float", PI / 2},
      {"atan(1)", "Float", std::atan(1.0)},
      {"asin(-1)", "Float", -PI / 2},
      {"acos(1)", "Float", 0.0},
      {"sin(0.5)", "Float", std::sin(0.5)},
      {"cos(0.5)", "Float", std::cos(0.5)},
      {"tan(0.5)", "Float", std::tan(0.5)},
      {"d2r(180)", "Float", PI},
      {"r2d(3.141592653589793)", "Float", 180.0},
      {"norm(-3)", "Int", 3.0},
      {"norm(-3.5)", "Float", 3.5},
      {"norm([3, 4])", "Float", 5.0},
      {"norm([])", "Float", 0.0},
      {"norm(p[1, 2, 2, 0, 0, 0])", "Float", 3.0},
      {"norm(p[0, 0, 0, 0, 0, 2])", "Float", 2.0},
  };
  builtintest::Scripts scripts;
  for (const Case& c : cases) {
    const builtintest::Value v = scripts.eval(c.expression);
    EXPECT_EQ(v.type, c.type) << c.expression;
    // Exact equality also covers log(2, 0): infinity equals itself, while a tolerance on the
    // difference would compute inf - inf, which is NaN. It can't tell -0.0 from 0.0, so EdgeValues
    // looks at the sign bit.
    EXPECT_EQ(v.number, c.value) << c.expression << " gave " << v.text;
  }
}

TEST(MathBuiltinsTest, EdgeValues) {
  builtintest::Scripts scripts;
  // -0.0 is not below 0: its square root is -0.0.
  const builtintest::Value root = scripts.run("  z = -0.0\n  a = sqrt(z)");
  // Passes for either zero, since -0.0 == 0.0; the signbit check after it tells them apart.
  EXPECT_EQ(root.number, 0.0);
  EXPECT_TRUE(std::signbit(root.number));
  // ln(1000) / ln(10), each a double: 3 within its last bit.
  const double log = scripts.eval("log(10, 1000)").number;
  // Pins the formula, not just the value: another way to compute the logarithm could round to a
  // neighbouring double and fail here.
  EXPECT_EQ(log, std::log(1000.0) / std::log(10.0));
  // The allowed gap is the step from 3 to the next double above it, 2^-51.
  EXPECT_LE(std::fabs(log - 3.0), std::nextafter(3.0, 4.0) - 3.0);
  // The logarithm of zero is infinite, and infinity times 0 is NaN. ceil passes the NaN on as a
  // Float, whereas floor has to raise an error for it (see DomainErrors).
  EXPECT_TRUE(std::isnan(scripts.eval("ceil(sqrt(4) * 0 + log(2, -0.0) * 0)").number));

  const builtintest::Value normalized = scripts.eval("normalize([3, 4])");
  EXPECT_EQ(normalized.numbers, (std::vector<double>{0.6, 0.8}));
  // An empty list comes back empty, although its norm is 0 and [0, 0], whose norm is 0 too, is
  // refused in DomainErrors.
  EXPECT_EQ(scripts.eval("normalize([])").numbers, std::vector<double>{});
  EXPECT_EQ(scripts.eval("normalize([])").type, "List");

  // A sample of 200 draws, held against the closed range [0, 1]; ASSERT ends the test at the first
  // draw outside it.
  for (int i = 0; i < 200; ++i) {
    const double r = scripts.eval("random()").number;
    ASSERT_GE(r, 0.0);
    ASSERT_LE(r, 1.0);
  }
}

TEST(MathBuiltinsTest, DomainErrors) {
  struct Case {
    const char* body;
    const char* id;
    const char* message;
  };
  // Id and message are compared whole, so a changed word or number format fails. Out-of-range
  // values are printed with six significant digits: 2147483648.0 reads 2.14748e+09. That value and
  // -2147483649.0 lie just beyond what Results accepts. In the last case m is the smallest Int,
  // whose magnitude 2147483648 no Int can hold.
  const Case cases[] = {
      {"  a = sqrt(-1)", "sqrt_neg", "sqrt: Cannot calculate square root of a negative number"},
      {"  n = sqrt(-1)\n  a = sqrt(n)", "sqrt_neg", "sqrt: Cannot calculate square root of a negative number"},
      {"  a = pow(-8, 1.0 / 3)", "pow_frac_power", "pow: Cannot calculate fractional power of negative number"},
      {"  a = pow(0, -1)", "pow_neg_power", "pow: Cannot calculate negative power of zero"},
      {"  a = log(1, 5)", "log_param_1", "log: Base cannot be 1"},
      {"  a = log(-2, 5)", "log_param_neg", "log: Input values must be positive"},
      {"  a = log(2, -5)", "log_param_neg", "log: Input values must be positive"},
      {"  a = acos(1.001)", "acos_asin_range", "acos: Input value must lie in the range [-1, 1], input was 1.001"},
      {"  a = asin(-2)", "acos_asin_range", "asin: Input value must lie in the range [-1, 1], input was -2"},
      {"  a = norm(True)", "norm_param_type", "norm: Parameter to norm must be a number or a Pose or a List"},
      {"  a = norm(\"s\")", "norm_param_type", "norm: Parameter to norm must be a number or a Pose or a List"},
      {"  a = norm([[1, 2], [3, 4]])", "norm_param_type",
       "norm: Parameter to norm must be a number or a Pose or a List"},
      {"  a = normalize([0, 0])", "invalid_argument_value",
       "Function 'normalize' argument 'list' has invalid value ('[0, 0]')"},
      {"  a = normalize(5)", "type_mismatch",
       "Type error: left-hand side of the expression expected type 'List' but found 'Int'"},
      {"  a = sqrt(True)", "type_not_number", "Type error: Must be a number, not 'Bool'"},
      // A floor outside the Int range, or of NaN, has no Int.
      {"  a = floor(2147483648.0)", "argument_out_of_range",
       "Runtime error: Function 'floor' argument 'f' out of range with value: '2.14748e+09'"},
      {"  a = floor(-2147483649.0)", "argument_out_of_range",
       "Runtime error: Function 'floor' argument 'f' out of range with value: '-2.14748e+09'"},
      {"  a = floor(log(-0.0, 0) * 0)", "argument_out_of_range",
       "Runtime error: Function 'floor' argument 'f' out of range with value: '-nan'"},
      {"  m = -2147483647 - 1\n  a = norm(m)", "argument_out_of_range",
       "Runtime error: Function 'norm' argument 'x' out of range with value: '-2147483648'"},
  };
  builtintest::Scripts scripts;
  for (const Case& c : cases) {
    const asttest::Error e = scripts.error(c.body);
    EXPECT_EQ(e.id, c.id) << c.body << ": " << e.message;
    EXPECT_EQ(e.message, c.message) << c.body;
  }
}

}  // namespace
