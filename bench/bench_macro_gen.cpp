// Page rendering: the template generator expanding a page of 50 variables beside a plain
// std::string loop that copies the page and replaces each "$$(NAME)" with its value by
// find and replace. "render" sets the 50 values and expands the page, as a request
// does; "expand" only expands, with the values already set. Each runs 100,000 times;
// after the usual table the time of our runs is printed as a ratio to the peer's (below
// 1 means faster). Both sides are checked to give the same page first. For steadier
// figures on a busy machine: --benchmark_repetitions=5, pinned to one processor
// (taskset -c 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qou_macro_gen.h"

namespace {

constexpr u32 kVariableCount = 50;
constexpr u32 kIterations = 100000;

struct PageFixture {
  PageFixture() {
    std::string page = "<!DOCTYPE html>\n<html><head><title>$$(VAR_00)</title></head>\n<body>\n<table>\n";
    for (u32 i = 0; i < kVariableCount; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "VAR_%02u", i);
      names.push_back(name);
      symbols.push_back(QoSymbol(name));
      keys.push_back(std::string("$$(") + name + ")");
      values.push_back(std::string("value of row ") + std::to_string(i) + " & more");
      page += std::string("<tr><td class=\"label\">row ") + std::to_string(i) + "</td><td class=\"value\">" + keys.back() +
              "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    templateText = std::string("[PAGE]\n") + page;
    pageText = page;
  }

  std::vector<std::string> names;
  std::vector<QoSymbol> symbols;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::string templateText;
  std::string pageText;
};

const PageFixture& fixture() {
  static const PageFixture page;
  return page;
}

struct Generator {
  Generator() {
    QoCbuf text(fixture().templateText.c_str());
    generator.loadTemplate(text, QoSymbol("bench.tpl"));
    setValues();
  }
  void setValues() {
    const PageFixture& page = fixture();
    for (u32 i = 0; i < kVariableCount; ++i) {
      generator.setVariable(page.symbols[i], page.values[i].c_str());
    }
  }
  const char* expand() { return generator.expandToText(kPage); }

  QouMacroGen generator;
  QoSymbol kPage{"PAGE"};
};

std::string replaceAll() {
  const PageFixture& page = fixture();
  std::string text = page.pageText;
  for (u32 i = 0; i < kVariableCount; ++i) {
    const std::string& key = page.keys[i];
    const std::string& value = page.values[i];
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

void ourRender(benchmark::State& state) {
  Generator page;
  for (auto _ : state) {
    page.setValues();
    benchmark::DoNotOptimize(page.expand());
  }
}

void ourExpand(benchmark::State& state) {
  Generator page;
  for (auto _ : state) {
    benchmark::DoNotOptimize(page.expand());
  }
}

void peerReplace(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = replaceAll();
    benchmark::DoNotOptimize(text.data());
  }
}

bool sameResult() {
  Generator page;
  return replaceAll() == page.expand();
}

}  // namespace

int main(int argc, char** argv) {
  if (!sameResult()) {
    std::fprintf(stderr, "the generator and the find-and-replace loop give different pages\n");
    return 1;
  }
  benchmark::RegisterBenchmark("QouMacroGen/render", ourRender)->Iterations(kIterations);
  benchmark::RegisterBenchmark("QouMacroGen/expand", ourExpand)->Iterations(kIterations);
  benchmark::RegisterBenchmark("std::string/find_replace", peerReplace)->Iterations(kIterations);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double peer = reporter.seconds("std::string/find_replace/iterations:100000");
  std::printf("\n%-32s %12s\n", "time ratio (ours / find_replace)", "ratio");
  for (const char* ours : {"QouMacroGen/render/iterations:100000", "QouMacroGen/expand/iterations:100000"}) {
    double seconds = reporter.seconds(ours);
    if (peer > 0 && seconds > 0) {
      std::printf("%-32s %12.2f\n", ours, seconds / peer);
    }
  }
  return 0;
}
