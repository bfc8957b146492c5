#!/usr/bin/env bash
# Builds the release programs and the Debian package build/deb/ov8-zantelo_<version>_<arch>.deb
# (version major.minor.release.build), then checks it with lintian: an error fails the script,
# warnings are shown.
#
#   scripts/package.sh [--no-lintian]
#
# OV8_BUILD_NUMBER=N sets the build number (default: the commit count, as in every build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=$PWD/build/deb
src=$out/src

base=$(sed -n 's/^project([A-Za-z0-9]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build=${OV8_BUILD_NUMBER:-$(git rev-list --count HEAD 2>/dev/null || echo 1)}
version=$base.$build
arch=$(dpkg --print-architecture)
deb=$out/ov8-zantelo_${version}_${arch}.deb

# The package is built from a copy of the sources; the copy's build folder (obj) stays for
# the next run, so a second package rebuilds little.
mkdir -p "$src"
find "$src" -mindepth 1 -maxdepth 1 ! -name obj -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
# The first entry names the version of its change ($base, or $base.BUILD for a change the
# maintainer scripts or NEWS.Debian look for). A later build gets an entry of its own, so that
# the entries keep their versions; an earlier or a bare one is stamped with this build.
changelog=$src/debian/changelog
top=$(dpkg-parsechangelog -l "$changelog" -S Version)
case $top in
  "$base" | "$base".*) ;;
  *) echo "package.sh: debian/changelog does not start with version $base" >&2; exit 1 ;;
esac
if [ "$top" = "$base" ] || dpkg --compare-versions "$version" lt "$top"; then
  sed -i "1s/^ov8-zantelo ([^)]*)/ov8-zantelo ($version)/" "$changelog"
elif [ "$top" != "$version" ]; then
  { printf 'ov8-zantelo (%s) %s; urgency=medium\n\n  * Build %s of the sources.\n\n' \
      "$version" "$(dpkg-parsechangelog -l "$changelog" -S Distribution)" "$build"
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" "$(date -R)"
    cat "$changelog"; } >"$changelog.new"
  mv "$changelog.new" "$changelog"
fi
head -n1 "$changelog" | grep -qF "($version)" ||
  { echo "package.sh: debian/changelog does not start with version $version" >&2; exit 1; }

# One package at a time in build/deb, so that "apt install ./build/deb/ov8-zantelo_*.deb" names it.
rm -f "$out"/ov8-zantelo*_*.deb "$out"/ov8-zantelo_*.buildinfo "$out"/ov8-zantelo_*.changes
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" \
  dpkg-buildpackage --build=binary --no-sign --no-pre-clean)
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }

if [ "${1:-}" != --no-lintian ]; then
  echo "--- lintian $deb"
  lintian --fail-on error --display-info "$deb"
fi
echo "package: $deb"
