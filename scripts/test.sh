#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests that need root or a real systemd say so and skip when they cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Nothing in a test may probe an address other than loopback.
export OV8_LOCAL_IPV4=${OV8_LOCAL_IPV4:-127.0.0.1}
# A second run on the same machine recompiles only what changed, whatever folder it runs from.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
fi
# The layout .clang-format gives, short functions and small units: checked before any build.
bash scripts/lint.sh
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
# The Debian package: built twice (lintian), installed, upgraded, removed and purged inside the
# systemd sandbox.
if [ "${OV8_SKIP_PACKAGE:-0}" != 1 ]; then
  bash tests/package/package_test.sh build/bin/library_standin
fi
# The same source cross-built for Windows (mingw-w64), its tests run under wine.
if [ "${OV8_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh
fi
# The engine is threaded: its tests run again under the thread sanitizer.
if [ "${OV8_SKIP_TSAN:-0}" != 1 ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs" -L tsan
fi
# Every fuzz harness runs briefly from its seeds and kept findings (clang and libFuzzer).
if [ "${OV8_SKIP_FUZZ:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  tests/fuzz/run.sh build-fuzz "${OV8_FUZZ_SECONDS:-20}"
fi
