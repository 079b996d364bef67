// The blend distances of the process and circular moves with an axis group,
// as tables of path-piece lengths.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/AxisGroupBlendDistances.h"

namespace {

using builtin::axis_group::movecArmBlendDistance;
using builtin::axis_group::movepArmBlendDistance;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class F>
void expectUnexpectedState(F f, const std::string& move) {
  try {
    f();
    ADD_FAILURE() << "nothing raised";
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_NE(std::string(e.what()).find(move + ": this is an unexpected state."), std::string::npos) << e.what();
  }
}

TEST(AxisGroupBlendDistances, ProcessMove) {
  struct Case {
    double blend, lineAfter, firstLine, entry, expected;
  };
  const Case cases[] = {
      {0.03, 0.2, 0.0, 0.01, 0.03},     // an entry blend with a line after it
      {0.03, 1e-12, 0.0, 0.01, 0.015},  // the blend covers the whole move: halved
      {0.03, 0.0, 0.0, 0.01, 0.015},
      {0.03, 2e-12, 0.0, 0.01, 0.03},   // just above: not halved
      {0.0, 0.0, 0.2, 0.01, 0.02},      // no blend piece: twice the entry distance
      {0.0, 0.0, 0.2, 0.0, 0.0},        // from rest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(movepArmBlendDistance(c.blend, c.lineAfter, c.firstLine, c.entry), c.expected)
        << c.blend << " " << c.lineAfter << " " << c.firstLine << " " << c.entry;
  }
  expectUnexpectedState([] { movepArmBlendDistance(0.0, 0.2, 0.0, 0.01); }, "movep_with_axis_group");
  expectUnexpectedState([] { movepArmBlendDistance(kNaN, 0.2, kNaN, 0.01); }, "movep_with_axis_group");
}

TEST(AxisGroupBlendDistances, CircularMove) {
  struct Case {
    double c, d, e, entry, expected;
  };
  const Case cases[] = {
      // 1: the entry part is the line and the first arc (within 1e-5).
      {0.05, 0.0, 0.05, 0.01, 0.05},          // never shorter than the arc
      {0.05, 0.0, 0.05, 0.04, 0.08},          // twice the entry when longer
      {0.05, 0.02, 0.03 + 9e-6, 0.01, 0.03 + 9e-6},
      {0.0, 0.0, 0.0, 0.0, 0.0},              // nothing at all: case 1 as well
      // 2: a composite entry part that is not the line and the arc.
      {0.05, 0.0, 0.02, 0.01, 0.05},
      {0.05, 0.0, 0.05 + 1e-5, 0.01, 0.05},   // at the tolerance: outside
      // 3: no composite, an arc: the move starts without a blend.
      {0.0, 0.0, 0.1, 0.01, 0.0},
      // 4: no composite, no arc, a degenerate circle's line.
      {0.0, 0.1, 0.0, 0.01, 0.02},
      {0.0, 0.1, 0.0, 0.0, 0.0},              // from rest: a plain path
  };
  for (const Case& c : cases) {
    EXPECT_EQ(movecArmBlendDistance(c.c, c.d, c.e, c.entry), c.expected)
        << c.c << " " << c.d << " " << c.e << " " << c.entry;
  }
  expectUnexpectedState([] { movecArmBlendDistance(kNaN, kNaN, kNaN, 0.0); }, "movec_with_axis_group");
  expectUnexpectedState([] { movecArmBlendDistance(-1.0, 0.0, 0.0, 0.0); }, "movec_with_axis_group");
}

}  // namespace
