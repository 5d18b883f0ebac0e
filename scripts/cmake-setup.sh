# Sourced by the build scripts: how every build folder is configured.
# Ninja when it is there (scripts/setup.sh installs it), the Makefiles
# otherwise; ccache in front of the compilers when it is there and
# GPIO_CCACHE is not 0, its cache in CCACHE_DIR (default ~/.cache/ccache, so
# that a fresh build folder on the same machine still finds it). A folder
# made by another generator is made anew (CMake cannot switch it).

# gpio_cmake_configure SOURCE DIR [cmake args...]
gpio_cmake_configure() {
  local src=$1 dir=$2
  shift 2
  local generator="Unix Makefiles"
  command -v ninja >/dev/null && generator=Ninja
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  local launcher=()
  if [ "${GPIO_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  else
    launcher=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
  fi
  cmake -G "$generator" -S "$src" -B "$dir" "${launcher[@]}" "$@" >/dev/null
}
