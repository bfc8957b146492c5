#!/usr/bin/env bash
# The production files whose code runs for one search, and their count: the engine run of
# bench/engine_instructions.sh with FILES=1, on a build with debug information so that
# callgrind can name each function's file. The build is configured here when BUILD_DIR has
# none: the release preset with -g added, which names files without changing the code.
#
#   bench/search_path.sh [BUILD_DIR]     (default: build-path beside build)
# Environment: as bench/engine_instructions.sh (SEARCHES, WARMUP, RECORDS, SIZE, DUMP_TO).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-path}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release -B "$build" -DCMAKE_CXX_FLAGS=-g -DOV8_BUILD_MANAGER=OFF >/dev/null
fi
cmake --build "$build" -j2 --target engine_bench_host weblinks_standin >/dev/null
FILES=1 exec "$here/engine_instructions.sh" "$build"
