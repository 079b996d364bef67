// The interpreter's common case: loads, stores, arithmetic, comparisons and
// jumps on numbers and Bools, run in one loop with the program counter, the
// code and the step count held locally.
//
// Each instruction here does exactly what its handler in execute() does for
// these operands, and is counted as one step as account() counts it. An
// instruction whose operands are of another kind, whose indices are out of
// range, or that would grow a stack is left to execute(), which then raises,
// logs or grows as usual; so is every other opcode. The loop runs only where
// account() can end the thread's slice through the step limit alone: the
// thread is running with time left, below the start limit, has used no time
// in its slice and is not the interpreter thread (whose steps record
// statement ids).

#include <cmath>
#include <cstdint>
#include <limits>

#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Comparisons.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace {

inline bool isNumberCode(std::uint32_t recorded) { return isNumberType(recorded); }

// Two's-complement arithmetic on the unsigned form, as the number operators
// do it.
inline std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

enum class Arith { Add, Subtract, Multiply, Divide, Modulo };

// left op= right on two Numbers, as numberAdd ... numberModulo do it with a
// Number on the right.
template <Arith op>
inline void arithmetic(word_t* l, const word_t* r) {
  if constexpr (op == Arith::Divide) {
    writeFloat(l, numberAsDouble(l) / numberAsDouble(r));
  } else if constexpr (op == Arith::Modulo) {
    writeFloat(l, std::fmod(numberAsDouble(l), numberAsDouble(r)));
  } else {
    if (isIntNumber(l) && isIntNumber(r)) {
      const std::uint32_t a = static_cast<std::uint32_t>(readInt(l));
      const std::uint32_t b = static_cast<std::uint32_t>(readInt(r));
      if constexpr (op == Arith::Add) writeInt(l, wrap(a + b));
      if constexpr (op == Arith::Subtract) writeInt(l, wrap(a - b));
      if constexpr (op == Arith::Multiply) writeInt(l, wrap(a * b));
    } else {
      const double a = numberAsDouble(l);
      const double b = numberAsDouble(r);
      if constexpr (op == Arith::Add) writeFloat(l, a + b);
      if constexpr (op == Arith::Subtract) writeFloat(l, a - b);
      if constexpr (op == Arith::Multiply) writeFloat(l, a * b);
    }
  }
}

}  // namespace

