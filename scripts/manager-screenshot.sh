#!/usr/bin/env bash
# Redraws doc/manager-window.png: the manager window on a virtual X server, against a fake
# backend (the service reads as running).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target manager_screenshot
xvfb-run -a -s "-screen 0 640x360x24 -dpi 96" env QT_QPA_PLATFORM=xcb \
  build/bin/manager_screenshot doc/manager-window.png
echo "wrote doc/manager-window.png"
