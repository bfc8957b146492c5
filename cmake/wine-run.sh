#!/usr/bin/env bash
# Runs a cross-built Windows program under wine, in the build's own wine prefix unless
# WINEPREFIX names another. Used as the cross build's emulator (ctest, test discovery).
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build-win/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts on a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
