#!/bin/bash
# The command, from /src/kestrin, as the root's root, in a clean
# environment: both read from the work folder, one argument or variable per
# NUL-ended entry. Its exit code is kept in the root, so that the hooks
# after it run however it ended.
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
mapfile -d '' -t command <"$KESTRIN_ROOT_WORK/command"
mapfile -d '' -t environment <"$KESTRIN_ROOT_WORK/environment"
status=0
# shellcheck disable=SC2016  # $@ is the inner shell's
chroot "$root" /usr/bin/env -i "${environment[@]}" \
  /bin/bash -c 'cd /src/kestrin && exec "$@"' - "${command[@]}" || status=$?
echo "$status" >"$root/kestrin-status"
