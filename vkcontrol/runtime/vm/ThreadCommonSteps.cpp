// The interpreter's common case: loads, stores, arithmetic, comparisons and
// jumps on numbers and Bools, value pointers into the heap at globals and at
// the elements of global lists of numbers, and the calls and returns of
// script functions with positional arguments, run in one loop with the
// program counter, the code, the step count, the thread stack's top and the
// current frame base held locally.
//
// Each instruction here does exactly what its handler in execute() does for
// these operands, and is counted as one step as account() counts it. An
// instruction whose operands are of another kind, whose indices are out of
// range, or that would grow a stack is left to execute(), which then raises,
// logs or grows as usual; so is every other opcode. The loop runs only where
// account() can end the thread's slice through the step limit alone: the
// thread is running with time left, below the start and step limits, has
// used no time in its slice and is not the interpreter thread (whose steps
// record statement ids). Nothing in the loop throws, so the state held
// locally is always written back. What the slice tests before each step (a
// pending builtin, a missed lock, an interpreter jump, a breakpoint hit)
// changes only in the general handlers on this thread, or under the program
// lock, which the scheduler holds through the slice; it is tested again when
// the loop returns.
//
// Step groups: two loads of numbers, the comparison or arithmetic that takes
// them and the jump or store that takes the result (or, without a store,
// leaves it on the stack) run as one, when each of them would run here and
// the step limit cannot fall among them. The results land where the single
// steps put them; only the pushes and pops in between are left out,
// together with the checks they would repeat. A group is remembered until
// the loop returns (nothing the loop runs moves the heap or changes the
// code or the program's tables); one with an operand behind a local's
// reference only until the loop calls or returns from a script function
// (a call or return moves the frame). A remembered group runs with the
// checks of what may still change: the values' kinds, the stack's room,
// the step budget, the locals' references (these only when an instruction
// outside the groups has run since they were last checked) and the
// parameters' entries of the current frame (found again at every run).
//
// String groups: a load of a global string, a load of a string constant or
// global, and either + with a store back to the same global, or a
// comparison with the jump that takes its result, run as one when the
// general handlers would neither raise nor grow a stack. The append writes
// the global's text in place, as the copy the single steps make and store
// back would hold it; the comparison reads both texts where they lie.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Comparisons.h"
#include "vkcontrol/runtime/vm/Definitions.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace {

// Recorded codes of Numbers: Num (pushInt, pushFloat), Int and Float.
inline bool isNumberCode(std::uint32_t recorded) {
  return recorded - RUNTIME_VARIABLE_TYPE_NUM <= RUNTIME_VARIABLE_TYPE_FLOAT - RUNTIME_VARIABLE_TYPE_NUM;
}

inline bool isStringCode(std::uint32_t recorded) {
  return recorded == RUNTIME_VARIABLE_TYPE_VAR_STRING || recorded == RUNTIME_VARIABLE_TYPE_CONST_STRING;
}

// The text of a string value as string_val::view() gives it; false where
// view() would raise (a constant string whose table is gone or too short).
// `own` is the table the thread's constants name, spared the handle lookup.
inline bool stringText(const word_t* w, const ConstantStringTable* own, std::string_view& text) {
  const std::int32_t index = static_cast<std::int32_t>(w[0]);
  const char* buffer = reinterpret_cast<const char*>(w + 1);
  if (index == string_val::VARIABLE_INDEX) {
    text = std::string_view(buffer, strnlen(buffer, string_val::BUFFER_SIZE));
    return true;
  }
  const std::uint32_t handle = w[string_val::WORDS - 1];
  const ConstantStringTable* table =
      own != nullptr && handle != 0 && own->handle() == handle ? own : ConstantStringTable::fromHandle(handle);
  if (table == nullptr || static_cast<std::uint32_t>(index) >= table->size()) return false;
  text = table->at(static_cast<std::uint32_t>(index));
  return true;
}

enum class Arith { Add, Subtract, Multiply, Divide, Modulo };

// For each comparison code (== != >= <= > <), which of less (bit 0), equal
// (bit 1) and greater (bit 2) make it true.
constexpr std::uint8_t INT_ORDER_MASKS[6] = {0b010, 0b101, 0b110, 0b011, 0b100, 0b001};

// left op= right on two Numbers, as numberAdd ... numberModulo do it with a
// Number on the right: Int with Int wraps modulo 2^32, / and % give a Float.
template <Arith op>
[[gnu::always_inline]] inline void arithmetic(word_t* l, const word_t* r) {
  if constexpr (op == Arith::Divide) {
    writeFloat(l, floatDivide(numberAsDouble(l), numberAsDouble(r)));
  } else if constexpr (op == Arith::Modulo) {
    writeFloat(l, floatModulo(numberAsDouble(l), numberAsDouble(r)));
  } else {
    if (isIntNumber(l) && isIntNumber(r)) {
      const std::uint32_t a = static_cast<std::uint32_t>(readInt(l));
      const std::uint32_t b = static_cast<std::uint32_t>(readInt(r));
      std::uint32_t v;
      if constexpr (op == Arith::Add) v = a + b;
      if constexpr (op == Arith::Subtract) v = a - b;
      if constexpr (op == Arith::Multiply) v = a * b;
      writeInt(l, static_cast<std::int32_t>(v));
    } else {
      const double a = numberAsDouble(l);
      const double b = numberAsDouble(r);
      double v;
      if constexpr (op == Arith::Add) v = floatAdd(a, b);
      if constexpr (op == Arith::Subtract) v = floatSubtract(a, b);
      if constexpr (op == Arith::Multiply) v = floatMultiply(a, b);
      writeFloat(l, v);
    }
  }
}

[[gnu::always_inline]] inline void copyNumber(word_t* to, const word_t* from) {
  const word_t w0 = from[0];
  const word_t w1 = from[1];
  const word_t w2 = from[2];
  to[0] = w0;
  to[1] = w1;
  to[2] = w2;
}

// left op= right for one of the five arithmetic opcodes.
[[gnu::always_inline]] inline void arithmeticByOpcode(std::int32_t opcode, word_t* l, const word_t* r) {
  switch (opcode) {
    case BINARY_ADD: arithmetic<Arith::Add>(l, r); break;
    case BINARY_SUB: arithmetic<Arith::Subtract>(l, r); break;
    case BINARY_MUL: arithmetic<Arith::Multiply>(l, r); break;
    case BINARY_DIV: arithmetic<Arith::Divide>(l, r); break;
    default: arithmetic<Arith::Modulo>(l, r); break;
  }
}

// A local's Local Ref at stack entry `slot` (NO_SLOT: no local) is still
// the one a step group was found with: the entry is there, recorded as a
// reference, and refers to the same index (what the handler reads of it).
[[gnu::always_inline]] inline bool sameLocalReference(std::uint32_t slot, std::uint32_t index, std::uint32_t n,
                                                      const std::uint8_t* types, const word_t* words,
                                                      const std::int32_t* first) {
  if (slot == 0xFFFFFFFFu) return true;
  if (slot >= n || types[slot] < RUNTIME_VARIABLE_TYPE_STACK_REF || types[slot] > RUNTIME_VARIABLE_TYPE_VOID_REF) {
    return false;
  }
  const word_t* ref = words + first[slot];
  return referenceCode(ref) == RUNTIME_VARIABLE_TYPE_LOCAL_REF && referenceIndex(ref) == index;
}

}  // namespace

// The opcodes left to execute() (every label of the dispatch table must exist).
#define VK_GENERAL_OPCODES(X)                                                                               \
  X(LOAD_TOS_AS_POINTER) X(LOAD_LOCAL_AS_POINTER) X(LOAD_PARAMETER_AS_POINTER)                             \
  X(LOAD_SHARED) X(LOAD_SHARED_AS_POINTER) X(STORE_SHARED) X(BUILD_LIST) X(POP_RANGE) X(LABEL)              \
  X(MAKE_FUNCTION) X(MAKE_BUILTIN_FUNCTION) X(BINARY_OR) X(BINARY_XOR)                                     \
  X(BINARY_AND) X(PAUSE) X(HALT) X(BUILD_POSE) X(THREAD_CREATE) X(THREAD_RUN) X(THREAD_JOIN) X(THREAD_KILL) \
  X(ENTER_CRITICAL) X(EXIT_CRITICAL) X(DOT_OPERATOR)                                                       \
  X(STRUCT_HEADER_BUILD) X(STRUCT_HEADER_FINALIZE) X(DYN_DISPATCH_CLEANUP)

namespace {

// The opcodes the loop leaves to execute() at once.
constexpr std::array<bool, OPCODE_COUNT> LEFT_TO_EXECUTE = [] {
  std::array<bool, OPCODE_COUNT> t{};
#define VK_MARK_GENERAL(name) t[name] = true;
  VK_GENERAL_OPCODES(VK_MARK_GENERAL)
#undef VK_MARK_GENERAL
  return t;
}();

}  // namespace

namespace {

// The operation of a CallFusion that records that none starts at its
// program counter.
constexpr std::int32_t NO_FUSION = -1;

// The word a list group's a and b point at: no Number, so that a run of
// groups leaves the common comparison and arithmetic for the list's own.
const word_t NOT_A_NUMBER = 0;

// The element a list group reaches now; null where the index is not an Int
// inside the list.
[[gnu::always_inline]] inline word_t* listElement(const word_t* list, const word_t* index) {
  if (!isIntNumber(index)) return nullptr;
  const std::int32_t i = readInt(index);
  const list_val l(const_cast<word_t*>(list));
  if (i < 0 || static_cast<std::uint32_t>(i) >= l.length()) return nullptr;
  return const_cast<word_t*>(list) + l.headerWords() + static_cast<std::uint32_t>(i) * l.wordsPerElement();
}

}  // namespace

// One run of a list group: false where one of its steps would be left to
// the general handlers (nothing is written then).
inline bool Thread::runListGroup(std::uint8_t form, std::int32_t operation, const ListGroupOperands& o) {
  word_t* const element = listElement(o.list, o.index);
  if (element == nullptr || !isNumberCode(static_cast<std::uint8_t>(o.x[0]))) return false;
  if (form == StepGroup::LIST_READ) {
    if (!isNumberCode(element[0])) return false;
    word_t result[NUMBER_WORDS];
    copyNumber(result, o.x);
    arithmeticByOpcode(operation, result, element);
    copyNumber(o.target, result);
  } else if (form == StepGroup::LIST_STORE_RESULT) {
    if (!isNumberCode(static_cast<std::uint8_t>(o.y[0]))) return false;
    word_t result[NUMBER_WORDS];
    copyNumber(result, o.x);
    arithmeticByOpcode(operation, result, o.y);
    copyNumber(element, result);
  } else {
    copyNumber(element, o.x);
  }
  return true;
}

