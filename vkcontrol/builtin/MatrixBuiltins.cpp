/*
 * Inverts poses and square matrices, and transposes matrices and lists. Both builtins look at the
 * kind of the top value before popping, because it selects the typed pop, and keep the computed
 * result in members until pushResult writes it. An argument of another kind is refused while still
 * on the stack.
 */
#include "vkcontrol/builtin/MatrixBuiltins.h"

#include <exception>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;

inv::inv() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 0;
}

void inv::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const runtime::const_ref_val top = stack.fromTop(0);
  const std::uint32_t type = runtime::getValueType(top);
  if (top.kind == ValueKind::Pose) {
    const math::Vector6d pose = stack.popPose();
    const math::Vector6d inverse = math::Transform3d(pose).inverse().toPose();
    matrix_.reset();
    pose_ = inverse;
  } else if (top.kind == ValueKind::Matrix) {
    const math::MatrixMN a = stack.popMatrix();
    // The matrix has already left the stack when this or the failure below is thrown.
    if (a.rows() != a.cols()) throw rex::invMatrixNotSquaredException();
    math::MatrixMN inverse;
    // Only the inversion is inside the try, so errors from popMatrix keep their own type.
    try {
      inverse = math::pseudoInverse(a);
    } catch (const std::exception&) {
      throw rex::invMatrixFailException();
    }
    // pushResult looks at pose_ first, so a pose left from an earlier call would be pushed in
    // place of this matrix.
    pose_.reset();
    matrix_ = std::move(inverse);
  } else {
    throw rex::typeMismatchException("Matrix or Pose", runtime::getTypeName(top));
  }
  argumentType_ = type;
}

void inv::pushResult(runtime::ValueStack& stack) {
  if (pose_) {
    stack.pushPose(*pose_);
  } else if (matrix_) {
    stack.pushMatrix(*matrix_);
  } else {
    stack.pushNone();
  }
}

transpose::transpose() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 0;
}

void transpose::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const runtime::const_ref_val top = stack.fromTop(0);
  if (top.kind == ValueKind::List) {
    const std::vector<double> values = stack.popFloatVector();
    // The empty list is the empty matrix, its own transpose (the math type
    // has no matrix of 0 columns).
    if (values.empty()) {
      result_ = math::MatrixMN();
      return;
    }
    // The list is laid out as one row and then turned: [1, 2, 3] becomes 1 x 3, and the result is
    // 3 x 1.
    math::MatrixMN row(1, static_cast<std::uint32_t>(values.size()));
    for (std::uint32_t j = 0; j < values.size(); ++j) row(0, j) = values[j];
    result_ = row.transpose();
  } else if (top.kind == ValueKind::Matrix) {
    result_ = stack.popMatrix().transpose();
  } else {
    throw rex::typeMismatchException("Matrix or List", runtime::getTypeName(top));
  }
}

void transpose::pushResult(runtime::ValueStack& stack) { stack.pushMatrix(result_); }

}  // namespace builtin
