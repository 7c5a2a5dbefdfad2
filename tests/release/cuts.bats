#!/usr/bin/env bats
# install.cmd and uninstall.cmd cut short at every reg call, under Wine:
# whatever the cut left, running them again puts the driver's key back
# exactly. Apart from release.bats so that scripts/test can run it in
# another lane.

# shellcheck source=tests/release/way-back.bash
source "$BATS_TEST_DIRNAME/way-back.bash"

# Like a storage engine's crash tests: every reg call of a file, one after
# the other, is made to fail (tests/release/reg_stand_in.cc), once (the
# others work) or for good (that call and every later one: the machine
# switched off, the agent killing the file), as reg's own failure (1: "not
# found" and "failed" alike) or as a reg.exe that did not start (negative).
# Then the files run as an admin runs them again. Whatever the failing run
# did, the key ends exactly as before the first install (names, types and
# data), the store is gone, and a run that ended with 0 or 3010 had done
# its work. One Wine session runs all the rows of a test
# (tests/release/cut-rows.cmd). Each call fails in the ways WAYS of
# cut_table: once as reg's 1 and for good as a reg.exe that did not start
# (both kinds, both lengths), or where KESTRIN_TEST_CUT_WAYS is set, the
# ways it names (all four: "once:1 once:start cut:1 cut:start"). Each row
# costs some 40 process starts under Wine.

# cut_table FILE THEN WAYS: the rows of cut-rows.cmd for every call of FILE,
# checked; the key's states before and after install.cmd in C:\rows.
# (status: deploy's, in the shell of the test that calls this.)
# shellcheck disable=SC2031
cut_table() {
  local file=$1 then=$2 cut_ways=${KESTRIN_TEST_CUT_WAYS:-$3}
  local rows=$prefix/drive_c/rows line count code n way first next last store_code
  rm -rf "$rows" "$prefix/drive_c/pkg"
  mkdir -p "$rows"
  cp -r "$BATS_FILE_TMPDIR/Kestrin-$kestrin_version-win64" "$prefix/drive_c/pkg"
  sed 's/\r*$/\r/' "$BATS_TEST_DIRNAME/cut-rows.cmd" >"$rows/cut-rows.cmd"
  fresh_key_and_package
  in_wine reg export "$key" 'C:\rows\before.reg' /y
  if [ "$file" = uninstall ]; then
    deploy install.cmd
    [ "$status" -eq 3010 ]
    in_wine reg export "$key" 'C:\rows\installed-key.reg' /y
    in_wine reg export "$store" 'C:\rows\installed-store.reg' /y
    start_file installed-key.reg installed-store.reg
  else
    start_file before.reg
  fi
  line=$(in_wine cmd /c "C:\\rows\\cut-rows.cmd $file count" | tr -d '\r')
  echo "$file through the stand-in: $line"
  read -r _ count code <<<"$line"
  [ "$code" -eq 3010 ]
  [ "$count" -ge 8 ]
  # shellcheck disable=SC2086  # the ways are words
  in_wine cmd /c "C:\\rows\\cut-rows.cmd $file $then 1 $count $cut_ways" | tr -d '\r' >"$BATS_TEST_TMPDIR/rows"
  cat "$BATS_TEST_TMPDIR/rows"
  [ "$(grep -c '^row ' "$BATS_TEST_TMPDIR/rows")" -eq "$((count * $(wc -w <<<"$cut_ways")))" ]
  while read -r _ n way first next last store_code; do
    local name=$n-${way//:/-}
    if [[ $first == not-set:* ]]; then
      echo "row $n $way: its start could not be set (reg import ended with ${first#not-set:})"
      return 1
    fi
    if ! cmp -s "$rows/before.reg" "$rows/$name.reg" || [ "$store_code" != 1 ] ||
      ! row_codes_hold "$file" "$then" "$first" "$next" "$last"; then
      echo "row $n $way: the key or a code is not as it should be; the row's calls and output:"
      tr -d '\r' <"$rows/$name.calls" || true
      tr -d '\r' <"$rows/$name.log"
      diff <(iconv -f UTF-16 "$rows/before.reg") <(iconv -f UTF-16 "$rows/$name.reg") || true
      return 1
    fi
  done <"$BATS_TEST_TMPDIR/rows"
}

# start_file EXPORT...: C:\rows\start.reg, the state that each row starts
# from, set in one import: the driver's service key and the store deleted,
# then the exported keys (files of C:\rows) as they were.
start_file() {
  local exported
  {
    printf '\xff\xfe'
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      printf '[-%s]\r\n\r\n' "${service/#HKLM/HKEY_LOCAL_MACHINE}" "${store/#HKLM/HKEY_LOCAL_MACHINE}"
      for exported; do
        iconv -f UTF-16 -t UTF-8 "$rows/$exported" | sed 1d
      done
    } | iconv -f UTF-8 -t UTF-16LE
  } >"$rows/start.reg"
}

# row_codes_hold FILE THEN FIRST NEXT LAST: the codes of a row are those of
# a file that did its work or failed, never a success that left work.
row_codes_hold() {
  local file=$1 then=$2 first=$3 next=$4 last=$5
  case $file/$then in
    install/retry)
      # 3010 where only a call whose failure does no harm failed (the
      # deletion of the staging key, the check before Kestrin.exe); the
      # retry then finds the values set.
      [[ $first =~ ^(1|3010)$ ]] || return 1
      [ "$first" != 3010 ] || [ "$next" = 0 ] || return 1
      [[ $next =~ ^(0|3010)$ ]] && [ "$last" = 3010 ] ;;
    uninstall/retry)
      # Every call of uninstall.cmd is checked: a failed one fails it, but
      # where the first listing of the store failed once, it is read again.
      # A run that ended with 3010 left the retry no copy to restore.
      [ "$first" = 1 ] && [ "$next" = 3010 ] && return 0
      [ "$first" = 3010 ] && [ "$next" = 1 ] ;;
    uninstall/install)
      [[ $first =~ ^(1|3010)$ ]] && [[ $next =~ ^(0|3010)$ ]] && [ "$last" = 3010 ] ;;
    *) return 1 ;;
  esac
}

@test "install.cmd failing at any reg call, once or for good: a retry, then uninstall.cmd, leave the key exactly as before" {
  cut_table install retry 'once:1 cut:start'
}

@test "uninstall.cmd failing at any reg call, once or for good: a retry leaves the key exactly as before" {
  cut_table uninstall retry 'once:1 cut:start'
}

# An uninstall cut short (its later calls never run), then the install that
# an agent may run next.
@test "uninstall.cmd cut short at any reg call: then install.cmd and uninstall.cmd leave the key exactly as before" {
  cut_table uninstall install 'cut:start'
}
