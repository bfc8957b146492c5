#!/usr/bin/env bash
# Cross-builds both programs, the stand-ins and the tests for 64-bit Windows with mingw-w64
# and runs the tests under wine. Installs what it needs. The libraries built for the target
# (OpenSSL, pugixml, simdjson, GoogleTest) stay cached in build-win/deps between runs;
# `rm -rf build-win` starts from scratch.
#
#   scripts/test-windows.sh [ctest arguments...]
#   OV8_WIN_DEPS_ONLY=1 scripts/test-windows.sh     (only the dependency stage)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-win
deps=$build/deps
prefix=$deps/prefix
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
# Heavy builds yield to whatever else runs on the machine.
nice="nice -n 10"
log() { printf 'test-windows: %s\n' "$*" >&2; }

bash scripts/setup.sh scripts/packages-windows.txt

# Debian's source packages, fetched through a private APT configuration so that the
# machine's own sources (which may have no deb-src lines) stay untouched.
apt_dir=$deps/apt
# The deb-src twins of the Debian 12 archives the machine installs from (its own mirror or
# proxy), or Debian's default addresses when it names none.
source_lines() {
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg lines
  lines=$(apt-cache policy 2>/dev/null |
    sed -nE 's#^ +[0-9]+ ([a-z]+://[^ ]+) (bookworm(-updates|-security)?)/main .*#\1 \2#p' |
    sort -u | sed "s#^#deb-src [signed-by=$keyring] #; s#\$# main#")
  if [ -z "$lines" ]; then
    lines="deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  fi
  printf '%s\n' "$lines"
}
setup_private_apt() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
  source_lines >"$apt_dir/sources.list"
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "root";
EOF
  if [ ! -e "$apt_dir/updated" ]; then
    log "reading Debian's source indexes"
    APT_CONFIG=$apt_dir/apt.conf apt-get update -qq
    touch "$apt_dir/updated"
  fi
}

