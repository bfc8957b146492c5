#!/usr/bin/env bash
# The Debian package installed, upgraded, removed and purged like any Debian service, against a
# real systemd booted in the project's sandbox (tests/support/systemd_sandbox.sh): dpkg and apt
# run inside it, on an overlay of the host's root, so the host's own system is never touched.
# The library server is played by the stand-in on the sandbox's loopback, at its default port.
#
#   tests/package/package_test.sh [LIBRARY_STANDIN]     (default build/bin/library_standin)
#
# It builds the package twice with scripts/package.sh (lintian included): build numbers N and
# N+1, for the upgrade, where N+1 is the first build whose upgrade turns ServerOnly on (the
# postinst's SERVER_ONLY_SINCE). Links the service's account plants in its folders must not
# lead root's maintainer scripts anywhere. Without root or the sandbox's needs the sandbox part
# prints "SKIPPED: reason". Every wait is bounded.
set -uo pipefail
cd "$(dirname "$0")/../.."
sandbox=$PWD/tests/support/systemd_sandbox.sh
standin=$(readlink -f "${1:-build/bin/library_standin}")
[ -x "$standin" ] || { echo "package test: no library stand-in at $standin" >&2; exit 2; }

# package.sh keeps one package in build/deb; the older one waits here for the upgrade.
build_package() {
  OV8_BUILD_NUMBER=$1 bash scripts/package.sh ${3:-} 2>&1 | tee "$2" | sed -n 's/^package: //p'
}
since=$(sed -n 's/^SERVER_ONLY_SINCE=//p' debian/ov8-zantelo.postinst)
first=$((${since##*.} - 1))
keep=$PWD/build/package-test
rm -rf "$keep" && mkdir -p "$keep"
# lintian checks the second package only: both come from the same sources.
old=$(build_package "$first" "$keep/package-1.log" --no-lintian) && [ -f "$old" ] ||
  { cat "$keep/package-1.log"; echo "package test: the first package failed" >&2; exit 1; }
cp "$old" "$keep/" && old=$keep/$(basename "$old")
new=$(build_package "$((first + 1))" "$keep/package-2.log") && [ -f "$new" ] ||
  { cat "$keep/package-2.log"; echo "package test: the second package failed" >&2; exit 1; }
echo "package test: two packages built in ${SECONDS}s"
sed -n '/^--- lintian/,/^package: /p' "$keep/package-2.log"

if ! why=$(bash "$sandbox" check); then
  echo "package test SKIPPED: $why"
  exit 0
fi

unit=OV8_ZTWLAPIservice.service
account=ov8zantelo
base=/var/opt/Orvanta/v8
addin=$base/Server/OV8_Addin.ini
old_build=$(dpkg-deb -f "$old" Version); old_build=${old_build##*.}
new_build=$(dpkg-deb -f "$new" Version); new_build=${new_build##*.}

state=$(mktemp -d /tmp/ov8-package-test.XXXXXX)
passed=0 failed=0
standin_pid=
finish() {
  # The stand-in's nsenter stays outside the sandbox, and left alone it outlives it, stopped,
  # with the stand-in unreaped.
  if [ -n "$standin_pid" ]; then
    kill -KILL "$standin_pid" 2>/dev/null
    wait "$standin_pid" 2>/dev/null
  fi
  bash "$sandbox" shutdown "$state" >/dev/null 2>&1
  echo "package test: $passed passed, $failed failed (${SECONDS}s in all)"
  echo "$passed passed, $failed failed"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Commands inside run with a clean environment, as an administrator's would.
inside() {
  bash "$sandbox" exec "$state" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# check NAME COMMAND...: the command's success is the check's.
check() {
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAILED: $name"; return 1
  fi
}
# equals EXPECTED COMMAND...: the command prints EXPECTED (one line).
equals() {
  local expected=$1 got; shift
  got=$("$@" 2>&1)
  [ "$got" = "$expected" ] || { echo "  expected \"$expected\", got \"$got\"" >&2; return 1; }
}
# await SECONDS COMMAND...: runs the command once a second until it succeeds.
await() {
  local seconds=$1 i; shift
  for ((i = 0; i < seconds; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 1; done
  "$@"
}
show() { inside systemctl show -P "$1" "$unit"; }
apt_do() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get "$@" -y -q --no-install-recommends \
    >>"$state/apt.log" 2>&1 || { tail -n 30 "$state/apt.log" >&2; return 1; }
}
engines() { inside curl -fsS --max-time 10 http://127.0.0.1:16001/control/engines; }
registered() { engines | grep -q "name=Package Test Library"; }
as_account() { inside runuser -u "$account" -- "$@"; }
# The settings file's bytes as a checksum; with a sed script, as that script would leave them.
settings_sum() { inside sed -e "${1:-}" "$addin" | md5sum; }
server_only() { inside sed -n 's/^ServerOnly=\([^\r]*\)\r\?$/\1/p' "$addin"; }
engine_log() { inside cat "$base/Log/OV8_Zantelo.log"; }
log_has() { engine_log | grep -qF "$1"; }
fail_dump() {
  echo "--- journal" >&2; inside journalctl -u "$unit" --no-pager -n 40 >&2
  echo "--- engine log" >&2; engine_log | tail -n 40 >&2
}

bash "$sandbox" boot "$state" $$ >/dev/null || { failed=1; exit 1; }
# A container's policy-rc.d (exit 101) would keep services from starting on installation; a
# real system has none. Removed in the overlay only.
inside rm -f /usr/sbin/policy-rc.d

# The library server, inside the sandbox (its own network: only loopback) at its usual port.
bash "$sandbox" exec "$state" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  "$standin" --address 127.0.0.1 --port 16001 --keep-running >"$state/standin.out" 2>&1 &
standin_pid=$!
check "library stand-in listens" await 30 grep -q '^listening on ' "$state/standin.out"

# An administrator has prepared the settings before installing (as root, readable by all).
inside sh -c "mkdir -p $base/Server && umask 022 && printf '[OV8_ZTWLAPIservice]\r\nName=Package Test Library\r\nAPIkey=package-test-key\r\n' > $addin"
has_settings() {
  inside grep -q "^Name=Package Test Library" "$addin" &&
    inside grep -q "^APIkey=package-test-key" "$addin"
}

echo "--- install $(basename "$old")"
check "apt installs the package" apt_do install "$old"
check "the unit is enabled" equals enabled inside systemctl is-enabled "$unit"
check "the service is running" await 60 equals active show ActiveState
check "it runs as the package's account" equals "$account" show User
check "the account is a system account" \
  inside sh -c "[ \$(id -u $account) -lt 1000 ] && getent passwd $account | grep -q ':/usr/sbin/nologin$'"
check "the data folder is the account's" equals "$account" inside stat -c %U "$base"
check "the administrator's settings were kept" has_settings
check "the key file is readable only by the account and root" \
  equals "600 $account" inside stat -c '%a %U' "$addin"
check "other users cannot read the key" \
  inside sh -c "! runuser -u nobody -- cat $addin >/dev/null 2>&1"
check "the engine registers with the library server" await 90 registered || fail_dump
check "the engine's programs are installed" inside test -x /usr/sbin/OV8_Zantelo -a -x /usr/bin/OV8_ZanteloAPImgr
check "man pages are installed" inside test -f /usr/share/man/man8/OV8_Zantelo.8.gz -a -f /usr/share/man/man1/OV8_ZanteloAPImgr.1.gz
pid_before=$(show MainPID)
# The engine has written the defaults of the keys it reads; from here the file stays as it is.
# The older builds wrote ServerOnly=0 as their default; so does the account here.
as_account sed -i -e '/^ServerOnly=/d' \
  -e 's/^\[OV8_ZTWLAPIservice\]\r$/&\nServerOnly=0\r/' "$addin"
check "the older build's settings say ServerOnly=0" equals 0 server_only
settings=$(settings_sum 's/^ServerOnly=0\r$/ServerOnly=1\r/')

echo "--- upgrade to $(basename "$new")"
inside curl -fsS --max-time 10 http://127.0.0.1:16001/control/reset >/dev/null
check "apt upgrades the package" apt_do install "$new"
check "the service runs again" await 60 equals active show ActiveState
pid_after=$(show MainPID)
check "the service was restarted" test "$pid_after" != "$pid_before" -a "$pid_after" != 0
check "the running engine is the new program" \
  equals /usr/sbin/OV8_Zantelo inside readlink "/proc/$pid_after/exe"
check "still enabled" equals enabled inside systemctl is-enabled "$unit"
check "the upgrade turned ServerOnly on" equals 1 server_only
check "the settings were kept otherwise, byte for byte" equals "$settings" settings_sum
check "the upgrade said so" grep -qF "ServerOnly=1 set in $addin" "$state/apt.log"
check "the engine's log says so" log_has "Upgrade: ServerOnly=1 set in $addin"
check "the key file kept its owner and mode" equals "600 $account" inside stat -c '%a %U' "$addin"
check "the new engine registers again" await 90 registered || fail_dump
status=$(as_account /usr/sbin/OV8_Zantelo /STATUS /Q 2>&1)
check "/STATUS shows the new build" grep -q "^OV8_Zantelo .* \[$new_build\] " <<<"$status"
check "/STATUS reaches the running service" \
  grep -qF "ProcessId: \$$(printf '%X' "$pid_after")" <<<"$status"
check "the log kept the old engine's lines" log_has "[$old_build]"
[ "$failed" -eq 0 ] || echo "$status"

# A link the account puts in its folders leads root's maintainer scripts nowhere: neither a
# root-owned file outside nor a file root would create at a dangling link's target changes.
echo "--- reinstall over links the account planted"
planted_log=/etc/planted-log planted_settings=/etc/planted-settings
inside sh -c "umask 022 && echo root\'s own > $planted_log"
target_state() { inside sh -c "stat -c '%U %G %a' $planted_log && md5sum < $planted_log"; }
before=$(target_state)
as_account sed -i 's/^ServerOnly=1\r$/ServerOnly=0\r/' "$addin"
settings=$(settings_sum)
as_account sh -c "cd $base/Log && mv OV8_Zantelo.log saved.log && ln -s $planted_log OV8_Zantelo.log"
check "apt reinstalls the package" apt_do install --reinstall "$new"
check "the log's link target kept its owner, mode and bytes" equals "$before" target_state
check "an explicit ServerOnly=0 survives a reinstall" equals 0 server_only
as_account sh -c "cd $base/Log && rm -f OV8_Zantelo.log && mv saved.log OV8_Zantelo.log"
# The engine, running as the account, would itself write its settings in place of its own
# link (a tick reads them) before the postinst looks: stopped, the postinst alone meets the link.
inside systemctl stop "$unit"
as_account sh -c "cd $base/Server && mv OV8_Addin.ini saved.ini && ln -s $planted_settings OV8_Addin.ini"
check "apt reinstalls the package over a dangling link" apt_do install --reinstall "$new"
check "no file was made at the dangling link's target" \
  inside sh -c "[ ! -e $planted_settings ] && [ ! -L $planted_settings ]"
check "the postinst said it left the settings alone" \
  grep -qF "$addin is not a plain file of $account" "$state/apt.log"
check "no set-user or set-group file appeared" \
  equals "" inside find "$base" "$planted_log" -xdev -perm /6000
as_account sh -c "cd $base/Server && rm -f OV8_Addin.ini && mv saved.ini OV8_Addin.ini"
check "the settings are back" equals "$settings" settings_sum
check "the key file is the account's" equals "600 $account" inside stat -c '%a %U' "$addin"
inside rm -f "$planted_log" "$planted_settings"

echo "--- remove"
check "apt removes the package" apt_do remove ov8-zantelo
check "the service is gone" equals inactive show ActiveState
check "no engine process is left" inside sh -c "! pgrep -u $account"
check "the programs are gone" inside test ! -e /usr/sbin/OV8_Zantelo -a ! -e /usr/bin/OV8_ZanteloAPImgr
check "the settings were kept" equals "$settings" settings_sum
check "the log was kept" inside test -s "$base/Log/OV8_Zantelo.log"

echo "--- purge"
check "apt purges the package" apt_do purge ov8-zantelo
check "dpkg knows nothing of it" inside sh -c "! dpkg -s ov8-zantelo >/dev/null 2>&1"
check "the account is gone" inside sh -c "! getent passwd $account && ! getent group $account"
check "the data folder is gone" inside test ! -e /var/opt/Orvanta
# Everything the sandbox wrote lies in the overlay's upper layer: nothing of the package may.
leftovers=$(find "$state/upper" \( -name '*OV8_*' -o -iname '*zantelo*' -o -name Orvanta \) \
  -print 2>/dev/null)
check "nothing of the package is left" test -z "$leftovers"
[ -z "$leftovers" ] || echo "$leftovers"
[ "$failed" -eq 0 ]
