#pragma once
// The source preprocessor: rewrites the list forms of the I/O names into
// builtin calls before a program text is lexed.
//
//   rule 1: NAME[index] = value   ->  set_NAME(index, value)
//   rule 2: NAME[index]           ->  get_NAME(index)
//
// NAME is one of digital_out, digital_in, analog_out, analog_in, flag,
// wherever it stands (inside longer names, strings and comments too). Each
// pass applies rule 1 over the whole text, then rule 2; passes repeat until
// the text no longer changes. The rules are defined by the regular
// expressions of sourceRewriteRules (ECMAScript); the rewriting is done by a
// scanner with their exact meaning that neither recurses nor backtracks, so
// any line length is safe.

#include <array>
#include <string>

namespace compiler {

// "(digital_out|digital_in|analog_out|analog_in|flag)"
extern const std::string ioNameGroup;

struct SourceRewriteRule {
  std::string pattern;      // ECMAScript regular expression
  std::string replacement;  // "$n" stands for group n
};

// The two rules in the order they apply.
extern const std::array<SourceRewriteRule, 2> sourceRewriteRules;

// A text whose forms nest so deep that it needs more passes than this is
// refused with a syntax error: it could not be parsed anyway, and each pass
// costs a scan of the whole text.
constexpr int MaxPreprocessorPasses = 512;

// The rewritten copy of the text. Throws
// compile_exception::syntaxErrorOnLineException when the text needs more
// than MaxPreprocessorPasses passes.
std::string preprocessSource(const std::string& text);

// One pass of one rule (0 or 1) over the text; for tests.
std::string applySourceRewriteRule(int rule, const std::string& text);

}  // namespace compiler
