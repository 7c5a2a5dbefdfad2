#!/usr/bin/env bats
# The tests' Wine: every program runs with a fixed address layout, a start
# that Wine did not make is tried again (and only such a start), and
# wine-prefix.sh touches no folder that is not its own, neither as a prefix
# nor as a folder of templates.

# shellcheck source=tests/harness/wine-prefix.bash
source "$BATS_TEST_DIRNAME/wine-prefix.bash"

setup_file() {
  test_prefix
}

# Every Windows program of the tests, and each one it starts, runs with the
# Linux address space laid out the same (personality ADDR_NO_RANDOMIZE,
# 0x0040000): otherwise, now and then, Wine's heap lands where the program's
# shared user data goes and the program never starts (see
# scripts/lib/wine-fixed-layout). The prefix's services, started by the
# first program of setup_file and by each other, show it.
@test "Wine's programs, and what they start, run with a fixed address layout" {
  local dir name personality seen=
  for dir in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$prefix" || continue
    name=$(tr '\0' ' ' 2>/dev/null <"$dir/cmdline") || continue
    personality=$(cat "$dir/personality" 2>/dev/null) || continue
    case $name in *wineserver*) continue ;; esac
    echo "$personality $name"
    [ $((0x$personality & 0x0040000)) -ne 0 ]
    seen+=$name
  done
  [[ $seen == *services.exe*winedevice.exe* || $seen == *winedevice.exe*services.exe* ]]
}

# A start that Wine did not make (start.exe's "Internal error", nothing of
# the program run) is tried again, at most three times in all; a program
# that ran and failed, or a file Wine cannot find, is not. A stand-in
# loader plays Wine: it counts its calls and prints what it is told to.
@test "a start that Wine did not make is tried again, and only such a start" {
  local stand_in=$BATS_TEST_TMPDIR/wine calls=$BATS_TEST_TMPDIR/calls
  cat >"$stand_in" <<'STAND_IN'
#!/bin/bash
echo x >>"$CALLS"
n=$(wc -l <"$CALLS")
if [ "$n" -le "$NOT_STARTED" ]; then
  printf 'Application could not be started, or no application associated with the specified file.\r\n'
  printf 'ShellExecuteEx failed: %s\r\n' "$REASON"
  exit 1
fi
echo "ran: $*"
exit "$EXIT"
STAND_IN
  chmod +x "$stand_in"
  # Starts not made before it runs | start.exe's reason | the program's
  # exit code | calls | exit code | what the output shows.
  local row not_started reason exit_code want_calls want_status want_text
  for row in '1|Internal error.|0|2|0|ran: reg query' \
             '5|Internal error.|0|3|1|ShellExecuteEx failed: Internal error.' \
             '5|File not found.|0|1|1|ShellExecuteEx failed: File not found.' \
             '0|Internal error.|7|1|7|ran: reg query'; do
    IFS='|' read -r not_started reason exit_code want_calls want_status want_text <<<"$row"
    rm -f "$calls"
    CALLS=$calls NOT_STARTED=$not_started REASON=$reason EXIT=$exit_code \
      wine=$stand_in run wine_run reg query
    echo "row: $row; status $status; $output"
    [ "$status" -eq "$want_status" ]
    [ "$(wc -l <"$calls")" -eq "$want_calls" ]
    grep -qF "$want_text" <<<"$output"
    [ "$(grep -c 'Wine did not start reg (start.exe: Internal error); trying again' <<<"$output")" \
      -eq $((want_calls - 1)) ]
  done
}

# wine-prefix.sh changes nothing in a folder that is not its own.
@test "wine-prefix.sh refuses a user's folder and keeps it" {
  local user=$BATS_TEST_TMPDIR/user
  mkdir -p "$user/sub"
  echo "a user's file" >"$user/notes.txt"
  # Not made a prefix, neither without a prefix's marker nor with one that
  # another user put there (as root only). Each setup is torn down before
  # its checks: a setup that wrongly went ahead leaves no wineserver
  # holding this test's output open.
  local marker
  for marker in none "another user's"; do
    [ "$marker" = none ] || [ "$(id -u)" -eq 0 ] || continue
    if [ "$marker" != none ]; then
      : >"$user/.kestrin-wine-prefix"
      chown nobody "$user/.kestrin-wine-prefix"
    fi
    run "$root/scripts/lib/wine-prefix.sh" "$user" setup
    "$root/scripts/lib/wine-prefix.sh" "$user" teardown
    echo "marker: $marker; $output"
    [ "$status" -eq 1 ]
    grep -q "is not a prefix made here" <<<"$output"
    [ "$(cat "$user/notes.txt")" = "a user's file" ]
    [ -d "$user/sub" ]
    rm -f "$user/.kestrin-wine-prefix"
  done
  # Nothing added either (wineserver -k would leave a file named wineserver).
  [ "$(find "$user" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
    "notes.txt sub " ]

  # Templates named by a variable that a wrapper left: a folder without the
  # marker, or with another user's (as root only), is neither used nor
  # changed (a template's staging folder there is not removed).
  local templates=$BATS_TEST_TMPDIR/templates new=$BATS_TEST_TMPDIR/new-prefix
  for marker in none "another user's"; do
    [ "$marker" = none ] || [ "$(id -u)" -eq 0 ] || continue
    rm -rf "$templates"
    mkdir -p "$templates/win64" "$templates/win64.new"
    echo "a user's file" >"$templates/win64/notes.txt"
    if [ "$marker" != none ]; then
      : >"$templates/.kestrin-wine-templates"
      chown nobody "$templates/.kestrin-wine-templates"
    fi
    KESTRIN_WINE_TEMPLATES=$templates run "$root/scripts/lib/wine-prefix.sh" "$new" setup
    "$root/scripts/lib/wine-prefix.sh" "$new" teardown
    echo "marker: $marker; $output"
    [ "$status" -eq 1 ]
    grep -q "names $templates, which is not a folder of templates of this user's" <<<"$output"
    [ ! -e "$new/drive_c" ]
    [ "$(cat "$templates/win64/notes.txt")" = "a user's file" ]
    [ -d "$templates/win64.new" ]
    local expected='win64 win64.new '
    [ "$marker" = none ] || expected=".kestrin-wine-templates $expected"
    [ "$(find "$templates" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = "$expected" ]
  done
}


# Started as a user starts it from a folder of their own, the checkout's
# parent (kestrin/scripts/lib/wine-prefix.sh), with the prefix relative to
# it too: it finds its libraries and the prefix, and the program runs in
# that folder, not in the project's.
@test "wine-prefix.sh started by a relative path from another folder runs the program there" {
  cd "$root/.."
  local here
  here=$(pwd -P)
  run "${root##*/}/scripts/lib/wine-prefix.sh" "$(realpath --relative-to=. "$prefix")" \
    run cmd /c 'echo started& cd'
  echo "$output"
  [ "$status" -eq 0 ]
  grep -qxF started <<<"$(tr -d '\r' <<<"$output")"
  grep -qixF "Z:${here//\//\\}" <<<"$(tr -d '\r' <<<"$output")"
}
