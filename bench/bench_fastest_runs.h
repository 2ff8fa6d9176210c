// FastestRunReporter: the console reporter of Google Benchmark that also keeps, per
// benchmark name, the real time per iteration of each run. With repetitions the
// fastest run is the one least disturbed by the rest of the machine, the median the
// one a busy machine gives as often as not. A benchmark's main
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
      std::vector<double>& times = mSeconds[run.benchmark_name()];
      if (times.empty()) {
        mNames.push_back(run.benchmark_name());
      }
      times.push_back(seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of the fastest run of name (the full benchmark name, with its
  // arguments); 0 when it did not run.
  double seconds(const std::string& name) const {
    auto at = mSeconds.find(name);
    return at == mSeconds.end() ? 0 : *std::min_element(at->second.begin(), at->second.end());
  }

  // Seconds per iteration of the median run of name (the mean of the middle two for an
  // even count); 0 when it did not run.
  double medianSeconds(const std::string& name) const {
    auto at = mSeconds.find(name);
    if (at == mSeconds.end()) {
      return 0;
    }
    std::vector<double> times = at->second;
    std::sort(times.begin(), times.end());
    size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
  }

  // The names that ran, in the order of their first run.
  const std::vector<std::string>& names() const { return mNames; }

 private:
  std::map<std::string, std::vector<double>> mSeconds;
  std::vector<std::string> mNames;
};
