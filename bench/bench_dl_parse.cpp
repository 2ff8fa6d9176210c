// Parsing a 10 MB DL text into atoms beside RapidJSON and nlohmann::json parsing the same
// tree written as JSON into their documents. The tree is a pack-like mix: bot records of
// names, numbers, floats, booleans, an array of sound aggregates with a plain string
// among them, a nested aggregate and a small integer array. Each parse is timed alone;
// releasing the tree (destroying the document) is timed apart. After the usual table the
// throughput of each parse is printed in MB/s of its own text, and the ratios of the DL
// time to each peer's time for the same tree (below 1 means faster), both for the fastest
// and for the median run. Every DL run after the first meets texts the symbol table holds
// already, as the reload of a pack does.
// For steadier figures: --benchmark_repetitions=5, pinned to one processor (taskset -c 2).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

constexpr size_t kTargetBytes = 10u << 20;
constexpr int kReleaseRuns = 10;

// One bot record in both notations; i numbers it.
void appendBot(std::string& dl, std::string& json, u32 i) {
  std::string n = std::to_string(i);
  std::string weight = std::to_string(1 + i % 5);
  std::string delay = std::to_string(250 + i % 1000);
  dl += "\nbot" + n + " =\n{\n";
  dl += "   name = \"Bot number " + n + "\";\n";
  dl += "   volume = 0.75;\n   delay = " + delay + ";\n   enabled = true;\n";
  dl += "   loadSound = [ { file = \"voices/hello" + n + ".wav\"; weight = " + weight + "; },\n";
  dl += "                 { file = \"voices/greet" + std::to_string(i % 64) + ".mp3\"; weight = 1; },\n";
  dl += "                 \"voices/hi.mp3\" ];\n";
  dl += "   unloadSound = { file = \"voices/bye.wav\"; gain = -1.5; };\n";
  dl += "   tags = [ 1, 2, " + n + ", 0x10 ];\n};\n";

  json += json.size() > 1 ? ",\n" : "\n";
  json += "\"bot" + n + "\": {\n";
  json += "   \"name\": \"Bot number " + n + "\",\n";
  json += "   \"volume\": 0.75,\n   \"delay\": " + delay + ",\n   \"enabled\": true,\n";
  json += "   \"loadSound\": [ { \"file\": \"voices/hello" + n + ".wav\", \"weight\": " + weight + " },\n";
  json += "                  { \"file\": \"voices/greet" + std::to_string(i % 64) + ".mp3\", \"weight\": 1 },\n";
  json += "                  \"voices/hi.mp3\" ],\n";
  json += "   \"unloadSound\": { \"file\": \"voices/bye.wav\", \"gain\": -1.5 },\n";
  json += "   \"tags\": [ 1, 2, " + n + ", 16 ]\n}";
}

struct Documents {
  Documents() {
    json = "{";
    for (u32 i = 0; dl.size() < kTargetBytes; ++i) {
      appendBot(dl, json, i);
    }
    json += "\n}\n";
  }
  std::string dl;
  std::string json;
};

const Documents& documents() {
  static const Documents kDocuments;
  return kDocuments;
}

// Parses the DL text into a root of its own; the caller releases it.
DlAtom parseDl(const std::string& text) {
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  u32 errors = dlParse(text.c_str(), QoSymbol("bench.dl"));
  dlPopRoot();
  if (errors != 0) {
    std::fprintf(stderr, "the DL text has %u errors\n", errors);
    std::abort();
  }
  return root;
}

