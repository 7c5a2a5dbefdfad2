#!/usr/bin/env bats
# The signed release, run by scripts/test after the windows preset is built
# (its end-to-end test program runs the signed program under Wine):
#   - scripts/package signs both programs with a certificate of a throwaway
#     certificate authority made here, and publishes detached signatures;
#   - both signed programs verify against that authority, with a timestamp,
#     and one changed byte breaks that;
#   - scripts/verify-release proves the fresh release; its comparison
#     (scripts/lib/compare-release, against one unsigned rebuild: the
#     release scripts/test hands in as KESTRIN_TEST_RELEASE, or one packaged
#     here) refuses one whose program or SHA256SUMS was changed, whose ZIP
#     was made anew around the same program, whose signature is another's,
#     or whose files are much larger than the rebuilt ones, unread;
#   - bad signing input gives one line of error and no ZIP, and the password
#     is never on a command line nor in any output;
#   - where the installed osslsigncode is not Debian 12's own 2.5, a release
#     is also made with 2.5 (fetched by scripts/lib/deps.sh into
#     KESTRIN_OSSLSIGNCODE_25), and each version proves the other's release.
# Everything it makes lies in a temporary folder of its own.

root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# No BATS_TEST_TIMEOUT (see tests/harness/wine-prefix.bash): scripts/test
# puts a deadline on the whole run.
password='kestrin test: not a secret'

setup_file() {
  cd "$root" || return
  # shellcheck source=scripts/lib/release.sh
  source scripts/lib/release.sh
  local tmp=$BATS_FILE_TMPDIR certs=$BATS_FILE_TMPDIR/certs
  export kestrin_version win64=Kestrin-$kestrin_version-win64 win32=Kestrin-$kestrin_version-win32
  mkdir -p "$certs"
  make_certificates "$certs" >"$tmp/certificates.log" 2>&1

  # A timestamp authority of the same test authority, on loopback.
  /usr/bin/python3 tests/release/tsa.py "$certs/tsa.cnf" >"$tmp/tsa.port" \
    2>"$tmp/tsa.log" 3>&- &
  echo $! >"$tmp/tsa.pid"
  # Until it names its port: while it runs, for a minute at most.
  local tenths=0
  until [ -s "$tmp/tsa.port" ]; do
    if ! kill -0 "$(cat "$tmp/tsa.pid")" 2>/dev/null; then
      cat "$tmp/tsa.log" >&2
      echo "the timestamp server ended before it named its port" >&2
      return 1
    fi
    if [ "$tenths" -ge 600 ]; then
      echo "the timestamp server named no port within 60 s" >&2
      return 1
    fi
    sleep 0.1
    tenths=$((tenths + 1))
  done
  tsa_url=http://127.0.0.1:$(cat "$tmp/tsa.port")/
  export tsa_url

  # Every osslsigncode and openssl command line of the runs below is
  # logged, so that a password on one would be seen.
  export shims=$tmp/shims
  mkdir -p "$shims"
  local tool
  for tool in osslsigncode openssl; do
    # shellcheck disable=SC2016  # $* and $PATH are the shim's, not ours
    {
      echo '#!/bin/sh'
      printf 'printf "%%s\\n" "$*" >>%q\n' "$tmp/command-lines"
      printf 'PATH=${PATH#%q:} exec %s "$@"\n' "$shims" "$tool"
    } >"$shims/$tool"
    chmod +x "$shims/$tool"
  done

  # The release every test below looks at, made once, and the unsigned
  # rebuild of the same commit that its copies are compared with.
  export release=$tmp/release rebuilt=${KESTRIN_TEST_RELEASE:-$tmp/rebuilt}
  package_signed "$release" "$tsa_url" >"$tmp/package.log" 2>&1
  [ -n "${KESTRIN_TEST_RELEASE:-}" ] ||
    "$root/scripts/package" "$rebuilt" >"$tmp/rebuilt.log" 2>&1
  unpack "$release/$win64.zip" "$tmp/u64"
  unpack "$release/$win32.zip" "$tmp/u32"
  export signed64=$tmp/u64/$win64/Kestrin.exe signed32=$tmp/u32/$win32/Kestrin.exe
}

