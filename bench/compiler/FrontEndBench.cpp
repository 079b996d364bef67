// Lines per second through the script front end (preprocessor, lexer and
// program parser) on a 10,000-line program of typical statements.

#include <benchmark/benchmark.h>

#include <string>

#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace {

constexpr int kLines = 10000;

const std::string& program() {
  static const std::string text = [] {
    const char* body[] = {
        "  x = x + 1 * (y - 2) / 3",
        "  movej([0, -1.57, 0, -1.57, 0, 0], a=1.4, v=1.05, r=0.01)",
        "  if digital_in[0] == True and not stop:",
        "    pose = p[0.1, 0.2, 0.3, 0, 3.14, 0]",
        "  elif count >= 10:",
        "    textmsg(\"count is \", count)  # report",
        "  else:",
        "    values[i] = obj.scale(values[i], k=2.5e-3)",
        "  end",
        "  digital_out[1] = flag[3]",
    };
    std::string t = "def main():\n";
    for (int line = 2; line < kLines; ++line) t += std::string(body[line % 10]) + "\n";
    return t + "end\n";
  }();
  return text;
}

void FrontEnd(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    compiler::VkLexer lexer(compiler::preprocessSource(text));
    compiler::VkScriptParser parser(lexer);
    auto tree = parser.program();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(FrontEnd)->Unit(benchmark::kMillisecond);

void Preprocessor(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) benchmark::DoNotOptimize(compiler::preprocessSource(text));
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(Preprocessor)->Unit(benchmark::kMillisecond);

void Lexer(benchmark::State& state) {
  const std::string text = compiler::preprocessSource(program());
  for (auto _ : state) {
    compiler::VkLexer lexer(text);
    int count = 0;
    while (lexer.nextToken()) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(Lexer)->Unit(benchmark::kMillisecond);

}  // namespace
