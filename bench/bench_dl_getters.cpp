// Typed getter lookups on a tree of the merged-pack shape: 10,000 drive keys, each an
// aggregate with a name, a "loadSound" list of four {file, weight} aggregates and an
// "unloadSound" aggregate. Each benchmark runs 10 million lookups of three-level keys
// such as "bot1234.loadSound[2].weight", drawn in turn from 4,096 random ones:
//   DL/getter_text          dlGetInt with the key text (the plain-form fast path)
//   DL/getter_identifier    dlGetInt with a prebuilt DlIdentifier
//   DL/identifier_and_find  DlIdentifier built from the text, then DlAtom::find
//   std_map/walk            the same text split and walked through a tree of
//                           std::map<std::string, node> members and std::vector elements
// After the usual table each DL run is printed in ns per lookup beside the std::map walk.
// For steadier figures: --benchmark_repetitions=5, pinned to one processor (taskset -c 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_identifier.h"

namespace {

constexpr u32 kDrives = 10000;
constexpr u32 kSounds = 4;
constexpr u32 kKeys = 4096;
constexpr u64 kLookups = 10'000'000;

struct MapNode {
  i32 mInteger = 0;
  std::string mText;
  std::map<std::string, MapNode, std::less<>> mMembers;
  std::vector<MapNode> mElements;
};

std::string soundFile(u32 drive, u32 sound) {
  return "voices/bot" + std::to_string(drive) + "_" + std::to_string(sound) + ".wav";
}

i32 soundWeight(u32 drive, u32 sound) { return static_cast<i32>((drive + sound) % 9 + 1); }

void put(DlAtom aggregate, const char* name, DlAtom value) {
  aggregate.aggregate()->set(QoSymbol(name), value);
  value.release();
}

DlAtom soundAtom(u32 drive, u32 sound) {
  DlAtom entry(DL_AGGREGATE);
  put(entry, "file", DlAtom(soundFile(drive, sound).c_str()));
  put(entry, "weight", DlAtom(soundWeight(drive, sound)));
  return entry;
}

DlAtom buildDlTree() {
  DlAtom root(DL_AGGREGATE);
  put(root, "sound_delay", DlAtom(500));
  for (u32 drive = 0; drive < kDrives; ++drive) {
    DlAtom key(DL_AGGREGATE);
    put(key, "name", DlAtom(("bot" + std::to_string(drive)).c_str()));
    DlAtom load(DL_ARRAY);
    for (u32 sound = 0; sound < kSounds; ++sound) {
      DlAtom entry = soundAtom(drive, sound);
      load.array()->set(QO_NONE, entry);
      entry.release();
    }
    put(key, "loadSound", load);
    put(key, "unloadSound", soundAtom(drive, kSounds));
    put(root, ("bot" + std::to_string(drive)).c_str(), key);
  }
  return root;
}

MapNode soundNode(u32 drive, u32 sound) {
  MapNode entry;
  entry.mMembers["file"].mText = soundFile(drive, sound);
  entry.mMembers["weight"].mInteger = soundWeight(drive, sound);
  return entry;
}

MapNode buildMapTree() {
  MapNode root;
  root.mMembers["sound_delay"].mInteger = 500;
  for (u32 drive = 0; drive < kDrives; ++drive) {
    MapNode& key = root.mMembers["bot" + std::to_string(drive)];
    key.mMembers["name"].mText = "bot" + std::to_string(drive);
    MapNode& load = key.mMembers["loadSound"];
    for (u32 sound = 0; sound < kSounds; ++sound) {
      load.mElements.push_back(soundNode(drive, sound));
    }
    key.mMembers["unloadSound"] = soundNode(drive, kSounds);
  }
  return root;
}

std::vector<std::string> makeKeys() {
  std::mt19937 random(555);
  std::vector<std::string> keys;
  for (u32 i = 0; i < kKeys; ++i) {
    u32 drive = random() % kDrives;
    u32 sound = random() % kSounds;
    keys.push_back("bot" + std::to_string(drive) + ".loadSound[" + std::to_string(sound) + "].weight");
  }
  return keys;
}

// The peer's lookup: the key text split into names and indices as it is walked.
const MapNode* walk(const MapNode& root, std::string_view key) {
  const MapNode* node = &root;
  size_t at = 0;
  while (node != nullptr && at < key.size()) {
    if (key[at] == '[') {
      size_t close = key.find(']', at);
      size_t index = std::stoul(std::string(key.substr(at + 1, close - at - 1)));
      node = index < node->mElements.size() ? &node->mElements[index] : nullptr;
      at = close + 1;
      continue;
    }
    if (key[at] == '.') {
      ++at;
    }
    size_t end = key.find_first_of(".[", at);
    end = end == std::string_view::npos ? key.size() : end;
    auto found = node->mMembers.find(key.substr(at, end - at));
    node = found == node->mMembers.end() ? nullptr : &found->second;
    at = end;
  }
  return node;
}

struct Fixture {
  Fixture() : mDl(buildDlTree()), mMap(buildMapTree()), mKeys(makeKeys()) {
    for (const std::string& key : mKeys) {
      mIdentifiers.emplace_back(key.c_str());
    }
  }
  DlAtom mDl;
  MapNode mMap;
  std::vector<std::string> mKeys;
  std::vector<DlIdentifier> mIdentifiers;
};

Fixture& fixture() {
  static Fixture built;
  return built;
}

void dlGetterText(benchmark::State& state) {
  Fixture& f = fixture();
  u32 i = 0;
  i64 sum = 0;
  for (auto _ : state) {
    i32 weight = 0;
    dlGetInt(f.mDl, f.mKeys[i++ & (kKeys - 1)].c_str(), weight);
    sum += weight;
  }
  benchmark::DoNotOptimize(sum);
}

void dlGetterIdentifier(benchmark::State& state) {
  Fixture& f = fixture();
  u32 i = 0;
  i64 sum = 0;
  for (auto _ : state) {
    i32 weight = 0;
    dlGetInt(f.mDl, f.mIdentifiers[i++ & (kKeys - 1)], weight);
    sum += weight;
  }
  benchmark::DoNotOptimize(sum);
}

void dlIdentifierAndFind(benchmark::State& state) {
  Fixture& f = fixture();
  u32 i = 0;
  i64 sum = 0;
  for (auto _ : state) {
    DlIdentifier key(f.mKeys[i++ & (kKeys - 1)].c_str());
    DlAtom found = f.mDl.find(key, true);
    sum += found.type() == DL_INTEGER ? found.intValue() : 0;
  }
  benchmark::DoNotOptimize(sum);
}

void stdMapWalk(benchmark::State& state) {
  Fixture& f = fixture();
  u32 i = 0;
  i64 sum = 0;
  for (auto _ : state) {
    const MapNode* found = walk(f.mMap, f.mKeys[i++ & (kKeys - 1)]);
    sum += found != nullptr ? found->mInteger : 0;
  }
  benchmark::DoNotOptimize(sum);
}

// Writes ns per lookup of peer and of each of ours, and ours over peer; the runs are named
// with their fixed iteration count.
void printTable(const FastestRunReporter& reporter, const char* peer,
                std::initializer_list<const char*> ours) {
  const std::string suffix = "/iterations:" + std::to_string(kLookups);
  double base = reporter.seconds(peer + suffix) * 1e9;
  if (base <= 0) {
    return;
  }
  std::printf("\n%-28s %10s %14s\n", "lookup", "ns/lookup", "/ std::map");
  std::printf("%-28s %10.1f %14s\n", peer, base, "1.00");
  for (const char* name : ours) {
    double ns = reporter.seconds(name + suffix) * 1e9;
    if (ns > 0) {
      std::printf("%-28s %10.1f %14.2f\n", name, ns, ns / base);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("DL/getter_text", dlGetterText)->Iterations(kLookups);
  benchmark::RegisterBenchmark("DL/getter_identifier", dlGetterIdentifier)->Iterations(kLookups);
  benchmark::RegisterBenchmark("DL/identifier_and_find", dlIdentifierAndFind)->Iterations(kLookups);
  benchmark::RegisterBenchmark("std_map/walk", stdMapWalk)->Iterations(kLookups);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter, "std_map/walk", {"DL/getter_text", "DL/getter_identifier", "DL/identifier_and_find"});
  benchmark::Shutdown();
  return 0;
}
