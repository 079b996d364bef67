#pragma once
// The math builtins: square root, powers, logarithm, ceiling and floor,
// trigonometry, degree/radian conversion, the norm of numbers, poses and
// lists, the normalisation of a list and a random number. Each computes its
// result in its start and finishes there. A scalar argument is whatever the
// value stack's float pop accepts (a number, a one-element list, a 1 x 1
// matrix).

#include <cstdint>
#include <vector>

#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/runtime/vm/NumberValue.h"

namespace builtin {

// A builtin of one number with a Float result.
class unary_float_fun : public immediate_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  explicit unary_float_fun(std::int32_t id) : immediate_fun(id, 1) {}
  double x_ = 0.0;
  double result_ = 0.0;
};

// A builtin of two numbers with a Float result; the second is popped first.
class binary_float_fun : public immediate_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  explicit binary_float_fun(std::int32_t id) : immediate_fun(id, 2) {}
  double first_ = 0.0;
  double second_ = 0.0;
  double result_ = 0.0;
};

class sqrt : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("sqrt");
  sqrt() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class ceil : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("ceil");
  ceil() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

// Truncates floor(x) into an Int; a result outside the signed 32-bit range,
// and NaN, are refused with argument_out_of_range.
class floor : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("floor");
  floor() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  double x_ = 0.0;
  std::int32_t result_ = 0;
};

class pow : public binary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pow");
  pow() : binary_float_fun(ID) {}
  void init(bool& finished) override;
};

class sin : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("sin");
  sin() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class cos : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cos");
  cos() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class tan : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("tan");
  tan() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class asin : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("asin");
  asin() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class acos : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("acos");
  acos() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class atan : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("atan");
  atan() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

// atan2(y, x): the first argument is y.
class atan2 : public binary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("atan2");
  atan2() : binary_float_fun(ID) {}
  void init(bool& finished) override;
};

// log(base, f) = ln(f) / ln(base); the builtin named "log".
class logarithm : public binary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("log");
  logarithm() : binary_float_fun(ID) {}
  void init(bool& finished) override;
};

class d2r : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("d2r");
  d2r() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

class r2d : public unary_float_fun {
 public:
  static constexpr std::int32_t ID = builtinId("r2d");
  r2d() : unary_float_fun(ID) {}
  void init(bool& finished) override;
};

// The norm of an Int (an Int), a Float, a Pose (all six values) or a List of
// numbers (a Float).
class norm : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("norm");
  norm() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::uint32_t type_ = runtime::RUNTIME_VARIABLE_TYPE_NONE;
  runtime::PoseValues pose_{};
  std::int32_t int_ = 0;
  double float_ = 0.0;
  std::vector<double> list_;
  std::int32_t intResult_ = 0;
  double floatResult_ = 0.0;
};

// A List of numbers divided by its norm.
class normalize : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("normalize");
  normalize() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::vector<double> values_;
};

// A number in [0, 1] from the C library's generator, seeded with the time in
// seconds on the first call of the process. Not for anything that needs
// unpredictable numbers.
class random : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("random");
  random() : immediate_fun(ID, 0) {}
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  double result_ = 0.0;
};

}  // namespace builtin
