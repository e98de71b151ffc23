#!/usr/bin/env bash
# Installs every Debian package the project needs (curl for the documentation's demo
# requests too). Quick when they are already there.
# The window tests draw text with the fonts installed here (DejaVu, with its
# fixed-pitch face), so that their result does not depend on what else the
# machine has.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang ccache pkg-config
  libpoco-dev libssl-dev openssl libpugixml-dev libsqlite3-dev sqlite3 libsystemd-dev
  mdbtools mdbtools-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libclang-rt-14-dev
  fontconfig fonts-dejavu-core
  curl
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
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "scripts/setup.sh: these packages are missing and only root can install them: ${missing[*]}" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
