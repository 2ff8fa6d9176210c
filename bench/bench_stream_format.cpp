// Formatting many short mixed lines (text, integers, floats): into a QoCbuf, through
// qoErr to /dev/null, with qoPrintf, and the same lines with snprintf into a buffer and
// with {fmt} into a memory buffer. After the runs, the ratios to {fmt} are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_printf.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

constexpr u32 kInputs = 64;
// Output buffers start again after this many bytes, so that all variants stay in cache alike.
constexpr size_t kBufferLimit = 64 * 1024;

struct Line {
  const char* name;
  i32 id;
  float value;
  i64 delta;
};

std::vector<Line> makeLines() {
  static const char* const names[] = {"alpha", "drive", "pack", "sound", "user", "server", "x", "configuration"};
  std::vector<Line> lines;
  for (u32 i = 0; i < kInputs; ++i) {
    lines.push_back({names[i % 8], static_cast<i32>(i * 7919 % 100000), static_cast<float>(i) * 1.37f - 20.0f,
                     -static_cast<i64>(i) * 123456789});
  }
  return lines;
}

const std::vector<Line> gLines = makeLines();

void writeLine(QoStream& stream, const Line& line) {
  stream << "item " << line.name << " id=" << line.id << " value=" << line.value << " delta=" << line.delta << "\n";
}

size_t snprintfLine(char* out, size_t room, const Line& line) {
  int n = std::snprintf(out, room, "item %s id=%d value=%6.2f delta=%lld\n", line.name, line.id,
                        static_cast<double>(line.value), static_cast<long long>(line.delta));
  return n < 0 ? 0 : static_cast<size_t>(n);
}

void fmtLine(fmt::memory_buffer& out, const Line& line) {
  fmt::format_to(std::back_inserter(out), "item {} id={} value={:6.2f} delta={}\n", line.name, line.id,
                 static_cast<double>(line.value), line.delta);
}

// Sends standard error to /dev/null for the scope.
class StderrToDevNull {
 public:
  StderrToDevNull() : mSaved(dup(STDERR_FILENO)) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }
  ~StderrToDevNull() {
    dup2(mSaved, STDERR_FILENO);
    close(mSaved);
  }

 private:
  int mSaved;
};

void BM_QoCbuf(benchmark::State& state) {
  QoCbuf buffer(static_cast<u32>(kBufferLimit + 1024));
  u32 i = 0;
  for (auto _ : state) {
    writeLine(buffer, gLines[i++ % kInputs]);
    if (buffer.cursor() > kBufferLimit) {
      buffer.clear();
    }
  }
  benchmark::DoNotOptimize(buffer.buffer());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_QoCbuf);

void BM_QoPrintfCbuf(benchmark::State& state) {
  QoCbuf buffer(static_cast<u32>(kBufferLimit + 1024));
  u32 i = 0;
  for (auto _ : state) {
    const Line& line = gLines[i++ % kInputs];
    qoPrintf(buffer, "item %s id=%d value=%6.2f delta=%lld\n", line.name, line.id, static_cast<double>(line.value),
             static_cast<long long>(line.delta));
    if (buffer.cursor() > kBufferLimit) {
      buffer.clear();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_QoPrintfCbuf);

void BM_QoErrToDevNull(benchmark::State& state) {
  StderrToDevNull redirect;
  u32 i = 0;
  for (auto _ : state) {
    writeLine(qoErr, gLines[i++ % kInputs]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_QoErrToDevNull);

void BM_Snprintf(benchmark::State& state) {
  std::vector<char> buffer(kBufferLimit + 1024);
  size_t at = 0;
  u32 i = 0;
  for (auto _ : state) {
    at += snprintfLine(buffer.data() + at, buffer.size() - at, gLines[i++ % kInputs]);
    if (at > kBufferLimit) {
      at = 0;
    }
  }
  benchmark::DoNotOptimize(buffer.data());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Snprintf);

void BM_Fmt(benchmark::State& state) {
  fmt::memory_buffer buffer;
  buffer.reserve(kBufferLimit + 1024);
  u32 i = 0;
  for (auto _ : state) {
    fmtLine(buffer, gLines[i++ % kInputs]);
    if (buffer.size() > kBufferLimit) {
      buffer.clear();
    }
  }
  benchmark::DoNotOptimize(buffer.data());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Fmt);

// Context for the qoErr figure: one formatted line and one write to unbuffered standard
// error per line, where qoErr makes one write per raw write.
void BM_FmtLineToDevNull(benchmark::State& state) {
  StderrToDevNull redirect;
  fmt::memory_buffer buffer;
  u32 i = 0;
  for (auto _ : state) {
    buffer.clear();
    fmtLine(buffer, gLines[i++ % kInputs]);
    std::fwrite(buffer.data(), 1, buffer.size(), stderr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FmtLineToDevNull);

// All variants must produce the same text, or the comparison means nothing.
bool sameOutput() {
  QoCbuf ours;
  QoCbuf printed;
  fmt::memory_buffer theirs;
  std::string viaSnprintf;
  for (const Line& line : gLines) {
    writeLine(ours, line);
    qoPrintf(printed, "item %s id=%d value=%6.2f delta=%lld\n", line.name, line.id, static_cast<double>(line.value),
             static_cast<long long>(line.delta));
    fmtLine(theirs, line);
    char text[256];
    viaSnprintf.append(text, snprintfLine(text, sizeof(text), line));
  }
  std::string fromFmt(theirs.data(), theirs.size());
  std::string fromQo(ours.buffer(), ours.cursor());
  return fromQo == fromFmt && fromQo == viaSnprintf && std::string(printed.buffer()) == fromQo;
}

// Keeps the time per line of every run, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the mean stands for the benchmark; otherwise its one run.
    for (const Run& run : runs) {
      bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (mean || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        mNanosPerLine[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  void printRatios() const {
    auto fmtTime = mNanosPerLine.find("BM_Fmt");
    if (fmtTime == mNanosPerLine.end() || fmtTime->second <= 0) {
      return;
    }
    std::printf("\nTime per line relative to {fmt} (lower is faster; target: QoCbuf at most 2.0):\n");
    for (const auto& [name, nanos] : mNanosPerLine) {
      std::printf("  %-20s %8.1f ns  %5.2fx\n", name.c_str(), nanos, nanos / fmtTime->second);
    }
  }

 private:
  std::map<std::string, double> mNanosPerLine;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!sameOutput()) {
    std::fprintf(stderr, "The variants disagree on the text; the comparison is void.\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
