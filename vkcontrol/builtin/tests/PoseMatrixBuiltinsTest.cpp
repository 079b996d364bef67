// The pose arithmetic and matrix builtins, called from compiled scripts:
// results against hand-computed values, the rotation-vector conversion near
// pi, the line-path tolerance per motion version, the NaN rules and the
// argument kinds that are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vkcontrol/builtin/PoseBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"

namespace {

// Runs one-line scripts that assign a builtin's result to global `a`, then compares what `a`
// holds, or the error that ended the script, with expected values. The fixture's eval compiles,
// runs and reads back, expectNear adds the comparison with a tolerance, and error returns the
// failure instead. Tool radius and motion version are plain fields behind the fake interfaces, so
// a test sets them before it runs the script they should affect. Larger groups are tables of
// script text and expected outcome, walked by one loop.
constexpr double PI = 3.141592653589793;

class FakeToolConf : public configuration::IToolConf {
 public:
  double getDefaultToolSpeed() const override { return 0.25; }
  double getDefaultToolAcceleration() const override { return 1.2; }
  // Returns the field instead of a constant, so a test can still set tool.eqradius after the
  // fixture has registered its probes.
  double getEquivalentRadius() const override { return eqradius; }
  int32_t getIgnoreMissingTool() const override { return 0; }
  double eqradius = 0.1;
};

// Starts at motion version 2. The line-path test switches it to 1 and back, since the tolerance
// under test depends on it.
class VersionEnvironment : public builtintest::TimerEnvironment {
 public:
  std::uint32_t getMotionVersion() override { return version; }
  std::uint32_t version = 2;
};

// The numbers of a Pose, a List or a Matrix (row-major) in global `a`.
struct Numbers {
  // Stays empty when the script left nothing in `a`, so a comparison with an expected type name
  // then fails.
  std::string type;
  std::vector<double> values;
  // Filled for a Matrix only; the other kinds leave rows and columns at 0.
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
};

// gtest builds a new fixture for each test, so a changed radius or version, or cleared probes, do
// not carry over to the next one.
class PoseScripts : public ::testing::Test {
 protected:
  // Registers the two builtins that need a tool configuration under their IDs, each bound to this
  // fixture's tool. Taking &tool is valid although tool is declared last, because the constructor
  // body runs after the members are built.
  PoseScripts() {
    scripts.factory.probes[builtin::pose_dist::ID] = [this] { return new builtin::pose_dist(&tool); };
    scripts.factory.probes[builtin::interpolate_pose::ID] = [this] {
      return new builtin::interpolate_pose(&tool);
    };
  }

  // The expression is pasted behind `a = `, so text with line breaks in it can carry further
  // statements after the first. The empty-matrix cases use this to set up variables.
  Numbers eval(const std::string& expression) {
    compiler::ProgramPtr program = scripts.compile("  a = " + expression);
    // A failure is recorded but reading goes on: the ASSERT macros return without a value and
    // cannot be used in a function that returns Numbers.
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << expression;
    Numbers n;
    const std::int32_t slot = program->findGlobalSlot("a");
    // A missing global gives a negative slot, and the entry is asked for only when the slot is
    // valid. Either way the caller gets the empty Numbers.
    if (slot < 0 || program->globalEntry(slot) < 0) return n;
    const runtime::const_ref_val ref = program->globalRef(slot);
    n.type = runtime::getTypeName(ref);
    if (ref.kind == runtime::ValueKind::Pose) {
      const runtime::PoseValues p = runtime::readPose(ref.data);
      n.values.assign(p.begin(), p.end());
    } else if (ref.kind == runtime::ValueKind::Number) {
      // A scalar becomes a list of one element, so expectNear handles point_dist and pose_dist
      // like the poses.
      n.values.push_back(runtime::numberAsDouble(ref.data));
    } else if (ref.kind == runtime::ValueKind::List) {
      n.values = builtintest::valueOf(*program, "a").numbers;
    } else if (ref.kind == runtime::ValueKind::Matrix) {
      const runtime::matrix_val m = runtime::matrix_val::of(ref);
      n.rows = m.rows();
      n.columns = m.columns();
      // Row-major order: the transpose of [[1, 2, 3], [4, 5, 6]] reads 1, 4, 2, 5, 3, 6.
      n.values = m.toDoubles();
    }
    // Kinds without a branch above, such as Bool, come back with their type name and no values,
    // which is enough for tests that check only the type.
    return n;
  }

