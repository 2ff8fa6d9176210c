// FastestRunReporter: the console reporter of Google Benchmark that also keeps, per
// benchmark name, the real time per iteration of its fastest run. With repetitions the
// fastest run is the one least disturbed by the rest of the machine. A benchmark's main
// passes it to RunSpecifiedBenchmarks and prints its ratios from it afterwards.
//
//   FastestRunReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   double ratio = reporter.seconds("ours/64") / reporter.seconds("peer/64");
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class FastestRunReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) {
        continue;
      }
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [at, added] = mSeconds.emplace(run.benchmark_name(), seconds);
      if (added) {
        mNames.push_back(run.benchmark_name());
      } else {
        at->second = std::min(at->second, seconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of the fastest run of name (the full benchmark name, with its
  // arguments); 0 when it did not run.
  double seconds(const std::string& name) const {
    auto at = mSeconds.find(name);
    return at == mSeconds.end() ? 0 : at->second;
  }

  // The names that ran, in the order of their first run.
  const std::vector<std::string>& names() const { return mNames; }

 private:
  std::map<std::string, double> mSeconds;
  std::vector<std::string> mNames;
};
