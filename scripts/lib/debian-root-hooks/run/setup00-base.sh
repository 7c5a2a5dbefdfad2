#!/bin/bash
# The base root (open_root_base in debian-root.sh), read from the
# descriptor this run's script opened (a zstd-compressed tarball): owners
# and modes as the base was made. mmdebstrap's setup has written this run's
# apt and dpkg settings, sources and resolver already: the base's own are
# left out. The base has no /dev; mmdebstrap fills the folder.
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
zstd -q -d -c <&"$KESTRIN_ROOT_BASE_FD" |
  tar -C "$root" --extract --numeric-owner --same-owner --preserve-permissions \
  --xattrs --xattrs-include='*' \
  --exclude=./etc/apt/sources.list --exclude=./etc/apt/apt.conf.d/99mmdebstrap \
  --exclude=./etc/dpkg/dpkg.cfg.d/99mmdebstrap --exclude=./etc/resolv.conf \
  --exclude=./etc/hostname --file=-
[ -d "$root/dev" ] || mkdir -m 755 "$root/dev"
