#!/usr/bin/env bash
# The simulator's contract: a seed replays exactly (the same trace hash every
# run), different seeds take different paths, and an argument it cannot read
# is a usage error (exit 2), never a silent default.
set -uo pipefail
sim=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

# The same seed twice: the same hash, also for a seed that fails.
for seed in 1 7 1417 99991 123456789; do
  a=$("$sim" --seed "$seed" | tail -n 1)
  b=$("$sim" --seed "$seed" | tail -n 1)
  case $a in "trace hash "*) ;; *) fail "seed $seed: no trace hash ($a)" ;; esac
  [ "$a" = "$b" ] || fail "seed $seed replayed differently: $a, then $b"
done

# 1000 seeds, 1000 different traces.
distinct=$("$sim" --seeds 1000 --start 5000000 --hashes | awk '/^seed [0-9]+ hash /{print $4}' | sort -u | wc -l)
[ "$distinct" -eq 1000 ] || fail "1000 seeds gave $distinct different trace hashes"

# Arguments it cannot read.
while read -r args; do
  # shellcheck disable=SC2086 # each line is a list of arguments
  "$sim" $args >/dev/null 2>&1
  rc=$?
  [ $rc -eq 2 ] || fail "simulate $args: exit $rc, not the usage error 2"
done <<'CASES'
--seeds
--seeds abc
--seeds 0
--seeds -5
--seed 1 --seeds 2
--minutes 0 --seed 1
--seed 1 --frobnicate
--trace --seeds 3
--seed-file /nonexistent/seeds.txt

CASES

[ $status -eq 0 ] && echo "replay: same seed, same trace; 1000 seeds, 1000 traces; usage errors exit 2"
exit $status