void dlParseText(benchmark::State& state) {
  const std::string& text = documents().dl;
  for (auto _ : state) {
    DlAtom root = parseDl(text);
    state.PauseTiming();
    root.release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void dlRelease(benchmark::State& state) {
  const std::string& text = documents().dl;
  for (auto _ : state) {
    state.PauseTiming();
    DlAtom root = parseDl(text);
    state.ResumeTiming();
    root.release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void rapidJsonParse(benchmark::State& state) {
  const std::string& text = documents().json;
  for (auto _ : state) {
    auto* document = new rapidjson::Document();
    document->Parse(text.c_str(), text.size());
    if (document->HasParseError()) {
      std::abort();
    }
    state.PauseTiming();
    delete document;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void rapidJsonDestroy(benchmark::State& state) {
  const std::string& text = documents().json;
  for (auto _ : state) {
    state.PauseTiming();
    auto* document = new rapidjson::Document();
    document->Parse(text.c_str(), text.size());
    state.ResumeTiming();
    delete document;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void nlohmannParse(benchmark::State& state) {
  const std::string& text = documents().json;
  for (auto _ : state) {
    auto* document = new nlohmann::json(nlohmann::json::parse(text));
    state.PauseTiming();
    delete document;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void nlohmannDestroy(benchmark::State& state) {
  const std::string& text = documents().json;
  for (auto _ : state) {
    state.PauseTiming();
    auto* document = new nlohmann::json(nlohmann::json::parse(text));
    state.ResumeTiming();
    delete document;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

struct Measured {
  const char* label;
  const char* name;
  bool isDl;
};

constexpr Measured kParses[] = {
    {"DL parse", "DL/parse", true},
    {"RapidJSON parse", "RapidJSON/parse", false},
    {"nlohmann::json parse", "nlohmann/parse", false},
};
constexpr Measured kReleases[] = {
    {"DL release", "DL/release", true},
    {"RapidJSON destroy", "RapidJSON/destroy", false},
    {"nlohmann::json destroy", "nlohmann/destroy", false},
};

using RunSeconds = double (FastestRunReporter::*)(const std::string&) const;

// The fastest and the median run of each row, then the ratios of the DL time to each
// peer's for both. suffix: what Google Benchmark appends to the names of the rows' runs.
void printFigures(const FastestRunReporter& reporter, const Measured (&rows)[3], const std::string& suffix) {
  constexpr struct {
    const char* label;
    RunSeconds seconds;
  } kRuns[] = {{"fastest", &FastestRunReporter::seconds}, {"median", &FastestRunReporter::medianSeconds}};
  const Documents& docs = documents();
  for (const auto& run : kRuns) {
    double seconds[3];
    for (int i = 0; i < 3; ++i) {
      seconds[i] = (reporter.*run.seconds)(rows[i].name + suffix);
      double bytes = static_cast<double>(rows[i].isDl ? docs.dl.size() : docs.json.size());
      if (seconds[i] > 0) {
        std::printf("%-28s %-8s %9.1f MB/s\n", rows[i].label, run.label, bytes / 1e6 / seconds[i]);
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (seconds[0] > 0 && seconds[i] > 0) {
        std::printf("%-28s %-8s %9.2f\n", i == 1 ? "DL time / RapidJSON time" : "DL time / nlohmann time",
                    run.label, seconds[0] / seconds[i]);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("DL/parse", dlParseText)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RapidJSON/parse", rapidJsonParse)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nlohmann/parse", nlohmannParse)->Unit(benchmark::kMillisecond);
  // Each release needs a parse before it, outside the timing: a fixed count of runs
  // keeps the cheap ones (RapidJSON frees its pool at once) from parsing for minutes.
  benchmark::RegisterBenchmark("DL/release", dlRelease)->Unit(benchmark::kMillisecond)->Iterations(kReleaseRuns);
  benchmark::RegisterBenchmark("RapidJSON/destroy", rapidJsonDestroy)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kReleaseRuns);
  benchmark::RegisterBenchmark("nlohmann/destroy", nlohmannDestroy)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kReleaseRuns);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  const Documents& docs = documents();
  std::printf("DL text %.1f MB, JSON text %.1f MB\n", static_cast<double>(docs.dl.size()) / 1e6,
              static_cast<double>(docs.json.size()) / 1e6);
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printFigures(reporter, kParses, "");
  std::printf("\n");
  printFigures(reporter, kReleases, "/iterations:" + std::to_string(kReleaseRuns));
  benchmark::Shutdown();
  return 0;
}
