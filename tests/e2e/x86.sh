#!/bin/bash
# The end-to-end suite against the 32-bit Kestrin.exe, in a 64-bit prefix
# that runs it as 64-bit Windows does (WoW64).
#
#   x86.sh PREFIX HARNESS.exe KESTRIN32.exe
#
# The harness is the 64-bit kestrin_e2e.exe; only the tool runs as 32-bit
# code (the SysWOW64 Shutdown.exe it launches is ended at its creation). Wine's 32-bit half
# is an i386 Linux program, so:
#   - where the kernel runs i386 programs itself, the whole suite runs;
#   - where it does not, but root may register qemu-i386-static with
#     binfmt_misc, the table that takes every path once runs (each 32-bit
#     process then takes tens of seconds); the registration (or one of
#     its name left by a killed run, adopted) and a binfmt_misc mount it
#     made are removed again at the end, so 64-bit prefixes made later stay
#     quick and the machine is as it was;
#   - otherwise one line says why the 32-bit run was skipped, and it exits
#     with 77, which ctest reports as a skipped test, not a passed one.
set -euo pipefail

prefix=$1
harness=$2
kestrin32=$3
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=scripts/lib/wine.sh
source "$here/../../scripts/lib/wine.sh"

skip() {
  echo "32-bit Kestrin.exe NOT run end to end (skipped): $*"
  exit 77
}

[ -f "$kestrin32" ] || { echo "missing $kestrin32: build the windows-x86 preset first" >&2; exit 1; }
[ -x "$wine32" ] || skip "Wine's 32-bit half is not installed (wine32:i386)"

binfmt=/proc/sys/fs/binfmt_misc
i386_magic=7f454c4601010100000000000000000002000300

# The enabled binfmt_misc entry that runs i386 programs, if any.
i386_handler() {
  local entry
  for entry in "$binfmt"/*; do
    if [ ! -f "$entry" ] || [ "$(basename "$entry")" = status ]; then
      continue
    fi
    head -n1 "$entry" 2>/dev/null | grep -qx enabled || continue
    grep -qx "magic $i386_magic" "$entry" 2>/dev/null && { echo "$entry"; return 0; }
  done
  return 1
}

# What this run added to the machine, removed again however it ends: its
# binfmt_misc entry (or one of that name that a killed run left, adopted),
# and the binfmt_misc mount if it made it.
registered=
mounted=
# shellcheck disable=SC2317  # run by the EXIT trap
leave_machine_as_found() {
  if [ -n "$registered" ] && [ -e "$registered" ]; then
    echo -1 >"$registered" 2>/dev/null ||
      echo "x86.sh: could not remove $registered" >&2
  fi
  registered=
  if [ -n "$mounted" ]; then
    umount "$binfmt" 2>/dev/null || echo "x86.sh: could not unmount $binfmt" >&2
    mounted=
  fi
}
trap leave_machine_as_found EXIT

if [ ! -f "$binfmt/status" ] && [ "$(id -u)" -eq 0 ]; then
  if mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then mounted=1; fi
fi

if handler=$(i386_handler); then
  mode=emulated
  if [ "$(basename "$handler")" = kestrin-i386 ]; then
    # Left by a run that was killed: this run's now, removed at its end.
    registered=$handler
    echo "adopting $handler, left by an earlier run; removed at the end"
  fi
  echo "i386 programs run through $(sed -n 's/^interpreter //p' "$handler") ($handler)"
elif "$wine32" --version >/dev/null 2>&1; then
  mode=native
else
  qemu=$(command -v qemu-i386-static || true)
  [ -n "$qemu" ] || skip "this kernel does not run i386 programs and qemu-user-static is not installed"
  [ "$(id -u)" -eq 0 ] || skip "this kernel does not run i386 programs, and registering $qemu needs root"
  [ -f "$binfmt/register" ] || skip "this kernel does not run i386 programs and binfmt_misc is not available"
  # i386 ELF programs; F: the emulator is opened now, so it works in any
  # mount namespace.
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  printf '%s' ":kestrin-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>/dev/null ||
    skip "this kernel does not run i386 programs and registering $qemu with binfmt_misc failed"
  registered=$binfmt/kestrin-i386
  echo "this kernel does not run i386 programs: registered $qemu with binfmt_misc for this run"
  "$wine32" --version >/dev/null 2>&1 || skip "Wine's 32-bit loader does not start under $qemu"
  mode=emulated
fi

# KESTRIN_X86_FILTER, if set, chooses the tests instead (a gtest filter).
filter='*'
if [ "$mode" = emulated ]; then
  # The emulated process's address space. By default it ends below the
  # 2 GiB line, where Wine must map the shared user data (0x7ffe0000):
  # Wine then fails to start. Wine also tries to reserve all that lies
  # above 2 GiB, one small piece at a time, which under the emulator costs
  # seconds per 256 MiB. So: 16 MiB above 2 GiB, room for the 8 MiB stack
  # that qemu puts at the top (2 GiB + 1 MiB fails, + 4 MiB works).
  export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x81000000}
  export KESTRIN_RUN_TIMEOUT_S=240
  # qemu-user puts the emulated process's memory elsewhere in its own, so
  # the test cannot read how the 32-bit tool's launches were started: the
  # launches' program and bitness are checked, their command line and show
  # code only where i386 programs run natively (and in the 64-bit run).
  export KESTRIN_TOOL_EMULATED=1
  filter='EveryPathOnce/*:LaunchWatchTest.*'
  echo "32-bit Kestrin.exe: every path once, through the emulator (some minutes)"
else
  echo "32-bit Kestrin.exe: the whole suite"
fi
if [ -n "${KESTRIN_X86_FILTER:-}" ]; then
  filter=$KESTRIN_X86_FILTER
  echo "only the tests $filter (KESTRIN_X86_FILTER)"
fi

start=$SECONDS
# shellcheck disable=SC2317  # run by the EXIT trap
teardown() {
  "$here/wine-prefix.sh" "$prefix" teardown
  leave_machine_as_found
}
trap teardown EXIT
"$here/wine-prefix.sh" "$prefix" setup wow64
echo "WoW64 prefix made in $((SECONDS - start)) s"
status=0
KESTRIN_EXE=$kestrin32 \
  "$here/wine-prefix.sh" "$prefix" run "$harness" --gtest_filter="$filter" || status=$?
echo "32-bit run ($mode) took $((SECONDS - start)) s in all"
exit "$status"
