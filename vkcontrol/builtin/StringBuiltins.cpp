/*
 * Checks the arguments of the string builtins on the value stack, works out a character, joined
 * text, flag, length, position or substring, and pushes it. The last argument lies on top, so
 * arguments are read by depth and popped together once they have been accepted; a refusal in
 * popArguments leaves the stack as it was. str_at and str_cat build their text while popping,
 * whereas str_find and str_sub copy their inputs into members and compute in pushResult. Each
 * object holds the state of one call between those two steps.
 */
#include "vkcontrol/builtin/StringBuiltins.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::const_ref_val;
using runtime::ValueKind;

namespace {

// Depth 0 is the top value. With two values on the stack depth 1 is the deepest one allowed, and
// depth 2 throws.
const_ref_val argumentFromTop(const runtime::ValueStack& stack, std::uint32_t depth) {
  if (stack.size() <= depth) throw rex::indexOutOfRangeException();
  return stack.fromTop(depth);
}

const_ref_val requireString(const_ref_val v) {
  if (v.kind != ValueKind::String) throw rex::typeMismatchException("String", runtime::getTypeName(v));
  return v;
}

// A number that must be an Int: another kind is refused naming "Integer", a
// Float by the Int requirement.
std::int32_t requireIntNumber(const_ref_val v) {
  if (v.kind != ValueKind::Number) throw rex::typeMismatchException("Integer", runtime::getTypeName(v));
  return runtime::requireInt(v);
}

// An Int value; anything else, a Float included, is refused naming
// "Integer".
std::int32_t requireIntTag(const_ref_val v) {
  // The kind is tested first because isIntNumber and readInt interpret the data of a Number.
  if (v.kind != ValueKind::Number || !runtime::isIntNumber(v.data)) {
    throw rex::typeMismatchException("Integer", runtime::getTypeName(v));
  }
  return runtime::readInt(v.data);
}

}  // namespace

// Pushes the words reached through result(), so a derived class must have built its text there
// before this runs.
void string_result_fun::pushResult(runtime::ValueStack& stack) {
  stack.pushStringValue(const_ref_val(resultWords_, ValueKind::String));
}

void str_at::popArguments(runtime::ValueStack& stack) {
  const runtime::string_val source = runtime::string_val::of(requireString(argumentFromTop(stack, 1)));
  const std::int32_t index = requireIntNumber(argumentFromTop(stack, 0));
  const std::string_view text = source.view();
  // A negative index, read unsigned, is beyond every text.
  if (static_cast<std::uint32_t>(index) >= text.size()) throw rex::indexOutOfRangeException();
  // Built before the pop, while the argument behind the view is still on the stack. For "abc",
  // index 2 gives "c"; index 3 equals the size and was refused above.
  runtime::string_val r = result();
  r.assign(text.substr(static_cast<std::size_t>(index), 1));
  stack.pop(2);
}

void str_cat::popArguments(runtime::ValueStack& stack) {
  // No requireString here, unlike the other builtins: values are handed to append whatever their
  // kind.
  const const_ref_val a = argumentFromTop(stack, 1);
  const const_ref_val b = argumentFromTop(stack, 0);
  runtime::string_val r = result();
  // The words may still hold the text of an earlier call, and append would add to it.
  r.clear();
  r.append(a);
  r.append(b);
  stack.pop(2);
}

void str_empty::popArguments(runtime::ValueStack& stack) {
  result_ = runtime::string_val::of(requireString(argumentFromTop(stack, 0))).isEmpty();
  stack.pop();
}

void str_empty::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

void str_len::popArguments(runtime::ValueStack& stack) {
  result_ = static_cast<std::int32_t>(runtime::string_val::of(requireString(argumentFromTop(stack, 0))).length());
  stack.pop();
}

void str_len::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

// Stands in for an omitted start, so the search covers the whole source.
void str_find::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }

void str_find::popArguments(runtime::ValueStack& stack) {
  const const_ref_val source = requireString(argumentFromTop(stack, 2));
  const const_ref_val target = requireString(argumentFromTop(stack, 1));
  start_ = requireIntNumber(argumentFromTop(stack, 0));
  // Copied because the search runs in pushResult, after the arguments have left the stack.
  source_.assign(runtime::string_val::of(source).view());
  target_.assign(runtime::string_val::of(target).view());
  stack.pop(3);
}

void str_find::pushResult(runtime::ValueStack& stack) {
  std::int32_t position = -1;
  // A start outside the text gives -1, not an error. Start equal to the size is allowed: an empty
  // target in "abc" from 3 is found at 3, but from 4 gives -1.
  if (start_ >= 0 && static_cast<std::size_t>(start_) <= source_.size() && target_.size() <= source_.size()) {
    // The position counts from the beginning of the source, not from start: "bc" in "abcabc" from
    // 2 gives 4.
    const std::size_t found = source_.find(target_, static_cast<std::size_t>(start_));
    if (found != std::string::npos) position = static_cast<std::int32_t>(found);
  }
  stack.pushInt(position);
}

void str_sub::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(DEFAULT_COUNT); }

void str_sub::popArguments(runtime::ValueStack& stack) {
  const const_ref_val source = requireString(argumentFromTop(stack, 2));
  const std::int32_t index = requireIntTag(argumentFromTop(stack, 1));
  const std::int32_t count = requireIntTag(argumentFromTop(stack, 0));
  // Negatives must be refused before pushResult casts both values to size_t, where they would turn
  // into huge numbers.
  if (index < 0 || count < 0) throw rex::indexOutOfRangeException();
  index_ = index;
  count_ = count;
  source_.assign(runtime::string_val::of(source).view());
  stack.pop(3);
}

void str_sub::pushResult(runtime::ValueStack& stack) {
  // An index equal to the size passes and gives an empty text; a larger one would make substr
  // throw its own exception.
  if (static_cast<std::size_t>(index_) > source_.size()) throw rex::indexOutOfRangeException();
  runtime::string_val r = result();
  if (source_.empty() || count_ == 0) {
    r.assign("");
  } else {
    // substr cuts the count at the end of the text, so "hello" with index 3 and count 10 gives
    // "lo", and the default count means the whole rest.
    r.assign(std::string_view(source_).substr(static_cast<std::size_t>(index_), static_cast<std::size_t>(count_)));
  }
  string_result_fun::pushResult(stack);
}

}  // namespace builtin
