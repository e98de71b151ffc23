#!/usr/bin/env bash
# Builds the Debian packages, checks them and tries them as a site's
# administrator would (on demand; scripts/test.sh does not run it):
#   - a Release build in build-package/ and `cpack`: tarvexv8_<version>_amd64.deb
#     (headless: TarvexV8, tarvex-config, tarvex-seed, the unit) and
#     tarvexv8-desktop_<version>_amd64.deb, and the same again as a higher version;
#   - lintian finds no error, no warning and no hardening tag; readelf shows
#     BIND_NOW, the stack protector and fortified calls, objdump control-flow
#     protection (endbr64 at the functions' entries); the headless server needs
#     no GUI library and its package depends on none; systemd-analyze accepts the
#     unit and scores its exposure at 2.0 or less;
#   - in a clean Debian 12 root (debootstrap from the mirror apt uses here, cached
#     in /var/cache/tarvexv8-package): apt installs the headless package with its
#     maintainer scripts and no Qt, X11 or GTK package; the program run by root
#     with no switches refuses the service's folders and writes nothing under /usr;
#     the site is set up as the README says (a demo store in /var/lib/tarvexv8 seeded
#     with the password on standard input, tarvexv8.ini, secrets.ini and Tarvex.cfg
#     in /etc/tarvexv8, a TLS certificate, the ECM export with a drop-in); the server is
#     started as the unit starts it, in as much of its sandbox as the root allows
#     (probed command by command), under strace, and answers a login over TLS on
#     port 443, a read, its API description and its metrics, finalises an invoice
#     whose ECM file the processor it starts takes, and runs a script that mails
#     over STARTTLS; every system call that it and the processor made is in
#     @system-service and in the unit's filter; an upgrade to the higher version
#     restarts it and keeps the site's files; a user that tarvex-config adds logs in
#     over /v1 and /v2 with the password it last set and no other; a backup taken
#     while 16 sessions write; remove stops it and keeps the settings; purge leaves
#     nothing of the package's but the user;
#   - in a new root: the backup restored with tarvex-config, the server started on
#     it reads back every write answered before the backup began, the held
#     invoice and the tool's user;
#   - in a new root with systemd, booted by systemd-nspawn: the unit as systemd
#     itself runs it, its whole sandbox, serves the same as above (login, read,
#     ECM export, mail), tells systemd its STATUS= and stops in order.
# A root without systemd running: systemctl is a stand-in in the root that
# starts and stops the server as the unit does, so that the maintainer
# scripts' calls are carried out and can be checked. It prints what of the
# unit's sandbox it carries out and what it cannot.
set -eEuo pipefail
# A command that fails where no check names the failure still says where it stopped.
trap 'echo "package.sh: FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR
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
# A command whose output is shown only when it fails.
quietly() {
  local output
  output=$("$@" 2>&1) || { echo "$output" >&2; fail "$*"; }
}
# A failure once the server has run shows the end of its log and of its standard error.
fail() {
  echo "package.sh: FAILED: $*" >&2
  local log
  for log in "${root:-/nonexistent}"/var/log/tarvexv8/Tarvex_*.log "${root:-/nonexistent}/var/log/tarvexv8-unit.journal"; do
    [ -s "$log" ] || continue
    echo "package.sh: the end of ${log#"$root"}:" >&2
    tail -n 15 "$log" >&2
  done
  exit 1
}

scripts/setup.sh
scripts/setup-validators.sh
export PATH="$PATH:$repo/build-tools/bin"
# The clean root, the traced run, the stand-in filter, the stand-in mail server and the root booted.
for package in debootstrap strace gcc libseccomp-dev python3 systemd-container; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package"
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
for file in ./usr/sbin/TarvexV8 ./usr/bin/tarvex-seed ./usr/sbin/tarvex-config ./lib/systemd/system/tarvexv8.service \
  ./etc/tarvexv8/tarvexv8.ini ./usr/share/man/man8/TarvexV8.8.gz ./usr/share/man/man8/tarvex-config.8.gz \
  ./usr/share/man/man1/tarvex-seed.1.gz; do
  grep -q " $file\$" <<<"$contents" || fail "tarvexv8 lacks $file"
done
grep -q " ./usr/bin/tarvex-config\$" <<<"$contents" && fail "tarvex-config, a tool of root's, is in /usr/bin"
dpkg-deb --info "$deb" conffiles | grep -qx /etc/tarvexv8/tarvexv8.ini || fail "tarvexv8.ini is no conffile"
# The template holds no secret: an upgrade that changes it shows it in its prompt.
template=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/tarvexv8/tarvexv8.ini)
grep -Eiq '^[[:space:]]*;?[[:space:]]*(USR|PWD|ConfigurationKey|UserDataKey|LoginKey|ScriptKey|PeerMarker)[[:space:]]*=' <<<"$template" &&
  fail "the conffile tarvexv8.ini names a secret's key"

# lintian: nothing beyond pedantic notes, and no hardening tag of any kind.
for file in "$deb" "$desktop"; do
  report=$(lintian --info --display-level '>=info' "$file" 2>&1 || true)
  echo "$report" | grep -E '^(E|W): ' && fail "lintian warns about $file"
  echo "$report" | grep -E 'hardening-' && fail "lintian finds a hardening fault in $file"
  # Misspelt words are left only in the store's own field names ("Commited Flag", "Stored Comparision
  # Price", "Modifed By ID", "Assosiate" of the attribute catalogue), which peers compare as they are.
  misspelt=$(echo "$report" | sed -n 's/^I: [^:]*: spelling-error-in-binary \([^ ]*\) .*/\1/p' | sort -u |
    grep -vxE 'Assosiate|Commited|Comparision|Modifed' || true)
  [ -z "$misspelt" ] || fail "lintian finds misspelt texts in $file: $(echo $misspelt)"
done
step "lintian: no error, no warning, no hardening tag, no misspelling but the store's field names"