teardown_file() {
  kill "$(cat "$BATS_FILE_TMPDIR/tsa.pid")" 2>/dev/null || true
}

# make_certificates DIR: a test authority, and PKCS#12 files of a code
# signer, a TLS server and a timestamp authority that it issued.
make_certificates() {
  local certs=$1
  cat >"$certs/openssl.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[timestamping]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  printf '%s\n' "$password" >"$certs/password"
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$certs/ca.key" \
    -out "$certs/ca.pem" -days 2 -subj "/CN=Kestrin test authority" \
    -config "$certs/openssl.cnf" -extensions authority
  local name extensions
  for name in signer:code_signing server:server tsa:timestamping; do
    extensions=${name#*:}
    name=${name%%:*}
    openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/$name.key" \
      -out "$certs/$name.csr" -subj "/CN=Kestrin test $name" -config "$certs/openssl.cnf"
    openssl x509 -req -in "$certs/$name.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" \
      -CAcreateserial -out "$certs/$name.pem" -days 2 \
      -extfile "$certs/openssl.cnf" -extensions "$extensions"
    openssl pkcs12 -export -inkey "$certs/$name.key" -in "$certs/$name.pem" \
      -certfile "$certs/ca.pem" -out "$certs/$name.p12" -passout "file:$certs/password"
  done
  head -c 100 /dev/urandom >"$certs/garbage.p12"
  printf 'not the password\n' >"$certs/wrong"
  cat >"$certs/tsa.cnf" <<CNF
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = $certs/tsa.serial
crypto_device = builtin
signer_cert = $certs/tsa.pem
signer_key = $certs/tsa.key
certs = $certs/ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
  echo 01 >"$certs/tsa.serial"
}

certs() { echo "$BATS_FILE_TMPDIR/certs"; }

# package_signed OUT [TIMESTAMP_URL]: scripts/package, signing, into OUT.
package_signed() {
  KESTRIN_SIGN_PKCS12="$(certs)/signer.p12" KESTRIN_SIGN_PASSWORD_FILE="$(certs)/password" \
    KESTRIN_SIGN_TIMESTAMP_URL="${2:-}" PATH="$shims:$PATH" "$root/scripts/package" "$1"
}
unpack() {  # unpack ZIP DIR
  rm -rf "$2" && mkdir -p "$2" && (cd "$2" && cmake -E tar xf "$1")
}
verify_signed() {  # verify_signed EXE: against the throwaway authority only
  osslsigncode verify -CAfile "$(certs)/ca.pem" -TSA-CAfile "$(certs)/ca.pem" -in "$1"
}
flip_byte() {  # flip_byte FILE OFFSET
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf '%b' "$(printf '\\%03o' $((byte ^ 1)))" |
    dd of="$1" bs=1 seek="$2" count=1 conv=notrunc 2>/dev/null
}
# verify_release_says DIR EXPECTED_STATUS PATTERN...: the comparison of DIR
# with the rebuild (scripts/verify-release's, as scripts/verify-release
# itself with VERIFY=whole; with LIMITS, under prlimit with those options)
# exits with EXPECTED_STATUS and prints a line matching each PATTERN.
verify_release_says() {
  local dir=$1 expected=$2 pattern limits=()
  shift 2
  [ -z "${LIMITS:-}" ] || read -ra limits <<<"prlimit $LIMITS"
  if [ "${VERIFY:-}" = whole ]; then
    run "${limits[@]}" "$root/scripts/verify-release" --here "$dir"
  else
    run "${limits[@]}" "$root/scripts/lib/compare-release" "$rebuilt" "$dir"
  fi
  echo "$output"
  [ "$status" -eq "$expected" ]
  for pattern in "$@"; do
    grep -qE "$pattern" <<<"$output" || { echo "no line matching: $pattern"; return 1; }
  done
}
# edited_release NAME EDIT [other-options]: a copy of the release in
# $BATS_TEST_TMPDIR/edited whose NAME.zip is repacked after EDIT ran in the
# folder it unpacks to: as packaging zips (the entries EDIT left alone are
# stored as before), or by zip with other options.
edited_release() {
  local name=$1 edit=$2 edited=$BATS_TEST_TMPDIR/edited repack=$BATS_TEST_TMPDIR/repack
  cp -r "$release" "$edited"
  unpack "$release/$name.zip" "$repack"
  (cd "$repack/$name" && "$edit")
  rm "$edited/$name.zip"
  if [ "${3:-}" = other-options ]; then
    # Info-ZIP's own deflate, as the release's (another tool's deflate gives
    # other compressed sizes for some files, a README's say, and the
    # comparison then stops at that file), with its extra fields (no -X).
    (cd "$repack" && TZ=UTC zip -q -r "$edited/$name.zip" "$name")
  else
    # shellcheck source=scripts/lib/zip.sh
    source "$root/scripts/lib/zip.sh"
    reproducible_zip "$edited/$name.zip" "$(release_stamp)" "$repack" "$name"
  fi
}
# A changed program with SHA256SUMS to match, as an attacker would make it.
change_program() {
  flip_byte Kestrin.exe 1100 && sha256sum ./*.* >SHA256SUMS
}
change_readme() {
  echo "One line more." >>README.md && sha256sum ./*.* >SHA256SUMS
}
wrong_sums() { printf '%064d  Kestrin.exe\n' 0 >SHA256SUMS; }

@test "scripts/package signs both programs and publishes their .p7 files" {
  for file in "$win64.zip" "$win32.zip" "$win64.p7" "$win32.p7"; do
    [ -s "$release/$file" ] || { echo "missing $file"; return 1; }
  done
}

@test "both signed programs verify against the authority, with a timestamp" {
  for exe in "$signed64" "$signed32"; do
    run verify_signed "$exe"
    echo "$output"
    [ "$status" -eq 0 ]
    grep -q 'Timestamp Server Signature verification: ok' <<<"$output"
  done
}

@test "the ZIPs' SHA256SUMS match the signed programs" {
  (cd "$(dirname "$signed64")" && sha256sum -c SHA256SUMS)
  (cd "$(dirname "$signed32")" && sha256sum -c SHA256SUMS)
}

# Exit codes and messages pinned: a file that is missing fails too, with
# another message (cmp: 2; osslsigncode: "Failed to open file").
@test "the ZIPs hold signed programs, the build folder the unsigned one" {
  run cmp -s "$signed64" "$root/build/windows/Kestrin.exe"
  [ "$status" -eq 1 ]
  run verify_signed "$root/build/windows/Kestrin.exe"
  echo "$output"
  [ "$status" -eq 1 ]
  grep -q 'No signature found' <<<"$output"
}

@test "a program with one byte changed fails verification" {
  cp "$signed64" "$BATS_TEST_TMPDIR/changed.exe"
  flip_byte "$BATS_TEST_TMPDIR/changed.exe" 1100
  run verify_signed "$BATS_TEST_TMPDIR/changed.exe"
  echo "$output"
  [ "$status" -eq 1 ]
  grep -q 'MISMATCH' <<<"$output"
}

# The one run of scripts/verify-release as a user runs it: it packages anew
# (--here: in the Debian 13 root too, where a root of its own cannot be made).
@test "scripts/verify-release proves the fresh release" {
  VERIFY=whole verify_release_says "$release" 0 "^$win64: identical" "^$win32: identical" \
    "^Kestrin-$kestrin_version-selftest.zip: identical" "^Kestrin-$kestrin_version-SHA256SUMS: ok"
}

@test "verify-release's comparison refuses a changed program" {
  edited_release "$win64" change_program
  verify_release_says "$BATS_TEST_TMPDIR/edited" 1 "^$win64: NOT identical" "^$win32: identical"
}

@test "verify-release's comparison refuses a signature that is not the program's" {
  edited_release "$win64" true
  cp "$release/$win32.p7" "$BATS_TEST_TMPDIR/edited/$win64.p7"
  verify_release_says "$BATS_TEST_TMPDIR/edited" 1 "^$win64: NOT identical" "^$win32: identical"
}

@test "verify-release's comparison compares whole ZIPs, not only the programs in them" {
  edited_release "$win32" true other-options  # the same files, zipped otherwise
  verify_release_says "$BATS_TEST_TMPDIR/edited" 1 "^$win64: identical" \
    "^$win32: NOT identical: $win32.zip is not the ZIP rebuilt .*: it holds the same files, but other ZIP bytes\$"
}

@test "verify-release's comparison refuses a ZIP whose README was changed, its SHA256SUMS made to agree" {
  edited_release "$win64" change_readme
  verify_release_says "$BATS_TEST_TMPDIR/edited" 1 "^$win32: identical" \
    "^$win64: NOT identical: .*: its $win64/README.md is not the rebuilt one"
}

# The release's buildinfo names zip 3.0-0, which no Debian has: the rebuild
# is said to differ, with the package and both versions; every file built
# is still identical, so the release is proven.
@test "verify-release's comparison names each package whose version differs from the buildinfo's" {
  local edited=$BATS_TEST_TMPDIR/edited info=Kestrin-$kestrin_version.buildinfo installed
  cp -r "$release" "$edited"
  sed -i 's/^ zip (= .*)$/ zip (= 3.0-0)/' "$edited/$info"
  (cd "$edited" && printf '%s\n' ./*.zip ./*.p7 "./$info" | sed 's|^\./||' |
     LC_ALL=C sort | xargs sha256sum -- >"Kestrin-$kestrin_version-SHA256SUMS")
  installed=$(dpkg-query -W -f='${Version}' zip | sed 's/[.+]/\\&/g')
  verify_release_says "$edited" 0 "^$info: differs: the build environments differ:" \
    "^  zip: the release was built with 3\.0-0, this rebuild with $installed\$" \
    "^$win64: identical" "^Kestrin-$kestrin_version-SHA256SUMS: ok"
}

@test "verify-release's comparison refuses a ZIP whose SHA256SUMS does not match" {
  edited_release "$win32" wrong_sums
  verify_release_says "$BATS_TEST_TMPDIR/edited" 1 "^$win32: NOT identical: .*SHA256SUMS"
}

# A hostile release: ZIPs whose entries name files outside any folder, a
# symbolic link, or that are cut short. Verification fails for each, says
# why, and writes nothing that an entry names.
@test "verify-release's comparison refuses a hostile ZIP and writes nothing it names" {
  local edited=$BATS_TEST_TMPDIR/edited planted
  planted=$(mktemp -u /tmp/kestrin-planted.XXXXXX)
  cp -r "$release" "$edited"
  /usr/bin/python3 - "$edited/$win64.zip" "$planted" <<'PY'
import sys, zipfile
zip, planted = sys.argv[1:]
with zipfile.ZipFile(zip, "a") as z:
    z.writestr("../" * 12 + planted.lstrip("/") + "-relative", "written outside")
    z.writestr(planted + "-absolute", "written outside")
PY
  /usr/bin/python3 - "$edited/$win32.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as z:
    link = zipfile.ZipInfo("link")
    link.external_attr = 0o120777 << 16
    z.writestr(link, "/etc/passwd")
PY
  head -c 2000 "$release/Kestrin-$kestrin_version-selftest.zip" \
    >"$edited/Kestrin-$kestrin_version-selftest.zip"
  verify_release_says "$edited" 1 \
    "^$win64: NOT identical: .*: it holds \.\./\.\./.*-relative, which the release does not" \
    "^$win32: NOT identical: .*: it holds a symbolic link, link\$" \
    "^Kestrin-$kestrin_version-selftest.zip: NOT identical" \
    "^Kestrin-$kestrin_version-SHA256SUMS: NOT ok"
  run compgen -G "$planted*"
  echo "$output"
  [ "$status" -ne 0 ]
}

# A published file much larger than the one it is compared with is refused
# by its size alone, never read: a ZIP behind 64 GiB (as a self-extracting
# program's ZIP lies behind the program; ZipFile reads it), the kit and the
# buildinfo with 64 GiB more (sparse files: nothing is written), a
# signature of 2 MiB. Each process may take 20 s of processor time and 1 GB
# of memory: hashing 64 GiB takes longer, and a line of the buildinfo
# holds all of it.
@test "verify-release's comparison refuses a published file much larger than the rebuilt one, unread" {
  local edited=$BATS_TEST_TMPDIR/edited kit=Kestrin-$kestrin_version-selftest.zip
  local info=Kestrin-$kestrin_version.buildinfo
  cp -r "$release" "$edited"
  truncate -s 64G "$edited/$win64.zip"
  cat "$release/$win64.zip" >>"$edited/$win64.zip"
  truncate -s +64G "$edited/$kit" "$edited/$info"
  head -c 2M /dev/urandom >>"$edited/$win32.p7"
  LIMITS='--cpu=20 --as=1000000000' verify_release_says "$edited" 1 \
    "^$win64: NOT identical: $win64.zip is not the ZIP rebuilt with .*: it is [0-9]+ bytes, more than 65536 bytes larger than the rebuilt one: it is not read\$" \
    "^$win32: NOT identical: $win32.p7 is [0-9]+ bytes, more than the 1048576 bytes a signature may have: it is not read\$" \
    "^$kit: NOT identical: not the one rebuilt from .* \(it is [0-9]+ bytes, more than 65536 bytes larger than the rebuilt one: it is not read\)\$" \
    "^$info: not read: it is [0-9]+ bytes, more than 65536 bytes larger than the rebuilt one: the release's build environment is unknown\$" \
    "^Kestrin-$kestrin_version-SHA256SUMS: NOT ok: not checked"

  # A ZIP whose signature is refused first (here: not a signature) is not
  # hashed either, however large.
  rm -rf "$edited"
  cp -r "$release" "$edited"
  truncate -s 1T "$edited/$win32.zip"
  cat "$release/$win32.zip" >>"$edited/$win32.zip"
  head -c 100 /dev/urandom >"$edited/$win32.p7"
  LIMITS='--cpu=20 --as=1000000000' verify_release_says "$edited" 1 \
    "^$win32: NOT identical: " \
    "^Kestrin-$kestrin_version-SHA256SUMS: NOT ok: not checked, as $win32.zip is not read"
}

@test "verify-release's comparison refuses a release whose files are links" {
  local edited=$BATS_TEST_TMPDIR/edited
  cp -r "$release" "$edited"
  rm "$edited/$win64.zip"
  ln -s "$release/$win64.zip" "$edited/$win64.zip"
  verify_release_says "$edited" 1 "^$win64: NOT identical: .*not a regular file" "^$win32: identical"
}

# The verifier reads a published entry only where it is stored as the
# rebuilt one is, and a central directory only if it is not much larger
# than the rebuilt one's. A few hundred bytes of bzip2 that inflate to
# 256 MiB, declared with the program's size, cost it no memory, nor do
# 500,000 records of a directory, of which ZipFile would make 200 MB of
# objects (here it may take 150 MB); a broken deflate stream gives one
# line, never a traceback.
@test "zip-difference.py says in one line, in bounded memory, what is wrong with an entry" {
  local tmp=$BATS_TEST_TMPDIR case zip
  python3 "$BATS_TEST_DIRNAME/tampered-zips.py" "$release/$win64.zip" "$tmp" "$win64/Kestrin.exe"
  for case in "bzip2-bomb:its $win64/Kestrin.exe is not the rebuilt one (it is compressed otherwise)" \
    "recompressed:its $win64/Kestrin.exe is not the rebuilt one (it is compressed otherwise)" \
    "broken:its $win64/Kestrin.exe cannot be read (Error -3 while decompressing data" \
    "many-entries:its central directory claims 500006 entries in "; do
    zip=${case%%:*}
    # shellcheck disable=SC2016  # $@ is the inner shell's
    run bash -c 'ulimit -v 150000 && exec python3 "$@"' - \
      "$root/scripts/lib/zip-difference.py" "$tmp/$zip.zip" "$release/$win64.zip" "$win64/Kestrin.exe"
    echo "$zip: $output"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 1 ]
    [[ $output == "${case#*:}"* ]]
  done
}

@test "the signed 64-bit program runs under Wine and /n sets the values" {
  local prefix=$BATS_TEST_TMPDIR/wineprefix status=0
  # As strict as the other prefixes: TEMP in 8.3 form.
  "$root/scripts/lib/wine-prefix.sh" "$prefix" setup short-temp
  KESTRIN_EXE="$signed64" "$root/scripts/lib/wine-prefix.sh" "$prefix" run \
    "$root/build/windows/tests/kit/kestrin_e2e.exe" \
    --gtest_filter='MainPaths/ScenarioTest.Run/no_restart' || status=$?
  "$root/scripts/lib/wine-prefix.sh" "$prefix" teardown
  [ "$status" -eq 0 ]
}

@test "bad signing input gives one line of error and no ZIP" {
  local c
  c=$(certs)
  # what is refused | its error | key file | password file | timestamp server
  # (port 9 on loopback: nothing listens there)
  local what pattern key pass timestamp failures=0
  while IFS='|' read -r what pattern key pass timestamp; do
    local out=$BATS_TEST_TMPDIR/out vars=(KESTRIN_SIGN_PKCS12="$key")
    [ -z "$pass" ] || vars+=(KESTRIN_SIGN_PASSWORD_FILE="$pass")
    [ -z "$timestamp" ] || vars+=(KESTRIN_SIGN_TIMESTAMP_URL="$timestamp")
    local status=0
    env "${vars[@]}" PATH="$shims:$PATH" "$root/scripts/package" "$out" \
      >"$BATS_TEST_TMPDIR/stdout" 2>"$BATS_TEST_TMPDIR/stderr" || status=$?
    local problem=
    if [ "$status" -eq 0 ]; then problem="exit code 0"
    elif [ "$(grep -c . "$BATS_TEST_TMPDIR/stderr")" -ne 1 ]; then problem="not one line of error"
    elif ! grep -qE "$pattern" "$BATS_TEST_TMPDIR/stderr"; then problem="error does not match: $pattern"
    elif ls "$out"/*.zip >/dev/null 2>&1; then problem="a ZIP was left"
    elif grep -qF "$password" "$BATS_TEST_TMPDIR/stdout" "$BATS_TEST_TMPDIR/stderr"; then
      problem="password in the output"
    fi
    if [ -n "$problem" ]; then
      echo "FAIL $what: $problem"
      cat "$BATS_TEST_TMPDIR/stderr"
      failures=$((failures + 1))
    else
      echo "ok   $what is refused"
    fi
  done <<EOF
a missing key file|cannot read the signing key|$c/missing.p12|$c/password|
a key file that cannot be read (a folder)|cannot read the signing key|$c|$c/password|
a key file that is not PKCS#12|cannot open .*garbage.p12|$c/garbage.p12|$c/password|
a missing password file|KESTRIN_SIGN_PASSWORD_FILE|$c/signer.p12||
a wrong password|wrong password|$c/signer.p12|$c/wrong|
a certificate without code-signing usage|not for code signing|$c/server.p12|$c/password|
a timestamp server that does not answer|no timestamp from http://127.0.0.1:9/|$c/signer.p12|$c/password|http://127.0.0.1:9/
EOF
  [ "$failures" -eq 0 ]
}

@test "osslsigncode 2.5 and the installed one each prove the other's release" {
  [ -n "${KESTRIN_OSSLSIGNCODE_25:-}" ] ||
    skip "osslsigncode 2.5 is the one installed (or could not be fetched)"
  local old=$BATS_TEST_TMPDIR/release-2.5
  PATH="$KESTRIN_OSSLSIGNCODE_25:$PATH" package_signed "$old"
  unpack "$old/$win64.zip" "$BATS_TEST_TMPDIR/o64"
  PATH="$KESTRIN_OSSLSIGNCODE_25:$PATH" verify_signed "$BATS_TEST_TMPDIR/o64/$win64/Kestrin.exe"
  verify_release_says "$old" 0 "^$win64: identical" "^$win32: identical"
  PATH="$KESTRIN_OSSLSIGNCODE_25:$PATH" \
    verify_release_says "$release" 0 "^$win64: identical" "^$win32: identical"
}

# Last: it reads the command lines that every test above logged.
@test "no osslsigncode or openssl command line carried the password" {
  grep -q -- '-readpass' "$BATS_FILE_TMPDIR/command-lines"
  run grep -qF "$password" "$BATS_FILE_TMPDIR/command-lines"
  [ "$status" -ne 0 ]
}
