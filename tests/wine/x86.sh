#!/bin/bash
# The end-to-end suite against the 32-bit Kestrin.exe, in a 64-bit prefix
# that runs it as 64-bit Windows does (WoW64).
#
#   x86.sh PREFIX HARNESS.exe KESTRIN32.exe
#
# The harness is the 64-bit kestrin_e2e.exe; only the tool runs as 32-bit
# code (the SysWOW64 Shutdown.exe it launches is ended at its creation).
# Wine's 32-bit half is an i386 Linux program, so, in this order:
#   - where the kernel runs i386 programs (itself, or through a handler the
#     machine has registered), the whole suite runs;
#   - where a user namespace may have a binfmt_misc of its own (Linux 6.7
#     and later), the run happens in new user, mount and PID namespaces
#     with qemu-i386-static registered there only: nothing is registered or
#     mounted on the machine, and the namespaces end all the run started,
#     even when it is killed with SIGKILL;
#   - elsewhere, as root, qemu-i386-static is registered with the machine's
#     binfmt_misc for the run, under a lock that one run holds at a time,
#     and removed again (with a binfmt_misc mount the run made) however the
#     run ends short of SIGKILL; an entry that a killed run left is removed
#     by the next run;
#   - otherwise one line says why the 32-bit run was skipped, and it exits
#     with 77, which ctest reports as a skipped test, not a passed one.
# Through the emulator only the table that takes every path once runs (each
# 32-bit process then takes tens of seconds). The run's first lines say
# which way was taken.
# shellcheck source=scripts/lib/prelude.sh
source "$(dirname "$0")/../../scripts/lib/prelude.sh"

prefix=$(from_caller "$1")
harness=$(from_caller "$2")
kestrin32=$(from_caller "$3")
here=$script_dir
wine_prefix_sh=$kestrin_root/scripts/lib/wine-prefix.sh
# shellcheck source=scripts/lib/wine.sh
source scripts/lib/wine.sh
# shellcheck source=scripts/lib/on-exit.sh
source scripts/lib/on-exit.sh

skip() {
  echo "32-bit Kestrin.exe NOT run end to end (skipped): $*"
  exit 77
}

[ -f "$kestrin32" ] || fail "missing $kestrin32" "build the windows-x86 preset first"
[ -x "$wine32" ] || skip "Wine's 32-bit half is not installed (wine32:i386)"

# shellcheck source=tests/wine/x86-binfmt.sh
source "$here/x86-binfmt.sh"
lock=/run/lock/kestrin-x86-binfmt.lock
qemu=$(command -v qemu-i386-static || true)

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

# remove_killed_runs_entry: under the lock, an entry of this run's name is
# one that a killed run left; it goes.
remove_killed_runs_entry() {
  [ -e "$binfmt/$binfmt_entry" ] || return 0
  echo -1 >"$binfmt/$binfmt_entry" 2>/dev/null &&
    echo "removed $binfmt/$binfmt_entry, left by a run that was killed"
}

# private_binfmt_possible: a new user namespace may mount a binfmt_misc of
# its own (Linux 6.7 and later).
private_binfmt_possible() {
  unshare --user --map-root-user --mount -- \
    mount -t binfmt_misc binfmt_misc "$binfmt" >/dev/null 2>&1
}

mode=
if [ -n "${KESTRIN_X86_PRIVATE:-}" ]; then
  # In the namespaces of the run (below): this binfmt_misc is the run's own.
  mount -t binfmt_misc binfmt_misc "$binfmt"
  register_i386 "$qemu" || skip "registering $qemu in the run's own binfmt_misc failed"
  "$wine32" --version >/dev/null 2>&1 || skip "Wine's 32-bit loader does not start under $qemu"
  mode=emulated
  echo "this kernel does not run i386 programs: $qemu registered in a binfmt_misc of this run's own namespaces; nothing on the machine changes"
else
  # An entry that a killed run left on the machine goes first; the lock
  # tells it from a live run's.
  if [ -e "$binfmt/$binfmt_entry" ]; then
    exec 9>>"$lock"
    if flock -n 9; then
      remove_killed_runs_entry
      flock -u 9
    fi
    exec 9>&-
  fi
  if handler=$(i386_handler); then
    mode=existing_handler
    echo "i386 programs run through the machine's $(sed -n 's/^interpreter //p' "$handler") ($handler)"
  elif "$wine32" --version >/dev/null 2>&1; then
    mode=native
  else
    [ -n "$qemu" ] || skip "this kernel does not run i386 programs and qemu-user-static is not installed"
    if private_binfmt_possible; then
      export KESTRIN_X86_PRIVATE=1
      # In a process group of its own (in_group, on-exit.sh), waited for:
      # unshare itself holds back INT and TERM while its child runs, so a
      # signal for this script goes to the whole group, where the
      # namespaces' first process (this script again) takes it and stops
      # what it started. Should that group, or this script, be killed
      # (setpriv's --pdeathsig: unshare dies with this script), unshare's
      # --kill-child ends that first process, and with it every other. It
      # starts in the project's folder (prelude.sh): the paths go absolute.
      status=0
      in_group setpriv --pdeathsig KILL unshare --user --map-root-user --mount --propagation private \
        --pid --fork --kill-child --mount-proc -- \
        "$here/x86.sh" "$prefix" "$harness" "$kestrin32" || status=$?
      exit "$status"
    fi
    mode=register_on_machine
  fi
