/*
 * Carries out the methods that scripts call on list, struct and matrix values. isValueMethod tells
 * whether a kind has a method of that name, and the call function for that kind then picks the
 * branch by name. A branch checks the argument count first, works on the target through a view of
 * its words, and on success leaves one result on the stack in place of the arguments. Since
 * pushing may move the stack that holds the target, elements to be returned are copied out before
 * the first push.
 */
#include "vkcontrol/builtin/ValueMethods.h"

#include <string_view>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::const_ref_val;
using runtime::list_val;
using runtime::matrix_val;
using runtime::ref_val;
using runtime::ValueKind;
using runtime::word_t;

namespace {

// The array's length is deduced, so a method table can grow without a count to keep in step.
template <std::size_t N>
bool contains(const char* const (&names)[N], const std::string& method) {
  for (const char* n : names) {
    if (method == n) return true;
  }
  return false;
}

// The printed form of a value as a new string value on the stack.
void pushPrintedForm(runtime::ValueStack& stack, const_ref_val value) {
  // The text is built in local words, and the stack is touched only once it is complete.
  word_t words[runtime::string_val::WORDS] = {};
  runtime::string_val text(words);
  text.clear();
  text.append(value);
  stack.pushStringValue(const_ref_val(words, ValueKind::String));
}

// An empty list with element type None and capacity 0.
void pushEmptyList(runtime::ValueStack& stack) {
  // The None value only supplies the element type. With capacity 0 the list has no room, so a
  // later insert into it throws the resizing error.
  static const word_t noneWords[4] = {0, 0, 0, 0};
  stack.makeList(0, 0, const_ref_val(noneWords, ValueKind::None));
}

// Pushes `count` values of `wordsPerValue` words each, of the storage type
// `type`, from a copy (the source may lie in the stack that grows), and
// builds them into one list of that length and capacity.
void pushListOfCopies(runtime::ValueStack& stack, const std::vector<word_t>& copies, std::uint32_t type,
                      std::uint32_t wordsPerValue, std::uint32_t count) {
  // Counts the values that are really on the stack, so the handler below takes back just those
  // when a push throws. The count must be at least 1, as count - 1 would wrap at 0; both callers
  // deal with the empty case before they come here.
  std::uint32_t pushed = 0;
  try {
    for (; pushed < count; ++pushed) {
      stack.pushValue(
          runtime::createConstVariant(type, copies.data() + static_cast<std::size_t>(pushed) * wordsPerValue));
    }
    // The list is built from the first value pushed, which lies deepest: with three values that is
    // fromTop(2).
    stack.makeList(count, count, stack.fromTop(count - 1));
  } catch (...) {
    if (pushed > 0) stack.pop(pushed);
    throw;
  }
}

std::int32_t numberAsInt(const word_t* number) {
  return runtime::isIntNumber(number) ? runtime::readInt(number) : runtime::truncateToInt32(runtime::readFloat(number));
}

// Copies the elements from start up to but not including end. With length 5, start 1 and end 3,
// last is 2 and count is 2, so elements 1 and 2 are returned. The list itself is not changed.
void listSlice(runtime::ValueStack& stack, list_val& list) {
  const std::int32_t end = stack.popInt();
  const std::int32_t start = stack.popInt();
  const auto len = static_cast<std::int64_t>(list.length());
  // The start must be an existing element even for an empty slice, so slice(0, 0) of an empty list
  // throws.
  if (start < 0 || start >= len) throw rex::indexOutOfRangeListException(start);
  if (end == start) {
    pushEmptyList(stack);
    return;
  }
  // Taken in 64 bits, because the smallest 32-bit end minus 1 would overflow. An end of 0 after a
  // larger start gives -1 and throws as out of range.
  const std::int64_t last = static_cast<std::int64_t>(end) - 1;
  if (last < 0 || last >= len) throw rex::indexOutOfRangeListException(static_cast<std::int32_t>(last));
  const std::int64_t count = static_cast<std::int64_t>(end) - start;
  // Reached when end lies before start but is still in range: start 3 and end 1 give a count of
  // -2.
  if (count < 0) {
    // The list building refuses a negative count with its size error.
    stack.checkMakeListSize(static_cast<std::uint32_t>(count));
    throw rex::unknownRuntimeErrorException("ValueStack::makeList(): SizeError: length = " +
                                            std::to_string(static_cast<std::uint32_t>(count)));
  }
  const std::uint32_t wpe = list.wordsPerElement();
  const word_t* first = list.at(static_cast<std::uint32_t>(start)).data;
  const std::vector<word_t> copies(first, first + static_cast<std::size_t>(count) * wpe);
  pushListOfCopies(stack, copies, list.elementType(), wpe, static_cast<std::uint32_t>(count));
}

void listExtend(runtime::ValueStack& stack, list_val& list) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const const_ref_val argument = stack.fromTop(0);
  if (argument.kind != ValueKind::List) throw rex::typeMismatchException("List", runtime::getTypeName(argument));
  const list_val other = list_val::of(argument);
  const std::uint32_t m = other.length();
  // Checked first so that a list too long to fit changes nothing. With at least one element to
  // add, it also proves that slot 0, used for the type check below, exists.
  checkListRoom(list, m);
  // Every element must fit before the first is appended.
  for (std::uint32_t i = 0; i < m; ++i) {
    if (!runtime::isCompatible(list.slotAt(0), other.at(i))) {
      throw rex::typeMismatchException(list.elementTypeName(), runtime::getTypeName(other.at(i)));
    }
  }
  for (std::uint32_t i = 0; i < m; ++i) list.append(other.at(i));
  // The argument is popped only now, because the loops above read its elements from the stack.
  stack.pop();
  // The result is the number of elements added, not the new length that append and insert return.
  stack.pushInt(static_cast<std::int32_t>(m));
}

