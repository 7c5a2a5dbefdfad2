#!/bin/bash
# The project's tree as /src/kestrin, a folder to copy in as /src/copy, an
# empty /src/out; and what the network needs: the certificate authorities
# this machine's administrator added, and its resolver.
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
mkdir -p "$root/src/kestrin" "$root/src/out"
via_mmdebstrap tar-in "$KESTRIN_ROOT_WORK/source.tar" /src/kestrin
if [ -n "${KESTRIN_ROOT_COPY:-}" ]; then
  mkdir -p "$root/src/copy"
  via_mmdebstrap sync-in "$KESTRIN_ROOT_COPY" /src/copy
fi
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  via_mmdebstrap sync-in /usr/local/share/ca-certificates /usr/local/share/ca-certificates
  chroot "$root" update-ca-certificates >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
