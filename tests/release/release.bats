#!/usr/bin/env bats
# What an admin does with a release, done as the README says, under Wine:
# the way back (reg copy of the key's values into HKLM\SOFTWARE\Kestrin
# before the run; reg copy back and the deletion of the values it lacks to
# undo), by hand and with install.cmd and uninstall.cmd, restores the
# driver's key exactly. And packaging needs only its own tools and keeps
# what is not its own.

# shellcheck source=tests/release/way-back.bash
source "$BATS_TEST_DIRNAME/way-back.bash"

# The key's values, one per line in byte order: name, type and data.
values() {
  in_wine reg query "$key" | tr -d '\r' | grep -E '^ {4}' | LC_ALL=C sort
}

@test "the way back by hand restores the driver's key exactly: names, types and data" {
  # A key as a driver may have it: values of its own, UseMFUNC as a string,
  # no MSSlotOnly at all.
  in_wine reg delete "$store" /f >/dev/null 2>&1 || true
  in_wine reg add "$key" /v Other /d 'keep me' /f
  in_wine reg add "$key" /v Extra /t REG_DWORD /d 3735928559 /f
  in_wine reg add "$key" /v Blob /t REG_BINARY /d 0102ff /f
  in_wine reg add "$key" /v List /t REG_MULTI_SZ /d 'a\0b' /f
  in_wine reg add "$key" /v UseMFUNC /d 7 /f
  in_wine reg add "$key" /v UseSWMG /t REG_DWORD /d 0 /f
  local before name
  before=$(values)
  echo "before:"$'\n'"$before"
  [ "$(grep -c . <<<"$before")" -eq 6 ]
  in_wine reg export "$key" 'C:\ti21sony-before.reg' /y

  # As the README says.
  in_wine reg copy "$key" 'HKLM\SOFTWARE\Kestrin\ti21sony-before' /f
  run in_wine 'C:\Kestrin.exe' /n
  [ "$status" -eq 0 ]
  grep -q 'Set values OK.' <<<"$output"
  run values
  echo "after the tool:"$'\n'"$output"
  grep -qE '^ +UseMFUNC +REG_DWORD +0x20$' <<<"$output"
  grep -qE '^ +MSSlotOnly +REG_DWORD +0x0$' <<<"$output"
  [ "$output" != "$before" ]

  in_wine reg copy 'HKLM\SOFTWARE\Kestrin\ti21sony-before' "$key" /f
  for name in MSSlotOnly UseSWMG UseOneLED UseMFUNC; do
    in_wine reg query 'HKLM\SOFTWARE\Kestrin\ti21sony-before' /v "$name" ||
      in_wine reg delete "$key" /v "$name" /f
  done
  in_wine reg delete "$store" /f
  run values
  echo "after the way back:"$'\n'"$output"
  [ "$output" = "$before" ]
  # The data byte for byte, as reg export writes it.
  in_wine reg export "$key" 'C:\ti21sony-after.reg' /y
  cmp "$prefix/drive_c/ti21sony-before.reg" "$prefix/drive_c/ti21sony-after.reg"
}

@test "install.cmd and uninstall.cmd from the ZIP: a round trip leaves the key as it was" {
  fresh_key_and_package
  in_wine reg delete "$service" /f

  # Without the driver's key: it fails, and makes no key.
  deploy install.cmd
  [ "$status" -eq 1 ]
  grep -q 'could not be saved' <<<"$output"
  run in_wine reg query "$service"
  [ "$status" -ne 0 ]
  run in_wine reg query "$store"
  [ "$status" -ne 0 ]

  fresh_key_and_package
  deploy install.cmd
  [ "$status" -eq 3010 ]
  grep -q 'Set values OK.' <<<"$output"
  run values
  grep -qE '^ +UseMFUNC +REG_DWORD +0x20$' <<<"$output"
  grep -qE '^ +MSSlotOnly +REG_DWORD +0x0$' <<<"$output"
  grep -qE '^ +Other +REG_SZ +keep me$' <<<"$output"
  in_wine reg export "$store" 'C:\first-saved.reg' /y

  # A second install keeps the first saved copy.
  deploy install.cmd
  [ "$status" -eq 0 ]
  in_wine reg export "$store" 'C:\second-saved.reg' /y
  cmp "$prefix/drive_c/first-saved.reg" "$prefix/drive_c/second-saved.reg"

  deploy uninstall.cmd
  [ "$status" -eq 3010 ]
  the_key_is_as_before
  run in_wine reg query "$store"
  [ "$status" -ne 0 ]

  # Without a saved copy, uninstall changes nothing.
  deploy uninstall.cmd
  [ "$status" -eq 1 ]
  grep -q 'no saved copy' <<<"$output"
  the_key_is_as_before
}