  // Compiling and running both happen inside the callable, so an error from either step is
  // reported. A script that succeeds gives the id "none".
  asttest::Error error(const std::string& expression) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile("  a = " + expression);
      cgtest::runToEnd(*program, env);
    });
  }

  void expectNear(const std::string& expression, const std::string& type, const std::vector<double>& expected,
                  double tolerance = 1e-12) {
    const Numbers n = eval(expression);
    EXPECT_EQ(n.type, type) << expression;
    // Stops before the loop when the sizes differ, which keeps the index within both vectors. It
    // leaves only this helper; the calling test goes on with its next expression.
    ASSERT_EQ(n.values.size(), expected.size()) << expression;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(n.values[i], expected[i], tolerance) << expression << " element " << i;
    }
  }

  builtintest::Scripts scripts;
  VersionEnvironment env;
  FakeToolConf tool;
};

// The translations of pose_add are summed without turning them, even when the first pose has a
// rotation; only pose_trans turns the second one. For pose_inv of x = 1 with a quarter turn about
// z, turning (1, 0, 0) back gives (0, -1, 0), and negating that gives (0, 1, 0). In wrench_trans
// the offset adds a torque: (0, 0, 1) x (1, 0, 0) = (0, 1, 0).
TEST_F(PoseScripts, PoseArithmeticResults) {
  struct Case {
    const char* expression;
    const char* type;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"pose_add(p[0.1, 0, 0, 0, 0, 0], p[0, 0.2, 0, 0, 0, 0])", "Pose", {0.1, 0.2, 0, 0, 0, 0}},
      {"pose_add(p[1, 2, 3, 0, 0, 0.5], p[1, 1, 1, 0, 0, 0.25])", "Pose", {2, 3, 4, 0, 0, 0.75}},
      {"pose_sub(p[1, 2, 3, 0, 0, 0.75], p[1, 1, 1, 0, 0, 0.25])", "Pose", {0, 1, 2, 0, 0, 0.5}},
      // The rotation of x_from turns the translation of x_from_to.
      {"pose_trans(p[0, 0, 0, 0, 0, 1.5707963267948966], p[1, 0, 0, 0, 0, 0])", "Pose", {0, 1, 0, 0, 0, PI / 2}},
      {"pose_trans(p[1, 0, 0, 0, 0, 0], p[0, 0, 1, 0, 0, 0])", "Pose", {1, 0, 1, 0, 0, 0}},
      {"pose_inv(p[1, 2, 3, 0, 0, 0])", "Pose", {-1, -2, -3, 0, 0, 0}},
      {"pose_inv(p[1, 0, 0, 0, 0, 1.5707963267948966])", "Pose", {0, 1, 0, 0, 0, -PI / 2}},
      // Near pi the component of the largest diagonal term comes out
      // positive, whatever the sign of the input.
      {"pose_inv(p[0, 0, 0, -3.141592653589793, 0, 0])", "Pose", {0, 0, 0, PI, 0, 0}},
      {"pose_add(p[0, 0, 0, 0, -3.141592653589793, 0], p[0, 0, 0, 0, 0, 0])", "Pose", {0, 0, 0, 0, PI, 0}},
      {"point_dist(p[0, 0, 0, 0, 0, 0], p[3, 4, 0, 1, 2, 3])", "Float", {5.0}},
      {"wrench_trans(p[0, 0, 1, 0, 0, 0], [1, 0, 0, 0, 0, 0])", "List", {1, 0, 0, 0, 1, 0}},
      {"wrench_trans(p[0, 0, 0, 0, 0, 1.5707963267948966], [1, 0, 0, 0, 0, 2])", "List", {0, 1, 0, 0, 0, 2}},
      {"rotvec2rpy([0, 0, 0])", "List", {0, 0, 0}},
      {"rpy2rotvec([0, 0, 0])", "List", {0, 0, 0}},
      {"rpy2rotvec([0, 0, 0.5])", "List", {0, 0, 0.5}},
      {"rotvec2rpy([0.3, 0, 0])", "List", {0.3, 0, 0}},
      // Gimbal lock: the pitch is pi/2 and the yaw 0.
      {"rotvec2rpy([0, 1.5707963267948966, 0])", "List", {0, PI / 2, 0}},
      {"rpy2rotvec(rotvec2rpy([0.1, -0.2, 0.3]))", "List", {0.1, -0.2, 0.3}},
  };
  // Uses 1e-9, wider than the helper's default of 1e-12, for the whole table.
  for (const Case& c : cases) expectNear(c.expression, c.type, c.expected, 1e-9);
}