// Both arguments stay on the stack while the work is done, since the value is read from there, and
// are popped just before the result is pushed. A full list is reported before an index out of
// range.
void listInsert(runtime::ValueStack& stack, list_val& list) {
  if (stack.size() < 2) throw rex::indexOutOfRangeException();
  const const_ref_val indexValue = stack.fromTop(1);
  if (indexValue.kind != ValueKind::Number) throw rex::typeMismatchException("Int", runtime::getTypeName(indexValue));
  const std::int32_t index = numberAsInt(indexValue.data);
  const std::uint32_t len = list.length();
  if (len >= list.capacity()) throw rex::resizingListErrorException();
  const const_ref_val value = stack.fromTop(0);
  // An index equal to the length appends, which is also the only way to insert into an empty list.
  if (index >= 0 && static_cast<std::uint32_t>(index) == len) {
    list.append(value);
    stack.pop(2);
    stack.pushInt(static_cast<std::int32_t>(len + 1));
    return;
  }
  // The cast covers negative indexes too: -1 becomes 4294967295, which is above any length that
  // passed the capacity check.
  if (static_cast<std::uint32_t>(index) > len) throw rex::indexOutOfRangeListException(index);
  if (!runtime::isCompatible(list.slotAt(0), value)) {
    // Element 0 exists here, because the index is below the length.
    throw rex::typeMismatchException(runtime::getTypeName(list.at(0)), runtime::getTypeName(value));
  }
  const auto at = static_cast<std::uint32_t>(index);
  // Opens a gap before the value is written. For length 3 and index 1, the two elements from slot
  // 1 on move to slot 2 on, slot 1 takes the value and the length becomes 4. The capacity check
  // above guarantees the extra slot.
  list.moveElements(at, at + 1, len - at);
  runtime::assignValue(list.slotRef(at), value, true);
  stack.pop(2);
  list.setLength(len + 1);
  stack.pushInt(static_cast<std::int32_t>(len + 1));
}