// The list groups, found where their first instruction is about to run:
//   LIST_READ          LOAD_GLOBAL s, LOAD_GLOBAL_AS_POINTER l, LOAD_GLOBAL i,
//                      SUBSCRIPT, DEREF_POINTER, BINARY_op, STORE_GLOBAL t
//   LIST_STORE         LOAD_GLOBAL_AS_POINTER l, LOAD_GLOBAL i, SUBSCRIPT,
//                      load x, STORE_TO_POINTER
//   LIST_STORE_RESULT  LOAD_GLOBAL_AS_POINTER l, LOAD_GLOBAL i, SUBSCRIPT,
//                      load x, load y, BINARY_op, STORE_TO_POINTER
// with l a global list of numbers, i, s and t global Numbers and x and y
// Numbers loaded from constants or globals. Each is run (and remembered)
// only where every one of its steps would run in the loop: the stack's
// room for what the steps push between them, the step budget, the index an
// Int inside the list, the operands Numbers.
bool Thread::findListGroup(std::uint32_t pc, std::uint32_t budget, bool room2, bool room3, std::uint32_t epoch) {
  // The loop's view of the program, as it holds it (nothing it runs has
  // changed it).
  struct View {
    const std::int32_t* code;
    std::uint32_t codeSize;
    word_t* heapWords;
    const std::uint8_t* heapTypes;
    const std::int32_t* heapFirst;
    std::uint32_t heapEntries;
    const std::int32_t* globals;
    std::uint32_t globalCount;
    std::uint32_t globalSlots;
    const std::int32_t* constants;
    std::uint32_t constantCount;
    std::size_t heapAreaWords;
    bool heapPointers;
    bool scratchFits;
    std::uint32_t budget;
    bool room2;
    bool room3;
  };
  ValueStack& heap = program_->heapStorage();
  const StorageArea& heapArea = heap.storageArea();
  ValueStack& scratch = program_->getHeap();
  const std::size_t areaWords = heapArea.base() == heap.words_.get() ? heapArea.words() : 0;
  const View s{code_->data(),
               static_cast<std::uint32_t>(code_->size()),
               heap.words_.get(),
               heap.types_.get(),
               heap.dataIdx_.get(),
               heap.entries_,
               program_->getGlobalEntries().data(),
               static_cast<std::uint32_t>(program_->getGlobalEntries().size()),
               static_cast<std::uint32_t>(program_->globalSlotCount()),
               program_->constantEntries().data(),
               static_cast<std::uint32_t>(program_->constantEntries().size()),
               areaWords,
               &scratch == &heap && heapArea.handle() != 0 && areaWords != 0,
               &scratch != &stack_ && scratch.fitsWithoutGrowth(NUMBER_WORDS, 1),
               budget,
               room2,
               room3};
  const std::int32_t* const code = s.code;
  std::uint32_t steps = 0;
  std::uint32_t next = 0;
  std::int32_t lastOpcode = 0;
  // The heap Number a LOAD_CONSTANT or LOAD_GLOBAL at `at` pushes.
  const auto heapNumber = [&](std::uint32_t at) -> const word_t* {
    if (at >= s.codeSize || s.codeSize - at < 2u) return nullptr;
    const std::uint32_t k = static_cast<std::uint32_t>(code[at + 1]);
    std::uint32_t e;
    if (code[at] == LOAD_CONSTANT) {
      if (k >= s.constantCount) return nullptr;
      e = static_cast<std::uint32_t>(s.constants[k]);
    } else if (code[at] == LOAD_GLOBAL) {
      if (k >= s.globalCount) return nullptr;
      e = static_cast<std::uint32_t>(s.globals[k]);
    } else {
      return nullptr;
    }
    if (e >= s.heapEntries || !isNumberCode(s.heapTypes[e])) return nullptr;
    return s.heapWords + s.heapFirst[e];
  };
  // The list of numbers in global listGlobal and the Number in global
  // indexGlobal, pointed at as the loop's pointer steps do it, for every
  // index the list's length allows (a length that only general handlers
  // change).
  const auto site = [&](std::uint32_t listGlobal, std::uint32_t indexGlobal, ListGroupOperands& o) -> bool {
    if (!s.heapPointers || listGlobal >= s.globalCount || indexGlobal >= s.globalCount) return false;
    const std::uint32_t le = static_cast<std::uint32_t>(s.globals[listGlobal]);
    const std::uint32_t ie = static_cast<std::uint32_t>(s.globals[indexGlobal]);
    if (le >= s.heapEntries || ie >= s.heapEntries || !isNumberCode(s.heapTypes[ie])) return false;
    ValueKind kind;
    if (!ValueStack::recordedKind(s.heapTypes[le], kind) || kind != ValueKind::List) return false;
    const std::uint32_t offset = static_cast<std::uint32_t>(s.heapFirst[le]);
    if (offset >= s.heapAreaWords || offset > pointer_val::MAX_OFFSET ||
        static_cast<std::uint64_t>(offset) + list_val::HEADER_WORDS > s.heapAreaWords) {
      return false;
    }
    const list_val list(s.heapWords + offset);
    if (!isNumberCode(list.elementType()) || list.length() == 0) return false;
    const std::uint64_t last = static_cast<std::uint64_t>(offset) + list.headerWords() +
                               static_cast<std::uint64_t>(list.length() - 1u) * list.wordsPerElement();
    if (last + NUMBER_WORDS > s.heapAreaWords || last > pointer_val::MAX_OFFSET) return false;
    o.list = s.heapWords + offset;
    o.index = s.heapWords + s.heapFirst[ie];
    return true;
  };
  ListGroupOperands o;
  std::uint8_t form;
  std::int32_t operation = 0;
  if (code[pc] == LOAD_GLOBAL) {
    if (s.budget < 7u || s.codeSize - pc < 11u || code[pc + 2] != LOAD_GLOBAL_AS_POINTER ||
        code[pc + 4] != LOAD_GLOBAL || code[pc + 6] != SUBSCRIPT || code[pc + 7] != DEREF_POINTER ||
        code[pc + 8] < BINARY_ADD || code[pc + 8] > BINARY_MOD || code[pc + 9] != STORE_GLOBAL || !s.scratchFits ||
        !s.room3) {
      return false;
    }
    const std::uint32_t tg = static_cast<std::uint32_t>(code[pc + 10]);
    if (tg >= s.globalSlots || tg >= s.globalCount) return false;
    const std::uint32_t te = static_cast<std::uint32_t>(s.globals[tg]);
    if (te >= s.heapEntries || !isNumberCode(s.heapTypes[te])) return false;
    o.x = heapNumber(pc);
    o.target = s.heapWords + s.heapFirst[te];
    if (o.x == nullptr ||
        !site(static_cast<std::uint32_t>(code[pc + 3]), static_cast<std::uint32_t>(code[pc + 5]), o)) {
      return false;
    }
    form = StepGroup::LIST_READ;
    operation = code[pc + 8];
    steps = 7;
    next = pc + 11u;
    lastOpcode = STORE_GLOBAL;
  } else {
    if (s.budget < 5u || s.codeSize - pc < 8u || code[pc + 2] != LOAD_GLOBAL || code[pc + 4] != SUBSCRIPT ||
        !s.room2) {
      return false;
    }
    o.x = heapNumber(pc + 5u);
    if (o.x == nullptr) return false;
    if (code[pc + 7] == STORE_TO_POINTER) {
      form = StepGroup::LIST_STORE;
      steps = 5;
      next = pc + 8u;
    } else {
      if (s.budget < 7u || s.codeSize - pc < 11u || code[pc + 9] < BINARY_ADD || code[pc + 9] > BINARY_MOD ||
          code[pc + 10] != STORE_TO_POINTER || !s.scratchFits || !s.room3) {
        return false;
      }
      o.y = heapNumber(pc + 7u);
      if (o.y == nullptr) return false;
      form = StepGroup::LIST_STORE_RESULT;
      operation = code[pc + 9];
      steps = 7;
      next = pc + 11u;
    }
    if (!site(static_cast<std::uint32_t>(code[pc + 1]), static_cast<std::uint32_t>(code[pc + 3]), o)) return false;
    lastOpcode = STORE_TO_POINTER;
  }
  if (!runListGroup(form, operation, o)) return false;
  StepGroup& g = stepGroups_[pc % STEP_GROUP_SLOTS];
  const std::uint32_t none[3] = {StepGroup::NO_SLOT, StepGroup::NO_SLOT, StepGroup::NO_SLOT};
  const std::uint32_t zero[3] = {0, 0, 0};
  const std::uint32_t noParam[3] = {StepGroup::NO_PARAM, StepGroup::NO_PARAM, StepGroup::NO_PARAM};
  g.setOperands(none, zero, noParam, false, false);
  g.listForm = form;
  g.epoch = epoch;
  g.pc = pc;
  g.a = &NOT_A_NUMBER;
  g.b = &NOT_A_NUMBER;
  g.target = nullptr;
  g.steps = steps;
  g.compare = false;
  g.operation = operation;
  g.next = next;
  g.lastOpcode = lastOpcode;
  (*listGroupOperands_)[pc % STEP_GROUP_SLOTS] = o;
  return true;
}

// The step groups found earlier in this call of runCommonSteps whose
// operands lie in the heap or in the locals, run one after the other while
// each leads to the next: its operands are where they were, only their
// values and the step budget may have changed. (A group leaves the thread
// stack as it found it, so the room the caller checked before the first
// holds for all.) Kept out of the loop's body so that the few values a run
// needs stay in registers. Groups through parameters, and those that push
// their result, are kept under another epoch (see runParameterGroup): a
// run ends before them.
Thread::GroupChainEnd Thread::runGroupChain(Thread* self, StepGroup* g, std::uint32_t epoch, std::uint64_t fetched,
                                            std::uint32_t budget, std::uint32_t n, const std::uint8_t* types,
                                            const word_t* words, const std::int32_t* first) {
  StepGroup* const groups = self->stepGroups_.data();
  const ListGroupOperands* const listOperands = self->listGroupOperands_->data();
  const auto sameLocal = [&](std::uint32_t slot, std::uint32_t index) __attribute__((always_inline)) -> bool {
    return sameLocalReference(slot, index, n, types, words, first);
  };
  GroupChainEnd end{g->pc, budget, -1, true, false};
  const StepGroup* last = nullptr;
  for (;;) {
    if (budget < g->steps) break;
    if (g->throughLocals && g->checkedAt != fetched) {
      if (!sameLocal(g->slots[0], g->indices[0]) || !sameLocal(g->slots[1], g->indices[1]) ||
          (g->slots[2] != g->slots[0] && !sameLocal(g->slots[2], g->indices[2]))) {
        break;
      }
      g->checkedAt = fetched;
    }
    const word_t* ga = g->a;
    const word_t* gb = g->b;
    std::uint32_t pc;
    if (((ga[0] ^ RUNTIME_VARIABLE_TYPE_INT) | (gb[0] ^ RUNTIME_VARIABLE_TYPE_INT)) == 0) {
      const std::int32_t x = readInt(ga);
      const std::int32_t y = readInt(gb);
      if (g->compare) {
        // Less, equal or greater picks the program counter, through
        // branches rather than a computed index: the next group's address
        // is then predicted instead of waiting for the operands.
        if (x < y) {
          pc = g->pcByOrder[0];
        } else if (x == y) {
          pc = g->pcByOrder[1];
        } else {
          pc = g->pcByOrder[2];
        }
      } else if (g->operation == BINARY_ADD) {
        writeInt(g->target, static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y)));
        pc = g->next;
      } else {
        word_t result[NUMBER_WORDS];
        copyNumber(result, ga);
        switch (g->operation) {
          case BINARY_SUB: arithmetic<Arith::Subtract>(result, gb); break;
          case BINARY_MUL: arithmetic<Arith::Multiply>(result, gb); break;
          case BINARY_DIV: arithmetic<Arith::Divide>(result, gb); break;
          default: arithmetic<Arith::Modulo>(result, gb); break;
        }
        copyNumber(g->target, result);
        pc = g->next;
      }
    } else {
      if (!isNumberCode(static_cast<std::uint8_t>(ga[0])) || !isNumberCode(static_cast<std::uint8_t>(gb[0]))) {
        // A list group (its a and b are no Numbers): its own run.
        if (g->listForm == StepGroup::NOT_LIST ||
            !runListGroup(g->listForm, g->operation, listOperands[g - groups])) {
          break;
        }
        pc = g->next;
      } else if (g->compare) {
        if (compareNumberWords(ga, gb, g->operation, COMPARE_NUMBER_TOLERANCE)) {
          pc = g->pcIfTrue;
        } else {
          pc = g->pcIfFalse;
        }
      } else {
        word_t result[NUMBER_WORDS];
        copyNumber(result, ga);
        switch (g->operation) {
          case BINARY_ADD: arithmetic<Arith::Add>(result, gb); break;
          case BINARY_SUB: arithmetic<Arith::Subtract>(result, gb); break;
          case BINARY_MUL: arithmetic<Arith::Multiply>(result, gb); break;
          case BINARY_DIV: arithmetic<Arith::Divide>(result, gb); break;
          default: arithmetic<Arith::Modulo>(result, gb); break;
        }
        copyNumber(g->target, result);
        pc = g->next;
      }
    }
    budget -= g->steps;
    last = g;
    // A group where this one leads: the checks of the fetch held when it
    // was found, and the code has not changed since.
    StepGroup* next = &groups[pc % STEP_GROUP_SLOTS];
    if (next->epoch != epoch || next->pc != pc) {
      end.pc = pc;
      end.missed = false;
      break;
    }
    g = next;
  }
  if (last != nullptr) {
    end.lastOpcode = last->lastOpcode;
    if (end.missed) end.pc = g->pc;
  }
  end.budget = budget;
  return end;
}

// One step group through parameters of the current frame (their entries
// found as LOAD_LOCAL and STORE_LOCAL find them before anything is pushed),
// or one that leaves its result on the stack, under the code its left
// operand was pushed under.
Thread::GroupChainEnd Thread::runParameterGroup(StepGroup& g, std::uint64_t fetched, std::uint32_t budget,
                                                const GroupStack& stack) {
  GroupChainEnd end{g.pc, budget, -1, true, false};
  const auto sameLocal = [&](std::uint32_t slot, std::uint32_t index) __attribute__((always_inline)) -> bool {
    return sameLocalReference(slot, index, stack.n, stack.types, stack.words, stack.first);
  };
  const auto parameter = [&](std::uint32_t k) __attribute__((always_inline)) -> word_t* {
    if (stack.frameBase == StepGroup::NO_SLOT) return nullptr;
    const std::uint64_t e = static_cast<std::uint64_t>(stack.frameBase) + 1u + k;
    if (e >= stack.n || !isNumberCode(stack.types[e])) return nullptr;
    return stack.words + stack.first[e];
  };
  if (budget < g.steps) return end;
  if (g.throughLocals && g.checkedAt != fetched) {
    if (!sameLocal(g.slots[0], g.indices[0]) || !sameLocal(g.slots[1], g.indices[1]) ||
        (g.slots[2] != g.slots[0] && !sameLocal(g.slots[2], g.indices[2]))) {
      return end;
    }
    g.checkedAt = fetched;
  }
  const word_t* ga = g.a;
  const word_t* gb = g.b;
  word_t* gt = g.pushResult ? stack.words + stack.used : g.target;
  if (g.params[0] != StepGroup::NO_PARAM && (ga = parameter(g.params[0])) == nullptr) return end;
  if (g.params[1] != StepGroup::NO_PARAM && (gb = parameter(g.params[1])) == nullptr) return end;
  if (g.params[2] != StepGroup::NO_PARAM && (gt = parameter(g.params[2])) == nullptr) return end;
  const std::uint8_t recorded = static_cast<std::uint8_t>(ga[0]);
  const std::uint32_t pc = runGroupBody(g, ga, gb, gt);
  if (pc == StepGroup::NO_SLOT) return end;
  if (g.pushResult) {
    stack.types[stack.n] = recorded;
    stack.first[stack.n] = static_cast<std::int32_t>(stack.used);
    end.pushed = true;
  }
  end.budget = budget - g.steps;
  end.lastOpcode = g.lastOpcode;
  end.pc = pc;
  end.missed = false;
  return end;
}

// A group's comparison or arithmetic on the Numbers at a and b (the result
// at t): the program counter after it, or NO_SLOT where an operand is not a
// Number.
[[gnu::always_inline]] inline std::uint32_t Thread::runGroupBody(const StepGroup& g, const word_t* ga,
                                                                  const word_t* gb, word_t* gt) {
  if (((ga[0] ^ RUNTIME_VARIABLE_TYPE_INT) | (gb[0] ^ RUNTIME_VARIABLE_TYPE_INT)) == 0) {
    const std::int32_t x = readInt(ga);
    const std::int32_t y = readInt(gb);
    if (g.compare) {
      // Less, equal or greater picks the program counter, through branches
      // rather than a computed index: the next group's address is then
      // predicted instead of waiting for the operands.
      if (x < y) return g.pcByOrder[0];
      if (x == y) return g.pcByOrder[1];
      return g.pcByOrder[2];
    }
    if (g.operation == BINARY_ADD) {
      writeInt(gt, static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y)));
      return g.next;
    }
  } else if (!isNumberCode(static_cast<std::uint8_t>(ga[0])) || !isNumberCode(static_cast<std::uint8_t>(gb[0]))) {
    return StepGroup::NO_SLOT;
  } else if (g.compare) {
    return compareNumberWords(ga, gb, g.operation, COMPARE_NUMBER_TOLERANCE) ? g.pcIfTrue : g.pcIfFalse;
  }
  word_t result[NUMBER_WORDS];
  copyNumber(result, ga);
  switch (g.operation) {
    case BINARY_ADD: arithmetic<Arith::Add>(result, gb); break;
    case BINARY_SUB: arithmetic<Arith::Subtract>(result, gb); break;
    case BINARY_MUL: arithmetic<Arith::Multiply>(result, gb); break;
    case BINARY_DIV: arithmetic<Arith::Divide>(result, gb); break;
    default: arithmetic<Arith::Modulo>(result, gb); break;
  }
  copyNumber(gt, result);
  return g.next;
}

