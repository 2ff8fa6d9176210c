// File operations through QofPath beside the same work done with plain POSIX calls
// and with std::filesystem:
//   - listing a directory of 10,000 files with the time and attributes of each (glob of
//     "*", and listFiles followed by one modificationTime per name);
//   - reading 1,000 small files whole (readFile).
// Every run reports items per second and an "x POSIX" counter: its time divided by the
// plain POSIX time of the same work, both measured after the run (the target is at
// most 1.3).
// The trees live in a temporary directory made at the first run and removed at exit;
// the kernel's caches are warm, so the numbers show our overhead, not the disk's.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "libs/qof/src/qof_dir_entry.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"

namespace {

constexpr int kListedFiles = 10000;
constexpr int kReadFiles = 1000;

class Trees {
 public:
  Trees() {
    char pattern[] = "/tmp/bench_file_ops_XXXXXX";
    mRoot = mkdtemp(pattern);
    mListed = mRoot + "/listed";
    mRead = mRoot + "/read";
    std::filesystem::create_directories(mListed);
    std::filesystem::create_directories(mRead);
    for (int i = 0; i < kListedFiles; ++i) {
      std::ofstream(mListed + "/sound" + std::to_string(i) + ".wav") << "RIFF";
    }
    for (int i = 0; i < kReadFiles; ++i) {
      std::string name = "pack" + std::to_string(i) + ".dl";
      std::ofstream(mRead + "/" + name) << "bot" << i << " = { loadSound = \"hello.wav\"; };\n";
      mReadNames.push_back(name);
      mReadPaths.push_back(mRead + "/" + name);
      mReadRelatives.emplace_back(name.c_str());
    }
  }
  ~Trees() { std::filesystem::remove_all(mRoot); }

  std::string mRoot;
  std::string mListed;
  std::string mRead;
  std::vector<std::string> mReadNames;
  std::vector<std::string> mReadPaths;
  std::vector<QofPath> mReadRelatives;
};

Trees& trees() {
  static Trees built;
  return built;
}

// Seconds per call of work in one round of at least 50 ms.
double secondsPerCall(const std::function<void()>& work) {
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> spent{};
  do {
    work();
    ++calls;
    spent = std::chrono::steady_clock::now() - start;
  } while (spent.count() < 0.05);
  return spent.count() / calls;
}

// Our time over POSIX's, each the best of rounds taken in turn, so that a busy moment
// of the machine weighs on both alike.
double ratioToPosix(const std::function<void()>& work, const std::function<void()>& posix) {
  double bestWork = 1e9;
  double bestPosix = 1e9;
  for (int round = 0; round < 5; ++round) {
    bestPosix = std::min(bestPosix, secondsPerCall(posix));
    bestWork = std::min(bestWork, secondsPerCall(work));
  }
  return bestWork / bestPosix;
}

// The plain POSIX listing: readdir, then fstatat of every entry but "." and "..".
void posixListAndStat() {
  DIR* dir = opendir(trees().mListed.c_str());
  u64 sum = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0) {
      sum += static_cast<u64>(info.st_mtim.tv_sec) + (info.st_mode & 0xFFFF);
    }
  }
  closedir(dir);
  benchmark::DoNotOptimize(sum);
}

void posixReadAll() {
  char buffer[4096];
  u64 sum = 0;
  for (const std::string& path : trees().mReadPaths) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    fstat(fd, &info);
    sum += static_cast<u64>(read(fd, buffer, static_cast<size_t>(info.st_size)));
    close(fd);
  }
  benchmark::DoNotOptimize(sum);
}

void run(benchmark::State& state, const std::function<void()>& work,
         const std::function<void()>& posix, int items) {
  for (auto _ : state) {
    work();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
  state.counters["x POSIX"] = ratioToPosix(work, posix);
}

void BM_PosixListAndStat(benchmark::State& state) {
  run(state, posixListAndStat, posixListAndStat, kListedFiles);
}

void BM_QofGlobAll(benchmark::State& state) {
  QofPath dir(trees().mListed.c_str());
  QoVector<QofDirEntry> entries;
  auto work = [&] {
    entries.clear();
    dir.glob(entries, "*", false, true);
    benchmark::DoNotOptimize(entries.data());
  };
  run(state, work, posixListAndStat, kListedFiles);
}

void BM_QofListFilesThenTimes(benchmark::State& state) {
  QofPath dir(trees().mListed.c_str());
  QoVector<QoSymbol> names;
  auto work = [&] {
    names.clear();
    dir.listFiles(names);
    u64 sum = 0;
    for (QoSymbol name : names) {
      sum += dir.modificationTime(QofPath(name));
    }
    benchmark::DoNotOptimize(sum);
  };
  run(state, work, posixListAndStat, kListedFiles);
}

void BM_StdListAndStat(benchmark::State& state) {
  auto work = [] {
    u64 sum = 0;
    for (const auto& entry : std::filesystem::directory_iterator(trees().mListed)) {
      sum += static_cast<u64>(entry.last_write_time().time_since_epoch().count()) +
             static_cast<u64>(entry.status().permissions());
    }
    benchmark::DoNotOptimize(sum);
  };
  run(state, work, posixListAndStat, kListedFiles);
}

void BM_PosixReadFiles(benchmark::State& state) {
  run(state, posixReadAll, posixReadAll, kReadFiles);
}

void BM_QofReadFiles(benchmark::State& state) {
  QofPath dir(trees().mRead.c_str());
  QoCbuf buffer;
  auto work = [&] {
    u64 sum = 0;
    for (const QofPath& name : trees().mReadRelatives) {
      dir.readFile(buffer, name);
      sum += buffer.cursor();
    }
    benchmark::DoNotOptimize(sum);
  };
  run(state, work, posixReadAll, kReadFiles);
}

void BM_StdReadFiles(benchmark::State& state) {
  auto work = [] {
    u64 sum = 0;
    std::string text;
    for (const std::string& path : trees().mReadPaths) {
      std::ifstream in(path, std::ios::binary);
      text.resize(static_cast<size_t>(std::filesystem::file_size(path)));
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      sum += text.size();
    }
    benchmark::DoNotOptimize(sum);
  };
  run(state, work, posixReadAll, kReadFiles);
}

BENCHMARK(BM_PosixListAndStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QofGlobAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QofListFilesThenTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdListAndStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosixReadFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QofReadFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdReadFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