# Unpacks the newest source version that the archive serves into $deps/src/NAME-VERSION and
# prints that folder. An index may name a version its pool does not serve yet: older ones
# are tried then.
fetch_source() {
  local name=$1 dest=$deps/src/$1
  if [ -e "$dest/done" ]; then echo "$dest/$(cat "$dest/done")"; return; fi
  setup_private_apt
  rm -rf "$dest" && mkdir -p "$dest"
  local versions v
  versions=$(APT_CONFIG=$apt_dir/apt.conf apt-cache showsrc "$name" |
    sed -n 's/^Version: //p' | sort -u -r -V)
  for v in $versions; do
    if (cd "$dest" && APT_CONFIG=$apt_dir/apt.conf apt-get source -qq --only-source "$name=$v" >>"$deps/src/fetch.log" 2>&1); then
      local dir
      dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n1)
      echo "${dir##*/}" >"$dest/done"
      echo "$dir"
      return
    fi
    log "source $name $v not served; trying an older one"
    rm -rf "${dest:?}"/*
  done
  log "no source of $name could be fetched"
  return 1
}

build_openssl() {
  [ -e "$prefix/lib/libssl.a" ] && [ -e "$deps/openssl.done" ] && return
  local src
  src=$(fetch_source openssl)
  log "building OpenSSL for the target (several minutes)"
  rm -rf "$deps/openssl-build" && cp -a "$src" "$deps/openssl-build"
  # Its compiler warnings about Windows socket types are OpenSSL's own; they go to a log.
  if ! (
    cd "$deps/openssl-build"
    $nice ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
      --libdir=lib no-shared no-tests no-module no-engine no-legacy
    $nice make -s -j"$jobs" build_libs
    make -s install_dev
  ) >"$deps/openssl.log" 2>&1; then
    tail -n 40 "$deps/openssl.log" >&2
    log "OpenSSL did not build; the whole log is $deps/openssl.log"
    exit 1
  fi
  rm -rf "$deps/openssl-build"
  touch "$deps/openssl.done"
}

# pugixml and simdjson ship their single .cpp only in the source packages.
cxx=x86_64-w64-mingw32-g++-posix
launcher=$(command -v ccache || true)
build_one_unit_library() {
  local name=$1 unit=$2; shift 2
  [ -e "$prefix/lib/lib$name.a" ] && return
  log "building $name for the target"
  mkdir -p "$prefix/lib" "$deps/obj"
  $nice $launcher $cxx -std=c++20 -O2 -DNDEBUG -Wa,-muse-unaligned-vector-move "$@" \
    -c "$unit" -o "$deps/obj/$name.o"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/lib$name.a" "$deps/obj/$name.o"
}

build_pugixml() {
  local src
  src=$(fetch_source pugixml)
  mkdir -p "$prefix/include"
  cp "$src/src/pugixml.hpp" "$src/src/pugiconfig.hpp" "$prefix/include/"
  build_one_unit_library pugixml "$src/src/pugixml.cpp" -I"$src/src"
}

build_simdjson() {
  local src
  src=$(fetch_source simdjson)
  mkdir -p "$prefix/include"
  cp "$src/singleheader/simdjson.h" "$prefix/include/"
  build_one_unit_library simdjson "$src/singleheader/simdjson.cpp" -I"$src/singleheader"
}

build_googletest() {
  [ -e "$prefix/lib/libgtest.a" ] && return
  log "building GoogleTest for the target"
  rm -rf "$deps/googletest-build"
  $nice cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_CXX_FLAGS="-Wa,-muse-unaligned-vector-move" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  $nice cmake --build "$deps/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$deps/googletest-build" >/dev/null
  rm -rf "$deps/googletest-build"
}

# Boost (Asio, Beast) and fmt are header-only for the target; the compiler sees only these
# two folders of the host's headers.
link_host_headers() {
  mkdir -p "$prefix/host-include"
  ln -sfn /usr/include/boost "$prefix/host-include/boost"
  ln -sfn /usr/include/fmt "$prefix/host-include/fmt"
}

start=$(date +%s)
mkdir -p "$deps"
build_openssl
build_pugixml
build_simdjson
build_googletest
link_host_headers
log "dependencies ready after $(( $(date +%s) - start )) s"
[ "${OV8_WIN_DEPS_ONLY:-0}" = 1 ] && exit 0

# One wine prefix for the build. Wine starts its own services (services.exe, explorer.exe,
# ...) with the first program of a prefix and ends them after the last; started by a test,
# they would inherit its output pipe and keep ctest waiting for its end. So one idle program
# (cmd.exe reading a pipe that stays open) keeps them running, started here without output,
# until the script ends.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# Nothing in a test may probe an address other than loopback; a service started by wine's
# service control manager takes its environment from the prefix's registry.
export OV8_LOCAL_IPV4=${OV8_LOCAL_IPV4:-127.0.0.1}
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  log "creating the wine prefix"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
    /v OV8_LOCAL_IPV4 /d "$OV8_LOCAL_IPV4" /f >/dev/null 2>&1
  wineserver -w
fi
# The manager's window tests (and its picture) need a display: a virtual X server for the
# run, started before wine's own programs so that they all see it.
display_file=$build/xvfb-display
rm -f "$display_file"
Xvfb -displayfd 7 -screen 0 800x600x24 -dpi 96 -nolisten tcp 7>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { log "the virtual X server did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$display_file")
keeper=$build/wine-keeper
rm -f "$keeper" && mkfifo "$keeper"
wine cmd.exe <"$keeper" >/dev/null 2>&1 &
exec 9>"$keeper"
stop_wine() {
  exec 9>&-
  wineserver -k 2>/dev/null || true
  rm -f "$keeper"
  kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_wine EXIT
wine cmd.exe /c exit >/dev/null 2>&1
start=$(date +%s)
cmake --preset windows >/dev/null
$nice cmake --build --preset windows -j "$jobs"
log "cross build took $(( $(date +%s) - start )) s"
start=$(date +%s)
ctest --preset windows -j "$jobs" "$@"
log "tests under wine took $(( $(date +%s) - start )) s"
