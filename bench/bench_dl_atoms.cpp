// Building and releasing a DL tree of about one million atoms beside nlohmann::json
// building and destroying the same tree: a root aggregate of 50,000 members, each an
// aggregate of three arrays (8 integers, 4 floats, 4 strings drawn from 64 texts), so
// 20 atoms per member. Keys and strings are handed over as texts on both sides (DL
// interns them, json copies them), as a parser would. After the usual table the time of
// each DL run is printed as a ratio to the json run, for the fastest and for the median
// run of each (below 1 means faster). For steadier figures: --benchmark_repetitions=5,
// pinned to one processor (taskset -c 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"

namespace {

constexpr u32 kIntegers = 8;
constexpr u32 kFloats = 4;
constexpr u32 kStrings = 4;
constexpr u32 kAtomsPerMember = 4 + kIntegers + kFloats + kStrings;

struct Texts {
  explicit Texts(u32 members) {
    for (u32 i = 0; i < members; ++i) {
      mKeys.push_back("drive" + std::to_string(i));
    }
    for (u32 i = 0; i < 64; ++i) {
      mValues.push_back("voices/sound" + std::to_string(i) + ".wav");
    }
  }
  const char* value(u32 member, u32 i) const { return mValues[(member * 7 + i) % mValues.size()].c_str(); }

  std::vector<std::string> mKeys;
  std::vector<std::string> mValues;
};

u32 membersOf(const benchmark::State& state) { return static_cast<u32>(state.range(0)) / kAtomsPerMember; }

// Appends value to the array and hands the creation reference over to it.
void append(DlArray& array, DlAtom value) {
  array.set(QO_NONE, value);
  value.release();
}

void put(DlAggregate& aggregate, const char* name, DlAtom value) {
  aggregate.set(QoSymbol(name), value);
  value.release();
}

DlAtom buildDl(const Texts& texts) {
  DlAtom root(DL_AGGREGATE);
  DlAggregate& members = *root.aggregate();
  for (u32 m = 0; m < texts.mKeys.size(); ++m) {
    DlAtom member(DL_AGGREGATE);
    DlAggregate& fields = *member.aggregate();
    DlAtom numbers(DL_ARRAY), weights(DL_ARRAY), names(DL_ARRAY);
    for (u32 i = 0; i < kIntegers; ++i) {
      append(*numbers.array(), DlAtom(static_cast<int>(m + i)));
    }
    for (u32 i = 0; i < kFloats; ++i) {
      append(*weights.array(), DlAtom(0.25f * static_cast<float>(i)));
    }
    for (u32 i = 0; i < kStrings; ++i) {
      append(*names.array(), DlAtom(texts.value(m, i)));
    }
    put(fields, "numbers", numbers);
    put(fields, "weights", weights);
    put(fields, "names", names);
    put(members, texts.mKeys[m].c_str(), member);
  }
  return root;
}

nlohmann::json buildJson(const Texts& texts) {
  nlohmann::json root = nlohmann::json::object();
  for (u32 m = 0; m < texts.mKeys.size(); ++m) {
    nlohmann::json member = nlohmann::json::object();
    nlohmann::json numbers = nlohmann::json::array();
    nlohmann::json weights = nlohmann::json::array();
    nlohmann::json names = nlohmann::json::array();
    for (u32 i = 0; i < kIntegers; ++i) {
      numbers.push_back(static_cast<int>(m + i));
    }
    for (u32 i = 0; i < kFloats; ++i) {
      weights.push_back(0.25f * static_cast<float>(i));
    }
    for (u32 i = 0; i < kStrings; ++i) {
      names.push_back(texts.value(m, i));
    }
    member["numbers"] = std::move(numbers);
    member["weights"] = std::move(weights);
    member["names"] = std::move(names);
    root[texts.mKeys[m]] = std::move(member);
  }
  return root;
}

void dlBuildAndRelease(benchmark::State& state) {
  Texts texts(membersOf(state));
  for (auto _ : state) {
    DlAtom root = buildDl(texts);
    root.release();
  }
  state.SetItemsProcessed(state.iterations() * texts.mKeys.size() * kAtomsPerMember);
}

void jsonBuildAndDestroy(benchmark::State& state) {
  Texts texts(membersOf(state));
  for (auto _ : state) {
    nlohmann::json root = buildJson(texts);
    benchmark::DoNotOptimize(root);
  }
  state.SetItemsProcessed(state.iterations() * texts.mKeys.size() * kAtomsPerMember);
}

void dlRelease(benchmark::State& state) {
  Texts texts(membersOf(state));
  for (auto _ : state) {
    state.PauseTiming();
    DlAtom root = buildDl(texts);
    state.ResumeTiming();
    root.release();
  }
  state.SetItemsProcessed(state.iterations() * texts.mKeys.size() * kAtomsPerMember);
}

void jsonDestroy(benchmark::State& state) {
  Texts texts(membersOf(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto* root = new nlohmann::json(buildJson(texts));
    state.ResumeTiming();
    delete root;
  }
  state.SetItemsProcessed(state.iterations() * texts.mKeys.size() * kAtomsPerMember);
}

// Writes ours' time over peer's time for the fastest and for the median runs, when both ran.
void printRatio(const FastestRunReporter& reporter, const char* label, const std::string& ours,
                const std::string& peer) {
  double oursFastest = reporter.seconds(ours);
  double peerFastest = reporter.seconds(peer);
  if (oursFastest <= 0 || peerFastest <= 0) {
    return;
  }
  std::printf("%-40s %8.2f %8.2f\n", label, oursFastest / peerFastest,
              reporter.medianSeconds(ours) / reporter.medianSeconds(peer));
}

constexpr int kAtoms = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("DL/build_and_release", dlBuildAndRelease)
      ->Arg(kAtoms)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json/build_and_release", jsonBuildAndDestroy)
      ->Arg(kAtoms)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DL/release", dlRelease)->Arg(kAtoms)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json/release", jsonDestroy)->Arg(kAtoms)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-40s %8s %8s\n", "DL time / nlohmann::json time", "fastest", "median");
  std::string size = "/" + std::to_string(kAtoms);
  printRatio(reporter, "build and release", "DL/build_and_release" + size, "json/build_and_release" + size);
  printRatio(reporter, "release", "DL/release" + size, "json/release" + size);
  benchmark::Shutdown();
  return 0;
}
