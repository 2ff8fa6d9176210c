// QoVector against std::vector on 32-bit items: appending to a fresh vector (growth
// included), appending into storage already there, and iterating over a filled one. After the runs, each QoVector time is
// printed as a ratio to the std::vector time of the same case (the median when run
// with --benchmark_repetitions); the target is 1.2x or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "libs/runtime/qo_vector.h"

namespace {

const int kSizes[] = {16, 1024, 65536};

template <typename Vector>
void pushItems(benchmark::State& state) {
  u32 n = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    Vector vector;
    for (u32 i = 0; i < n; ++i) {
      vector.push_back(i);
    }
    benchmark::DoNotOptimize(vector.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Appends into storage that is already large enough, so only the append itself counts.
template <typename Vector>
void appendInPlace(benchmark::State& state) {
  u32 n = static_cast<u32>(state.range(0));
  Vector vector;
  vector.resize(n);
  for (auto _ : state) {
    vector.clear();
    for (u32 i = 0; i < n; ++i) {
      vector.push_back(i);
    }
    benchmark::DoNotOptimize(vector.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <typename Vector>
void iterateItems(benchmark::State& state) {
  u32 n = static_cast<u32>(state.range(0));
  Vector vector;
  for (u32 i = 0; i < n; ++i) {
    vector.push_back(i * 7);
  }
  for (auto _ : state) {
    u32 sum = 0;
    for (u32 item : vector) {
      sum += item;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void registerPair(const char* operation, void (*qo)(benchmark::State&),
                  void (*standard)(benchmark::State&)) {
  std::string base = operation;
  for (int n : kSizes) {
    benchmark::RegisterBenchmark((base + "/QoVector").c_str(), qo)->Arg(n);
    benchmark::RegisterBenchmark((base + "/std::vector").c_str(), standard)->Arg(n);
  }
}

// Prints the usual table and remembers each run's time, to print the ratios after it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With --benchmark_repetitions the median (reported after the runs) wins.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        mTimes[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    std::printf("\nQoVector time / std::vector time (target <= 1.20):\n");
    for (const auto& [name, time] : mTimes) {
      std::string::size_type at = name.find("/QoVector");
      if (at == std::string::npos) {
        continue;
      }
      std::string peer = name;
      peer.replace(at, 9, "/std::vector");
      auto found = mTimes.find(peer);
      if (found != mTimes.end() && found->second > 0) {
        std::printf("  %-28s %.2fx\n", name.c_str(), time / found->second);
      }
    }
  }

 private:
  std::map<std::string, double> mTimes;
};

}  // namespace

int main(int argc, char** argv) {
  registerPair("push", pushItems<QoVector<u32>>, pushItems<std::vector<u32>>);
  registerPair("append", appendInPlace<QoVector<u32>>, appendInPlace<std::vector<u32>>);
  registerPair("iterate", iterateItems<QoVector<u32>>, iterateItems<std::vector<u32>>);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
