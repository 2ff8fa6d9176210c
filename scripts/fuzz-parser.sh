#!/usr/bin/env bash
# Builds the DL parser's libFuzzer target with clang (tests/fuzz) and runs it for a short
# fixed number of inputs, starting from the seed texts in tests/fuzz/dl_parser_corpus (each
# seed's first byte is the target's control byte: a blank means confined includes, no trace).
# Inputs the run finds go to the build directory's corpus, never into the source tree.
# A crash or a broken invariant fails the script and leaves the input in the build directory.
#
#   scripts/fuzz-parser.sh                     # build-fuzz, 100000 inputs (about half a minute)
#   FUZZ_RUNS=500000 scripts/fuzz-parser.sh    # a longer run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
runs="${FUZZ_RUNS:-100000}"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target dl_parser_fuzz

mkdir -p "$build/parser-corpus"
cd "$build"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ./dl_parser_fuzz -runs="$runs" -max_total_time=120 -timeout=10 -print_final_stats=1 \
  -dict="$root/tests/fuzz/dl_parser.dict" parser-corpus "$root/tests/fuzz/dl_parser_corpus"
