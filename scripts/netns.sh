#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so
# that nothing it does can reach any other host. As root a plain namespace,
# otherwise an unprivileged one (user namespace); never the open network.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up
  # Name lookups inside go to 127.0.0.1 only (a mount of this namespace's
  # own): no query leaves for the machine's name server, and a test can play
  # a name server that never answers.
  resolv=$(mktemp)
  printf 'nameserver 127.0.0.1\noptions timeout:10 attempts:1\n' >"$resolv"
  mount --bind "$resolv" /etc/resolv.conf
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -m -- "$0" --inside "$@"
fi
if unshare -r -n -m true 2>/dev/null; then
  exec unshare -r -n -m -- "$0" --inside "$@"
fi
echo "netns: cannot create a private network namespace (need root, or unprivileged" >&2
echo "user namespaces: sysctl kernel.unprivileged_userns_clone=1). Not running the" >&2
echo "link tests on the open network." >&2
exit 1
