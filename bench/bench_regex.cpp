// Regular-expression search: our engine beside RE2 and std::regex (ECMAScript) on the
// drive-identity patterns over device paths, and on typical patterns over short URLs
// and 64 KiB texts whose only match sits at the end. Each run reports bytes per
// second; on our runs "vs RE2" and "vs std::regex" are their time divided by ours
// (above 1 means we are faster), measured just before the run. Every workload uses
// patterns that mean the same with and without backtracking, and the three engines
// are checked to find the same match first.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "libs/runtime/qo_regex.h"

namespace {

struct Workload {
  const char* name;
  std::vector<const char*> patterns;
  std::string text;
};

std::string longText(const std::string& tail) {
  static const char* words[] = {"the",  "quick", "brown", "fox",   "jumps", "over",
                                "lazy", "dog",   "while", "seven", "wise",  "elves",
                                "hum",  "old",   "tunes", "at",    "dusk",  "near"};
  std::mt19937 random(11);
  std::string text;
  while (text.size() + tail.size() < (64u << 10)) {
    text += words[random() % (sizeof(words) / sizeof(words[0]))];
    text += ' ';
  }
  return text + tail;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {
      {"drive_path",
       {"usbstor", "ven_([^&#]+)", "prod_([^&#]+)", "rev_([^&#]+)", "&[^#]*#([^&#]+)"},
       "\\\\?\\usbstor#disk&ven_sandisk&prod_cruzer_blade&rev_1.26#4C530001230712115430&0#"
       "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
      {"url_rewrite", {"/old/([^/?]*)"}, "/site/archive/2019/old/summer-photos?size=large"},
      {"vendor_64k", {"ven_([^&#]+)"}, longText("ven_vexo&")},
      {"host_64k", {"(www\\.)?example\\.com"}, longText("www.example.com")},
      {"version_64k", {"[0-9]+\\.[0-9]+"}, longText("v2.117")},
      {"request_64k", {"(GET|POST) /[^ ]* HTTP"}, longText("GET /index.html HTTP/1.1")},
  };
  return all;
}

// A workload prepared for one engine: a call that searches every pattern once and
// returns the sum of the match starts (so that nothing is optimised away).
using Search = std::function<long()>;

Search ours(const Workload& work) {
  auto regexes = std::make_shared<std::vector<std::unique_ptr<QoRegex>>>();
  for (const char* pattern : work.patterns) {
    regexes->push_back(std::make_unique<QoRegex>(pattern));
  }
  const std::string* text = &work.text;
  return [regexes, text] {
    long sum = 0;
    QoRegexMatch match;
    for (const auto& regex : *regexes) {
      if (regex->search(text->data(), match, 0, static_cast<u32>(text->size()))) {
        sum += match.start(0) + match.start(1);
      }
    }
    return sum;
  };
}

Search re2(const Workload& work) {
  auto regexes = std::make_shared<std::vector<std::unique_ptr<RE2>>>();
  for (const char* pattern : work.patterns) {
    regexes->push_back(std::make_unique<RE2>(pattern));
  }
  const std::string* text = &work.text;
  return [regexes, text] {
    long sum = 0;
    re2::StringPiece groups[2];
    for (const auto& regex : *regexes) {
      int count = regex->NumberOfCapturingGroups() > 0 ? 2 : 1;
      if (regex->Match(*text, 0, text->size(), RE2::UNANCHORED, groups, count)) {
        sum += groups[0].data() - text->data();
        sum += count > 1 && groups[1].data() != nullptr ? groups[1].data() - text->data() : -1;
      }
    }
    return sum;
  };
}

Search standard(const Workload& work) {
  auto regexes = std::make_shared<std::vector<std::regex>>();
  for (const char* pattern : work.patterns) {
    regexes->emplace_back(pattern);
  }
  const std::string* text = &work.text;
  return [regexes, text] {
    long sum = 0;
    std::smatch match;
    for (const std::regex& regex : *regexes) {
      if (std::regex_search(*text, match, regex)) {
        sum += match.position(0);
        sum += match.size() > 1 && match[1].matched ? match.position(1) : -1;
      }
    }
    return sum;
  };
}

// Seconds per call, best of a few rounds.
double secondsPerCall(const Search& search) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    do {
      benchmark::DoNotOptimize(search());
      ++calls;
      spent = std::chrono::steady_clock::now() - start;
    } while (spent.count() < 0.02);
    best = std::min(best, spent.count() / calls);
  }
  return best;
}

void checkAgreement(const Workload& work) {
  long expected = ours(work)();
  if (re2(work)() != expected || standard(work)() != expected) {
    std::fprintf(stderr, "engines disagree on %s\n", work.name);
    std::abort();
  }
}

void run(benchmark::State& state, const Workload& work, Search (*engine)(const Workload&)) {
  Search search = engine(work);
  for (auto _ : state) {
    benchmark::DoNotOptimize(search());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(work.text.size() * work.patterns.size()));
  if (engine == ours) {
    double mine = secondsPerCall(search);
    state.counters["vs RE2"] = secondsPerCall(re2(work)) / mine;
    state.counters["vs std::regex"] = secondsPerCall(standard(work)) / mine;
  }
}

void compileDrivePatterns(benchmark::State& state) {
  const Workload& drive = workloads()[0];
  for (auto _ : state) {
    for (const char* pattern : drive.patterns) {
      QoRegex regex(pattern);
      benchmark::DoNotOptimize(regex.errorCode());
    }
  }
}

int registerAll() {
  for (const Workload& work : workloads()) {
    checkAgreement(work);
    std::string name = work.name;
    benchmark::RegisterBenchmark(("QoRegex/" + name).c_str(),
                                 [&work](benchmark::State& s) { run(s, work, ours); });
    benchmark::RegisterBenchmark(("RE2/" + name).c_str(),
                                 [&work](benchmark::State& s) { run(s, work, re2); });
    benchmark::RegisterBenchmark(("StdRegex/" + name).c_str(),
                                 [&work](benchmark::State& s) { run(s, work, standard); });
  }
  benchmark::RegisterBenchmark("QoRegex/compile_drive_patterns", compileDrivePatterns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