// Remembers the call that starts at pc (the load of a global function whose
// handle is `handle`), where its steps follow the form runCallSteps fuses
// and the function takes the one argument as a call of the loop would: the
// rest (the values, the room, the link frame) is checked where it runs.
void Thread::findCallFusion(const CallSteps& st, std::uint32_t pc, std::uint32_t handle, std::uint32_t epoch) {
  const std::int32_t* const code = st.code;
  const std::uint32_t left = st.codeSize - pc;
  // Until found otherwise, none.
  CallFusion& slot = (*callFusions_)[pc % CALL_FUSION_SLOTS];
  slot = CallFusion{};
  slot.epoch = epoch;
  slot.pc = pc;
  slot.operation = NO_FUSION;
  if (left < 9u || code[pc + 2] != PUSH_LINK_FRAME) return;
  // The Number a load at q pushes: in the heap, or a parameter's slot.
  const auto source = [&](std::uint32_t q, const word_t*& number, std::uint32_t& param) -> bool {
    const std::uint32_t k = static_cast<std::uint32_t>(code[q + 1]);
    number = nullptr;
    param = CallFusion::NO_PARAM;
    std::uint32_t e;
    switch (code[q]) {
      case LOAD_LOCAL:
        if (code[q + 1] < 0) return false;
        param = k;
        return true;
      case LOAD_CONSTANT:
        if (k >= st.constantCount) return false;
        e = static_cast<std::uint32_t>(st.constants[k]);
        break;
      case LOAD_GLOBAL:
        if (k >= st.globalCount) return false;
        e = static_cast<std::uint32_t>(st.globals[k]);
        break;
      default:
        return false;
    }
    if (e >= st.heapEntries || !isNumberCode(st.heapTypes[e])) return false;
    number = st.heapWords + st.heapFirst[e];
    return true;
  };
  CallFusion f;
  const std::uint32_t at = pc + 4u;
  if (!source(at, f.a, f.aParam)) return;
  std::uint32_t callAt;
  if (code[at + 2] == CALL_FUNCTION) {
    callAt = at + 2u;
    f.argumentSteps = 1;
  } else if (left >= 12u && code[at + 4] >= BINARY_ADD && code[at + 4] <= BINARY_MUL && code[at + 5] == CALL_FUNCTION &&
             st.scratchFits && source(at + 2u, f.b, f.bParam)) {
    callAt = at + 5u;
    f.argumentSteps = 3;
    f.argumentOperation = code[at + 4];
  } else {
    return;
  }
  if (st.codeSize - callAt < 3u || code[callAt + 1] != 1 || code[callAt + 2] != 0) return;
  fun_def* callee = fun_def::fromHandle(handle);
  if (callee == nullptr || handle == 0) return;
  const std::int32_t required = callee->requiredArgumentCount;
  const std::int32_t optional = callee->optionalArgumentCount;
  if (required < 0 || optional < 0 || callee->localVariableCount < 0 || 1 < required + optional ||
      (1 > required + optional && !callee->acceptsExtraArguments) ||
      static_cast<std::uint32_t>(callee->codeStart) >= st.codeSize) {
    return;
  }
  f.epoch = epoch;
  f.pc = pc;
  f.operation = CALL_FUNCTION;
  f.steps = 2u + f.argumentSteps + 1u;
  f.lastOpcode = CALL_FUNCTION;
  f.callee = callee;
  f.handle = handle;
  f.depth = code[pc + 3];
  f.locals = static_cast<std::uint32_t>(callee->localVariableCount);
  f.codeStart = static_cast<std::uint32_t>(callee->codeStart);
  f.returnPc = callAt + 3u;
  slot = f;
}

namespace {
// The rest of a script function's frame above its arguments, as a call
// makes it: a Void Ref per local, then the return address.
[[gnu::always_inline]] inline void pushFrameRest(word_t* words, std::uint8_t* types, std::int32_t* first,
                                                 std::uint32_t& n, std::uint32_t& used, std::uint32_t locals,
                                                 std::uint32_t returnPc) {
  for (std::uint32_t i = 0; i < locals; ++i) {
    words[used] = RUNTIME_VARIABLE_TYPE_VOID_REF;
    words[used + 1u] = 0;
    types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_VOID_REF);
    first[n] = static_cast<std::int32_t>(used);
    ++n;
    used += 2u;
  }
  writeInt(words + used, static_cast<std::int32_t>(returnPc));
  types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_NUM);
  first[n] = static_cast<std::int32_t>(used);
  ++n;
  used += NUMBER_WORDS;
}

// A return's result (the top entry) moved down to where the callee lay,
// the frame above it gone.
[[gnu::always_inline]] inline void moveResultDown(word_t* words, std::uint8_t* types, const std::int32_t* first,
                                                  std::uint32_t& n, std::uint32_t& used, std::uint32_t calleeIndex) {
  const std::uint32_t top = n - 1u;
  const std::uint32_t from = static_cast<std::uint32_t>(first[top]);
  const std::uint32_t to = static_cast<std::uint32_t>(first[calleeIndex]);
  const std::uint32_t resultWords = used - from;
  if (resultWords == NUMBER_WORDS) {
    copyNumber(words + to, words + from);
  } else {
    std::memmove(words + to, words + from, static_cast<std::size_t>(resultWords) * sizeof(word_t));
  }
  types[calleeIndex] = types[top];
  n = calleeIndex + 1u;
  used = to + resultWords;
}
}  // namespace

// The straight-line steps between calls: each handler below is the single
// step of runCommonSteps for the same instruction, with the same checks and
// the same effect, so either loop may run any of them.
// (Each step ends in its own dispatch, for the branch predictor: the tails
// are not merged.)
__attribute__((optimize("no-crossjumping"))) void Thread::runCallSteps(CallSteps& st) {
  static void* const dispatch[OPCODE_COUNT] = {
#define VK_CALL_STEP_LABEL(name, length) &&C_##name,
      VK_OPCODE_TABLE(VK_CALL_STEP_LABEL)
#undef VK_CALL_STEP_LABEL
  };
  // What runCommonSteps holds unchanged, found as it finds it.
  {
    ValueStack& heap = program_->heapStorage();
    st.code = code_->data();
    st.codeSize = static_cast<std::uint32_t>(code_->size());
    st.heapWords = heap.words_.get();
    st.heapTypes = heap.types_.get();
    st.heapFirst = heap.dataIdx_.get();
    st.heapEntries = heap.entries_;
    st.constants = program_->constantEntries().data();
    st.constantCount = static_cast<std::uint32_t>(program_->constantEntries().size());
    st.globals = program_->getGlobalEntries().data();
    st.globalCount = static_cast<std::uint32_t>(program_->getGlobalEntries().size());
    st.globalSlots = static_cast<std::uint32_t>(program_->globalSlotCount());
    st.words = stack_.words_.get();
    st.types = stack_.types_.get();
    st.first = stack_.dataIdx_.get();
    st.wordCapacity = stack_.dataCapacity_;
    st.entryCapacity = stack_.entryCapacity_;
    ValueStack& scratch = program_->getHeap();
    st.scratchFits = &scratch != &stack_ && scratch.fitsWithoutGrowth(NUMBER_WORDS, 1);
  }
  // The values every step uses are held here; the others are read from st
  // where a step needs them, so that these stay in registers.
  const std::int32_t* const code = st.code;
  word_t* const words = st.words;
  std::uint8_t* const types = st.types;
  std::int32_t* const first = st.first;
  std::uint32_t pc = st.pc;
  std::uint32_t n = st.n;
  std::uint32_t used = st.used;
  std::uint32_t budget = st.budget;
  const std::uint32_t budgetAtStart = budget;
  st.framesChanged = false;
  st.stepLimit = false;
  st.steps = 0;
  // The loop runs inside a frame: a return that leaves none ends it.
  if (!st.framed) return;
  std::uint32_t frameBase = st.frameBase;
  std::int32_t op = -1;
  const word_t* a = nullptr;
  // Where a load found its Number: a parameter's slot, or NO_PARAM.
  std::uint32_t aParam = CallFusion::NO_PARAM;
  CallFusion* const fusions = callFusions_->data();
  CallFusion* fusion = nullptr;
  const std::uint32_t epoch = st.epoch;
  // The last callee whose arguments were found to fit (nothing here
  // destroys a function or changes its counts).
  std::uint32_t fitHandle = 0;
  std::int32_t fitArguments = -1;
  // A return gives back the locals its frame's Local Refs (the entries from
  // `from` to before `to`) hold; the callee and the return address, a
  // Function and a Number, are none.
  const auto releaseFrameLocalRefs = [this](const word_t* w, const std::uint8_t* t, const std::int32_t* f,
                                            std::uint32_t from, std::uint32_t to) __attribute__((always_inline)) {
    // With no locals held there are none to give back, whatever the frame
    // holds (the count given back is bounded by the locals held).
    if (locals_.entries_ == 0) return;
    std::uint32_t localRefs = 0;
    for (std::uint32_t i = from; i < to; ++i) {
      if (static_cast<std::uint8_t>(t[i] - RUNTIME_VARIABLE_TYPE_STACK_REF) <=
              RUNTIME_VARIABLE_TYPE_VOID_REF - RUNTIME_VARIABLE_TYPE_STACK_REF &&
          referenceCode(w + f[i]) == RUNTIME_VARIABLE_TYPE_LOCAL_REF) {
        ++localRefs;
      }
    }
    if (localRefs > 0) {
      if (localRefs > locals_.size()) localRefs = locals_.size();
      locals_.pop(localRefs);
    }
  };

#define VK_CS_FETCH()                                                                      \
  do {                                                                                     \
    if (pc >= st.codeSize) goto leave;                                                        \
    op = code[pc];                                                                         \
    if (static_cast<std::uint32_t>(op) >= static_cast<std::uint32_t>(OPCODE_COUNT)) goto leave; \
    goto* dispatch[op];                                                                    \
  } while (0)
#define VK_CS_COUNT_STEP()   \
  currentOpcode_ = op;       \
  if (budget == 0) {         \
    st.stepLimit = true;     \
    goto leave;              \
  }                          \
  --budget
#define VK_CS_NEXT()                \
  do {                              \
    VK_CS_COUNT_STEP();             \
    VK_CS_FETCH();                  \
  } while (0)
#define VK_CS_NEED(length) \
  if (st.codeSize - pc < (length)) goto leave
// VK_CS_NEXT where the next opcode is likely `expected`: a direct jump to
// its handler when it is.
#define VK_CS_NEXT_EXPECTING(expected)                                                          \
  do {                                                                                          \
    VK_CS_COUNT_STEP();                                                                         \
    if (pc < st.codeSize && code[pc] == (expected)) {                                           \
      op = (expected);                                                                          \
      goto C_##expected;                                                                        \
    }                                                                                           \
    VK_CS_FETCH();                                                                              \
  } while (0)

// A call found earlier at pc (a fusion of this epoch) runs at once.
#define VK_CS_RUN_ON_INTO_FUSED_CALL()                                              \
  do {                                                                              \
    CallFusion* const next = &fusions[pc % CALL_FUSION_SLOTS];                      \
    if (next->epoch == epoch && next->pc == pc && next->operation == CALL_FUNCTION) { \
      fusion = next;                                                                \
      op = code[pc];                                                                \
      goto fusedCall;                                                               \
    }                                                                               \
  } while (0)

// VK_CS_NEXT after a return: a call found earlier at the return address
// (the next call of a function that calls itself twice) runs on at once,
// and so does an Int operation on the results there.
#define VK_CS_NEXT_AFTER_RETURN()                                                              \
  do {                                                                                         \
    VK_CS_COUNT_STEP();                                                                        \
    VK_CS_RUN_ON_INTO_FUSED_CALL();                                                            \
    if (pc < st.codeSize && static_cast<std::uint32_t>(code[pc] - BINARY_ADD) <= BINARY_MUL - BINARY_ADD) { \
      op = code[pc];                                                                           \
      goto arithmeticReturn;                                                                   \
    }                                                                                          \
    VK_CS_FETCH();                                                                             \
  } while (0)

  VK_CS_FETCH();

C_LOAD_CONSTANT:
  fusion = &fusions[pc % CALL_FUSION_SLOTS];
  if (fusion->epoch == epoch && fusion->pc == pc) goto fused;
constantLoad: {
  VK_CS_NEED(2);
  const std::uint32_t k = static_cast<std::uint32_t>(code[pc + 1]);
  if (k >= st.constantCount) goto leave;
  const std::uint32_t e = static_cast<std::uint32_t>(st.constants[k]);
  if (e >= st.heapEntries || !isNumberCode(st.heapTypes[e])) goto leave;
  a = st.heapWords + st.heapFirst[e];
  aParam = CallFusion::NO_PARAM;
  goto push;
}
C_LOAD_GLOBAL:
  fusion = &fusions[pc % CALL_FUSION_SLOTS];
  if (fusion->epoch == epoch && fusion->pc == pc) goto fused;
globalLoad: {
  VK_CS_NEED(2);
  const std::uint32_t g = static_cast<std::uint32_t>(code[pc + 1]);
  if (g >= st.globalCount) goto leave;
  const std::uint32_t e = static_cast<std::uint32_t>(st.globals[g]);
  if (e >= st.heapEntries) goto leave;
  if (st.heapTypes[e] == RUNTIME_VARIABLE_TYPE_FUN) {
    // A function about to be called: its one handle word.
    if (used == st.wordCapacity || n + 1u >= st.entryCapacity) goto leave;
    // (Looked for once per program counter and call of the loop.)
    if (fusion->epoch != epoch || fusion->pc != pc) findCallFusion(st, pc, st.heapWords[st.heapFirst[e]], epoch);
    words[used] = st.heapWords[st.heapFirst[e]];
    types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_FUN);
    first[n] = static_cast<std::int32_t>(used);
    ++n;
    used += 1u;
    pc += 2;
    VK_CS_NEXT_EXPECTING(PUSH_LINK_FRAME);
  }
  if (!isNumberCode(st.heapTypes[e])) goto leave;
  a = st.heapWords + st.heapFirst[e];
  aParam = CallFusion::NO_PARAM;
  goto push;
}
C_LOAD_LOCAL:
  fusion = &fusions[pc % CALL_FUSION_SLOTS];
  if (fusion->epoch == epoch && fusion->pc == pc) goto fused;