# The way back in states a real machine reaches; each row ends with a
# deployment's uninstall.cmd that puts the key back exactly:
#   unreadable  the key denies Administrators reading at the uninstall: it
#               ends with 1, says so, and keeps the copy and the key's values;
#   by-hand     the copy saved by hand as the README says, then Kestrin.exe
#               run by hand: install.cmd keeps that copy as the first;
#   at-once-S   two installs, the second started S seconds after the first
#               (the old install lost the copy at 0.1 and 0.2 s, not always);
#   errorlevel  a variable ERRORLEVEL=0 in the environment, and a key whose
#               write is refused: install.cmd ends with Kestrin.exe's 1;
#   planted     both run from a folder where a user put a reg.bat: it never
#               runs (cmd looks in the current folder before PATH);
#   no-exe      Kestrin.exe gone from the folder (taken by an antivirus, say):
#               install.cmd ends with 1 and says so, not with cmd's 9009.
@test "the way back keeps the only copy: unreadable key, copy by hand, two installs, ERRORLEVEL, a planted reg, no Kestrin.exe" {
  local row subkey=${key#HKLM\\} first cwd folder
  for row in unreadable by-hand at-once-0.1 at-once-0.2 errorlevel planted no-exe; do
    echo "== $row"
    fresh_key_and_package
    cwd=
    case $row in
      unreadable)
        deploy install.cmd
        [ "$status" -eq 3010 ]
        in_wine reg export "$key" 'C:\installed.reg' /y
        in_wine 'C:\wine_helper.exe' key "$subkey" 'D:P(D;;0x1003F;;;BA)(A;;0x60000;;;BA)(A;;KA;;;SY)'
        deploy uninstall.cmd
        [ "$status" -eq 1 ]
        grep -q 'cannot be read, so it cannot be restored; the saved copy in .* is kept' <<<"$output"
        run in_wine reg query "$store" /v Saved
        [ "$status" -eq 0 ]
        in_wine 'C:\wine_helper.exe' key "$subkey" 'D:(A;;KA;;;BA)(A;;KA;;;SY)'
        in_wine reg export "$key" 'C:\now.reg' /y
        cmp "$prefix/drive_c/installed.reg" "$prefix/drive_c/now.reg" ;;
      by-hand)
        in_wine reg copy "$key" "$store\\ti21sony-before" /f
        in_wine 'C:\Kestrin.exe' /n
        deploy install.cmd
        [ "$status" -eq 0 ]  # the values were set already
        grep -q 'keeps the copy saved by hand' <<<"$output" ;;
      at-once-*)
        printf '@echo off\r\n"%s\\install.cmd"\r\n' "$pkg" >"$prefix/drive_c/deploy.cmd"
        printf '@echo off\r\ncmd /c C:\\deploy.cmd\r\n%s\r\n' \
          'echo deploy.cmd ended with %ERRORLEVEL%' >"$prefix/drive_c/deploy-outer.cmd"
        # (Wine's own exit code is the low 8 bits of the last one: read the
        # line instead.)
        in_wine cmd /c 'C:\deploy-outer.cmd' >"$BATS_TEST_TMPDIR/first.log" 2>&1 &
        first=$!
        sleep "${row#at-once-}"
        in_wine cmd /c 'C:\deploy-outer.cmd' >"$BATS_TEST_TMPDIR/second.log" 2>&1 || true
        wait "$first" || true
        cat "$BATS_TEST_TMPDIR/first.log" "$BATS_TEST_TMPDIR/second.log"
        # Each sets the values (3010), or finds them set by the other (0).
        grep -qE '^deploy\.cmd ended with (0|3010).?$' "$BATS_TEST_TMPDIR/first.log"
        grep -qE '^deploy\.cmd ended with (0|3010).?$' "$BATS_TEST_TMPDIR/second.log" ;;
      errorlevel)
        in_wine 'C:\wine_helper.exe' key "$subkey" 'D:P(A;;KR;;;WD)'
        ERRORLEVEL=0 deploy install.cmd
        [ "$status" -eq 1 ]
        grep -q 'Set value fault!' <<<"$output"
        in_wine 'C:\wine_helper.exe' key "$subkey" 'D:(A;;KA;;;BA)(A;;KA;;;SY)' ;;
      planted)
        mkdir -p "$prefix/drive_c/users-folder"
        printf '@echo planted>"C:\\planted.txt"\r\n' >"$prefix/drive_c/users-folder/reg.bat"
        cwd='C:\users-folder'
        deploy install.cmd
        [ "$status" -eq 3010 ]
        grep -q 'Set values OK.' <<<"$output" ;;
      no-exe)
        folder=${pkg#C:\\}
        rm "$prefix/drive_c/${folder//\\//}/Kestrin.exe"
        deploy install.cmd
        [ "$status" -eq 1 ]
        grep -q '^install.cmd: Kestrin.exe did not run to its end (exit code 9009)' <<<"$output"
        the_key_is_as_before ;;
    esac
    ERRORLEVEL=0 deploy uninstall.cmd
    [ "$status" -eq 3010 ]
    [ ! -e "$prefix/drive_c/planted.txt" ]
    rm -rf "$prefix/drive_c/users-folder"
    the_key_is_as_before
    run in_wine reg query "$store"
    [ "$status" -ne 0 ]
  done
}

