// The typed pops through which builtins read their arguments. Every check is
// made before the value is removed, so a refused pop leaves the stack as it
// was.

#include <ios>
#include <sstream>
#include <string>
#include <type_traits>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;
using K = ValueKind;

// The single Number of a scalar argument: a Number, a List of one Number or
// a Matrix of one element. `notScalar` raises for any other kind.
template <class Refuse>
const word_t* scalarNumber(const_ref_val value, Refuse notScalar) {
  // The result points into the value's own words, so a caller reads the number before it pops the
  // entry.
  switch (value.kind) {
    case K::Number:
      return value.data;
    case K::List: {
      const list_val list = list_val::of(value);
      // The length is checked before at(0), so an empty list is refused here and not indexed. [7]
      // passes as 7, while [7, 8] is refused with the expected size 1.
      if (list.length() != 1) throw rex::typeNotListSizeException(1);
      const const_ref_val element = list.at(0);
      // A one-element list may hold something other than a Number, such as [True], and that is
      // refused as not a number whichever pop asked.
      if (element.kind != K::Number) throw rex::typeNotNumberException(getTypeName(element));
      return element.data;
    }
    case K::Matrix: {
      const matrix_val m = matrix_val::of(value);
      if (m.elementCount() != 1) throw rex::typeNotListSizeException(1);
      return m.numberAt(0);
    }
    default:
      // notScalar is expected to throw. The return after it only gives this path a value, and no
      // caller tests for null.
      notScalar(value);
      return nullptr;
  }
}

// An Int is read directly. A Float loses its fraction, so 2.9 gives 2 and -2.9 gives -2.
std::int32_t numberAsInt(const word_t* number) {
  return isIntNumber(number) ? readInt(number) : truncateToInt32(readFloat(number));
}

// A number written with the decimal point always shown (1 is 1.00000).
void writeShowPoint(std::ostream& out, double v) {
  // showpoint stays set on a stream until it is cleared, so the old flags are put back. Otherwise
  // later numbers written to the same stream would show the point too.
  const std::ios_base::fmtflags flags = out.flags();
  out << std::showpoint << v;
  out.flags(flags);
}

}  // namespace

void ValueStack::checkNotEmpty() const {
  if (empty()) throw rex::indexOutOfRangeException();
}

// The empty check comes first because entries_ is unsigned: at 0, entries_ - 1 would wrap round
// and index far outside types_.
std::uint32_t ValueStack::topRecordedType() const {
  checkNotEmpty();
  return types_[entries_ - 1];
}

// popFloat comes here when the stack is empty or the top entry is not recorded as a number.
// One-element lists and matrices are therefore unwrapped here.
double ValueStack::popFloatOther() {
  checkNotEmpty();
  const word_t* number =
      scalarNumber(fromTop(0), [](const_ref_val v) { throw rex::typeNotNumberException(getTypeName(v)); });
  // The number is copied out while its entry still exists, because pop gives its words up for the
  // next push.
  const double v = numberAsDouble(number);
  pop();
  return v;
}

// Accepts the same scalar forms as popFloat, so a Float or a list such as [2.9] is no refusal and
// gives 2. Kinds other than Number, List and Matrix raise the not-an-Int exception.
std::int32_t ValueStack::topAsInt() const {
  checkNotEmpty();
  const word_t* number =
      scalarNumber(fromTop(0), [](const_ref_val v) { throw rex::typeNotIntException(getTypeName(v)); });
  return numberAsInt(number);
}

std::int32_t ValueStack::popInt() {
  const std::int32_t v = topAsInt();
  pop();
  return v;
}

bool ValueStack::popBool() {
  // Goes by the recorded code alone, so [True] is refused, whereas popFloat and popInt unwrap a
  // one-element list. An empty stack already raises inside topRecordedType.
  if (topRecordedType() != RUNTIME_VARIABLE_TYPE_BOOL) throw rex::typeNotBoolException(getTypeName(fromTop(0)));
  const bool v = readBool(fromTop(0).data);
  pop();
  return v;
}

std::string ValueStack::popString() {
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  // The text becomes a string of its own before the pop, since value only refers to words on the
  // stack.
  std::string text = value.kind == K::String ? string_val::of(value).toStdString() : streamForm(value);
  pop();
  return text;
}