localLoad: {
  VK_CS_NEED(2);
  const std::int32_t k = code[pc + 1];
  if (k < 0) goto leave;
  const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + static_cast<std::uint32_t>(k);
  if (e >= n || !isNumberCode(types[e])) goto leave;
  a = words + first[e];
  aParam = static_cast<std::uint32_t>(k);
  // A load whose value the return after it gives back (the step limit not
  // reached between them) runs with the return as one step: the Number
  // goes straight to where the callee lay, without the push between.
  if (st.codeSize - pc > 2u && code[pc + 2] == RETURN && budget != 0 && st.wordCapacity - used >= NUMBER_WORDS &&
      n + 1u < st.entryCapacity && frameBase >= 1u && frameBase <= n &&
      types[frameBase - 1u] == RUNTIME_VARIABLE_TYPE_FUN &&
      !(static_cast<std::uint8_t>(a[0]) >= RUNTIME_VARIABLE_TYPE_STACK_REF &&
        static_cast<std::uint8_t>(a[0]) <= RUNTIME_VARIABLE_TYPE_VOID_REF) &&
      isNumberCode(types[n - 1u]) && isIntNumber(words + first[n - 1u])) {
    // The load's step; the return's follows as the return counts it.
    currentOpcode_ = op;
    --budget;
    op = RETURN;
    const std::uint32_t calleeIndex = frameBase - 1u;
    const std::int32_t target = readInt(words + first[n - 1u]);
    releaseFrameLocalRefs(words, types, first, frameBase, n - 1u);
    const std::uint32_t to = static_cast<std::uint32_t>(first[calleeIndex]);
    // (Its tag read first: the copy may overwrite the parameter's words.)
    types[calleeIndex] = static_cast<std::uint8_t>(a[0]);
    copyNumber(words + to, a);
    n = calleeIndex + 1u;
    used = to + NUMBER_WORDS;
    pc = static_cast<std::uint32_t>(target);
    goto returned;
  }
  goto push;
}
push: {
  // The loads above are two words long. Where a second load of an Int and
  // a comparison (with the forward jump that takes its result) or an Int
  // addition, subtraction or multiplication follow, and the single steps
  // would all run here with the step limit not among them, they run as one:
  // the same result in the same place, without the pushes and pops between.
  if (budget >= 3u && st.codeSize - pc >= 6u && a[0] == RUNTIME_VARIABLE_TYPE_INT) {
    const std::int32_t third = code[pc + 4];
    if ((third == COMPARE_OP || (third >= BINARY_ADD && third <= BINARY_MUL)) &&
        st.wordCapacity - used >= 2u * NUMBER_WORDS && n + 2u < st.entryCapacity) {
      const word_t* b = nullptr;
      std::uint32_t bParam = CallFusion::NO_PARAM;
      const std::uint32_t k = static_cast<std::uint32_t>(code[pc + 3]);
      switch (code[pc + 2]) {
        case LOAD_CONSTANT:
          if (k < st.constantCount) {
            const std::uint32_t e = static_cast<std::uint32_t>(st.constants[k]);
            if (e < st.heapEntries && isNumberCode(st.heapTypes[e])) b = st.heapWords + st.heapFirst[e];
          }
          break;
        case LOAD_GLOBAL:
          if (k < st.globalCount) {
            const std::uint32_t e = static_cast<std::uint32_t>(st.globals[k]);
            if (e < st.heapEntries && isNumberCode(st.heapTypes[e])) b = st.heapWords + st.heapFirst[e];
          }
          break;
        case LOAD_LOCAL:
          if (static_cast<std::int32_t>(k) >= 0) {
            const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + k;
            if (e < n && isNumberCode(types[e])) {
              b = words + first[e];
              bParam = k;
            }
          }
          break;
        default:
          break;
      }
      if (b != nullptr && b[0] == RUNTIME_VARIABLE_TYPE_INT) {
        const std::int32_t x = readInt(a);
        const std::int32_t y = readInt(b);
        if (third == COMPARE_OP) {
          const std::uint32_t c = static_cast<std::uint32_t>(code[pc + 5]);
          if (c <= 5u) {
            const unsigned order = x < y ? 0u : (x == y ? 1u : 2u);
            const bool result = ((INT_ORDER_MASKS[c] >> order) & 1u) != 0;
            const std::uint32_t pcJump = pc + 6u;
            CallFusion& f = fusions[pc % CALL_FUSION_SLOTS];
            f.epoch = epoch;
            f.pc = pc;
            f.a = a;
            f.b = b;
            f.aParam = aParam;
            f.bParam = bParam;
            f.operation = COMPARE_OP;
            if (budget >= 4u && st.codeSize - pcJump >= 2u &&
                (code[pcJump] == JUMP_IF_FALSE || code[pcJump] == JUMP_IF_TRUE) && code[pcJump + 1] > 0) {
              const std::uint32_t taken = pcJump + static_cast<std::uint32_t>(code[pcJump + 1]);
              const bool whenTrue = code[pcJump] == JUMP_IF_TRUE;
              for (unsigned o = 0; o < 3u; ++o) {
                const bool r = ((INT_ORDER_MASKS[c] >> o) & 1u) != 0;
                f.pcByOrder[o] = r == whenTrue ? taken : pcJump + 2u;
              }
              f.steps = 4;
              f.lastOpcode = code[pcJump];
              f.pushBool = false;
              currentOpcode_ = code[pcJump];
              pc = result == (code[pcJump] == JUMP_IF_TRUE) ? pcJump + static_cast<std::uint32_t>(code[pcJump + 1])
                                                             : pcJump + 2u;
              budget -= 4u;
              VK_CS_FETCH();
            }
            // (A jump the step limit kept out is taken in when next reached.)
            const bool jumpFollows = st.codeSize - pcJump >= 2u &&
                                     (code[pcJump] == JUMP_IF_FALSE || code[pcJump] == JUMP_IF_TRUE) &&
                                     code[pcJump + 1] > 0;
            f.epoch = jumpFollows ? 0u : epoch;
            for (unsigned o = 0; o < 3u; ++o) {
              f.pcByOrder[o] = ((INT_ORDER_MASKS[c] >> o) & 1u) != 0 ? 1u : 0u;
            }
            f.steps = 3;
            f.lastOpcode = COMPARE_OP;
            f.pushBool = true;
            types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_BOOL);
            first[n] = static_cast<std::int32_t>(used);
            writeBool(words + used, result);
            ++n;
            used += 1u;
            currentOpcode_ = COMPARE_OP;
            pc = pcJump;
            budget -= 3u;
            VK_CS_FETCH();
          }
        } else if (st.scratchFits) {
          const std::uint32_t ux = static_cast<std::uint32_t>(x);
          const std::uint32_t uy = static_cast<std::uint32_t>(y);
          const std::uint32_t v = third == BINARY_ADD ? ux + uy : (third == BINARY_SUB ? ux - uy : ux * uy);
          CallFusion& f = fusions[pc % CALL_FUSION_SLOTS];
          f.epoch = epoch;
          f.pc = pc;
          f.a = a;
          f.b = b;
          f.aParam = aParam;
          f.bParam = bParam;
          f.operation = third;
          f.steps = 3;
          f.lastOpcode = third;
          f.pcByOrder[0] = pc + 5u;
          f.pushBool = false;
          writeInt(words + used, static_cast<std::int32_t>(v));
          types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_INT);
          first[n] = static_cast<std::int32_t>(used);
          ++n;
          used += NUMBER_WORDS;
          currentOpcode_ = third;
          pc += 5u;
          budget -= 3u;
          VK_CS_FETCH();
        }
      }
    }
  }
  if (st.wordCapacity - used < NUMBER_WORDS || n + 1u >= st.entryCapacity) goto leave;
  copyNumber(words + used, a);
  types[n] = static_cast<std::uint8_t>(a[0]);
  first[n] = static_cast<std::int32_t>(used);
  ++n;
  used += NUMBER_WORDS;
  pc += 2;
  VK_CS_NEXT_EXPECTING(RETURN);
}
fused: {
  // A fusion found earlier in this call: its operands are where they were,
  // only their values, the frame, the stack's room and the budget may have
  // changed.
  const CallFusion& f = *fusion;
  if (f.operation == CALL_FUNCTION) goto fusedCall;
  if (f.operation == NO_FUSION) goto single;
  if (budget < f.steps || st.wordCapacity - used < 2u * NUMBER_WORDS || n + 2u >= st.entryCapacity) goto single;
  const word_t* fa = f.a;
  const word_t* fb = f.b;
  if (f.aParam != CallFusion::NO_PARAM) {
    const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + f.aParam;
    if (e >= n || !isNumberCode(types[e])) goto single;
    fa = words + first[e];
  }
  if (f.bParam != CallFusion::NO_PARAM) {
    const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + f.bParam;
    if (e >= n || !isNumberCode(types[e])) goto single;
    fb = words + first[e];
  }
  if (((fa[0] ^ RUNTIME_VARIABLE_TYPE_INT) | (fb[0] ^ RUNTIME_VARIABLE_TYPE_INT)) != 0) goto single;
  const std::int32_t x = readInt(fa);
  const std::int32_t y = readInt(fb);
  if (f.operation == COMPARE_OP) {
    const std::uint32_t taken = x < y ? f.pcByOrder[0] : (x == y ? f.pcByOrder[1] : f.pcByOrder[2]);
    if (f.pushBool) {
      types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_BOOL);
      first[n] = static_cast<std::int32_t>(used);
      writeBool(words + used, taken != 0);
      ++n;
      used += 1u;
      pc += 6u;
    } else {
      pc = taken;
    }
  } else {
    const std::uint32_t ux = static_cast<std::uint32_t>(x);
    const std::uint32_t uy = static_cast<std::uint32_t>(y);
    const std::uint32_t v =
        f.operation == BINARY_SUB ? ux - uy : (f.operation == BINARY_ADD ? ux + uy : ux * uy);
    writeInt(words + used, static_cast<std::int32_t>(v));
    types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_INT);
    first[n] = static_cast<std::int32_t>(used);
    ++n;
    used += NUMBER_WORDS;
    pc = f.pcByOrder[0];
  }
  budget -= f.steps;
  currentOpcode_ = f.lastOpcode;
  VK_CS_FETCH();
}
fusedCall: {
  // A call found earlier in this call: the function and its counts are
  // those found then; the link frame, the argument's value and the room
  // are found again.
  const CallFusion& f = *fusion;
  const std::uint64_t locals = f.locals;
  if (budget < f.steps || st.wordCapacity - used < 2u * locals + 8u ||
      static_cast<std::uint64_t>(n) + 4u + locals >= st.entryCapacity ||
      frameBases_.size() == frameBases_.capacity()) {
    goto single;
  }
  std::int64_t link = frameBase;
  if (f.depth == 1) {
    // (A function's call of itself, or of a function beside it: the most
    // common walk, one scope out.)
    if (link != 0) {
      if (link >= n || types[link] != RUNTIME_VARIABLE_TYPE_LINK_FRAME) goto single;
      link = readLinkFrame(words + first[link]);
    }
  } else {
    for (std::int32_t i = 0; i < f.depth && link != 0; ++i) {
      if (link < 0 || link >= n || types[link] != RUNTIME_VARIABLE_TYPE_LINK_FRAME) goto single;
      link = readLinkFrame(words + first[link]);
    }
  }
  const word_t* fa = f.a;
  if (f.aParam != CallFusion::NO_PARAM) {
    const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + f.aParam;
    if (e >= n || !isNumberCode(types[e])) goto single;
    fa = words + first[e];
  }
  word_t* const argument = words + used + 2u;
  std::uint8_t argumentType;
  if (f.argumentSteps == 3u) {
    const word_t* fb = f.b;
    if (f.bParam != CallFusion::NO_PARAM) {
      const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + f.bParam;
      if (e >= n || !isNumberCode(types[e])) goto single;
      fb = words + first[e];
    }
    if (((fa[0] ^ RUNTIME_VARIABLE_TYPE_INT) | (fb[0] ^ RUNTIME_VARIABLE_TYPE_INT)) != 0) goto single;
    const std::uint32_t ux = static_cast<std::uint32_t>(readInt(fa));
    const std::uint32_t uy = static_cast<std::uint32_t>(readInt(fb));
    const std::uint32_t v = f.argumentOperation == BINARY_SUB
                                ? ux - uy
                                : (f.argumentOperation == BINARY_ADD ? ux + uy : ux * uy);
    writeInt(argument, static_cast<std::int32_t>(v));
    argumentType = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_INT);
  } else {
    argumentType = static_cast<std::uint8_t>(fa[0]);
    copyNumber(argument, fa);
  }
  // A callee that starts by comparing its Int argument with a Number in
  // the heap for the jump after (a fusion found at an earlier call, and
  // copied into this one, which lasts as long): the fused comparison runs
  // here, on the argument just written, as it would run at the callee's
  // first step, with room for the frame and its two Numbers above it.
  CallFusion& c = *fusion;
  std::uint32_t entryPc = 0;
  bool entryRuns = false;
  if (code[f.codeStart] == LOAD_LOCAL) {
    if (!c.entryCompare) {
      const CallFusion& g = fusions[f.codeStart % CALL_FUSION_SLOTS];
      if (g.epoch == epoch && g.pc == f.codeStart && g.operation == COMPARE_OP && !g.pushBool && g.aParam == 0u &&
          g.bParam == CallFusion::NO_PARAM) {
        c.entryB = g.b;
        c.entrySteps = g.steps;
        c.entryLastOpcode = g.lastOpcode;
        for (unsigned o = 0; o < 3u; ++o) c.pcByOrder[o] = g.pcByOrder[o];
        c.entryCompare = true;
      }
    }
    if (c.entryCompare && argumentType == RUNTIME_VARIABLE_TYPE_INT && budget - f.steps >= c.entrySteps &&
        st.wordCapacity - used >= 2u * locals + 8u + 2u * NUMBER_WORDS &&
        static_cast<std::uint64_t>(n) + 6u + locals < st.entryCapacity && c.entryB[0] == RUNTIME_VARIABLE_TYPE_INT) {
      const std::int32_t x = readInt(argument);
      const std::int32_t y = readInt(c.entryB);
      entryPc = x < y ? c.pcByOrder[0] : (x == y ? c.pcByOrder[1] : c.pcByOrder[2]);
      entryRuns = true;
      // Where the jump leads to a return of the argument or of a Number
      // constant (the step limit not reached before the return), the whole
      // call runs here: the frame it would make and take down again (it
      // would hold no Local Refs) is left out, and the Number lies where the
      // callee would have lain.
      if (budget - f.steps - c.entrySteps != 0 && st.codeSize - entryPc > 2u && code[entryPc + 2] == RETURN) {
        const word_t* result = nullptr;
        if (code[entryPc] == LOAD_LOCAL && code[entryPc + 1] == 0) {
          result = argument;
        } else if (code[entryPc] == LOAD_CONSTANT) {
          const std::uint32_t k = static_cast<std::uint32_t>(code[entryPc + 1]);
          if (k < st.constantCount) {
            const std::uint32_t e = static_cast<std::uint32_t>(st.constants[k]);
            if (e < st.heapEntries && isNumberCode(st.heapTypes[e])) result = st.heapWords + st.heapFirst[e];
          }
        }
        if (result != nullptr) {
          f.callee->givenArgumentCount = 1;
          st.framesChanged = true;
          budget -= f.steps + c.entrySteps + 1u;
          types[n] = static_cast<std::uint8_t>(result[0]);
          first[n] = static_cast<std::int32_t>(used);
          // (The argument lies two words on: the copy reads before it writes.)
          copyNumber(words + used, result);
          ++n;
          used += NUMBER_WORDS;
          pc = f.returnPc;
          op = RETURN;
          VK_CS_NEXT_AFTER_RETURN();
        }
      }
    }
  }
  // The function, its link frame and the argument, as the loads push them.
  words[used] = f.handle;
  types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_FUN);
  first[n] = static_cast<std::int32_t>(used);
  words[used + 1u] = static_cast<word_t>(static_cast<std::int32_t>(link));
  types[n + 1u] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_LINK_FRAME);
  first[n + 1u] = static_cast<std::int32_t>(used + 1u);
  types[n + 2u] = argumentType;
  first[n + 2u] = static_cast<std::int32_t>(used + 2u);
  // The frame, as the call makes it.
  const std::uint32_t base = n + 1u;
  n += 3u;
  used += 2u + NUMBER_WORDS;
  f.callee->givenArgumentCount = 1;
  frameBases_.push_back(static_cast<std::int32_t>(base));
  pushFrameRest(words, types, first, n, used, f.locals, f.returnPc);
  frameBase = base;
  st.framesChanged = true;
  pc = f.codeStart;
  budget -= f.steps;
  currentOpcode_ = CALL_FUNCTION;
  if (entryRuns) {
    pc = entryPc;
    budget -= c.entrySteps;
    currentOpcode_ = c.entryLastOpcode;
    // A call found earlier where the jump leads (the next call of a
    // function that calls itself twice) runs on at once.
    VK_CS_RUN_ON_INTO_FUSED_CALL();
    VK_CS_FETCH();
  }
  // (The start lies inside the code.)
  op = code[pc];
  if (op == LOAD_LOCAL) goto C_LOAD_LOCAL;
  VK_CS_FETCH();
}
single:
  if (op == LOAD_CONSTANT) goto constantLoad;
  if (op == LOAD_GLOBAL) goto globalLoad;
  goto localLoad;