# A reg.exe that Windows could not start ends with a negative code, which
# "if errorlevel 1" takes for success (a service session's desktop heap used
# up gives STATUS_DLL_INIT_FAILED). Each row fails one call so, one row after
# the other on the same machine, as retries meet whatever the last attempt
# left: every install ends with 1, says so and leaves the key as it was, and
# no copy is marked saved; then one install works. Every uninstall ends with
# 1, says so and keeps the copy; then one uninstall puts the key back
# exactly. Each row: the text of the call that fails | what the file says.
# (Every call, failed in each way, is in the table of cuts below; these rows
# show what the files say.)
@test "a reg.exe that did not run fails install.cmd and uninstall.cmd, and no copy is lost" {
  local row text says subkey=${key#HKLM\\}
  fresh_key_and_package
  for row in \
    'query "HKLM\SOFTWARE"|cannot be read' \
    'query "HKLM\SOFTWARE\Kestrin"|cannot be read' \
    'copy "HKLM\SOFTWARE\Kestrin\saving-|did not run' \
    'add "HKLM\SOFTWARE\Kestrin" /v Saved|did not run'; do
    IFS='|' read -r text says <<<"$row"
    echo "== install.cmd, $row"
    fails=$text deploy install.cmd
    [ "$status" -eq 1 ]
    grep -qF "$says" <<<"$output"
    the_key_is_as_before
    run in_wine reg query "$store" /v Saved
    [ "$status" -ne 0 ]
  done
  deploy install.cmd
  [ "$status" -eq 3010 ]
  grep -q 'Set values OK.' <<<"$output"

  for row in \
    'copy "HKLM\SOFTWARE\Kestrin\ti21sony-before"|could not be restored' \
    'query "HKLM\SOFTWARE\Kestrin\ti21sony-before"|could not be restored' \
    'delete "HKLM\System\CurrentControlSet\Services\ti21sony\Parameters" /v|could not be restored' \
    'delete "HKLM\SOFTWARE\Kestrin"|could not be deleted' \
    'unreadable: query "HKLM\System\CurrentControlSet\Services\ti21sony"|cannot be read'; do
    IFS='|' read -r text says <<<"$row"
    echo "== uninstall.cmd, $row"
    if [[ $text == unreadable:* ]]; then
      # The tool's values again, in a key that denies Administrators reading.
      deploy install.cmd
      [ "$status" -eq 3010 ]
      in_wine 'C:\wine_helper.exe' key "$subkey" 'D:P(D;;0x1003F;;;BA)(A;;0x60000;;;BA)(A;;KA;;;SY)'
      text=${text#unreadable: }
    fi
    fails=$text deploy uninstall.cmd
    [ "$status" -eq 1 ]
    grep -qF "$says" <<<"$output"
    run in_wine reg query "$store" /v Saved
    [ "$status" -eq 0 ]  # the copy is kept
  done
  in_wine 'C:\wine_helper.exe' key "$subkey" 'D:(A;;KA;;;BA)(A;;KA;;;SY)'
  deploy uninstall.cmd
  [ "$status" -eq 3010 ]
  the_key_is_as_before
  run in_wine reg query "$store"
  [ "$status" -ne 0 ]
}

# On Windows a standard user may create %ProgramData%\Kestrin and put a .reg
# file there before the first install; a .reg file may write any key of HKLM.
# shellcheck disable=SC2030  # status, output: bats' own, set again in each test
@test "a saved copy that a user planted in ProgramData is never imported" {
  fresh_key_and_package
  mkdir -p "$prefix/drive_c/ProgramData/Kestrin"
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\Planted]' '"Owned"=dword:00000001' '' \
    '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony\Parameters]' \
    '"UseSWMG"=dword:00000063' '' >"$prefix/drive_c/ProgramData/Kestrin/ti21sony-before.reg"
  deploy install.cmd
  [ "$status" -eq 3010 ]
  deploy uninstall.cmd
  [ "$status" -eq 3010 ]
  run in_wine reg query 'HKLM\SOFTWARE\Planted'
  [ "$status" -ne 0 ]
  the_key_is_as_before
  rm -r "$prefix/drive_c/ProgramData/Kestrin"
}

