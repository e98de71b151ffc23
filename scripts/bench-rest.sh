#!/usr/bin/env bash
# Load test of the REST listener, from outside, at the socket.
#
# For each store size (customers seeded by tarvex-seed) it measures, with wrk and one login
# session per connection:
#   - GET of one customer by its id (a random one per request), 16 sessions;
#   - GET of a page of 100 customers (10 columns): JSON at 1, 16 and 64 sessions, XML and CSV at 16
#     and 64 sessions;
#   - POST and PUT of one customer, 16 sessions: requests/s, non-2xx answers, TarvexV8's CPU time per
#     request, and whether every acknowledged POST can be read back afterwards;
#   - on request (case postbody), POST of a body of 10 customers, 16 sessions: the same, per request
#     of 10 records (the records of a body share their script's plan);
#   - the same JSON page of 100 customers through /v1 and through /v2, run alternately ($pairs pairs)
#     at 16 sessions: both rates and the ratio /v2 to /v1 (median and spread); then the /v2 page
#     alone against the fixed-body server, as every read below.
# Each read is measured alternately with fixed_body_server (a bare Poco HTTP server answering a
# body of the same size at the same number of connections): TarvexV8, fixed, TarvexV8, fixed ...
# ($pairs pairs), and the ratio of requests/s is reported as the median with its spread.
# Each run also gives the CPU time (user and system) the server used per request, TarvexV8's and the
# fixed-body server's, which a loaded machine changes less than the rate, and TarvexV8's context
# switches per request (each hand-over of a request from one thread to another costs two).
# Then a soak run (mixed reads, 16 sessions) samples TarvexV8's resident memory (all and anonymous) every 5 s.
#
#   scripts/bench-rest.sh                          builds build-release and runs everything
#   TARVEX_BENCH_DURATION=10                       seconds per measured run (default 10)
#   TARVEX_BENCH_PAIRS=3                           TarvexV8/fixed pairs per read case (default 3)
#   TARVEX_BENCH_SIZES="2000 20000 100000"         store sizes (default those three)
#   TARVEX_BENCH_SOAK=180                          seconds of the memory run, 0 for none (default 180)
#   TARVEX_BENCH_CASES="get1 page pagexml pagecsv post put v2page"   the cases to run (default these;
#                                                  postbody runs only when named here)
#   TARVEX_BENCH_PAGE_SESSIONS="1 16 64"           sessions of the JSON page runs (XML and CSV: 16 and 64)
#   TARVEX_BENCH_BUILD_DIR=DIR                     the Release build to use (default build-release)
#   TARVEX_BENCH_NO_BUILD=1                        use the programs in that build as they are
#   TARVEX_BENCH_PERF=1                            records a 10 s profile of TarvexV8 during the first
#                                                  16-session page run on the largest store
#   TARVEX_BENCH_PERF_CALLS="--call-graph dwarf"   how perf records the calls (default -g)
# Everything runs on 127.0.0.1; the data folders live under $TARVEX_BENCH_DIR (default
# /tmp/tarvex-bench), seeded afresh on every run. Everything started here is stopped on exit.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARVEX_BENCH_BUILD_DIR:-build-release}
bench=${TARVEX_BENCH_DIR:-/tmp/tarvex-bench}
duration=${TARVEX_BENCH_DURATION:-10}
pairs=${TARVEX_BENCH_PAIRS:-3}
sizes=${TARVEX_BENCH_SIZES:-2000 20000 100000}
soak=${TARVEX_BENCH_SOAK:-180}
perf_profile=${TARVEX_BENCH_PERF:-0}
perf_calls=${TARVEX_BENCH_PERF_CALLS:--g}
cases=" ${TARVEX_BENCH_CASES:-get1 page pagexml pagecsv post put v2page} "
page_sessions=${TARVEX_BENCH_PAGE_SESSIONS:-1 16 64}
cols=${TARVEX_BENCH_COLS:-Cust%20Sid,Cust%20Id,First%20Name,Last%20Name,EMail,Address1,ZIP,Phone1,Company,Charge%20Balance}
db_user=quintole
db_password=quintole
max_sessions=64
sid_base=10000000

