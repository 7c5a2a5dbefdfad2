#!/usr/bin/env bats
# The self-test kit as a user runs it: unzipped with a release's program in
# a fresh Wine prefix, selftest.cmd started through Wine's cmd with a
# console. The prefix is made as strict as Windows where it can be: TEMP
# and TMP in 8.3 form, as hosted runners have them (wine-prefix.sh).
# The kit passes for the release's program, touching nothing that is not its
# own; fails for programs built with a planted fault; and refuses a machine
# that has the driver's key, leaving that key as it was.
# (Its refusal without elevation is proved by the kit's own SafetyTest.)
# The kit lies in a folder named as users name theirs: a space, parentheses,
# an ampersand, a caret, an exclamation mark, as a second download of it is
# named "... (1)". (A percent sign is left out: Wine's cmd expands %~dp0 once
# more, which Windows' does not.)

# shellcheck source=tests/release/release-prefix.bash
source "$BATS_TEST_DIRNAME/release-prefix.bash"
service='HKLM\System\CurrentControlSet\Services\ti21sony'

kit='C:\R&D (1) ^!\kit'

setup_file() {
  release_and_prefix
  local kit=$prefix/drive_c/'R&D (1) ^!'/kit fault
  mkdir -p "$kit"
  (cd "$kit" && cmake -E tar xf "$release/Kestrin-$kestrin_version-selftest.zip")
  cp "$program64" "$kit/"
  for fault in launch_not_hidden ctrl_c_processed messages_to_stderr never_ends; do
    mkdir -p "$prefix/drive_c/fault/$fault"
    cp "$root/build/windows/tests/kit/faults/kestrin_$fault.exe" \
      "$prefix/drive_c/fault/$fault/Kestrin.exe"
  done
  cp "$wine_helper" "$prefix/drive_c/"
}

setup() {
  parent=$prefix/drive_c/windows/temp
}

# selftest [FOLDER [ARG]]: selftest.cmd through Wine's cmd, with a console,
# started as a user types it at a prompt: from FOLDER (default C:\), by its
# full path in quotes.
selftest() {
  printf '@echo off\r\ncd /d "%s"\r\n"%s\\selftest.cmd" %s\r\n' \
    "${1:-C:\\}" "$kit" "${2:-}" >"$prefix/drive_c/start-kit.cmd"
  run "$root/scripts/lib/wine-prefix.sh" "$prefix" run cmd /c 'C:\start-kit.cmd'
  echo "$output"
}

# Where the kit makes its folder: the system's Temp folder, never TEMP's.
parent=

# The folder that TEMP names, on the Unix side.
temp_folder() {
  local temp
  temp=$(in_wine cmd /c 'echo %TEMP%' | tr -d '\r')
  in_wine winepath -u "$temp" | tr -d '\r'
}

# the_drivers_key_holds_only_its_value: the driver's key holds the one
# value it was given (UseSWMG = 7), and nothing the kit would have written.
the_drivers_key_holds_only_its_value() {
  run in_wine reg query "$service" /s
  echo "$output"
  grep -q 'UseSWMG *REG_DWORD *0x7' <<<"$output"
  [ "$(grep -c REG_ <<<"$output")" -eq 1 ]
}

# listed_tests: the full name of each test that the kit's test program
# holds, in its order.
listed_tests() {
  in_wine "$prefix/drive_c/R&D (1) ^!/kit/kestrin_e2e.exe" --gtest_list_tests | tr -d '\r' |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'
}

# kit_program [ARG...]: the kit's test program, run with ARGs: a test
# filter (to keep it short), --kestrin-die-at=POINT (ends it there as a
# kill would).
kit_program() {
  local kit_unix=$prefix/drive_c/'R&D (1) ^!'/kit
  run env KESTRIN_EXE="$kit_unix/Kestrin.exe" \
    "$root/scripts/lib/wine-prefix.sh" "$prefix" run "$kit_unix/kestrin_e2e.exe" "$@"
  echo "$output"
}

# kit_fails_for FAULT TEXT: the kit run against a program built with FAULT
# exits with 1, names TEXT among its failures and ends with its summary.
kit_fails_for() {
  selftest "C:\\" "C:\\fault\\$1\\Kestrin.exe"
  [ "$status" -eq 1 ]
  grep -qF "Testing \"C:\\fault\\$1\\Kestrin.exe\"" <<<"$output"
  grep -q 'selftest: FAILED: the test program ended with exit code 1' <<<"$output"
  grep -qF "$2" <<<"$output"
  grep -qE '[0-9]+ FAILED TESTS?' <<<"$output"
}