#define VK_STEP(name) C_##name:
#define VK_STEP_NEED(length) VK_CS_NEED(length)
#define VK_STEP_NEXT() VK_CS_NEXT()
#define VK_STEP_NEXT_EXPECTING(expected) VK_CS_NEXT_EXPECTING(expected)
#define VK_STEP_HELD(name) st.name
// The loop runs inside a frame, and hands a jump back to the caller's loop.
#define VK_STEP_FRAMED true
#define VK_STEP_FORWARD_ONLY true
#define VK_STEP_ARITHMETIC_FIRST goto arithmeticReturn;
#define VK_STEP_ARITHMETIC_SINGLE arithmeticSingle
#include "ThreadSharedSteps.inc"
#undef VK_STEP_ARITHMETIC_FIRST
#undef VK_STEP_ARITHMETIC_SINGLE
#undef VK_STEP
#undef VK_STEP_NEED
#undef VK_STEP_NEXT
#undef VK_STEP_NEXT_EXPECTING
#undef VK_STEP_HELD
#undef VK_STEP_FRAMED
#undef VK_STEP_FORWARD_ONLY
arithmeticReturn: {
  // An Int addition, subtraction or multiplication whose result the return
  // after it gives back (the step limit not reached between them) runs with
  // the return as one step: the result goes straight to where the callee
  // lay, with the left operand's recorded type, as the two steps leave it.
  if (op > BINARY_MUL || n < 3u || !st.scratchFits || budget == 0 || st.codeSize - pc < 2u ||
      code[pc + 1] != RETURN || !isNumberCode(types[n - 2u]) || !isNumberCode(types[n - 1u])) {
    goto arithmeticSingle;
  }
  const word_t* l = words + first[n - 2u];
  const word_t* r = words + first[n - 1u];
  if (((l[0] ^ RUNTIME_VARIABLE_TYPE_INT) | (r[0] ^ RUNTIME_VARIABLE_TYPE_INT)) != 0) goto arithmeticSingle;
  // The return's checks, with the result on top (n - 1 entries).
  const std::uint32_t retIndex = n - 3u;
  if (frameBase < 1u || frameBase >= n - 1u || types[frameBase - 1u] != RUNTIME_VARIABLE_TYPE_FUN ||
      !isNumberCode(types[retIndex]) || !isIntNumber(words + first[retIndex])) {
    goto arithmeticSingle;
  }
  const std::uint32_t x = static_cast<std::uint32_t>(readInt(l));
  const std::uint32_t y = static_cast<std::uint32_t>(readInt(r));
  const std::uint32_t v = op == BINARY_ADD ? x + y : (op == BINARY_SUB ? x - y : x * y);
  const std::uint8_t recorded = types[n - 2u];
  const std::int32_t target = readInt(words + first[retIndex]);
  currentOpcode_ = op;
  --budget;
  op = RETURN;
  releaseFrameLocalRefs(words, types, first, frameBase, retIndex);
  const std::uint32_t calleeIndex = frameBase - 1u;
  const std::uint32_t to = static_cast<std::uint32_t>(first[calleeIndex]);
  writeInt(words + to, static_cast<std::int32_t>(v));
  types[calleeIndex] = recorded;
  n = calleeIndex + 1u;
  used = to + NUMBER_WORDS;
  pc = static_cast<std::uint32_t>(target);
  goto returned;
}
C_CALL_FUNCTION: {
  VK_CS_NEED(3);
  const std::int32_t npos = code[pc + 1];
  if (code[pc + 2] != 0 || npos < 0) goto leave;
  const std::int64_t link = static_cast<std::int64_t>(n) - npos - 1;
  if (link < 1 || types[link - 1] != RUNTIME_VARIABLE_TYPE_FUN) goto leave;
  const std::uint32_t handle = words[first[link - 1]];
  if (handle != st.calledHandle || st.calledHandle == 0) {
    st.calledHandle = handle;
    st.called = fun_def::fromHandle(handle);
  }
  fun_def* callee = st.called;
  if (callee == nullptr) goto leave;
  if (handle != fitHandle || npos != fitArguments) {
    const std::int32_t required = callee->requiredArgumentCount;
    const std::int32_t optional = callee->optionalArgumentCount;
    if (required < 0 || optional < 0 || callee->localVariableCount < 0 || npos < required + optional ||
        (npos > required + optional && !callee->acceptsExtraArguments) ||
        static_cast<std::uint32_t>(callee->codeStart) >= st.codeSize) {
      goto leave;
    }
    fitHandle = handle;
    fitArguments = npos;
  }
  const std::uint32_t locals = static_cast<std::uint32_t>(callee->localVariableCount);
  if (static_cast<std::uint64_t>(st.wordCapacity - used) < 2ull * locals + NUMBER_WORDS ||
      static_cast<std::uint64_t>(n) + locals + 1u >= st.entryCapacity || frameBases_.size() == frameBases_.capacity()) {
    goto leave;
  }
  callee->givenArgumentCount = npos;
  frameBases_.push_back(static_cast<std::int32_t>(link));
  pushFrameRest(words, types, first, n, used, locals, pc + 3u);
  frameBase = static_cast<std::uint32_t>(link);
  st.framesChanged = true;
  pc = static_cast<std::uint32_t>(callee->codeStart);
  VK_CS_NEXT();
}
C_RETURN: {
  if (frameBase < 1u || frameBase >= n) goto leave;
  const std::uint32_t calleeIndex = frameBase - 1u;
  if (types[calleeIndex] != RUNTIME_VARIABLE_TYPE_FUN || n < calleeIndex + 2u) goto leave;
  const std::uint32_t top = n - 1u;
  if (types[top] >= RUNTIME_VARIABLE_TYPE_STACK_REF && types[top] <= RUNTIME_VARIABLE_TYPE_VOID_REF) goto leave;
  const std::uint32_t retIndex = n - 2u;
  if (!isNumberCode(types[retIndex]) || !isIntNumber(words + first[retIndex])) goto leave;
  const std::int32_t target = readInt(words + first[retIndex]);
  releaseFrameLocalRefs(words, types, first, frameBase, retIndex);
  moveResultDown(words, types, first, n, used, calleeIndex);
  pc = static_cast<std::uint32_t>(target);
  goto returned;
}
returned: {
  // The frame is gone from the stack (its result where the callee lay, pc
  // its return address): it leaves the frames.
  frameBases_.pop_back();
  st.framesChanged = true;
  if (frameBases_.empty()) {
    // Back outside every frame: the caller's loop goes on.
    st.framed = false;
    frameBase = 0u;
    currentOpcode_ = op;
    if (budget == 0) {
      st.stepLimit = true;
    } else {
      --budget;
    }
    goto leave;
  }
  frameBase = static_cast<std::uint32_t>(frameBases_.back());
  VK_CS_NEXT_AFTER_RETURN();
}

#define VK_CS_OTHER_LABEL(name) C_##name:
  VK_GENERAL_OPCODES(VK_CS_OTHER_LABEL)
#undef VK_CS_OTHER_LABEL
C_LOAD_LOCAL_DEREF:
C_LOAD_GLOBAL_AS_POINTER:
C_STORE_LOCAL_DEREF:
C_SUBSCRIPT:
C_DEREF_POINTER:
C_STORE_TO_POINTER:
leave:
  st.pc = pc;
  st.n = n;
  st.used = used;
  st.budget = budget;
  st.frameBase = frameBase;
  st.localEntries = locals_.entries_;
  // Every step run counted one off the budget, the last one also where it
  // reached the limit.
  st.steps = budgetAtStart - budget + (st.stepLimit ? 1u : 0u);
#undef VK_CS_FETCH
#undef VK_CS_NEXT
#undef VK_CS_NEED
#undef VK_CS_NEXT_EXPECTING
#undef VK_CS_NEXT_AFTER_RETURN
#undef VK_CS_COUNT_STEP
#undef VK_CS_RUN_ON_INTO_FUSED_CALL
}