void Thread::runCommonSteps() {
  const std::int32_t* const words = code_->data();
  const std::uint32_t codeSize = static_cast<std::uint32_t>(code_->size());
  ValueStack& s = stack_;
  ValueStack& heap = program_->heapStorage();
  // The binary operators copy their right operand to the top of this stack
  // while they compute.
  ValueStack& scratch = program_->getHeap();
  const std::vector<std::int32_t>& constants = program_->constantEntries();
  const std::vector<std::int32_t>& globals = program_->getGlobalEntries();
  const std::uint32_t globalSlots = static_cast<std::uint32_t>(program_->globalSlotCount());
  const std::uint32_t limit = inCriticalSection_ ? std::numeric_limits<std::uint32_t>::max() : MAX_STEPS_PER_CYCLE;
  std::uint32_t pc = static_cast<std::uint32_t>(programCounter_);
  std::uint32_t steps = instructionsThisCycle_;
  std::int32_t last = -1;

  for (;;) {
    // The checks of execute(): a program counter inside the code, an opcode
    // of the table and its whole instruction inside the code.
    if (pc >= codeSize) break;
    const std::int32_t op = words[pc];
    if (static_cast<std::uint32_t>(op) >= static_cast<std::uint32_t>(OPCODE_COUNT)) break;
    if (codeSize - pc < static_cast<std::uint32_t>(instructionLength[op])) break;
    const std::int32_t a = words[pc + 1 < codeSize ? pc + 1 : pc];

    switch (op) {
      case LOAD_CONSTANT: {
        if (static_cast<std::uint32_t>(a) >= constants.size()) goto leave;
        const std::int32_t e = constants[static_cast<std::uint32_t>(a)];
        if (e < 0 || static_cast<std::uint32_t>(e) >= heap.size()) goto leave;
        if (!isNumberCode(heap.recordedCodeAt(static_cast<std::uint32_t>(e)))) goto leave;
        if (!s.fitsWithoutGrowth(NUMBER_WORDS, 1)) goto leave;
        s.appendNumber(heap.storageAt(static_cast<std::uint32_t>(e)));
        pc += 2;
        break;
      }
      case LOAD_GLOBAL: {
        if (static_cast<std::uint32_t>(a) >= globals.size()) goto leave;
        const std::int32_t e = globals[static_cast<std::uint32_t>(a)];
        if (e < 0 || static_cast<std::uint32_t>(e) >= heap.size()) goto leave;
        if (!isNumberCode(heap.recordedCodeAt(static_cast<std::uint32_t>(e)))) goto leave;
        if (!s.fitsWithoutGrowth(NUMBER_WORDS, 1)) goto leave;
        s.appendNumber(heap.storageAt(static_cast<std::uint32_t>(e)));
        pc += 2;
        break;
      }
      case STORE_GLOBAL: {
        if (static_cast<std::uint32_t>(a) >= globalSlots || static_cast<std::uint32_t>(a) >= globals.size()) {
          goto leave;
        }
        const std::int32_t e = globals[static_cast<std::uint32_t>(a)];
        if (e < 0 || static_cast<std::uint32_t>(e) >= heap.size() || s.empty()) goto leave;
        const std::uint32_t top = s.size() - 1u;
        if (!isNumberCode(heap.recordedCodeAt(static_cast<std::uint32_t>(e))) || !isNumberCode(s.recordedCodeAt(top))) {
          goto leave;
        }
        const word_t* v = s.storageAt(top);
        word_t* d = heap.storageAt(static_cast<std::uint32_t>(e));
        d[0] = v[0];
        d[1] = v[1];
        d[2] = v[2];
        s.popNonEmpty();
        pc += 2;
        break;
      }
      case LOAD_LOCAL: {
        if (frameBases_.empty() || a < 0) goto leave;
        const std::uint64_t e = static_cast<std::uint64_t>(static_cast<std::uint32_t>(frameBases_.back())) + 1u +
                                static_cast<std::uint32_t>(a);
        if (e >= s.size() || !isNumberCode(s.recordedCodeAt(static_cast<std::uint32_t>(e)))) goto leave;
        if (!s.fitsWithoutGrowth(NUMBER_WORDS, 1)) goto leave;
        s.appendNumber(s.storageAt(static_cast<std::uint32_t>(e)));
        pc += 2;
        break;
      }
      case STORE_LOCAL: {
        if (frameBases_.empty() || a < 0) goto leave;
        const std::uint64_t e = static_cast<std::uint64_t>(static_cast<std::uint32_t>(frameBases_.back())) + 1u +
                                static_cast<std::uint32_t>(a);
        if (e >= s.size()) goto leave;
        const std::uint32_t top = s.size() - 1u;
        if (!isNumberCode(s.recordedCodeAt(static_cast<std::uint32_t>(e))) || !isNumberCode(s.recordedCodeAt(top))) {
          goto leave;
        }
        const word_t* v = s.storageAt(top);
        const word_t v0 = v[0], v1 = v[1], v2 = v[2];
        word_t* d = s.storageAt(static_cast<std::uint32_t>(e));
        d[0] = v0;
        d[1] = v1;
        d[2] = v2;
        s.popNonEmpty();
        pc += 2;
        break;
      }
      case LOAD_LOCAL_DEREF:
      case STORE_LOCAL_DEREF: {
        // The variable of the current frame (depth 0) once it refers into
        // the locals.
        if (a != 0 || frameBases_.empty()) goto leave;
        const std::uint32_t base = static_cast<std::uint32_t>(frameBases_.back());
        const std::int32_t k = words[pc + 2];
        if (base >= s.size() || k < 0) goto leave;
        const std::uint64_t slot = static_cast<std::uint64_t>(base) + 1u + static_cast<std::uint32_t>(k);
        if (slot >= s.size() || s.recordedCodeAt(static_cast<std::uint32_t>(slot)) != RUNTIME_VARIABLE_TYPE_LOCAL_REF) {
          goto leave;
        }
        const word_t* ref = s.storageAt(static_cast<std::uint32_t>(slot));
        if (referenceCode(ref) != RUNTIME_VARIABLE_TYPE_LOCAL_REF) goto leave;
        const std::uint32_t index = referenceIndex(ref);
        if (index >= locals_.size() || !isNumberCode(locals_.recordedCodeAt(index))) goto leave;
        if (op == LOAD_LOCAL_DEREF) {
          if (!s.fitsWithoutGrowth(NUMBER_WORDS, 1)) goto leave;
          s.appendNumber(locals_.storageAt(index));
        } else {
          const std::uint32_t top = s.size() - 1u;
          if (!isNumberCode(s.recordedCodeAt(top))) goto leave;
          const word_t* v = s.storageAt(top);
          word_t* d = locals_.storageAt(index);
          d[0] = v[0];
          d[1] = v[1];
          d[2] = v[2];
          s.popNonEmpty();
        }
        pc += 3;
        break;
      }
      case POP: {
        if (a != 1 || s.empty()) goto leave;
        s.popNonEmpty();
        pc += 2;
        break;
      }
      case COMPARE_OP: {
        const std::uint32_t n = s.size();
        if (n < 2 || static_cast<std::uint32_t>(a) > 5u) goto leave;
        if (!isNumberCode(s.recordedCodeAt(n - 2u)) || !isNumberCode(s.recordedCodeAt(n - 1u))) goto leave;
        const bool result = compareNumberWords(s.storageAt(n - 2u), s.storageAt(n - 1u), a, COMPARE_NUMBER_TOLERANCE);
        s.replaceTopTwoByBool(result);
        pc += 2;
        break;
      }
      case BINARY_ADD:
      case BINARY_SUB:
      case BINARY_MUL:
      case BINARY_DIV:
      case BINARY_MOD: {
        const std::uint32_t n = s.size();
        if (n < 2) goto leave;
        if (!isNumberCode(s.recordedCodeAt(n - 2u)) || !isNumberCode(s.recordedCodeAt(n - 1u))) goto leave;
        // The handler's copy of the right operand must fit on the scratch
        // stack as it is; otherwise the handler grows it or refuses.
        if (&scratch == &s || !scratch.fitsWithoutGrowth(NUMBER_WORDS, 1)) goto leave;
        word_t* l = s.storageAt(n - 2u);
        const word_t* r = s.storageAt(n - 1u);
        switch (op) {
          case BINARY_ADD: arithmetic<Arith::Add>(l, r); break;
          case BINARY_SUB: arithmetic<Arith::Subtract>(l, r); break;
          case BINARY_MUL: arithmetic<Arith::Multiply>(l, r); break;
          case BINARY_DIV: arithmetic<Arith::Divide>(l, r); break;
          default: arithmetic<Arith::Modulo>(l, r); break;
        }
        s.popNonEmpty();
        pc += 1;
        break;
      }
      case JUMP_IF_TRUE:
      case JUMP_IF_FALSE: {
        if (s.empty()) goto leave;
        const std::uint32_t top = s.size() - 1u;
        const std::uint32_t code = s.recordedCodeAt(top);
        const word_t* v = s.storageAt(top);
        bool c;
        if (code == RUNTIME_VARIABLE_TYPE_BOOL) {
          c = v[0] != 0;
        } else if (isNumberCode(code) && isIntNumber(v)) {
          c = readInt(v) != 0;
        } else if (isNumberCode(code) && isFloatNumber(v)) {
          c = readFloat(v) != 0.0;
        } else {
          goto leave;
        }
        s.popNonEmpty();
        // Relative to the opcode word; a target outside the code is refused
        // where the next instruction is read.
        pc = (c == (op == JUMP_IF_TRUE)) ? pc + static_cast<std::uint32_t>(a) : pc + 2u;
        break;
      }
      case JUMP_ABSOLUTE:
        if (static_cast<std::uint32_t>(a) >= codeSize) goto leave;
        pc = static_cast<std::uint32_t>(a);
        break;
      default:
        goto leave;
    }
    last = op;
    // account(): time left and no thread start (neither changes here), so
    // only the step limit can end the slice.
    if (++steps > limit) {
      state_ = THREAD_STEP_LIMIT;
      break;
    }
  }
leave:
  programCounter_ = static_cast<std::int32_t>(pc);
  instructionsThisCycle_ = steps;
  if (last >= 0) {
    currentOpcode_ = last;
    usedTime_ = 0.0;
  }
}

}  // namespace runtime
