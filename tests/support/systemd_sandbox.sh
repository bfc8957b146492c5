#!/bin/bash
# Boots a real systemd as PID 1 of private namespaces, so that the service tests run against
# the real service manager on a machine that was not booted with systemd.
#
# The instance's root is an overlay: the host's "/" below, a scratch folder above, so host
# files are visible and everything the instance writes stays in STATE_DIR. It has its own
# pid, mount, uts, ipc, cgroup and network namespaces (only loopback), a private /dev and
# /run, read-only /sys and /proc/sys, and a fresh cgroup2 tree under the host's
# /sys/fs/cgroup/unified.
#
# Commands:
#   check                             exit 0 when a sandbox can run here, else print why, exit 1
#   boot STATE_DIR OWNER_PID [DIR...] boot; DIRs are host folders bind-mounted at the same
#                                     path inside (files written after boot show through
#                                     them, not through the overlay). If OWNER_PID ends, the
#                                     instance is killed and STATE_DIR removed. Prints the host
#                                     pid of the instance's PID 1.
#   exec STATE_DIR CMD...             run CMD inside the instance (all its namespaces)
#   bus STATE_DIR                     print the instance's system bus address, usable from the
#                                     host (DBUS_SYSTEM_BUS_ADDRESS)
#   shutdown STATE_DIR                power off (bounded), kill what is left, remove STATE_DIR
#
# Needs root with CAP_SYS_ADMIN, util-linux (unshare, nsenter, script), systemd and dbus, and a
# cgroup2 hierarchy at /sys/fs/cgroup/unified. Every wait is bounded.
set -u

readonly BOOT_TARGET=ov8-sandbox.target

fail() {
  echo "systemd_sandbox: $*" >&2
  exit 1
}

