#!/bin/bash
# The base brought up to date with the archive (whose lists mmdebstrap has
# just fetched): every package at the version a root made anew would get,
# and no recommended package added, as mmdebstrap adds none. What is
# downloaded goes into the package cache (customize90).
# shellcheck source=scripts/lib/debian-root-hooks/common.sh
source "$(dirname "$0")/../common.sh"
chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get -q -y \
  -o APT::Install-Recommends=false -o Dpkg::Options::=--force-confdef \
  -o Dpkg::Options::=--force-confold dist-upgrade
