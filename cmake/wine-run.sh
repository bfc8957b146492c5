#!/usr/bin/env bash
# Runs a cross-built Windows program under wine, in the build's own wine prefix unless
# WINEPREFIX names another. Used as the cross build's emulator (ctest, test discovery).
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build-win/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts on a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# On a loaded machine wine now and then fails to start a test program at all: it ends at
# once, with an error code and without a byte of output. A test program writes something
# before it can fail, so such an end is the launcher's, and the program is started again; a
# program that fails in its own right fails as before. The retry is said on stderr. Other
# programs are wine itself, so that a script that stops one by its process id stops it.
case ${1##*/} in
  *_tests.exe) ;;
  *) exec wine "$@" ;;
esac
attempts=${OV8_WINE_ATTEMPTS:-3}
err=$(mktemp)
out=$(mktemp)
trap 'rm -f "$err" "$out"' EXIT
for ((attempt = 1; ; attempt++)); do
  : >"$out"
  wine "$@" 2>"$err" | tee "$out"
  rc=${PIPESTATUS[0]}
  cat "$err" >&2
  if [ "$rc" = 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge "$attempts" ]; then
    exit "$rc"
  fi
  printf 'wine-run: %s ended with code %s before writing anything (attempt %d of %d); starting it again\n' \
    "${1##*/}" "$rc" "$attempt" "$attempts" >&2
done
