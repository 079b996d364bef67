// Lines per second through the script front end (preprocessor, lexer and
// program parser) on a 10,000-line program of typical statements. The goal is
// 500,000 lines per second; "goal_ratio" is the figure divided by it. The
// same program is built twice: with the standard allocator and linked with
// tcmalloc, as the controller is; the label names the allocator.

#include <benchmark/benchmark.h>

#include <string>

#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace {

constexpr int kLines = 10000;
constexpr double kGoalLinesPerSecond = 500000.0;

#ifndef VK_BENCH_ALLOCATOR
#define VK_BENCH_ALLOCATOR "standard allocator"
#endif

void reportLines(benchmark::State& state) {
  const double lines = static_cast<double>(kLines) * static_cast<double>(state.iterations());
  state.counters["lines_per_second"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
  state.counters["goal_ratio"] = benchmark::Counter(lines / kGoalLinesPerSecond, benchmark::Counter::kIsRate);
  state.SetLabel(VK_BENCH_ALLOCATOR);
}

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
  reportLines(state);
}
BENCHMARK(FrontEnd)->Unit(benchmark::kMillisecond);

void Preprocessor(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) benchmark::DoNotOptimize(compiler::preprocessSource(text));
  reportLines(state);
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
  reportLines(state);
}
BENCHMARK(Lexer)->Unit(benchmark::kMillisecond);

}  // namespace
