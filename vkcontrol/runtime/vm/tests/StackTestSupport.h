#pragma once
// A thread stack and a program heap with their tables, and small builders
// that push script literals onto a stack the way the compiled code does
// (lists through makeList, poses through makePose).

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "exceptions/RuntimeException.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace vmtest {

struct StackFixture {
  runtime::ConstantStringTable strings;
  runtime::IdentifierList identifiers;
  runtime::ValueStack stack{"Thread STACK", &strings, 0x40000, false};
  runtime::ValueStack heap{"Program HEAP", &strings, 0x400000, false};

  // "<type name> <stream form>" of an entry counted from the top.
  std::string describe(std::uint32_t depth = 0) const {
    const runtime::const_ref_val v = stack.fromTop(depth);
    return std::string(runtime::getTypeName(v)) + " " + runtime::streamForm(v);
  }
};

// A script literal: pushes one value.
using Literal = std::function<void(runtime::ValueStack&)>;

inline Literal I(std::int32_t v) {
  return [v](runtime::ValueStack& s) { s.pushInt(v); };
}
inline Literal F(double v) {
  return [v](runtime::ValueStack& s) { s.pushFloat(v); };
}
inline Literal B(bool v) {
  return [v](runtime::ValueStack& s) { s.pushBool(v); };
}
inline Literal None() {
  return [](runtime::ValueStack& s) { s.pushNone(); };
}
// A variable string.
inline Literal Str(std::string t) {
  return [t](runtime::ValueStack& s) { s.pushString(t); };
}
// A string literal (constant string).
inline Literal Const(std::string t) {
  return [t](runtime::ValueStack& s) { s.pushConstString(t); };
}
inline Literal Pose(runtime::PoseValues p) {
  return [p](runtime::ValueStack& s) { s.pushPose(p); };
}
// A list literal of at least one element (lists of lists become matrices).
inline Literal L(std::vector<Literal> elements) {
  return [elements](runtime::ValueStack& s) {
    for (const Literal& e : elements) e(s);
    const auto n = static_cast<std::uint32_t>(elements.size());
    s.checkMakeListSize(n);
    s.makeList(n, n, s.at(s.size() - n));
  };
}
// A rows x columns matrix of Floats.
inline Literal M(std::uint32_t rows, std::uint32_t columns, std::vector<double> values) {
  return [=](runtime::ValueStack& s) {
    math::MatrixMN m(rows, columns);
    for (std::uint32_t k = 0; k < rows * columns; ++k) m(k / columns, k % columns) = values.at(k);
    s.pushMatrix(m);
  };
}

// The message of the script error that f throws, or a marker.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const runtime::RuntimeException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<std: ") + e.what() + ">";
  }
  return "<no exception>";
}

}  // namespace vmtest
