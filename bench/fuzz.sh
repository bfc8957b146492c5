#!/usr/bin/env bash
# Builds the fuzz harnesses and runs each for longer than CI does (default 300 s each, one
# at a time, at low priority), printing executions per second and coverage per harness.
#
#   bench/fuzz.sh [SECONDS] [NAME...]
#
# New inputs and any finding land in $OV8_FUZZ_OUT (default: a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
if [ -f /etc/profile.d/ov8-ccache.sh ]; then . /etc/profile.d/ov8-ccache.sh; fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2
exec nice tests/fuzz/run.sh build-fuzz "$seconds" "$@"