# uninstall_fails_keeping_all SAYS: uninstall.cmd ends with 1 and a line
# matching SAYS, and changes nothing: the key is as C:\installed.reg holds
# it, and the saved copy is kept.
# shellcheck disable=SC2031  # status, output: deploy's, in the test that calls this
uninstall_fails_keeping_all() {
  deploy uninstall.cmd
  [ "$status" -eq 1 ]
  grep -q "$1" <<<"$output"
  in_wine reg export "$key" 'C:\after.reg' /y
  cmp "$prefix/drive_c/installed.reg" "$prefix/drive_c/after.reg"
  run in_wine reg query "$store" /v Saved
  [ "$status" -eq 0 ]
}

# The saved copy cannot be read (here: a DACL that denies Administrators its
# values): uninstall fails, and the key keeps the values it has.
@test "uninstall leaves the key's values in place when the restore fails" {
  fresh_key_and_package
  deploy install.cmd
  [ "$status" -eq 3010 ]
  in_wine reg export "$key" 'C:\installed.reg' /y
  in_wine 'C:\wine_helper.exe' key 'SOFTWARE\Kestrin\ti21sony-before' \
    'D:P(D;;0x1;;;BA)(A;;KA;;;BA)(A;;KA;;;SY)'
  uninstall_fails_keeping_all 'could not be restored'
  in_wine 'C:\wine_helper.exe' key 'SOFTWARE\Kestrin\ti21sony-before' 'D:(A;;KA;;;BA)(A;;KA;;;SY)'
  deploy uninstall.cmd
  [ "$status" -eq 3010 ]
  the_key_is_as_before
}

@test "uninstall after the driver was removed: says so, ends with 0 and makes no key" {
  fresh_key_and_package
  deploy install.cmd
  [ "$status" -eq 3010 ]
  in_wine reg delete "$service" /f
  deploy uninstall.cmd
  [ "$status" -eq 0 ]
  grep -q 'is gone (the ti21sony driver was removed)' <<<"$output"
  run in_wine reg query "$service"
  [ "$status" -ne 0 ]
  run in_wine reg query "$store"
  [ "$status" -ne 0 ]
}