std::string ValueStack::popDisplayText() {
  const std::uint32_t code = topRecordedType();
  const const_ref_val value = fromTop(0);
  std::ostringstream out;
  // The cases follow the recorded code, not the number's tag. A number from pushInt or pushFloat
  // is recorded as Num and goes to the default branch, while a pushValue copy is recorded under
  // its own tag and can meet the Int and Float cases.
  switch (code) {
    case RUNTIME_VARIABLE_TYPE_CONST_STRING:
    case RUNTIME_VARIABLE_TYPE_VAR_STRING:
      out << '"' << string_val::of(value).view() << '"';
      break;
    case RUNTIME_VARIABLE_TYPE_POSE: {
      const PoseValues p = readPose(value.data);
      out << "p[";
      for (unsigned i = 0; i < 6; ++i) {
        if (i > 0) out << ", ";
        writeShowPoint(out, p[i]);
      }
      out << "]";
      break;
    }
    case RUNTIME_VARIABLE_TYPE_BOOL:
      out << (readBool(value.data) ? "True" : "False");
      break;
    case RUNTIME_VARIABLE_TYPE_INT:
      // popInt removes the entry itself, so this case returns at once. Falling through to the pop
      // at the end would remove a second entry.
      return std::to_string(popInt());
    case RUNTIME_VARIABLE_TYPE_FLOAT:
      // Written without showpoint, so 1.0 appears as 1 here but as 1.00000 inside a pose.
      out << popFloat();
      return out.str();
    case RUNTIME_VARIABLE_TYPE_LIST: {
      const list_val list = list_val::of(value);
      const std::uint32_t n = list.length();
      // Number lists of length 3 or 6 are written as vectors: [1, 2, 3] gives [1.00000, 2.00000,
      // 3.00000], Ints included. Other lists print each element with printValue and a bare comma
      // between them.
      if ((n == 3 || n == 6) && list.elementType() == RUNTIME_VARIABLE_TYPE_NUM) {
        out << "[";
        if (n == 3) {
          const math::Vector3d v = popVector3();
          for (unsigned i = 0; i < 3; ++i) {
            if (i > 0) out << ", ";
            writeShowPoint(out, v[i]);
          }
        } else {
          const math::Vector6d v = popList6();
          for (unsigned i = 0; i < 6; ++i) {
            if (i > 0) out << ", ";
            writeShowPoint(out, v[i]);
          }
        }
        out << "]";
        // popVector3 or popList6 has already removed the list, so the pop at the end must be
        // skipped.
        return out.str();
      }
      out << "[";
      for (std::uint32_t i = 0; i < n; ++i) {
        if (i > 0) out << ",";
        printValue(list.at(i), out);
      }
      out << "]";
      break;
    }
    default:
      printValue(value, out);
      break;
  }
  // Reached only by the cases that merely read the value. The text is complete by now, so the
  // words can go.
  pop();
  return out.str();
}

math::Vector6d ValueStack::popPose() {
  if (topRecordedType() != RUNTIME_VARIABLE_TYPE_POSE) throw rex::typeNotPoseException(getTypeName(fromTop(0)));
  const PoseValues p = readPose(fromTop(0).data);
  pop();
  math::Vector6d v;
  for (unsigned i = 0; i < 6; ++i) v[i] = p[i];
  return v;
}

template <unsigned N>
math::FixedVector<N> ValueStack::popFixedNumbers() {
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  math::FixedVector<N> out;
  if (value.kind == K::List) {
    const list_val list = list_val::of(value);
    // The element type is tested before the length, so a list of two Bools is refused for its type
    // and not for its size.
    if (list.elementType() != RUNTIME_VARIABLE_TYPE_NUM) throw rex::typeNotListNumberException(list.elementTypeName());
    if (list.length() != N) throw rex::typeNotListSizeException(static_cast<std::int32_t>(N));
    for (unsigned i = 0; i < N; ++i) out[i] = numberAsDouble(list.at(i).data);
  } else if (value.kind == K::Matrix) {
    const matrix_val m = matrix_val::of(value);
    // The row test is needed besides the element count: a 2 x 3 matrix also has six elements and
    // would otherwise pass for a list of six.
    if (m.rows() != 1) throw rex::typeNotMatrixRowSizeException(m.dimensionText(), 1);
    if (m.elementCount() != N) throw rex::typeNotListSizeException(static_cast<std::int32_t>(N));
    for (unsigned i = 0; i < N; ++i) out[i] = numberAsDouble(m.numberAt(i));
  } else {
    throw rex::typeNotListException(getTypeName(value));
  }
  pop();
  return out;
}

