#!/usr/bin/env bash
# Builds the request parser's libFuzzer target with clang (tests/fuzz) and runs it for a
# short fixed number of inputs, starting from the seeds in tests/fuzz/wbs_request_corpus
# (a GET with credentials, a pipelined POST, TE with CL, a banned agent). Inputs the run finds go to the
# build directory's corpus, never into the source tree. A crash or a broken invariant
# fails the script and leaves the input in the build directory.
#
#   scripts/fuzz-request.sh                     # build-fuzz, 200000 inputs (well under a minute)
#   FUZZ_RUNS=2000000 scripts/fuzz-request.sh   # a longer run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
runs="${FUZZ_RUNS:-200000}"
jobs="${FUZZ_JOBS:-$(nproc)}"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target wbs_request_fuzz

mkdir -p "$build/request-corpus"
cd "$build"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  ./wbs_request_fuzz -runs="$runs" -max_total_time=120 -timeout=10 -max_len=4096 -print_final_stats=1 \
  -dict="$root/tests/fuzz/wbs_request.dict" request-corpus "$root/tests/fuzz/wbs_request_corpus"