# A deployment agent may run the files from a 32-bit cmd.exe, whose reg.exe
# sees a redirected HKLM\SOFTWARE. Here PROCESSOR_ARCHITEW6432, which
# Windows sets for such a cmd, is set for the 64-bit cmd: it takes the same
# path (/reg:64 on every reg call), but its reg.exe is not redirected, so
# this shows that path works, not that the redirection is undone.
@test "from a 32-bit cmd (as WoW64 marks it) the copy is kept in the 64-bit view" {
  fresh_key_and_package
  PROCESSOR_ARCHITEW6432=AMD64 deploy install.cmd
  [ "$status" -eq 3010 ]
  run in_wine reg query "$store" /v Saved /reg:64
  [ "$status" -eq 0 ]
  PROCESSOR_ARCHITEW6432=AMD64 deploy uninstall.cmd
  [ "$status" -eq 3010 ]
  the_key_is_as_before
}

# The exit codes that deployment tools read: 3010 (succeeded, restart
# needed) where a file changed the key, 0 where there was nothing to change.
# Each row: how the key is before the first install | install's code |
# whether Kestrin.exe ran; then uninstall.cmd ends with 3010 and the key is
# as before. (The driver removed before the uninstall, 0: the test above.)
@test "install.cmd ends with 3010 when it set the values, 0 when the key held them; uninstall.cmd with 3010" {
  local row state code ran
  for row in \
    'fresh|3010|yes' \
    'all four set|0|no' \
    'UseMFUNC as the string 0x20|3010|yes' \
    'UseOneLED missing|3010|yes'; do
    IFS='|' read -r state code ran <<<"$row"
    echo "== $row"
    fresh_key_and_package
    case $state in
      fresh) ;;
      *)
        in_wine reg add "$key" /v UseSWMG /t REG_DWORD /d 1 /f
        in_wine reg add "$key" /v MSSlotOnly /t REG_DWORD /d 0 /f
        in_wine reg add "$key" /v UseOneLED /t REG_DWORD /d 1 /f
        in_wine reg add "$key" /v UseMFUNC /t REG_DWORD /d 32 /f
        case $state in
          UseMFUNC*) in_wine reg add "$key" /v UseMFUNC /d 0x20 /f ;;
          UseOneLED*) in_wine reg delete "$key" /v UseOneLED /f ;;
        esac
        in_wine reg export "$key" 'C:\before.reg' /y ;;
    esac
    deploy install.cmd
    [ "$status" -eq "$code" ]
    if [ "$ran" = yes ]; then grep -q 'Set values OK.' <<<"$output"; else [ -z "$output" ]; fi
    run in_wine reg query "$store" /v Saved
    [ "$status" -eq 0 ]
    # Run again, it has nothing left to do.
    deploy install.cmd
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    deploy uninstall.cmd
    [ "$status" -eq 3010 ]
    the_key_is_as_before
    run in_wine reg query "$store"
    [ "$status" -ne 0 ]
  done
}

# A value whose name is one of the four and more words after a blank lists
# like that value ("UseMFUNC old  REG_DWORD  0x20"), and beside the tool's
# UseMFUNC the listing cannot be read for sure: uninstall.cmd refuses,
# keeps the copy and changes nothing. (Read as UseMFUNC, the name listed
# after the tool's in Wine's order made uninstall.cmd keep the tool's
# UseMFUNC and end with 3010.) Each row: the value's name.
@test "uninstall.cmd refuses a key that lists one of the four names twice, and keeps the copy" {
  local name
  for name in 'UseMFUNC old' 'UseOneLED REG_SZ'; do
    echo "== $name"
    fresh_key_and_package
    in_wine reg delete "$key" /v UseMFUNC /f
    in_wine reg add "$key" /v "$name" /t REG_DWORD /d 32 /f
    deploy install.cmd
    [ "$status" -eq 3010 ]
    in_wine reg export "$key" 'C:\installed.reg' /y
    uninstall_fails_keeping_all 'holds a value whose name begins with one of the four names and a blank'
  done
}

