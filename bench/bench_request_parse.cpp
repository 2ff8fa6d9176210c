// Request parsing of a typical browser request (a request line and a dozen header
// lines, no body) from memory, against http-parser, the callback parser of the Debian
// package libhttp-parser-dev, given the same bytes.
//
// Ours does the whole of the server's parse: the line reader hands out lines in place,
// the target is entity- and percent-decoded and cut into path and arguments, each known
// header is looked up and its value interned into the request's pool (cookies split,
// Accept-Encoding read into bits), and the transaction is reset for the next request, as
// on a keep-alive connection. The peer's callbacks only take note of each URL, field and
// value span, which is all http-parser itself does; a server on it would still copy and
// interpret them. The ratio printed at the end is ours / peer (ns per request), so above
// 1 means ours is slower by that factor.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_fastest_runs.h"
#include "libs/runtime/qo_sink_stream.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_request_parse.h"
#include "server/wbs_transaction.h"

namespace {

const std::string kRequest =
    "GET /sounds/packs/index.html?sort=name&page=2 HTTP/1.1\r\n"
    "Host: www.example.org\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.org/sounds/\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: session=0123456789abcdef; theme=dark\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "If-None-Match: \"5f3a-1c2b\"\r\n"
    "\r\n";

void ours(benchmark::State& state) {
  WbsParseSettings settings;
  WbsLineReader reader(nullptr);
  WbsHttpTransaction tx;
  for (auto _ : state) {
    reader.inject(kRequest.data(), static_cast<u32>(kRequest.size()));
    tx.reset();
    WbsParseResult result = wbsParseRequest(settings, reader, &tx, nullptr);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(tx.request()->host);
  }
}

// What the peer's callbacks note: the spans it found.
struct Spans {
  size_t bytes = 0;
  int fields = 0;
};

int onSpan(http_parser* parser, const char*, size_t length) {
  static_cast<Spans*>(parser->data)->bytes += length;
  return 0;
}

int onField(http_parser* parser, const char* at, size_t length) {
  ++static_cast<Spans*>(parser->data)->fields;
  return onSpan(parser, at, length);
}

void peer(benchmark::State& state) {
  http_parser_settings callbacks;
  http_parser_settings_init(&callbacks);
  callbacks.on_url = onSpan;
  callbacks.on_header_field = onField;
  callbacks.on_header_value = onSpan;
  http_parser parser;
  Spans spans;
  for (auto _ : state) {
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &spans;
    size_t parsed = http_parser_execute(&parser, &callbacks, kRequest.data(), kRequest.size());
    benchmark::DoNotOptimize(parsed);
  }
  benchmark::DoNotOptimize(spans.bytes);
}

// Both parsers must take the bytes as one whole request before their times mean anything.
bool bothParse() {
  WbsParseSettings settings;
  WbsLineReader reader(nullptr);
  reader.inject(kRequest.data(), static_cast<u32>(kRequest.size()));
  WbsHttpTransaction tx;
  tx.reset();
  bool oursParsed = wbsParseRequest(settings, reader, &tx, nullptr) == WBS_PARSE_OK &&
                    strcmp(tx.request()->host, "www.example.org") == 0 && tx.request()->numCookies == 2;
  http_parser_settings callbacks;
  http_parser_settings_init(&callbacks);
  callbacks.on_header_field = onField;
  http_parser parser;
  http_parser_init(&parser, HTTP_REQUEST);
  Spans spans;
  parser.data = &spans;
  size_t parsed = http_parser_execute(&parser, &callbacks, kRequest.data(), kRequest.size());
  bool peerParsed = parsed == kRequest.size() && HTTP_PARSER_ERRNO(&parser) == HPE_OK && spans.fields == 12;
  if (!oursParsed || !peerParsed)
    std::fprintf(stderr, "the request does not parse (ours %d, peer %d)\n", oursParsed, peerParsed);
  return oursParsed && peerParsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bothParse())
    return 1;
  benchmark::RegisterBenchmark("request_parse/ours", ours)->Repetitions(5);
  benchmark::RegisterBenchmark("request_parse/http_parser", peer)->Repetitions(5);
  benchmark::Initialize(&argc, argv);
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto fastest = [&reporter](const std::string& name) { return reporter.seconds(name + "/repeats:5"); };
  double oursSeconds = fastest("request_parse/ours");
  double peerSeconds = fastest("request_parse/http_parser");
  std::printf("\nns per request (fastest of 5 runs): ours %.1f, http_parser %.1f\n", oursSeconds * 1e9,
              peerSeconds * 1e9);
  if (peerSeconds > 0)
    std::printf("ratio (ours / http_parser): %.2f\n", oursSeconds / peerSeconds);
  benchmark::Shutdown();
  return 0;
}