if [ "${TARVEX_BENCH_NO_BUILD:-0}" != 1 ]; then
  TARVEX_BENCH_TOOLS=1 scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_UI=OFF \
    -DTARVEX_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target TarvexV8 tarvex-seed tarvex-config fixed_body_server -j "${TARVEX_JOBS:-$(nproc)}"
fi
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (TARVEX_BENCH_TOOLS=1 scripts/setup.sh)" >&2; exit 1; }
done

pids=()
sampler=""
tarvex_pid=""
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
  for _ in $(seq 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    kill -0 "$2" 2>/dev/null || { echo "server exited before listening on $1" >&2; return 1; }
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

stop_pid() { # PID
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}

# The folder is this script's own: it is emptied only when an earlier run made it.
if [ -e "$bench" ] && [ ! -e "$bench/.tarvex-bench" ]; then
  echo "$bench exists and was not made by this script; set TARVEX_BENCH_DIR to another folder" >&2
  exit 1
fi
rm -rf "$bench"
mkdir -p "$bench"
: >"$bench/.tarvex-bench"
cp "$build/server/program/TarvexV8" "$bench/TarvexV8"
results="$bench/results.txt"
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- one TarvexV8 per store size, laid out as scripts/run-demo.sh does ---
rest_port=""
start_tarvex() { # CUSTOMERS
  local n=$1 home="$bench/store-$1"
  mkdir -p "$home/drive/Retail" "$home/Web/CUSTOMER" "$home/Web/INVENTORY" "$home/Web/images" "$home/lock"
  chmod 700 "$home/lock"
  # A copy, not a link: the program reads its settings from the folder of its own file.
  cp "$bench/TarvexV8" "$home/TarvexV8"
  printf '%s\n' "$db_password" | "$build/tools/tarvex-seed" "$home/data" \
    --retail-folder "$home/drive/Retail" --customers "$n" --user "$db_user" >/dev/null
  rest_port=$(free_port)
  local script_port messaging_port
  script_port=$(free_port)
  messaging_port=$(free_port)
  # No metrics listener: its fixed port would clash with any other TarvexV8 running on the machine.
  printf '[TARVEXV8]\r\nDIR=%s\r\nUSR=%s\r\nPWD=%s\r\n[METRICS]\r\nPort=0\r\n' "$home/data" "$db_user" \
    "$db_password" >"$home/tarvexv8.ini"
  # Only the listener ports differ from the defaults.
  printf '<CONFIG><FORMAT version="1.2"/><PORTS ScriptServerPort="%s" MessageServerPort="%s" RESTServerPort="%s"/></CONFIG>' \
    "$script_port" "$messaging_port" "$rest_port" | "$build/tools/tarvex-config" encrypt "$home" >"$home/config.out" 2>&1
  (cd "$home" && TARVEX_DRIVE_ROOT="$home/drive/" exec ./TarvexV8 -bindaddress:127.0.0.1 -lockfolder:"$home/lock" \
    >"$home/server.out" 2>&1) &
  tarvex_pid=$!
  pids+=("$tarvex_pid")
  wait_port "$rest_port" "$tarvex_pid"
}

# One session per connection: the Lua header numbers the threads, and each sends its own token.
session_header() { # -> Lua text declaring the tokens and the per-thread setup
  echo 'local tokens = {'
  for t in "${tokens[@]}"; do printf '  "%s",\n' "$t"; done
  echo '}'
  cat <<'LUA'
local counter = 0
local threads = {}
function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
  table.insert(threads, thread)
end
function init(args)
  wrk.headers["tvx-auth-token"] = tokens[((id - 1) % #tokens) + 1]
  wrk.headers["Accept"] = "application/json"
  math.randomseed(id * 7919 + os.time())
  -- wrk.format takes its headers in place of wrk.headers: the writes send these.
  xml_headers = {}
  for k, v in pairs(wrk.headers) do xml_headers[k] = v end
  xml_headers["Accept"] = "application/xml"
  csv_headers = {}
  for k, v in pairs(wrk.headers) do csv_headers[k] = v end
  csv_headers["Accept"] = "text/csv"
end
LUA
}

login_sessions() {
  tokens=()
  local i token
  for i in $(seq "$max_sessions"); do
    token=$(curl -s -D - -o /dev/null -X POST "http://127.0.0.1:$rest_port/v1/rest/auth" \
      -H "tvx-auth-username: $db_user" -H "tvx-auth-password: $db_password" -H 'tvx-auth-workstation: 1' |
      tr -d '\r' | sed -n 's/^tvx-auth-token: //Ip')
    if [ -z "$token" ]; then echo "login $i failed" >&2; exit 1; fi
    tokens+=("$token")
  done
}

# wrk's summary as "req/s p50 p99 requests socket_errors non2xx"; latencies in ms.
wrk_fields() { # FILE
  awk '
    function ms(t) {
      if (t ~ /us$/) return substr(t, 1, length(t) - 2) / 1000
      if (t ~ /ms$/) return substr(t, 1, length(t) - 2) + 0
      if (t ~ /s$/) return substr(t, 1, length(t) - 1) * 1000
      return t
    }
    /Requests\/sec:/ {rps=$2}
    /^ +50%/ {p50=ms($2)}
    /^ +99%/ {p99=ms($2)}
    /requests in/ {req=$1}
    /Socket errors:/ {gsub(",",""); err=$4+$6+$8+$10}
    /Non-2xx or 3xx responses:/ {non=$5}
    END {printf "%s %.3f %.3f %s %d %d\n", rps, p50, p99, req, err, non}' "$1"
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
minmax() { sort -g | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%s-%s", lo, hi}'; }

# CPU seconds (user and system) a process has used so far.
cpu_seconds() { # PID
  awk -v tck="$(getconf CLK_TCK)" '{print ($14 + $15) / tck}' "/proc/$1/stat"
}

# Context switches (voluntary and forced) of all of a process's threads so far:
# each hand-over of a request between threads costs two.
ctx_switches() { # PID
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'
}

run_wrk() { # CONNECTIONS LUA URL OUT
  wrk -t"$1" -c"$1" -d"${duration}s" --timeout 10s --latency -s "$2" "$3" >"$4" 2>&1
}

perf_done=0
# A read measured alternately against the fixed-body server with a body of the same size.
measure_read() { # NAME CUSTOMERS SESSIONS LUA SAMPLE_PATH [ACCEPT]
  local name=$1 n=$2 c=$3 lua=$4 sample=$5 accept=${6:-application/json}
  local status body_bytes fixed_port fixed_pid i
  status=$(curl -s -o "$bench/sample.body" -w '%{http_code}' -H "tvx-auth-token: ${tokens[0]}" \
    -H "Accept: $accept" "http://127.0.0.1:$rest_port$sample")
  if [ "$status" != 200 ]; then echo "$name answered $status" >&2; cat "$bench/sample.body" >&2; exit 1; fi
  body_bytes=$(stat -c %s "$bench/sample.body")
  fixed_port=$(free_port)
  "$build/bench/server/fixed_body_server" "$fixed_port" "$body_bytes" 127.0.0.1 >"$bench/fixed.out" 2>&1 &
  fixed_pid=$!
  pids+=("$fixed_pid")
  wait_port "$fixed_port" "$fixed_pid"
  local t_rps=() f_rps=() t_p50=() t_p99=() t_cpu=() f_cpu=() t_cs=() ratios=() t_non=0 t_err=0 f_non=0
  for i in $(seq "$pairs"); do
    local out="$bench/wrk-$name-$n-$c-$i"
    local perf_pid=""
    if [ "$perf_profile" = 1 ] && [ "$perf_done" = 0 ] && [ "$name" = page ] && [ "$c" = 16 ] &&
      [ "$n" = "$largest" ]; then
      perf_done=1
      (sleep 2; perf record $perf_calls -o "$bench/perf.data" -p "$tarvex_pid" -- sleep 10 >"$bench/perf.out" 2>&1) &
      perf_pid=$!
    fi
    local cpu0 cpu1 cs0 cs1
    cpu0=$(cpu_seconds "$tarvex_pid")
    cs0=$(ctx_switches "$tarvex_pid")
    run_wrk "$c" "$lua" "http://127.0.0.1:$rest_port/" "$out.tarvex"
    cpu1=$(cpu_seconds "$tarvex_pid")
    cs1=$(ctx_switches "$tarvex_pid")
    if [ -n "$perf_pid" ]; then wait "$perf_pid" || true; fi
    local fcpu0 fcpu1
    fcpu0=$(cpu_seconds "$fixed_pid")
    run_wrk "$c" "$lua" "http://127.0.0.1:$fixed_port/" "$out.fixed"
    fcpu1=$(cpu_seconds "$fixed_pid")
    local tr tp50 tp99 treq terr tnon fr fp50 fp99 freq ferr fnon
    read -r tr tp50 tp99 treq terr tnon < <(wrk_fields "$out.tarvex")
    read -r fr fp50 fp99 freq ferr fnon < <(wrk_fields "$out.fixed")
    t_rps+=("$tr"); f_rps+=("$fr"); t_p50+=("$tp50"); t_p99+=("$tp99")
    t_cpu+=("$(awk -v a="$cpu0" -v b="$cpu1" -v n="$treq" 'BEGIN {printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0)}')")
    f_cpu+=("$(awk -v a="$fcpu0" -v b="$fcpu1" -v n="$freq" 'BEGIN {printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0)}')")
    t_cs+=("$(awk -v a="$cs0" -v b="$cs1" -v n="$treq" 'BEGIN {printf "%.2f", (n > 0 ? (b - a) / n : 0)}')")
    ratios+=("$(awk -v a="$tr" -v b="$fr" 'BEGIN {printf "%.4f", (b > 0 ? a / b : 0)}')")
    t_non=$((t_non + tnon)); t_err=$((t_err + terr)); f_non=$((f_non + fnon))
  done
  stop_pid "$fixed_pid"
  local line
  line=$(printf '%-7s %7s %3s  %9.0f  %7.2f %7.2f  %9.0f  %.4f (%s)  %d/%d  %d  %s (%s)  %s  %s\n' "$name" "$n" "$c" \
    "$(printf '%s\n' "${t_rps[@]}" | median)" "$(printf '%s\n' "${t_p50[@]}" | median)" \
    "$(printf '%s\n' "${t_p99[@]}" | median)" "$(printf '%s\n' "${f_rps[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | minmax)" "$t_non" "$t_err" \
    "$body_bytes" "$(printf '%s\n' "${t_cpu[@]}" | median)" "$(printf '%s\n' "${t_cpu[@]}" | minmax)" \
    "$(printf '%s\n' "${f_cpu[@]}" | median)" "$(printf '%s\n' "${t_cs[@]}" | median)")
  echo "$line" | tee -a "$results"
}

# The same page through both APIs, alternately: /v1, /v2, /v1, /v2 ... at 16 sessions.
measure_v2_pair() { # CUSTOMERS V1_LUA V2_LUA V2_SAMPLE_PATH
  local n=$1 status i
  status=$(curl -s -o "$bench/sample-v2.body" -w '%{http_code}' -H "Authorization: Bearer ${tokens[0]}" \
    "http://127.0.0.1:$rest_port$4")
  if [ "$status" != 200 ]; then echo "v2page answered $status" >&2; cat "$bench/sample-v2.body" >&2; exit 1; fi
  local v1_rps=() v2_rps=() ratios=() v1_cpu=() v2_cpu=() non=0
  for i in $(seq "$pairs"); do
    local out="$bench/wrk-v2page-$n-$i" r1 r2 req1 req2 c0 c1 c2 x
    c0=$(cpu_seconds "$tarvex_pid")
    run_wrk 16 "$2" "http://127.0.0.1:$rest_port/" "$out.v1"
    c1=$(cpu_seconds "$tarvex_pid")
    run_wrk 16 "$3" "http://127.0.0.1:$rest_port/" "$out.v2"
    c2=$(cpu_seconds "$tarvex_pid")
    read -r r1 x x req1 x nv1 < <(wrk_fields "$out.v1")
    read -r r2 x x req2 x nv2 < <(wrk_fields "$out.v2")
    v1_rps+=("$r1"); v2_rps+=("$r2"); non=$((non + nv1 + nv2))
    ratios+=("$(awk -v a="$r2" -v b="$r1" 'BEGIN {printf "%.4f", (b > 0 ? a / b : 0)}')")
    v1_cpu+=("$(awk -v a="$c0" -v b="$c1" -v n="$req1" 'BEGIN {printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0)}')")
    v2_cpu+=("$(awk -v a="$c1" -v b="$c2" -v n="$req2" 'BEGIN {printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0)}')")
  done
  printf 'v2page  %7s  16  v1 %9.0f req/s (%s us CPU)  v2 %9.0f req/s (%s us CPU)  v2/v1 %.4f (%s)  non-2xx %d  v2 body bytes %s\n' \
    "$n" "$(printf '%s\n' "${v1_rps[@]}" | median)" "$(printf '%s\n' "${v1_cpu[@]}" | median)" \
    "$(printf '%s\n' "${v2_rps[@]}" | median)" "$(printf '%s\n' "${v2_cpu[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | minmax)" "$non" \
    "$(stat -c %s "$bench/sample-v2.body")" | tee -a "$results"
}

# A write: requests/s and the failures; POSTs note the id of every acknowledged record.
measure_write() { # NAME CUSTOMERS LUA
  local name=$1 n=$2 lua=$3 out="$bench/wrk-$1-$2"
  local c0 c1 cpu
  c0=$(cpu_seconds "$tarvex_pid")
  run_wrk 16 "$lua" "http://127.0.0.1:$rest_port/" "$out"
  c1=$(cpu_seconds "$tarvex_pid")
  local r p50 p99 req err non
  read -r r p50 p99 req err non < <(wrk_fields "$out")
  cpu=$(awk -v a="$c0" -v b="$c1" -v n="$req" 'BEGIN {printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0)}')
  local check=""
  if [ "$name" = post ] || [ "$name" = postbody ]; then
    local acked read_back missing
    acked=$(sort -u "$bench/acked.txt" | wc -l)
    curl -s -o "$bench/posted.json" -H "tvx-auth-token: ${tokens[0]}" -H 'Accept: application/xml' \
      "http://127.0.0.1:$rest_port/v1/rest/customer?cols=Cust%20Sid&filters=Last%20Name,EQ,Bench$name"
    grep -o '"Cust Sid">[0-9]*<' "$bench/posted.json" | tr -dc '0-9\n' | sort -u >"$bench/read-back.txt"
    read_back=$(wc -l <"$bench/read-back.txt")
    missing=$(sort -u "$bench/acked.txt" | comm -23 - "$bench/read-back.txt" | wc -l)
    check="acknowledged $acked, read back $read_back, acknowledged but missing $missing"
  fi
  printf '%-6s %7s %3s  %9.0f  %7.2f %7.2f  non-2xx %d of %d, socket errors %d  %s  TarvexV8 CPU us/request %s\n' \
    "$name" "$n" 16 "$r" "$p50" "$p99" "$non" "$req" "$err" "$check" "$cpu" | tee -a "$results"
}

largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done

printf 'case    store   sessions  req/s  p50 ms  p99 ms  fixed req/s  ratio median (min-max)  non-2xx/socket errors  body bytes  TarvexV8 CPU us/request (min-max)  fixed CPU us/request  TarvexV8 context switches/request\n' |
  tee -a "$results"
for n in $sizes; do
  echo "== $n customers: seeding, starting TarvexV8" >&2
  start_tarvex "$n"
  login_sessions
  page_path="/v1/rest/customer?cols=$cols&limit=100"
  get1_prefix="/v1/rest/customer?cols=$cols&filters=Cust%20Sid,EQ,"

  { session_header
    printf 'local path = "%s"\nfunction request() return wrk.format("GET", path) end\n' "$page_path"
  } >"$bench/page.lua"
  { session_header
    printf 'local path = "%s"\nfunction request() return wrk.format("GET", path, xml_headers) end\n' "$page_path"
  } >"$bench/pagexml.lua"
  { session_header
    printf 'local path = "%s"\nfunction request() return wrk.format("GET", path, csv_headers) end\n' "$page_path"
  } >"$bench/pagecsv.lua"
  v2_page_path="/v2/customers?fields=$cols&limit=100"
  { session_header
    printf 'local path = "%s"\nlocal v2_headers = nil\n' "$v2_page_path"
    cat <<'LUA'
function request()
  if not v2_headers then
    v2_headers = {["Authorization"] = "Bearer " .. wrk.headers["tvx-auth-token"], ["Accept"] = "application/json"}
  end
  return wrk.format("GET", path, v2_headers)
end
LUA
  } >"$bench/pagev2.lua"
  { session_header
    printf 'local prefix = "%s"\nlocal n = %d\n' "$get1_prefix" "$n"
    printf 'function request() return wrk.format("GET", prefix .. (%d + math.random(1, n))) end\n' "$sid_base"
  } >"$bench/get1.lua"
  # The customer's fields as XML records, one (post) or ten (postbody) a body; a POST marks its
  # records for the read-back.
  post_lua() { # RECORDS LAST-NAME
    session_header
    printf 'local records = %d\nlocal last = "%s"\n' "$1" "$2"
    cat <<'LUA'
local sent = 0
acked = {}
function request()
  local body = '<Customers>'
  for r = 1, records do
    sent = sent + 1
    body = body .. '<Customer><ATT id="First Name">B' .. id .. '-' .. sent ..
      '</ATT><ATT id="Last Name">' .. last .. '</ATT><ATT id="Info1">posted by wrk</ATT></Customer>'
  end
  return wrk.format("POST", "/v1/rest/customer", xml_headers, body .. '</Customers>')
end
function response(status, headers, body)
  if status == 200 then
    for sid in body:gmatch("'Cust Sid'>(%d+)<") do table.insert(acked, sid) end
  end
end
function done(summary, latency, requests)
  local f = io.open(os.getenv("TARVEX_BENCH_ACKED"), "w")
  for _, t in ipairs(threads) do
    for _, sid in ipairs(t:get("acked")) do f:write(sid, "\n") end
  end
  f:close()
end
LUA
  }
  post_lua 1 Benchpost >"$bench/post.lua"
  post_lua 10 Benchpostbody >"$bench/postbody.lua"
  { session_header
    printf 'local n = %d\nlocal sent = 0\n' "$n"
    cat <<LUA
function request()
  sent = sent + 1
  local body = '<Customers><Customer><ATT id="Info2">put ' .. id .. '-' .. sent .. '</ATT></Customer></Customers>'
  return wrk.format("PUT", "/v1/rest/customer?filters=Cust%20Sid,EQ," .. ($sid_base + math.random(1, n)),
    xml_headers, body)
end
LUA
  } >"$bench/put.lua"

  wanted() { [[ "$cases" == *" $1 "* ]]; }
  if wanted get1; then measure_read get1 "$n" 16 "$bench/get1.lua" "${get1_prefix}$((sid_base + n / 2))"; fi
  if wanted page; then
    for c in $page_sessions; do measure_read page "$n" "$c" "$bench/page.lua" "$page_path"; done
  fi
  if wanted pagexml; then
    for c in 16 64; do measure_read pagexml "$n" "$c" "$bench/pagexml.lua" "$page_path" application/xml; done
  fi
  if wanted pagecsv; then
    for c in 16 64; do measure_read pagecsv "$n" "$c" "$bench/pagecsv.lua" "$page_path" text/csv; done
  fi
  if wanted v2page; then
    measure_v2_pair "$n" "$bench/page.lua" "$bench/pagev2.lua" "$v2_page_path"
    measure_read pagev2 "$n" 16 "$bench/pagev2.lua" "$v2_page_path"
  fi
  if wanted post; then TARVEX_BENCH_ACKED="$bench/acked.txt" measure_write post "$n" "$bench/post.lua"; fi
  if wanted postbody; then
    TARVEX_BENCH_ACKED="$bench/acked.txt" measure_write postbody "$n" "$bench/postbody.lua"
  fi
  if wanted put; then measure_write put "$n" "$bench/put.lua"; fi

  if [ "$n" = "$largest" ] && [ "$soak" -gt 0 ]; then
    echo "== soak: ${soak}s of mixed reads on $n customers, resident memory every 5 s" >&2
    { session_header
      printf 'local page = "%s"\nlocal prefix = "%s"\nlocal n = %d\nlocal turn = 0\n' "$page_path" "$get1_prefix" "$n"
      printf 'function request()\n  turn = turn + 1\n  if turn %% 2 == 0 then return wrk.format("GET", page) end\n'
      printf '  return wrk.format("GET", prefix .. (%d + math.random(1, n)))\nend\n' "$sid_base"
    } >"$bench/soak.lua"
    rss_log="$bench/rss.txt"
    : >"$rss_log"
    # Resident memory and its anonymous part: each session's store connection maps the database file,
    # so the resident total grows with the pages the sessions touch; a leak shows in the anonymous part.
    (while kill -0 "$tarvex_pid" 2>/dev/null; do
      awk '/^VmRSS:/ {rss=$2} /^RssAnon:/ {anon=$2} END {if (rss) print rss, anon}' "/proc/$tarvex_pid/status" \
        >>"$rss_log" 2>/dev/null || true
      sleep 5
    done) &
    sampler=$!
    wrk -t16 -c16 -d"${soak}s" --timeout 10s --latency -s "$bench/soak.lua" "http://127.0.0.1:$rest_port/" \
      >"$bench/wrk-soak" 2>&1
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=""
    read -r r p50 p99 req err non < <(wrk_fields "$bench/wrk-soak")
    series=$(cut -d' ' -f1 "$rss_log" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    anon_series=$(cut -d' ' -f2 "$rss_log" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    # Growth over the last two thirds of the run: the first third fills the caches.
    growth_of() { # FIELD
      awk -v f="$1" '{v[NR]=$f} END {s=int(NR/3)+1; printf "%d KiB (from %d to %d)", v[NR]-v[s], v[s], v[NR]}' "$rss_log"
    }
    growth=$(growth_of 1)
    anon_growth=$(growth_of 2)
    {
      printf 'soak   %7s  16  %9.0f  %7.2f %7.2f  non-2xx %d of %d, socket errors %d\n' "$n" "$r" "$p50" "$p99" \
        "$non" "$req" "$err"
      echo "soak RSS KiB every 5 s: $series"
      echo "soak RSS growth after the first third: $growth"
      echo "soak anonymous RSS KiB every 5 s: $anon_series"
      echo "soak anonymous RSS growth after the first third: $anon_growth"
    } | tee -a "$results"
  fi
  stop_pid "$tarvex_pid"
done

echo "machine load (1, 5, 15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)" |
  tee -a "$results"
echo "results: $results; wrk outputs: $bench/wrk-*" >&2
if [ "$perf_profile" = 1 ]; then echo "profile: perf report -i $bench/perf.data --stdio" >&2; fi
