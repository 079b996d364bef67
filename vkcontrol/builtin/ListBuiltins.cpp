/*
 * Measures, builds and sorts lists for scripts. The length builtins take a count from the value on
 * top of the stack while popping arguments and push it later. make_list parks its initial value on
 * the program's heap stack between popArguments and pushResult, so the top of that heap must stay
 * untouched in between. sort_list pops nothing: it reorders the list where it lies and leaves it
 * there as the result.
 */
#include "vkcontrol/builtin/ListBuiltins.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Comparisons.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::const_ref_val;
using runtime::ValueKind;

namespace {

// Refers to the value in place, so the result must not be used after that value has been popped.
const_ref_val topValue(const runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  return stack.fromTop(0);
}

// The storage types make_list copies: strings, handles, threads, poses,
// Bools, numbers and structs.
bool isListableInitialValue(std::uint32_t code) {
  switch (code) {
    case runtime::RUNTIME_VARIABLE_TYPE_CONST_STRING:
    case runtime::RUNTIME_VARIABLE_TYPE_VAR_STRING:
    case runtime::RUNTIME_VARIABLE_TYPE_XMLRPC_INSTANCE:
    case runtime::RUNTIME_VARIABLE_TYPE_STRUCT:
      return true;
    default:
      // These ranges depend on the numeric order of the type codes: a code inserted between two
      // endpoints becomes listable without any change here.
      return (code >= runtime::RUNTIME_VARIABLE_TYPE_THREAD && code <= runtime::RUNTIME_VARIABLE_TYPE_FLOAT) ||
             (code >= runtime::RUNTIME_VARIABLE_TYPE_ROS_SUB_INSTANCE &&
              code <= runtime::RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE);
  }
}

// Numbers by value, Int and Float mixed; NaN after every other number, so
// that the order stays a strict weak order.
bool numberLess(const runtime::word_t* a, const runtime::word_t* b) {
  if (runtime::isIntNumber(a) && runtime::isIntNumber(b)) return runtime::readInt(a) < runtime::readInt(b);
  const double x = runtime::numberAsDouble(a);
  const double y = runtime::numberAsDouble(b);
  // With 2, 2.5 and NaN the order is 2, 2.5, NaN, and two NaNs count as equal. A bare x < y would
  // make NaN equal to both 2 and 2.5, which breaks what std::sort relies on.
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x < y;
}

// The length of a pose's position part; NaN when any of it is NaN.
double positionLength(const runtime::word_t* pose) {
  // The rotation is ignored: a pose at x = 3, y = 4, z = 0 gets 5 whatever its orientation.
  const double x = runtime::readPoseElement(pose, 0);
  const double y = runtime::readPoseElement(pose, 1);
  const double z = runtime::readPoseElement(pose, 2);
  return std::sqrt(x * x + y * y + z * z);
}

// The NaN rule of numberLess, for lengths computed beforehand: poses with a NaN position sort
// last.
bool lengthLess(double x, double y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x < y;
}

}  // namespace

// --- length, size, get_list_length -------------------------------------------------

void length::popArguments(runtime::ValueStack& stack) {
  // The count is read before the pop, because v refers to the value on the stack. A value of
  // another kind is refused without being popped.
  const const_ref_val v = topValue(stack);
  switch (v.kind) {
    case ValueKind::List:
      count_ = static_cast<std::int32_t>(runtime::list_val::of(v).length());
      break;
    case ValueKind::String:
      count_ = static_cast<std::int32_t>(runtime::string_val::of(v).length());
      break;
    case ValueKind::Struct:
      count_ = static_cast<std::int32_t>(runtime::struct_val::of(v).memberCount());
      break;
    default:
      throw rex::typeMismatchException("List, Struct or String", runtime::getTypeName(v));
  }
  stack.pop();
}

void length::pushResult(runtime::ValueStack& stack) { stack.pushInt(count_); }

void size::popArguments(runtime::ValueStack& stack) {
  const const_ref_val v = topValue(stack);
  // Cleared first, or a matrix measured earlier by the same object would make a later list push
  // two counts.
  twoCounts_ = false;
  switch (v.kind) {
    case ValueKind::List:
      first_ = static_cast<std::int32_t>(runtime::list_val::of(v).length());
      break;
    case ValueKind::String:
      first_ = static_cast<std::int32_t>(runtime::string_val::of(v).length());
      break;
    // A matrix of 2 rows and 3 columns gives the list [2, 3]; length refuses a matrix.
    case ValueKind::Matrix: {
      const runtime::matrix_val m = runtime::matrix_val::of(v);
      first_ = static_cast<std::int32_t>(m.rows());
      second_ = static_cast<std::int32_t>(m.columns());
      twoCounts_ = true;
      break;
    }
    default:
      throw rex::typeMismatchException("List, Matrix or String", runtime::getTypeName(v));
  }
  stack.pop();
}

