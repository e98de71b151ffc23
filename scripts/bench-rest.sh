#!/usr/bin/env bash
# Load test of the REST listener: a page of 100 customers read over 16 keep-alive
# connections, each logged in with its own session, then the same load against
# fixed_body_server (a bare Poco HTTP server answering a body of the same size).
#   scripts/bench-rest.sh                     60 s per run
#   TARVEX_BENCH_DURATION=30 scripts/bench-rest.sh
#   TARVEX_BENCH_PERF=1 scripts/bench-rest.sh records a 10 s profile of TarvexV8 under load
# Everything runs on 127.0.0.1; the data folder is $TARVEX_BENCH_DIR (default /tmp/tarvex-bench),
# seeded afresh on every run. Everything started here is stopped on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${TARVEX_BENCH_BUILD_DIR:-build-release}
bench=${TARVEX_BENCH_DIR:-/tmp/tarvex-bench}
duration=${TARVEX_BENCH_DURATION:-60}
connections=${TARVEX_BENCH_CONNECTIONS:-16}
customers=${TARVEX_BENCH_CUSTOMERS:-500}
page=${TARVEX_BENCH_PAGE:-100}
cols=${TARVEX_BENCH_COLS:-Cust%20Sid,Cust%20Id,First%20Name,Last%20Name,EMail,Address1,ZIP,Phone1,Company,Charge%20Balance}
perf_profile=${TARVEX_BENCH_PERF:-0}
db_user=quintole
db_password=quintole
path="/v1/rest/customer?cols=$cols&limit=$page"

TARVEX_BENCH_TOOLS=1 scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_UI=OFF \
  -DTARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target TarvexV8 tarvex-seed fixed_body_server -j "${TARVEX_JOBS:-$(nproc)}"

