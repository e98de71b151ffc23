#!/usr/bin/env bash
# Builds TarvexV8 and runs it headless on a demo Retail Pro data folder.
#   scripts/run-demo.sh     REST on 8080, script server on 21501, messaging on 21502, metrics on 9431
# Each port moves with its variable, on every run: TARVEX_DEMO_REST_PORT, TARVEX_DEMO_SCRIPT_PORT,
# TARVEX_DEMO_MESSAGING_PORT, TARVEX_DEMO_METRICS_PORT (0 turns the metrics off).
# TARVEX_DEMO_DIR names the demo's folder (demo/ by default: the program, its data, settings and
# logs), so a second demo with ports of its own runs beside the first; delete the folder to start
# afresh. TARVEX_DEMO_BUILD_DIR names the build folder (build-release); with TARVEX_DEMO_BUILD=0 the
# programs already built there are used as they are (the documentation test runs the demo so).
# Ctrl+C stops the server in order.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${TARVEX_DEMO_BUILD_DIR:-build-release}
demo=${TARVEX_DEMO_DIR:-$repo/demo}
rest_port=${TARVEX_DEMO_REST_PORT:-8080}
script_port=${TARVEX_DEMO_SCRIPT_PORT:-21501}
messaging_port=${TARVEX_DEMO_MESSAGING_PORT:-21502}
metrics_port=${TARVEX_DEMO_METRICS_PORT:-9431}
db_user=quintole
db_password=quintole

fail() {
  echo "scripts/run-demo.sh: $*" >&2
  exit 2
}
# A port the server would refuse stops the demo here, naming its variable.
check_port() {
  local name=$1 value=$2 lowest=$3
  [[ $value =~ ^[0-9]{1,5}$ ]] && ((10#$value >= lowest && 10#$value <= 65535)) ||
    fail "$name=$value is no port ($lowest to 65535)"
}
check_port TARVEX_DEMO_REST_PORT "$rest_port" 1
check_port TARVEX_DEMO_SCRIPT_PORT "$script_port" 1
check_port TARVEX_DEMO_MESSAGING_PORT "$messaging_port" 1
check_port TARVEX_DEMO_METRICS_PORT "$metrics_port" 0
case "$demo" in /*) ;; *) demo=$repo/$demo ;; esac

if [ "${TARVEX_DEMO_BUILD:-1}" != 0 ]; then
  scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_UI=OFF >/dev/null
  cmake --build "$build" --target TarvexV8 tarvex-seed tarvex-config -j "${TARVEX_JOBS:-$(nproc)}"
fi
for program in server/program/TarvexV8 tools/tarvex-seed tools/tarvex-config; do
  [ -x "$build/$program" ] || fail "$build/$program is not built"
done

mkdir -p "$demo/drive/Retail" "$demo/Web/CUSTOMER" "$demo/Web/INVENTORY" "$demo/Web/images" "$demo/lock"
chmod 700 "$demo/lock"
# The program reads its settings from its own folder, so the demo runs a copy of it; the copy is
# put in place whole, so that a demo already running from this folder keeps its own.
cp "$build/server/program/TarvexV8" "$demo/.TarvexV8.new"
mv -f "$demo/.TarvexV8.new" "$demo/TarvexV8"

if [ ! -e "$demo/data" ]; then
  printf '%s\n' "$db_password" | "$build/tools/tarvex-seed" "$demo/data" \
    --retail-folder "$demo/drive/Retail" --user "$db_user"
fi

# tarvexv8.ini: the store, and the metrics port of this run; any other line a user added stays.
ini=$demo/tarvexv8.ini
if [ ! -e "$ini" ]; then
  printf '[TARVEXV8]\r\nDIR=%s\r\nUSR=%s\r\nPWD=%s\r\n' "$demo/data" "$db_user" "$db_password" >"$ini"
fi
awk -v port="$metrics_port" '
  function put() { printf "Port=%s\r\n", port; done = 1 }
  { line = $0; sub(/\r$/, "", line) }
  line ~ /^\[/ { if (section == "METRICS" && !done) put(); section = toupper(substr(line, 2, length(line) - 2)) }
  section == "METRICS" && line ~ /^[ \t]*[Pp][Oo][Rr][Tt][ \t]*=/ { if (!done) put(); next }
  { print }
  END {
    if (section == "METRICS" && !done) put()
    else if (!done) { printf "[METRICS]\r\n"; put() }
  }' "$ini" >"$ini.new"
mv -f "$ini.new" "$ini"

# Tarvex.cfg: the listener ports of this run, written through tarvex-config (which enciphers it with
# the key of tarvexv8.ini); the rest of a Tarvex.cfg already there (users, devices, ...) stays.
config='<CONFIG><FORMAT version="1.2"/></CONFIG>'
if [ -e "$demo/Tarvex.cfg" ]; then
  config=$("$build/tools/tarvex-config" decrypt "$demo" 2>&1) || fail "$demo/Tarvex.cfg cannot be read: $config"
fi
ports="<PORTS ScriptServerPort=\"$script_port\" MessageServerPort=\"$messaging_port\" RESTServerPort=\"$rest_port\"/>"
config=$(printf '%s\n' "$config" | sed -e 's#<PORTS[^>]*/>##g' -e 's#<PORTS[^>]*>[^<]*</PORTS>##g')
case "$config" in *'<FORMAT '*) ;; *) config=${config/<CONFIG>/<CONFIG><FORMAT version=\"1.2\"/>} ;; esac
written=$(printf '%s' "${config/<\/CONFIG>/$ports</CONFIG>}" | "$build/tools/tarvex-config" encrypt "$demo" 2>&1) ||
  fail "$demo/Tarvex.cfg could not be written: $written"

if [ ! -e "$demo/Web/CUSTOMER/index.html" ]; then
  printf '<html><body><h1>Customer {sid}</h1><img src="/CUSTOMER/{sid}/1"></body></html>\r\n' \
    >"$demo/Web/CUSTOMER/index.html"
  printf '<html><body><h1>Item {sid}</h1><img src="/INVENTORY/{sid}/1"></body></html>\r\n' \
    >"$demo/Web/INVENTORY/index.html"
fi
if [ ! -e "$demo/Web/images/nopicture.jpg" ]; then
  first=$(ls "$demo/data/Pictures"/*.jpg 2>/dev/null | head -n 1 || true)
  if [ -n "$first" ]; then cp "$first" "$demo/Web/images/nopicture.jpg"; fi
fi

metrics_line="metrics on http://127.0.0.1:$metrics_port/metrics"
[ "$metrics_port" = 0 ] && metrics_line="metrics off"
cat <<EOF

TarvexV8 demo in $demo: REST (/v2 and /v1) on http://127.0.0.1:$rest_port, script server on port
$script_port, messaging on $messaging_port, $metrics_line.
Log files: $demo/logs/. Stop with Ctrl+C. More in README.md and docs/.

Log in and read two customers over /v2:
  token=\$(curl -s -X POST http://127.0.0.1:$rest_port/v2/auth -H 'Content-Type: application/json' \\
    -d '{"username":"$db_user","password":"$db_password","workstation":"1"}' | sed 's/.*"token":"\\([^"]*\\)".*/\\1/')
  curl -s -H "Authorization: Bearer \$token" \\
    'http://127.0.0.1:$rest_port/v2/customers?fields=Cust%20Sid,First%20Name,Last%20Name&limit=2'

EOF

cd "$demo"
export TARVEX_DRIVE_ROOT="$demo/drive/"
exec ./TarvexV8 -bindaddress:127.0.0.1 -lockfolder:"$demo/lock"