void listRemove(runtime::ValueStack& stack, list_val& list) {
  const std::int32_t index = stack.popInt();
  const std::uint32_t len = list.length();
  // One comparison refuses negative indexes, which become large when cast, as well as any index
  // into an empty list.
  if (static_cast<std::uint32_t>(index) >= len) throw rex::indexOutOfRangeListException(index);
  const auto at = static_cast<std::uint32_t>(index);
  const std::uint32_t wpe = list.wordsPerElement();
  const word_t* element = list.at(at).data;
  // Copied before the move below overwrites the element's slot with its successor.
  const std::vector<word_t> copy(element, element + wpe);
  // The last element has nothing behind it to move. For length 4 and index 1, the two elements
  // from slot 2 on move down to slot 1 on.
  if (at + 1 < len) list.moveElements(at + 1, at, len - at - 1);
  list.setLength(len - 1);
  stack.pushValue(runtime::createConstVariant(list.elementType(), copy.data()));
}

void listPop(runtime::ValueStack& stack, list_val& list) {
  const std::uint32_t len = list.length();
  // Without this check len - 1 would wrap around; the error reports index -1.
  if (len == 0) throw rex::indexOutOfRangeListException(-1);
  const std::uint32_t wpe = list.wordsPerElement();
  const word_t* element = list.at(len - 1).data;
  const std::vector<word_t> copy(element, element + wpe);
  // The length is set before the push, while the view of the list still points at the right words.
  list.setLength(len - 1);
  stack.pushValue(runtime::createConstVariant(list.elementType(), copy.data()));
}

// Copies of the numbers (row, column) for k = 0 .. count-1 of a line of the
// matrix, as a list.
template <class Position>
void pushMatrixLine(runtime::ValueStack& stack, const matrix_val& m, std::uint32_t count, Position position) {
  if (count == 0) {
    pushEmptyList(stack);
    return;
  }
  std::vector<word_t> copies(static_cast<std::size_t>(count) * runtime::NUMBER_WORDS);
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    // The callback turns k into a row and a column, so one routine serves both get_row and
    // get_column.
    position(k, row, column);
    const word_t* number = m.element(row, column);
    std::copy(number, number + runtime::NUMBER_WORDS,
              copies.begin() + static_cast<std::ptrdiff_t>(k) * runtime::NUMBER_WORDS);
  }
  pushListOfCopies(stack, copies, runtime::RUNTIME_VARIABLE_TYPE_NUM, runtime::NUMBER_WORDS, count);
}

}  // namespace

// Kinds other than these three have no methods. A name added to one of the tables also needs a
// branch in the matching call function, which otherwise throws builtinNotImplementedException for
// it.
bool isValueMethod(ValueKind kind, const std::string& method) {
  switch (kind) {
    case ValueKind::List:
      return contains(LIST_METHODS, method);
    case ValueKind::Struct:
      return contains(STRUCT_METHODS, method);
    case ValueKind::Matrix:
      return contains(MATRIX_METHODS, method);
    default:
      return false;
  }
}

void checkArgumentCount(std::int32_t expected, std::int32_t given, const std::string& method) {
  if (expected != given) throw rex::argumentErrorExactException(method, expected, given);
}

void checkListRoom(const list_val& list, std::uint32_t wanted) {
  // Compares with the free room instead of adding to the length, as that sum could wrap in 32
  // bits. With capacity 5 and length 3, two more elements pass and three throw.
  if (wanted > list.capacity() - list.length()) throw rex::resizingListErrorException();
}