void Thread::runCommonSteps() {
  // An instruction the loop would leave at once (a call, a return, any
  // other general one, or none at all) returns before the loop reads its
  // state: the loop would change nothing.
  {
    const std::uint32_t at = static_cast<std::uint32_t>(programCounter_);
    if (at >= static_cast<std::uint32_t>(code_->size())) return;
    const std::uint32_t first = static_cast<std::uint32_t>(code_->data()[at]);
    if (first >= static_cast<std::uint32_t>(OPCODE_COUNT) || LEFT_TO_EXECUTE[first]) return;
    // So does a load of a value that is neither a number nor a function,
    // and an operator or store on something else than numbers on top (a
    // string, a list): cheap tests here spare the loop's set-up.
    const std::uint32_t entries = stack_.entries_;
    const auto numberOnTop = [&](std::uint32_t depth) {
      return entries > depth && isNumberCode(stack_.types_[entries - 1 - depth]);
    };
    switch (first) {
      case LOAD_CONSTANT:
      case LOAD_GLOBAL: {
        if (code_->size() - at < 2) return;
        const std::vector<std::int32_t>& table =
            first == LOAD_CONSTANT ? program_->constantEntries() : program_->getGlobalEntries();
        const std::uint32_t k = static_cast<std::uint32_t>(code_->data()[at + 1]);
        if (k >= table.size()) return;
        const ValueStack& heap = program_->heapStorage();
        const std::uint32_t e = static_cast<std::uint32_t>(table[k]);
        if (e >= heap.entries_) return;
        const std::uint32_t type = heap.types_[e];
        if (!isNumberCode(type) && !(first == LOAD_GLOBAL && type == RUNTIME_VARIABLE_TYPE_FUN)) {
          // A global string that may start a string group.
          if (first != LOAD_GLOBAL || !isStringCode(type) || code_->size() - at < 7) return;
          const std::int32_t third = code_->data()[at + 4];
          if (third != BINARY_ADD && third != COMPARE_OP) return;
        }
        break;
      }
      case STORE_GLOBAL:
      case STORE_LOCAL:
        if (!numberOnTop(0)) return;
        break;
      case COMPARE_OP:
      case BINARY_ADD:
      case BINARY_SUB:
      case BINARY_MUL:
      case BINARY_DIV:
      case BINARY_MOD:
        if (!numberOnTop(0) || !numberOnTop(1)) return;
        break;
      default:
        break;
    }
  }
  // One label per opcode, in opcode order.
#define VK_LABEL_ADDRESS(name, length) &&L_##name,
  static void* const dispatch[OPCODE_COUNT] = {VK_OPCODE_TABLE(VK_LABEL_ADDRESS)};
#undef VK_LABEL_ADDRESS

  const std::int32_t* const code = code_->data();
  const std::uint32_t codeSize = static_cast<std::uint32_t>(code_->size());

  // Nothing here moves the heap, changes its entries or changes the
  // program's tables (a store through a pointer overwrites a number in
  // place): their state is read once. Calls and returns of script functions change the frames and
  // give back locals; they update the frame base and the locals' count
  // held here.
  ValueStack& heap = program_->heapStorage();
  word_t* const heapWords = heap.words_.get();
  const std::uint8_t* const heapTypes = heap.types_.get();
  const std::int32_t* const heapFirst = heap.dataIdx_.get();
  const std::uint32_t heapEntries = heap.entries_;
  // Value pointers into the heap (a global and the elements of a global
  // list) are made and followed here; pointers into any other storage are
  // left to the general handlers.
  const StorageArea& heapArea = heap.storageArea();
  const std::uint32_t heapAreaHandle = heapArea.handle();
  const std::size_t heapAreaWords = heapArea.base() == heapWords ? heapArea.words() : 0;
  // The binary operators copy their right operand to the top of this stack
  // while they compute; where the copy would not fit as it is, the general
  // handler grows the stack or refuses.
  ValueStack& scratch = program_->getHeap();
  const bool scratchFits = &scratch != &stack_ && scratch.fitsWithoutGrowth(NUMBER_WORDS, 1);
  const bool stringScratchFits = &scratch != &stack_ && scratch.fitsWithoutGrowth(string_val::WORDS, 1);
  const ConstantStringTable* const ownStrings = stack_.constantStrings();
  const bool heapPointers = &scratch == &heap && heapAreaHandle != 0 && heapAreaWords != 0;
  const std::vector<std::int32_t>& constantTable = program_->constantEntries();
  const std::int32_t* const constants = constantTable.data();
  const std::uint32_t constantCount = static_cast<std::uint32_t>(constantTable.size());
  const std::vector<std::int32_t>& globalTable = program_->getGlobalEntries();
  const std::int32_t* const globals = globalTable.data();
  const std::uint32_t globalCount = static_cast<std::uint32_t>(globalTable.size());
  const std::uint32_t globalSlots = static_cast<std::uint32_t>(program_->globalSlotCount());
  word_t* const localWords = locals_.words_.get();
  const std::uint8_t* const localTypes = locals_.types_.get();
  const std::int32_t* const localFirst = locals_.dataIdx_.get();
  std::uint32_t localEntries = locals_.entries_;
  bool framed = !frameBases_.empty();
  std::uint32_t frameBase = framed ? static_cast<std::uint32_t>(frameBases_.back()) : 0u;

  // The thread stack, written back when the loop ends.
  ValueStack& s = stack_;
  word_t* const words = s.words_.get();
  std::uint8_t* const types = s.types_.get();
  std::int32_t* const first = s.dataIdx_.get();
  const std::uint32_t wordCapacity = s.dataCapacity_;
  const std::uint32_t entryCapacity = s.entryCapacity_;
  std::uint32_t n = s.entries_;
  std::uint32_t used = s.dataSize_;

  // Steps left before the step limit (inside a critical section, the
  // section's own).
  const std::uint32_t limit = inCriticalSection_ ? MAX_CRITICAL_STEPS_PER_CYCLE : MAX_STEPS_PER_CYCLE;
  std::uint32_t budget = limit - instructionsThisCycle_;
  std::uint32_t pc = static_cast<std::uint32_t>(programCounter_);
  std::int32_t op = -1;
  // The Number a load pushes and the load's length.
  const word_t* a = nullptr;
  std::uint32_t length = 0;
  StepGroup* group = nullptr;
  // Instructions fetched outside groups: a group writes only the heap and
  // the locals, so while this count stays, the thread stack does too.
  std::uint64_t fetched = 0;
  // A new epoch voids the groups found before: at every call, and at
  // every call and return inside the loop after a group through a local
  // was found (such a group names its frame's stack slot).
  const auto newEpoch = [this]() -> std::uint32_t {
    if (++stepGroupEpoch_ == StepGroup::SPECIAL_EPOCHS) {
      stepGroups_.fill(StepGroup{});
      stepGroupEpoch_ = 1;
    }
    return stepGroupEpoch_;
  };
  std::uint32_t epoch = newEpoch();
  // The fused steps of runCallSteps hold for this call (nothing here moves
  // the heap or changes the code, the program's tables or its functions).
  if (++callFusionEpoch_ == 0) {
    callFusions_->fill(CallFusion{});
    callFusionEpoch_ = 1;
  }
  // Some group through a local was found in the current epoch (else a
  // call or return need not start another).
  bool groupsFound = false;
  std::uint32_t calledHandle = 0;
  fun_def* called = nullptr;

  // The index into the locals of a variable of the current frame (depth 0)
  // that already refers there, for LOAD_LOCAL_DEREF and STORE_LOCAL_DEREF
  // at `at`; localEntries where the handler would refuse or first assign.
  const auto localIndex = [&](std::uint32_t at) __attribute__((always_inline)) -> std::uint32_t {
    if (codeSize - at < 3u) return localEntries;
    const std::int32_t k = code[at + 2];
    if (code[at + 1] != 0 || !framed || frameBase >= n || k < 0) return localEntries;
    const std::uint64_t slot = static_cast<std::uint64_t>(frameBase) + 1u + static_cast<std::uint32_t>(k);
    // A reference of any recorded code (the first assignment turns a Void
    // Ref's words into a Local Ref and leaves its recorded code).
    if (slot >= n || types[slot] < RUNTIME_VARIABLE_TYPE_STACK_REF || types[slot] > RUNTIME_VARIABLE_TYPE_VOID_REF) {
      return localEntries;
    }
    const word_t* ref = words + first[slot];
    if (referenceCode(ref) != RUNTIME_VARIABLE_TYPE_LOCAL_REF) return localEntries;
    return referenceIndex(ref);
  };
  // The Number a load instruction at `at` (inside the code) pushes, as its
  // handler finds it, with the instruction's length; null where the handler
  // would refuse, or push something else.
  const auto numberSource = [&](std::uint32_t at, std::uint32_t& length) __attribute__((always_inline)) -> const word_t* {
    switch (code[at]) {
      case LOAD_CONSTANT: {
        length = 2;
        if (codeSize - at < 2u) return nullptr;
        const std::uint32_t k = static_cast<std::uint32_t>(code[at + 1]);
        if (k >= constantCount) return nullptr;
        const std::uint32_t e = static_cast<std::uint32_t>(constants[k]);
        if (e >= heapEntries || !isNumberCode(heapTypes[e])) return nullptr;
        return heapWords + heapFirst[e];
      }
      case LOAD_GLOBAL: {
        length = 2;
        if (codeSize - at < 2u) return nullptr;
        const std::uint32_t g = static_cast<std::uint32_t>(code[at + 1]);
        if (g >= globalCount) return nullptr;
        const std::uint32_t e = static_cast<std::uint32_t>(globals[g]);
        if (e >= heapEntries || !isNumberCode(heapTypes[e])) return nullptr;
        return heapWords + heapFirst[e];
      }
      case LOAD_LOCAL: {
        length = 2;
        if (codeSize - at < 2u) return nullptr;
        const std::int32_t k = code[at + 1];
        if (!framed || k < 0) return nullptr;
        const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + static_cast<std::uint32_t>(k);
        if (e >= n || !isNumberCode(types[e])) return nullptr;
        return words + first[e];
      }
      case LOAD_LOCAL_DEREF: {
        length = 3;
        const std::uint32_t index = localIndex(at);
        if (index >= localEntries || !isNumberCode(localTypes[index])) return nullptr;
        return localWords + localFirst[index];
      }
      default:
        length = 1;
        return nullptr;
    }
  };
  // The Number a store instruction at `at` (inside the code) overwrites
  // with the top entry, as its handler finds it (the top entry itself is
  // not checked), with the instruction's length; null where the handler
  // would refuse or do something else.
  const auto numberTarget = [&](std::uint32_t at, std::uint32_t& length) __attribute__((always_inline)) -> word_t* {
    switch (code[at]) {
      case STORE_GLOBAL: {
        length = 2;
        if (codeSize - at < 2u) return nullptr;
        const std::uint32_t g = static_cast<std::uint32_t>(code[at + 1]);
        if (g >= globalSlots || g >= globalCount) return nullptr;
        const std::uint32_t e = static_cast<std::uint32_t>(globals[g]);
        if (e >= heapEntries || !isNumberCode(heapTypes[e])) return nullptr;
        return heapWords + heapFirst[e];
      }
      case STORE_LOCAL: {
        length = 2;
        if (codeSize - at < 2u) return nullptr;
        const std::int32_t k = code[at + 1];
        if (!framed || k < 0) return nullptr;
        const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + static_cast<std::uint32_t>(k);
        // (In a fused store the result is not pushed: e == n would be the
        // result itself, which is left to the single store.)
        if (e >= n || !isNumberCode(types[e])) return nullptr;
        return words + first[e];
      }
      case STORE_LOCAL_DEREF: {
        length = 3;
        const std::uint32_t index = localIndex(at);
        if (index >= localEntries || !isNumberCode(localTypes[index])) return nullptr;
        return localWords + localFirst[index];
      }
      default:
        length = 1;
        return nullptr;
    }
  };

  // The instruction at `at` is a load and a comparison or arithmetic
  // follows it: only then can a load before it start a group (a glance at
  // the opcodes, before the load's operand is looked up).
  const auto operatorAfterLoad = [&](std::uint32_t at) __attribute__((always_inline)) -> bool {
    if (at >= codeSize) return false;
    const std::int32_t second = code[at];
    std::uint32_t after;
    if (second == LOAD_CONSTANT || second == LOAD_GLOBAL || second == LOAD_LOCAL) {
      after = at + 2u;
    } else if (second == LOAD_LOCAL_DEREF) {
      after = at + 3u;
    } else {
      return false;
    }
    if (after >= codeSize) return false;
    const std::int32_t third = code[after];
    return third == COMPARE_OP || (third >= BINARY_ADD && third <= BINARY_MOD);
  };

  // Where a group's operand or target at `at` (an instruction already
  // found to give or take a Number) lies for the rest of this call: in the
  // heap (slot kept at NO_SLOT, parameter at NO_PARAM), in the locals
  // through a Local Ref (its stack slot and index into the locals), or in
  // the current frame's parameter k (the entry is found again at every run:
  // it moves with the frame).
  const auto locateOperand = [&](std::uint32_t at, std::uint32_t& slot, std::uint32_t& index,
                                 std::uint32_t& param) __attribute__((always_inline)) {
    slot = StepGroup::NO_SLOT;
    index = 0;
    param = StepGroup::NO_PARAM;
    switch (code[at]) {
      case LOAD_LOCAL_DEREF:
      case STORE_LOCAL_DEREF:
        slot = frameBase + 1u + static_cast<std::uint32_t>(code[at + 2]);
        index = referenceIndex(words + first[slot]);
        break;
      case LOAD_LOCAL:
      case STORE_LOCAL:
        param = static_cast<std::uint32_t>(code[at + 1]);
        break;
      default:
        break;
    }
  };

// A push of one Number needs its words and one entry without growth (the
// entry index grows when one more entry would fill it).
#define VK_ROOM_FOR_NUMBER() (wordCapacity - used >= NUMBER_WORDS && n + 1u < entryCapacity)
// The program counter inside the code and the opcode in the table; each
// handler checks that its whole instruction lies inside the code.
#define VK_FETCH()                                                                         \
  do {                                                                                     \
    ++fetched;                                                                             \
    if (pc >= codeSize) goto leave;                                                        \
    op = code[pc];                                                                         \
    if (static_cast<std::uint32_t>(op) >= static_cast<std::uint32_t>(OPCODE_COUNT)) goto leave; \
    goto* dispatch[op];                                                                    \
  } while (0)
// account() after a common instruction: time left and no thread start
// (neither changes here), so only the step limit can end the slice.
#define VK_NEXT()                     \
  do {                                \
    currentOpcode_ = op;              \
    if (budget == 0) goto stepLimit;  \
    --budget;                         \
    VK_FETCH();                       \
  } while (0)
// A list group that starts at pc, found, run and remembered out of the
// loop (findListGroup); where there is none, the instruction runs on.
#define VK_LIST_GROUP()                                                                               \
  do {                                                                                                \
    if (findListGroup(pc, budget, wordCapacity - used >= 2u * NUMBER_WORDS && n + 2u < entryCapacity, \
                      wordCapacity - used >= 3u * NUMBER_WORDS && n + 3u < entryCapacity, epoch)) {   \
      const StepGroup& found = stepGroups_[pc % STEP_GROUP_SLOTS];                                    \
      currentOpcode_ = found.lastOpcode;                                                              \
      budget -= found.steps;                                                                          \
      pc = found.next;                                                                                \
      VK_FETCH();                                                                                     \
    }                                                                                                 \
  } while (0)
#define VK_NEED(length) \
  if (codeSize - pc < (length)) goto leave

  VK_FETCH();

L_LOAD_CONSTANT:
  group = &stepGroups_[pc % STEP_GROUP_SLOTS];
  if ((group->epoch == epoch || group->epoch == ~epoch) && group->pc == pc) goto runGroup;
constantLoad: {
  VK_NEED(2);
  const std::uint32_t k = static_cast<std::uint32_t>(code[pc + 1]);
  if (k >= constantCount) goto leave;
  const std::uint32_t e = static_cast<std::uint32_t>(constants[k]);
  if (e >= heapEntries || !isNumberCode(heapTypes[e])) goto leave;
  a = heapWords + heapFirst[e];
  length = 2;
  goto load;
}
L_LOAD_GLOBAL:
  group = &stepGroups_[pc % STEP_GROUP_SLOTS];
  if ((group->epoch == epoch || group->epoch == ~epoch) && group->pc == pc) goto runGroup;
globalLoad: {
  VK_NEED(2);
  const std::uint32_t g = static_cast<std::uint32_t>(code[pc + 1]);
  if (g >= globalCount) goto leave;
  const std::uint32_t e = static_cast<std::uint32_t>(globals[g]);
  if (e >= heapEntries) goto leave;
  if (heapTypes[e] == RUNTIME_VARIABLE_TYPE_FUN) {
    // A function about to be called: its one handle word.
    if (used == wordCapacity || n + 1u >= entryCapacity) goto leave;
    words[used] = heapWords[heapFirst[e]];
    types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_FUN);
    first[n] = static_cast<std::int32_t>(used);
    ++n;
    used += 1u;
    pc += 2;
    VK_NEXT();
  }
  if (!isNumberCode(heapTypes[e])) {
    if (isStringCode(heapTypes[e])) goto stringGroup;
    goto leave;
  }
  a = heapWords + heapFirst[e];
  length = 2;
  // global op list[index] stored to a global (see findListGroup).
  if (codeSize - pc >= 11u && code[pc + 2] == LOAD_GLOBAL_AS_POINTER) VK_LIST_GROUP();
  goto load;
stringGroup:
  // The two loads would push two strings without growth, and the step
  // limit cannot fall among the group's four steps.
  if (budget < 4u || codeSize - pc < 7u || wordCapacity - used < 2u * string_val::WORDS ||
      n + 2u >= entryCapacity) {
    goto leave;
  }
  {
    word_t* const left = heapWords + heapFirst[e];
    // The right operand: a string constant or global.
    const std::int32_t rightOp = code[pc + 2];
    if (rightOp != LOAD_CONSTANT && rightOp != LOAD_GLOBAL) goto leave;
    const std::uint32_t r = static_cast<std::uint32_t>(code[pc + 3]);
    const std::int32_t* const table = rightOp == LOAD_CONSTANT ? constants : globals;
    if (r >= (rightOp == LOAD_CONSTANT ? constantCount : globalCount)) goto leave;
    const std::uint32_t re = static_cast<std::uint32_t>(table[r]);
    if (re >= heapEntries || !isStringCode(heapTypes[re])) goto leave;
    const word_t* const right = heapWords + heapFirst[re];
    std::string_view rightText;
    if (!stringText(right, ownStrings, rightText)) goto leave;
    if (code[pc + 4] == BINARY_ADD) {
      // left + right stored back to the same global: a variable string on
      // the left (a constant one is first copied as a new variable string),
      // the right operand's scratch copy fits, and the text fits.
      if (code[pc + 5] != STORE_GLOBAL || code[pc + 6] != code[pc + 1] || g >= globalSlots) goto leave;
      if (static_cast<std::int32_t>(left[0]) != string_val::VARIABLE_INDEX || !stringScratchFits) goto leave;
      const std::size_t current = strnlen(reinterpret_cast<const char*>(left + 1), string_val::BUFFER_SIZE);
      if (rightText.size() > string_val::MAX_LENGTH - current) goto leave;
      string_val(left).appendText(rightText);
      currentOpcode_ = STORE_GLOBAL;
      pc += 7u;
      budget -= 4u;
      VK_FETCH();
    }
    // left op right and the jump that takes the result.
    if (codeSize - pc < 8u || static_cast<std::uint32_t>(code[pc + 5]) > 5u) goto leave;
    const std::uint32_t pcJump = pc + 6u;
    const std::int32_t jump = code[pcJump];
    if (jump != JUMP_IF_FALSE && jump != JUMP_IF_TRUE) goto leave;
    std::string_view leftText;
    if (!stringText(left, ownStrings, leftText)) goto leave;
    const int c = leftText.compare(rightText);
    const unsigned order = c < 0 ? 0u : (c == 0 ? 1u : 2u);
    const bool result = ((INT_ORDER_MASKS[code[pc + 5]] >> order) & 1u) != 0;
    currentOpcode_ = jump;
    pc = result == (jump == JUMP_IF_TRUE) ? pcJump + static_cast<std::uint32_t>(code[pcJump + 1]) : pcJump + 2u;
    budget -= 4u;
    VK_FETCH();
  }
}
L_LOAD_LOCAL_DEREF:
L_LOAD_LOCAL:
  group = &stepGroups_[pc % STEP_GROUP_SLOTS];
  if ((group->epoch == epoch || group->epoch == ~epoch) && group->pc == pc) goto runGroup;
