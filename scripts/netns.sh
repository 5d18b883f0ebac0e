#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so
# that nothing it does can reach any other host. As root a plain namespace,
# otherwise an unprivileged one (user namespace); never the open network.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -- "$0" --inside "$@"
fi
if unshare -r -n true 2>/dev/null; then
  exec unshare -r -n -- "$0" --inside "$@"
fi
echo "netns: cannot create a private network namespace (need root, or unprivileged" >&2
echo "user namespaces: sysctl kernel.unprivileged_userns_clone=1). Not running the" >&2
echo "link tests on the open network." >&2
exit 1
