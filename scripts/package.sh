#!/usr/bin/env bash
# Builds the Debian package, checks it and tries it:
#   - a Release build in build-package/ and `cpack`: build-package/tarvexv8_<version>_amd64.deb;
#   - lintian finds no error in it, and systemd-analyze accepts its unit as unpacked;
#   - unpacked with dpkg -x into a clean folder, the installed programs seed a demo
#     data folder and write Tarvex.cfg, and the installed TarvexV8 starts there,
#     answers a login, a customer read, its API description and its metrics, and
#     stops in order on SIGTERM.
# scripts/test.sh runs it after the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${TARVEX_PACKAGE_BUILD_DIR:-build-package}
jobs=${TARVEX_JOBS:-$(nproc)}

scripts/setup.sh
scripts/setup-validators.sh
export PATH="$PATH:$repo/build-tools/bin"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/tarvexv8_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tarvexv8_*_amd64.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

# The package's dependencies are the Debian libraries its programs link.
for library in libsystemd0 libqt6widgets6 libpoconet80 libsqlite3-0 adduser; do
  dpkg-deb --field "$deb" Depends | grep -q "$library" || { echo "Depends lacks $library" >&2; exit 1; }
done

lintian --fail-on error "$deb"

root=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

dpkg -x "$deb" "$root/pkg"
prog="$root/pkg/opt/tarvexv8"
for file in TarvexV8 tarvex-seed tarvex-config TarvexTest; do
  [ -x "$prog/$file" ] || { echo "the package lacks /opt/tarvexv8/$file" >&2; exit 1; }
done
for tool in tarvex-seed tarvex-config TarvexTest; do
  [ "$(readlink "$root/pkg/usr/bin/$tool")" = "/opt/tarvexv8/$tool" ] || { echo "no /usr/bin/$tool" >&2; exit 1; }
done

# The unit, as the package leaves it, beside the system's targets.
units="$root/pkg/lib/systemd/system"
verify="$root/verify"
mkdir -p "$verify/lib/systemd/system" "$verify/opt"
cp /lib/systemd/system/*.target "$verify/lib/systemd/system/"
cp "$units/tarvexv8.service" "$verify/lib/systemd/system/"
cp -a "$prog" "$verify/opt/"
out=$(systemd-analyze verify --root="$verify" "$verify/lib/systemd/system/tarvexv8.service" 2>&1) ||
  { echo "$out" >&2; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze: $out" >&2; exit 1; }

# A free loopback port.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
rest_port=$(free_port)
script_port=$(free_port)
messaging_port=$(free_port)
metrics_port=$(free_port)

# The site: demo data, tarvexv8.ini (its own, readable by the server only) and
# Tarvex.cfg written by the installed tarvex-config.
user=quintole
password=quintole
mkdir -p "$root/drive/Retail" "$root/lock"
chmod 700 "$root/lock"
TARVEX_SEED_PASSWORD=$password "$prog/tarvex-seed" "$root/data" --retail-folder "$root/drive/Retail" --user "$user"
printf '[TARVEXV8]\r\nDIR=%s\r\nUSR=%s\r\nPWD=%s\r\n[METRICS]\r\nPort=%s\r\n' \
  "$root/data" "$user" "$password" "$metrics_port" >"$prog/tarvexv8.ini"
chmod 600 "$prog/tarvexv8.ini"
printf '<CONFIG><FORMAT version="1.2"/><PORTS ScriptServerPort="%s" MessageServerPort="%s" RESTServerPort="%s"/></CONFIG>' \
  "$script_port" "$messaging_port" "$rest_port" | "$prog/tarvex-config" encrypt "$prog"

(cd "$prog" && TARVEX_DRIVE_ROOT="$root/drive/" exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./TarvexV8 -bindaddress:127.0.0.1 -lockfolder:"$root/lock" \
  >"$root/stdout" 2>"$root/stderr") &
pid=$!
for _ in $(seq 1 300); do
  curl -s -o /dev/null "http://127.0.0.1:$rest_port/v1/openapi.json" && break
  kill -0 "$pid" 2>/dev/null || { cat "$root/stderr" >&2; echo "TarvexV8 ended at start" >&2; exit 1; }
  sleep 0.1
done

token=$(curl -s -D - -o /dev/null -X POST "http://127.0.0.1:$rest_port/v1/rest/auth" \
  -H "tvx-auth-username: $user" -H "tvx-auth-password: $password" -H 'tvx-auth-workstation: 1' |
  tr -d '\r' | sed -n 's/^tvx-auth-token: //Ip')
[ -n "$token" ] || { echo "the login was refused" >&2; exit 1; }
status=$(curl -s -o "$root/customers" -w '%{http_code}' -H "tvx-auth-token: $token" \
  "http://127.0.0.1:$rest_port/v1/rest/customer?cols=Cust%20Sid,Last%20Name&limit=2")
[ "$status" = 200 ] && grep -q "<Customers><Customer>" "$root/customers" ||
  { echo "the customer read answered $status" >&2; exit 1; }
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$rest_port/v1/openapi.json")" = 200 ] ||
  { echo "no API description" >&2; exit 1; }
curl -sf "http://127.0.0.1:$metrics_port/metrics" >"$root/metrics"
promtool check metrics <"$root/metrics"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" = 0 ] || { cat "$root/stderr" >&2; echo "TarvexV8 stopped with $code" >&2; exit 1; }
grep -q "Service stopped." "$prog"/logs/*.log || { echo "no orderly stop in the log" >&2; exit 1; }
echo "package.sh: $deb installs, starts, answers a login, and stops in order"
