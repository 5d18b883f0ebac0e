#!/usr/bin/env bash
# Two release builds of one source tree, copied to two folders with different
# paths, the second started later: the zips and every binary in them must be
# byte for byte the same, and no PE header may carry a time. The first
# build's dist/ stays for release_test.
# Usage: reproducible.sh SOURCE_ROOT WORK_DIR
set -euo pipefail
src=$1
work=$2
objdump=${GPIO_OBJDUMP:-i686-w64-mingw32-objdump}
rm -rf "$work"
copies=("$work/a" "$work/second/copy-b")
# The commit's time, as package.sh takes it in a checkout; the copies have no .git.
epoch=$(git -C "$src" log -1 --format=%ct)
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$copy"
done

build() {  # copy
  SOURCE_DATE_EPOCH=$epoch BUILD_DIR=$1/build GPIO_DIST_DIR=$1/dist GPIO_JOBS=3 \
    "$1/scripts/package.sh" >"$1.log" 2>&1 || { cat "$1.log"; return 1; }
}
build "${copies[0]}" &
first=$!
sleep 2  # so that the two builds do not stamp the same second
build "${copies[1]}" &
second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ] || { echo "FAIL: a package build failed"; exit 1; }

hashes() {  # copy: the zip's hash and each shipped file's
  (cd "$1/dist" && sha256sum ./*.zip)
  (cd "$1/build/package/stage" && sha256sum ./*)
}
hashes "${copies[0]}" >"$work/a.sha256"
hashes "${copies[1]}" >"$work/b.sha256"
echo "first build:"; cat "$work/a.sha256"
if ! diff "$work/a.sha256" "$work/b.sha256"; then
  echo "FAIL: the two builds differ (above)"
  exit 1
fi
# The PE header's and the export directory's time stamps.
for binary in "${copies[0]}"/build/package/stage/*.{dll,exe}; do
  stamps=$("$objdump" -p "$binary" | grep '^Time/Date')
  [ -n "$stamps" ] || { echo "FAIL: no time stamp found in $binary"; exit 1; }
  if grep -vE 'Thu Jan  1 00:00:00 1970$|stamp[[:space:]]+0$' <<<"$stamps"; then
    echo "FAIL: $(basename "$binary") carries a link time (above)"
    exit 1
  fi
done
echo "OK: both builds byte-identical"
