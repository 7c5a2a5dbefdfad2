#!/bin/bash
# The packages an earlier run downloaded, so that only what changed is
# downloaded again (apt checks each file before use).
# shellcheck source=scripts/lib/debian-root-hooks/special.sh
source "$(dirname "$0")/special.sh"
mkdir -p "$root/var/cache/apt/archives"
special sync-in "$KESTRIN_ROOT_CACHE" /var/cache/apt/archives/