cmd_check() {
  [ "$(id -u)" = 0 ] || { echo "needs root"; return 1; }
  local eff
  eff=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
  # CAP_SYS_ADMIN is capability 21.
  (( (16#$eff >> 21) & 1 )) || { echo "needs CAP_SYS_ADMIN"; return 1; }
  local tool
  for tool in unshare nsenter script setsid timeout; do
    command -v "$tool" >/dev/null || { echo "needs $tool (util-linux)"; return 1; }
  done
  [ -x /lib/systemd/systemd ] || { echo "needs systemd (/lib/systemd/systemd)"; return 1; }
  command -v dbus-daemon >/dev/null || command -v dbus-broker >/dev/null ||
    { echo "needs a D-Bus daemon"; return 1; }
  [ -d /sys/fs/cgroup/unified ] && [ -w /sys/fs/cgroup/unified ] ||
    { echo "needs a writable cgroup2 hierarchy at /sys/fs/cgroup/unified"; return 1; }
  return 0
}

# The script that becomes PID 1 of the new namespaces: it builds the private root, then
# replaces itself with systemd.
write_inner() {
  cat > "$1/inner.sh" <<'INNER'
#!/bin/bash
set -e
STATE=$1; CONSOLE=$2; R=$STATE/root
mount --make-rprivate /
mount -t overlay overlay -o lowerdir=/,upperdir=$STATE/upper,workdir=$STATE/work $R
while IFS= read -r dir; do
  [ -n "$dir" ] || continue
  mkdir -p "$R$dir"; mount --bind "$dir" "$R$dir"
done < "$STATE/binds"
mount -t proc -o nosuid,nodev,noexec proc $R/proc
mount --bind $R/proc/sys $R/proc/sys; mount -o remount,bind,ro $R/proc/sys
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs $R/sys
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 $R/sys/fs/cgroup
mount -t tmpfs -o mode=755,nosuid,size=4m tmpfs $R/dev
for d in null zero full random urandom tty; do touch $R/dev/$d; mount --bind /dev/$d $R/dev/$d; done
mkdir -p $R/dev/pts $R/dev/shm $R/dev/mqueue
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts $R/dev/pts
ln -s pts/ptmx $R/dev/ptmx
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs $R/dev/shm
ln -s /proc/self/fd $R/dev/fd
ln -s /proc/self/fd/0 $R/dev/stdin; ln -s /proc/self/fd/1 $R/dev/stdout; ln -s /proc/self/fd/2 $R/dev/stderr
touch $R/dev/console; mount --bind "${CONSOLE:-/dev/null}" $R/dev/console
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs $R/run
# Nothing that the host has enabled starts in here; no SysV scripts either.
U=$R/etc/systemd/system
mkdir -p $R/etc/systemd/system-generators
ln -sf /dev/null $R/etc/systemd/system-generators/systemd-sysv-generator
for unit in postgresql.service nginx.service systemd-timesyncd.service getty@tty1.service \
    console-getty.service apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer \
    e2scrub_all.timer e2scrub_reap.service fstrim.timer man-db.timer systemd-pstore.service \
    systemd-modules-load.service kmod-static-nodes.service systemd-sysctl.service \
    systemd-binfmt.service proc-sys-fs-binfmt_misc.automount systemd-firstboot.service \
    systemd-repart.service systemd-random-seed.service; do
  ln -sf /dev/null $U/$unit
done
cat > $U/ov8-sandbox.target <<'TARGET'
[Unit]
Description=Minimal boot target of the service test sandbox
Requires=basic.target
After=basic.target
AllowIsolate=yes
TARGET
# Debian's tmp.conf empties /tmp at boot, which would hide the host's /tmp inside.
mkdir -p $R/etc/tmpfiles.d; ln -sf /dev/null $R/etc/tmpfiles.d/tmp.conf
rm -f $R/etc/machine-id; : > $R/etc/machine-id
echo ov8-sandbox > $R/etc/hostname
cd $R; mkdir -p .oldroot; pivot_root . .oldroot; umount -l /.oldroot; rmdir /.oldroot || true
exec env -i container=ov8-sandbox PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  /lib/systemd/systemd --log-target=console --log-level=info --show-status=no \
  --unit=ov8-sandbox.target
INNER
  chmod +x "$1/inner.sh"
}

# Kills the namespace (SIGKILL to unshare takes PID 1 and everything below it along) and
# removes the cgroup and the state folder.
destroy() {
  local state=$1 unshare pid1 i
  unshare=$(cat "$state/unshare.pid" 2>/dev/null || true)
  pid1=$(cat "$state/pid1" 2>/dev/null || true)
  [ -n "$unshare" ] && kill -KILL "$unshare" 2>/dev/null
  for i in $(seq 1 100); do
    { [ -n "$pid1" ] && [ -d "/proc/$pid1" ]; } || break
    sleep 0.05
  done
  local cg
  cg=$(cat "$state/cgroup" 2>/dev/null || true)
  [ -n "$cg" ] && [ -d "$cg" ] && find "$cg" -depth -type d -exec rmdir {} \; 2>/dev/null
  rm -rf "$state"
}

cmd_boot() {
  local state=$1 owner=$2 self
  self=$(readlink -f "$0")
  shift 2
  local reason
  reason=$(cmd_check) || fail "$reason"
  mkdir -p "$state"/root "$state"/upper "$state"/work || fail "cannot make $state"
  printf '%s\n' "$@" > "$state/binds"
  local cg=/sys/fs/cgroup/unified/ov8-sandbox-$$-$RANDOM
  mkdir -p "$cg" || fail "cannot make cgroup $cg"
  echo "$cg" > "$state/cgroup"
  write_inner "$state"
  trap 'destroy "$state"; exit 1' INT TERM HUP
  # `script` gives PID 1 a pty as its console; what systemd prints lands in console.log.
  setsid script -qfec "bash -c 'echo \$\$ > $state/unshare.pid; echo \$\$ > $cg/cgroup.procs; \
exec unshare --pid --fork --mount --uts --ipc --cgroup --net --kill-child $state/inner.sh $state \$(tty)'" \
    "$state/console.log" </dev/null >/dev/null 2>&1 &
  # Whatever happens to the test, the instance does not outlive it.
  setsid bash -c "while kill -0 $owner 2>/dev/null && [ -d '$state' ]; do sleep 0.5; done; \
[ -d '$state' ] && bash '$self' kill '$state'" </dev/null >/dev/null 2>&1 &
  local i unshare="" pid1=""
  for i in $(seq 1 300); do
    if [ -s "$state/unshare.pid" ]; then
      unshare=$(cat "$state/unshare.pid")
      pid1=$(awk '{print $1}' "/proc/$unshare/task/$unshare/children" 2>/dev/null)
      [ -n "$pid1" ] && [ -S "/proc/$pid1/root/run/systemd/private" ] && break
    fi
    sleep 0.05
  done
  [ -n "$pid1" ] && echo "$pid1" > "$state/pid1"
  if [ -z "$pid1" ] || [ ! -S "/proc/$pid1/root/run/systemd/private" ]; then
    tail -n 30 "$state/console.log" >&2 2>/dev/null
    destroy "$state"
    fail "systemd did not come up"
  fi
  local st
  st=$(timeout 30 nsenter -t "$pid1" -a systemctl is-system-running --wait 2>/dev/null)
  case "$st" in
    running | degraded) ;;
    *)
      tail -n 30 "$state/console.log" >&2 2>/dev/null
      destroy "$state"
      fail "systemd did not finish booting (state: ${st:-none})"
      ;;
  esac
  for i in $(seq 1 100); do
    [ -S "/proc/$pid1/root/run/dbus/system_bus_socket" ] && break
    sleep 0.05
  done
  [ -S "/proc/$pid1/root/run/dbus/system_bus_socket" ] || { destroy "$state"; fail "no system bus"; }
  trap - INT TERM HUP
  echo "$pid1"
}

pid1_of() { cat "$1/pid1" 2>/dev/null || fail "no instance in $1"; }

cmd_shutdown() {
  local state=$1 pid1 unshare i
  [ -d "$state" ] || return 0
  pid1=$(cat "$state/pid1" 2>/dev/null || true)
  unshare=$(cat "$state/unshare.pid" 2>/dev/null || true)
  if [ -n "$pid1" ]; then
    timeout 10 nsenter -t "$pid1" -a systemctl poweroff >/dev/null 2>&1 || true
    for i in $(seq 1 200); do
      { [ -n "$unshare" ] && kill -0 "$unshare" 2>/dev/null; } || break
      sleep 0.05
    done
  fi
  destroy "$state"
}

case "${1:-}" in
  check) cmd_check ;;
  boot)
    [ $# -ge 3 ] || fail "usage: $0 boot STATE_DIR OWNER_PID [DIR...]"
    shift; cmd_boot "$@" ;;
  exec)
    [ $# -ge 3 ] || fail "usage: $0 exec STATE_DIR CMD..."
    pid1=$(pid1_of "$2"); shift 2
    exec nsenter -t "$pid1" -a "$@" ;;
  bus)
    [ $# -eq 2 ] || fail "usage: $0 bus STATE_DIR"
    echo "unix:path=/proc/$(pid1_of "$2")/root/run/dbus/system_bus_socket" ;;
  shutdown)
    [ $# -eq 2 ] || fail "usage: $0 shutdown STATE_DIR"
    cmd_shutdown "$2" ;;
  kill)
    [ $# -eq 2 ] || fail "usage: $0 kill STATE_DIR"
    destroy "$2" ;;
  *) fail "usage: $0 check|boot|exec|bus|shutdown|kill ..." ;;
esac
