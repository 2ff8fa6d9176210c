// Header-name lookup, as the request parser does it for every header line, against two
// peers: std::unordered_map<std::string, int> (given its best form, a transparent hash
// so that a lookup builds no string) and a hand-written switch on the length with memcmp
// against each name of that length, the form a parser generator or a careful hand would
// write.
//
// The workload is the header lines of browser and tool requests, already lower-cased as
// the parser leaves them: about three in four are table names (host, user-agent,
// accept-*, cookie, ...), the rest names the table lacks (sec-fetch-*, upgrade-insecure-
// requests, x-custom). Each lookup gets the name as the parser has it: ours a
// NUL-terminated text, the peers the text with its length. After the runs the ratios
// are printed (peer time / name index time; above 1 means the name index is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "server/text/wbs_http_names.h"

namespace {

const std::vector<std::string>& workload() {
  static const std::vector<std::string> names = [] {
    static const char* const kCommon[] = {
        "host", "user-agent", "accept", "accept-language", "accept-encoding", "connection", "cookie", "referer",
        "cache-control", "if-none-match", "if-modified-since", "dnt", "pragma", "content-length", "content-type",
        "origin", "authorization", "range", "x-requested-with", "x-forwarded-for", "te", "upgrade"};
    static const char* const kUnknown[] = {
        "upgrade-insecure-requests", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest", "sec-fetch-user",
        "sec-ch-ua", "sec-ch-ua-mobile", "priority", "x-custom", "x-real-ip", "content-encoding", "hosts"};
    std::mt19937 random(118);
    std::vector<std::string> built;
    for (int i = 0; i < 4096; ++i) {
      bool known = random() % 4 != 0;
      built.push_back(known ? kCommon[random() % (sizeof kCommon / sizeof kCommon[0])]
                            : kUnknown[random() % (sizeof kUnknown / sizeof kUnknown[0])]);
    }
    return built;
  }();
  return names;
}

// The hand-written peer: a switch on the length, then memcmp against each name of
// that length.
int switchLookup(std::string_view text) {
  auto is = [&text](const char* name) { return std::memcmp(text.data(), name, text.size()) == 0; };
  switch (text.size()) {
    case 2:
      if (is("te")) {
        return WBS_HEADER_TE;
      }
      break;
    case 3:
      if (is("via")) {
        return WBS_HEADER_VIA;
      }
      if (is("dnt")) {
        return WBS_HEADER_DNT;
      }
      break;
    case 4:
      if (is("date")) {
        return WBS_HEADER_DATE;
      }
      if (is("from")) {
        return WBS_HEADER_FROM;
      }
      if (is("host")) {
        return WBS_HEADER_HOST;
      }
      if (is("wsip")) {
        return WBS_HEADER_WSIP;
      }
      break;
    case 5:
      if (is("range")) {
        return WBS_HEADER_RANGE;
      }
      break;
    case 6:
      if (is("accept")) {
        return WBS_HEADER_ACCEPT;
      }
      if (is("cookie")) {
        return WBS_HEADER_COOKIE;
      }
      if (is("expect")) {
        return WBS_HEADER_EXPECT;
      }
      if (is("origin")) {
        return WBS_HEADER_ORIGIN;
      }
      if (is("pragma")) {
        return WBS_HEADER_PRAGMA;
      }
      if (is("ua-cpu")) {
        return WBS_HEADER_UA_CPU;
      }
      if (is("wshost")) {
        return WBS_HEADER_WSHOST;
      }
      if (is("status")) {
        return WBS_HEADER_STATUS;
      }
      break;
    case 7:
      if (is("cookie2")) {
        return WBS_HEADER_COOKIE2;
      }
      if (is("referer")) {
        return WBS_HEADER_REFERER;
      }
      if (is("upgrade")) {
        return WBS_HEADER_UPGRADE;
      }
      if (is("warning")) {
        return WBS_HEADER_WARNING;
      }
      break;
    case 8:
      if (is("if-match")) {
        return WBS_HEADER_IF_MATCH;
      }
      if (is("if-range")) {
        return WBS_HEADER_IF_RANGE;
      }
      if (is("referrer")) {
        return WBS_HEADER_REFERRER;
      }
      if (is("location")) {
        return WBS_HEADER_LOCATION;
      }
      break;
    case 9:
      if (is("translate")) {
        return WBS_HEADER_TRANSLATE;
      }
      if (is("x-purpose")) {
        return WBS_HEADER_X_PURPOSE;
      }
      break;
    case 10:
      if (is("connection")) {
        return WBS_HEADER_CONNECTION;
      }
      if (is("keep-alive")) {
        return WBS_HEADER_KEEP_ALIVE;
      }
      if (is("user-agent")) {
        return WBS_HEADER_USER_AGENT;
      }
      break;
    case 11:
      if (is("content-md5")) {
        return WBS_HEADER_CONTENT_MD5;
      }
      break;
    case 12:
      if (is("content-type")) {
        return WBS_HEADER_CONTENT_TYPE;
      }
      if (is("max-forwards")) {
        return WBS_HEADER_MAX_FORWARDS;
      }
      if (is("x-powered-by")) {
        return WBS_HEADER_X_POWERED_BY;
      }
      break;
    case 13:
      if (is("authorization")) {
        return WBS_HEADER_AUTHORIZATION;
      }
      if (is("cache-control")) {
        return WBS_HEADER_CACHE_CONTROL;
      }
      if (is("if-none-match")) {
        return WBS_HEADER_IF_NONE_MATCH;
      }
      break;
    case 14:
      if (is("accept-charset")) {
        return WBS_HEADER_ACCEPT_CHARSET;
      }
      if (is("content-length")) {
        return WBS_HEADER_CONTENT_LENGTH;
      }
      if (is("x-do-not-track")) {
        return WBS_HEADER_X_DO_NOT_TRACK;
      }
      if (is("x-bluecoat-via")) {
        return WBS_HEADER_X_BLUECOAT_VIA;
      }
      break;
    case 15:
      if (is("accept-encoding")) {
        return WBS_HEADER_ACCEPT_ENCODING;
      }
      if (is("accept-language")) {
        return WBS_HEADER_ACCEPT_LANGUAGE;
      }
      if (is("x-forwarded-for")) {
        return WBS_HEADER_X_FORWARDED_FOR;
      }
      break;
    case 16:
      if (is("content-language")) {
        return WBS_HEADER_CONTENT_LANGUAGE;
      }
      if (is("x-requested-with")) {
        return WBS_HEADER_X_REQUESTED_WITH;
      }
      break;
    case 17:
      if (is("if-modified-since")) {
        return WBS_HEADER_IF_MODIFIED_SINCE;
      }
      break;
    case 19:
      if (is("if-unmodified-since")) {
        return WBS_HEADER_IF_UNMODIFIED_SINCE;
      }
      if (is("proxy-authorization")) {
        return WBS_HEADER_PROXY_AUTHORIZATION;
      }
      break;
    default:
      break;
  }
  return WBS_HEADER_INVALID;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

using HeaderMap = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;

const HeaderMap& headerMap() {
  static const HeaderMap map = [] {
    HeaderMap built;
    for (u32 id = 0; id < WBS_HEADER_INVALID; ++id) {
      built.emplace(wbsHeaderName(id), static_cast<int>(id));
    }
    return built;
  }();
  return map;
}

int mapLookup(std::string_view text) {
  auto found = headerMap().find(text);
  return found == headerMap().end() ? static_cast<int>(WBS_HEADER_INVALID) : found->second;
}

std::vector<std::string_view> workloadViews() {
  std::vector<std::string_view> views;
  for (const std::string& name : workload()) {
    views.emplace_back(name);
  }
  return views;
}

void nameIndex(benchmark::State& state) {
  std::vector<const char*> texts;
  for (const std::string& name : workload()) {
    texts.push_back(name.c_str());
  }
  wbsLookupHeaderName("host");  // the index is built at its first use, outside the timing
  for (auto _ : state) {
    for (const char* text : texts) {
      benchmark::DoNotOptimize(wbsLookupHeaderName(text));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

template <int (*kLookup)(std::string_view)>
void peer(benchmark::State& state) {
  std::vector<std::string_view> views = workloadViews();
  kLookup("host");
  for (auto _ : state) {
    for (std::string_view view : views) {
      benchmark::DoNotOptimize(kLookup(view));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * views.size()));
}

// The three must agree on every name of the workload before any of them is timed.
bool lookupsAgree() {
  for (const std::string& name : workload()) {
    int ours = wbsLookupHeaderName(name.c_str());
    if (ours != mapLookup(name) || ours != switchLookup(name)) {
      std::fprintf(stderr, "lookups disagree on \"%s\"\n", name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!lookupsAgree()) {
    return 1;
  }
  benchmark::RegisterBenchmark("header_name/name_index", nameIndex)->Repetitions(5);
  benchmark::RegisterBenchmark("header_name/unordered_map", peer<mapLookup>)->Repetitions(5);
  benchmark::RegisterBenchmark("header_name/switch_memcmp", peer<switchLookup>)->Repetitions(5);
  benchmark::Initialize(&argc, argv);
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Run names carry the repetitions: "header_name/name_index/repeats:5".
  auto fastest = [&reporter](const std::string& name) { return reporter.seconds(name + "/repeats:5"); };
  double ours = fastest("header_name/name_index");
  std::printf("\nratios (peer time / name index time, fastest of 5 runs each):\n");
  for (const char* name : {"header_name/unordered_map", "header_name/switch_memcmp"}) {
    if (ours > 0) {
      std::printf("  %-28s %6.2f\n", name, fastest(name) / ours);
    }
  }
  benchmark::Shutdown();
  return 0;
}
