/*
 * Computes scalar and list math functions in three stages that must run in order: popArguments
 * moves the operands from the value stack into fields, init computes the result, and pushResult
 * writes it back. The fields are the only link between the stages. Most functions of one or two
 * numbers inherit pop and push from two shared bases and supply just init. Where init checks its
 * operands, it throws before the result is stored and before finished is set.
 */
#include "vkcontrol/builtin/MathBuiltins.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;

namespace {

constexpr double PI = 3.141592653589793;

// A double as the stream form writes it (six significant digits).
std::string numberText(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// The generator's seed is set once for the process, by the first call.
std::atomic<bool> randomSeeded{false};

}  // namespace

void unary_float_fun::popArguments(runtime::ValueStack& stack) { x_ = stack.popFloat(); }
void unary_float_fun::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

// The last argument lies on top: pow(2, 3) pops 3 into second_, then 2 into first_. Swapping the
// two pops would compute 3 to the power 2.
void binary_float_fun::popArguments(runtime::ValueStack& stack) {
  second_ = stack.popFloat();
  first_ = stack.popFloat();
}
void binary_float_fun::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

void sqrt::init(bool& finished) {
  // -0.0 passes (it is not below 0); NaN does not.
  if (!(x_ >= 0.0)) throw rex::sqrtNegException(name);
  result_ = std::sqrt(x_);
  finished = true;
}

void ceil::init(bool& finished) {
  result_ = std::ceil(x_);
  finished = true;
}

void floor::popArguments(runtime::ValueStack& stack) { x_ = stack.popFloat(); }

void floor::init(bool& finished) {
  const double f = std::floor(x_);
  // The range is tested on the floored value: 2147483647.9 floors to 2147483647 and passes,
  // -2147483648.5 floors to -2147483649 and is refused. NaN fails both comparisons, so the negated
  // form catches it. The test must precede the cast, which is undefined outside the Int range.
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) throw rex::argumentOutOfRangeException(name, "f", numberText(x_));
  result_ = static_cast<std::int32_t>(f);
  finished = true;
}

void floor::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

void pow::init(bool& finished) {
  const double base = first_;
  const double exponent = second_;
  // A negative base has a real result only for a whole exponent: pow(-2, 3) gives -8, but for
  // pow(-2, 0.5) modf returns 0.5 and the call is refused. Zero to a negative power has no finite
  // value; -0.0 equals 0.0 and is refused there too.
  if (base < 0.0) {
    double whole = 0.0;
    if (std::modf(exponent, &whole) != 0.0) throw rex::powFracPowerException(name);
  } else if (base == 0.0 && exponent < 0.0) {
    throw rex::powNegPowerException(name);
  }
  result_ = std::pow(base, exponent);
  finished = true;
}

void sin::init(bool& finished) {
  result_ = std::sin(x_);
  finished = true;
}

void cos::init(bool& finished) {
  result_ = std::cos(x_);
  finished = true;
}

void tan::init(bool& finished) {
  result_ = std::tan(x_);
  finished = true;
}

void asin::init(bool& finished) {
  // The negated test refuses NaN as well as values such as 1.5. Narrowing to float affects only
  // the reported value.
  if (!(x_ >= -1.0 && x_ <= 1.0)) throw rex::acosAsinRangeException(name, static_cast<float>(x_));
  result_ = std::asin(x_);
  finished = true;
}

void acos::init(bool& finished) {
  if (!(x_ >= -1.0 && x_ <= 1.0)) throw rex::acosAsinRangeException(name, static_cast<float>(x_));
  result_ = std::acos(x_);
  finished = true;
}

void atan::init(bool& finished) {
  result_ = std::atan(x_);
  finished = true;
}

void atan2::init(bool& finished) {
  result_ = std::atan2(first_, second_);
  finished = true;
}

void logarithm::init(bool& finished) {
  const double base = first_;
  const double f = second_;
  if (base < 0.0 || f < 0.0) throw rex::logParamNegException(name);
  // ln(1) is 0 and would become the divisor. With base 2 and f 8 the quotient is 2.079 / 0.693,
  // about 3.
  if (base == 1.0) throw rex::logParam1Exception(name);
  const double numerator = std::log(f);
  const double denominator = std::log(base);
  result_ = numerator / denominator;
  finished = true;
}

