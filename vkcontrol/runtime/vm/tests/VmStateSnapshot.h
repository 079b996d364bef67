#pragma once
// Everything a script thread's steps leave behind, as text, for tests that
// run one program two ways and compare: a value stack's entries and every
// word in use, and a thread's state, position, step count, times and stacks.
// The words of handles (into tables of each program) are masked.

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace vmtest {

inline std::string stackEntries(const runtime::ValueStack& s) {
  std::ostringstream o;
  o << s.size() << " entries, " << s.dataSize() << " words:";
  for (std::uint32_t i = 0; i < s.size(); ++i) {
    o << " [" << s.recordedTypeAt(i) << "@" << s.firstWordAt(i) << " " << runtime::streamForm(s.at(i)) << "]";
  }
  o << "\n";
  // Every word in use, but those of handles (a value pointer's first word
  // is the handle of its storage; a string's last word, also in a list of
  // strings, the handle of its program's constant-string table).
  char hex[16];
  for (std::uint32_t i = 0; i < s.size(); ++i) {
    const runtime::ValueKind k = s.at(i).kind;
    const bool handle = k == runtime::ValueKind::Function || k == runtime::ValueKind::BuiltinFunction ||
                        k == runtime::ValueKind::Thread;
    const bool pointer = k == runtime::ValueKind::ValuePointer;
    const std::uint32_t first = s.firstWordAt(i);
    const std::uint32_t end = i + 1 < s.size() ? s.firstWordAt(i + 1) : s.dataSize();
    const auto stringHandle = [&](std::uint32_t w) {
      constexpr std::uint32_t words = runtime::string_val::WORDS;
      if (k == runtime::ValueKind::String) return w - first == words - 1;
      if (k != runtime::ValueKind::List) return false;
      const runtime::list_val list(const_cast<runtime::word_t*>(s.words() + first));
      if (list.wordsPerElement() != words || (list.elementType() != runtime::RUNTIME_VARIABLE_TYPE_CONST_STRING &&
                                                  list.elementType() != runtime::RUNTIME_VARIABLE_TYPE_VAR_STRING)) {
        return false;
      }
      const std::uint32_t at = w - first;
      return at >= list.headerWords() && (at - list.headerWords()) % words == words - 1;
    };
    for (std::uint32_t w = first; w < end; ++w) {
      const bool masked = handle || (pointer && w == first) || stringHandle(w);
      std::snprintf(hex, sizeof hex, " %08" PRIx32, masked ? 0u : s.words()[w]);
      o << hex;
    }
  }
  return o.str();
}

inline std::string threadState(runtime::Thread& t) {
  std::ostringstream o;
  o << "state " << t.getState() << " pc " << t.programCounter() << " steps " << t.instructionsThisCycle()
    << " remaining " << t.getRemainingTime() << " used " << t.getUsedTime() << " critical "
    << t.inCriticalSection() << "\nstack " << stackEntries(t.getValueStack()) << "\nlocals "
    << stackEntries(t.locals()) << "\n";
  return o.str();
}

}  // namespace vmtest