void size::pushResult(runtime::ValueStack& stack) {
  if (twoCounts_) {
    stack.pushIntList(std::vector<std::int32_t>{first_, second_});
  } else {
    stack.pushInt(first_);
  }
}

void get_list_length::popArguments(runtime::ValueStack& stack) {
  const const_ref_val v = topValue(stack);
  // Narrower than length: a String or Struct is refused as well, with an error of its own.
  if (v.kind != ValueKind::List) throw rex::getListLengthArgException(name);
  count_ = static_cast<std::int32_t>(runtime::list_val::of(v).length());
  stack.pop();
}

void get_list_length::pushResult(runtime::ValueStack& stack) { stack.pushInt(count_); }

// --- make_list ----------------------------------------------------------------------

void make_list::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(DEFAULT_CAPACITY); }

// Afterwards 0 <= length <= capacity <= 65535 holds. An omitted capacity takes the length before
// the limits are tested, so a length of -3 is reported as a bad length. With length 3 and capacity
// 2 the capacity is refused. A negative capacity gets past the first test only with a negative
// length, which the next test refuses.
void make_list::checkCounts() {
  if (capacity_ == DEFAULT_CAPACITY) {
    capacity_ = length_;
  } else if (capacity_ < length_) {
    throw rex::argumentOutOfRangeException(name, "capacity", "Must be greater or equal to length");
  }
  if (length_ < 0) throw rex::argumentOutOfRangeException(name, "length", "Must not be negative");
  // A list keeps its length and capacity in 16 bits each.
  if (length_ > MAX_ELEMENTS) {
    throw rex::argumentOutOfRangeException(name, "length", "Must not be greater than 65535");
  }
  if (capacity_ > MAX_ELEMENTS) {
    throw rex::argumentOutOfRangeException(name, "capacity", "Must not be greater than 65535");
  }
}

void make_list::popArguments(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  runtime::Thread* thread = env == nullptr ? nullptr : env->getCurrentThread();
  runtime::Program* program = thread == nullptr ? nullptr : thread->program();
  // The heap belongs to the program, so without one the call is refused before anything is popped.
  if (program == nullptr) throw rex::unknownRuntimeErrorException(name + " called outside a program");
  heap_ = &program->heapStack();

  capacity_ = stack.popInt();
  // The initial value lies above the length on the stack and must come off before the length can
  // be read; the heap holds it until pushResult.
  const const_ref_val initial = topValue(stack);
  if (!isListableInitialValue(runtime::getValueType(initial))) {
    const std::string found = runtime::getTypeName(initial);
    stack.pop();
    throw rex::typeMismatchException("Int or float", found);
  }
  heap_->pushValue(initial);
  // Marks that the top of the heap is this call's value. Set after the push, so a push that throws
  // leaves nothing to remove.
  parked_ = true;
  stack.pop();
  // The guard in pushResult is not in place yet, so a bad length or capacity has to take the
  // parked value off the heap here.
  try {
    length_ = stack.popInt();
    checkCounts();
  } catch (...) {
    heap_->pop();
    parked_ = false;
    throw;
  }
}

