#!/usr/bin/env bash
# Installs the checkers that the tests and scripts/package.sh run (each test
# that needs one is skipped, and says so, when it is missing):
#   lintian, systemd-analyze (systemd), dpkg-shlibdeps (dpkg-dev), curl  Debian packages
#   chromium   Debian's, the headless browser of the cross-origin page test (driven by node,
#              no browser download)
#   promtool   from Debian's prometheus package, unpacked into build-tools/bin:
#              installing that package would also start a Prometheus server
#   redocly    @redocly/cli from npm, into build-tools/node_modules (skipped without npm)
#   prism      @stoplight/prism-cli from npm, the contract checker of the /v2 end-to-end test (same place)
#   openapi-ts @hey-api/openapi-ts with @hey-api/client-fetch and typescript from npm: the /v2 client
#              generator and compiler of the generated-client test (same place)
#   openapi-typescript with openapi-fetch, and orval: the other /v2 client generators that test
#              compiles (same place)
# Quick when they are already there.
set -euo pipefail
cd "$(dirname "$0")/.."
tools=build-tools
# The last release that runs on Debian 12's Node.js 20.
redocly_version=2.83.0
# The last prism release that runs on Node.js 20.
prism_version=5.14.2
# The generators of the last lines that run on Node.js 20, their clients and the compiler.
client_packages=("@hey-api/openapi-ts@0.64.15" "@hey-api/client-fetch@0.8.4" "typescript@5.9.3"
                 "openapi-typescript@7.13.0" "openapi-fetch@0.17.0" "orval@7.13.2")

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

packages=(lintian systemd dpkg-dev curl chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v promtool >/dev/null && [ ! -x "$tools/bin/promtool" ]; then
  work=$(mktemp -d)
  # apt downloads as its own user, which must be able to write there.
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && apt-get download -qq prometheus 2>/dev/null); then
    [ "$updated" = 1 ] || $sudo apt-get update -qq
    (cd "$work" && apt-get download -qq prometheus)
  fi
  dpkg-deb -x "$work"/prometheus_*.deb "$work/unpacked"
  install -D -m 0755 "$work/unpacked/usr/bin/promtool" "$tools/bin/promtool"
fi

if command -v npm >/dev/null; then
  if [ "$("$tools/node_modules/.bin/redocly" --version 2>/dev/null | tail -n 1)" != "$redocly_version" ]; then
    npm install --prefix "$tools" --no-audit --no-fund --loglevel=error "@redocly/cli@$redocly_version" >/dev/null
  fi
  if [ "$("$tools/node_modules/.bin/prism" --version 2>/dev/null | tail -n 1)" != "$prism_version" ]; then
    npm install --prefix "$tools" --no-audit --no-fund --loglevel=error "@stoplight/prism-cli@$prism_version" >/dev/null
  fi
  for package in "${client_packages[@]}"; do
    name=${package%@*}
    if [ "$(node -p "require('./$tools/node_modules/$name/package.json').version" 2>/dev/null)" != "${package##*@}" ]; then
      npm install --prefix "$tools" --no-audit --no-fund --loglevel=error "${client_packages[@]}" >/dev/null
      break
    fi
  done
else
  echo "setup-validators: npm is not installed, so the OpenAPI lint and contract tests will be skipped" >&2
fi