# Started with a SystemRoot that is not Windows' folder, reg.exe would be
# taken from elsewhere: without it, %SystemRoot%\System32\reg.exe is
# \System32\reg.exe on the current drive, where any user may create folders.
# A reg.exe planted at C:\System32 (the stand-in, counting its calls in
# C:\planted) must never run. Each row: SystemRoot as the agent gave it.
@test "a SystemRoot that is not an absolute path holding System32\\reg.exe is refused, and nothing runs" {
  local system_root file
  fresh_key_and_package
  mkdir -p "$prefix/drive_c/System32" "$prefix/drive_c/planted"
  cp "$root/build/windows/tests/wine/reg_stand_in.exe" "$prefix/drive_c/System32/reg.exe"
  for system_root in '' 'C:' 'Windows' '\Windows' 'C:\Program Files'; do
    for file in install.cmd uninstall.cmd; do
      echo "== $file, SystemRoot '$system_root'"
      KESTRIN_TEST_REG_CALLS='C:\planted' root_is=$system_root deploy "$file"
      [ "$status" -eq 1 ]
      grep -q "^$file: SystemRoot is not the absolute path of a folder holding System32.reg.exe; nothing was changed" <<<"$output"
      [ "$(grep -c . <<<"$output")" -eq 1 ]
      [ ! -e "$prefix/drive_c/planted/count" ]
      the_key_is_as_before
      run in_wine reg query "$store"
      [ "$status" -ne 0 ]
    done
  done
  rm -r "$prefix/drive_c/System32" "$prefix/drive_c/planted"
}

# uninstall.cmd cut short while it deleted the store, in the states that
# "reg delete /f" (subkeys first, then the key with its values) leaves:
#   old     the copy gone, Saved left (an uninstall before the mark
#           Restored): every later uninstall failed, and an install saved
#           nothing and let Kestrin.exe overwrite the values of before;
#   marked  the copy gone, Saved and the mark Restored left.
# Either way the key was put back and read back before. Then an uninstall
# finishes (3010), or an install saves the key anew and an uninstall puts
# it back. Each row: state | what runs next.
# shellcheck disable=SC2030  # status: bats' own, set again in each test
@test "a store left half deleted by a cut uninstall: the next uninstall or install finishes it" {
  local row state next
  for row in 'old|uninstall' 'old|install' 'marked|uninstall' 'marked|install'; do
    IFS='|' read -r state next <<<"$row"
    echo "== $row"
    fresh_key_and_package
    in_wine reg add "$store" /v Saved /t REG_DWORD /d 1 /f
    [ "$state" = old ] || in_wine reg add "$store" /v Restored /t REG_DWORD /d 1 /f
    if [ "$next" = install ]; then
      deploy install.cmd
      [ "$status" -eq 3010 ]
      run in_wine reg query "$store\\ti21sony-before"
      [ "$status" -eq 0 ]
    fi
    deploy uninstall.cmd
    [ "$status" -eq 3010 ]
    the_key_is_as_before
    run in_wine reg query "$store"
    [ "$status" -ne 0 ]
  done
}

@test "packaging asks for no Wine; testing does" {
  # With no command found, every package a job checks by its command shows.
  run bash -c "source '$root/scripts/lib/deps.sh'; PATH=/nonexistent kestrin_missing_packages package"
  echo "package: $output"
  grep -qw cmake <<<"$output"
  grep -qw zip <<<"$output"
  grep -qw g++-mingw-w64-i686-posix <<<"$output"
  run grep -qE 'wine|qemu|nodejs|clang-tidy|cppcheck' <<<"$output"
  [ "$status" -ne 0 ]
  run bash -c "source '$root/scripts/lib/deps.sh'; PATH=/nonexistent kestrin_missing_packages test"
  echo "test: $output"
  grep -qw wine <<<"$output"
  grep -qw qemu-user-static <<<"$output"
}

