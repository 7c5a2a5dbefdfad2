# shellcheck shell=bash
# What the tests of the way back share (release.bats, cuts.bats): the
# release in a fresh prefix, with the 64-bit program, wine_helper.exe and
# the counting reg.exe stand-in (reg_stand_in.cc) at C:\standin; the
# driver's key made anew; install.cmd and uninstall.cmd run as a deployment
# agent runs them; the key compared with what it held. Sourced.

# shellcheck source=tests/release/release-prefix.bash
source "$BATS_TEST_DIRNAME/release-prefix.bash"
key='HKLM\System\CurrentControlSet\Services\ti21sony\Parameters'

setup_file() {
  release_and_prefix
  cp "$program64" "$prefix/drive_c/"
  cp "$wine_helper" "$prefix/drive_c/"
  mkdir -p "$prefix/drive_c/standin/System32"
  cp "$root/build/windows/tests/wine/reg_stand_in.exe" "$prefix/drive_c/standin/System32/reg.exe"
}

# The deployment files' tests run them from a folder named as users name
# theirs. (A percent sign in the folder's name is left out: Wine's cmd
# expands %~dp0 once more, which Windows' does not.)
service='HKLM\System\CurrentControlSet\Services\ti21sony'
store='HKLM\SOFTWARE\Kestrin'
pkg='C:\R&D (1) ^!\pkg'

# deploy FILE: runs FILE (install.cmd or uninstall.cmd) of the unzipped ZIP
# in $pkg, started from a batch file as a deployment agent starts it, in
# the folder $cwd (default C:\); $status is its exit code whole (Wine's own
# keeps its low 8 bits: 3010 would be 194), $output what it wrote, its
# errors in their place (wine_run would show them after the code). Where
# $fails is set, SystemRoot names C:\standin, whose System32\reg.exe is
# reg_stand_in.exe: each reg call whose arguments hold the text of $fails
# ends as a program that Windows could not start, and every other runs the
# real reg.exe. Where $root_is is set, SystemRoot is that text, and where
# $ERRORLEVEL is, a variable of that name (both set inside the batch file:
# Wine gives each new process its own SystemRoot).
deploy() {
  {
    printf '@echo off\r\n'
    [ -z "${fails:-}" ] || printf 'set "SystemRoot=C:\\standin"\r\n'
    [ -z "${root_is+set}" ] || printf 'set "SystemRoot=%s"\r\n' "$root_is"
    [ -z "${ERRORLEVEL+set}" ] || printf 'set "ERRORLEVEL=%s"\r\n' "$ERRORLEVEL"
    printf 'cd /d "%s"\r\n"%s\\%s"\r\n' "${cwd:-C:\\}" "$pkg" "$1"
  } >"$prefix/drive_c/deploy.cmd"
  printf '@echo off\r\nset "ERRORLEVEL="\r\ncmd /c C:\\deploy.cmd 2>&1\r\n%s\r\n' \
    'echo deploy.cmd ended with %ERRORLEVEL%' >"$prefix/drive_c/deploy-outer.cmd"
  KESTRIN_TEST_REG_FAILS=${fails:-} run in_wine cmd /c 'C:\deploy-outer.cmd'
  echo "$1: $output"
  local last
  last=$(tr -d '\r' <<<"$output" | tail -n 1)
  [[ $last =~ ^deploy\.cmd\ ended\ with\ (-?[0-9]+)$ ]] || return 1
  status=${BASH_REMATCH[1]}
  output=$(tr -d '\r' <<<"$output" | sed '$d')
}

# A fresh driver's key with values of its own, one of the four as a string,
# no saved copy, and the ZIP unzipped into $pkg; the key's export in
# C:\before.reg. The reg calls run in one cmd: a start of Wine from Linux
# costs several times one inside it.
fresh_key_and_package() {
  local folder=${pkg#C:\\}
  folder=$prefix/drive_c/${folder//\\//}
  rm -rf "$folder"
  mkdir -p "$(dirname "$folder")"
  cp -r "$BATS_FILE_TMPDIR/Kestrin-$kestrin_version-win64" "$folder"
  # (Wine's cmd runs what follows "||" after a program that ended with 0.)
  printf '%s\r\n' '@echo off' 'set "REG=%SystemRoot%\System32\reg.exe"' \
    "\"%REG%\" delete \"$service\" /f >nul 2>&1" \
    "\"%REG%\" delete \"$store\" /f >nul 2>&1" \
    "\"%REG%\" add \"$key\" /v Other /d \"keep me\" /f" 'if errorlevel 1 exit /b 1' \
    "\"%REG%\" add \"$key\" /v UseMFUNC /d 7 /f" 'if errorlevel 1 exit /b 1' \
    "\"%REG%\" add \"$key\" /v UseSWMG /t REG_DWORD /d 0 /f" 'if errorlevel 1 exit /b 1' \
    "\"%REG%\" export \"$key\" C:\\before.reg /y" 'if errorlevel 1 exit /b 1' \
    >"$prefix/drive_c/fresh-key.cmd"
  in_wine cmd /c 'C:\fresh-key.cmd'
}

# the_key_is_as_before: the driver's key holds exactly what it held.
the_key_is_as_before() {
  in_wine reg export "$key" 'C:\now.reg' /y
  diff <(iconv -f UTF-16 "$prefix/drive_c/before.reg") <(iconv -f UTF-16 "$prefix/drive_c/now.reg")
}
