#!/usr/bin/env bash
# Fuzzes the ".frk" archive reader: builds tests/fuzz/qof_archive_fuzz.cpp with the
# runtime, platform and file-layer sources under clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds a corpus from the archive writer and runs for a fixed
# time. Without clang++ it says so and succeeds, so that a machine without clang is no
# failure.
#
#   scripts/fuzz-archive.sh              # 20 seconds
#   FUZZ_SECONDS=300 scripts/fuzz-archive.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build-fuzz-archive}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-archive: clang++ not found, archive fuzzing skipped"
  exit 0
fi

mkdir -p "$build/obj" "$build/corpus"
# The runtime calls its allocation hooks, std::atomic function pointers, as functions:
# g++ takes the atomic's conversion to the pointer, clang finds its const and const
# volatile conversions equally good and refuses. Force-included into every source, this
# reads the pointer explicitly at each call (a function-like macro leaves the
# declarations alone).
hooks="$build/clang_mem_hooks.h"
cat >"$hooks" <<'HOOKS'
#pragma once
#define qoMemAlloc(...) (qoMemAlloc.load()(__VA_ARGS__))
#define qoMemFree(...) (qoMemFree.load()(__VA_ARGS__))
HOOKS

common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. -include "$hooks"
        -fno-sanitize-recover=undefined)
library_flags=("${common[@]}" -fsanitize=fuzzer-no-link,address,undefined)

# An object is rebuilt when its source is newer; a header newer than the last build (or
# FUZZ_CLEAN=1) rebuilds everything.
stamp="$build/obj/.built"
if [[ "${FUZZ_CLEAN:-0}" == 1 || ! -f "$stamp" ]] ||
   [[ -n "$(find libs tests/fuzz -name '*.h' -newer "$stamp" -print -quit)" ]]; then
  rm -f "$build"/obj/*.o
fi
export CLANG_FLAGS="${library_flags[*]}" OBJ_DIR="$build/obj"
# The tray icon speaks to the session bus through libsystemd; the archive reader never
# reaches it.
printf '%s\n' libs/runtime/*.cpp libs/platform/*.cpp libs/qof/src/*.cpp libs/qof/src/posix/*.cpp |
  grep -v '/qop_tray\.cpp$' |
  xargs -P "$jobs" -I{} bash -c '
    object="$OBJ_DIR/$(echo "{}" | tr / _).o"
    if [[ ! -f "$object" || "{}" -nt "$object" ]]; then
      clang++ $CLANG_FLAGS -c "{}" -o "$object"
    fi'

clang++ "${common[@]}" -fsanitize=fuzzer,address,undefined tests/fuzz/qof_archive_fuzz.cpp \
  "$build"/obj/*.o -lz -lpthread -ldl -o "$build/qof_archive_fuzz"
touch "$stamp"

QOF_FUZZ_SEEDS="$build/corpus" "$build/qof_archive_fuzz" -runs=0 "$build/corpus"
"$build/qof_archive_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -print_final_stats=1 "$build/corpus"