void d2r::init(bool& finished) {
  result_ = x_ / 180.0 * PI;
  finished = true;
}

void r2d::init(bool& finished) {
  result_ = x_ / PI * 180.0;
  finished = true;
}

// Each type has its own field, and type_ tells init and pushResult which one counts. It is set
// last, so it changes only after a successful pop. An unsupported type throws with the argument
// still on the stack.
void norm::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const std::uint32_t type = stack.typeFromTop(0);
  switch (type) {
    case runtime::RUNTIME_VARIABLE_TYPE_POSE: {
      const math::Vector6d p = stack.popPose();
      for (unsigned i = 0; i < 6; ++i) pose_[i] = p[i];
      break;
    }
    case runtime::RUNTIME_VARIABLE_TYPE_INT:
      int_ = runtime::readInt(stack.fromTop(0).data);
      stack.pop();
      break;
    case runtime::RUNTIME_VARIABLE_TYPE_FLOAT:
      float_ = runtime::readFloat(stack.fromTop(0).data);
      stack.pop();
      break;
    case runtime::RUNTIME_VARIABLE_TYPE_LIST:
      list_ = stack.popFloatVector();
      break;
    default:
      throw rex::normParamTypeException(name);
  }
  type_ = type;
}

void norm::init(bool& finished) {
  switch (type_) {
    case runtime::RUNTIME_VARIABLE_TYPE_POSE: {
      double s = 0.0;
      for (double v : pose_) s += v * v;
      floatResult_ = std::sqrt(s);
      break;
    }
    case runtime::RUNTIME_VARIABLE_TYPE_INT:
      // The magnitude of the smallest Int has no Int.
      if (int_ == std::numeric_limits<std::int32_t>::min()) {
        throw rex::argumentOutOfRangeException(name, "x", std::to_string(int_));
      }
      intResult_ = int_ < 0 ? -int_ : int_;
      break;
    case runtime::RUNTIME_VARIABLE_TYPE_FLOAT:
      floatResult_ = std::fabs(float_);
      break;
    default: {
      double s = 0.0;
      for (double v : list_) s += v * v;
      floatResult_ = std::sqrt(s);
      break;
    }
  }
  finished = true;
}

void norm::pushResult(runtime::ValueStack& stack) {
  if (type_ == runtime::RUNTIME_VARIABLE_TYPE_INT) {
    stack.pushInt(intResult_);
  } else {
    stack.pushFloat(floatResult_);
  }
}

void normalize::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const runtime::const_ref_val top = stack.fromTop(0);
  if (top.kind != ValueKind::List) throw rex::typeMismatchException("List", runtime::getTypeName(top));
  values_ = stack.popFloatVector();
}

// Divides the values in place by their Euclidean length: [3, 4] becomes [0.6, 0.8]. An empty list
// passes through unchanged.
void normalize::init(bool& finished) {
  if (!values_.empty()) {
    double s = 0.0;
    for (double v : values_) s += v * v;
    // Dividing by a zero length would give NaN. Squares that underflow, as that of 1e-200 does,
    // also sum to 0 and are refused.
    if (s == 0.0) {
      std::ostringstream text;
      text << "[";
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) text << ", ";
        text << values_[i];
      }
      text << "]";
      throw rex::invalidArgumentValueException(name, "list", text.str());
    }
    const double length = std::sqrt(s);
    for (double& v : values_) v /= length;
  }
  finished = true;
}

void normalize::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(values_); }

void random::init(bool& finished) {
  // exchange sets the flag and returns its old value in one atomic step, so srand runs once even
  // when first calls coincide.
  if (!randomSeeded.exchange(true)) std::srand(static_cast<unsigned>(std::time(nullptr)));
  result_ = std::rand() * (1.0 / 2147483647.0);
  finished = true;
}

void random::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

}  // namespace builtin