TEST_F(PoseScripts, LineDistanceAndInterpolationFollowTheToolRadiusAndTheMotionVersion) {
  // With the default radius of 0.1 the same turn of 0.5 rad would count as 0.05 instead of 0.1.
  tool.eqradius = 0.2;
  // A pure rotation of 0.5 rad counts as 0.2 * 0.5 m.
  expectNear("pose_dist(p[0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0.5])", "Float", {0.1});
  // The larger part wins: the translation is sqrt(0.09 + 0.16) = 0.5 and the rotation 0.2 * 0.5 =
  // 0.1, and the result is 0.5, not their sum.
  expectNear("pose_dist(p[0, 0, 0, 0, 0, 0], p[0.3, 0.4, 0, 0, 0, 0.5])", "Float", {0.5});
  expectNear("pose_dist(p[1, 1, 1, 0, 0, 0], p[1, 1, 1, 0, 0, 0])", "Float", {0.0});
  // 5e-7 apart: below the tolerance of version 2, above that of version 1.
  expectNear("pose_dist(p[0, 0, 0, 0, 0, 0], p[0.0000005, 0, 0, 0, 0, 0])", "Float", {0.0});
  // Even at alpha 1 the result is the start position, because a translation below the tolerance
  // counts as none.
  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.0000005, 0, 0, 0, 0, 0], 1)", "Pose", {0, 0, 0, 0, 0, 0});
  env.version = 1;
  // The default tolerance of 1e-12 would allow a relative error of 2e-6 on a value of 5e-7; 1e-18
  // brings that down to 2e-12.
  expectNear("pose_dist(p[0, 0, 0, 0, 0, 0], p[0.0000005, 0, 0, 0, 0, 0])", "Float", {5e-7}, 1e-18);
  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.0000005, 0, 0, 0, 0, 0], 1)", "Pose", {5e-7, 0, 0, 0, 0, 0},
             1e-18);
  // The last case below depends on this: its 5e-7 translation is dropped only under version 2.
  env.version = 2;

  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.2, 0, 0, 0, 0, 0.4], 0)", "Pose", {0, 0, 0, 0, 0, 0});
  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.2, 0, 0, 0, 0, 0.4], 1)", "Pose", {0.2, 0, 0, 0, 0, 0.4});
  // Half of alpha halves both parts: 0.2 m gives 0.1 and 0.4 rad gives 0.2.
  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.2, 0, 0, 0, 0, 0.4], 0.5)", "Pose", {0.1, 0, 0, 0, 0, 0.2});
  // Alpha outside [0, 1] extrapolates along the line and the same axis.
  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.2, 0, 0, 0, 0, 0.4], 2)", "Pose", {0.4, 0, 0, 0, 0, 0.8});
  // Lists of six numbers are interpolated as poses.
  expectNear("interpolate_pose([0, 0, 0, 0, 0, 0], [0.2, 0, 0, 0, 0, 0.4], 0.5)", "Pose", {0.1, 0, 0, 0, 0, 0.2});
  // A rotation whose translation is below the tolerance keeps the start
  // position while it turns.
  expectNear("interpolate_pose(p[0, 0, 0, 0, 0, 0], p[0.0000005, 0, 0, 0, 0, 1], 0.5)", "Pose", {0, 0, 0, 0, 0, 0.5});
}

