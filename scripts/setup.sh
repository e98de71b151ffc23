#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when they are already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang ccache pkg-config
  libpoco-dev libssl-dev openssl libpugixml-dev libsqlite3-dev sqlite3 libsystemd-dev
  mdbtools mdbtools-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libclang-rt-14-dev
)
if [ "${TARVEX_BENCH_TOOLS:-0}" = 1 ]; then
  packages+=(lua5.4 wrk)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
