// Tree maps of 32-bit keys to 32-bit values: QoTreeValueMap beside std::map and
// absl::btree_map, for ascending and random inserts, lookups that hit and miss, and
// erase/insert churn. After the usual table, the time of each of our runs is printed
// as a ratio to each peer's (below 1 means faster). For steadier figures on a busy
// machine: --benchmark_repetitions=5, and pin it to one processor (taskset -c 2).
#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "libs/runtime/qo_tree_map.h"

namespace {

struct QoAdapter {
  static constexpr const char* kName = "QoTreeMap";
  void set(u32 key, u32 value) { mMap.set(key, value); }
  bool find(u32 key) const { return mMap.find(key) != QO_NONE; }
  void erase(u32 key) { mMap.erase(mMap.find(key)); }

  QoTreeValueMap<u32> mMap;
};

template <typename Map>
struct PeerAdapter {
  void set(u32 key, u32 value) { mMap.insert_or_assign(key, value); }
  bool find(u32 key) const { return mMap.find(key) != mMap.end(); }
  void erase(u32 key) { mMap.erase(key); }

  Map mMap;
};

struct StdAdapter : PeerAdapter<std::map<u32, u32>> {
  static constexpr const char* kName = "std::map";
};
struct BtreeAdapter : PeerAdapter<absl::btree_map<u32, u32>> {
  static constexpr const char* kName = "absl::btree_map";
};

// The i-th of a sequence of distinct keys spread over the u32 range (i below 2^31); all
// even, so that their odd neighbours are misses inside the key range.
u32 spreadKey(u32 i) {
  return (i * 2654435761u) << 1;
}

std::vector<u32> randomKeys(u32 n, u32 seed) {
  std::vector<u32> keys(n);
  for (u32 i = 0; i < n; ++i) {
    keys[i] = spreadKey(i);
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

template <typename Adapter>
void insertAscending(benchmark::State& state) {
  u32 n = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    Adapter map;
    for (u32 key = 0; key < n; ++key) {
      map.set(key, key);
    }
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <typename Adapter>
void insertRandom(benchmark::State& state) {
  std::vector<u32> keys = randomKeys(static_cast<u32>(state.range(0)), 1);
  for (auto _ : state) {
    Adapter map;
    for (u32 key : keys) {
      map.set(key, key);
    }
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}

template <typename Adapter>
void find(benchmark::State& state, u32 offset) {
  std::vector<u32> keys = randomKeys(static_cast<u32>(state.range(0)), 2);
  Adapter map;
  for (u32 key : keys) {
    map.set(key, key);
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  for (auto _ : state) {
    u32 found = 0;
    for (u32 key : keys) {
      found += map.find(key + offset);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}

template <typename Adapter>
void findHit(benchmark::State& state) {
  find<Adapter>(state, 0);
}

template <typename Adapter>
void findMiss(benchmark::State& state) {
  find<Adapter>(state, 1);
}

// A map of steady size: each step erases a random present key and inserts a new one.
template <typename Adapter>
void churn(benchmark::State& state) {
  u32 n = static_cast<u32>(state.range(0));
  std::vector<u32> live = randomKeys(n, 4);
  Adapter map;
  for (u32 key : live) {
    map.set(key, key);
  }
  std::mt19937 random(5);
  u32 next = n;
  for (auto _ : state) {
    u32& slot = live[random() % n];
    map.erase(slot);
    slot = spreadKey(next++);
    map.set(slot, slot);
  }
  state.SetItemsProcessed(state.iterations());
}

using BenchFn = void (*)(benchmark::State&);

struct Operation {
  const char* mName;
  BenchFn mQo;
  BenchFn mStd;
  BenchFn mBtree;
};

#define QO_OPERATION(name, fn) {name, fn<QoAdapter>, fn<StdAdapter>, fn<BtreeAdapter>}
const Operation kOperations[] = {
    QO_OPERATION("insert_ascending", insertAscending),
    QO_OPERATION("insert_random", insertRandom),
    QO_OPERATION("find_hit", findHit),
    QO_OPERATION("find_miss", findMiss),
    QO_OPERATION("erase_insert_churn", churn),
};
#undef QO_OPERATION

const char* const kPeers[] = {StdAdapter::kName, BtreeAdapter::kName};

// Writes each of our runs' time over each peer's time for the same operation and size.
void printRatios(const FastestRunReporter& reporter) {
  std::printf("\n%-24s %8s", "QoTreeMap time ratio", "size");
  for (const char* peer : kPeers) {
    std::printf(" %18s", peer);
  }
  std::printf("\n");
  std::string prefix = std::string(QoAdapter::kName) + "/";
  for (const std::string& name : reporter.names()) {
    if (name.rfind(prefix, 0) != 0) {
      continue;
    }
    std::string rest = name.substr(prefix.size());  // operation/size
    std::string operation = rest.substr(0, rest.find('/'));
    std::string size = rest.substr(rest.find('/') + 1);
    std::printf("%-24s %8s", operation.c_str(), size.c_str());
    for (const char* peer : kPeers) {
      double peerSeconds = reporter.seconds(std::string(peer) + "/" + rest);
      if (peerSeconds <= 0) {
        std::printf(" %18s", "-");
      } else {
        std::printf(" %18.2f", reporter.seconds(name) / peerSeconds);
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Operation& operation : kOperations) {
    const std::pair<const char*, BenchFn> entries[] = {
        {QoAdapter::kName, operation.mQo},
        {StdAdapter::kName, operation.mStd},
        {BtreeAdapter::kName, operation.mBtree},
    };
    for (const auto& [container, fn] : entries) {
      std::string name = std::string(container) + "/" + operation.mName;
      benchmark::RegisterBenchmark(name.c_str(), fn)->Arg(32)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
    }
  }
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
