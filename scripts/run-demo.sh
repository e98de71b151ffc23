#!/usr/bin/env bash
# Builds TarvexV8 and runs it headless on a demo Retail Pro data folder.
#   scripts/run-demo.sh            REST on port 8080, script server on 21501
#   TARVEX_DEMO_REST_PORT=9090 scripts/run-demo.sh
# The demo lives in demo/ (program folder, data, settings); delete it to start afresh.
# Ctrl+C stops the server in order.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${TARVEX_DEMO_BUILD_DIR:-build-release}
demo=${TARVEX_DEMO_DIR:-$repo/demo}
rest_port=${TARVEX_DEMO_REST_PORT:-8080}
script_port=${TARVEX_DEMO_SCRIPT_PORT:-21501}
messaging_port=${TARVEX_DEMO_MESSAGING_PORT:-21502}
db_user=quintole
db_password=quintole

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target TarvexV8 tarvex-seed -j "${TARVEX_JOBS:-$(nproc)}"

mkdir -p "$demo/drive/Retail" "$demo/Web/CUSTOMER" "$demo/Web/INVENTORY" "$demo/Web/images" "$demo/lock"
chmod 700 "$demo/lock"
# The program reads its settings from its own folder, so the demo runs a copy of it.
cp "$build/server/program/TarvexV8" "$demo/TarvexV8"

if [ ! -e "$demo/data" ]; then
  printf '%s\n' "$db_password" | "$build/tools/tarvex-seed" "$demo/data" \
    --retail-folder "$demo/drive/Retail" --user "$db_user"
fi

if [ ! -e "$demo/tarvexv8.ini" ]; then
  printf '[TARVEXV8]\r\nDIR=%s\r\nUSR=%s\r\nPWD=%s\r\n' "$demo/data" "$db_user" "$db_password" >"$demo/tarvexv8.ini"
fi

if [ ! -e "$demo/Tarvex.cfg" ]; then
  # Tarvex.cfg is enciphered with the default configuration key (two-key triple DES, CBC,
  # blank-padded, upper-case hex): only the listener ports differ from the defaults.
  plain="$demo/.Tarvex.cfg.plain"
  printf '<CONFIG><FORMAT version="1.2"/><PORTS ScriptServerPort="%s" MessageServerPort="%s" RESTServerPort="%s"/></CONFIG>' \
    "$script_port" "$messaging_port" "$rest_port" >"$plain"
  size=$(stat -c %s "$plain")
  pad=$(((8 - size % 8) % 8))
  if [ "$pad" -gt 0 ]; then printf '%*s' "$pad" '' >>"$plain"; fi
  key=$(printf '%s' '$q:\$lake\$rusk\' | od -An -tx1 | tr -d ' \n')
  openssl enc -des-ede-cbc -nopad -K "$key" -iv 5C1B38D0F2A96E47 -in "$plain" |
    od -An -tx1 -v | tr -d ' \n' | tr 'a-f' 'A-F' >"$demo/Tarvex.cfg"
  rm -f "$plain"
fi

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

cat <<EOF

TarvexV8 demo: REST server on http://127.0.0.1:$rest_port, script server on port $script_port.
Log files: $demo/logs/. Stop with Ctrl+C.

Log in and read two customers:
  token=\$(curl -s -D - -o /dev/null -X POST http://127.0.0.1:$rest_port/v1/rest/auth \\
    -H 'tvx-auth-username: $db_user' -H 'tvx-auth-password: $db_password' -H 'tvx-auth-workstation: 1' |
    tr -d '\r' | sed -n 's/^tvx-auth-token: //Ip')
  curl -s -H "tvx-auth-token: \$token" -H 'Accept: application/json' \\
    'http://127.0.0.1:$rest_port/v1/rest/customer?cols=Cust%20Sid,First%20Name,Last%20Name&limit=2'

EOF

cd "$demo"
export TARVEX_DRIVE_ROOT="$demo/drive/"
exec ./TarvexV8 -bindaddress:127.0.0.1 -lockfolder:"$demo/lock"
