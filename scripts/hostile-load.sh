#!/usr/bin/env bash
# How fast a log-in is served while hostile clients hold TarvexV8's connections, from outside, at the
# socket. TarvexV8 runs on a small demo store with its REST server on TLS; connection_load then holds
#   - 4200 idle connections to the script server from one other address (127.0.0.2),
#   - 200 connections trickling their heads and 130 trickling bodies (a byte every 4 s) to the
#     script server,
#   - 600 TLS handshakes begun and left on the REST server (6 bytes of a ClientHello each),
# and sends a REST log-in over TLS every 100 ms, reporting the median, p99 and longest answer time.
# A run without the load comes first, for comparison; TarvexV8's peak memory (VmHWM) is given after each.
# Then the /v2 body bounds are tried: 200 connections each send a /v2 log-in whose chunked body never
# ends (V2LoginBodySize holds before a log-in), and 50 logged-in connections each a chunked /v2 write
# of up to 64 MiB (V2MaxBodySize); each must be answered 413 problem+json once the bound is passed
# (a connection the server closes while the client still sends may lose its answer to the reset),
# and the report gives the answers by status, the most body bytes a client got to push before its
# answer (the sockets' buffers included), and the peak memory.
#
#   scripts/hostile-load.sh                        builds build-release and runs both
#   TARVEX_BENCH_DURATION=20                       seconds of log-ins per run (default 20)
#   TARVEX_BENCH_BUILD_DIR=DIR                     the Release build to use (default build-release)
#   TARVEX_BENCH_NO_BUILD=1                        use the programs in that build as they are
#   TARVEX_BENCH_PROGRAM=FILE                      the TarvexV8 to load (default the build's)
# Everything runs on 127.0.0.1 (and other loopback addresses); the folder is $TARVEX_BENCH_DIR
# (default /tmp/tarvex-hostile), made afresh on every run. Everything started here is stopped on exit.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARVEX_BENCH_BUILD_DIR:-build-release}
bench=${TARVEX_BENCH_DIR:-/tmp/tarvex-hostile}
duration=${TARVEX_BENCH_DURATION:-20}
db_user=quintole
db_password=quintole

