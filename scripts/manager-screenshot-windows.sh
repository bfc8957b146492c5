#!/usr/bin/env bash
# Redraws doc/manager-window-windows.png: the manager's Win32 window under wine, in a virtual
# desktop on a virtual X server, against the fakes (the service reads as running). Uses the
# cross build of scripts/test-windows.sh (built here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup.sh scripts/packages-windows.txt
cmake --preset release >/dev/null
cmake --build --preset release --target image_to_png
if [ ! -e build-win/deps/prefix/lib/libgtest.a ]; then
  OV8_WIN_DEPS_ONLY=1 bash scripts/test-windows.sh
fi
cmake --preset windows >/dev/null
cmake --build --preset windows --target manager_win_screenshot
export WINEPREFIX=$PWD/build-win/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
[ -e "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
shot=$(mktemp -d)
trap 'rm -rf "$shot"' EXIT
# The virtual desktop draws the window's frame and caption as Windows does.
timeout 120 xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" sh -c '
  wine explorer /desktop=OV8shot,640x360 build-win/cross/bin/manager_win_screenshot.exe "Z:$1"
  wineserver -w' sh "$shot/window.bmp"
build/bin/image_to_png "$shot/window.bmp" doc/manager-window-windows.png
echo "wrote doc/manager-window-windows.png"