void make_list::pushResult(runtime::ValueStack& stack) {
  if (!parked_ || heap_ == nullptr) throw rex::unknownRuntimeErrorException(name + ": no initial value");
  // The parked value leaves the heap however the building ends.
  struct Unpark {
    make_list& self;
    ~Unpark() {
      self.heap_->pop();
      self.parked_ = false;
    }
  } unpark{*this};

  const const_ref_val sample = heap_->fromTop(0);
  if (length_ > 0) {
    // The copies and the list's free slots must fit into what the stack may
    // hold: copies pushed before a refusal would stay behind.
    const std::uint64_t needed = static_cast<std::uint64_t>(capacity_) * runtime::getStorageWords(sample) +
                                 runtime::list_val::HEADER_WORDS;
    // The space needed counts the capacity, not the length: length 2, capacity 10 and a sample of
    // 4 words need 40 words plus the header.
    const std::uint64_t limit = std::max(stack.dataCapacity(), stack.maximumWords());
    if (stack.dataSize() + needed > limit) {
      throw rex::stackOverflowException(std::to_string(stack.dataSize() + needed), std::to_string(limit));
    }
    const std::uint32_t n = static_cast<std::uint32_t>(length_);
    std::uint32_t pushed = 0;
    try {
      // pushed counts the copies that arrived, so the catch block takes off that many and leaves
      // the values below alone.
      for (; pushed < n; ++pushed) stack.pushValue(heap_->fromTop(0));
      // fromTop(n - 1) is the copy pushed first, the deepest of the n. n is at least 1 in this
      // branch, so the subtraction cannot wrap.
      stack.makeList(n, static_cast<std::uint32_t>(capacity_), stack.fromTop(n - 1));
    } catch (...) {
      if (pushed > 0) stack.pop(pushed);
      throw;
    }
  } else if (capacity_ != 0) {
    // No element is made; the initial value only supplies the element type for the free slots, as
    // in make_list(0, 5, 3).
    stack.makeList(0, static_cast<std::uint32_t>(capacity_), sample);
  } else {
    static const runtime::word_t noneWords[4] = {0, 0, 0, 0};
    // Length 0 with capacity 0, which is also what an omitted capacity becomes for length 0: the
    // initial value's type is dropped and the list is made with None.
    stack.makeList(0, 0, const_ref_val(noneWords, ValueKind::None));
  }
}

// --- sort_list ----------------------------------------------------------------------

void sort_list::popArguments(runtime::ValueStack& stack) {
  // Cleared first, so that a refused argument cannot leave the pointer of an earlier call for init
  // to use.
  stack_ = nullptr;
  const const_ref_val v = topValue(stack);
  if (v.kind != ValueKind::List) throw rex::typeMismatchException("List", runtime::getTypeName(v));
  // The list stays on the stack, and init expects to find it still on top when it follows this
  // pointer.
  stack_ = &stack;
}

void sort_list::init(bool& finished) {
  if (stack_ == nullptr) throw rex::unknownRuntimeErrorException(name + ": no list");
  runtime::list_val list = runtime::list_val::of(stack_->refFromTop(0));
  const std::uint32_t type = list.elementType();
  // Chosen before the test for an empty list, so an empty list of an unsortable type gets the type
  // error and not the index error.
  enum class Order { Numbers, Poses, Strings } order;
  if (runtime::isNumberType(type)) {
    order = Order::Numbers;
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_POSE) {
    order = Order::Poses;
  } else if (runtime::isStringType(type)) {
    order = Order::Strings;
  } else {
    throw rex::unknownRuntimeErrorException(std::string("Cannot sort lists containing the type ") +
                                            runtime::getTypeName(type));
  }
  list.elementRef(0);  // an empty list is refused with index 0

  const std::uint32_t n = list.length();
  const std::uint32_t wpe = list.wordsPerElement();
  // An element may span several words, so positions are sorted instead of the raw words. std::sort
  // does not keep the order of equals: two poses of the same length may change places.
  std::vector<std::uint32_t> index(n);
  std::iota(index.begin(), index.end(), 0u);
  switch (order) {
    case Order::Numbers:
      std::sort(index.begin(), index.end(),
                [&](std::uint32_t a, std::uint32_t b) { return numberLess(list.at(a).data, list.at(b).data); });
      break;
    case Order::Poses: {
      std::vector<double> lengths(n);
      // Computed once per pose, so the comparisons need no square root.
      for (std::uint32_t i = 0; i < n; ++i) lengths[i] = positionLength(list.at(i).data);
      std::sort(index.begin(), index.end(),
                [&](std::uint32_t a, std::uint32_t b) { return lengthLess(lengths[a], lengths[b]); });
      break;
    }
    case Order::Strings:
      std::sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        return runtime::compareValues(list.at(a), list.at(b), 5);
      });
      break;
  }
  // For 30, 10, 20 the index is 1, 2, 0 and this buffer receives 10, 20, 30. Writing straight into
  // the list would overwrite elements that are still to be read.
  std::vector<runtime::word_t> sorted(static_cast<std::size_t>(n) * wpe);
  for (std::uint32_t k = 0; k < n; ++k) {
    const runtime::word_t* from = list.at(index[k]).data;
    std::copy(from, from + wpe, sorted.begin() + static_cast<std::ptrdiff_t>(k) * wpe);
  }
  // The same n elements are written back over the old ones, so the list's length and capacity do
  // not change.
  runtime::word_t* first = list.elementRef(0).data;
  std::copy(sorted.begin(), sorted.end(), first);
  finished = true;
}

void sort_list::pushResult(runtime::ValueStack&) {
  // The sorted list is already the top of the stack.
}

}  // namespace builtin
