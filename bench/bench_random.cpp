// Random sources against the standard library: the system's Mersenne Twister against
// std::mt19937, and the alias-table weighted choice (build and draw) against
// std::discrete_distribution. After the runs, one line per pair gives the ratio of
// our time to the peer's (below 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libs/runtime/qou_mersenne_twister.h"
#include "libs/runtime/qou_weighted_random.h"

namespace {

// Seeded with 555 like its library peer. The generator is built before the loop, so only the draws
// are timed.
void BM_TwisterOurs(benchmark::State& state) {
  QouMersenneTwister twister(555);
  for (auto _ : state) {
    benchmark::DoNotOptimize(twister.next());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwisterOurs);

void BM_TwisterLibrary(benchmark::State& state) {
  std::mt19937 twister(555);
  for (auto _ : state) {
    benchmark::DoNotOptimize(twister());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwisterLibrary);

// Weights 1..n in a shuffled order, like a pack's list of sounds with weights.
std::vector<u32> sampleWeights(u32 count) {
  std::vector<u32> weights;
  for (u32 i = 1; i <= count; ++i) {
    weights.push_back(i);
  }
  // The shuffle's own generator has a fixed seed, so equal counts give the same order on every
  // call, and both sides of a pair work on identical weights.
  std::shuffle(weights.begin(), weights.end(), std::mt19937(7));
  return weights;
}

QoVector<u32> toQoVector(const std::vector<u32>& values) {
  QoVector<u32> vector;
  for (u32 v : values) {
    vector.push_back(v);
  }
  return vector;
}

void BM_WeightedDrawOurs(benchmark::State& state) {
  QouMersenneTwister twister(555);
  // The chooser is built once outside the loop, so this times draws alone. It is given the
  // twister's address, so the twister is declared first and destroyed last.
  QouWeightedRandom chooser(toQoVector(sampleWeights(state.range(0))), &twister);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chooser.next());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WeightedDrawOurs)->Arg(4)->Arg(64)->Arg(1024);

void BM_WeightedDrawLibrary(benchmark::State& state) {
  std::mt19937 twister(555);
  std::vector<u32> weights = sampleWeights(state.range(0));
  std::discrete_distribution<u32> chooser(weights.begin(), weights.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(chooser(twister));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WeightedDrawLibrary)->Arg(4)->Arg(64)->Arg(1024);

void BM_WeightedBuildOurs(benchmark::State& state) {
  QouMersenneTwister twister(555);
  // Converted before the loop, so that copying the weights into a QoVector does not count as build
  // time.
  QoVector<u32> weights = toQoVector(sampleWeights(state.range(0)));
  for (auto _ : state) {
    // Built and destroyed in every iteration, so the time covers the destructor too.
    QouWeightedRandom chooser(weights, &twister);
    benchmark::DoNotOptimize(chooser.entryCount());
  }
}
BENCHMARK(BM_WeightedBuildOurs)->Arg(4)->Arg(64)->Arg(1024);

void BM_WeightedBuildLibrary(benchmark::State& state) {
  std::vector<u32> weights = sampleWeights(state.range(0));
  for (auto _ : state) {
    std::discrete_distribution<u32> chooser(weights.begin(), weights.end());
    benchmark::DoNotOptimize(chooser.min());
  }
}
BENCHMARK(BM_WeightedBuildLibrary)->Arg(4)->Arg(64)->Arg(1024);

// The console report, then "ours/library" time ratios of the pairs above.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Keyed by full name, arguments included. A later run of the same name overwrites the
      // earlier one, so with repetitions the last one stands.
      mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The library calls this after the last run, so a peer registered after its "Ours" benchmark is
  // already in the map.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, ours] : mTimes) {
      std::string::size_type at = name.find("Ours");
      if (at == std::string::npos) {
        continue;
      }
      std::string peer = name;
      // Replaces the 4 letters of "Ours" and keeps the rest: "BM_WeightedDrawOurs/64" looks up
      // "BM_WeightedDrawLibrary/64".
      peer.replace(at, 4, "Library");
      auto found = mTimes.find(peer);
      // The peer is absent when a benchmark filter left it out; a zero time would make the
      // division meaningless. Either way no line is printed.
      if (found != mTimes.end() && found->second > 0) {
        std::printf("ratio %-28s ours/library = %.2f\n", name.c_str(), ours / found->second);
      }
    }
  }

 private:
  std::map<std::string, double> mTimes;
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run: it reads the benchmark flags, such as the filter, out of argv.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