TEST_F(PoseScripts, TheLineBuiltinsRefuseToRunWithoutToolConfiguration) {
  // Removes the factories that hand over the tool, so the script ends in an error instead of a
  // distance.
  scripts.factory.probes.clear();
  const asttest::Error e = error("pose_dist(p[0, 0, 0, 0, 0, 0], p[1, 0, 0, 0, 0, 0])");
  EXPECT_EQ(e.id, "unknown_runtime_error") << e.message;
}

// The NaN comes from log(2, 0) * 0, minus infinity times zero. pose_add, pose_trans and
// wrench_trans turn it into an error, while pose_sub and pose_inv let it through.
TEST_F(PoseScripts, NaNResultsRaiseWarnOrPassAsThePartsSay) {
  struct Case {
    const char* expression;
    const char* id;  // "none": no error, the NaN is the result
  };
  const Case cases[] = {
      {"pose_add(p[0, 0, 0, 0, 0, 0], p[log(2, 0) * 0, 0, 0, 0, 0, 0])", "runtime_error_unknown_problem"},
      {"pose_trans(p[log(2, 0) * 0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0])", "runtime_error_unknown_problem"},
      {"wrench_trans(p[0, 0, 0, 0, 0, 0], [log(2, 0) * 0, 0, 0, 0, 0, 0])", "runtime_error_unknown_problem"},
      {"pose_sub(p[log(2, 0) * 0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0])", "none"},
      {"pose_inv(p[log(2, 0) * 0, 0, 0, 0, 0, 0])", "none"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = error(c.expression);
    EXPECT_EQ(e.id, c.id) << c.expression << ": " << e.message;
  }
  // The id "none" shows only that no error came up, so the script runs again to see that the NaN
  // really reaches the result.
  const Numbers sub = eval("pose_sub(p[log(2, 0) * 0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0])");
  ASSERT_EQ(sub.values.size(), 6u);
  // A NaN compares unequal to everything, itself included, so expectNear could not check this
  // element.
  EXPECT_TRUE(std::isnan(sub.values[0]));
  // Here the NaN is in the first operand, while the table has it in the second. The message must
  // list all six numbers of the pose.
  EXPECT_NE(error("pose_add(p[log(2, 0) * 0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0])")
                .message.find("pose_add::init() Got a NAN [nan, 0.00000, 0.00000, 0.00000, 0.00000, 0.00000]\n"),
            std::string::npos)
      << error("pose_add(p[log(2, 0) * 0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0])").message;
  math::Vector6d values;
  values[0] = 1.0;
  values[1] = 0.1;
  // Numbers are written with six significant digits and their trailing zeros, so 0.1 has one more
  // decimal than 1: 0.100000 against 1.00000.
  EXPECT_EQ(builtin::nanReportList(values), "[1.00000, 0.100000, 0.00000, 0.00000, 0.00000, 0.00000]");
}

// A list of the wrong length has another id than a value that is no list at all, and a 2x3 matrix
// passes the kind check of inv but is refused for its shape.
TEST_F(PoseScripts, ArgumentKindsAreCheckedAndNothingIsLeftOnTheStack) {
  struct Case {
    const char* expression;
    const char* id;
  };
  const Case cases[] = {
      {"pose_add([0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0])", "type_not_pose"},
      {"rotvec2rpy([0, 0])", "type_not_list_size"},
      {"rpy2rotvec(1)", "type_not_list"},
      {"wrench_trans(p[0, 0, 0, 0, 0, 0], [1, 2, 3])", "type_not_list_size"},
      // x_to decides the kind; an x_from of the other kind is refused by its
      // pop, and a kind that is neither by the builtin.
      {"interpolate_pose(p[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0], 0.5)", "type_not_list"},
      {"interpolate_pose([0, 0, 0, 0, 0, 0], p[0, 0, 0, 0, 0, 0], 0.5)", "type_not_pose"},
      {"interpolate_pose(1, 2, 0.5)", "type_mismatch"},
      {"inv(5)", "type_mismatch"},
      {"inv([[1, 2, 3], [4, 5, 6]])", "inv_matrix_not_squared"},
      {"transpose(p[0, 0, 0, 0, 0, 0])", "type_mismatch"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = error(c.expression);
    EXPECT_EQ(e.id, c.id) << c.expression << ": " << e.message;
  }
  // The id type_mismatch is shared by several builtins, so the message is searched for the kinds
  // that this one accepts.
  EXPECT_NE(error("interpolate_pose(1, 2, 0.5)").message.find("'Pose or List'"), std::string::npos);
  EXPECT_NE(error("inv(5)").message.find("'Matrix or Pose'"), std::string::npos);
  EXPECT_NE(error("transpose(p[0, 0, 0, 0, 0, 0])").message.find("'Matrix or List'"), std::string::npos);
}

TEST_F(PoseScripts, MatrixInverseAndTranspose) {
  const Numbers identity = eval("inv([[1, 0], [0, 1]])");
  EXPECT_EQ(identity.type, "Matrix");
  EXPECT_EQ(identity.rows, 2u);
  EXPECT_EQ(identity.values, (std::vector<double>{1, 0, 0, 1}));
  // A singular matrix gives its pseudo-inverse; 1e-9 is below the 1e-8 cut.
  EXPECT_EQ(eval("inv([[0, 0], [0, 0]])").values, (std::vector<double>{0, 0, 0, 0}));
  // Without the cut the second diagonal element would come out as 1 / 1e-9 = 1e9; it has to be
  // exactly 0.
  const Numbers cut = eval("inv([[1, 0], [0, 0.000000001]])");
  ASSERT_EQ(cut.values.size(), 4u);
  EXPECT_NEAR(cut.values[0], 1.0, 1e-12);
  EXPECT_EQ(cut.values[3], 0.0);
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is [[6, -7], [-2, 4]] / 10.
  const Numbers general = eval("inv([[4, 7], [2, 6]])");
  const std::vector<double> expected = {0.6, -0.7, -0.2, 0.4};
  ASSERT_EQ(general.values.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(general.values[i], expected[i], 1e-12);

  // inv of a pose is pose_inv of it.
  const Numbers a = eval("inv(p[0.1, 0.2, 0.3, 0.4, -0.5, 0.6])");
  const Numbers b = eval("pose_inv(p[0.1, 0.2, 0.3, 0.4, -0.5, 0.6])");
  EXPECT_EQ(a.type, "Pose");
  // Compared exactly, without a tolerance: both spellings must give identical doubles.
  EXPECT_EQ(a.values, b.values);

  // A flat list is treated as a single row, so its transpose is a column of 3 rows and 1 column,
  // the same shape as for [[1, 2, 3]].
  const Numbers column = eval("transpose([1, 2, 3])");
  EXPECT_EQ(column.type, "Matrix");
  EXPECT_EQ(column.rows, 3u);
  EXPECT_EQ(column.columns, 1u);
  EXPECT_EQ(column.values, (std::vector<double>{1, 2, 3}));
  const Numbers fromRow = eval("transpose([[1, 2, 3]])");
  EXPECT_EQ(fromRow.rows, 3u);
  EXPECT_EQ(fromRow.columns, 1u);
  const Numbers twice = eval("transpose(transpose([[1, 2, 3], [4, 5, 6]]))");
  EXPECT_EQ(twice.rows, 2u);
  EXPECT_EQ(twice.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  const Numbers swapped = eval("transpose([[1, 2, 3], [4, 5, 6]])");
  EXPECT_EQ(swapped.values, (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

}  // namespace

namespace {

// Every operator and matrix builtin on the empty Matrix (and beside a
// non-empty one) gives an empty result or a script error of its own, never
// the error for an unexpected internal failure.
TEST_F(PoseScripts, EmptyMatrixOperandsGiveAnEmptyResultOrAScriptError) {
  struct Case {
    const char* expression;
    // "Matrix 0" the empty matrix, another type name that type, or "error".
    const char* outcome;
  };
  const Case cases[] = {
      {"[[]] * [[]]", "Matrix 0"},
      {"[[], []] * [[], []]", "Matrix 0"},
      {"[[], [], []] * [[]]", "Matrix 0"},
      {"[[]] * []", "List"},
      {"[[]] + [[]]", "Matrix 0"},
      {"[[]] - [[]]", "Matrix 0"},
      {"-[[]]", "Matrix 0"},
      {"[[]] * 2", "Matrix 0"},
      {"2 * [[]]", "Matrix 0"},
      {"[[]] / 2", "Matrix 0"},
      {"2 / [[]]", "Matrix 0"},
      {"[[]] % 2", "Matrix 0"},
      {"2 - [[]]", "Matrix 0"},
      {"[[]] + 1", "Matrix 0"},
      {"[[]] == [[]]", "Bool"},
      {"[[]] != [[1]]", "Bool"},
      {"[[]] * [[1, 2]]", "error"},
      {"[[1], [2]] * [[]]", "error"},
      {"[[1, 2]] * [[]]", "error"},
      {"[[]] + [[1]]", "error"},
      {"[[]] * [1]", "error"},
      // Through a variable (b; a is the Number 0): subscripts and methods of
      // the empty matrix, and the product of a struct's member.
      {"0\n  m = [[]]\n  b = m[0]", "error"},
      {"0\n  m = [[]]\n  b = m[0, 0]", "error"},
      {"inv([[]])", "any"},
      {"transpose([[]])", "Matrix 0"},
      {"transpose([])", "Matrix 0"},
      {"size([[]])", "any"},
      {"length([[]])", "any"},
      {"get_list_length([[]])", "any"},
      {"norm([[]])", "any"},
      {"to_str([[]])", "Variable String"},
      {"str_cat([[]], [[]])", "Variable String"},
      {"0\n  m = [[]]\n  b = m.shape()", "any"},
      {"0\n  m = [[]]\n  b = m.get_row(0)", "error"},
      {"0\n  m = [[]]\n  b = m.get_column(0)", "error"},
      {"0\n  m = [[]]\n  b = m.to_string()", "any"},
      {"0\n  s = struct(m=[[]])\n  b = s.m * s.m", "any"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = error(c.expression);
    // rfind with position 0 finds the text only at the very start, so this fails just for ids that
    // begin with "internal:".
    EXPECT_NE(e.id.rfind("internal:", 0), 0u) << c.expression << ": " << e.message;
    EXPECT_EQ(e.message.find("Unknown / unexpected"), std::string::npos) << c.expression << ": " << e.message;
    // Held as a std::string so that the comparisons below look at the text and not at pointers.
    const std::string outcome = c.outcome;
    if (outcome == "any") continue;
    if (outcome == "error") {
      EXPECT_NE(e.id, "none") << c.expression;
      continue;
    }
    // Ends the whole test at the first unexpected error, so eval never runs a script already known
    // to fail, and the later cases are not reached.
    ASSERT_EQ(e.id, "none") << c.expression << ": " << e.message;
    const Numbers n = eval(c.expression);
    if (outcome == "Matrix 0") {
      EXPECT_EQ(n.type, "Matrix") << c.expression;
      // Only the absence of elements is checked; rows and columns stay open, so empty matrices of
      // different shapes pass alike.
      EXPECT_TRUE(n.values.empty()) << c.expression;
    } else {
      EXPECT_EQ(n.type, outcome) << c.expression;
    }
  }
}

}  // namespace
