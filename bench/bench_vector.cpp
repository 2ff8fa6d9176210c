// QoVector against std::vector on 32-bit items: appending to a fresh vector (growth
// included), appending into storage already there, and iterating over a filled one.
// After the runs, each QoVector time is printed as a ratio to the std::vector time of
// the same case, of the fastest and of the median run (run with
// --benchmark_repetitions); the target is 1.2x or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_fastest_runs.h"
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

// Each QoVector case against the std::vector case of the same operation and size, for
// the fastest and the median run.
void printRatios(const FastestRunReporter& reporter) {
  std::printf("\nQoVector time / std::vector time (target <= 1.20):\n");
  std::printf("  %-28s %8s %8s\n", "", "fastest", "median");
  for (const std::string& name : reporter.names()) {
    std::string::size_type at = name.find("/QoVector");
    if (at == std::string::npos) {
      continue;
    }
    std::string peer = name;
    peer.replace(at, 9, "/std::vector");
    if (reporter.seconds(peer) > 0 && reporter.medianSeconds(peer) > 0) {
      std::printf("  %-28s %7.2fx %7.2fx\n", name.c_str(), reporter.seconds(name) / reporter.seconds(peer),
                  reporter.medianSeconds(name) / reporter.medianSeconds(peer));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPair("push", pushItems<QoVector<u32>>, pushItems<std::vector<u32>>);
  registerPair("append", appendInPlace<QoVector<u32>>, appendInPlace<std::vector<u32>>);
  registerPair("iterate", iterateItems<QoVector<u32>>, iterateItems<std::vector<u32>>);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
