// Program labels, the jump to a label and the diagnostics dumps of a
// program's code, globals and constants.

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace runtime {

// Finds a label by walking the program's bytecode from its start, and prints the code, globals and
// constants as text for diagnosis. jumpToLabel and dumpCode both step by instructionLength, so pc
// has to stay on an instruction boundary, and an opcode is range-checked before it indexes a
// table. dumpCode prints through dumpOpcode, and dumpConstants finishes with dumpGlobals. An
// operand cut off by the end of the code prints as a question mark instead of being read.
const std::map<std::string, std::int32_t> breakpointActions = {
    {"noBreak", 0}, {"breakBefore", 1}, {"breakAfter", 2}};
const char* const breakpointActionNames[3] = {"NO_BREAK", "BREAK_BEFORE", "BREAK_AFTER"};

void Program::jumpToLabel(std::int32_t labelId) {
  const std::int32_t size = code_.size();
  std::int32_t pc = 0;
  while (pc < size) {
    const std::int32_t op = code_.wordAt(pc);
    // An unknown opcode has no entry in instructionLength, so the walk cannot go on and the search
    // ends in the exception below.
    if (op < 0 || op >= OPCODE_COUNT) break;
    // The bounds test comes before the read, so a LABEL in the last word is skipped. The id is
    // compared after labelIdOf, not as the raw operand word.
    if (op == LABEL && pc + 1 < size && labelIdOf(code_.wordAt(pc + 1)) == labelId) {
      // The thread receives the pc of the LABEL word itself, and the first match wins if an id
      // occurs twice.
      programThread_->leaveFrame(pc);
      return;
    }
    pc += instructionLength[op];
  }
  throw std::runtime_error("jumpToLabel: Could not find label " + std::to_string(labelId));
}

void Program::jumpToLabel(std::int32_t labelId, const Thread* caller) {
  // Moving the program thread from another thread's step would change its
  // program counter under a pending builtin or a half-run statement.
  if (caller != programThread_) throw std::runtime_error("jumpToLabel: Only the program thread can jump to a label");
  jumpToLabel(labelId);
}

namespace {

// Indexed by the COMPARE_OP operand, so the order matters: operand 2 prints (>=).
const char* const comparisonTexts[6] = {"(==)", "(!=)", "(>=)", "(<=)", "(>)", "(<)"};

}  // namespace

void Program::dumpOpcode(std::ostream& out, std::int32_t pc) const {
  const std::int32_t size = code_.size();
  if (!code_.contains(pc)) return;
  const std::int32_t op = code_.wordAt(pc);
  if (op < 0 || op >= OPCODE_COUNT) {
    utility::log(utility::LOG_ERROR, "%s - Not an opcode: pc=%zu opcode=%u size=%zu!", "dumpOpcode",
                 static_cast<std::size_t>(pc), static_cast<std::uint32_t>(op), static_cast<std::size_t>(size));
    return;
  }
  // Operand k, or false when the instruction is cut off by the code's end.
  auto operand = [&](std::int32_t k, std::int32_t& value) {
    // With size 10 and pc 8, operand 1 is read from word 9 and operand 2 is refused.
    if (pc + k >= size) return false;
    value = code_.wordAt(pc + k);
    return true;
  };
  out << static_cast<std::uint32_t>(pc) << ' ' << opcodeNames[op] << ' ';
  // Operands print raw and unsigned here, so -1 shows as 4294967295; the switch below adds a
  // readable form for some opcodes.
  for (std::int32_t k = 1; k < instructionLength[op]; ++k) {
    std::int32_t v = 0;
    if (operand(k, v)) {
      out << static_cast<std::uint32_t>(v) << ' ';
    } else {
      out << "? ";
    }
  }
  std::int32_t a = 0;
  const bool hasA = operand(1, a);
  switch (op) {
    case LOAD_GLOBAL:
    case STORE_GLOBAL:
      out << '(';
      if (hasA && a >= 0 && static_cast<std::size_t>(a) < globalSlotNames_.size()) {
        out << globalSlotNames_[static_cast<std::size_t>(a)];
      } else {
        out << '?';
      }
      out << ')';
      break;
    case LOAD_CONSTANT:
      out << '(';
      if (hasA && a >= 0 && a < heapEntryCount()) {
        printValue(heap_.at(static_cast<std::uint32_t>(a)), out);
      } else {
        out << '?';
      }
      out << ')';
      break;
    case LABEL: {
      std::int32_t text = 0;
      std::int32_t action = 0;
      const bool hasText = operand(2, text);
      const bool hasAction = operand(3, action);
      out << "($ ";
      if (hasA) {
        out << labelIdOf(a);
      } else {
        out << '?';
      }
      out << " \"";
      // The null test has to come first, because the size is read through strings_.
      if (hasText && strings_ != nullptr && text >= 0 && static_cast<std::uint32_t>(text) < strings_->size()) {
        out << strings_->at(static_cast<std::uint32_t>(text));
      } else {
        out << '?';
      }
      out << "\" \"" << (hasAction && action >= 0 && action < 3 ? breakpointActionNames[action] : "?") << "\")";
      break;
    }
    case JUMP_IF_TRUE:
    case JUMP_IF_FALSE:
      out << '(';
      if (hasA) {
        // The operand is taken as an offset from the jump's own pc: pc 40 with operand 12 prints
        // 52.
        out << static_cast<std::uint32_t>(pc + a);
      } else {
        out << '?';
      }
      out << ')';
      break;
    case COMPARE_OP:
      out << "COMPARE_OP ";
      if (hasA) {
        out << static_cast<std::uint32_t>(a) << ' ';
        if (a >= 0 && a < 6) out << comparisonTexts[a];
      } else {
        out << "? ";
      }
      break;
    case PUSH_LINK_FRAME:
      out << "(rel_static level: ";
      if (hasA) {
        out << static_cast<std::uint32_t>(a);
      } else {
        out << '?';
      }
      out << ')';
      break;
    default:
      break;
  }
  out << '\n';
}

void Program::dumpCode(std::ostream& out) const {
  std::int32_t pc = 0;
  while (pc < code_.size()) {
    const std::int32_t op = code_.wordAt(pc);
    dumpOpcode(out, pc);
    // dumpOpcode has already logged the bad opcode; without a length for it, the next instruction
    // cannot be located.
    if (op < 0 || op >= OPCODE_COUNT) break;
    pc += instructionLength[op];
  }
}

void Program::dumpGlobals(std::ostream& out) const {
  const std::string rule(40, '=');
  const std::size_t n = globalEntries_.size();
  auto nameOf = [&](std::size_t i) -> const std::string& {
    // Static because nameOf returns a reference, which must outlive the call when a global has no
    // name.
    static const std::string none;
    return i < globalSlotNames_.size() ? globalSlotNames_[i] : none;
  };
  out << rule << '\n' << "GLOBALS: size = " << n << '\n';
  if (n > 0) {
    out << rule << '\n';
    std::size_t width = 0;
    for (std::size_t i = 0; i < n; ++i) width = std::max(width, nameOf(i).size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& name = nameOf(i);
      // The padding cannot underflow, as width is the maximum over these same names. With names of
      // 1 and 5 characters, the shorter one gets 4 spaces.
      out << name << std::string(width - name.size(), ' ') << " = ";
      const std::int32_t e = globalEntries_[i];
      // -1 marks a global without a value and must be told apart before the range test, which
      // would print it as a question mark.
      if (e == -1) {
        out << "<uninitialized>";
      } else if (e < 0 || e >= heapEntryCount()) {
        out << '?';
      } else {
        const const_ref_val v = heap_.at(static_cast<std::uint32_t>(e));
        printValue(v, out);
        if (v.kind == ValueKind::String) out << " (\"" << string_val::of(v).toStdString() << "\")";
      }
      out << '\n';
    }
  }
  out << rule << '\n';
}

void Program::dumpConstants(std::ostream& out) const {
  const std::string rule(40, '=');
  out << rule << '\n';
  out << "CONSTANTS = HEAP[0..." << static_cast<std::uint32_t>(constantCount_ - 1) << "]\n";
  heap_.dump(out);
  programThread_->getValueStack().dump(out);
  out << "CONSTANTS = THREADS SHOULD BE DUMPED HERE\n";
  dumpGlobals(out);
}

}  // namespace runtime
