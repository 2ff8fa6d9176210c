// Symbol interning and text lookup against std::unordered_set<std::string> and
// absl::flat_hash_set<std::string>.
//
// The workload is a realistic mix: a few dozen short keys (DL member names, HTTP header
// names) that recur all the time, and a few thousand file names of packs and sounds
// that come once and then now and then again. The measures:
//   intern_mix        a fresh table interns the whole sequence (misses first, then hits)
//   intern_hits       a filled table interns the sequence again (hits only); also
//                     through QoSymbol into the global table, as the program does
//   intern_hits_75k   hits in a table of 75,000 distinct names, the size a large DL
//                     text gives, where the table no longer fits the caches
//   text              the text of a symbol: by id for the symbol table; for the sets,
//                     the lookup of the text, which is what a program without ids does
// The peers get their best form: heterogeneous lookup by string_view, so a hit
// allocates nothing, and an insert only on a miss. After the runs the ratios are
// printed for the fastest and for the median run (peer time / symbol table time; above
// 1 means the symbol table is faster). Run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_symbol.h"

namespace {

struct Workload {
  std::vector<std::string> texts;       // the sequence of texts to intern
  std::vector<u32> lookups;             // indices into texts, for the text measure
};

const Workload& workload() {
  static const Workload built = [] {
    static const char* const kKeys[] = {
        "name", "sn", "registeredTo", "flags", "regOfferedOn", "zindles", "syncInfo",
        "lastSyncTime", "bots", "server", "files", "contentVersion", "type", "key",
        "sounds", "greeting", "removal", "volume", "config", "handlers", "hosts", "root",
        "Host", "Content-Type", "Content-Length", "Accept", "Accept-Encoding", "Connection",
        "User-Agent", "If-Modified-Since", "Cache-Control", "Cookie", "Referer", "Range",
        "GET", "POST", "HEAD", "index.html", "style.css", "", "..", ".", "data", "packs"};
    std::mt19937 random(2117);
    std::vector<std::string> files;
    for (int bot = 0; bot < 40; ++bot) {
      for (int sound = 0; sound < 100; ++sound) {
        char text[64];
        std::snprintf(text, sizeof text, "packs/bot_%03d/sound_%04d.wav", bot, sound * 13 % 10000);
        files.push_back(text);
      }
    }
    Workload w;
    // 20000 texts: 70 % short keys, 30 % file names (each file name once before its
    // repeats, so the first pass misses on every one of them).
    size_t nextFile = 0;
    for (int i = 0; i < 20000; ++i) {
      u32 draw = random() % 100;
      if (draw < 70) {
        w.texts.push_back(kKeys[random() % (sizeof kKeys / sizeof kKeys[0])]);
      } else if (nextFile < files.size() && draw < 90) {
        w.texts.push_back(files[nextFile++]);
      } else {
        w.texts.push_back(files[random() % (nextFile == 0 ? 1 : nextFile)]);
      }
    }
    for (int i = 0; i < 4096; ++i) {
      w.lookups.push_back(random() % w.texts.size());
    }
    return w;
  }();
  return built;
}

// 75,000 distinct names of the kinds a large DL text holds (member names, quoted
// values, numbers), each looked up once per pass in a shuffled order.
const std::vector<std::string>& largeWorkload() {
  static const std::vector<std::string> built = [] {
    std::vector<std::string> texts;
    for (int i = 0; i < 25000; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "member_%d", i * 7);
      texts.push_back(text);
      std::snprintf(text, sizeof text, "packs/bot_%03d/sound_%04d.wav", i % 1000, i / 1000 * 37 + i % 7);
      texts.push_back(text);
      std::snprintf(text, sizeof text, "%d.%02d", i * 13, i % 100);
      texts.push_back(text);
    }
    std::shuffle(texts.begin(), texts.end(), std::mt19937(2117));
    return texts;
  }();
  return built;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

struct SymbolTablePeer {
  QoSymbolTable table;
  u32 intern(const std::string& text) { return table.intern(text.data(), static_cast<i32>(text.size())); }
};

struct UnorderedSetPeer {
  std::unordered_set<std::string, TextHash, std::equal_to<>> set;
  const std::string* intern(const std::string& text) {
    std::string_view key(text);
    auto found = set.find(key);
    if (found == set.end()) {
      found = set.emplace(key).first;
    }
    return &*found;
  }
};

struct FlatHashSetPeer {
  absl::flat_hash_set<std::string> set;
  const std::string* intern(const std::string& text) {
    absl::string_view key(text);
    auto found = set.find(key);
    if (found == set.end()) {
      found = set.emplace(key).first;
    }
    return &*found;
  }
};

template <typename Peer>
void internMix(benchmark::State& state) {
  const Workload& w = workload();
  for (auto _ : state) {
    Peer peer;
    for (const std::string& text : w.texts) {
      benchmark::DoNotOptimize(peer.intern(text));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.texts.size()));
}

template <typename Peer>
void internHits(benchmark::State& state) {
  const Workload& w = workload();
  Peer peer;
  for (const std::string& text : w.texts) {
    peer.intern(text);
  }
  for (auto _ : state) {
    for (const std::string& text : w.texts) {
      benchmark::DoNotOptimize(peer.intern(text));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.texts.size()));
}

template <typename Peer>
void internHitsLarge(benchmark::State& state) {
  const std::vector<std::string>& texts = largeWorkload();
  Peer peer;
  for (const std::string& text : texts) {
    peer.intern(text);
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      benchmark::DoNotOptimize(peer.intern(text));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

// Hits through QoSymbol's constructor into the global table, the way the program's own
// code interns: one call, which holds the table's hit path.
void qoSymbolHits(benchmark::State& state) {
  const Workload& w = workload();
  for (const std::string& text : w.texts) {
    QoSymbol(text.data(), static_cast<int>(text.size()));
  }
  for (auto _ : state) {
    for (const std::string& text : w.texts) {
      benchmark::DoNotOptimize(QoSymbol(text.data(), static_cast<int>(text.size())).id());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.texts.size()));
}

// The filled table and the ids of the lookups, shared by the threads of a run.
struct FilledSymbols {
  SymbolTablePeer peer;
  std::vector<u32> ids;
};

const FilledSymbols& filledSymbols() {
  static const FilledSymbols* filled = [] {
    auto* built = new FilledSymbols;
    for (const std::string& text : workload().texts) {
      built->peer.intern(text);
    }
    for (u32 index : workload().lookups) {
      built->ids.push_back(built->peer.intern(workload().texts[index]));
    }
    return built;
  }();
  return *filled;
}

void symbolText(benchmark::State& state) {
  const FilledSymbols& filled = filledSymbols();
  for (auto _ : state) {
    for (u32 id : filled.ids) {
      benchmark::DoNotOptimize(filled.peer.table.text(id));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * filled.ids.size()));
}

// The running system has lock users from start-up on, so interning takes the lock.
template <typename Peer>
void internHitsLocked(benchmark::State& state) {
  qoMutexAddRef();
  internHits<Peer>(state);
  qoMutexRelease();
}

template <typename Peer>
void setText(benchmark::State& state) {
  const Workload& w = workload();
  Peer peer;
  for (const std::string& text : w.texts) {
    peer.intern(text);
  }
  // The key type each set looks up by without building a string.
  using Key = std::conditional_t<std::is_same_v<Peer, FlatHashSetPeer>, absl::string_view, std::string_view>;
  std::vector<Key> keys;
  for (u32 index : w.lookups) {
    keys.push_back(Key(w.texts[index].data(), w.texts[index].size()));
  }
  for (auto _ : state) {
    for (Key key : keys) {
      benchmark::DoNotOptimize(peer.set.find(key)->c_str());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

// Peer time / symbol table time of each measure, for the fastest and the median run.
// The locked hits are set against the peers' hits, which take no lock.
void printRatios(const FastestRunReporter& reporter) {
  struct Row {
    const char* ours;
    const char* peerMeasure;
  };
  const Row rows[] = {{"intern_mix/symbol_table", "intern_mix"},
                      {"intern_hits/symbol_table", "intern_hits"},
                      {"intern_hits/qo_symbol", "intern_hits"},
                      {"intern_hits_locked/symbol_table", "intern_hits"},
                      {"intern_hits_75k/symbol_table", "intern_hits_75k"},
                      {"text/symbol_table", "text"}};
  std::printf("\nratios (peer time / symbol table time; fastest run, median run):\n");
  for (const Row& row : rows) {
    if (reporter.seconds(row.ours) <= 0) {
      continue;
    }
    for (const char* peer : {"unordered_set", "flat_hash_set"}) {
      std::string theirs = std::string(row.peerMeasure) + "/" + peer;
      if (reporter.seconds(theirs) > 0) {
        std::printf("  %-32s %-14s %6.2f %6.2f\n", row.ours, peer, reporter.seconds(theirs) / reporter.seconds(row.ours),
                    reporter.medianSeconds(theirs) / reporter.medianSeconds(row.ours));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("intern_mix/symbol_table", internMix<SymbolTablePeer>);
  benchmark::RegisterBenchmark("intern_mix/unordered_set", internMix<UnorderedSetPeer>);
  benchmark::RegisterBenchmark("intern_mix/flat_hash_set", internMix<FlatHashSetPeer>);
  benchmark::RegisterBenchmark("intern_hits/symbol_table", internHits<SymbolTablePeer>);
  benchmark::RegisterBenchmark("intern_hits/unordered_set", internHits<UnorderedSetPeer>);
  benchmark::RegisterBenchmark("intern_hits/flat_hash_set", internHits<FlatHashSetPeer>);
  benchmark::RegisterBenchmark("intern_hits/qo_symbol", qoSymbolHits);
  benchmark::RegisterBenchmark("intern_hits_locked/symbol_table", internHitsLocked<SymbolTablePeer>);
  benchmark::RegisterBenchmark("intern_hits_75k/symbol_table", internHitsLarge<SymbolTablePeer>);
  benchmark::RegisterBenchmark("intern_hits_75k/unordered_set", internHitsLarge<UnorderedSetPeer>);
  benchmark::RegisterBenchmark("intern_hits_75k/flat_hash_set", internHitsLarge<FlatHashSetPeer>);
  benchmark::RegisterBenchmark("text/symbol_table", symbolText);
  benchmark::RegisterBenchmark("text/unordered_set", setText<UnorderedSetPeer>);
  benchmark::RegisterBenchmark("text/flat_hash_set", setText<FlatHashSetPeer>);
  benchmark::RegisterBenchmark("text_threads/symbol_table", symbolText)->Threads(4)->Threads(8)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
