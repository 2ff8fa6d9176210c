// Opening a 200-member ".frk" pack and reading every member, compressed and stored,
// beside the ceilings of the same work and beside libzip on a zip of the same files.
//
// The ceiling of a compressed pack is zlib's uncompress over every member's stream held
// in memory; that of a stored pack is opening the file and one pread of its tables and
// of every member's bytes.
// libzip opens a zip of the same files (deflated or stored) and reads each member with
// zip_fopen_index and zip_fread. Our runs carry "time/ceiling" and "time/libzip": our
// time divided by theirs, best of a few rounds measured just before the run (below 1 is
// faster; the aim for time/ceiling is at most 1.2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_obj.h"

namespace {

constexpr int kMembers = 200;

struct Member {
  std::string name;
  std::string bytes;
};

// Text-like members of 8 to 64 KiB: words of a small vocabulary, so that deflate
// shrinks them about as much as it shrinks a pack's DL files and headers.
const std::vector<Member>& members() {
  static std::vector<Member> all = [] {
    const char* words[] = {"sound",  "delay", "loadSound", "unloadSound", "file", "weight",
                           "voices", "hello", "=",         ";",           "{",    "}",
                           "[",      "]",     "500",       "\"bye.wav\"", "\n",   "0.25"};
    std::mt19937 random(11);
    std::vector<Member> out;
    for (int i = 0; i < kMembers; ++i) {
      Member member;
      member.name = "dir" + std::to_string(i % 8) + "/member" + std::to_string(i) + ".dl";
      size_t size = 8192 + random() % (56 * 1024);
      while (member.bytes.size() < size) {
        member.bytes += words[random() % (sizeof words / sizeof words[0])];
        member.bytes += ' ';
      }
      member.bytes.resize(size);
      out.push_back(std::move(member));
    }
    return out;
  }();
  return all;
}

std::string directory() {
  static std::string dir = [] {
    char pattern[] = "/tmp/bench_archive_XXXXXX";
    std::string made = mkdtemp(pattern);
    std::atexit([] { std::system(("rm -rf " + directory()).c_str()); });
    return made;
  }();
  return dir;
}

void writeFile(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, size, file);
  std::fclose(file);
}

// The pack of members(), written once; compressed or stored.
const std::string& packPath(bool compressed) {
  static std::string paths[2];
  std::string& path = paths[compressed ? 1 : 0];
  if (path.empty()) {
    QofArchive archive(compressed ? 1 : 0, 1);
    for (const Member& member : members()) {
      archive.addFile(QofPath(member.name.c_str()),
                      QoCbuf(member.bytes.data(), static_cast<u32>(member.bytes.size())));
    }
    QoSerialObj bytes(u32{8u << 20});
    archive.serialize(bytes);
    path = directory() + (compressed ? "/deflated.frk" : "/stored.frk");
    writeFile(path, bytes.bytes(), bytes.writeSize());
  }
  return path;
}

const std::string& zipPath(bool compressed) {
  static std::string paths[2];
  std::string& path = paths[compressed ? 1 : 0];
  if (path.empty()) {
    path = directory() + (compressed ? "/deflated.zip" : "/stored.zip");
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const Member& member : members()) {
      zip_source_t* source = zip_source_buffer(zip, member.bytes.data(), member.bytes.size(), 0);
      zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_OVERWRITE);
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                               compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    zip_close(zip);
  }
  return path;
}

u64 totalBytes() {
  u64 total = 0;
  for (const Member& member : members()) {
    total += member.bytes.size();
  }
  return total;
}

// Our work: open the pack, list its files, read every one by name.
u64 readPack(bool compressed) {
  QofArchive archive;
  if (!archive.open(QofPath(packPath(compressed).c_str()))) {
    std::abort();
  }
  QoVector<QoSymbol> names;
  archive.listDirectory(qofEmptyPath, names, QOF_LIST_FILES | QOF_LIST_RECURSIVE);
  QoCbuf bytes;
  u64 read = 0;
  for (QoSymbol name : names) {
    archive.readFile(QofPath(name), bytes);
    read += bytes.cursor();
  }
  return read;
}

// Each member's record as the pack holds it, read once from the pack itself.
struct Stored {
  std::vector<std::string> streams;
  std::vector<std::pair<u32, u32>> extents;  // offset, stored size
  std::vector<u32> sizes;
};

