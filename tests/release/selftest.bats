#!/usr/bin/env bats
# The self-test kit as a user runs it: unzipped with a release's program in
# a fresh Wine prefix, selftest.cmd started through Wine's cmd with a
# console. It passes for the release's program, fails for a program built
# with a planted fault (its restart command is not hidden), and refuses a
# machine that has the driver's key, leaving that key as it was.
# (Its refusal without elevation is proved by the kit's own SafetyTest.)

root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
service='HKLM\System\CurrentControlSet\Services\ti21sony'

setup_file() {
  cd "$root" || return
  # shellcheck source=scripts/lib/build.sh
  source scripts/lib/build.sh
  local tmp=$BATS_FILE_TMPDIR
  "$root/scripts/package" "$tmp/release" >"$tmp/package.log" 2>&1
  export prefix=$tmp/wineprefix
  "$root/tests/e2e/wine-prefix.sh" "$prefix" setup >"$tmp/prefix.log" 2>&1
  local kit=$prefix/drive_c/kit
  mkdir -p "$kit" "$prefix/drive_c/fault"
  (cd "$kit" && cmake -E tar xf "$tmp/release/Kestrin-$kestrin_version-selftest.zip")
  (cd "$tmp" && cmake -E tar xf "$tmp/release/Kestrin-$kestrin_version-win64.zip" &&
     cp "Kestrin-$kestrin_version-win64/Kestrin.exe" "$kit/")
  cp "$root/build/windows/tests/selftest/kestrin_launch_not_hidden.exe" \
    "$prefix/drive_c/fault/Kestrin.exe"
}

teardown_file() {
  "$root/tests/e2e/wine-prefix.sh" "$prefix" teardown
}

selftest() {  # selftest [ARGS]: selftest.cmd through Wine's cmd, with a console
  run "$root/tests/e2e/wine-prefix.sh" "$prefix" run cmd /c 'C:\kit\selftest.cmd' "$@"
  echo "$output"
}

reg() {  # reg ARGS: Wine's reg.exe in the kit's prefix
  WINEPREFIX=$prefix WINEDEBUG=-all "$wine" reg "$@"
}

@test "the kit says what it changes, then passes for the release's program" {
  selftest
  [ "$status" -eq 0 ]
  [[ ${lines[0]} == "Kestrin self-test: runs the end-to-end tests"* ]]
  grep -q 'Meant for a disposable machine' <<<"$output"
  grep -q 'Testing C:\\kit\\Kestrin.exe' <<<"$output"
  grep -qE '^\[  PASSED  \] [0-9]+ tests\.' <<<"$output"
  run grep -q 'FAILED' <<<"$output"
  [ "$status" -ne 0 ]
}

@test "the kit fails for a program whose restart is not hidden" {
  selftest 'C:\fault\Kestrin.exe'
  [ "$status" -ne 0 ]
  grep -q 'Testing C:\\fault\\Kestrin.exe' <<<"$output"
  grep -q 'shutdown.exe (64-bit), show 1,' <<<"$output"
  grep -qE '[0-9]+ FAILED TESTS?' <<<"$output"
}

@test "the kit refuses a machine with the driver's key and leaves it as it was" {
  reg add "$service\\Parameters" /v UseSWMG /t REG_DWORD /d 7 /f
  selftest
  [ "$status" -eq 3 ]
  grep -q 'this machine has the ti21sony driver' <<<"$output"
  run grep -q '\[ RUN' <<<"$output"
  [ "$status" -ne 0 ]
  run reg query "$service" /s
  echo "$output"
  grep -q 'UseSWMG *REG_DWORD *0x7' <<<"$output"
  [ "$(grep -c REG_ <<<"$output")" -eq 1 ]
  reg delete "$service" /f
}
