#!/usr/bin/env bats
# What an admin does with a release, done as the README says, under Wine:
# the way back (reg export before the run; reg delete /va and reg import to
# undo) restores the driver's key exactly. And packaging needs only its own
# tools: it asks for no Wine.

# shellcheck source=tests/release/release-prefix.bash
source "$BATS_TEST_DIRNAME/release-prefix.bash"
key='HKLM\System\CurrentControlSet\Services\ti21sony\Parameters'

setup_file() {
  release_and_prefix
  cp "$program64" "$prefix/drive_c/"
}

# The key's values, one per line in byte order: name, type and data.
values() {
  windows reg query "$key" | tr -d '\r' | grep -E '^ {4}' | LC_ALL=C sort
}

@test "the way back restores the driver's key exactly: names, types and data" {
  # A key as a driver may have it: values of its own, UseMFUNC as a string,
  # no MSSlotOnly at all.
  windows reg add "$key" /v Other /d 'keep me' /f
  windows reg add "$key" /v Extra /t REG_DWORD /d 3735928559 /f
  windows reg add "$key" /v Blob /t REG_BINARY /d 0102ff /f
  windows reg add "$key" /v List /t REG_MULTI_SZ /d 'a\0b' /f
  windows reg add "$key" /v UseMFUNC /d 7 /f
  windows reg add "$key" /v UseSWMG /t REG_DWORD /d 0 /f
  local before
  before=$(values)
  echo "before:"$'\n'"$before"
  [ "$(grep -c . <<<"$before")" -eq 6 ]

  windows reg export "$key" 'C:\ti21sony-before.reg' /y
  run windows 'C:\Kestrin.exe' /n
  [ "$status" -eq 0 ]
  grep -q 'Set values OK.' <<<"$output"
  run values
  echo "after the tool:"$'\n'"$output"
  grep -qE '^ +UseMFUNC +REG_DWORD +0x20$' <<<"$output"
  grep -qE '^ +MSSlotOnly +REG_DWORD +0x0$' <<<"$output"
  [ "$output" != "$before" ]

  windows reg delete "$key" /va /f
  windows reg import 'C:\ti21sony-before.reg'
  run values
  echo "after the way back:"$'\n'"$output"
  [ "$output" = "$before" ]
  # The data byte for byte, as reg export writes it.
  windows reg export "$key" 'C:\ti21sony-after.reg' /y
  cmp "$prefix/drive_c/ti21sony-before.reg" "$prefix/drive_c/ti21sony-after.reg"
}

# install.cmd and uninstall.cmd from the program's ZIP, run as files by
# Wine's cmd, as a deployment tool runs them.
@test "install.cmd and uninstall.cmd from the ZIP: a round trip leaves the key as it was" {
  local service='HKLM\System\CurrentControlSet\Services\ti21sony'
  local saved=$prefix/drive_c/ProgramData/Kestrin/ti21sony-before.reg
  rm -rf "$prefix/drive_c/pkg"
  cp -r "$BATS_FILE_TMPDIR/Kestrin-$kestrin_version-win64" "$prefix/drive_c/pkg"
  windows reg delete "$service" /f >/dev/null 2>&1 || true
  rm -f "$saved"

  # Without the driver's key: it fails, and makes no key.
  run windows cmd /c 'C:\pkg\install.cmd'
  echo "$output"
  [ "$status" -eq 1 ]
  grep -q 'could not be saved' <<<"$output"
  run windows reg query "$service"
  [ "$status" -ne 0 ]
  [ ! -e "$saved" ]

  # A key with values of its own, one of the four as a string.
  windows reg add "$key" /v Other /d 'keep me' /f
  windows reg add "$key" /v UseMFUNC /d 7 /f
  windows reg add "$key" /v UseSWMG /t REG_DWORD /d 0 /f
  windows reg export "$key" 'C:\before.reg' /y
  run windows cmd /c 'C:\pkg\install.cmd'
  echo "$output"
  [ "$status" -eq 0 ]
  grep -q 'Set values OK.' <<<"$output"
  run values
  grep -qE '^ +UseMFUNC +REG_DWORD +0x20$' <<<"$output"
  grep -qE '^ +Other +REG_SZ +keep me$' <<<"$output"
  cp "$saved" "$BATS_TEST_TMPDIR/first-saved.reg"

  # A second install keeps the first saved copy.
  run windows cmd /c 'C:\pkg\install.cmd'
  [ "$status" -eq 0 ]
  cmp "$saved" "$BATS_TEST_TMPDIR/first-saved.reg"

  run windows cmd /c 'C:\pkg\uninstall.cmd'
  echo "$output"
  [ "$status" -eq 0 ]
  [ ! -e "$saved" ]
  windows reg export "$key" 'C:\after.reg' /y
  cmp "$prefix/drive_c/before.reg" "$prefix/drive_c/after.reg"

  # Without a saved copy, uninstall changes nothing.
  run windows cmd /c 'C:\pkg\uninstall.cmd'
  [ "$status" -eq 1 ]
  grep -q 'no saved copy' <<<"$output"
  windows reg export "$key" 'C:\again.reg' /y
  cmp "$prefix/drive_c/before.reg" "$prefix/drive_c/again.reg"
}

@test "packaging asks for no Wine; testing does" {
  # With no command found, every package a job checks by its command shows.
  run bash -c "source '$root/scripts/lib/deps.sh'; PATH=/nonexistent kestrin_missing_packages package"
  echo "package: $output"
  grep -qw cmake <<<"$output"
  grep -qw zip <<<"$output"
  grep -qw g++-mingw-w64-i686-posix <<<"$output"
  run grep -qE 'wine|qemu|npm|clang-tidy|cppcheck' <<<"$output"
  [ "$status" -ne 0 ]
  run bash -c "source '$root/scripts/lib/deps.sh'; PATH=/nonexistent kestrin_missing_packages test"
  echo "test: $output"
  grep -qw wine <<<"$output"
  grep -qw qemu-user-static <<<"$output"
}

# Scripts that take a folder change nothing in one that is not theirs.
@test "scripts/package and wine-prefix.sh refuse a user's folder and keep it" {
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
  run "$root/tests/e2e/wine-prefix.sh" "$user" setup
  echo "$output"
  [ "$status" -eq 1 ]
  grep -q "is not a prefix made here" <<<"$output"
  [ "$(cat "$user/notes.txt")" = "a user's file" ]
  [ -d "$user/sub" ]
}
