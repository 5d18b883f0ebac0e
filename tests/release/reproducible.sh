#!/usr/bin/env bash
# The release built afresh from a copy of the source tree at another path,
# later than the suite's own cross build: its zip and every binary in it must
# be byte for byte those of the same zip packaged from the suite's cross
# build (a build made with tests, ccache and all, in another folder), and no
# PE header may carry a time. The fresh build's dist/ stays for release_test.
# Usage: reproducible.sh SOURCE_ROOT WORK_DIR CROSS_BUILD_DIR
set -euo pipefail
src=$1
work=$2
suiteBuild=$3
objdump=${GPIO_OBJDUMP:-i686-w64-mingw32-objdump}
for f in plugin/GpioVoxmira.dll tools/plugin-host/plugin-host.exe tools/iosim/iosim.exe; do
  [ -f "$suiteBuild/$f" ] || { echo "FAIL: the cross build has no $f"; exit 1; }
done
rm -rf "$work"
fresh=$work/a
suite=$work/second/suite-build
# The commit's time, as package.sh takes it in a checkout; the copy has no .git.
epoch=$(git -C "$src" log -1 --format=%ct)
mkdir -p "$fresh" "$suite"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
   tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$fresh"

package() {  # folder, more environment...
  local dir=$1
  shift
  env SOURCE_DATE_EPOCH="$epoch" BUILD_DIR="$dir/build" GPIO_DIST_DIR="$dir/dist" GPIO_JOBS=3 \
    "$@" "$fresh/scripts/package.sh" >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
}
package "$fresh" || { echo "FAIL: the fresh package build failed"; exit 1; }
package "$suite" GPIO_PACKAGE_FROM="$suiteBuild" ||
  { echo "FAIL: packaging the suite's build failed"; exit 1; }

hashes() {  # folder: the zip's hash and each shipped file's
  (cd "$1/dist" && sha256sum ./*.zip)
  (cd "$1/build/package/stage" && sha256sum ./*)
}
hashes "$fresh" >"$work/a.sha256"
hashes "$suite" >"$work/b.sha256"
echo "fresh build:"; cat "$work/a.sha256"
if ! diff "$work/a.sha256" "$work/b.sha256"; then
  echo "FAIL: the fresh build and the suite's build differ (above)"
  exit 1
fi
# The PE header's and the export directory's time stamps.
for binary in "$fresh"/build/package/stage/*.{dll,exe}; do
  stamps=$("$objdump" -p "$binary" | grep '^Time/Date')
  [ -n "$stamps" ] || { echo "FAIL: no time stamp found in $binary"; exit 1; }
  if grep -vE 'Thu Jan  1 00:00:00 1970$|stamp[[:space:]]+0$' <<<"$stamps"; then
    echo "FAIL: $(basename "$binary") carries a link time (above)"
    exit 1
  fi
done
echo "OK: the fresh build and the suite's build are byte-identical"