localLoad:
  a = numberSource(pc, length);
  if (a == nullptr) goto leave;
load: {
  if (!VK_ROOM_FOR_NUMBER()) goto leave;
  // Two loads of numbers and the operator that takes them (and the jump or
  // store that takes its result) in one go, when every one of them would
  // run here and the step limit cannot fall among them: the same results in
  // the same places, without the pushes and pops in between.
  if (budget >= 4u && wordCapacity - used >= 2u * NUMBER_WORDS && n + 2u < entryCapacity &&
      operatorAfterLoad(pc + length)) {
    std::uint32_t lengthB = 0;
    const std::uint32_t pcB = pc + length;
    const word_t* b = pcB < codeSize ? numberSource(pcB, lengthB) : nullptr;
    const std::uint32_t pcOp = pcB + lengthB;
    // The copies are recorded under their tags; both must be Numbers then.
    if (b != nullptr && pcOp < codeSize && isNumberCode(static_cast<std::uint8_t>(a[0])) &&
        isNumberCode(static_cast<std::uint8_t>(b[0]))) {
      const std::int32_t third = code[pcOp];
      if (third == COMPARE_OP && codeSize - pcOp >= 2u && static_cast<std::uint32_t>(code[pcOp + 1]) <= 5u) {
        const bool result = compareNumberWords(a, b, code[pcOp + 1], COMPARE_NUMBER_TOLERANCE);
        const std::uint32_t pcJump = pcOp + 2u;
        if (pcJump < codeSize && (code[pcJump] == JUMP_IF_FALSE || code[pcJump] == JUMP_IF_TRUE) &&
            codeSize - pcJump >= 2u) {
          {
            std::uint32_t slots[3], indices[3], params[3];
            locateOperand(pc, slots[0], indices[0], params[0]);
            locateOperand(pcB, slots[1], indices[1], params[1]);
            StepGroup& g = stepGroups_[pc % STEP_GROUP_SLOTS];
            g.setOperands(slots, indices, params, false, false);
            g.epoch = g.special ? ~epoch : epoch;
            groupsFound = groupsFound || g.throughLocals;
            g.pc = pc;
            g.a = a;
            g.b = b;
            g.target = nullptr;
            const std::uint32_t notTaken = pcJump + 2u;
            const std::uint32_t taken = pcJump + static_cast<std::uint32_t>(code[pcJump + 1]);
            const bool jumpWhenTrue = code[pcJump] == JUMP_IF_TRUE;
            g.next = notTaken;
            g.operation = code[pcOp + 1];
            g.lastOpcode = code[pcJump];
            g.steps = 4;
            g.compare = true;
            g.pcIfTrue = jumpWhenTrue ? taken : notTaken;
            g.pcIfFalse = jumpWhenTrue ? notTaken : taken;
            const std::uint8_t intOrderMask = INT_ORDER_MASKS[code[pcOp + 1]];
            for (unsigned order = 0; order < 3u; ++order) {
              g.pcByOrder[order] = ((intOrderMask >> order) & 1u) != 0 ? g.pcIfTrue : g.pcIfFalse;
            }
          }
          currentOpcode_ = code[pcJump];
          pc = (result == (code[pcJump] == JUMP_IF_TRUE)) ? pcJump + static_cast<std::uint32_t>(code[pcJump + 1])
                                                           : pcJump + 2u;
          budget -= 4u;
          VK_FETCH();
        }
        types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_BOOL);
        first[n] = static_cast<std::int32_t>(used);
        writeBool(words + used, result);
        ++n;
        used += 1u;
        currentOpcode_ = COMPARE_OP;
        pc = pcJump;
        budget -= 3u;
        VK_FETCH();
      }
      if (third >= BINARY_ADD && third <= BINARY_MOD && scratchFits) {
        word_t result[NUMBER_WORDS];
        copyNumber(result, a);
        switch (third) {
          case BINARY_ADD: arithmetic<Arith::Add>(result, b); break;
          case BINARY_SUB: arithmetic<Arith::Subtract>(result, b); break;
          case BINARY_MUL: arithmetic<Arith::Multiply>(result, b); break;
          case BINARY_DIV: arithmetic<Arith::Divide>(result, b); break;
          default: arithmetic<Arith::Modulo>(result, b); break;
        }
        // The result's entry keeps the code its left operand was pushed
        // under.
        const std::uint8_t recorded = static_cast<std::uint8_t>(a[0]);
        const std::uint32_t pcStore = pcOp + 1u;
        std::uint32_t lengthStore = 0;
        word_t* target = pcStore < codeSize ? numberTarget(pcStore, lengthStore) : nullptr;
        std::uint32_t slots[3], indices[3], params[3];
        locateOperand(pc, slots[0], indices[0], params[0]);
        locateOperand(pcB, slots[1], indices[1], params[1]);
        if (target != nullptr) {
          locateOperand(pcStore, slots[2], indices[2], params[2]);
          {
            StepGroup& g = stepGroups_[pc % STEP_GROUP_SLOTS];
            g.setOperands(slots, indices, params, true, false);
            g.epoch = g.special ? ~epoch : epoch;
            groupsFound = groupsFound || g.throughLocals;
            g.pc = pc;
            g.a = a;
            g.b = b;
            g.target = target;
            g.operation = third;
            g.compare = false;
            // A jump back after the store belongs to the group.
            const std::uint32_t after = pcStore + lengthStore;
            if (after < codeSize && code[after] == JUMP_ABSOLUTE && codeSize - after >= 2u &&
                static_cast<std::uint32_t>(code[after + 1]) < codeSize) {
              g.next = static_cast<std::uint32_t>(code[after + 1]);
              g.steps = 5;
              g.lastOpcode = JUMP_ABSOLUTE;
            } else {
              g.next = after;
              g.steps = 4;
              g.lastOpcode = code[pcStore];
            }
          }
          copyNumber(target, result);
          currentOpcode_ = code[pcStore];
          pc = pcStore + lengthStore;
          budget -= 4u;
          VK_FETCH();
        }
        {
          // The result stays on the stack: a group of three steps.
          StepGroup& g = stepGroups_[pc % STEP_GROUP_SLOTS];
          g.setOperands(slots, indices, params, false, true);
          g.epoch = g.special ? ~epoch : epoch;
          groupsFound = groupsFound || g.throughLocals;
          g.pc = pc;
          g.a = a;
          g.b = b;
          g.target = nullptr;
          g.operation = third;
          g.compare = false;
          g.next = pcStore;
          g.steps = 3;
          g.lastOpcode = third;
        }
        copyNumber(words + used, result);
        types[n] = recorded;
        first[n] = static_cast<std::int32_t>(used);
        ++n;
        used += NUMBER_WORDS;
        currentOpcode_ = third;
        pc = pcStore;
        budget -= 3u;
        VK_FETCH();
      }
    }
  }
  copyNumber(words + used, a);
  types[n] = static_cast<std::uint8_t>(a[0]);
  first[n] = static_cast<std::int32_t>(used);
  ++n;
  used += NUMBER_WORDS;
  pc += length;
  VK_NEXT();
}
#define VK_STEP(name) L_##name:
#define VK_STEP_NEED(length) VK_NEED(length)
#define VK_STEP_NEXT() VK_NEXT()
#define VK_STEP_NEXT_EXPECTING(expected) VK_NEXT()
#define VK_STEP_HELD(name) name
#define VK_STEP_FRAMED framed
#define VK_STEP_FORWARD_ONLY false
#include "ThreadSharedSteps.inc"
#undef VK_STEP
#undef VK_STEP_NEED
#undef VK_STEP_NEXT
#undef VK_STEP_NEXT_EXPECTING
#undef VK_STEP_HELD
#undef VK_STEP_FRAMED
#undef VK_STEP_FORWARD_ONLY
L_STORE_LOCAL_DEREF: {
  word_t* target = numberTarget(pc, length);
  if (target == nullptr || !isNumberCode(types[n - 1])) goto leave;
  --n;
  copyNumber(target, words + first[n]);
  used = static_cast<std::uint32_t>(first[n]);
  pc += length;
  VK_NEXT();
}
L_CALL_FUNCTION: {
  // A script function called with positional arguments that fill its
  // parameters (no defaults to push, no names to match): the frame, a Void
  // Ref per local and the return address, then the function's first
  // instruction. Builtins, named or missing arguments, a frame list or a
  // stack that would grow are left to the general handler.
  VK_NEED(3);
  const std::int32_t npos = code[pc + 1];
  if (code[pc + 2] != 0 || npos < 0) goto leave;
  const std::int64_t link = static_cast<std::int64_t>(n) - npos - 1;
  if (link < 1 || types[link - 1] != RUNTIME_VARIABLE_TYPE_FUN) goto leave;
  // The last function called is resolved once per call of the loop
  // (nothing here destroys a function).
  const std::uint32_t handle = words[first[link - 1]];
  if (handle != calledHandle || calledHandle == 0) {
    calledHandle = handle;
    called = fun_def::fromHandle(handle);
  }
  fun_def* callee = called;
  if (callee == nullptr) goto leave;
  const std::int32_t required = callee->requiredArgumentCount;
  const std::int32_t optional = callee->optionalArgumentCount;
  const std::int32_t localCount = callee->localVariableCount;
  if (required < 0 || optional < 0 || localCount < 0 || npos < required + optional ||
      (npos > required + optional && !callee->acceptsExtraArguments)) {
    goto leave;
  }
  const std::uint32_t locals = static_cast<std::uint32_t>(localCount);
  if (static_cast<std::uint64_t>(wordCapacity - used) < 2ull * locals + NUMBER_WORDS ||
      static_cast<std::uint64_t>(n) + locals + 1u >= entryCapacity || frameBases_.size() == frameBases_.capacity() ||
      static_cast<std::uint32_t>(callee->codeStart) >= codeSize) {
    goto leave;
  }
  callee->givenArgumentCount = npos;
  frameBases_.push_back(static_cast<std::int32_t>(link));
  pushFrameRest(words, types, first, n, used, locals, pc + 3u);
  framed = true;
  frameBase = static_cast<std::uint32_t>(link);
  if (groupsFound) {
    epoch = newEpoch();
    groupsFound = false;
  }
  pc = static_cast<std::uint32_t>(callee->codeStart);
  currentOpcode_ = op;
  if (budget == 0) goto stepLimit;
  --budget;
  goto callSteps;
}
L_RETURN: {
  // The return of a script function whose result is not a local's
  // reference: the locals of the frame given back, the result in the
  // callee's place, the frame gone. Anything else is left to the general
  // handler.
  if (!framed || frameBase < 1u || frameBase >= n) goto leave;
  const std::uint32_t calleeIndex = frameBase - 1u;
  if (types[calleeIndex] != RUNTIME_VARIABLE_TYPE_FUN || n < calleeIndex + 2u) goto leave;
  const std::uint32_t top = n - 1u;
  if (types[top] >= RUNTIME_VARIABLE_TYPE_STACK_REF && types[top] <= RUNTIME_VARIABLE_TYPE_VOID_REF) goto leave;
  const std::uint32_t retIndex = n - 2u;
  if (!isNumberCode(types[retIndex]) || !isIntNumber(words + first[retIndex])) goto leave;
  const std::int32_t target = readInt(words + first[retIndex]);
  std::uint32_t localRefs = 0;
  for (std::uint32_t i = calleeIndex; i <= retIndex; ++i) {
    if (types[i] >= RUNTIME_VARIABLE_TYPE_STACK_REF && types[i] <= RUNTIME_VARIABLE_TYPE_VOID_REF &&
        referenceCode(words + first[i]) == RUNTIME_VARIABLE_TYPE_LOCAL_REF) {
      ++localRefs;
    }
  }
  if (localRefs > 0) {
    if (localRefs > locals_.size()) localRefs = locals_.size();
    locals_.pop(localRefs);
    localEntries = locals_.entries_;
  }
  moveResultDown(words, types, first, n, used, calleeIndex);
  frameBases_.pop_back();
  framed = !frameBases_.empty();
  frameBase = framed ? static_cast<std::uint32_t>(frameBases_.back()) : 0u;
  if (groupsFound) {
    epoch = newEpoch();
    groupsFound = false;
  }
  pc = static_cast<std::uint32_t>(target);
  currentOpcode_ = op;
  if (budget == 0) goto stepLimit;
  --budget;
  goto callSteps;
}
L_LOAD_GLOBAL_AS_POINTER:
  group = &stepGroups_[pc % STEP_GROUP_SLOTS];
  if (group->epoch == epoch && group->pc == pc) goto runGroup;
