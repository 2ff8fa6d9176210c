// CRC-32 throughput of our engines beside zlib's crc32 over 64 KiB and 4 MiB blocks.
// Each run reports bytes per second; the "vs zlib" counter is zlib's time divided by
// ours (above 1 means faster than zlib), measured just before the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <vector>

#include "libs/runtime/qou_crc32.h"

namespace {

const std::vector<u8>& randomBytes() {
  static std::vector<u8> data = [] {
    std::vector<u8> bytes(4u << 20);
    std::mt19937 random(7);
    for (u8& b : bytes) {
      b = static_cast<u8>(random());
    }
    return bytes;
  }();
  return data;
}

u32 zlibCrc(const u8* data, u32 length) {
  return static_cast<u32>(crc32(0, data, length));
}

// Seconds per call of engine over length bytes, best of a few rounds.
double secondsPerCall(u32 (*engine)(const u8*, u32), u32 length) {
  const u8* data = randomBytes().data();
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    do {
      benchmark::DoNotOptimize(engine(data, length));
      ++calls;
      spent = std::chrono::steady_clock::now() - start;
    } while (spent.count() < 0.02);
    best = std::min(best, spent.count() / calls);
  }
  return best;
}

void run(benchmark::State& state, u32 (*engine)(const u8*, u32)) {
  u32 length = static_cast<u32>(state.range(0));
  const u8* data = randomBytes().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine(data, length));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  state.counters["vs zlib"] = secondsPerCall(zlibCrc, length) / secondsPerCall(engine, length);
}

void BM_Zlib(benchmark::State& state) { run(state, zlibCrc); }
void BM_QouCrc32(benchmark::State& state) { run(state, qouCrc32); }
void BM_Sliced(benchmark::State& state) { run(state, qou_crc32_detail::sliced); }
void BM_Nibble(benchmark::State& state) { run(state, qouCrc32Nibble); }

BENCHMARK(BM_Zlib)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_QouCrc32)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_Sliced)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_Nibble)->Arg(64 << 10)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();
