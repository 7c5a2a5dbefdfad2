#!/bin/bash
# What comes back out: the command's exit code, the packages the upgrade
# downloaded, and what the command left in /src/out.
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
via_mmdebstrap download /kestrin-status "$KESTRIN_ROOT_WORK/status"
via_mmdebstrap sync-out /var/cache/apt/archives "$KESTRIN_ROOT_CACHE"
if [ -n "${KESTRIN_ROOT_OUT:-}" ]; then
  via_mmdebstrap sync-out /src/out "$KESTRIN_ROOT_OUT"
fi