math::Vector3d ValueStack::popVector3() { return popFixedNumbers<3>(); }

math::Vector6d ValueStack::popList6() { return popFixedNumbers<6>(); }

template <class T>
std::vector<T> ValueStack::popNumberVectorAs() {
  const std::uint32_t code = topRecordedType();
  const const_ref_val value = fromTop(0);
  std::vector<T> out;
  if (code == RUNTIME_VARIABLE_TYPE_LIST) {
    // The branch is chosen at compile time because the two conversions return different vector
    // types, and only the matching one can be assigned to out.
    if constexpr (std::is_same_v<T, double>) {
      out = list_val::of(value).toDoubles();
    } else {
      out = list_val::of(value).toInts();
    }
  } else if (code == RUNTIME_VARIABLE_TYPE_MATRIX) {
    const matrix_val m = matrix_val::of(value);
    // A matrix counts as a list only when it has a single row: 1 x 4 gives four values, 4 x 1 is
    // refused.
    if (m.rows() != 1) throw rex::typeNotMatrixRowSizeException(m.dimensionText(), 1);
    if constexpr (std::is_same_v<T, double>) {
      out = m.toDoubles();
    } else {
      out = m.toInts();
    }
  } else {
    throw rex::typeNotListException(getTypeName(value));
  }
  pop();
  return out;
}

std::vector<double> ValueStack::popFloatVector() { return popNumberVectorAs<double>(); }

// Takes the same two forms as popNumberVectorAs, a List or a one-row Matrix of whatever length,
// but fills a VectorNd through that type's own conversions.
math::VectorNd ValueStack::popNumberVector() {
  const std::uint32_t code = topRecordedType();
  const const_ref_val value = fromTop(0);
  math::VectorNd out;
  if (code == RUNTIME_VARIABLE_TYPE_LIST) {
    out = list_val::of(value).toVectorNd();
  } else if (code == RUNTIME_VARIABLE_TYPE_MATRIX) {
    const matrix_val m = matrix_val::of(value);
    if (m.rows() != 1) throw rex::typeNotMatrixRowSizeException(m.dimensionText(), 1);
    out = m.toVectorNd();
  } else {
    throw rex::typeNotListException(getTypeName(value));
  }
  pop();
  return out;
}

std::vector<std::int32_t> ValueStack::popIntVector() { return popNumberVectorAs<std::int32_t>(); }

std::vector<bool> ValueStack::popBoolList() {
  const std::uint32_t code = topRecordedType();
  const const_ref_val value = fromTop(0);
  if (code != RUNTIME_VARIABLE_TYPE_LIST) throw rex::typeNotListException(getTypeName(value));
  const list_val list = list_val::of(value);
  std::vector<bool> out;
  // An empty list skips the element type test and gives an empty vector, whatever type it is
  // marked with.
  if (list.length() > 0) {
    if (list.elementType() != RUNTIME_VARIABLE_TYPE_BOOL) throw rex::typeNotListBoolException(list.elementTypeName());
    out.reserve(list.length());
    for (std::uint32_t i = 0; i < list.length(); ++i) out.push_back(readBool(list.at(i).data));
  }
  pop();
  return out;
}

std::vector<math::Vector6d> ValueStack::popPoseList() {
  const std::uint32_t code = topRecordedType();
  const const_ref_val value = fromTop(0);
  if (code != RUNTIME_VARIABLE_TYPE_LIST) throw rex::typeNotListException(getTypeName(value));
  const list_val list = list_val::of(value);
  std::vector<math::Vector6d> out;
  if (list.length() > 0) {
    if (list.elementType() != RUNTIME_VARIABLE_TYPE_POSE) throw rex::typeNotListPoseException(list.elementTypeName());
    out.reserve(list.length());
    for (std::uint32_t i = 0; i < list.length(); ++i) {
      const const_ref_val element = list.at(i);
      // Each element is checked as well as the list's element type. A refusal part way through
      // drops only the local vector, and the list stays on the stack.
      if (element.kind != K::Pose) throw rex::typeNotListPoseException(list.elementTypeName());
      const PoseValues p = readPose(element.data);
      math::Vector6d v;
      for (unsigned j = 0; j < 6; ++j) v[j] = p[j];
      out.push_back(v);
    }
  }
  pop();
  return out;
}