# A test filter or shard, another variable of the test framework, or a
# switch of the kit's test program, that a wrapper or an earlier run left in
# the environment is not the kit's: it runs every test once, in its order,
# none skipped, with its lock, its journal and its timeout. Each of these
# once changed the run: the launch-watching tests skipped (and passed the
# verdict), a nested run took no lock (the run's own refusal of a second kit
# fails then), every run of the tool got no time at all, the kit ended at
# its set-up, every test ran twice (and the kit said FAILED), in another
# order each time. (The kit's SafetyTest.TakesNothingFromTheEnvironment
# shows the others.)
@test "with TEMP in 8.3 form the kit passes, and leaves a user's C:\\n and no work folder" {
  local all
  run in_wine cmd /c 'echo %TEMP% %TMP%'
  [[ $output =~ ~.*\ .*~ ]]  # both short: a tilde in each
  all=$(in_wine "$prefix/drive_c/R&D (1) ^!/kit/kestrin_e2e.exe" --gtest_list_tests | grep -c '^  ')
  [ "$all" -gt 40 ]
  printf 'a user'"'"'s file\r\n' >"$prefix/drive_c/n"
  GTEST_FILTER='LaunchWatchTest.*' GTEST_TOTAL_SHARDS=3 GTEST_SHARD_INDEX=2 \
    GTEST_REPEAT=2 GTEST_SHUFFLE=1 \
    KESTRIN_TOOL_EMULATED=1 KESTRIN_E2E_NESTED=1 KESTRIN_RUN_TIMEOUT_S=abc \
    KESTRIN_E2E_DIE_AT=set-up selftest
  [ "$status" -eq 0 ]
  [ "$(grep -c "^\[==========\] $all tests from .* ran\." <<<"${output//$'\r'/}")" -eq 1 ]
  # Each test once, in the order the program lists them.
  [ "$(grep '^\[ RUN      \] ' <<<"${output//$'\r'/}" | cut -c14-)" = "$(listed_tests)" ]
  grep -q 'OK \] SafetyTest/RefusalTest.TouchesNothing/while_another_run_is_under_way' <<<"$output"
  [[ ${lines[0]} == "Kestrin self-test: runs the end-to-end tests"* ]]
  grep -q 'Meant for a disposable machine' <<<"$output"
  grep -qF "Testing \"$kit\\Kestrin.exe\"" <<<"$output"
  [[ ${lines[-1]} == 'selftest: PASSED'* ]]
  grep -qE '^\[  PASSED  \] [0-9]+ tests\.' <<<"$output"
  run grep -qE 'FAILED|SKIPPED' <<<"$output"
  [ "$status" -ne 0 ]
  [ "$(cat "$prefix/drive_c/n")" = "a user's file"$'\r' ]
  rm "$prefix/drive_c/n"
  local temp
  temp=$(temp_folder)
  [ -d "$temp" ]
  run compgen -G "$temp/kestrin-e2e*"
  [ "$status" -ne 0 ]
  run compgen -G "$parent/kestrin-e2e*"
  [ "$status" -ne 0 ]
}

@test "the kit fails for a program whose restart is not hidden" {
  kit_fails_for launch_not_hidden 'shutdown.exe (64-bit), show 1,'
}

# Were the answer typed anyway, Wine's console would signal Ctrl+C to every
# process on it, cmd.exe included, which would end the batch with 0.
@test "the kit fails, to the end, for a program that leaves Ctrl+C processing on" {
  kit_fails_for ctrl_c_processed 'answer not typed: the tool waits with Ctrl+C processing on'
}

# A variable named ERRORLEVEL, left by a wrapper, does not hide the test
# program's exit code.
@test "the kit fails for a program that writes its messages to standard error" {
  ERRORLEVEL=0 kit_fails_for messages_to_stderr 'written to standard error'
}

# Every wait of the kit has an end: a run that does not end is ended, its
# row fails, and the kit goes on to its summary. The program hangs where it
# is asked for help (/?): the two rows that ask wait out the deadline of a
# run, 15 s, well over what any run that does end takes (3.3 s at most
# here, with other tests beside it); the rows after them, usage text too,
# pass. A timeout left in the environment is not the kit's: -1 there once
# gave a deadline of 49 days, and the kit hung. Nor are the test
# framework's variables that once ended the run at the first failure:
# GTEST_BREAK_ON_FAILURE (a breakpoint: the kit crashed, its tear-down
# never ran) and GTEST_FAIL_FAST (every row after it skipped).
@test "the kit fails, to the end, for a program that never ends on one path" {
  local start=$SECONDS
  GTEST_BREAK_ON_FAILURE=1 GTEST_FAIL_FAST=1 KESTRIN_RUN_TIMEOUT_S=-1 \
    kit_fails_for never_ends 'did not end by itself in time; the test ended it'
  grep -q 'FAILED  \] MainPaths/ScenarioTest.Run/help' <<<"$output"
  grep -q 'FAILED  \] EdgeCases/ScenarioTest.Run/help_ignores_the_rest' <<<"$output"
  grep -q 'OK \] EdgeCases/ScenarioTest.Run/no_wildcard_expansion' <<<"$output"
  grep -q '2 FAILED TESTS' <<<"$output"
  echo "took $((SECONDS - start)) s"
  [ $((SECONDS - start)) -lt 600 ]
}

# A test that skipped did not run: a run in which one skipped fails, naming
# it, whether its command line chose the tests or not (the verdict takes
# each test's own result, never a count). Here the launch-watching tests
# skip, as they do where the tool runs through an emulator
# (--kestrin-emulated); the one skip by design (the missing system
# Shutdown.exe, on Windows) is the only one a run may have.
@test "a run in which a test skipped fails" {
  kit_program --kestrin-emulated --gtest_filter='LaunchWatchTest.*'
  [ "$status" -eq 1 ]
  grep -qE '^kestrin_e2e: FAILED: 2 of the 2 tests did not pass once \(the first: LaunchWatchTest\.[A-Za-z]+ skipped\)$' <<<"${output//$'\r'/}"
  run grep -q '^\[  FAILED  \]' <<<"$output"
  [ "$status" -ne 0 ]
}

# The kit's lock is one that no standard user can make first: a mutex in a
# private namespace whose boundary holds the Administrators group. Any
# user's program could make its old name, Global\Kestrin-selftest, first,
# with a DACL that shuts administrators out, and every run of the kit then
# refused with 3. (Wine has no private namespaces: there the lock is a
# mutex of another name, and every process is the one user's, so this
# shows only that the old name no longer counts; that no standard user can
# make the namespace is Windows' own rule.)
@test "a program holding the kit's old lock name does not keep the kit from running" {
  local holding=$prefix/drive_c/holding helper
  touch "$holding"
  # Started as in_wine does, but not through wine_run, which shows the
  # output only once the program has ended.
  WINEPREFIX=$prefix WINEDEBUG=-all "$wine" 'C:\wine_helper.exe' hold 'Global\Kestrin-selftest' \
    'C:\holding' >"$BATS_TEST_TMPDIR/hold" &
  helper=$!
  for _ in $(seq 100); do
    grep -q holding "$BATS_TEST_TMPDIR/hold" && break
    sleep 0.2
  done
  grep -q 'holding Global.Kestrin-selftest' "$BATS_TEST_TMPDIR/hold"
  kit_program --gtest_filter='LaunchWatchTest.*'
  rm "$holding"
  wait "$helper"
  [ "$status" -eq 0 ]
  run grep -q 'another kestrin_e2e' <<<"$output"
  [ "$status" -ne 0 ]
}

# Given a text file as the program, from a folder holding files named like
# the kit's own, with a Shutdown.exe of the user's at the drive's root: it
# refuses with 2 and one line, and every file is as it was.
@test "the kit refuses a file that is not a program and touches no user's file" {
  local user=$prefix/drive_c/users-folder file
  mkdir -p "$user/bin"
  for file in notes.txt stdout.txt stdin.txt bin/Shutdown.exe Shutdown.exe; do
    printf "a user's file" >"$user/$file"
  done
  printf "a user's file" >"$prefix/drive_c/Shutdown.exe"
  selftest 'C:\users-folder' notes.txt
  [ "$status" -eq 2 ]
  grep -q 'notes.txt is not a Windows program; nothing was changed' <<<"$output"
  run grep -q '\[ RUN' <<<"$output"
  [ "$status" -ne 0 ]
  for file in notes.txt stdout.txt stdin.txt bin/Shutdown.exe Shutdown.exe; do
    [ "$(cat "$user/$file")" = "a user's file" ]
  done
  [ "$(cat "$prefix/drive_c/Shutdown.exe")" = "a user's file" ]
  rm -r "$user" "$prefix/drive_c/Shutdown.exe"
}

@test "the kit refuses a machine with the driver's key and leaves it as it was" {
  in_wine reg add "$service\\Parameters" /v UseSWMG /t REG_DWORD /d 7 /f
  selftest
  [ "$status" -eq 3 ]
  grep -q 'this machine has the ti21sony driver' <<<"$output"
  run grep -q '\[ RUN' <<<"$output"
  [ "$status" -ne 0 ]
  the_drivers_key_holds_only_its_value
  in_wine reg delete "$service" /f
}

# A driver's key as a real service's is: owned by SYSTEM, here with
# Administrators denied its values and subkeys (they keep the right to read
# and give back its permissions, so that the test can check it and clean up).
@test "the kit refuses a machine whose driver's key Administrators may not open" {
  local subkey=${service#HKLM\\} before
  in_wine reg add "$service\\Parameters" /v UseSWMG /t REG_DWORD /d 7 /f
  in_wine 'C:\wine_helper.exe' key "$subkey" \
    'O:SYD:P(D;;0x1003F;;;BA)(A;;0x60000;;;BA)(A;;KA;;;SY)'
  before=$(in_wine 'C:\wine_helper.exe' key "$subkey")
  [[ $before == O:SYD:P\(D* ]]
  run in_wine reg query "$service"
  [ "$status" -ne 0 ]  # Administrators may not open it
  selftest
  [ "$status" -eq 3 ]
  grep -q 'ti21sony exists and cannot be read' <<<"$output"
  run grep -q '\[ RUN' <<<"$output"
  [ "$status" -ne 0 ]
  [ "$(in_wine 'C:\wine_helper.exe' key "$subkey")" = "$before" ]
  in_wine 'C:\wine_helper.exe' key "$subkey" 'D:(A;;KA;;;BA)(A;;KA;;;SY)'
  the_drivers_key_holds_only_its_value
  in_wine reg delete "$service" /f
}

# A kit killed at each point where it has made something outside its work
# folder (--kestrin-die-at ends it there as a kill would) leaves the thing
# it made there; the next run first removes it, by the killed run's journal,
# says so, and goes on (a run that found a driver's key it did not know
# would refuse with 3 instead); the last one passes, and the machine is left
# clean. The kit's test program runs with a test filter here, to keep this
# short.
@test "a kit killed at each point is followed by a clean, passing run" {
  local point filter removed=
  # removes_what_was_left: this run said it removed what the killed one
  # before it left ($removed, a pattern).
  removes_what_was_left() {
    [ -z "$removed" ] ||
      grep -qE "^kestrin_e2e: left by an earlier run that was killed: $removed" \
        <<<"${output//$'\r'/}"
  }
  for point in set-up:'LaunchWatchTest.*' service-key:'MainPaths/*' \
    foreign-key:SafetyTest.RefusesWhereTheDriversKeyExistsAndLeavesIt \
    users-folder:SafetyTest.BadSetUpLeavesTheUsersFiles \
    aside:EdgeCases/ScenarioTest.Run/shutdown_missing; do
    filter=${point#*:}
    point=${point%%:*}
    kit_program --gtest_filter="$filter" --kestrin-die-at="$point"
    [ "$status" -eq 99 ]
    grep -q "ending here, at $point," <<<"$output"
    removes_what_was_left
    # What it leaves: the thing made at that point.
    case $point in
      set-up)
        compgen -G "$parent/kestrin-e2e-*"
        [ -f "$prefix/drive_c/n" ]
        removed='removed C:\\n$' ;;
      service-key | foreign-key)
        # There (the next run names it), and without the tests' mark: to
        # the refusal it looks like a driver's; the next run knows it as
        # one that the killed run was making.
        run in_wine reg query "$service" /v KestrinEndToEndTest
        [ "$status" -ne 0 ]
        removed='removed HKLM\\System\\CurrentControlSet\\Services\\ti21sony$' ;;
      users-folder)
        compgen -G "$parent/kestrin-e2e-*/users-folder/bin/Shutdown.exe"
        [ -f "$prefix/drive_c/Shutdown.exe" ]
        removed='removed C:\\Shutdown.exe$' ;;
      aside)
        [ ! -e "$prefix/drive_c/windows/system32/shutdown.exe" ]
        removed='put back .*\\shutdown.exe$' ;;
    esac
  done
  kit_program --gtest_filter='LaunchWatchTest.*'
  [ "$status" -eq 0 ]
  removes_what_was_left
  run in_wine reg query 'HKLM\SOFTWARE\Kestrin-selftest'
  [ "$status" -ne 0 ]
  run in_wine reg query "$service"
  [ "$status" -ne 0 ]
  [ ! -e "$prefix/drive_c/n" ]
  [ -f "$prefix/drive_c/windows/system32/shutdown.exe" ]
  [ ! -e "$prefix/drive_c/Shutdown.exe" ]
  run compgen -G "$parent/kestrin-e2e*"
  [ "$status" -ne 0 ]
}

# A killed kit's work folder lies in the system's Temp folder, made new
# under a fresh name, owned by Administrators and with a protected DACL
# that admits only SYSTEM and Administrators: no standard user can put
# anything into it, nor rename or delete it. Only where the killed run had
# journalled it and not yet made it (or had removed it and not yet its
# entry) could a user's folder, or a link, stand at its name. The next run
# removes the folder only where it is the kit's, as it made it: a link, or
# a folder of anyone else's, is neither entered nor removed, and keeps all
# it holds. Wine keeps no file's owner or DACL and enforces none: there the
# kit's folder is one owned by its one user, whose mode admits no one else
# (a user's folder here is made with mode 755), and a program could still
# put a link into the kit's folder (never entered, the rows cwd and bin) or
# move a folder into it, which the kit would remove: on Windows neither
# can happen. The user's folder keeps all it holds, even when that is
# nothing (Wine's RemoveDirectory, given a Unix symbolic link, removes an
# empty folder it points to). The link is the user's and stays; the test
# removes it.
@test "a killed kit's work folder, or a folder in it, replaced: the next run leaves what is not its own" {
  local row where holds how work at users=$prefix/drive_c/users-folder now says
  # Each row: which folder is replaced, what the user's folder holds, and
  # how it takes that folder's place.
  for row in work:file:link cwd:file:link bin:nothing:link work:file:moved; do
    IFS=: read -r where holds how <<<"$row"
    mkdir -m 755 "$users"
    [ "$holds" = nothing ] || printf "a user's file" >"$users/notes.txt"
    kit_program --gtest_filter='LaunchWatchTest.*' --kestrin-die-at=set-up
    [ "$status" -eq 99 ]
    work=$(compgen -G "$parent/kestrin-e2e-*")
    at=$work
    [ "$where" = work ] || at=$work/$where
    [ -d "$at" ]
    rm -r "$at"
    now=$users
    if [ "$how" = link ]; then
      ln -s "$users" "$at"
    else
      mv "$users" "$at"
      now=$at
    fi

    kit_program --gtest_filter='LaunchWatchTest.*'
    echo "row: $row"
    [ -d "$now" ]
    [ "$(find "$now" -mindepth 1 -printf '%P\n')" = "$([ "$holds" = nothing ] || echo notes.txt)" ]
    [ "$holds" = nothing ] || [ "$(cat "$now/notes.txt")" = "a user's file" ]
    [ "$status" -eq 0 ]
    case $where:$how in
      work:link) says="is not the tests' folder \(it is a link\): left as it is" ;;
      work:moved) says="is not the tests' folder \(its DACL admits S-1-1-0\): left as it is" ;;
      *) says="holds a link that the tests did not make: left as it is, with what the link points to"
        [ ! -e "$work/bin/Kestrin.exe" ]
        [ ! -e "$work/cwd/Shutdown.exe" ] ;;
    esac
    grep -qE "^kestrin_e2e: left by an earlier run that was killed: .*.kestrin-e2e-[0-9a-f]{16} $says\$" \
      <<<"${output//$'\r'/}"
    run in_wine reg query 'HKLM\SOFTWARE\Kestrin-selftest'
    [ "$status" -ne 0 ]  # nothing of the killed run is left
    rm -rf "$users" "$work"
  done
}

