#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. Wine makes its sockets inside
# wineserver, so this refuses to run outside a private network namespace
# (only lo present): a test that opens the link must never reach the LAN.
set -u
# /proc/self/net/dev lists the interfaces of this process's own namespace.
others=$(tail -n +3 /proc/self/net/dev | cut -d: -f1 | tr -d ' ' | grep -vx lo || true)
if [ -n "$others" ]; then
  echo "wine-exec: refusing to run outside a private network namespace ($others present); use scripts/test.sh" >&2
  exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
