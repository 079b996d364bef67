// The standard library's regex engine, used here as the reference, trips
// -Wmaybe-uninitialized inside <functional> when built with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "FrontEndTestSupport.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"

namespace {

using compiler::preprocessSource;

TEST(SourcePreprocessorTest, Rewrites) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"digital_out[3] = True", "set_digital_out(3, True)"},
      {"analog_out[0]=0.5", "set_analog_out(0, 0.5)"},
      {"flag[2] = False", "set_flag(2, False)"},
      {"x = digital_in[2]", "x = get_digital_in(2)"},
      {"y = analog_in[1] + 1", "y = get_analog_in(1) + 1"},
      {"if digital_in[0] == True:", "if get_digital_in(0) == True:"},
      {"digital_in[0] != 1 and flag[1] <= 2", "get_digital_in(0) != 1 and get_flag(1) <= 2"},
      {"digital_out[0] = digital_in[1]", "set_digital_out(0, get_digital_in(1))"},
      // The greedy index of an assignment reaches the last "]" before "=";
      // the lazy index of a read stops at the first "]".
      {"flag[a[1]] = 2", "set_flag(a[1], 2)"},
      {"x = flag[a[1]]", "x = get_flag(a[1)]"},
      {"x = flag[flag[1]]", "x = get_flag(get_flag(1))"},
      {"myflag[2] = 1", "myset_flag(2, 1)"},
      {"s = \"flag[1]\" # flag[2]", "s = \"get_flag(1)\" # get_flag(2)"},
      {"digital_out[1] = True  # on", "set_digital_out(1, True  # on)"},
      {"analog_in[0] = 1", "set_analog_in(0, 1)"},
      // The blanks around "=" may span line breaks; the index and the value
      // do not.
      {"digital_out[1] =\nTrue\nx = 1", "set_digital_out(1, True)\nx = 1"},
      {"flag[1]\n\n= 2", "set_flag(1, 2)"},
      {"flag[1\n] = 2", "flag[1\n] = 2"},
      {"flag[1] = 2\r\nflag[2]", "set_flag(1, 2)\r\nget_flag(2)"},
      {"flag[1] =", "set_flag(1, )"},
      {"x = 1", "x = 1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(preprocessSource(c.in), c.out) << c.in;
}

TEST(SourcePreprocessorTest, NestedFormsTakeOnePassEach) {
  EXPECT_EQ(compiler::applySourceRewriteRule(1, "x = flag[flag[1]]"), "x = get_flag(flag[1)]");
  EXPECT_EQ(compiler::applySourceRewriteRule(1, "x = get_flag(flag[1)]"), "x = get_flag(get_flag(1))");
}

// The reference: the same two rules run by the standard library's engine.
// Fine for short texts; its recursion grows with the input.
const std::regex& referenceRule(int rule) {
  static const std::regex rules[] = {std::regex(compiler::sourceRewriteRules[0].pattern),
                                     std::regex(compiler::sourceRewriteRules[1].pattern)};
  return rules[rule];
}

std::string referenceRewrite(int rule, const std::string& text) {
  return std::regex_replace(text, referenceRule(rule), compiler::sourceRewriteRules[rule].replacement);
}

std::string referencePass(const std::string& text) { return referenceRewrite(1, referenceRewrite(0, text)); }

std::string referencePreprocess(const std::string& text) {
  std::string current = text;
  for (;;) {
    std::string next = referencePass(current);
    if (next == current) return next;
    current = std::move(next);
  }
}

TEST(SourcePreprocessorTest, AgreesWithTheRegularExpressionsOnRandomTexts) {
  EXPECT_EQ(compiler::ioNameGroup, "(digital_out|digital_in|analog_out|analog_in|flag)");
  const char* pieces[] = {"flag",  "digital_out", "analog_in", "analog_out", "digital_in", "[", "]", "[", "]",
                          "=",     "==",          " ",         "\n",         "\r",         "\t", "x", "1",
                          "(",     ")",           "my",        "\"",         "#",          "]=", "\f"};
  std::mt19937 random(20261219);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 14);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
    ASSERT_EQ(compiler::applySourceRewriteRule(0, text), referenceRewrite(0, text)) << "rule 1 on: " << text;
    ASSERT_EQ(compiler::applySourceRewriteRule(1, text), referenceRewrite(1, text)) << "rule 2 on: " << text;
    ASSERT_EQ(preprocessSource(text), referencePreprocess(text)) << text;
  }
}

TEST(SourcePreprocessorTest, LongLinesAreLinear) {
  // Many names on one line, none of them complete: each scan of the line
  // happens once, not once per name.
  std::string line;
  while (line.size() < 400000) line += "flag[digital_in[x=";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(preprocessSource(line), line);
  std::string reads;
  while (reads.size() < 400000) reads += "flag[1] ";
  EXPECT_EQ(preprocessSource(reads).size(), reads.size() + reads.size() / 8 * 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(SourcePreprocessorTest, TooManyPassesIsASyntaxError) {
  std::string text = "a = 1\nx = ";
  for (int i = 0; i < compiler::MaxPreprocessorPasses + 10; ++i) text += "flag[";
  text += "1";
  for (int i = 0; i < compiler::MaxPreprocessorPasses + 10; ++i) text += "]";
  text += "\n";
  const fetest::Thrown t = fetest::thrown([&] { preprocessSource(text); });
  EXPECT_EQ(t.kind, "syntaxOnLine");
  EXPECT_EQ(t.line, 2);
  EXPECT_EQ(t.message.rfind("Syntax error on line 2: x = get_flag(get_flag(", 0), 0u);
  // One level less than the bound still rewrites completely.
  std::string deep = "x = ";
  for (int i = 0; i < compiler::MaxPreprocessorPasses - 2; ++i) deep += "flag[";
  deep += "1";
  for (int i = 0; i < compiler::MaxPreprocessorPasses - 2; ++i) deep += "]";
  EXPECT_EQ(preprocessSource(deep).find('['), std::string::npos);
}

}  // namespace
