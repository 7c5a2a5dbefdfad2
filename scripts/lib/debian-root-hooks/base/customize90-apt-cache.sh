#!/bin/bash
# The packages downloaded, kept for the next base.
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
via_mmdebstrap sync-out /var/cache/apt/archives "$KESTRIN_ROOT_CACHE"
