#pragma once
// The code object of a compiled script program and its instruction set.
//
// The code is a sequence of signed 32-bit words: an opcode followed by its
// fixed number of operand words (instructionLength). Every word carries the
// source position of the construct that emitted it. Addresses (jump targets,
// entry points, return addresses, the program counter) are word indices.
// JUMP_IF_TRUE and JUMP_IF_FALSE are relative to their own opcode word,
// JUMP_ABSOLUTE is absolute; a target not yet known is emitted as -1.
//
// The code object has no lock: one party writes it at a time (the compiling
// thread before the program runs, or the interpreter receiver holding the
// program mutex), and script threads only read it.

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <vector>

#include "vkcontrol/compiler/ScriptPosition.h"

namespace runtime {

using ScriptPosition = compiler::ScriptPosition;

#define VK_OPCODE_TABLE(X)        \
  X(LOAD_TOS_AS_POINTER, 1)       \
  X(LOAD_LOCAL, 2)                \
  X(LOAD_LOCAL_DEREF, 3)          \
  X(LOAD_LOCAL_AS_POINTER, 3)     \
  X(LOAD_PARAMETER_AS_POINTER, 2) \
  X(LOAD_GLOBAL, 2)               \
  X(LOAD_GLOBAL_AS_POINTER, 2)    \
  X(LOAD_SHARED, 2)               \
  X(LOAD_SHARED_AS_POINTER, 2)    \
  X(LOAD_CONSTANT, 2)             \
  X(STORE_LOCAL, 2)               \
  X(STORE_LOCAL_DEREF, 3)         \
  X(STORE_GLOBAL, 2)              \
  X(STORE_SHARED, 2)              \
  X(BUILD_LIST, 2)                \
  X(POP, 2)                       \
  X(POP_RANGE, 3)                 \
  X(LABEL, 4)                     \
  X(JUMP_IF_TRUE, 2)              \
  X(JUMP_IF_FALSE, 2)             \
  X(JUMP_ABSOLUTE, 2)             \
  X(MAKE_FUNCTION, 2)             \
  X(MAKE_BUILTIN_FUNCTION, 2)     \
  X(CALL_FUNCTION, 3)             \
  X(RETURN, 1)                    \
  X(UNARY_NOT, 1)                 \
  X(BINARY_ADD, 1)                \
  X(BINARY_SUB, 1)                \
  X(BINARY_MUL, 1)                \
  X(BINARY_DIV, 1)                \
  X(BINARY_MOD, 1)                \
  X(UNARY_POSITIVE, 1)            \
  X(UNARY_NEGATIVE, 1)            \
  X(BINARY_OR, 1)                 \
  X(BINARY_XOR, 1)                \
  X(BINARY_AND, 1)                \
  X(COMPARE_OP, 2)                \
  X(PAUSE, 1)                     \
  X(HALT, 1)                      \
  X(BUILD_POSE, 1)                \
  X(THREAD_CREATE, 2)             \
  X(THREAD_RUN, 1)                \
  X(THREAD_JOIN, 1)               \
  X(THREAD_KILL, 1)               \
  X(ENTER_CRITICAL, 1)            \
  X(EXIT_CRITICAL, 1)             \
  X(PUSH_LINK_FRAME, 2)           \
  X(SUBSCRIPT, 1)                 \
  X(DOT_OPERATOR, 3)              \
  X(DEREF_POINTER, 1)             \
  X(STORE_TO_POINTER, 1)          \
  X(STRUCT_HEADER_BUILD, 2)       \
  X(STRUCT_HEADER_FINALIZE, 1)    \
  X(DYN_DISPATCH_CLEANUP, 1)

enum Opcode : std::int32_t {
#define VK_OPCODE_ENUM(name, length) name,
  VK_OPCODE_TABLE(VK_OPCODE_ENUM)
#undef VK_OPCODE_ENUM
      OPCODE_COUNT
};
static_assert(OPCODE_COUNT == 54);

// Names of the opcodes, in opcode order.
extern const char* const opcodeNames[OPCODE_COUNT];
// Whole instruction length in words (operands + 1), in opcode order.
extern const std::int32_t instructionLength[OPCODE_COUNT];

class Bytecode {
 public:
  static constexpr std::uint32_t RESERVED_WORDS = 16384;

  struct LoopContext {
    std::int32_t start = 0;
    std::vector<std::int32_t> pendingBreaks;
  };

  Bytecode();

  // Append one instruction. The opcode's length must equal the number of
  // words given, else unknownRuntimeErrorException ("Opcode 20 got no
  // arguments, but expected 1") and nothing is appended. An opcode outside
  // the table is refused the same way (expected count -1 is never met).
  void emit(const ScriptPosition& position, std::int32_t opcode);
  void emit(const ScriptPosition& position, std::int32_t opcode, std::int32_t a);
  void emit(const ScriptPosition& position, std::int32_t opcode, std::int32_t a, std::int32_t b);
  void emit(const ScriptPosition& position, std::int32_t opcode, std::int32_t a, std::int32_t b,
            std::int32_t c);

  std::int32_t size() const { return static_cast<std::int32_t>(words_.size()); }
  // Stores value at instruction + offset; returns that word index. Unchecked.
  std::int32_t patch(std::int32_t instruction, std::int32_t offset, std::int32_t value) {
    const std::int32_t at = instruction + offset;
    words_[static_cast<std::size_t>(at)] = value;
    return at;
  }
  // Unchecked reads; the interpreter checks its program counter first
  // (contains / containsInstruction).
  std::int32_t wordAt(std::int32_t index) const { return words_[static_cast<std::size_t>(index)]; }
  std::int32_t lineAt(std::int32_t index) const { return positions_[static_cast<std::size_t>(index)].line; }
  std::int32_t columnAt(std::int32_t index) const {
    return positions_[static_cast<std::size_t>(index)].column;
  }
  std::int32_t statementIdAt(std::int32_t index) const {
    return positions_[static_cast<std::size_t>(index)].interpreterStatementId;
  }
  bool contains(std::int32_t index) const { return index >= 0 && index < size(); }
  const std::int32_t* data() const { return words_.data(); }

  std::int32_t lastOpcode() const { return lastOpcode_; }

  // Loop contexts of the code generator (break and continue).
  void beginLoop();
  void emitContinue(const ScriptPosition& position);
  void emitBreak(const ScriptPosition& position);
  void endLoop();
  std::int32_t loopDepth() const { return static_cast<std::int32_t>(loops_.size()); }

  // Sets the word count (new words and positions zero), then closes loop
  // contexts above depth; returns the resulting depth.
  std::int32_t truncate(std::int32_t wordCount, std::int32_t depth);

  // "Bytecode:\n", then one line per instruction: name, "\t\t Arg(s): ",
  // each operand (unsigned decimal) and a tab.
  void print(std::ostream& out) const;

 private:
  void append(const ScriptPosition& position, std::int32_t opcode, const std::int32_t* operands,
              std::int32_t count);

  std::vector<std::int32_t> words_;
  std::vector<ScriptPosition> positions_;
  std::int32_t lastOpcode_ = HALT;
  std::deque<LoopContext> loops_;
};

}  // namespace runtime
