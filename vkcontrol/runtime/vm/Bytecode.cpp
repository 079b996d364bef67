/*
 * Builds and prints the word sequence of a script program. The emit forms all go through append,
 * which checks the operand count before it stores anything and adds one position per word, so
 * words_ and positions_ keep the same length. The loop calls work on the innermost context in
 * loops_: a continue jumps back to a known start, while a break is left open until endLoop fills
 * in its target. truncate takes back code and loop contexts together.
 */
#include "vkcontrol/runtime/vm/Bytecode.h"

#include <cinttypes>
#include <ostream>
#include <string>

#include "exceptions/ScriptExceptions.h"

namespace runtime {

// Names and lengths expand from the same table as the Opcode enum, so an opcode is a valid index
// into both.
const char* const opcodeNames[OPCODE_COUNT] = {
#define VK_OPCODE_NAME(name, length) #name,
    VK_OPCODE_TABLE(VK_OPCODE_NAME)
#undef VK_OPCODE_NAME
};

const std::int32_t instructionLength[OPCODE_COUNT] = {
#define VK_OPCODE_LENGTH(name, length) length,
    VK_OPCODE_TABLE(VK_OPCODE_LENGTH)
#undef VK_OPCODE_LENGTH
};

Bytecode::Bytecode() {
  words_.reserve(RESERVED_WORDS);
  positions_.reserve(RESERVED_WORDS);
}

void Bytecode::append(const ScriptPosition& position, std::int32_t opcode, const std::int32_t* operands,
                      std::int32_t count) {
  const std::int32_t expected =
      (opcode >= 0 && opcode < OPCODE_COUNT) ? instructionLength[opcode] - 1 : -1;
  if (expected != count) {
    static const char* const got[] = {" got no arguments, but expected ", " got 1 argument, but expected ",
                                      " got 2 arguments, but expected ", " got 3 arguments, but expected "};
    // count picks the text and must lie in 0 to 3, which the four emit forms guarantee.
    throw runtime_exception::unknownRuntimeErrorException("Opcode " + std::to_string(opcode) + got[count] +
                                                          std::to_string(expected));
  }
  for (std::int32_t i = 0; i <= count; ++i) positions_.push_back(position);
  lastOpcode_ = opcode;
  words_.push_back(opcode);
  for (std::int32_t i = 0; i < count; ++i) words_.push_back(operands[i]);
}

void Bytecode::emit(const ScriptPosition& position, std::int32_t opcode) { append(position, opcode, nullptr, 0); }

void Bytecode::emit(const ScriptPosition& position, std::int32_t opcode, std::int32_t a) {
  append(position, opcode, &a, 1);
}

void Bytecode::emit(const ScriptPosition& position, std::int32_t opcode, std::int32_t a, std::int32_t b) {
  const std::int32_t operands[] = {a, b};
  append(position, opcode, operands, 2);
}

void Bytecode::emit(const ScriptPosition& position, std::int32_t opcode, std::int32_t a, std::int32_t b,
                    std::int32_t c) {
  const std::int32_t operands[] = {a, b, c};
  append(position, opcode, operands, 3);
}

void Bytecode::beginLoop() {
  LoopContext context;
  context.start = size();
  loops_.push_back(std::move(context));
}

// Needs an open loop, as emitBreak and endLoop do: back() has no meaning on an empty loops_.
void Bytecode::emitContinue(const ScriptPosition& position) { emit(position, JUMP_ABSOLUTE, loops_.back().start); }

void Bytecode::emitBreak(const ScriptPosition& position) {
  // The index is taken before the emit, while size() is still the place of the coming opcode word.
  // For a break at word 40 in a loop that ends at 52, endLoop writes 52 into word 41.
  loops_.back().pendingBreaks.push_back(size());
  emit(position, JUMP_ABSOLUTE, -1);
}

void Bytecode::endLoop() {
  for (const std::int32_t b : loops_.back().pendingBreaks) patch(b, 1, size());
  loops_.pop_back();
}

std::int32_t Bytecode::truncate(std::int32_t wordCount, std::int32_t depth) {
  const std::size_t n = wordCount < 0 ? 0 : static_cast<std::size_t>(wordCount);
  words_.resize(n, 0);
  positions_.resize(n, ScriptPosition{});
  while (loopDepth() > depth && !loops_.empty()) loops_.pop_back();
  return loopDepth();
}

void Bytecode::print(std::ostream& out) const {
  out << "Bytecode:\n";
  std::int32_t pc = 0;
  while (pc < size()) {
    const std::int32_t op = words_[static_cast<std::size_t>(pc)];
    const bool known = op >= 0 && op < OPCODE_COUNT;
    out << (known ? opcodeNames[op] : "UNKNOWN") << "\t\t Arg(s): ";
    // An unknown word counts as an instruction of length 1, so the walk always moves on.
    const std::int32_t length = known ? instructionLength[op] : 1;
    for (std::int32_t k = 1; k < length && pc + k < size(); ++k) {
      out << static_cast<std::uint32_t>(words_[static_cast<std::size_t>(pc + k)]) << "\t";
    }
    out << "\n";
    pc += length;
  }
}

}  // namespace runtime
