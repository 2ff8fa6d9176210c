// What an archive-aware path costs on top of the archive itself: a member read, an
// existence test and a miss through the path layer (a failed disk open, then one cache
// lookup per directory prefix), beside the same read straight from the cached archive.
// The "locked" runs count a lock user, as the web server's file handler does, so every
// walk takes the cache's lock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"

namespace {

constexpr int kMembers = 200;

// A data directory with pack.frk: kMembers compressed members of about 1 KiB each.
class DataDirectory {
 public:
  DataDirectory() {
    char pattern[] = "/tmp/bench_archive_cache_XXXXXX";
    mDir = mkdtemp(pattern);
    QofArchive pack;
    for (int i = 0; i < kMembers; ++i) {
      std::string text;
      for (int line = 0; text.size() < 1024; ++line) {
        text += "sound" + std::to_string(i) + "[" + std::to_string(line) + "] = \"x.wav\";\n";
      }
      pack.addFile(QofPath(name(i).c_str()), QoCbuf(text.c_str()));
    }
    pack.save(QofPath((mDir + "/pack.frk").c_str()));
  }
  ~DataDirectory() {
    qofClearArchiveCache();
    std::filesystem::remove_all(mDir);
  }

  static std::string name(int i) { return "m" + std::to_string(i) + ".dl"; }
  std::string member(int i) const { return mDir + "/pack/" + name(i); }
  const std::string& dir() const { return mDir; }

 private:
  std::string mDir;
};

DataDirectory& data() {
  static DataDirectory directory;
  return directory;
}

void readThroughPath(benchmark::State& state) {
  QofPath member(data().member(7).c_str(), QOF_ARCHIVE_AWARE);
  QoCbuf bytes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(member.readFile(bytes));
  }
}

void BM_MemberReadThroughPath(benchmark::State& state) { readThroughPath(state); }

void BM_MemberReadThroughPathLocked(benchmark::State& state) {
  qoMutexAddRef();
  readThroughPath(state);
  qoMutexRelease();
}

void BM_MemberReadFromCachedArchive(benchmark::State& state) {
  QofArchive* pack = qofArchiveCache.find(QoSymbol((data().dir() + "/pack").c_str()));
  QofPath name(DataDirectory::name(7).c_str());
  QoCbuf bytes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pack->readFile(name, bytes));
  }
}

void BM_MemberExistsThroughPath(benchmark::State& state) {
  QofPath member(data().member(7).c_str(), QOF_ARCHIVE_AWARE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(member.exists());
  }
}

// A name that no archive holds, state.range(0) directories deep below the data directory:
// every prefix down to the root costs a failed open.
void BM_MissThroughPath(benchmark::State& state) {
  std::string text = data().dir();
  for (int64_t level = 0; level < state.range(0); ++level) {
    text += "/d" + std::to_string(level);
  }
  QofPath missing((text + "/missing.wav").c_str(), QOF_ARCHIVE_AWARE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(missing.exists());
  }
}

// Lists the pack's top level through the path: the disk listing fails, then the archive's
// root is listed.
void BM_ListThroughPath(benchmark::State& state) {
  QofPath pack((data().dir() + "/pack").c_str(), QOF_ARCHIVE_AWARE);
  for (auto _ : state) {
    QoVector<QoSymbol> names;
    benchmark::DoNotOptimize(pack.listFiles(names));
  }
}

}  // namespace

BENCHMARK(BM_MemberReadThroughPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberReadThroughPathLocked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberReadFromCachedArchive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberExistsThroughPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MissThroughPath)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListThroughPath)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