// Here n is the number of arguments given. It is checked before anything is popped, so a wrong
// count leaves both the stack and the list as they were.
void callListMethod(runtime::ValueStack& stack, ref_val target, std::int32_t n, const std::string& method) {
  list_val list = list_val::of(target);
  if (method == "pop") {
    checkArgumentCount(0, n, method);
    listPop(stack, list);
  } else if (method == "clear") {
    checkArgumentCount(0, n, method);
    // Only the length is set; the pushed true gives this branch a result like the others.
    list.setLength(0);
    stack.pushBool(true);
  } else if (method == "slice") {
    checkArgumentCount(2, n, method);
    listSlice(stack, list);
  } else if (method == "append") {
    checkArgumentCount(1, n, method);
    if (stack.empty()) throw rex::indexOutOfRangeException();
    // Appended while the value is still on the stack, and popped afterwards. The length is read
    // after the append, so appending to a list of three returns 4.
    list.append(stack.fromTop(0));
    const auto len = static_cast<std::int32_t>(list.length());
    stack.pop();
    stack.pushInt(len);
  } else if (method == "extend") {
    checkArgumentCount(1, n, method);
    listExtend(stack, list);
  } else if (method == "insert") {
    checkArgumentCount(2, n, method);
    listInsert(stack, list);
  } else if (method == "length") {
    checkArgumentCount(0, n, method);
    stack.pushInt(static_cast<std::int32_t>(list.length()));
  } else if (method == "remove") {
    checkArgumentCount(1, n, method);
    listRemove(stack, list);
  } else if (method == "capacity") {
    checkArgumentCount(0, n, method);
    stack.pushInt(static_cast<std::int32_t>(list.capacity()));
  } else if (method == "excess_capacity") {
    checkArgumentCount(0, n, method);
    stack.pushInt(static_cast<std::int32_t>(list.capacity() - list.length()));
  } else if (method == "to_string") {
    checkArgumentCount(0, n, method);
    pushPrintedForm(stack, target);
  } else {
    throw rex::builtinNotImplementedException();
  }
}

void callStructMethod(runtime::ValueStack& stack, ref_val target, std::int32_t n, const std::string& method) {
  if (method == "length") {
    checkArgumentCount(0, n, method);
    stack.pushInt(static_cast<std::int32_t>(runtime::struct_val::of(target).memberCount()));
  } else if (method == "to_string") {
    // The argument count is checked inside structToString, which can also be called directly.
    structToString(stack, target, n, method);
  } else {
    throw rex::builtinNotImplementedException();
  }
}

void callMatrixMethod(runtime::ValueStack& stack, ref_val target, std::int32_t n, const std::string& method) {
  const matrix_val m = matrix_val::of(target);
  if (method == "shape") {
    checkArgumentCount(0, n, method);
    // Rows come first: a matrix of 2 rows and 3 columns gives [2, 3].
    stack.pushIntList(std::vector<std::int32_t>{static_cast<std::int32_t>(m.rows()),
                                                static_cast<std::int32_t>(m.columns())});
  } else if (method == "get_row") {
    checkArgumentCount(1, n, method);
    const std::int32_t row = stack.popInt();
    // The sign is tested before the cast, so a negative row throws like one past the end.
    if (row < 0 || static_cast<std::uint32_t>(row) >= m.rows()) throw rex::indexOutOfRangeException();
    // A row has as many numbers as the matrix has columns: in a 2 by 3 matrix, get_row(1) reads
    // (1, 0), (1, 1) and (1, 2).
    pushMatrixLine(stack, m, m.columns(), [row](std::uint32_t k, std::uint32_t& r, std::uint32_t& c) {
      r = static_cast<std::uint32_t>(row);
      c = k;
    });
  } else if (method == "get_column") {
    checkArgumentCount(1, n, method);
    const std::int32_t column = stack.popInt();
    if (column < 0 || static_cast<std::uint32_t>(column) >= m.columns()) throw rex::indexOutOfRangeException();
    // Here k runs over the rows: in a 2 by 3 matrix, get_column(2) reads (0, 2) and (1, 2).
    pushMatrixLine(stack, m, m.rows(), [column](std::uint32_t k, std::uint32_t& r, std::uint32_t& c) {
      r = k;
      c = static_cast<std::uint32_t>(column);
    });
  } else if (method == "to_string") {
    matrixToString(stack, target, n, method);
  } else {
    throw rex::builtinNotImplementedException();
  }
}

// Takes the target as a constant reference, as printing does not change it, and checks the count
// itself so that callers need not.
void structToString(runtime::ValueStack& stack, const_ref_val target, std::int32_t n, const std::string& method) {
  checkArgumentCount(0, n, method);
  pushPrintedForm(stack, target);
}

void matrixToString(runtime::ValueStack& stack, const_ref_val target, std::int32_t n, const std::string& method) {
  checkArgumentCount(0, n, method);
  pushPrintedForm(stack, target);
}

}  // namespace builtin
