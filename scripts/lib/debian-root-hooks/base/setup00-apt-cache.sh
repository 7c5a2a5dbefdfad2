#!/bin/bash
# The packages an earlier run downloaded, so that only what changed is
# downloaded again (apt checks each file before use).
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
mkdir -p "$root/var/cache/apt/archives"
via_mmdebstrap sync-in "$KESTRIN_ROOT_CACHE" /var/cache/apt/archives/
