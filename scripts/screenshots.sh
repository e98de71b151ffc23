#!/usr/bin/env bash
# Makes the pictures of the TarvexV8 windows in docs/screenshots/ from the demo
# data, under a virtual X display. Run by hand (not by CI):
#   scripts/screenshots.sh [build folder]     (default: build-screenshots, a Release build)
# Xvfb has no tray host: the tray menu is pictured popped up at a point.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-screenshots}"

# Xvfb, xauth and the fonts the windows are drawn with.
scripts/setup.sh

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=ON -DTARVEX_BUILD_UI=ON
fi
cmake --build "$build" -j"${TARVEX_JOBS:-3}" --target server_ui_screenshots

mkdir -p docs/screenshots
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/server/ui/server_ui_screenshots" "$PWD/docs/screenshots"
