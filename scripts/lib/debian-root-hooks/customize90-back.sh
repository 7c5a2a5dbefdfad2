#!/bin/bash
# What comes back out: the command's exit code, the packages downloaded,
# and what the command left in /src/out.
# shellcheck source=scripts/lib/debian-root-hooks/special.sh
source "$(dirname "$0")/special.sh"
special download /kestrin-status "$KESTRIN_ROOT_WORK/status"
special sync-out /var/cache/apt/archives "$KESTRIN_ROOT_CACHE"
if [ -n "${KESTRIN_ROOT_OUT:-}" ]; then
  special sync-out /src/out "$KESTRIN_ROOT_OUT"
fi