pointerLoad: {
  // A pointer to a global's whole value in the heap.
  VK_NEED(2);
  if (!heapPointers || wordCapacity - used < pointer_val::WORDS || n + 1u >= entryCapacity) goto leave;
  const std::uint32_t g = static_cast<std::uint32_t>(code[pc + 1]);
  if (g >= globalCount) goto leave;
  const std::uint32_t e = static_cast<std::uint32_t>(globals[g]);
  if (e >= heapEntries) goto leave;
  ValueKind kind;
  if (!ValueStack::recordedKind(heapTypes[e], kind)) goto leave;
  const std::uint32_t offset = static_cast<std::uint32_t>(heapFirst[e]);
  if (offset >= heapAreaWords || offset > pointer_val::MAX_OFFSET) goto leave;
  // list[index] = value, or = value op value (see findListGroup).
  if (kind == ValueKind::List && codeSize - pc >= 8u && code[pc + 2] == LOAD_GLOBAL && code[pc + 4] == SUBSCRIPT) {
    VK_LIST_GROUP();
  }
  word_t* p = words + used;
  p[0] = heapAreaHandle;
  p[1] = (static_cast<word_t>(offset) << 4) | (static_cast<word_t>(kind) & 0xFu);
  p[2] = static_cast<word_t>(pointer_val::WHOLE_VALUE);
  types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_VAL_POINTER);
  first[n] = static_cast<std::int32_t>(used);
  // The pointer, the load of a global Int index and the subscript that
  // points it at that element of a list of numbers, and the dereference
  // after them, run as one where each would run here and the step limit
  // cannot fall among them; the index's copy is left where its load puts
  // it.
  if (kind == ValueKind::List && budget >= 3u && codeSize - pc >= 5u && code[pc + 2] == LOAD_GLOBAL &&
      code[pc + 4] == SUBSCRIPT && wordCapacity - used - pointer_val::WORDS >= NUMBER_WORDS &&
      n + 2u < entryCapacity && offset + list_val::HEADER_WORDS <= heapAreaWords) {
    const std::uint32_t gi = static_cast<std::uint32_t>(code[pc + 3]);
    const std::uint32_t ei = gi < globalCount ? static_cast<std::uint32_t>(globals[gi]) : heapEntries;
    const word_t* const index = ei < heapEntries && isNumberCode(heapTypes[ei]) ? heapWords + heapFirst[ei] : nullptr;
    const list_val list(heapWords + offset);
    if (index != nullptr && isNumberCode(static_cast<std::uint8_t>(index[0])) && isIntNumber(index) &&
        isNumberCode(list.elementType()) && readInt(index) >= 0 &&
        static_cast<std::uint32_t>(readInt(index)) < list.length()) {
      const std::uint64_t element = static_cast<std::uint64_t>(offset) + list.headerWords() +
                                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(readInt(index))) *
                                        list.wordsPerElement();
      if (element + NUMBER_WORDS <= heapAreaWords && element <= pointer_val::MAX_OFFSET) {
        copyNumber(words + used + pointer_val::WORDS, index);
        p[1] = (static_cast<word_t>(element) << 4) | (static_cast<word_t>(ValueKind::Number) & 0xFu);
        const word_t* const target = heapWords + element;
        if (budget >= 4u && codeSize - pc >= 6u && code[pc + 5] == DEREF_POINTER && isNumberCode(target[0])) {
          types[n] = static_cast<std::uint8_t>(target[0]);
          copyNumber(p, target);
          ++n;
          used += NUMBER_WORDS;
          currentOpcode_ = DEREF_POINTER;
          pc += 6u;
          budget -= 4u;
          VK_FETCH();
        }
        ++n;
        used += pointer_val::WORDS;
        currentOpcode_ = SUBSCRIPT;
        pc += 5u;
        budget -= 3u;
        VK_FETCH();
      }
    }
  }
  ++n;
  used += pointer_val::WORDS;
  pc += 2;
  VK_NEXT();
}
L_SUBSCRIPT: {
  // An Int index into a list of numbers that a heap pointer below it
  // points at: the pointer then points at the element.
  if (!heapPointers || n < 2 || !isNumberCode(types[n - 1])) goto leave;
  const word_t* index = words + first[n - 1];
  if (!isIntNumber(index) || types[n - 2] != RUNTIME_VARIABLE_TYPE_VAL_POINTER) goto leave;
  const std::int32_t i = readInt(index);
  word_t* p = words + first[n - 2];
  const pointer_val pointer(p);
  if (pointer.areaHandle() != heapAreaHandle || pointer.targetKind() != ValueKind::List ||
      pointer.wordOffset() + list_val::HEADER_WORDS > heapAreaWords) {
    goto leave;
  }
  const list_val list(heapWords + pointer.wordOffset());
  if (!isNumberCode(list.elementType()) || i < 0 || static_cast<std::uint32_t>(i) >= list.length()) goto leave;
  const std::uint64_t element = static_cast<std::uint64_t>(pointer.wordOffset()) + list.headerWords() +
                                static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) * list.wordsPerElement();
  if (element + NUMBER_WORDS > heapAreaWords || element > pointer_val::MAX_OFFSET) goto leave;
  p[1] = (static_cast<word_t>(element) << 4) | (static_cast<word_t>(ValueKind::Number) & 0xFu);
  --n;
  used = static_cast<std::uint32_t>(first[n]);
  pc += 1;
  VK_NEXT();
}
L_DEREF_POINTER: {
  // A heap pointer at a number, replaced by a copy of the number.
  if (!heapPointers || n == 0 || n >= entryCapacity || types[n - 1] != RUNTIME_VARIABLE_TYPE_VAL_POINTER) goto leave;
  word_t* p = words + first[n - 1];
  const pointer_val pointer(p);
  if (pointer.areaHandle() != heapAreaHandle || pointer.targetKind() != ValueKind::Number ||
      static_cast<std::uint64_t>(pointer.wordOffset()) + NUMBER_WORDS > heapAreaWords) {
    goto leave;
  }
  const word_t* target = heapWords + pointer.wordOffset();
  if (!isNumberCode(target[0])) goto leave;
  const std::uint8_t tag = static_cast<std::uint8_t>(target[0]);
  copyNumber(p, target);
  types[n - 1] = tag;
  used = static_cast<std::uint32_t>(first[n - 1]) + NUMBER_WORDS;
  pc += 1;
  VK_NEXT();
}
L_STORE_TO_POINTER: {
  // A number stored through a heap pointer at a number.
  if (!heapPointers || n < 2 || types[n - 2] != RUNTIME_VARIABLE_TYPE_VAL_POINTER || !isNumberCode(types[n - 1])) {
    goto leave;
  }
  const pointer_val pointer(words + first[n - 2]);
  if (pointer.areaHandle() != heapAreaHandle || pointer.targetKind() != ValueKind::Number ||
      static_cast<std::uint64_t>(pointer.wordOffset()) + NUMBER_WORDS > heapAreaWords) {
    goto leave;
  }
  copyNumber(heapWords + pointer.wordOffset(), words + first[n - 1]);
  n -= 2;
  used = static_cast<std::uint32_t>(first[n]);
  pc += 1;
  VK_NEXT();
}

callSteps: {
  // Code between calls and returns runs on in runCallSteps, step by step,
  // until a loop (whose groups run here) or an instruction it leaves.
  if (callStepsPause_ > 0) {
    --callStepsPause_;
    VK_FETCH();
  }
  // (runCallSteps finds what does not change itself, as this loop found it.)
  CallSteps st{};
  st.epoch = callFusionEpoch_;
  st.pc = pc;
  st.n = n;
  st.used = used;
  st.budget = budget;
  st.frameBase = frameBase;
  st.framed = framed;
  st.localEntries = localEntries;
  st.calledHandle = calledHandle;
  st.called = called;
  runCallSteps(st);
  pc = st.pc;
  n = st.n;
  used = st.used;
  budget = st.budget;
  frameBase = st.frameBase;
  framed = st.framed;
  localEntries = st.localEntries;
  calledHandle = st.calledHandle;
  called = st.called;
  // Each step run there changed the thread stack, as a fetch here would.
  fetched += st.steps;
  if (st.steps < CALL_STEPS_FEW && !st.stepLimit) callStepsPause_ = CALL_STEPS_PAUSE;
  if (st.framesChanged && groupsFound) {
    epoch = newEpoch();
    groupsFound = false;
  }
  if (st.stepLimit) goto stepLimit;
  VK_FETCH();
}

runGroup:
  // A group found earlier in this call: its operands are where they were,
  // only their values and the stack's room may have changed. (A group
  // leaves the stack as it found it, so a group led to by another needs no
  // new room check: the room checked is that of the steps of a list group,
  // the most any group's steps push between them.)
  if (wordCapacity - used < 3u * NUMBER_WORDS || n + 3u >= entryCapacity) goto groupMissed;
  if (group->special && !group->throughLocals && (group->compare || group->pushResult) &&
      group->params[1] == StepGroup::NO_PARAM && (framed || group->params[0] == StepGroup::NO_PARAM) &&
      budget >= group->steps) {
    // A group on two Ints, the left one a parameter of the current frame
    // or a value in the heap, the right one in the heap, compared for the
    // jump after them or added, subtracted or multiplied with the result
    // pushed, as runParameterGroup runs it, without the call.
    const StepGroup& g = *group;
    const word_t* ga = g.a;
    const std::uint64_t e = static_cast<std::uint64_t>(frameBase) + 1u + g.params[0];
    if (g.params[0] != StepGroup::NO_PARAM) ga = e < n && isNumberCode(types[e]) ? words + first[e] : nullptr;
    if (ga != nullptr) {
      const word_t* gb = g.b;
      if (((ga[0] ^ RUNTIME_VARIABLE_TYPE_INT) | (gb[0] ^ RUNTIME_VARIABLE_TYPE_INT)) == 0) {
        const std::uint32_t x = static_cast<std::uint32_t>(readInt(ga));
        const std::uint32_t y = static_cast<std::uint32_t>(readInt(gb));
        if (g.compare) {
          const std::int32_t sx = static_cast<std::int32_t>(x);
          const std::int32_t sy = static_cast<std::int32_t>(y);
          pc = sx < sy ? g.pcByOrder[0] : (sx == sy ? g.pcByOrder[1] : g.pcByOrder[2]);
        } else {
          std::uint32_t v;
          if (g.operation == BINARY_SUB) {
            v = x - y;
          } else if (g.operation == BINARY_ADD) {
            v = x + y;
          } else if (g.operation == BINARY_MUL) {
            v = x * y;
          } else {
            goto parameterGroupCall;
          }
          writeInt(words + used, static_cast<std::int32_t>(v));
          types[n] = static_cast<std::uint8_t>(RUNTIME_VARIABLE_TYPE_INT);
          first[n] = static_cast<std::int32_t>(used);
          ++n;
          used += NUMBER_WORDS;
          pc = g.next;
        }
        budget -= g.steps;
        currentOpcode_ = g.lastOpcode;
        VK_FETCH();
      }
    }
  }
parameterGroupCall:
{
  GroupChainEnd chain;
  if (group->special) {
    const GroupStack view{framed ? frameBase : StepGroup::NO_SLOT, n, used, types, words, first};
    chain = runParameterGroup(*group, fetched, budget, view);
  } else {
    chain = runGroupChain(this, group, epoch, fetched, budget, n, types, words, first);
  }
  budget = chain.budget;
  pc = chain.pc;
  if (chain.lastOpcode >= 0) currentOpcode_ = chain.lastOpcode;
  if (chain.pushed) {
    ++n;
    used += NUMBER_WORDS;
  }
  if (chain.missed) {
    op = code[pc];
    goto groupMissed;
  }
  VK_FETCH();
}
groupMissed:
  if (op == LOAD_CONSTANT) goto constantLoad;
  if (op == LOAD_GLOBAL) goto globalLoad;
  if (op == LOAD_GLOBAL_AS_POINTER) goto pointerLoad;
  goto localLoad;

#define VK_GENERAL_LABEL(name) L_##name:
  VK_GENERAL_OPCODES(VK_GENERAL_LABEL)
  goto leave;
#undef VK_GENERAL_LABEL

stepLimit:
  // This step went past the limit: outside a critical section the thread
  // waits for the next cycle, inside one the program ends.
  instructionsThisCycle_ = limit + 1u;
  usedTime_ = 0.0;
  s.entries_ = n;
  s.dataSize_ = used;
  programCounter_ = static_cast<std::int32_t>(pc);
  if (inCriticalSection_) throwCriticalSectionTooLong();
  state_ = THREAD_STEP_LIMIT;
  return;
leave:
  s.entries_ = n;
  s.dataSize_ = used;
  programCounter_ = static_cast<std::int32_t>(pc);
  if (limit - budget != instructionsThisCycle_) {
    instructionsThisCycle_ = limit - budget;
    usedTime_ = 0.0;
  }
#undef VK_ROOM_FOR_NUMBER
#undef VK_FETCH
#undef VK_NEXT
#undef VK_NEED
#undef VK_LIST_GROUP
}

#undef VK_GENERAL_OPCODES

}  // namespace runtime