pids=()
sampler=""
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_port() { # PORT PID
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    kill -0 "$2" 2>/dev/null || { echo "server exited before listening on $1" >&2; return 1; }
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

rest_port=$(free_port)
script_port=$(free_port)
messaging_port=$(free_port)
fixed_port=$(free_port)

# --- data folder and settings, laid out as scripts/run-demo.sh does ---
rm -rf "$bench"
mkdir -p "$bench/drive/Retail" "$bench/Web/CUSTOMER" "$bench/Web/INVENTORY" "$bench/Web/images" "$bench/lock"
chmod 700 "$bench/lock"
cp "$build/server/program/TarvexV8" "$bench/TarvexV8"
TARVEX_SEED_PASSWORD=$db_password "$build/tools/tarvex-seed" "$bench/data" \
  --retail-folder "$bench/drive/Retail" --customers "$customers" --user "$db_user"
printf '[TARVEXV8]\r\nDIR=%s\r\nUSR=%s\r\nPWD=%s\r\n' "$bench/data" "$db_user" "$db_password" >"$bench/tarvexv8.ini"
plain="$bench/.Tarvex.cfg.plain"
printf '<CONFIG><FORMAT version="1.2"/><PORTS ScriptServerPort="%s" MessageServerPort="%s" RESTServerPort="%s"/></CONFIG>' \
  "$script_port" "$messaging_port" "$rest_port" >"$plain"
size=$(stat -c %s "$plain")
pad=$(((8 - size % 8) % 8))
if [ "$pad" -gt 0 ]; then printf '%*s' "$pad" '' >>"$plain"; fi
key=$(printf '%s' '$q:\$lake\$rusk\' | od -An -tx1 | tr -d ' \n')
openssl enc -des-ede-cbc -nopad -K "$key" -iv 5C1B38D0F2A96E47 -in "$plain" |
  od -An -tx1 -v | tr -d ' \n' | tr 'a-f' 'A-F' >"$bench/Tarvex.cfg"
rm -f "$plain"

# --- TarvexV8 ---
(cd "$bench" && TARVEX_DRIVE_ROOT="$bench/drive/" exec ./TarvexV8 -bindaddress:127.0.0.1 -lockfolder:"$bench/lock" \
  >"$bench/server.out" 2>&1) &
tarvex_pid=$!
pids+=("$tarvex_pid")
wait_port "$rest_port" "$tarvex_pid"

tokens=()
for i in $(seq "$connections"); do
  token=$(curl -s -D - -o /dev/null -X POST "http://127.0.0.1:$rest_port/v1/rest/auth" \
    -H "tvx-auth-username: $db_user" -H "tvx-auth-password: $db_password" -H 'tvx-auth-workstation: 1' |
    tr -d '\r' | sed -n 's/^tvx-auth-token: //Ip')
  if [ -z "$token" ]; then echo "login $i failed" >&2; exit 1; fi
  tokens+=("$token")
done

# One thread per connection; setup() numbers the threads and each sends its own session token.
lua="$bench/sessions.lua"
{
  echo 'local tokens = {'
  for t in "${tokens[@]}"; do printf '  "%s",\n' "$t"; done
  echo '}'
  cat <<'LUA'
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
end
function init(args)
  wrk.headers["tvx-auth-token"] = tokens[((id - 1) % #tokens) + 1]
  wrk.headers["Accept"] = "application/json"
end
LUA
} >"$lua"

status=$(curl -s -o "$bench/page.json" -w '%{http_code}' -H "tvx-auth-token: ${tokens[0]}" \
  -H 'Accept: application/json' "http://127.0.0.1:$rest_port$path")
body_bytes=$(stat -c %s "$bench/page.json")
rows=$(grep -o '{"' "$bench/page.json" | wc -l)
if [ "$status" != 200 ]; then echo "page read answered $status" >&2; cat "$bench/page.json" >&2; exit 1; fi
echo "page: $path -> $status, $body_bytes bytes, $rows rows"

run_wrk() { # URL OUTFILE
  wrk -t"$connections" -c"$connections" -d"${duration}s" --timeout 5s --latency -s "$lua" "$1" >"$2"
}

# Resident memory of TarvexV8 every 5 s while the load runs.
rss_log="$bench/rss.txt"
: >"$rss_log"
(while kill -0 "$tarvex_pid" 2>/dev/null; do ps -o rss= -p "$tarvex_pid" >>"$rss_log" || true; sleep 5; done) &
sampler=$!

perf_pid=""
if [ "$perf_profile" = 1 ]; then
  (sleep $((duration / 3)); perf record -g -o "$bench/perf.data" -p "$tarvex_pid" -- sleep 10 \
    >"$bench/perf.out" 2>&1) &
  perf_pid=$!
fi
echo "TarvexV8: ${duration}s, $connections connections, $connections sessions..."
run_wrk "http://127.0.0.1:$rest_port$path" "$bench/wrk-tarvex.txt"
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=""
if [ -n "$perf_pid" ]; then wait "$perf_pid" || true; fi

# --- fixed_body_server with a body of the same size ---
"$build/bench/server/fixed_body_server" "$fixed_port" "$body_bytes" 127.0.0.1 >"$bench/fixed.out" 2>&1 &
fixed_pid=$!
pids+=("$fixed_pid")
wait_port "$fixed_port" "$fixed_pid"
echo "fixed_body_server: ${duration}s, $connections connections..."
run_wrk "http://127.0.0.1:$fixed_port$path" "$bench/wrk-fixed.txt"

# --- report ---
field() { # FILE -> "req/s p50 p99 requests errors non2xx"
  awk '
    /Requests\/sec:/ {rps=$2}
    /^ +50%/ {p50=$2}
    /^ +99%/ {p99=$2}
    /requests in/ {req=$1}
    /Socket errors:/ {gsub(",",""); err=$4+$6+$8+$10}
    /Non-2xx or 3xx responses:/ {non=$5}
    END {printf "%s %s %s %s %d %d\n", rps, p50, p99, req, err, non}' "$1"
}
read -r t_rps t_p50 t_p99 t_req t_err t_non < <(field "$bench/wrk-tarvex.txt")
read -r f_rps f_p50 f_p99 f_req f_err f_non < <(field "$bench/wrk-fixed.txt")
rss_series=$(tr -s ' \n' ' ' <"$rss_log" | sed 's/^ //; s/ $//')
rss_peak=$(sort -n "$rss_log" | tail -n 1)
ratio=$(awk -v a="$t_rps" -v b="$f_rps" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')

echo
echo "== TarvexV8 (wrk output: $bench/wrk-tarvex.txt)"
echo "requests/s $t_rps  p50 $t_p50  p99 $t_p99  requests $t_req  socket errors $t_err  non-2xx $t_non"
echo "RSS KiB every 5 s: $rss_series"
echo "RSS peak KiB: $rss_peak"
echo "== fixed_body_server, $body_bytes-byte body (wrk output: $bench/wrk-fixed.txt)"
echo "requests/s $f_rps  p50 $f_p50  p99 $f_p99  requests $f_req  socket errors $f_err  non-2xx $f_non"
echo "== TarvexV8 / fixed_body_server requests/s: $ratio"
if [ "$perf_profile" = 1 ]; then echo "profile: perf report -i $bench/perf.data --stdio"; fi