# The parent of the kit's folder must let no one but SYSTEM, Administrators
# and TrustedInstaller delete or rename what others made in it: there the
# kit's folder cannot be taken from it. Where the parent lets anyone do so
# (here Wine's Temp folder with mode 777, which Wine shows as Everyone's
# full control), the set-up fails, saying why, and the kit changes nothing.
@test "the kit refuses a Temp folder in which anyone may delete what others made" {
  local mode before
  mode=$(stat -c %a "$parent")
  before=$(compgen -G "$parent/kestrin-e2e*" || true)
  chmod 777 "$parent"
  kit_program --gtest_filter='LaunchWatchTest.*'
  chmod "$mode" "$parent"
  [ "$status" -eq 1 ]
  grep -qF "e2e set-up failed: C:\windows\temp\ is no place for the kit's folder: S-1-1-0 may delete or rename what others made in it" <<<"$output"
  run grep -q '\[       OK \]' <<<"$output"
  [ "$status" -ne 0 ]
  [ "$(compgen -G "$parent/kestrin-e2e*" || true)" = "$before" ]
  run in_wine reg query 'HKLM\SOFTWARE\Kestrin-selftest'
  [ "$status" -ne 0 ]
}

# A kit killed after its set-up has begun journals the driver's key as one
# it may make. Should the key then be there and not the tests' own, the
# next run removes the rest of what the killed run left, drops that entry
# with a line, and refuses the machine: the key keeps its values and its
# DACL. That holds for an empty key too, as a driver's installer has made
# it and not yet filled it: only the kit's own carry its mark from the
# moment they exist.
@test "after a killed kit, a driver's key that is not the tests' own is left and refused" {
  local subkey=${service#HKLM\\} case sddl_service sddl_parameters before
  # Asked to show a key, wine_helper makes none.
  run in_wine 'C:\wine_helper.exe' key "$subkey"
  [ "$status" -eq 1 ]
  run in_wine reg query "$service"
  [ "$status" -ne 0 ]
  for case in driver marked-and-installed unreadable made-not-filled; do
    kit_program --gtest_filter='LaunchWatchTest.*' --kestrin-die-at=set-up
    [ "$status" -eq 99 ]
    [ "$case" = made-not-filled ] ||
      in_wine reg add "$service\\Parameters" /v UseSWMG /t REG_DWORD /d 7 /f
    case $case in
      made-not-filled)  # an installer's key, made and not yet filled: empty
        in_wine 'C:\wine_helper.exe' key "$subkey" 'D:(A;;KA;;;BA)(A;;KA;;;SY)' ;;
      driver)  # as a driver's installer makes it
        in_wine reg add "$service" /v Type /t REG_DWORD /d 1 /f
        in_wine reg add "$service" /v Start /t REG_DWORD /d 3 /f
        in_wine reg add "$service" /v ImagePath /t REG_EXPAND_SZ \
          /d 'System32\drivers\ti21sony.sys' /f ;;
      marked-and-installed)  # the tests' mark, and an installer's value
        in_wine reg add "$service" /v KestrinEndToEndTest /d 'made by kestrin_e2e' /f
        in_wine reg add "$service" /v ImagePath /t REG_EXPAND_SZ \
          /d 'System32\drivers\ti21sony.sys' /f ;;
    esac
    run in_wine reg query "$service" /s
    echo "$output"
    [ "$status" -eq 0 ]
    before=$output
    [ "$case" != unreadable ] ||
      in_wine 'C:\wine_helper.exe' key "$subkey" \
        'O:SYD:P(D;;0x1003F;;;BA)(A;;0x60000;;;BA)(A;;KA;;;SY)'
    sddl_service=$(in_wine 'C:\wine_helper.exe' key "$subkey")
    sddl_parameters=$(in_wine 'C:\wine_helper.exe' key "$subkey\\Parameters" || true)

    kit_program --gtest_filter='LaunchWatchTest.*'
    echo "case: $case"
    [ "$status" -eq 3 ]
    grep -qE '^kestrin_e2e: left by an earlier run that was killed: removed C:\\n' <<<"${output//$'\r'/}"
    grep -qE "^kestrin_e2e: left by an earlier run that was killed: HKLM.System.CurrentControlSet.Services.ti21sony (is not the tests' own|cannot be read) \(.*\): left as it is" <<<"${output//$'\r'/}"
    grep -q 'this machine has the ti21sony driver' <<<"$output"
    run grep -q '\[ RUN' <<<"$output"
    [ "$status" -ne 0 ]
    [ "$(in_wine 'C:\wine_helper.exe' key "$subkey")" = "$sddl_service" ]
    [ "$(in_wine 'C:\wine_helper.exe' key "$subkey\\Parameters" || true)" = "$sddl_parameters" ]
    [ "$case" != unreadable ] ||
      in_wine 'C:\wine_helper.exe' key "$subkey" 'D:(A;;KA;;;BA)(A;;KA;;;SY)'
    run in_wine reg query "$service" /s
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$output" = "$before" ]
    run in_wine reg query 'HKLM\SOFTWARE\Kestrin-selftest'
    [ "$status" -ne 0 ]  # nothing of the killed run is left
    in_wine reg delete "$service" /f
  done
}
