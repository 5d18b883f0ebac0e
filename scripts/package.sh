#!/usr/bin/env bash
# Builds the release in a fresh build folder and writes
#   dist/GpioVoxmira-<version>-win32.zip   the DLL, the two tools, the example
#                                          settings file, README.txt, CHANGELOG.txt
#   dist/SHA256SUMS
# The same commit gives the same bytes wherever and whenever it is built: the
# binaries carry no time or path, and the zip's entries are sorted, stamped
# with the commit's time and have no extra fields.
# BUILD_DIR moves the build tree (the release builds in $BUILD_DIR/package),
# GPIO_DIST_DIR the output folder, GPIO_JOBS the build's parallel jobs (6).
# SOURCE_DATE_EPOCH overrides the commit's time (needed outside a git checkout).
# GPIO_PACKAGE_FROM=DIR packages the binaries of an existing cross build
# folder instead of building (the reproducibility test compares such a zip
# with a fresh one). A release always compiles everything: no ccache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/package
dist=${GPIO_DIST_DIR:-$root/dist}
jobs=${GPIO_JOBS:-6}

"$root/scripts/setup.sh"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
    echo "package: not a git checkout; set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 1
  fi
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "package: warning: uncommitted changes; this zip is not that of commit" \
         "$(git -C "$root" rev-parse --short HEAD)" >&2
  fi
fi
export SOURCE_DATE_EPOCH

rm -rf "$build"
binaries=${GPIO_PACKAGE_FROM:-$build}
if [ -z "${GPIO_PACKAGE_FROM:-}" ]; then
  # shellcheck source=scripts/cmake-setup.sh
  . "$root/scripts/cmake-setup.sh"
  GPIO_CCACHE=0 gpio_cmake_configure "$root" "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGPIO_BUILD_TESTS=OFF
  cmake --build "$build" -j "$jobs" --target GpioVoxmira plugin-host iosim >/dev/null
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$binaries/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $binaries/CMakeCache.txt" >&2; exit 1; }

stage=$build/stage
mkdir -p "$stage"
cp "$binaries/plugin/GpioVoxmira.dll" "$binaries/tools/plugin-host/plugin-host.exe" \
   "$binaries/tools/iosim/iosim.exe" "$stage/"
# Text files with CRLF line ends, for Notepad.
crlf() { sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' "$1" >"$2"; }
crlf "$root/packaging/GpioVoxmira.cfg.example" "$stage/GpioVoxmira.cfg.example"
crlf "$root/packaging/README.txt" "$stage/README.txt"
crlf "$root/CHANGELOG.md" "$stage/CHANGELOG.txt"
chmod 0644 "$stage"/*
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

zip_name=GpioVoxmira-$version-win32.zip
mkdir -p "$dist"
rm -f "$dist/$zip_name" "$dist/SHA256SUMS"
# -X: no extra fields (uid, gid, extended times); -D: no folder entries; the
# entries' DOS times are local times, hence UTC.
(cd "$stage" && LC_ALL=C ls | TZ=UTC zip -q -X -D -@ "$dist/$zip_name")
(cd "$dist" && sha256sum "$zip_name" >SHA256SUMS)
echo "package: $dist/$zip_name ($(stat -c %s "$dist/$zip_name") bytes)"