const Stored& stored(bool compressed) {
  static Stored cache[2];
  Stored& out = cache[compressed ? 1 : 0];
  if (out.sizes.empty()) {
    QofArchive archive;
    archive.open(QofPath(packPath(compressed).c_str()));
    for (const Member& member : members()) {
      const QofArchiveEntry* entry = archive.entry(QofPath(member.name.c_str()));
      out.extents.emplace_back(entry->mOffset, entry->mStoredSize);
      out.sizes.push_back(entry->mUncompressedSize);
    }
    std::FILE* file = std::fopen(packPath(compressed).c_str(), "rb");
    for (auto [offset, size] : out.extents) {
      std::string bytes(size, '\0');
      std::fseek(file, offset, SEEK_SET);
      if (std::fread(bytes.data(), 1, size, file) != size) {
        std::abort();
      }
      out.streams.push_back(std::move(bytes));
    }
    std::fclose(file);
  }
  return out;
}

u64 inflateCeiling() {
  const Stored& pack = stored(true);
  static std::vector<Bytef> output(1u << 20);
  u64 read = 0;
  for (size_t i = 0; i < pack.streams.size(); ++i) {
    uLongf size = pack.sizes[i];
    uncompress(output.data(), &size, reinterpret_cast<const Bytef*>(pack.streams[i].data()),
               static_cast<uLong>(pack.streams[i].size()));
    read += size;
  }
  return read;
}

u64 preadCeiling() {
  const Stored& pack = stored(false);
  static std::vector<char> output(1u << 20);
  int fd = open(packPath(false).c_str(), O_RDONLY);
  if (pread(fd, output.data(), pack.extents[0].first, 0) < 0) {
    std::abort();
  }
  u64 read = 0;
  for (auto [offset, size] : pack.extents) {
    read += static_cast<u64>(pread(fd, output.data(), size, offset));
  }
  close(fd);
  return read;
}

u64 readZip(bool compressed) {
  int error = 0;
  zip_t* zip = zip_open(zipPath(compressed).c_str(), ZIP_RDONLY, &error);
  static std::vector<char> output(1u << 20);
  u64 read = 0;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    zip_int64_t got = 0;
    while ((got = zip_fread(file, output.data(), output.size())) > 0) {
      read += static_cast<u64>(got);
    }
    zip_fclose(file);
  }
  zip_discard(zip);
  return read;
}

u64 readPackCompressed() { return readPack(true); }
u64 readPackStored() { return readPack(false); }
u64 readZipCompressed() { return readZip(true); }
u64 readZipStored() { return readZip(false); }

// Seconds per call of work, best of a few rounds.
double secondsPerCall(u64 (*work)()) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    do {
      benchmark::DoNotOptimize(work());
      ++calls;
      spent = std::chrono::steady_clock::now() - start;
    } while (spent.count() < 0.05);
    best = std::min(best, spent.count() / calls);
  }
  return best;
}

void run(benchmark::State& state, u64 (*work)()) {
  for (auto _ : state) {
    if (work() != totalBytes()) {
      state.SkipWithError("a run read the wrong number of bytes");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
}

void runOurs(benchmark::State& state, u64 (*work)(), u64 (*ceiling)(), u64 (*libzip)()) {
  run(state, work);
  double ours = secondsPerCall(work);
  state.counters["time/ceiling"] = ours / secondsPerCall(ceiling);
  state.counters["time/libzip"] = ours / secondsPerCall(libzip);
}

void BM_PackCompressed(benchmark::State& state) {
  runOurs(state, readPackCompressed, inflateCeiling, readZipCompressed);
}
void BM_PackStored(benchmark::State& state) {
  runOurs(state, readPackStored, preadCeiling, readZipStored);
}
void BM_CeilingUncompress(benchmark::State& state) { run(state, inflateCeiling); }
void BM_CeilingPread(benchmark::State& state) { run(state, preadCeiling); }
void BM_LibzipDeflated(benchmark::State& state) { run(state, readZipCompressed); }
void BM_LibzipStored(benchmark::State& state) { run(state, readZipStored); }

BENCHMARK(BM_PackCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeilingUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibzipDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackStored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CeilingPread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibzipStored)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
