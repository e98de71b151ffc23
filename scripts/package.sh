#!/usr/bin/env bash
# Builds the Debian packages, checks them and tries them as a site's
# administrator would (on demand; scripts/test.sh does not run it):
#   - a Release build in build-package/ and `cpack`: tarvexv8_<version>_amd64.deb
#     (headless: TarvexV8, tarvex-seed, tarvex-config, the unit) and
#     tarvexv8-desktop_<version>_amd64.deb, and the same again as a higher version;
#   - lintian finds no error, no warning and no hardening tag; readelf shows
#     BIND_NOW, the stack protector and fortified calls; the headless server needs
#     no GUI library and its package depends on none; systemd-analyze accepts the
#     unit and scores its exposure at 2.0 or less;
#   - in a clean Debian 12 root (debootstrap from the mirror apt uses here, cached
#     in /var/cache/tarvexv8-package): apt installs the headless package with its
#     maintainer scripts and no Qt, X11 or GTK package; the site is set up as the
#     README says (a demo store in /var/lib/tarvexv8, tarvexv8.ini and Tarvex.cfg in
#     /etc/tarvexv8, a TLS certificate); the server is started as the unit starts it
#     (its user, its folders, its capability, its umask, no new privileges) under
#     strace and answers a login over TLS on port 443, a read, its API description,
#     the script server and its metrics, and every system call it made is in the
#     unit's filter; an upgrade to the higher version restarts it and keeps the
#     site's files; remove stops it and keeps the settings; purge leaves nothing of
#     the package's but the user.
# A root without systemd running: systemctl is a stand-in in the root that
# starts and stops the server as the unit does, so that the maintainer
# scripts' calls are carried out and can be checked.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# The root's mounts (/proc, /dev) vanish with this mount namespace.
if [ -z "${TARVEX_PACKAGE_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env TARVEX_PACKAGE_NAMESPACE=1 "$0" "$@"
fi

build=${TARVEX_PACKAGE_BUILD_DIR:-build-package}
jobs=${TARVEX_JOBS:-$(nproc)}
cache=${TARVEX_PACKAGE_CACHE:-/var/cache/tarvexv8-package}

step() { echo "package.sh: $*"; }
fail() { echo "package.sh: FAILED: $*" >&2; exit 1; }

scripts/setup.sh
scripts/setup-validators.sh
export PATH="$PATH:$repo/build-tools/bin"
for tool in debootstrap strace; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$tool"
done

# ---- The packages, twice: the version of the sources and a rebuild above it.
version=$(sed -n 's/^project(Tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
upgrade_version="$version+rebuild1"
out="$build/debs"
rm -rf "$out"
mkdir -p "$out/first" "$out/upgrade"
for v in "$version" "$upgrade_version"; do
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_TESTS=OFF \
    -DTARVEX_PACKAGE_VERSION="$v" >/dev/null
  cmake --build "$build" -j "$jobs"
  rm -f "$build"/tarvexv8*_amd64.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  target=$out/first
  [ "$v" = "$version" ] || target=$out/upgrade
  mv "$build"/tarvexv8*_amd64.deb "$target/"
done
deb=$out/first/tarvexv8_${version}_amd64.deb
desktop=$out/first/tarvexv8-desktop_${version}_amd64.deb
upgrade=$out/upgrade/tarvexv8_${upgrade_version}_amd64.deb
for file in "$deb" "$desktop" "$upgrade"; do [ -f "$file" ] || fail "no $file"; done
step "packages: $deb $desktop $upgrade"
dpkg-deb --field "$deb" Package Version Depends
dpkg-deb --field "$desktop" Package Version Depends

# ---- What the packages hold and need.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libsystemd0 libpoconet80 libsqlite3-0 adduser; do
  grep -q "$library" <<<"$depends" || fail "tarvexv8 does not depend on $library"
done
# A desktop's libraries (libglib is none: mdbtools links it).
gui_packages='(^|[ ,])(libqt|qt6|libx11|libxcb|libgtk|libgdk|libgl1|libglx|libegl|libgles|libwayland|mesa|libllvm|libfontconfig|fontconfig)'
grep -Eq "$gui_packages" <<<"$depends" && fail "tarvexv8 depends on a GUI library: $depends"
dpkg-deb --field "$desktop" Depends | grep -q "tarvexv8 (= $version)" || fail "tarvexv8-desktop does not depend on tarvexv8"
dpkg-deb --field "$desktop" Depends | grep -q libqt6widgets6 || fail "tarvexv8-desktop does not depend on Qt"
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/sbin/TarvexV8 ./usr/bin/tarvex-seed ./usr/bin/tarvex-config ./lib/systemd/system/tarvexv8.service \
  ./etc/tarvexv8/tarvexv8.ini ./usr/share/man/man8/TarvexV8.8.gz ./usr/share/man/man1/tarvex-config.1.gz \
  ./usr/share/man/man1/tarvex-seed.1.gz; do
  grep -q " $file\$" <<<"$contents" || fail "tarvexv8 lacks $file"
done
dpkg-deb --info "$deb" conffiles | grep -qx /etc/tarvexv8/tarvexv8.ini || fail "tarvexv8.ini is no conffile"

# lintian: nothing beyond pedantic notes, and no hardening tag of any kind.
for file in "$deb" "$desktop"; do
  report=$(lintian --info --display-level '>=info' "$file" 2>&1 || true)
  echo "$report" | grep -E '^(E|W): ' && fail "lintian warns about $file"
  echo "$report" | grep -E 'hardening-' && fail "lintian finds a hardening fault in $file"
done
step "lintian: no error, no warning, no hardening tag"

unpacked=$(mktemp -d)
root=""
cleanup() {
  if [ -n "$root" ] && [ -x "$root/usr/local/sbin/tarvexv8-unit" ]; then
    chroot "$root" /usr/local/sbin/tarvexv8-unit stop >/dev/null 2>&1 || true
  fi
  if [ -n "$root" ]; then
    umount "$root/proc" 2>/dev/null || true
    # Never into a file system still mounted there.
    mountpoint -q "$root/proc" || rm -rf --one-file-system "$root"
  fi
  rm -rf "$unpacked"
}
trap cleanup EXIT
dpkg -x "$deb" "$unpacked/server"
dpkg -x "$desktop" "$unpacked/desktop"
for program in "$unpacked/server/usr/sbin/TarvexV8" "$unpacked/server/usr/bin/tarvex-seed" \
  "$unpacked/server/usr/bin/tarvex-config" "$unpacked/desktop/usr/bin/TarvexV8Desktop" \
  "$unpacked/desktop/usr/bin/TarvexTest"; do
  dynamic=$(readelf --dynamic --wide "$program")
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program is not bound at start (BIND_NOW)"
  symbols=$(readelf --dyn-syms --wide "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq '__[a-z_]+_chk' <<<"$symbols" || fail "$program has no fortified calls"
done
needed=$(readelf --dynamic "$unpacked/server/usr/sbin/TarvexV8" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -Eq '^lib(Qt[0-9]|X[0-9A-Za-z]|xcb|wayland|gtk|gdk|GL|EGL|OpenGL|fontconfig|freetype)[^a-z]' <<<"$needed" &&
  fail "TarvexV8 needs a GUI library: $needed"
step "binaries: BIND_NOW, stack protector, fortified calls; TarvexV8 needs $(echo $needed)"

# The unit as the package leaves it, beside the system's targets.
verify=$unpacked/verify
mkdir -p "$verify/lib/systemd/system" "$verify/usr/sbin"
cp /lib/systemd/system/*.target "$verify/lib/systemd/system/"
cp "$unpacked/server/lib/systemd/system/tarvexv8.service" "$verify/lib/systemd/system/"
cp "$unpacked/server/usr/sbin/TarvexV8" "$verify/usr/sbin/"
result=$(MANPATH="$unpacked/server/usr/share/man" systemd-analyze verify --root="$verify" "$verify/lib/systemd/system/tarvexv8.service" 2>&1) ||
  fail "systemd-analyze verify: $result"
[ -z "$result" ] || fail "systemd-analyze verify: $result"
exposure=$(systemd-analyze security --offline=true "$verify/lib/systemd/system/tarvexv8.service" |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "the unit's exposure is $exposure"
step "unit: verified, exposure $exposure"

# ---- A clean Debian 12 root, made once and kept.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
base=$cache/bookworm-minbase.tar.gz
if [ ! -f "$base" ]; then
  step "making the clean root from $mirror (once; kept in $base)"
  mkdir -p "$cache"
  rm -rf "$cache/bookworm.new"
  debootstrap --variant=minbase bookworm "$cache/bookworm.new" "$mirror" >/dev/null
  tar -C "$cache/bookworm.new" -czf "$base.part" .
  mv "$base.part" "$base"
  rm -rf "$cache/bookworm.new"
fi
root=$(mktemp -d /tmp/tarvexv8-root.XXXXXX)
tar -C "$root" -xzf "$base"
mount -t proc proc "$root/proc"
# The root's own device nodes (debootstrap made them) and a folder for shared memory.
mkdir -p "$root/dev/shm"
chmod 1777 "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root takes its packages where this machine does (the updates and security suites too).
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  rm -f "$root/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
fi
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
mkdir -p "$root/tmp/debs"
cp "$deb" "$upgrade" "$root/tmp/debs/"

# The service manager's stand-in: the maintainer scripts find systemd running
# (/run/systemd/system) and their systemctl calls start, stop and restart the
# server as the unit does. setpriv gives it the unit's user, group, ambient
# capability, capability bounding set and no new privileges.
mkdir -p "$root/run/systemd/system" "$root/usr/local/sbin"
cat >"$root/usr/local/sbin/tarvexv8-unit" <<'UNIT'
#!/bin/sh
# Runs tarvexv8.service's ExecStart as the unit does; start | stop | status.
unit=/lib/systemd/system/tarvexv8.service
pidfile=/run/tarvexv8-unit.pid
running() { [ -f $pidfile ] && { kill -0 "$(cat $pidfile)" || kill -0 "-$(cat $pidfile)"; } 2>/dev/null; }
case "$1" in
  start)
    running && exit 0
    [ -f "$unit" ] || exit 5
    for condition in $(sed -n 's/^ConditionPathExists=//p' "$unit"); do [ -e "$condition" ] || exit 0; done
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    # ConfigurationDirectory=, StateDirectory=, LogsDirectory=, RuntimeDirectory=
    install -d -m 0750 /etc/tarvexv8
    install -d -o tarvexv8 -g tarvexv8 -m 0750 /var/lib/tarvexv8 /var/log/tarvexv8
    install -d -o tarvexv8 -g tarvexv8 -m 0700 /run/tarvexv8
    cd /var/lib/tarvexv8
    umask 0027
    # Loopback only, here; the unit itself takes every address.
    setsid setpriv --reuid=tarvexv8 --regid=tarvexv8 --init-groups --no-new-privs \
      --inh-caps=-all,+net_bind_service --ambient-caps=-all,+net_bind_service \
      --bounding-set=-all,+net_bind_service \
      ${TARVEX_UNIT_WRAPPER:-} $exec_start -bindaddress:127.0.0.1 \
      </dev/null >>/var/log/tarvexv8-unit.stdout 2>>/var/log/tarvexv8-unit.journal &
    echo $! >$pidfile
    ;;
  stop)
    running || exit 0
    # The session setsid made: the server, and strace when it runs under it.
    group=$(cat $pidfile)
    kill -TERM "-$group"
    for _ in $(seq 1 300); do kill -0 "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -0 "-$group" 2>/dev/null && kill -KILL "-$group"
    rm -f $pidfile
    ;;
  status) running ;;
esac
UNIT
cat >"$root/usr/bin/systemctl" <<'CTL'
#!/bin/sh
# systemctl as the maintainer scripts use it, carried out by tarvexv8-unit.
echo "systemctl $*" >>/var/log/systemctl-calls
action=""
for word in "$@"; do
  case "$word" in
    --*) ;;
    start|stop|restart|try-restart|is-active|is-enabled|daemon-reload|reload-or-restart) action=$word ;;
    tarvexv8.service)
      case "$action" in
        start) exec /usr/local/sbin/tarvexv8-unit start ;;
        stop) exec /usr/local/sbin/tarvexv8-unit stop ;;
        restart|reload-or-restart) /usr/local/sbin/tarvexv8-unit stop; exec /usr/local/sbin/tarvexv8-unit start ;;
        try-restart)
          /usr/local/sbin/tarvexv8-unit status || exit 0
          /usr/local/sbin/tarvexv8-unit stop; exec /usr/local/sbin/tarvexv8-unit start ;;
        is-active) exec /usr/local/sbin/tarvexv8-unit status ;;
        is-enabled) [ -e /etc/systemd/system/multi-user.target.wants/tarvexv8.service ]; exit $? ;;
      esac ;;
  esac
done
exit 0
CTL
chmod 755 "$root/usr/local/sbin/tarvexv8-unit" "$root/usr/bin/systemctl"

# ---- Install.
in_root apt-get update -qq
# strace first, for the traced run below; what the package pulls in is counted apart.
in_root apt-get install -y -qq --no-install-recommends strace >/dev/null
with_strace=$(in_root dpkg-query -W -f '${Package}\n' | sort)
in_root apt-get install -y -qq --no-install-recommends "/tmp/debs/$(basename "$deb")" >/dev/null
after=$(in_root dpkg-query -W -f '${Package}\n' | sort)
added=$(comm -13 <(echo "$with_strace") <(echo "$after"))
grep -Eq "$gui_packages" <<<"$added" &&
  fail "the headless package pulled in a desktop: $added"
step "installed tarvexv8 with $(echo "$added" | wc -l) packages: $(echo $added)"
in_root getent passwd tarvexv8 >/dev/null || fail "no user tarvexv8"
# Owner, group and mode as the root's own users and groups name them.
owner_mode() { in_root stat -c '%U:%G %a' "$1"; }
[ "$(owner_mode "/etc/tarvexv8")" = "root:tarvexv8 750" ] || fail "/etc/tarvexv8 is $(owner_mode "/etc/tarvexv8")"
[ "$(owner_mode "/etc/tarvexv8/tarvexv8.ini")" = "root:tarvexv8 640" ] || fail "tarvexv8.ini is $(owner_mode "/etc/tarvexv8/tarvexv8.ini")"
for folder in var/lib/tarvexv8 var/log/tarvexv8; do
  [ "$(owner_mode "/$folder")" = "tarvexv8:tarvexv8 750" ] || fail "/$folder is $(owner_mode "/$folder")"
done
[ -f "$root/var/lib/systemd/deb-systemd-helper-enabled/tarvexv8.service.dsh-also" ] ||
  fail "postinst left no state for purge (deb-systemd-helper update-state)"
in_root TarvexV8 --version | grep -qx "TarvexV8 $version" || fail "TarvexV8 --version"
in_root TarvexV8 --help | grep -q -- "-settingsdir:" || fail "TarvexV8 --help"
in_root man -w TarvexV8 >/dev/null 2>&1 || [ -f "$root/usr/share/man/man8/TarvexV8.8.gz" ] || fail "no manual page"
step "installed: user, folders, state for purge, --version, --help"

# A start without Tarvex.cfg is not even tried (ConditionPathExists=).
in_root systemctl start tarvexv8.service
in_root /usr/local/sbin/tarvexv8-unit status && fail "the server started without Tarvex.cfg"

# ---- The site, as the README sets it up.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 10000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
for port in 443; do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "127.0.0.1:$port is taken here"; done
script_port=$(free_port)
messaging_port=$(free_port)
metrics_port=$(free_port)
password='a password'
in_root install -d -o tarvexv8 -g tarvexv8 -m 750 /var/lib/tarvexv8/data /var/lib/tarvexv8/drive/Retail
in_root runuser -u tarvexv8 -- env TARVEX_SEED_PASSWORD="$password" tarvex-seed /var/lib/tarvexv8/data \
  --retail-folder /var/lib/tarvexv8/drive/Retail --user ann >/dev/null
sed -i "s|^;PWD=.*|PWD=$password|; s|^;USR=.*|USR=ann|; s|^;Port=9431|Port=$metrics_port|" "$root/etc/tarvexv8/tarvexv8.ini"
printf '<CONFIG><FORMAT version="1.2"/><PORTS ScriptServerPort="%s" MessageServerPort="%s" RESTServerPort="443"/></CONFIG>' \
  "$script_port" "$messaging_port" | in_root tarvex-config encrypt /etc/tarvexv8 2>/dev/null
[ "$(owner_mode "/etc/tarvexv8/Tarvex.cfg")" = "root:tarvexv8 640" ] ||
  fail "Tarvex.cfg is $(owner_mode "/etc/tarvexv8/Tarvex.cfg")"
in_root runuser -u nobody -- tarvex-config decrypt /etc/tarvexv8 >/dev/null 2>&1 && fail "nobody decrypts Tarvex.cfg"
in_root runuser -u tarvexv8 -- sh -c 'echo x >>/etc/tarvexv8/Tarvex.cfg' 2>/dev/null && fail "the service user can change Tarvex.cfg"
# The REST server speaks TLS on 443 with the site's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$root/etc/tarvexv8/tarvexkey.pem" \
  -out "$root/etc/tarvexv8/tarvexcert.pem" 2>/dev/null
in_root chown root:tarvexv8 /etc/tarvexv8/tarvexkey.pem /etc/tarvexv8/tarvexcert.pem
in_root chmod 640 /etc/tarvexv8/tarvexkey.pem /etc/tarvexv8/tarvexcert.pem
step "site: store in /var/lib/tarvexv8/data, tarvexv8.ini and Tarvex.cfg root:tarvexv8 0640, unreadable by nobody"

# ---- The server as the unit runs it, traced.
wait_for_rest() {
  for _ in $(seq 1 300); do
    curl -sk -o /dev/null "https://127.0.0.1:443/v1/openapi.json" && return 0
    in_root /usr/local/sbin/tarvexv8-unit status || { cat "$root/var/log/tarvexv8-unit.journal" >&2; fail "TarvexV8 ended at start"; }
    sleep 0.1
  done
  fail "TarvexV8 did not answer within 30 s"
}
# strace runs with the unit's user and capability, and follows the server it starts.
strace_wrapper="strace -f -qq -o /var/log/tarvexv8/syscalls.strace"
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin TARVEX_UNIT_WRAPPER="$strace_wrapper" \
  /usr/local/sbin/tarvexv8-unit start
wait_for_rest
token=$(curl -sk -D - -o /dev/null -X POST "https://127.0.0.1:443/v1/rest/auth" \
  -H 'tvx-auth-username: ann' -H "tvx-auth-password: $password" -H 'tvx-auth-workstation: 1' |
  tr -d '\r' | sed -n 's/^tvx-auth-token: //Ip')
[ -n "$token" ] || fail "the login over TLS was refused"
status=$(curl -sk -o "$unpacked/customers" -w '%{http_code}' -H "tvx-auth-token: $token" \
  "https://127.0.0.1:443/v1/rest/customer?cols=Cust%20Sid,Last%20Name&limit=2")
[ "$status" = 200 ] && grep -q "<Customers><Customer>" "$unpacked/customers" || fail "the customer read answered $status"
[ "$(curl -sk -o /dev/null -w '%{http_code}' "https://127.0.0.1:443/v1/openapi.json")" = 200 ] || fail "no API description"
curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$script_port/customer/1/index.html" | grep -Eq '^[2-5][0-9][0-9]$' ||
  fail "the script server does not answer"
curl -sf "http://127.0.0.1:$metrics_port/metrics" | grep -q '^tarvex_listener_requests_total' || fail "no metrics"
chroot "$root" /usr/local/sbin/tarvexv8-unit stop
grep -q "Service stopped." "$root"/var/log/tarvexv8/Tarvex_*.log || fail "no orderly stop in /var/log/tarvexv8"
for folder in Cache ImpExp Web PrintLayouts; do [ -d "$root/var/lib/tarvexv8/$folder" ] || fail "no /var/lib/tarvexv8/$folder"; done
[ "$(in_root sh -c "stat -c '%U %a' /var/log/tarvexv8/Tarvex_*.log" | sort -u)" = "tarvexv8 640" ] || fail "the log is not tarvexv8 0640 (UMask=0027)"
grep -q "Retail Pro file .*RProProm.mdb was not found" "$root"/var/log/tarvexv8/Tarvex_*.log || fail "the missing RProProm.mdb is not logged"
# Every system call is one the unit's filter lets through (a group's calls, its groups' too).
calls_of() {
  systemd-analyze --no-pager syscall-filter "$1" </dev/null | sed -n 's/^ *\([-@a-z_0-9]*\)$/\1/p' | tail -n +2 |
    while read -r name; do case "$name" in @*) calls_of "$name" ;; *) echo "$name" ;; esac; done
}
allowed=$(calls_of @system-service | sort -u)
privileged=$(calls_of @privileged | sort -u)
# The calls before the exec of TarvexV8 are setpriv's and strace's own.
made=$(awk 'seen && match($0, /^[0-9]+ +[a-z_0-9]+\(/) { n = substr($0, RSTART, RLENGTH); sub(/^[0-9]+ +/, "", n);
              sub(/\($/, "", n); print n }
            /execve\("\/usr\/sbin\/TarvexV8"/ { seen = 1 }' "$root/var/log/tarvexv8/syscalls.strace" | sort -u)
[ -n "$made" ] || fail "strace saw no system call of TarvexV8"
outside=$(comm -23 <(echo "$made") <(echo "$allowed"))
[ -z "$outside" ] || fail "system calls outside @system-service: $(echo $outside)"
denied=$(comm -12 <(echo "$made") <(echo "$privileged"))
[ -z "$denied" ] || fail "system calls in @privileged, which the unit denies: $(echo $denied)"
step "service: served TLS on 443 as tarvexv8 with CAP_NET_BIND_SERVICE, logs in /var/log/tarvexv8, $(echo "$made" | wc -l) system calls, all in the filter"

# ---- Upgrade: the running service is restarted, the site's files stay.
chroot "$root" /usr/local/sbin/tarvexv8-unit start
wait_for_rest
first_pid=$(cat "$root/run/tarvexv8-unit.pid")
sums() { (cd "$root" && sha256sum etc/tarvexv8/tarvexv8.ini etc/tarvexv8/Tarvex.cfg var/lib/tarvexv8/data/rda2.db); }
site_before=$(sums)
: >"$root/var/log/systemctl-calls"
in_root apt-get install -y -qq --no-install-recommends "/tmp/debs/$(basename "$upgrade")" >/dev/null
[ "$(in_root dpkg-query -W -f '${Version}' tarvexv8)" = "$upgrade_version" ] || fail "the upgrade did not install"
grep -q "try-restart tarvexv8.service" "$root/var/log/systemctl-calls" || fail "the upgrade did not restart the service"
grep -q "stop tarvexv8.service" "$root/var/log/systemctl-calls" && fail "prerm stopped the service on upgrade"
wait_for_rest
[ "$(cat "$root/run/tarvexv8-unit.pid")" != "$first_pid" ] || fail "the server was not restarted"
[ "$(sums)" = "$site_before" ] || fail "the upgrade changed the site's files"
step "upgrade to $upgrade_version: restarted (try-restart), the site's files kept"

# ---- Remove: stopped, programs gone, settings kept; purge: nothing left but the user.
ln -sf /lib/systemd/system/tarvexv8.service "$root/etc/systemd/system/multi-user.target.wants/tarvexv8.service" 2>/dev/null ||
  { mkdir -p "$root/etc/systemd/system/multi-user.target.wants" &&
    ln -sf /lib/systemd/system/tarvexv8.service "$root/etc/systemd/system/multi-user.target.wants/tarvexv8.service"; }
in_root apt-get remove -y -qq tarvexv8 >/dev/null
in_root /usr/local/sbin/tarvexv8-unit status && fail "remove left the server running"
[ ! -e "$root/usr/sbin/TarvexV8" ] || fail "remove left the program"
[ -f "$root/etc/tarvexv8/Tarvex.cfg" ] && [ -f "$root/var/lib/tarvexv8/data/rda2.db" ] || fail "remove took the site's files"
in_root dpkg --purge tarvexv8 >/dev/null
for path in etc/tarvexv8 var/lib/tarvexv8 var/log/tarvexv8 lib/systemd/system/tarvexv8.service \
  etc/systemd/system/multi-user.target.wants/tarvexv8.service var/lib/systemd/deb-systemd-helper-enabled/tarvexv8.service.dsh-also; do
  [ ! -e "$root/$path" ] && [ ! -L "$root/$path" ] || fail "purge left /$path"
done
in_root getent passwd tarvexv8 >/dev/null || fail "purge removed the user"
step "remove stopped the service and kept the site's files; purge left nothing but the user"
echo "package.sh: $deb and $desktop build, check, install, serve, upgrade, remove and purge"
