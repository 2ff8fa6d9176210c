// Paths: the parse of a text into components and the rebuilt text, and the combined
// text that every file operation hands to the system, beside std::filesystem::path
// (lexically_normal and operator/, then generic_string) doing the nearest work (it
// reads '\' as a name byte, not as a separator, so its texts differ there).
//
// The texts are the kind the program meets: pack and sound names below a data
// directory, with backslashes, "." and ".." from DL files and manifests. The peer gets
// no cache; our paths intern every text, so a repeated text is a lookup, which is the
// program's real case (the same few hundred names again and again).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/qof/src/qof_path.h"

namespace {

const std::vector<std::string>& texts() {
  static const std::vector<std::string> built = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) {
      std::string n = std::to_string(i);
      out.push_back("packs\\pack" + n + ".frk");
      out.push_back("sounds/./bot" + n + "/../bot" + n + "/hello.wav");
      out.push_back("/home/user/.quillet/data//pack" + n + "/unload.mp3");
    }
    return out;
  }();
  return built;
}

void BM_QofParseAndText(benchmark::State& state) {
  const auto& all = texts();
  size_t i = 0;
  for (auto _ : state) {
    QofPath path(all[i++ % all.size()].c_str());
    benchmark::DoNotOptimize(path.text());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdLexicallyNormal(benchmark::State& state) {
  const auto& all = texts();
  size_t i = 0;
  for (auto _ : state) {
    std::filesystem::path path(all[i++ % all.size()]);
    std::string text = path.lexically_normal().generic_string();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QofCombinedText(benchmark::State& state) {
  QofPath root("/home/user/.quillet/data");
  std::vector<QofPath> parts;
  for (const std::string& text : texts()) {
    parts.emplace_back(text.c_str());
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(root.text(parts[i++ % parts.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdJoinedText(benchmark::State& state) {
  std::filesystem::path root("/home/user/.quillet/data");
  std::vector<std::filesystem::path> parts;
  for (const std::string& text : texts()) {
    parts.emplace_back(std::filesystem::path(text).lexically_normal());
  }
  size_t i = 0;
  for (auto _ : state) {
    std::string text = (root / parts[i++ % parts.size()]).lexically_normal().generic_string();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_QofParseAndText);
BENCHMARK(BM_StdLexicallyNormal);
BENCHMARK(BM_QofCombinedText);
BENCHMARK(BM_StdJoinedText);

}  // namespace

BENCHMARK_MAIN();
