// A console report that ends with ratios of mean times: for benchmarks run
// beside a yardstick in the same process, so that the figure compares
// across machines. Each ratio is the numerator benchmark's mean time per
// iteration over the denominator's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::bench {

struct TimeRatio {
  std::string label;
  std::string numerator;  // benchmark function names
  std::string denominator;
  std::string aim;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<TimeRatio> ratios)
      : ConsoleReporter(OO_Tabular), ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto& [sum, count] = times_[run.run_name.function_name];
      sum += run.GetAdjustedRealTime();
      ++count;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const TimeRatio& ratio : ratios_) {
      const auto numerator = times_.find(ratio.numerator);
      const auto denominator = times_.find(ratio.denominator);
      if (numerator == times_.end() || denominator == times_.end()) continue;
      const double value = (numerator->second.first / numerator->second.second) /
                           (denominator->second.first / denominator->second.second);
      std::printf("%s: %.3f (aim: %s)\n", ratio.label.c_str(), value, ratio.aim.c_str());
    }
  }

 private:
  std::vector<TimeRatio> ratios_;
  std::map<std::string, std::pair<double, int>> times_;
};

// The body of a benchmark program's main that ends with `ratios`.
inline int run_with_ratios(int argc, char** argv, std::vector<TimeRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vantorel::bench
