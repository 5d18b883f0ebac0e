#!/usr/bin/env bash
# Where a build's time goes: reads the .ninja_log of every Ninja build folder
# under $BUILD_DIR (or the folders given) and prints the CPU seconds of each
# target (its compiles and its link, summed over the configurations that
# build it), the largest first, then the ten slowest single steps. On two
# cores the sum is what a cold build waits for.
#   scripts/build-times.sh [folder...]      GPIO_BUILD_TIMES_TOP=10
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
top=${GPIO_BUILD_TIMES_TOP:-10}
folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then
  while IFS= read -r log; do folders+=("$(dirname "$log")"); done \
    < <(find "$build" -maxdepth 4 -name .ninja_log -not -path '*/reproducible/*' | sort)
fi
[ ${#folders[@]} -gt 0 ] || { echo "build-times: no .ninja_log under $build" >&2; exit 1; }

# .ninja_log v5: start end mtime output hash (ms); a step rebuilt later
# appears again, and its last line counts.
steps=$(for f in "${folders[@]}"; do
  awk -v cfg="$(basename "$f")" -F'\t' 'NR > 1 {t[$4] = $2 - $1}
    END {for (o in t) printf "%s\t%s\t%.2f\n", cfg, o, t[o] / 1000}' "$f/.ninja_log"
done)
total=$(awk -F'\t' '{s += $3} END {printf "%.1f", s}' <<<"$steps")
echo "build steps of ${#folders[@]} folders: $total CPU s"
echo
echo "| target | configurations | CPU s | share |"
echo "|---|---|---|---|"
# A compile's output is .../CMakeFiles/<target>.dir/...; a link's is the file.
awk -F'\t' -v total="$total" '{
    o = $2
    if (match(o, /CMakeFiles\/[^\/]+\.dir\//)) {
      target = substr(o, RSTART + 11, RLENGTH - 16)
    } else {
      n = split(o, parts, "/"); target = parts[n]
      sub(/^lib/, "", target); sub(/\.(exe|dll|so|a|dll\.a)$/, "", target)
    }
    t[target] += $3
    if (index(" " c[target] " ", " " $1 " ") == 0) c[target] = c[target] (c[target] ? " " : "") $1
  }
  END {for (k in t) printf "| %s | %s | %.1f | %.1f %% |\n", k, c[k], t[k], 100 * t[k] / total}' \
  <<<"$steps" | sort -t'|' -k4 -rn | head -n "$top"
echo
echo "slowest single steps:"
sort -t$'\t' -k3 -rn <<<"$steps" | head -n "$top" | awk -F'\t' '{printf "  %6.1f s  %s: %s\n", $3, $1, $2}'
