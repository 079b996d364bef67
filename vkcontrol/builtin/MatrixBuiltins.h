#pragma once
// The matrix builtins: inv (the inverse of a pose, or the pseudo-inverse of
// a square matrix) and transpose (of a matrix, or of a list as a column
// matrix). The kind of the argument decides how it is popped, so both
// compute while popping; start only finishes and push writes the result.

#include <cstdint>
#include <optional>

#include "math/FixedVector.h"
#include "math/MatrixMN.h"
#include "vkcontrol/builtin/BuiltinBases.h"

namespace builtin {

class inv : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("inv");
  inv();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  // Exactly one of the two holds the result of the last pop.
  std::optional<math::Vector6d> pose_;
  std::optional<math::MatrixMN> matrix_;
  std::uint32_t argumentType_ = 0;
};

class transpose : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("transpose");
  transpose();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::MatrixMN result_;
};

}  // namespace builtin
