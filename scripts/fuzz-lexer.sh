#!/usr/bin/env bash
# Builds the DL scanner's libFuzzer target with clang (tests/fuzz) and runs it for a short
# fixed number of inputs, starting from the seed texts in tests/fuzz/dl_lexer_corpus.
# Inputs the run finds go to the build directory's corpus, never into the source tree.
# A crash or a broken invariant fails the script and leaves the input in the build directory.
#
#   scripts/fuzz-lexer.sh                     # build-fuzz, 100000 inputs (about ten seconds)
#   FUZZ_RUNS=500000 scripts/fuzz-lexer.sh    # a longer run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
runs="${FUZZ_RUNS:-100000}"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

mkdir -p "$build/corpus"
cd "$build"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ./dl_lexer_fuzz -runs="$runs" -max_total_time=120 -timeout=10 -print_final_stats=1 \
  -dict="$root/tests/fuzz/dl_lexer.dict" corpus "$root/tests/fuzz/dl_lexer_corpus"