math::MatrixMN ValueStack::popMatrix() {
  const std::uint32_t code = topRecordedType();
  const const_ref_val value = fromTop(0);
  // No other form is converted here: a List of numbers is refused, although the vector pops treat
  // a one-row Matrix as a list.
  if (code != RUNTIME_VARIABLE_TYPE_MATRIX) throw rex::typeNotMatrixException(getTypeName(value));
  math::MatrixMN m = matrix_val::of(value).toMatrixMN();
  pop();
  return m;
}

math::Vector6d ValueStack::popOptionalList6(const math::Vector6d& defaultValue) {
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  if (value.kind == K::None) {
    pop();
    return defaultValue;
  }
  // This test keeps out a one-row Matrix, which popList6 alone would accept. popList6 then checks
  // the element type and the length and does the pop.
  if (value.kind != K::List) throw rex::typeMismatchException("None or List[6]", getTypeName(value));
  return popList6();
}

// The type of the default selects the overload. None returns the given Q unchanged, and a list is
// converted after popList6 has checked and removed it.
math::Q ValueStack::popOptionalList6(const math::Q& defaultValue) {
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  if (value.kind == K::None) {
    pop();
    return defaultValue;
  }
  if (value.kind != K::List) throw rex::typeMismatchException("None or List[6]", getTypeName(value));
  return math::Q(popList6());
}

math::Vector6d ValueStack::popOptionalPose(const math::Vector6d& defaultValue) {
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  if (value.kind == K::None) {
    pop();
    return defaultValue;
  }
  // After this test popPose finds a Pose on top and removes it, so each path pops exactly once.
  if (value.kind != K::Pose) throw rex::typeMismatchException("None or Pose", getTypeName(value));
  return popPose();
}

math::Transform3d ValueStack::popOptionalPose(const math::Transform3d& defaultValue) {
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  if (value.kind == K::None) {
    pop();
    return defaultValue;
  }
  if (value.kind != K::Pose) throw rex::typeMismatchException("None or Pose", getTypeName(value));
  // Only a popped pose is converted to a transform; the default is returned as it was given.
  return math::Transform3d(popPose());
}

// Shared body of both extractListFromTopToBuffer forms. boolForm must match the pointer that is
// set, because the other one is null.
void ValueStack::popListToBuffer(std::int32_t* ints, bool* bools, bool boolForm, std::uint32_t outBufferCapacity) {
  // A capacity of 0 is refused before the stack is looked at, even if the list on top is empty.
  if (outBufferCapacity == 0) throw rex::unknownRuntimeErrorException("outBufferCapacity must be > 0");
  checkNotEmpty();
  const const_ref_val value = fromTop(0);
  if (value.kind != K::List) throw rex::typeNotListException(getTypeName(value));
  const list_val list = list_val::of(value);
  // Tested before the first write, so a refused call leaves the buffer untouched. With capacity 4
  // a list of 6 is refused, and a list of 2 sets buffer[0] and buffer[1] and leaves the rest as it
  // was. The caller is not told the length.
  if (outBufferCapacity < list.length()) {
    throw rex::unknownRuntimeErrorException("extractListFromTopToBuffer() was called with output buffer " +
                                            std::to_string(outBufferCapacity) + " < " + std::to_string(list.length()) +
                                            "\n");
  }
  if (boolForm) {
    if (list.elementType() != RUNTIME_VARIABLE_TYPE_BOOL) throw rex::typeNotListBoolException(getTypeName(value));
    for (std::uint32_t i = 0; i < list.length(); ++i) bools[i] = readBool(list.at(i).data);
  } else {
    if (list.elementType() != RUNTIME_VARIABLE_TYPE_NUM) throw rex::typeNotListNumberException(getTypeName(value));
    // Floats are cut toward zero as in popInt: [1.9, -1.9] is stored as 1 and -1.
    for (std::uint32_t i = 0; i < list.length(); ++i) ints[i] = numberAsInt(list.at(i).data);
  }
  pop();
}

void ValueStack::extractListFromTopToBuffer(bool* buffer, std::uint32_t outBufferCapacity) {
  popListToBuffer(nullptr, buffer, true, outBufferCapacity);
}

void ValueStack::extractListFromTopToBuffer(std::int32_t* buffer, std::uint32_t outBufferCapacity) {
  popListToBuffer(buffer, nullptr, false, outBufferCapacity);
}

}  // namespace runtime
