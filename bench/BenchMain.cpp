// The entry point of every benchmark program.
//
// The console shows each run's name, its times, its iterations and its
// counters; a counter is printed as a plain number ("ratio=0.42",
// "budget_fraction=0.00598"), never scaled to an SI prefix nor given a time
// or rate unit, so a ratio reads the same whatever its size. The controller
// log is stopped before the runs: the programs under test may log (a script
// that runs long reports it), and the output carries the figures only.
// --benchmark_format=json or csv and --benchmark_out are unchanged.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "utility/Log.h"

namespace {

class PlainNumberReporter : public benchmark::ConsoleReporter {
 public:
  PlainNumberReporter() : benchmark::ConsoleReporter(OO_None) {}

 protected:
  void PrintRunData(const Run& run) override {
    std::FILE* out = stdout;
    const std::string name = run.benchmark_name();
    std::fprintf(out, "%-*s ", static_cast<int>(name_field_width_), name.c_str());
    if (run.error_occurred) {
      std::fprintf(out, "ERROR OCCURRED: '%s'\n", run.error_message.c_str());
      std::fflush(out);
      return;
    }
    if (run.run_type == Run::RT_Aggregate && run.aggregate_unit == benchmark::kPercentage) {
      // A coefficient of variation: a fraction of the mean.
      std::fprintf(out, "%13.4g %13.4g %10s", run.real_accumulated_time, run.cpu_accumulated_time, "");
    } else {
      const char* unit = benchmark::GetTimeUnitString(run.time_unit);
      std::fprintf(out, "%10.4g %-2s %10.4g %-2s", run.GetAdjustedRealTime(), unit, run.GetAdjustedCPUTime(),
                   unit);
      if (run.run_type == Run::RT_Aggregate) {
        std::fprintf(out, " %10s", "");
      } else {
        std::fprintf(out, " %10lld", static_cast<long long>(run.iterations));
      }
    }
    for (const auto& [counterName, counter] : run.counters) {
      std::fprintf(out, " %s=%.6g", counterName.c_str(), counter.value);
    }
    if (!run.report_label.empty()) std::fprintf(out, " %s", run.report_label.c_str());
    std::fprintf(out, "\n");
    std::fflush(out);
  }
};

}  // namespace

int main(int argc, char** argv) {
  utility::stopConsoleLogger();
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--benchmark_format=", 0) == 0 && argument != "--benchmark_format=console") console = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    PlainNumberReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