unpacked=$(mktemp -d)
root=""
smtp_pid=""
nspawn_pid=""
cleanup() {
  if [ -n "$root" ] && [ -x "$root/usr/local/sbin/tarvexv8-unit" ]; then
    chroot "$root" /usr/local/sbin/tarvexv8-unit stop >/dev/null 2>&1 || true
  fi
  [ -z "$smtp_pid" ] || kill "$smtp_pid" 2>/dev/null || true
  if [ -n "$nspawn_pid" ]; then
    kill "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  [ -z "$root" ] || remove_root
  rm -rf "$unpacked"
}
trap cleanup EXIT
dpkg -x "$deb" "$unpacked/server"
dpkg -x "$desktop" "$unpacked/desktop"
for program in "$unpacked/server/usr/sbin/TarvexV8" "$unpacked/server/usr/bin/tarvex-seed" \
  "$unpacked/server/usr/sbin/tarvex-config" "$unpacked/desktop/usr/bin/TarvexV8Desktop" \
  "$unpacked/desktop/usr/bin/TarvexTest"; do
  dynamic=$(readelf --dynamic --wide "$program")
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program is not bound at start (BIND_NOW)"
  symbols=$(readelf --dyn-syms --wide "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq '__[a-z_]+_chk' <<<"$symbols" || fail "$program has no fortified calls"
  # -fcf-protection: each function starts with endbr64 (the C run-time's few do without it).
  branch_targets=$(objdump -d --no-show-raw-insn "$program" | grep -c 'endbr64' || true)
  [ "$branch_targets" -ge 1000 ] || fail "$program has no control-flow protection ($branch_targets endbr64)"
done
needed=$(readelf --dynamic "$unpacked/server/usr/sbin/TarvexV8" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -Eq '^lib(Qt[0-9]|X[0-9A-Za-z]|xcb|wayland|gtk|gdk|GL|EGL|OpenGL|fontconfig|freetype)[^a-z]' <<<"$needed" &&
  fail "TarvexV8 needs a GUI library: $needed"
step "binaries: BIND_NOW, stack protector, fortified calls, control-flow protection; TarvexV8 needs $(echo $needed)"

# The unit as the package leaves it, beside the system's targets.
verify=$unpacked/verify
mkdir -p "$verify/lib/systemd/system" "$verify/usr/sbin" "$verify/bin"
cp /lib/systemd/system/*.target "$verify/lib/systemd/system/"
cp -L /bin/sh "$verify/bin/sh"  # ExecReload='s shell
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
# A new root from the kept one, with the packages in /tmp/debs.
make_root() {
  root=$(mktemp -d /tmp/tarvexv8-root.XXXXXX)
  tar -C "$root" -xzf "$base"
  # The root is a mount of its own, so that the stand-in below can make it read-only.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  # The root's own device nodes (debootstrap made them), a folder for shared memory and
  # terminals of its own (dpkg's log).
  mkdir -p "$root/dev/shm" "$root/dev/pts"
  chmod 1777 "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The host names a Debian installation has.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(cat "$root/etc/hostname")" >"$root/etc/hosts"
  # The root takes its packages where this machine does (the updates and security suites too).
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    rm -f "$root/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
  fi
  mkdir -p "$root/tmp/debs"
  cp "$deb" "$upgrade" "$root/tmp/debs/"
}
# Unmounts and removes the root, never into a file system still mounted there.
remove_root() {
  umount "$root/dev/pts" "$root/proc" 2>/dev/null || true
  umount "$root" 2>/dev/null || true
  mountpoint -q "$root/dev/pts" || mountpoint -q "$root/proc" || mountpoint -q "$root" ||
    rm -rf --one-file-system "$root"
}
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
make_root

# The service manager's stand-in: the maintainer scripts find systemd running
# (/run/systemd/system) and their systemctl calls start, stop and restart the
# server as the unit does, in as much of the unit's sandbox as a root without
# systemd allows: its own mount and host-name namespaces with the unit's
# mounts, then setpriv (user, group, capabilities, no new privileges), then
# tarvexv8-seccomp (the system-call filters).
add_stand_in() {
mkdir -p "$root/run/systemd/system" "$root/usr/local/sbin" "$root/usr/local/lib/tarvexv8-unit"
cat >"$root/usr/local/sbin/tarvexv8-unit" <<'UNIT'
#!/bin/sh
# Runs tarvexv8.service's ExecStart as the unit does: start | stop | status;
# try COMMAND... runs a command in the unit's sandbox instead, in the foreground.
unit=/lib/systemd/system/tarvexv8.service
pidfile=/run/tarvexv8-unit.pid
# The calls the unit's filter lets through (package.sh writes them from systemd's groups).
syscalls=/usr/local/lib/tarvexv8-unit/syscalls
# The unit, then its drop-ins, as systemd reads them; the last value of a key, or all of a list.
settings() { cat "$unit" /etc/systemd/system/tarvexv8.service.d/*.conf 2>/dev/null; }
value() { settings | sed -n "s/^$1=//p" | tail -n 1; }
values() { settings | sed -n "s/^$1=//p" | tr '\n' ' '; }
enabled() { case "$(value "$1")" in yes | true | on | 1 | strict | invisible) return 0 ;; *) return 1 ;; esac; }
must() { "$@" || { echo "tarvexv8-unit: $* failed" >&2; exit 226; }; }
# cap_a cap_b as setpriv takes them: +a,+b
capabilities() { echo "$1" | tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_\(.*\)/+\1/p' | paste -sd, -; }
running() { [ -f $pidfile ] && { kill -0 "$(cat $pidfile)" || kill -0 "-$(cat $pidfile)"; } 2>/dev/null; }
prepare() {
  # ConfigurationDirectory= stays root's, StateDirectory=, LogsDirectory= and RuntimeDirectory= are the user's.
  install -d -m "$(value ConfigurationDirectoryMode)" "/etc/$(value ConfigurationDirectory)"
  install -d -o "$(value User)" -g "$(value Group)" -m "$(value StateDirectoryMode)" "/var/lib/$(value StateDirectory)"
  install -d -o "$(value User)" -g "$(value Group)" -m "$(value LogsDirectoryMode)" "/var/log/$(value LogsDirectory)"
  install -d -o "$(value User)" -g "$(value Group)" -m "$(value RuntimeDirectoryMode)" "/run/$(value RuntimeDirectory)"
  cd "$(value WorkingDirectory)" || exit 200
  umask "$(value UMask)"
}
case "$1" in
  start)
    running && exit 0
    [ -f "$unit" ] || exit 5
    for condition in $(values ConditionPathExists); do [ -e "$condition" ] || exit 0; done
    prepare
    setsid unshare --mount --uts --propagation private "$0" sandbox \
      </dev/null >>/var/log/tarvexv8-unit.stdout 2>>/var/log/tarvexv8-unit.journal &
    echo $! >$pidfile
    ;;
  try)
    shift
    prepare
    exec unshare --mount --uts --propagation private "$0" sandbox "$@"
    ;;
  sandbox)
    # In the namespaces start or try made (PrivateMounts=, ProtectHostname=), as root.
    shift
    # ProtectSystem=strict: all read-only, the settings too, but the folders the unit may write.
    for path in "/var/lib/$(value StateDirectory)" "/var/log/$(value LogsDirectory)" \
      "/run/$(value RuntimeDirectory)" $(values ReadWritePaths); do
      [ -d "$path" ] || { echo "tarvexv8-unit: $path (ReadWritePaths=) is missing" >&2; exit 226; }
      must mount --bind "$path" "$path"
    done
    [ "$(value ProtectSystem)" = strict ] && must mount -o remount,bind,ro /
    if enabled PrivateTmp; then
      for path in /tmp /var/tmp; do must mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$path"; done
    fi
    if enabled ProtectHome; then
      for path in /home /root /run/user; do
        [ ! -d "$path" ] || must mount -t tmpfs -o ro,mode=000,nosuid,nodev,noexec tmpfs "$path"
      done
    fi
    if enabled PrivateDevices; then
      # The pseudo-devices only, no disk, no console, no kernel log.
      must mount -t tmpfs -o mode=755,nosuid,noexec tmpfs /dev
      must mknod -m 666 /dev/null c 1 3
      must mknod -m 666 /dev/zero c 1 5
      must mknod -m 666 /dev/full c 1 7
      must mknod -m 666 /dev/random c 1 8
      must mknod -m 666 /dev/urandom c 1 9
      must mknod -m 666 /dev/tty c 5 0
      must mkdir -m 1777 /dev/shm
      must mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm
      must mkdir /dev/pts
      must mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts
      ln -s pts/ptmx /dev/ptmx
      ln -s /proc/self/fd /dev/fd
      ln -s /proc/self/fd/0 /dev/stdin
      ln -s /proc/self/fd/1 /dev/stdout
      ln -s /proc/self/fd/2 /dev/stderr
    fi
    [ "$(value ProtectProc)" = invisible ] && must mount -t proc -o nosuid,nodev,noexec,hidepid=invisible proc /proc
    if enabled ProtectKernelTunables; then
      for path in /proc/sys /proc/sysrq-trigger /proc/irq /proc/bus /proc/fs /proc/acpi /proc/asound \
        /proc/latency_stats /proc/timer_list; do
        [ ! -e "$path" ] || { must mount --bind "$path" "$path" && must mount -o remount,bind,ro "$path"; }
      done
    fi
    if enabled ProtectKernelLogs && enabled PrivateDevices; then
      must install -m 000 /dev/null /dev/.inaccessible
      must mount --bind /dev/.inaccessible /proc/kmsg
    fi
    [ "$(value SystemCallArchitectures)" = native ] ||
      { echo "tarvexv8-unit: only SystemCallArchitectures=native is carried out" >&2; exit 228; }
    filter="--allow $syscalls --errno $(value SystemCallErrorNumber)"
    families=$(value RestrictAddressFamilies)
    [ -z "$families" ] || filter="$filter --address-families $(echo "$families" | tr ' ' ,)"
    ! enabled MemoryDenyWriteExecute || filter="$filter --memory-deny-write-execute"
    ! enabled LockPersonality || filter="$filter --lock-personality"
    ! enabled RestrictNamespaces || filter="$filter --restrict-namespaces"
    ! enabled RestrictRealtime || filter="$filter --restrict-realtime"
    ! enabled RestrictSUIDSGID || filter="$filter --restrict-suid-sgid"
    privileges=--init-groups
    ! enabled NoNewPrivileges || privileges="$privileges --no-new-privs"
    ambient=$(capabilities "$(value AmbientCapabilities)")
    bounding=$(capabilities "$(value CapabilityBoundingSet)")
    user=$(value User)
    if [ $# -eq 0 ]; then
      # Loopback only, here; the unit itself takes every address.
      set -- $(value ExecStart) -bindaddress:127.0.0.1
    fi
    # The environment systemd gives a service (and the unit's Environment=), nothing of the caller's.
    exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      USER="$user" LOGNAME="$user" HOME="$(getent passwd "$user" | cut -d: -f6)" SHELL=/usr/sbin/nologin \
      STATE_DIRECTORY="/var/lib/$(value StateDirectory)" LOGS_DIRECTORY="/var/log/$(value LogsDirectory)" \
      RUNTIME_DIRECTORY="/run/$(value RuntimeDirectory)" \
      CONFIGURATION_DIRECTORY="/etc/$(value ConfigurationDirectory)" $(values Environment) \
      setpriv --reuid="$user" --regid="$(value Group)" $privileges \
      --inh-caps=-all${ambient:+,$ambient} --ambient-caps=-all${ambient:+,$ambient} \
      --bounding-set=-all${bounding:+,$bounding} \
      ${TARVEX_UNIT_WRAPPER:-} /usr/local/sbin/tarvexv8-seccomp $filter -- "$@"
    ;;
  stop)
    running || exit 0
    # The session setsid made: the server, and strace when it runs under it.
    group=$(cat $pidfile)
    kill -TERM "-$group"
    for _ in $(seq 1 300); do kill -0 "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -0 "-$group" 2>/dev/null && kill -KILL "-$group"
    rm -f $pidfile
    # RemoveIPC=: the user's System V objects go with the service (its POSIX ones lived in its own /dev/shm).
    ! enabled RemoveIPC || setpriv --reuid="$(value User)" --regid="$(value Group)" --clear-groups ipcrm --all 2>/dev/null || true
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
# The system-call filters, as a program of no library of the root's.
gcc -O2 -Wall -Werror -static -o "$root/usr/local/sbin/tarvexv8-seccomp" packaging/trial/unit-seccomp.c -lseccomp 2>&1 |
  { grep -v 'statically linked' || true; }
[ -x "$root/usr/local/sbin/tarvexv8-seccomp" ] || fail "the stand-in's filter program did not build"
}
add_stand_in

# ---- Install.
in_root apt-get update -qq
# strace first, for the traced run below; what the package pulls in is counted apart.
quietly in_root apt-get install -y -qq --no-install-recommends strace
with_strace=$(in_root dpkg-query -W -f '${Package}\n' | sort)
# As the README says, with what the package recommends.
quietly in_root apt-get install -y -qq "/tmp/debs/$(basename "$deb")"
after=$(in_root dpkg-query -W -f '${Package}\n' | sort)
added=$(comm -13 <(echo "$with_strace") <(echo "$after"))
grep -Eq "$gui_packages" <<<"$added" &&
  fail "the headless package pulled in a desktop: $added"
step "installed tarvexv8 with $(echo "$added" | wc -l) packages: $(echo $added)"
# The system's trusted roots, which mail over TLS is verified against (the README's install step).
quietly in_root apt-get install -y -qq ca-certificates
# The README's commands are run as it writes them, with sudo.
quietly in_root apt-get install -y -qq --no-install-recommends sudo
in_root getent passwd tarvexv8 >/dev/null || fail "no user tarvexv8"
# Owner, group and mode as the root's own users and groups name them.
owner_mode() { in_root stat -c '%U:%G %a' "$1"; }
[ "$(owner_mode "/etc/tarvexv8")" = "root:tarvexv8 750" ] || fail "/etc/tarvexv8 is $(owner_mode "/etc/tarvexv8")"
[ "$(owner_mode "/etc/tarvexv8/tarvexv8.ini")" = "root:tarvexv8 640" ] || fail "tarvexv8.ini is $(owner_mode "/etc/tarvexv8/tarvexv8.ini")"
[ "$(owner_mode "/etc/tarvexv8/secrets.ini")" = "root:tarvexv8 640" ] || fail "secrets.ini is $(owner_mode "/etc/tarvexv8/secrets.ini")"
for folder in var/lib/tarvexv8 var/log/tarvexv8; do
  [ "$(owner_mode "/$folder")" = "tarvexv8:tarvexv8 750" ] || fail "/$folder is $(owner_mode "/$folder")"
done
[ -f "$root/var/lib/systemd/deb-systemd-helper-enabled/tarvexv8.service.dsh-also" ] ||
  fail "postinst left no state for purge (deb-systemd-helper update-state)"
in_root TarvexV8 --version | grep -qx "TarvexV8 $version" || fail "TarvexV8 --version"
# Whole answers are read before they are searched: grep -q ending early would end their writer.
grep -q -- "-settingsdir:" <<<"$(in_root TarvexV8 --help)" || fail "TarvexV8 --help"
in_root man -w TarvexV8 >/dev/null 2>&1 || [ -f "$root/usr/share/man/man8/TarvexV8.8.gz" ] || fail "no manual page"
step "installed: user, folders, secrets.ini, state for purge, --version, --help"

# Run with no switches, the installed program takes the system's folders, never its own
# (/usr/sbin); run so by root, it refuses the service's folders, which a file of root's
# would keep the service from using.
touch "$root/tmp/before-no-switches"
no_switches=0
in_root TarvexV8 >"$unpacked/no-switches.out" 2>&1 || no_switches=$?
[ "$no_switches" = 78 ] && grep -q "refuses to start: .*/var/lib/tarvexv8" "$unpacked/no-switches.out" ||
  fail "TarvexV8 run by root with no switches did not refuse the service's folders ($no_switches): $(cat "$unpacked/no-switches.out")"
written=$(find "$root/usr" "$root/var/lib/tarvexv8" "$root/var/log/tarvexv8" -newer "$root/tmp/before-no-switches")
[ -z "$written" ] || fail "TarvexV8 run by root wrote $written"
step "no switches: root refused ($(sed -n 's/.*refuses to start: //p' "$unpacked/no-switches.out" | head -c 120)...), nothing written"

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
# The site's Tarvex.cfg as XML, with the elements $1 besides.
site_config() {
  printf '%s' '<CONFIG><FORMAT version="1.2"/>' "${1:-}" \
    "<PORTS ScriptServerPort=\"$script_port\" MessageServerPort=\"$messaging_port\" RESTServerPort=\"443\"/>" \
    '<FLAGS ECMDir="/srv/ecm/" ECMProcInDir="/srv/ecm/in/"/>' \
    "<SMTP Host=\"localhost\" Port=\"$smtp_port\" Username=\"mailer\" Password=\"$mail_password\"" \
    ' DefaultFromAddr="shop@localhost" DefaultFromName="The Shop" UseTLS="-1"/></CONFIG>'
}
set_up_site() {
in_root sudo install -d -o tarvexv8 -g tarvexv8 -m 750 /var/lib/tarvexv8/data /var/lib/tarvexv8/drive/Retail
# The password on standard input: sudo logs a command's environment.
printf '%s\n' "$password" | in_root sudo -u tarvexv8 tarvex-seed /var/lib/tarvexv8/data \
  --retail-folder /var/lib/tarvexv8/drive/Retail --user ann >/dev/null
# The store's log-in and the site's own keys for the script server's envelopes (the
# built-in ones otherwise) in secrets.ini; the metrics port in tarvexv8.ini.
login_key=$(openssl rand -hex 8)
peer_marker=$(openssl rand -hex 20 | tr a-f A-F)
sed -i "s|^;PWD=.*|PWD=$password|; s|^;USR=.*|USR=ann|;
  s|^;LoginKey=\$|LoginKey=$login_key|; s|^;PeerMarker=\$|PeerMarker=$peer_marker|" "$root/etc/tarvexv8/secrets.ini"
sed -i "s|^;Port=9431|Port=$metrics_port|" "$root/etc/tarvexv8/tarvexv8.ini"
grep -q "^PWD=" "$root/etc/tarvexv8/secrets.ini" && grep -q "^PeerMarker=" "$root/etc/tarvexv8/secrets.ini" ||
  fail "secrets.ini has no PWD= or PeerMarker= to set"
# The ECM export into /srv/ecm/in, with a stand-in for Retail Pro's processor that
# takes the invoices it finds there; mail over STARTTLS to the stand-in mail server.
smtp_port=$(free_port)
mail_password='mail secret'
site_config | in_root sudo tarvex-config encrypt 2>/dev/null
[ "$(owner_mode "/etc/tarvexv8/Tarvex.cfg")" = "root:tarvexv8 640" ] ||
  fail "Tarvex.cfg is $(owner_mode "/etc/tarvexv8/Tarvex.cfg")"
in_root runuser -u nobody -- tarvex-config decrypt /etc/tarvexv8 >/dev/null 2>&1 && fail "nobody decrypts Tarvex.cfg"
# A plain copy of Tarvex.cfg (its passwords) that a umask of 022 would leave readable by all.
in_root sh -c 'umask 022; tarvex-config decrypt >/root/Tarvex.xml' 2>/dev/null
[ "$(owner_mode /root/Tarvex.xml)" = "root:root 600" ] || fail "tarvex-config decrypt >file made it $(owner_mode /root/Tarvex.xml)"
grep -q "ECMDir=" "$root/root/Tarvex.xml" || fail "tarvex-config decrypt printed no configuration"
rm -f "$root/root/Tarvex.xml"
in_root runuser -u tarvexv8 -- sh -c 'echo x >>/etc/tarvexv8/Tarvex.cfg' 2>/dev/null && fail "the service user can change Tarvex.cfg"
# The REST server speaks TLS on 443 with the site's certificate; the mail server's
# is trusted as the system's roots are (ca-certificates).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -keyout "$root/etc/tarvexv8/tarvexkey.pem" -out "$root/etc/tarvexv8/tarvexcert.pem" 2>/dev/null
in_root chown root:tarvexv8 /etc/tarvexv8/tarvexkey.pem /etc/tarvexv8/tarvexcert.pem
in_root chmod 640 /etc/tarvexv8/tarvexkey.pem /etc/tarvexv8/tarvexcert.pem
mail_cert=$unpacked/mail
mkdir -p "$mail_cert"
[ -f "$mail_cert/cert.pem" ] || openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -keyout "$mail_cert/key.pem" -out "$mail_cert/cert.pem" 2>/dev/null
mkdir -p "$root/usr/local/share/ca-certificates"
cp "$mail_cert/cert.pem" "$root/usr/local/share/ca-certificates/tarvex-trial-mail.crt"
in_root update-ca-certificates >/dev/null 2>&1
in_root install -d -o tarvexv8 -g tarvexv8 -m 750 /srv/ecm/in
cat >"$root/srv/ecm/ecmproc.exe" <<'ECM'
#!/bin/sh
# Retail Pro's ECM processor, as far as the export sees it: started in its own
# folder with "-in -a", it takes the invoices waiting in in/.
[ "$(pwd)" = /srv/ecm ] || exit 3
echo "$*" >>in/ecmproc.calls
mkdir -p in/taken
for file in in/invoice*.xml; do [ ! -f "$file" ] || mv "$file" in/taken/; done
ECM
chmod 755 "$root/srv/ecm/ecmproc.exe"
# The drop-in the README shows: a folder outside the state folder, and the drive root.
mkdir -p "$root/etc/systemd/system/tarvexv8.service.d"
printf '[Service]\nReadWritePaths=/srv/ecm/in\nEnvironment=TARVEX_DRIVE_ROOT=/var/lib/tarvexv8/drive/\n' \
  >"$root/etc/systemd/system/tarvexv8.service.d/override.conf"
}
set_up_site
# Run with no switches by the service's user, the installed program serves from the
# system's folders too: its log in /var/log/tarvexv8, its state in /var/lib/tarvexv8.
touch "$root/tmp/before-no-switches"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TARVEX_DRIVE_ROOT=/var/lib/tarvexv8/drive/ \
  sh -c 'umask 027; exec setpriv --reuid=tarvexv8 --regid=tarvexv8 --init-groups --inh-caps=+net_bind_service \
    --ambient-caps=+net_bind_service /usr/sbin/TarvexV8' >"$unpacked/no-switches.out" 2>&1 &
no_switches_pid=$!
for _ in $(seq 1 300); do
  grep -qs "Service started." "$root"/var/log/tarvexv8/Tarvex_*.log && break
  kill -0 "$no_switches_pid" 2>/dev/null || fail "TarvexV8 run with no switches ended: $(cat "$unpacked/no-switches.out")"
  sleep 0.1
done
grep -qs "Service started." "$root"/var/log/tarvexv8/Tarvex_*.log || fail "TarvexV8 run with no switches logged no start in /var/log/tarvexv8"
kill -TERM "$no_switches_pid"
wait "$no_switches_pid" || fail "TarvexV8 run with no switches did not stop in order: $(cat "$unpacked/no-switches.out")"
[ -d "$root/var/lib/tarvexv8/Cache" ] || fail "TarvexV8 run with no switches made no /var/lib/tarvexv8/Cache"
written=$(find "$root/usr" -newer "$root/tmp/before-no-switches")
[ -z "$written" ] || fail "TarvexV8 run with no switches wrote under /usr: $written"
step "no switches, as tarvexv8: served with its log in /var/log/tarvexv8 and its state in /var/lib/tarvexv8, nothing under /usr"
step "site: store in /var/lib/tarvexv8/data, tarvexv8.ini and Tarvex.cfg root:tarvexv8 0640, unreadable by nobody; ECM export to /srv/ecm/in and mail over STARTTLS; a drop-in"

# ---- The unit's sandbox, as far as this root allows it.
# Every system call the unit's filter lets through (a group's calls, its groups'
# too): its SystemCallFilter= lines in order, less what its Protect*= and
# PrivateDevices= deny as systemd does.
calls_of() {
  local name
  for name in "$@"; do
    case "$name" in
      @*) systemd-analyze --no-pager syscall-filter "$name" </dev/null | sed -n 's/^ *\([-@a-z_0-9]*\)$/\1/p' |
            tail -n +2 | while read -r call; do calls_of "$call"; done ;;
      *) echo "$name" ;;
    esac
  done
}
unit_calls() {
  local unit=$1 filter="" line
  unit_value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
  while read -r line; do
    case "$line" in
      "~"*)
        [ -n "$filter" ] || fail "the stand-in takes a SystemCallFilter= that starts with calls allowed"
        filter=$(comm -23 <(echo "$filter") <(calls_of ${line#\~} | sort -u)) ;;
      *) filter=$( (echo "$filter"; calls_of $line) | sed '/^$/d' | sort -u) ;;
    esac
  done < <(sed -n 's/^SystemCallFilter=//p' "$unit")
  local protected=()
  [ "$(unit_value ProtectClock)" != yes ] || protected+=(@clock)
  [ "$(unit_value ProtectKernelModules)" != yes ] || protected+=(@module)
  [ "$(unit_value ProtectKernelLogs)" != yes ] || protected+=(syslog)
  [ "$(unit_value ProtectHostname)" != yes ] || protected+=(sethostname setdomainname)
  [ "$(unit_value PrivateDevices)" != yes ] || protected+=(@raw-io)
  comm -23 <(echo "$filter") <(calls_of "${protected[@]}" | sort -u)
}
write_filter() {
  unit_calls "$root/lib/systemd/system/tarvexv8.service" >"$root/usr/local/lib/tarvexv8-unit/syscalls"
}
write_filter
system_service=$(calls_of @system-service | sort -u)
filter_outside=$(comm -23 "$root/usr/local/lib/tarvexv8-unit/syscalls" <(echo "$system_service"))
[ -z "$filter_outside" ] || fail "the unit's filter allows calls outside @system-service: $(echo $filter_outside)"
# The sandbox holds: each line is a command run in it and whether it must succeed.
in_root install -d -o tarvexv8 -g tarvexv8 -m 750 /srv/ecm/outside
# The sandbox holds: each line is whether a command run in it must succeed (0) or fail (1), and why.
while IFS='|' read -r expect what command; do
  if in_root /usr/local/sbin/tarvexv8-unit try /bin/sh -c "$command" >/dev/null 2>&1; then got=0; else got=1; fi
  [ "$got" = "$expect" ] || fail "in the unit's sandbox, $what: $command $([ "$got" = 0 ] && echo succeeded || echo failed)"
done <<'PROBES'
0|the unit's user, umask, capabilities, no new privileges and filters are in force|[ "$(id -un)" = tarvexv8 ] && [ "$(umask)" = 0027 ] && grep -q '^CapBnd:[[:space:]]*0000000000000400$' /proc/self/status && grep -q '^CapAmb:[[:space:]]*0000000000000400$' /proc/self/status && grep -q '^NoNewPrivs:[[:space:]]*1$' /proc/self/status && grep -q '^Seccomp:[[:space:]]*2$' /proc/self/status
0|the state, logs and runtime folders and ReadWritePaths= are writable|touch /var/lib/tarvexv8/.w /var/log/tarvexv8/.w /run/tarvexv8/.w /srv/ecm/in/.w && rm /var/lib/tarvexv8/.w /var/log/tarvexv8/.w /run/tarvexv8/.w /srv/ecm/in/.w
0|the settings are readable|cat /etc/tarvexv8/Tarvex.cfg >/dev/null
1|ProtectSystem=strict keeps a folder of the user's read-only|touch /srv/ecm/outside/.w
1|ProtectHome= hides /home|ls /home
0|PrivateTmp= gives a /tmp of its own|touch /tmp/.w && [ ! -e /tmp/debs ]
0|PrivateDevices= leaves the pseudo-devices|head -c 1 /dev/urandom >/dev/null && : >/dev/null
1|PrivateDevices= leaves no console or other device|ls /dev/console /dev/sda /dev/vda /dev/mem /dev/kmsg 2>/dev/null | grep -q .
1|ProtectProc=invisible hides other users' processes|ls /proc/1/status
1|RestrictNamespaces= refuses a namespace|unshare --user true
1|RestrictAddressFamilies= refuses AF_VSOCK|perl -e 'socket(S, 40, 1, 0) or exit 1'
1|RestrictSUIDSGID= refuses a set-user-ID file|touch /var/lib/tarvexv8/.s && chmod 4750 /var/lib/tarvexv8/.s; r=$?; rm -f /var/lib/tarvexv8/.s; exit $r
1|LockPersonality= refuses another personality|setarch linux32 true
1|SystemCallFilter= refuses a call outside it (ptrace)|perl -e 'syscall(101, 0, 0, 0, 0) == 0 or exit 1'
PROBES
step "sandbox: mount and host-name namespaces (ProtectSystem=strict with the unit's writable folders and ReadWritePaths=, ProtectHome, PrivateTmp, PrivateDevices, ProtectProc=invisible, ProtectKernelTunables, ProtectKernelLogs, PrivateMounts, ProtectHostname), setpriv (User, Group, AmbientCapabilities, CapabilityBoundingSet, NoNewPrivileges, UMask) and seccomp filters (SystemCallFilter with SystemCallErrorNumber, $(wc -l <"$root/usr/local/lib/tarvexv8-unit/syscalls") calls, all in @system-service; SystemCallArchitectures, RestrictAddressFamilies, MemoryDenyWriteExecute, LockPersonality, RestrictNamespaces, RestrictRealtime, RestrictSUIDSGID, ProtectClock, ProtectKernelModules); RemoveIPC at stop; probed"
step "sandbox: not carried out in this root: Type=notify (readiness is polled), Restart= and the start limits (nothing restarts the server), the device cgroup of PrivateDevices= (only its /dev), ProtectControlGroups= and the /sys part of ProtectKernelTunables= (the root has no /sys), the journal (standard error goes to /var/log/tarvexv8-unit.journal); the systemd step below runs the unit whole"

# ---- The server as the unit runs it, in its sandbox, traced.
alive() { in_root /usr/local/sbin/tarvexv8-unit status; }
wait_for_rest() {
  for _ in $(seq 1 300); do
    curl -sk -o /dev/null "https://127.0.0.1:443/v1/openapi.json" && return 0
    alive || fail "TarvexV8 ended at start"
    sleep 0.1
  done
  fail "TarvexV8 did not answer within 30 s"
}
# strace runs with the unit's user and capability, outside the filters, and follows the server it starts.
strace_wrapper="strace -f -qq -o /var/log/tarvexv8/syscalls.strace"
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin TARVEX_UNIT_WRAPPER="$strace_wrapper" \
  /usr/local/sbin/tarvexv8-unit start
wait_for_rest
# What the server serves, tried as the site's clients would.
try_service() {
# A REST log-in over TLS; its token.
rest_login() {
  curl -sk -D - -o /dev/null -X POST "https://127.0.0.1:443/v1/rest/auth" \
    -H 'tvx-auth-username: ann' -H "tvx-auth-password: $password" -H 'tvx-auth-workstation: 1' |
    tr -d '\r' | sed -n 's/^tvx-auth-token: //Ip'
}
token=$(rest_login)
[ -n "$token" ] || fail "the login over TLS was refused"
# A REST request over TLS with the session's token: its status; the answer is in $unpacked/answer.
rest() {
  curl -sk -o "$unpacked/answer" -w '%{http_code}' -X "$1" -H "tvx-auth-token: $token" -H 'Accept: application/xml' -H 'Content-Type:' \
    ${3:+--data-binary "$3"} "https://127.0.0.1:443$2"
}
# The value of an attribute in the last answer.
answer_value() { sed -n "s/.*<[A-Za-z0-9]* id=[\"']$1[\"']>\([^<]*\)<.*/\1/p" "$unpacked/answer" | head -n 1; }
[ "$(rest GET "/v1/rest/customer?cols=Cust%20Sid,Last%20Name&limit=2")" = 200 ] &&
  grep -q "<Customers><Customer>" "$unpacked/answer" || fail "the customer read failed: $(cat "$unpacked/answer")"
[ "$(curl -sk -o /dev/null -w '%{http_code}' "https://127.0.0.1:443/v1/openapi.json")" = 200 ] || fail "no API description"
grep -q '^tarvex_listener_requests_total' <<<"$(curl -sf "http://127.0.0.1:$metrics_port/metrics")" || fail "no metrics"

# The ECM export: a finalised invoice is written to /srv/ecm/in and the processor is started.
[ "$(rest POST /v1/rest/invoice '<Invoices><Invoice><ATT id="Held">1</ATT></Invoice></Invoices>')" = 200 ] ||
  fail "no held invoice: $(cat "$unpacked/answer")"
held=$(answer_value "Invoice SID")
[ -n "$held" ] || fail "the held invoice has no SID: $(cat "$unpacked/answer")"
filters="filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ,$held"
[ "$(rest POST "/v1/rest/invoiceitem?$filters" \
  '<InvoiceItems><InvoiceItem><ATT id="Lookup ALU">ALU-0001</ATT><ATT id="Qty">2</ATT><ATT id="Price">3</ATT></InvoiceItem></InvoiceItems>')" = 200 ] ||
  fail "the invoice's line was refused: $(cat "$unpacked/answer")"
[ "$(rest POST "/v1/rest/tender?$filters" '<Tenders><Tender><ATT id="AMT">6</ATT></Tender></Tenders>')" = 200 ] ||
  fail "the invoice's tender was refused: $(cat "$unpacked/answer")"
[ "$(rest PUT "/v1/rest/invoice?filters=Invoice%20SID,EQ,$held" '<Invoices><Invoice><ATT id="Held">0</ATT></Invoice></Invoices>')" = 200 ] ||
  fail "the finalisation failed: $(cat "$unpacked/answer")"
invoice_sid=$(answer_value "Invoice SID")
[ -n "$invoice_sid" ] || fail "the finalised invoice has no SID: $(cat "$unpacked/answer")"
[ "$(cat "$root/srv/ecm/in/ecmproc.calls" 2>/dev/null)" = "-in -a" ] || fail "the ECM processor was not started as it should be"
exported=$(ls "$root/srv/ecm/in/taken/")
grep -Eq '^invoice[0-9]{5,}\.xml$' <<<"$exported" || fail "no ECM file was taken by the processor: $exported"
grep -q "$invoice_sid" "$root/srv/ecm/in/taken/$exported" || fail "the ECM file is not invoice $invoice_sid"
grep -q "Unable to start ECM" "$root"/var/log/tarvexv8/Tarvex_*.log && fail "the server could not start the ECM processor"

# Mail: a script sent to the script server (login and script in the site's envelope)
# sends a message over STARTTLS, verified against the system's trusted roots.
key_hex=$(printf %s "$login_key" | od -An -v -tx1 | tr -d ' \n')
# The text enciphered as the envelope carries it: two-key triple DES with the fixed IV, blanks to a
# whole block, in hexadecimal, after the mode and the peer marker.
envelope() {
  printf '0%s' "$peer_marker"
  printf '%s%*s' "$1" $(((8 - ${#1} % 8) % 8)) '' |
    openssl enc -des-ede-cbc -K "$key_hex" -iv 5C1B38D0F2A96E47 -nopad | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F
}
deciphered() {
  tr -d '\r\n' | perl -ne 'print pack("H*", $_)' |
    openssl enc -d -des-ede-cbc -K "$key_hex" -iv 5C1B38D0F2A96E47 -nopad | sed 's/ *$//'
}
script_request() { envelope "$1" | curl -s --data-binary @- -H 'Content-Type:' "http://127.0.0.1:$script_port/"; }
rm -f "$unpacked/mail.received" "$unpacked/smtp-ready"
python3 packaging/trial/smtp-stand-in.py --port "$smtp_port" --cert "$mail_cert/cert.pem" --key "$mail_cert/key.pem" \
  --user mailer --password "$mail_password" --out "$unpacked/mail.received" --ready "$unpacked/smtp-ready" --timeout 60 &
smtp_pid=$!
for _ in $(seq 1 100); do [ -e "$unpacked/smtp-ready" ] && break; sleep 0.1; done
[ -e "$unpacked/smtp-ready" ] || fail "the stand-in mail server did not start"
script_token=$(script_request "AUTHENTICATE ann/$password:001.000.000" | deciphered)
[ -n "$script_token" ] || fail "the script server refused the login"
cr=$'\r'
sent=$(script_request "AUTHTOKEN: $script_token${cr}BEGINSCRIPT${cr}SET RESPONSEBODY = Email( \"toaddr=ann@localhost\", \"subject=From the service\", \"body=Sent from the sandbox of the unit\" )${cr}ENDSCRIPT${cr}" | deciphered)
grep -q SUCCESS <<<"$sent" || fail "the script's mail was not sent: $sent"
wait "$smtp_pid" || fail "the stand-in mail server failed"
smtp_pid=""
received=$unpacked/mail.received
grep -q '^user: mailer$' "$received" && grep -q '^Subject: From the service' "$received" &&
  grep -q 'Sent from the sandbox of the unit' "$received" || fail "the mail server got another message: $(cat "$received")"
}
try_service

chroot "$root" /usr/local/sbin/tarvexv8-unit stop
# What the server logged, once stopped.
check_logs() {
grep -q "Service stopped." "$root"/var/log/tarvexv8/Tarvex_*.log || fail "no orderly stop in /var/log/tarvexv8"
for folder in Cache ImpExp Web PrintLayouts; do [ -d "$root/var/lib/tarvexv8/$folder" ] || fail "no /var/lib/tarvexv8/$folder"; done
[ "$(in_root sh -c "stat -c '%U %a' /var/log/tarvexv8/Tarvex_*.log" | sort -u)" = "tarvexv8 640" ] || fail "the log is not tarvexv8 0640 (UMask=0027)"
grep -q "Retail Pro file .*RProProm.mdb was not found" "$root"/var/log/tarvexv8/Tarvex_*.log || fail "the missing RProProm.mdb is not logged"
# The drop-in's Environment= named the drive root, where tarvex-seed put setup1.dat.
! grep -q "Retail Pro file .*setup1.dat was not found" "$root"/var/log/tarvexv8/Tarvex_*.log ||
  fail "the drop-in's drive root was not used"
}
check_logs
# The calls before the exec of TarvexV8 are setpriv's, strace's and the filter program's own;
# the processor's, its shell's, are the server's children's.
made=$(awk 'seen && match($0, /^[0-9]+ +[a-z_0-9]+\(/) { n = substr($0, RSTART, RLENGTH); sub(/^[0-9]+ +/, "", n);
              sub(/\($/, "", n); print n }
            /execve\("\/usr\/sbin\/TarvexV8"/ { seen = 1 }' "$root/var/log/tarvexv8/syscalls.strace" | sort -u)
[ -n "$made" ] || fail "strace saw no system call of TarvexV8"
grep -q 'execve("/srv/ecm/ecmproc.exe"' "$root/var/log/tarvexv8/syscalls.strace" || fail "strace did not see the ECM processor start"
outside=$(comm -23 <(echo "$made") <(echo "$system_service"))
[ -z "$outside" ] || fail "system calls outside @system-service: $(echo $outside)"
denied=$(comm -23 <(echo "$made") "$root/usr/local/lib/tarvexv8-unit/syscalls")
[ -z "$denied" ] || fail "system calls the unit's filter denies: $(echo $denied)"
# What the filters refused the server or its children, if anything (they went on all the same).
refused=$(awk 'seen && /= -1 (EPERM|EAFNOSUPPORT|ENOSYS) / && match($0, /^[0-9]+ +[a-z_0-9]+\(/) {
                 n = substr($0, RSTART, RLENGTH); sub(/^[0-9]+ +/, "", n); sub(/\($/, "", n); print n }
               /execve\("\/usr\/sbin\/TarvexV8"/ { seen = 1 }' "$root/var/log/tarvexv8/syscalls.strace" | sort | uniq -c |
  awk '{ printf "%s%s (%s)", sep, $2, $1; sep = ", " }')
step "service: TLS on 443, a read, its API description, metrics, an invoice finalised with its ECM file taken by the processor it started, a script's mail over STARTTLS; as tarvexv8 with CAP_NET_BIND_SERVICE in the sandbox; $(echo "$made" | wc -l) system calls, all in @system-service and the unit's filter"
[ -z "$refused" ] || step "calls that failed with EPERM, EAFNOSUPPORT or ENOSYS (the server went on): $refused"

# ---- Upgrade: the running service is restarted, the site's files stay.
chroot "$root" /usr/local/sbin/tarvexv8-unit start
wait_for_rest
first_pid=$(cat "$root/run/tarvexv8-unit.pid")
# The site's files as they are; the store is read back through the server (its file changes as
# the server checkpoints its journal).
sums() {
  (cd "$root" && sha256sum etc/tarvexv8/tarvexv8.ini etc/tarvexv8/Tarvex.cfg etc/tarvexv8/tarvexcert.pem \
    etc/systemd/system/tarvexv8.service.d/override.conf srv/ecm/in/taken/*)
}
site_before=$(sums)
: >"$root/var/log/systemctl-calls"
quietly in_root apt-get install -y -qq --no-install-recommends "/tmp/debs/$(basename "$upgrade")"
[ "$(in_root dpkg-query -W -f '${Version}' tarvexv8)" = "$upgrade_version" ] || fail "the upgrade did not install"
# The stand-in restarted the server with the filter of the unit before: the same as the new one's.
unit_calls "$root/lib/systemd/system/tarvexv8.service" | cmp -s - "$root/usr/local/lib/tarvexv8-unit/syscalls" ||
  fail "the upgrade changed the unit's system-call filter, which the stand-in does not follow"
grep -q "try-restart tarvexv8.service" "$root/var/log/systemctl-calls" || fail "the upgrade did not restart the service"
grep -q "stop tarvexv8.service" "$root/var/log/systemctl-calls" && fail "prerm stopped the service on upgrade"
wait_for_rest
[ "$(cat "$root/run/tarvexv8-unit.pid")" != "$first_pid" ] || fail "the server was not restarted"
[ "$(sums)" = "$site_before" ] || fail "the upgrade changed the site's files"
token=$(rest_login)
[ "$(rest GET "/v1/rest/invoice?cols=Invoice%20SID&filters=Invoice%20SID,EQ,$invoice_sid")" = 200 ] &&
  [ "$(answer_value "Invoice SID")" = "$invoice_sid" ] || fail "the upgraded server lost invoice $invoice_sid"
step "upgrade to $upgrade_version: restarted (try-restart), the site's files kept"

# ---- Users and backup with tarvex-config, on the running server.
# A log-in over /v1 and over /v2: their statuses, as "v1 v2".
log_in_statuses() {
  local v1 v2
  v1=$(curl -sk -o /dev/null -w '%{http_code}' -X POST "https://127.0.0.1:443/v1/rest/auth" \
    -H "tvx-auth-username: $1" -H "tvx-auth-password: $2" -H 'tvx-auth-workstation: 1')
  v2=$(curl -sk -o /dev/null -w '%{http_code}' -X POST "https://127.0.0.1:443/v2/auth" -H 'Content-Type: application/json' \
    --data-binary "{\"username\":\"$1\",\"password\":\"$2\",\"workstation\":\"1\"}")
  echo "$v1 $v2"
}
# A /v2 session's token.
v2_token() {
  curl -sk -X POST "https://127.0.0.1:443/v2/auth" -H 'Content-Type: application/json' \
    --data-binary "{\"username\":\"$1\",\"password\":\"$2\",\"workstation\":\"1\"}" | sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p'
}
[ "$(log_in_statuses bob 'first of bob')" = "401 401" ] || fail "bob logs in before he is added"
# The passwords on standard input, as a script gives them (a terminal is asked without echo).
printf '%s\n' 'first of bob' | in_root sudo tarvex-config user add bob 2>/dev/null || fail "tarvex-config user add failed"
[ "$(log_in_statuses bob 'first of bob')" = "200 200" ] || fail "the user tarvex-config added does not log in: $(log_in_statuses bob 'first of bob')"
printf '%s\n' 'second of bob' | in_root sudo tarvex-config user password bob 2>/dev/null || fail "tarvex-config user password failed"
[ "$(log_in_statuses bob 'second of bob')" = "200 200" ] || fail "the new password does not log in: $(log_in_statuses bob 'second of bob')"
[ "$(log_in_statuses bob 'first of bob')" = "401 401" ] || fail "the old password still logs in: $(log_in_statuses bob 'first of bob')"
refused=0
echo '<CONFIG><FORMAT version="1.2"/><PORTS RESTServerPort="99999"/></CONFIG>' | in_root sudo tarvex-config encrypt \
  >/dev/null 2>&1 || refused=$?
[ "$refused" = 2 ] || fail "tarvex-config took port 99999 (exit $refused)"
step "users: bob added and his password changed with tarvex-config, no restart: the new one logs in over /v1 and /v2, the old one fails; port 99999 refused with exit 2"

# A backup taken while 16 sessions write customers; each write answered before the
# backup began is noted, and read back from the restored site below. A held invoice
# (a document in Cache/) goes with them.
token=$(rest_login)
[ "$(rest POST /v1/rest/invoice '<Invoices><Invoice><ATT id="Held">1</ATT></Invoice></Invoices>')" = 200 ] ||
  fail "no held invoice: $(cat "$unpacked/answer")"
kept_held=$(answer_value "Invoice SID")
[ -n "$kept_held" ] || fail "the held invoice has no SID"
kept_filters="filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ,$kept_held"
[ "$(rest POST "/v1/rest/invoiceitem?$kept_filters" \
  '<InvoiceItems><InvoiceItem><ATT id="Lookup ALU">ALU-0002</ATT><ATT id="Qty">5</ATT></InvoiceItem></InvoiceItems>')" = 200 ] ||
  fail "the held invoice's line was refused: $(cat "$unpacked/answer")"
writes=$unpacked/writes
rm -rf "$writes"
mkdir -p "$writes"
writer() {
  local token n=0 status location
  token=$(v2_token ann "$password")
  [ -n "$token" ] || { echo "no log-in" >"$writes/failed.$1"; return; }
  while [ ! -e "$writes/stop" ]; do
    : >"$writes/head.$1"
    status=$(curl -sk -o /dev/null -D "$writes/head.$1" -w '%{http_code}' -X POST "https://127.0.0.1:443/v2/customers" \
      -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
      --data-binary "{\"First Name\":\"Writer $1\",\"Last Name\":\"Write $n\"}" || true)
    location=$(tr -d '\r' <"$writes/head.$1" | sed -n 's/^location: //Ip')
    [ "$status" = 201 ] && [ -n "$location" ] || { echo "status $status" >"$writes/failed.$1"; return; }
    # Looked at once the answer is in: the write was answered before the backup began.
    if [ -e "$writes/begun" ]; then echo "$location" >>"$writes/after.$1"; else echo "$location" >>"$writes/before.$1"; fi
    n=$((n + 1))
  done
}
writer_pids=()
for i in $(seq 1 16); do
  writer "$i" &
  writer_pids+=($!)
done
# Each session has written three times.
for _ in $(seq 1 600); do
  ls "$writes"/failed.* >/dev/null 2>&1 && break
  ready=0
  for i in $(seq 1 16); do
    if [ -f "$writes/before.$i" ] && [ "$(wc -l <"$writes/before.$i")" -ge 3 ]; then ready=$((ready + 1)); fi
  done
  [ "$ready" -lt 16 ] || break
  sleep 0.1
done
touch "$writes/begun"
in_root sudo tarvex-config backup /root/site-backup 2>"$unpacked/backup.err" || fail "tarvex-config backup: $(cat "$unpacked/backup.err")"
touch "$writes/stop"
wait "${writer_pids[@]}"
! ls "$writes"/failed.* >/dev/null 2>&1 || fail "a session's write failed while the backup was taken: $(cat "$writes"/failed.*)"
cat "$writes"/before.* >"$writes/acknowledged"
[ "$(wc -l <"$writes/acknowledged")" -ge 48 ] || fail "the sessions wrote too little before the backup"
written_after=$(cat "$writes"/after.* 2>/dev/null | wc -l || true)
[ "$(owner_mode /root/site-backup)" = "root:root 700" ] || fail "the backup is $(owner_mode /root/site-backup)"
rm -rf "$unpacked/site-backup"
cp -a "$root/root/site-backup" "$unpacked/site-backup"
step "backup: taken with tarvex-config while 16 sessions wrote ($(wc -l <"$writes/acknowledged") writes answered before it began, $written_after during it); $(sed -n 's/^tarvex-config: //p' "$unpacked/backup.err")"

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

# ---- The backup restored into a new root: the server on it holds what was answered.
remove_root
make_root
add_stand_in
in_root apt-get update -qq
quietly in_root apt-get install -y -qq --no-install-recommends sudo
quietly in_root apt-get install -y -qq "/tmp/debs/$(basename "$deb")"
write_filter
cp -a "$unpacked/site-backup" "$root/root/site-backup"
in_root sudo tarvex-config restore /root/site-backup 2>"$unpacked/restore.err" || fail "tarvex-config restore: $(cat "$unpacked/restore.err")"
for file in etc/tarvexv8/Tarvex.cfg etc/tarvexv8/secrets.ini etc/tarvexv8/tarvexv8.ini etc/tarvexv8/tarvexkey.pem; do
  [ "$(owner_mode "/$file")" = "root:tarvexv8 640" ] || fail "the restored /$file is $(owner_mode "/$file")"
done
for path in var/lib/tarvexv8/data var/lib/tarvexv8/data/rda2.db var/lib/tarvexv8/Cache; do
  [ "$(in_root stat -c %U "/$path")" = tarvexv8 ] || fail "the restored /$path is $(owner_mode "/$path")"
done
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin /usr/local/sbin/tarvexv8-unit start
wait_for_rest
token=$(rest_login)
[ -n "$token" ] || fail "the restored site refuses the store's log-in of secrets.ini"
[ "$(rest GET "/v1/rest/invoiceitem?cols=Lookup%20ALU,Qty&$kept_filters")" = 200 ] && [ "$(answer_value "Lookup ALU")" = ALU-0002 ] ||
  fail "the restored site lost the held invoice $kept_held: $(cat "$unpacked/answer")"
[ "$(log_in_statuses bob 'second of bob')" = "200 200" ] || fail "the restored site lost bob's password"
token=$(v2_token ann "$password")
missing=0
while read -r location; do
  [ "$(curl -sk -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "https://127.0.0.1:443$location")" = 200 ] ||
    { missing=$((missing + 1)); echo "package.sh: the restored site lacks $location" >&2; }
done <"$writes/acknowledged"
[ "$missing" = 0 ] || fail "the restored site lacks $missing of the $(wc -l <"$writes/acknowledged") writes answered before the backup began"
chroot "$root" /usr/local/sbin/tarvexv8-unit stop
step "restore: into a new root with tarvex-config, the service's files its own; every one of the $(wc -l <"$writes/acknowledged") writes answered before the backup began read back, the held invoice, bob's password"

# ---- The unit under systemd itself: a new root with systemd, booted by systemd-nspawn
# (in this machine's network, the server on the loopback address only).
remove_root
make_root
in_root apt-get update -qq
quietly in_root apt-get install -y -qq --no-install-recommends systemd systemd-sysv dbus ca-certificates sudo
quietly in_root apt-get install -y -qq "/tmp/debs/$(basename "$deb")"
set_up_site
exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/tarvexv8.service")
printf '[Service]\nExecStart=\nExecStart=%s -bindaddress:127.0.0.1\n' "$exec_start" \
  >"$root/etc/systemd/system/tarvexv8.service.d/loopback.conf"
umount "$root/dev/pts" "$root/proc"
systemd-nspawn --quiet --directory="$root" --boot --register=no --keep-unit </dev/null >"$unpacked/nspawn.log" 2>&1 &
nspawn_pid=$!
# The root's systemd: the process of that name that systemd-nspawn started.
started_by_nspawn() {
  local process=$1
  while [ "$process" -gt 1 ]; do
    process=$(ps -o ppid= -p "$process" | tr -d ' ')
    [ -n "$process" ] || return 1
    [ "$process" != "$nspawn_pid" ] || return 0
  done
  return 1
}
container=""
for _ in $(seq 1 300); do
  for process in $(pgrep -x systemd || true); do
    ! started_by_nspawn "$process" || container=$process
  done
  [ -z "$container" ] || break
  kill -0 "$nspawn_pid" 2>/dev/null || { cat "$unpacked/nspawn.log" >&2; fail "systemd-nspawn ended at boot"; }
  sleep 0.1
done
[ -n "$container" ] || fail "no systemd booted in the root"
in_container() { nsenter --target "$container" --all env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
for _ in $(seq 1 600); do
  state=$(in_container systemctl is-system-running 2>/dev/null || true)
  case "$state" in running | degraded) break ;; esac
  sleep 0.1
done
case "$state" in running | degraded) ;; *) fail "the root's systemd did not finish booting ($state)" ;; esac
in_container systemctl start tarvexv8.service || fail "systemctl start tarvexv8: $(in_container journalctl -u tarvexv8 --no-pager | tail -n 20)"
alive() { in_container systemctl is-active --quiet tarvexv8.service; }
wait_for_rest
status_text=$(in_container systemctl show --property=StatusText --value tarvexv8.service)
[ -n "$status_text" ] || fail "the server told systemd no STATUS="
try_service

# ---- Health and reload under systemd: sessions over /v1 and /v2 made before
# `systemctl reload` serve after it; a new user, a new limit and an origin are
# in force; /health tells a store file the service cannot read.
health() { curl -sk -o "$unpacked/health" -w '%{http_code}' "https://127.0.0.1:443/health"; }
[ "$(health)" = 200 ] || fail "/health answered $(cat "$unpacked/health")"
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$metrics_port/health")" = 200 ] ||
  fail "/health on the metrics listener did not answer 200"
v1_tokens=()
v2_tokens=()
for _ in $(seq 1 8); do
  v1_tokens+=("$(rest_login)")
  v2_tokens+=("$(v2_token ann "$password")")
done
# Every session's next read: 16 statuses.
session_reads() {
  for t in "${v1_tokens[@]}"; do
    curl -sk -o /dev/null -w '%{http_code} ' -H "tvx-auth-token: $t" -H 'Accept: application/xml' \
      "https://127.0.0.1:443/v1/rest/customer?limit=1"
  done
  for t in "${v2_tokens[@]}"; do
    curl -sk -o /dev/null -w '%{http_code} ' -H "Authorization: Bearer $t" "https://127.0.0.1:443/v2/customers?limit=1"
  done
}
all_served=$(printf '200 %.0s' $(seq 1 16))
[ "$(session_reads)" = "$all_served" ] || fail "the sessions before the reload do not serve: $(session_reads)"
preflight() {
  curl -sk -o /dev/null -w '%{http_code}' -X OPTIONS -H 'Origin: https://shop.example' \
    -H 'Access-Control-Request-Method: POST' "https://127.0.0.1:443/v2/customers"
}
[ "$(preflight)" = 401 ] || fail "a preflight before the origin was allowed answered $(preflight)"
braked() { curl -s "http://127.0.0.1:$metrics_port/metrics" | sed -n 's/^tarvex_login_braked_attempts_total //p'; }
# The sessions of the earlier steps live on beside the 16.
sessions_before=$(curl -s "http://127.0.0.1:$metrics_port/metrics" | sed -n 's/^tarvex_sessions_active //p')
[ "${sessions_before:-0}" -ge 16 ] || fail "the metrics count ${sessions_before:-no} live sessions, not 16 or more"
# A user the tool adds to the store logs in at once, from anywhere (her session ended again).
printf '%s\n' "carol's password" | in_container tarvex-config user add carol >/dev/null 2>&1 ||
  fail "tarvex-config user add carol failed"
carol=$(v2_token carol "carol's password")
[ -n "$carol" ] && [ "$(curl -sk -o /dev/null -w '%{http_code}' -X DELETE -H "Authorization: Bearer $carol" \
  "https://127.0.0.1:443/v2/auth")" = 204 ] || fail "carol, just added, did not log in and out over /v2"
# The new settings: a limit and an origin in tarvexv8.ini; a device, and carol as a user who logs
# in from her handheld's MAC address only (so not over REST), in Tarvex.cfg.
sed -i 's|^;LoginFailureLimit=10$|LoginFailureLimit=1|; s|^;AllowedOrigins=$|AllowedOrigins=https://shop.example|' \
  "$root/etc/tarvexv8/tarvexv8.ini"
grep -q '^LoginFailureLimit=1$' "$root/etc/tarvexv8/tarvexv8.ini" && grep -q '^AllowedOrigins=https://shop.example$' \
  "$root/etc/tarvexv8/tarvexv8.ini" || fail "the settings template has no LoginFailureLimit or AllowedOrigins to set"
site_config '<DEVICES><DEVICE deviceid="HANDHELD-7" active="TRUE"/></DEVICES>' |
  in_container tarvex-config encrypt || fail "tarvex-config encrypt"
in_container tarvex-config user macs carol 00:1A:2B:3C:4D:5E >/dev/null 2>&1 || fail "tarvex-config user macs carol failed"
reloads() { cat "$root"/var/log/tarvexv8/Tarvex_*.log | grep -c 'Reload: done' || true; }
reloads_before=$(reloads)
in_container systemctl reload tarvexv8.service || fail "systemctl reload tarvexv8: $(in_container journalctl -u tarvexv8 --no-pager | tail -n 20)"
# systemd 252's reload returns once the signal is sent; the log says when the server is done.
for _ in $(seq 1 300); do [ "$(reloads)" -gt "$reloads_before" ] && break; sleep 0.1; done
[ "$(reloads)" -gt "$reloads_before" ] || fail "the reload did not end within 30 s"
in_container systemctl is-active --quiet tarvexv8.service || fail "the reload stopped the service"
reload_log=$(cat "$root"/var/log/tarvexv8/Tarvex_*.log | sed -n '/Reload: reading/,$p')
for applied in "Tarvex.cfg USERS: added carol" "Tarvex.cfg DEVICES: added HANDHELD-7" \
  "tarvexv8.ini \[LIMITS\] LoginFailureLimit=1 (was 10)" "tarvexv8.ini \[CORS\] AllowedOrigins=\"https://shop.example\""; do
  grep -q "Reload: applied $applied" <<<"$reload_log" || fail "the reload did not apply $applied: $reload_log"
done
grep -q "need a restart, $sessions_before session(s) kept" <<<"$reload_log" ||
  fail "the reload did not keep the $sessions_before sessions: $reload_log"
[ "$(session_reads)" = "$all_served" ] || fail "the sessions did not serve after the reload: $(session_reads)"
[ "$(preflight)" = 204 ] || fail "the origin the reload allowed got $(preflight) for its preflight"
[ "$(log_in_statuses carol "carol's password")" = "401 401" ] ||
  fail "carol's MAC address was not in force after the reload: $(log_in_statuses carol "carol's password")"
# One failed log-in now brakes its pair: the second is refused without a password check.
braked_before=$(braked)
for _ in 1 2; do
  curl -sk -o /dev/null -X POST "https://127.0.0.1:443/v1/rest/auth" -H 'tvx-auth-username: ghost' \
    -H 'tvx-auth-password: wrong' -H 'tvx-auth-workstation: 1'
done
[ "$(braked)" = $((braked_before + 1)) ] || fail "LoginFailureLimit=1 was not in force after the reload ($(braked) braked)"
# The store's file unreadable for the service: 503 naming the store; readable again: 200.
store_mode=$(stat -c %a "$root/var/lib/tarvexv8/data/rda2.db")
chmod 000 "$root/var/lib/tarvexv8/data/rda2.db"
unreadable=$(health)
chmod "$store_mode" "$root/var/lib/tarvexv8/data/rda2.db"
[ "$unreadable" = 503 ] && grep -q '"store":{"status":"fail"' "$unpacked/health" ||
  fail "/health answered $unreadable for an unreadable store: $(cat "$unpacked/health")"
[ "$(health)" = 200 ] || fail "/health did not answer 200 again: $(cat "$unpacked/health")"
step "systemd: /health 200, 503 while the store file is unreadable; systemctl reload applied a user (carol, added with tarvex-config, now on her MAC address only), a device, LoginFailureLimit and an origin with all $sessions_before sessions kept (16 of them read over /v1 and /v2 after it)"
exposure=$(in_container systemd-analyze security tarvexv8.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
in_container systemctl stop tarvexv8.service
in_container systemctl is-active --quiet tarvexv8.service && fail "systemctl stop left the server running"
check_logs
journal=$(in_container journalctl -u tarvexv8.service --no-pager -o cat)
in_container systemctl poweroff || true
for _ in $(seq 1 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$nspawn_pid" 2>/dev/null && fail "the root's systemd did not power off"
nspawn_pid=""
step "systemd: the unit as systemd $(in_root dpkg-query -W -f '${Version}' systemd) runs it, its whole sandbox: started (Type=notify, \"$status_text\"), TLS on 443, a read, its API description, metrics, an invoice's ECM file taken by the processor it started, a script's mail over STARTTLS, stopped in order; exposure ${exposure:-?} as systemd-analyze rates the running unit; $(grep -c . <<<"$journal") lines in its journal"
echo "package.sh: $deb and $desktop build, check, install, serve, upgrade, remove and purge"