# scripts/package changes nothing in a folder that is not its own (nor does
# wine-prefix.sh: tests/harness/wine.bats).
@test "scripts/package refuses a user's folder and keeps it" {
  local user=$BATS_TEST_TMPDIR/user
  mkdir -p "$user/sub"
  echo "a user's file" >"$user/notes.txt"
  cp "$release/Kestrin-$kestrin_version-win64.zip" "$user/"
  run "$root/scripts/package" "$user"
  echo "$output"
  [ "$status" -eq 1 ]
  grep -q "holds notes.txt, which packaging does not write" <<<"$output"
  [ "$(cat "$user/notes.txt")" = "a user's file" ]
  [ -d "$user/sub" ]
  cmp "$user/Kestrin-$kestrin_version-win64.zip" "$release/Kestrin-$kestrin_version-win64.zip"
  # Nothing added either.
  [ "$(find "$user" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
    "Kestrin-$kestrin_version-win64.zip notes.txt sub " ]
}

# Packaging into a folder of releases, named relative to the caller's
# folder: another version's files are kept, this version's are replaced
# (a stale .p7 of an earlier signed build goes), and a file that appears in
# OUT during the build (here: a README.md that a zip shim drops there) is
# neither deleted nor costs the project its own.
@test "scripts/package keeps other versions' files and what is not its own" {
  local caller=$BATS_TEST_TMPDIR/caller out shims=$BATS_TEST_TMPDIR/shims
  out="$caller/out dir"
  mkdir -p "$out" "$shims"
  echo "release 0.9" >"$out/Kestrin-0.9-win64.zip"
  echo "an earlier signature" >"$out/Kestrin-$kestrin_version-win64.p7"
  cat >"$shims/zip" <<SHIM
#!/bin/bash
[ -e "$out/README.md" ] || echo "not packaging's" >"$out/README.md"
exec /usr/bin/zip "\$@"
SHIM
  chmod +x "$shims/zip"
  (cd "$caller" && PATH="$shims:$PATH" "$root/scripts/package" "out dir") >"$BATS_TEST_TMPDIR/log" 2>&1 ||
    { cat "$BATS_TEST_TMPDIR/log"; return 1; }
  [ -f "$root/README.md" ]
  [ "$(cat "$out/README.md")" = "not packaging's" ]
  [ "$(cat "$out/Kestrin-0.9-win64.zip")" = "release 0.9" ]
  [ ! -e "$out/Kestrin-$kestrin_version-win64.p7" ]
  cmp "$out/Kestrin-$kestrin_version-win64.zip" "$release/Kestrin-$kestrin_version-win64.zip"
  cmp "$out/Kestrin-$kestrin_version-SHA256SUMS" "$release/Kestrin-$kestrin_version-SHA256SUMS"
  run compgen -G "$out/.*.*"
  [ "$status" -ne 0 ]  # no staged copy left
  [ ! -e "$root/out dir" ]
}

# Stopped (TERM) while it copies a file beside its final name, packaging
# leaves neither that copy nor its work folder, and OUT as it was.
@test "scripts/package stopped while it puts files in place leaves nothing half done" {
  local out=$BATS_TEST_TMPDIR/out shims=$BATS_TEST_TMPDIR/shims tmp=$BATS_TEST_TMPDIR/tmp
  mkdir -p "$out" "$shims" "$tmp"
  echo "release 0.9" >"$out/Kestrin-0.9-win64.zip"
  cat >"$shims/cp" <<'SHIM'
#!/bin/bash
case ${*: -1} in */.Kestrin-*) kill -TERM "$PPID" ;; esac
exec /bin/cp "$@"
SHIM
  chmod +x "$shims/cp"
  run env PATH="$shims:$PATH" TMPDIR="$tmp" "$root/scripts/package" "$out"
  echo "$output"
  [ "$status" -eq 143 ]
  [ "$(ls -A "$out")" = Kestrin-0.9-win64.zip ]
  [ "$(cat "$out/Kestrin-0.9-win64.zip")" = "release 0.9" ]
  [ -z "$(ls -A "$tmp")" ]
}