fi

# What the run leaves is taken back on exit and on TERM, INT and HUP: its
# prefix's wineserver, and on the machine's way its entry and mount.
registered=
mounted=
prefix_made=
# shellcheck disable=SC2317  # run by the traps
leave_machine_as_found() {
  [ -z "$prefix_made" ] || "$wine_prefix_sh" "$prefix" teardown
  prefix_made=
  if [ -n "$registered" ] && [ -e "$registered" ]; then
    echo -1 >"$registered" 2>/dev/null || echo "x86.sh: could not remove $registered" >&2
  fi
  registered=
  if [ -n "$mounted" ]; then
    umount "$binfmt" 2>/dev/null || echo "x86.sh: could not unmount $binfmt" >&2
    mounted=
  fi
}
on_exit leave_machine_as_found

# The machine's way, as root: registered for this run under the lock.
if [ "$mode" = register_on_machine ]; then
  [ "$(id -u)" -eq 0 ] || skip "this kernel does not run i386 programs, and registering $qemu needs root"
  mkdir -p "$(dirname "$lock")"
  exec 9>>"$lock"
  if ! flock -n 9; then
    echo "waiting for $lock: another run has $binfmt_entry registered ..."
    flock -w 1800 9 || fail "another run held $lock for 30 minutes" "end that run, or wait for it, and try again"
  fi
  if [ ! -f "$binfmt/status" ]; then
    if mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then mounted=1; fi
  fi
  [ -f "$binfmt/register" ] || skip "this kernel does not run i386 programs and binfmt_misc is not available"
  # Under the lock, an entry of this name is a killed run's (one that had
  # to mount binfmt_misc first, say, in a root of another release).
  remove_killed_runs_entry
  register_i386 "$qemu" || skip "this kernel does not run i386 programs and registering $qemu with binfmt_misc failed"
  registered=$binfmt/$binfmt_entry
  echo "this kernel does not run i386 programs: $qemu registered with the machine's binfmt_misc for this run (removed at its end)"
  "$wine32" --version >/dev/null 2>&1 || skip "Wine's 32-bit loader does not start under $qemu"
  mode=emulated
fi

# KESTRIN_X86_FILTER, if set, chooses the tests instead (a gtest filter).
filter='*'
# What the harness is told of the run, on its command line.
switches=()
if [ "$mode" = emulated ]; then
  # The emulated process's address space. By default it ends below the
  # 2 GiB line, where Wine must map the shared user data (0x7ffe0000):
  # Wine then fails to start. Wine also tries to reserve all that lies
  # above 2 GiB, one small piece at a time, which under the emulator costs
  # seconds per 256 MiB. So: 16 MiB above 2 GiB, room for the 8 MiB stack
  # that qemu puts at the top (2 GiB + 1 MiB fails, + 4 MiB works).
  export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x81000000}
  # qemu-user puts the emulated process's memory elsewhere in its own, so
  # the test cannot read how the 32-bit tool's launches were started: the
  # launches' program and bitness are checked, their command line and show
  # code only where i386 programs run natively (and in the 64-bit run).
  # The launch-watching tests would only skip here, and a skipped test
  # fails the run: they are not chosen.
  switches=(--kestrin-run-timeout=240 --kestrin-emulated)
  filter='MainPaths/*'
  echo "32-bit Kestrin.exe: every path once, through the emulator (some minutes)"
else
  echo "32-bit Kestrin.exe: the whole suite"
fi
if [ -n "${KESTRIN_X86_FILTER:-}" ]; then
  filter=$KESTRIN_X86_FILTER
  echo "only the tests $filter (KESTRIN_X86_FILTER)"
fi

# Each in a process group of its own, waited for (in_group): a signal's
# trap then runs at once, and ends it before the teardown.
start=$SECONDS
prefix_made=1
in_group "$wine_prefix_sh" "$prefix" setup wow64 short-temp
echo "WoW64 prefix made in $((SECONDS - start)) s"
status=0
KESTRIN_EXE=$kestrin32 \
  in_group "$wine_prefix_sh" "$prefix" run "$harness" --gtest_filter="$filter" "${switches[@]}" || status=$?
echo "32-bit run ($mode) took $((SECONDS - start)) s in all"
exit "$status"
