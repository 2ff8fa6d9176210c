// Start-up's pack merge: NetPack::reload over a data directory of 1, 10, 100 and 1000
// packs. Each pack is a compressed archive shaped like a real sound pack: three ".dl"
// members that give four drive keys their "loadSound" and "unloadSound" lists of five
// sounds (plain paths and weighted aggregates), "sound_delay" in one of them, and the
// twenty small sound files the lists name. A reload lists the directory, opens every
// archive (header and name tree; the cache is cleared first), inflates and parses every
// ".dl" member into the merged root and frees the old root.
//
// "per_pack" is the time of one reload divided by the packs: it should stay flat as
// the packs grow, and the complexity line should read N. After the table, the per-pack
// time of the fastest and the median run of each count is printed beside its ratio to
// the 10-pack figure (run with --benchmark_repetitions for a median).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "app/net_pack.h"
#include "bench/bench_fastest_runs.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"

namespace {

constexpr int kKeysPerPack = 4;
constexpr int kMembersPerPack = 3;
constexpr int kSoundsPerList = 5;

// One sound list: plain paths and weighted aggregates in turn.
std::string soundList(const std::string& pack, const std::string& key, const char* type) {
  std::string list = std::string("   ") + type + " = [";
  for (int i = 0; i < kSoundsPerList; ++i) {
    std::string file = "\"" + pack + "/" + key + "_" + type + std::to_string(i) + ".wav\"";
    list += i == 0 ? " " : ", ";
    list += i % 2 == 0 ? file : "{ file = " + file + "; weight = " + std::to_string(i + 1) + "; }";
  }
  return list + " ];\n";
}

// The text of one ".dl" member: its share of the pack's drive keys.
std::string memberText(const std::string& pack, int member) {
  std::string text = member == 0 ? "sound_delay = 250;\n" : "";
  for (int k = member; k < kKeysPerPack; k += kMembersPerPack) {
    std::string key = pack + "_bot" + std::to_string(k);
    text += key + " =\n{\n" + soundList(pack, key, "loadSound") + soundList(pack, key, "unloadSound") + "};\n";
  }
  return text;
}

void writePack(const std::string& directory, const std::string& name) {
  QofArchive pack;
  for (int m = 0; m < kMembersPerPack; ++m) {
    std::string member = "keys" + std::to_string(m) + ".dl";
    pack.addFile(QofPath(member.c_str()), QoCbuf(memberText(name, m).c_str()));
  }
  QoCbuf sound(std::string(2048, 's').c_str());
  for (int k = 0; k < kKeysPerPack; ++k) {
    for (int i = 0; i < kSoundsPerList; ++i) {
      std::string file = name + "_bot" + std::to_string(k) + "_loadSound" + std::to_string(i) + ".wav";
      pack.addFile(QofPath(file.c_str()), sound);
    }
  }
  pack.save(QofPath((directory + "/" + name + ".frk").c_str()));
}

// A data directory with count packs, made at its first use and removed at exit.
class DataDirectory {
 public:
  explicit DataDirectory(int count) {
    char pattern[] = "/tmp/bench_pack_merge_XXXXXX";
    mDir = mkdtemp(pattern);
    for (int p = 0; p < count; ++p) {
      writePack(mDir, "pack" + std::to_string(p));
    }
  }
  ~DataDirectory() { std::filesystem::remove_all(mDir); }
  const std::string& dir() const { return mDir; }

 private:
  std::string mDir;
};

const DataDirectory& data(int count) {
  static std::map<int, DataDirectory> directories;
  return directories.try_emplace(count, count).first->second;
}

void BM_PackMergeReload(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  NetPack packs(QoSymbol(data(count).dir().c_str()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(packs.reload());
  }
  state.SetComplexityN(count);
  state.counters["per_pack"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

constexpr int kPackCounts[] = {1, 10, 100, 1000};

void registerReloads() {
  benchmark::internal::Benchmark* reload =
      benchmark::RegisterBenchmark("BM_PackMergeReload", BM_PackMergeReload);
  for (int count : kPackCounts) {
    reload->Arg(count);
  }
  reload->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

// Per pack count: the time of one reload per pack, of the fastest and the median run,
// and each against the same figure at 10 packs (1.00 for a merge that is linear).
void printPerPack(const FastestRunReporter& reporter) {
  double tenFastest = reporter.seconds("BM_PackMergeReload/10") / 10;
  double tenMedian = reporter.medianSeconds("BM_PackMergeReload/10") / 10;
  std::printf("\nReload per pack, microseconds:   fastest    median   / 10 packs: fastest   median\n");
  for (int count : kPackCounts) {
    std::string name = "BM_PackMergeReload/" + std::to_string(count);
    double fastest = reporter.seconds(name) / count;
    double median = reporter.medianSeconds(name) / count;
    if (fastest <= 0) {
      continue;
    }
    std::printf("  %4d packs                    %9.2f %9.2f", count, fastest * 1e6, median * 1e6);
    if (tenFastest > 0 && tenMedian > 0) {
      std::printf("             %6.2fx %7.2fx", fastest / tenFastest, median / tenMedian);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerReloads();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printPerPack(reporter);
  benchmark::Shutdown();
  return 0;
}
