#!/usr/bin/env bash
# Makes sure this Debian 12 machine has what the build and the tests need:
# installs it with apt-get when run as root, otherwise says what to install.
set -euo pipefail

packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev
          g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32 xvfb xauth
          iproute2 util-linux valgrind zip unzip ninja-build ccache imagemagick)

missing=()
for p in "${packages[@]}"; do
  arch_pkg=$p
  [ "$p" = wine32 ] && arch_pkg=wine32:i386
  if ! dpkg-query -W -f='${Status}' "$arch_pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

need_i386=false
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=true
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  $need_i386 && echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
$need_i386 && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
