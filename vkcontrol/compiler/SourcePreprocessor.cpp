#include "vkcontrol/compiler/SourcePreprocessor.h"

#include <cstddef>
#include <string_view>

#include "exceptions/ScriptExceptions.h"

namespace compiler {

namespace {

constexpr std::array<std::string_view, 5> kIoNames{"digital_out", "digital_in", "analog_out", "analog_in",
                                                   "flag"};
// nextIoName looks only at brackets after the names' last bytes.
static_assert(kIoNames[0].back() == 't' && kIoNames[1].back() == 'n' && kIoNames[2].back() == 't' &&
              kIoNames[3].back() == 'n' && kIoNames[4].back() == 'g');

std::string makeNameGroup() {
  std::string group = "(";
  for (std::size_t i = 0; i < kIoNames.size(); ++i) {
    if (i) group += '|';
    group += kIoNames[i];
  }
  return group + ")";
}

// The regular expressions' classes: "." is every byte but LF and CR; "\s"
// is isspace in the C locale.
bool endsDot(char c) { return c == '\n' || c == '\r'; }
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first I/O name at or after `from` that is directly followed by "[":
// its start, with its length in `length`; npos when there is none. Names
// hold no "[", so looking at each "[" in turn finds them from left to right.
std::size_t nextIoName(const std::string& text, std::size_t from, std::size_t& length) {
  for (std::size_t open = text.find('[', from); open != std::string::npos; open = text.find('[', open + 1)) {
    // Most brackets follow no name: the byte before one must end a name.
    if (open == 0) continue;
    const char last = text[open - 1];
    if (last != 't' && last != 'n' && last != 'g') continue;
    for (std::string_view name : kIoNames) {
      if (open >= from + name.size() && text.compare(open - name.size(), name.size(), name) == 0) {
        length = name.size();
        return open - name.size();
      }
    }
  }
  return std::string::npos;
}

std::size_t lineEndFrom(const std::string& text, std::size_t at) {
  while (at < text.size() && !endsDot(text[at])) ++at;
  return at;
}

// Rule 1 after "]" at `close`: "\s*=(?!=)\s*(.*)". Returns the start of the
// value (group 3), or npos when the "]" is not followed by an assignment.
std::size_t assignedValueAfter(const std::string& text, std::size_t close) {
  std::size_t i = close + 1;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return std::string::npos;
  ++i;
  if (i < text.size() && text[i] == '=') return std::string::npos;
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// Rule 1: NAME\[(.*)\]\s*=(?!=)\s*(.*)  ->  set_NAME(index, value).
// The greedy index ends at the last "]" of the line that is followed by an
// assignment, whichever name on the line starts the match, so that "]" is
// found once per line. Writes `out` and answers true only when something
// matched.
bool rewriteAssignments(const std::string& text, std::string& out) {
  bool matched = false;
  std::size_t copied = 0;
  std::size_t cachedLineEnd = std::string::npos;  // line whose last assigned "]" is known
  std::size_t cachedClose = std::string::npos;
  std::size_t cachedValue = std::string::npos;
  std::size_t nameLength = 0;
  for (std::size_t i = nextIoName(text, 0, nameLength); i != std::string::npos;) {
    const std::size_t open = i + nameLength;
    // Names searched after the last one on the same line share its line end.
    const bool sameLine = cachedLineEnd != std::string::npos && open < cachedLineEnd;
    const std::size_t lineEnd = sameLine ? cachedLineEnd : lineEndFrom(text, open);
    if (!sameLine) {
      cachedLineEnd = lineEnd;
      cachedClose = cachedValue = std::string::npos;
      for (std::size_t j = lineEnd; j > open + 1;) {
        --j;
        if (text[j] != ']') continue;
        const std::size_t value = assignedValueAfter(text, j);
        if (value != std::string::npos) {
          cachedClose = j;
          cachedValue = value;
          break;
        }
      }
    }
    if (cachedClose == std::string::npos || cachedClose <= open) {
      i = nextIoName(text, i + 1, nameLength);
      continue;
    }
    const std::size_t valueEnd = lineEndFrom(text, cachedValue);
    if (!matched) {
      matched = true;
      out.clear();
      out.reserve(text.size() + text.size() / 4);
    }
    out.append(text, copied, i - copied);
    out += "set_";
    out.append(text, i, nameLength);
    out += '(';
    out.append(text, open + 1, cachedClose - open - 1);
    out += ", ";
    out.append(text, cachedValue, valueEnd - cachedValue);
    out += ')';
    copied = valueEnd;
    // The match may have ended on a later line than the one cached.
    cachedLineEnd = std::string::npos;
    i = nextIoName(text, valueEnd, nameLength);
  }
  if (matched) out.append(text, copied, std::string::npos);
  return matched;
}

// Rule 2: NAME\[(.*?)\]  ->  get_NAME(index), the index ending at the first
// "]" of the line. Writes `out` and answers true only when something matched.
bool rewriteReads(const std::string& text, std::string& out) {
  bool matched = false;
  std::size_t copied = 0;
  // The first "]" (or line end) at or after `knownFrom` on the current line.
  std::size_t knownFrom = 0;
  std::size_t knownClose = std::string::npos;
  std::size_t nameLength = 0;
  for (std::size_t i = nextIoName(text, 0, nameLength); i != std::string::npos;) {
    const std::size_t open = i + nameLength;
    if (knownClose == std::string::npos || open + 1 < knownFrom || open >= knownClose) {
      std::size_t j = open + 1;
      while (j < text.size() && text[j] != ']' && !endsDot(text[j])) ++j;
      knownFrom = open + 1;
      knownClose = j;
    }
    const std::size_t close = knownClose;
    if (close >= text.size() || text[close] != ']') {
      i = nextIoName(text, i + 1, nameLength);
      continue;
    }
    if (!matched) {
      matched = true;
      out.clear();
      out.reserve(text.size() + text.size() / 4);
    }
    out.append(text, copied, i - copied);
    out += "get_";
    out.append(text, i, nameLength);
    out += '(';
    out.append(text, open + 1, close - open - 1);
    out += ')';
    copied = close + 1;
    i = nextIoName(text, copied, nameLength);
  }
  if (matched) out.append(text, copied, std::string::npos);
  return matched;
}

[[noreturn]] void refuseTooDeep(const std::string& before, const std::string& after) {
  std::size_t first = 0;
  while (first < before.size() && first < after.size() && before[first] == after[first]) ++first;
  std::int32_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t k = 0; k < first; ++k) {
    if (after[k] == '\n') {
      ++line;
      lineStart = k + 1;
    }
  }
  const std::size_t lf = after.find('\n', lineStart);
  throw compile_exception::syntaxErrorOnLineException(
      line, 1, line, after.substr(lineStart, lf == std::string::npos ? std::string::npos : lf - lineStart));
}

}  // namespace

const std::string ioNameGroup = makeNameGroup();

const std::array<SourceRewriteRule, 2> sourceRewriteRules{
    SourceRewriteRule{ioNameGroup + "\\[(.*)\\]" + "\\s*=(?!=)\\s*" + "(.*)", "set_$1($2, $3)"},
    SourceRewriteRule{ioNameGroup + "\\[(.*?)\\]", "get_$1($2)"},
};

std::string applySourceRewriteRule(int rule, const std::string& text) {
  std::string out;
  const bool matched = rule == 0 ? rewriteAssignments(text, out) : rewriteReads(text, out);
  return matched ? out : text;
}

std::string preprocessSource(const std::string& text) {
  // Every replacement inserts "set_" or "get_", so a pass changes the text
  // exactly when one of its rules matched.
  std::string current = text;
  std::string scratch;
  std::string before;
  for (int pass = 1;; ++pass) {
    if (pass == MaxPreprocessorPasses) before = current;
    bool changed = false;
    if (rewriteAssignments(current, scratch)) {
      current.swap(scratch);
      changed = true;
    }
    if (rewriteReads(current, scratch)) {
      current.swap(scratch);
      changed = true;
    }
    if (!changed) return current;
    if (pass == MaxPreprocessorPasses) refuseTooDeep(before, current);
  }
}

}  // namespace compiler