if [ "${TARVEX_BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_UI=OFF \
    -DTARVEX_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target TarvexV8 tarvex-seed tarvex-config connection_load -j "${TARVEX_JOBS:-$(nproc)}"
fi
program=${TARVEX_BENCH_PROGRAM:-$build/server/program/TarvexV8}
for tool in openssl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

tarvex_pid=""
cleanup() {
  if [ -n "$tarvex_pid" ]; then
    kill -TERM "$tarvex_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$tarvex_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$tarvex_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The folder is this script's own: it is emptied only when an earlier run made it.
if [ -e "$bench" ] && [ ! -e "$bench/.tarvex-hostile" ]; then
  echo "$bench exists and was not made by this script; set TARVEX_BENCH_DIR to another folder" >&2
  exit 1
fi
rm -rf "$bench"
mkdir -p "$bench/drive/Retail" "$bench/Web/CUSTOMER" "$bench/Web/INVENTORY" "$bench/Web/images" "$bench/lock"
: >"$bench/.tarvex-hostile"
chmod 700 "$bench/lock"
# A copy: the program reads its settings from the folder of its own file.
cp "$program" "$bench/TarvexV8"
printf '%s\n' "$db_password" | "$build/tools/tarvex-seed" "$bench/data" \
  --retail-folder "$bench/drive/Retail" --customers 200 --user "$db_user" >/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -keyout "$bench/tarvexkey.pem" -out "$bench/tarvexcert.pem" >/dev/null 2>&1
script_port=$(free_port)
messaging_port=$(free_port)
rest_port=$(free_port)
printf '[TARVEXV8]\r\nDIR=%s\r\nUSR=%s\r\nPWD=%s\r\n' "$bench/data" "$db_user" "$db_password" >"$bench/tarvexv8.ini"
printf '<CONFIG><FORMAT version="1.2"/><PORTS ScriptServerPort="%s" MessageServerPort="%s" RESTServerPort="%s"/></CONFIG>' \
  "$script_port" "$messaging_port" "$rest_port" | "$build/tools/tarvex-config" encrypt "$bench" >"$bench/config.out" 2>&1
(cd "$bench" && TARVEX_DRIVE_ROOT="$bench/drive/" exec ./TarvexV8 -bindaddress:127.0.0.1 -lockfolder:"$bench/lock" \
  -tlsport:"$rest_port" >"$bench/server.out" 2>&1) &
tarvex_pid=$!
for _ in $(seq 300); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$rest_port") 2>/dev/null; then break; fi
  kill -0 "$tarvex_pid" 2>/dev/null || { echo "TarvexV8 ended during its start-up" >&2; exit 1; }
  sleep 0.1
done

peak() { awk '/^VmHWM:/ {print $2 " kB"}' "/proc/$tarvex_pid/status"; }

echo "== log-ins without load"
"$build/bench/server/connection_load" --port "$script_port" --idle 0 --slow 0 --login "$db_user:$db_password" \
  --login-port "$rest_port" --login-tls --seconds "$duration" || true
echo "TarvexV8 peak memory: $(peak)"
echo "== log-ins under load"
"$build/bench/server/connection_load" --port "$script_port" --idle 4200 --from 127.0.0.2 --slow 200 \
  --slow-bodies 130 --tls-port "$rest_port" --stalled 600 --login "$db_user:$db_password" \
  --login-port "$rest_port" --login-tls --seconds "$duration" || true
echo "TarvexV8 peak memory: $(peak)"
echo "== /v2 bodies beyond their bounds"
python3 - "$rest_port" "$db_user" "$db_password" <<'PYTHON'
import json, select, socket, ssl, sys, threading

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE

def connect():
    raw = socket.create_connection(("127.0.0.1", port), timeout=30)
    return context.wrap_socket(raw, server_hostname="localhost")

def answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        part = sock.recv(65536)
        if not part:
            return data
        data += part
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        part = sock.recv(65536)
        if not part:
            break
        body += part
    return head + b"\r\n\r\n" + body

def log_in():
    sock = connect()
    body = json.dumps({"username": user, "password": password, "workstation": "1"}).encode()
    sock.sendall(b"POST /v2/auth HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: "
                 + str(len(body)).encode() + b"\r\n\r\n" + body)
    reply = answer(sock)
    sock.close()
    return json.loads(reply.partition(b"\r\n\r\n")[2])["token"]

results, lock = [], threading.Lock()

def endless(path, headers, limit):
    sent, status, problem = 0, 0, False
    try:
        sock = connect()
        sock.sendall(("POST %s HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n%s"
                      "Transfer-Encoding: chunked\r\n\r\n" % (path, headers)).encode())
        chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"
        # Chunks go on until the server answers (or closes), or the limit is sent.
        while sent < limit and not sock.pending() and not select.select([sock], [], [], 0)[0]:
            try:
                sock.sendall(chunk)
            except OSError:
                break
            sent += 0x10000
        reply = answer(sock)
        status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else 0
        problem = b"application/problem+json" in reply
    except Exception:
        pass
    with lock:
        results.append((path, status, problem, sent))

def run(count, path, headers, limit):
    threads = [threading.Thread(target=endless, args=(path, headers, limit)) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

token = log_in()
run(200, "/v2/auth", "", 16 << 20)
run(50, "/v2/customers", "Authorization: Bearer %s\r\n" % token, 64 << 20)
for path in ("/v2/auth", "/v2/customers"):
    mine = [r for r in results if r[0] == path]
    statuses = {}
    for _, status, problem, _ in mine:
        key = "%d%s" % (status, " problem+json" if problem else "") if status else "closed before the answer was read"
        statuses[key] = statuses.get(key, 0) + 1
    print("%s: %d connections, answers %s, most body bytes a client pushed before the answer (socket buffers included) %d KiB"
          % (path, len(mine), statuses, max(r[3] for r in mine) // 1024))
PYTHON
echo "TarvexV8 peak memory: $(peak)"
