#!/bin/bash
# Tests of the signed release, run by scripts/test after the windows preset
# is built (its end-to-end harness runs the signed program under Wine):
#   - scripts/package signs both programs with a certificate made here, by a
#     throwaway certificate authority, and publishes detached signatures;
#   - both signed programs verify against that authority, and one changed
#     byte breaks that;
#   - scripts/verify-release proves the fresh release, and refuses one whose
#     program was changed or whose signature belongs to another program;
#   - the signed 64-bit program still runs under Wine and sets the values;
#   - bad signing input gives one line of error and no ZIP, and the password
#     is never on a command line nor in any output.
# Where the installed osslsigncode is not Debian 12's own 2.5, the release
# is also made and proved with 2.5, taken from its Debian package, and each
# version proves the other's release.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source scripts/lib/wine.sh
source scripts/lib/build.sh

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: passes when COMMAND succeeds
  echo "== $1" >>"$log"
  local what=$1
  shift
  if "$@" >>"$log" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $what"
  else
    failed=$((failed + 1))
    echo "FAIL $what (details: build/signing-test.log)"
  fi
}
fails() { ! "$@"; }

tmp=$(mktemp -d)
log=$tmp/log
tsa_pid=
# At the end: stop the timestamp server, keep the log, remove the rest.
cleanup() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null
  mkdir -p "$root/build" && cp "$log" "$root/build/signing-test.log"
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- A throwaway certificate authority and its certificates --------------
certs=$tmp/certs
mkdir -p "$certs"
cat >"$certs/openssl.cnf" <<'EOF'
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
EOF
password='kestrin test: not a secret'
printf '%s\n' "$password" >"$certs/password"
make_pkcs12() {  # make_pkcs12 NAME EXTENSIONS
  openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/$1.key" \
    -out "$certs/$1.csr" -subj "/CN=Kestrin test $1" -config "$certs/openssl.cnf" &&
  openssl x509 -req -in "$certs/$1.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" \
    -CAcreateserial -out "$certs/$1.pem" -days 2 \
    -extfile "$certs/openssl.cnf" -extensions "$2" &&
  openssl pkcs12 -export -inkey "$certs/$1.key" -in "$certs/$1.pem" \
    -certfile "$certs/ca.pem" -out "$certs/$1.p12" -passout "file:$certs/password"
} >>"$log" 2>&1
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$certs/ca.key" \
  -out "$certs/ca.pem" -days 2 -subj "/CN=Kestrin test authority" \
  -config "$certs/openssl.cnf" -extensions authority >>"$log" 2>&1
make_pkcs12 signer code_signing
make_pkcs12 server server
make_pkcs12 tsa timestamping

# A timestamp authority of the same test authority, on loopback.
cat >"$certs/tsa.cnf" <<EOF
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
EOF
echo 01 >"$certs/tsa.serial"
/usr/bin/python3 tests/release/tsa.py "$certs/tsa.cnf" >"$tmp/tsa.port" 2>>"$log" &
tsa_pid=$!
for _ in $(seq 50); do [ -s "$tmp/tsa.port" ] && break; sleep 0.1; done
tsa_url=http://127.0.0.1:$(cat "$tmp/tsa.port")/

# Every osslsigncode and openssl command line of the runs below is logged,
# so that a password on one would be seen.
shims=$tmp/shims
mkdir -p "$shims"
for tool in osslsigncode openssl; do
  # Logs its command line, then runs the tool that is next on PATH.
  {
    echo '#!/bin/sh'
    printf 'printf "%%s\\n" "$*" >>%q\n' "$tmp/command-lines"
    printf 'PATH=${PATH#%q:} exec %s "$@"\n' "$shims" "$tool"
  } >"$shims/$tool"
  chmod +x "$shims/$tool"
done
# osslsigncode 2.5 from Debian 12, where another version is installed.
installed_version=$(osslsigncode --version | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
old=
if [ "$installed_version" != 2.5 ]; then
  mkdir -p "$tmp/2.5"
  if (cd "$tmp/2.5" && apt-get download osslsigncode=2.5-4 && \
      dpkg-deb -x osslsigncode_2.5-4_amd64.deb root) >>"$log" 2>&1; then
    old=$tmp/2.5/bin
    mkdir -p "$old"
    ln -s "$tmp/2.5/root/usr/bin/osslsigncode" "$old/osslsigncode"
  else
    echo "note: osslsigncode 2.5 could not be fetched; tested with $installed_version only"
  fi
fi
with_osslsigncode() {  # with_osslsigncode DIR COMMAND...: DIR's first on PATH
  local dir=$1
  shift
  PATH="$dir:$PATH" "$@"
}

sign_env=(KESTRIN_SIGN_PKCS12="$certs/signer.p12" KESTRIN_SIGN_PASSWORD_FILE="$certs/password")
# package_signed [TIMESTAMP_URL]
package_signed() {
  env "${sign_env[@]}" KESTRIN_SIGN_TIMESTAMP_URL="${1:-}" PATH="$shims:$PATH" scripts/package
}
packages=build/packages
unpack() {  # unpack ZIP DIR
  rm -rf "$2" && mkdir -p "$2" && (cd "$2" && cmake -E tar xf "$1")
}
verify_signed() {  # verify_signed EXE: against the throwaway authority only
  osslsigncode verify -CAfile "$certs/ca.pem" -TSA-CAfile "$certs/ca.pem" -in "$1"
}
verify_timestamped() {  # verify_timestamped EXE: also carries a valid timestamp
  verify_signed "$1" | tee /dev/stderr | grep -q 'Timestamp Server Signature verification: ok'
}
flip_byte() {  # flip_byte FILE OFFSET
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" |
    dd of="$1" bs=1 seek="$2" count=1 conv=notrunc 2>/dev/null
}
# verify_release_says DIR EXPECTED_STATUS PATTERN...: scripts/verify-release
# exits with EXPECTED_STATUS and prints a line matching each PATTERN.
verify_release_says() {
  local dir=$1 expected=$2 output status=0
  shift 2
  output=$(scripts/verify-release "$dir" 2>&1) || status=$?
  printf '%s\n' "$output"
  [ "$status" -eq "$expected" ] || { echo "exit code $status, expected $expected"; return 1; }
  local pattern
  for pattern in "$@"; do
    printf '%s\n' "$output" | grep -qE "$pattern" || { echo "no line matching: $pattern"; return 1; }
  done
}
win64=Kestrin-$kestrin_version-win64
win32=Kestrin-$kestrin_version-win32

# release_tests LABEL [TIMESTAMP_URL]: with the osslsigncode first on PATH
release_tests() {
  local label=$1 timestamp=${2:-}
  check "$label: scripts/package signs both programs and publishes .p7 files" \
    package_signed "$timestamp"
  check "$label: the release is two ZIPs and two detached signatures" \
    test -s "$packages/$win64.zip" -a -s "$packages/$win32.zip" \
         -a -s "$packages/$win64.p7" -a -s "$packages/$win32.p7"
  unpack "$root/$packages/$win64.zip" "$tmp/u64"
  unpack "$root/$packages/$win32.zip" "$tmp/u32"
  check "$label: both signed programs verify against the authority" \
    eval 'verify_signed "$tmp/u64/$win64/Kestrin.exe" && verify_signed "$tmp/u32/$win32/Kestrin.exe"'
  if [ -n "$timestamp" ]; then
    check "$label: both signatures carry a timestamp from $timestamp" \
      eval 'verify_timestamped "$tmp/u64/$win64/Kestrin.exe" && verify_timestamped "$tmp/u32/$win32/Kestrin.exe"'
  fi
  check "$label: the ZIPs' SHA256SUMS match the signed programs" \
    eval '(cd "$tmp/u64/$win64" && sha256sum -c SHA256SUMS) && (cd "$tmp/u32/$win32" && sha256sum -c SHA256SUMS)'
  check "$label: the ZIPs hold signed programs, the build folder the unsigned one" \
    eval 'fails cmp "$tmp/u64/$win64/Kestrin.exe" build/windows/Kestrin.exe && fails verify_signed build/windows/Kestrin.exe'
  cp "$tmp/u64/$win64/Kestrin.exe" "$tmp/changed.exe"
  flip_byte "$tmp/changed.exe" 1100
  check "$label: a program with one byte changed fails verification" \
    fails verify_signed "$tmp/changed.exe"
  check "$label: scripts/verify-release proves the fresh release" \
    verify_release_says "$packages" 0 "^$win64: identical" "^$win32: identical"
}

# --- The release, signed and proved -----------------------------------------
release_tests "osslsigncode $installed_version, timestamped" "$tsa_url"
# Kept, to be proved with the other osslsigncode version below.
rm -rf "$tmp/first" && cp -r "$packages" "$tmp/first"

# edited_release NAME EDIT: a copy of the release in $tmp/edited whose
# NAME.zip is repacked after EDIT ran in the folder it unpacks to.
edited_release() {
  local name=$1 edit=$2
  rm -rf "$tmp/edited" "$tmp/repack" && cp -r "$packages" "$tmp/edited" &&
  unpack "$root/$packages/$name.zip" "$tmp/repack" &&
  (cd "$tmp/repack/$name" && "$edit") &&
  (cd "$tmp/repack" && cmake -E tar cf "$tmp/edited/$name.zip" --format=zip "$name")
}
# A changed program with SHA256SUMS to match, as an attacker would make it.
change_program() {
  flip_byte Kestrin.exe 1100 && sha256sum Kestrin.exe README.md >SHA256SUMS
}
wrong_sums() { printf '%064d  Kestrin.exe\n' 0 >SHA256SUMS; }

edited_release "$win64" change_program
check "scripts/verify-release refuses a changed program" \
  verify_release_says "$tmp/edited" 1 "^$win64: NOT identical" "^$win32: identical"
edited_release "$win64" true && cp "$packages/$win32.p7" "$tmp/edited/$win64.p7"
check "scripts/verify-release refuses a signature that is not the program's" \
  verify_release_says "$tmp/edited" 1 "^$win64: NOT identical" "^$win32: identical"
edited_release "$win32" wrong_sums
check "scripts/verify-release refuses a ZIP whose SHA256SUMS does not match" \
  verify_release_says "$tmp/edited" 1 "^$win32: NOT identical: .*SHA256SUMS"

# --- The signed 64-bit program under Wine ---------------------------------
prefix=$root/build/windows/wineprefix-signed
harness=build/windows/tests/e2e/kestrin_e2e.exe
run_signed_under_wine() {
  tests/e2e/wine-prefix.sh "$prefix" setup &&
  KESTRIN_EXE="$tmp/u64/$win64/Kestrin.exe" \
    tests/e2e/wine-prefix.sh "$prefix" run "$harness" \
    --gtest_filter='EveryPathOnce/ScenarioTest.Run/no_restart'
  local status=$?
  tests/e2e/wine-prefix.sh "$prefix" teardown
  rm -rf "$prefix" "$prefix.log"
  return "$status"
}
check "the signed 64-bit program runs under Wine and /n sets the values" \
  run_signed_under_wine

# --- Bad signing input: one line of error, no ZIP -------------------------
# bad_input PATTERN VAR=VALUE...: scripts/package, run with these variables,
# fails, says one line matching PATTERN on standard error, and leaves no ZIP.
bad_input() {
  local pattern=$1 errors status=0
  shift
  env "$@" PATH="$shims:$PATH" scripts/package >"$tmp/out" 2>"$tmp/err" || status=$?
  cat "$tmp/out" "$tmp/err"
  errors=$(grep -c . "$tmp/err")
  [ "$status" -ne 0 ] || { echo "exit code 0"; return 1; }
  [ "$errors" -eq 1 ] || { echo "$errors lines of error"; return 1; }
  grep -qE "$pattern" "$tmp/err" || { echo "error does not match: $pattern"; return 1; }
  ! ls "$packages"/*.zip 2>/dev/null || { echo "a ZIP was left"; return 1; }
  ! grep -rqF "$password" "$tmp/out" "$tmp/err" || { echo "password in the output"; return 1; }
}
head -c 100 /dev/urandom >"$certs/garbage.p12"
printf 'not the password\n' >"$certs/wrong"
# what is refused | its error | key file | password file | timestamp server
# (port 9 on loopback: nothing listens there)
while IFS='|' read -r what pattern key pass timestamp <&3; do
  vars=(KESTRIN_SIGN_PKCS12="$key")
  [ -z "$pass" ] || vars+=(KESTRIN_SIGN_PASSWORD_FILE="$pass")
  [ -z "$timestamp" ] || vars+=(KESTRIN_SIGN_TIMESTAMP_URL="$timestamp")
  check "$what is refused" bad_input "$pattern" "${vars[@]}"
done 3<<EOF
a missing key file|cannot read the signing key|$certs/missing.p12|$certs/password|
a key file that cannot be read (a folder)|cannot read the signing key|$certs|$certs/password|
a key file that is not PKCS#12|cannot open .*garbage.p12|$certs/garbage.p12|$certs/password|
a missing password file|KESTRIN_SIGN_PASSWORD_FILE|$certs/signer.p12||
a wrong password|wrong password|$certs/signer.p12|$certs/wrong|
a certificate without code-signing usage|not for code signing|$certs/server.p12|$certs/password|
a timestamp server that does not answer|no timestamp from http://127.0.0.1:9/|$certs/signer.p12|$certs/password|http://127.0.0.1:9/
EOF

# --- The other osslsigncode version ---------------------------------------
if [ -n "$old" ]; then
  with_osslsigncode "$old" release_tests "osslsigncode 2.5"
  check "osslsigncode $installed_version proves the release signed with 2.5" \
    verify_release_says "$packages" 0 "^$win64: identical" "^$win32: identical"
  check "osslsigncode 2.5 proves the release signed with $installed_version" \
    with_osslsigncode "$old" verify_release_says "$tmp/first" 0 "^$win64: identical" "^$win32: identical"
fi

check "no osslsigncode or openssl command line carried the password" \
  fails grep -qF "$password" "$tmp/command-lines"
check "the command lines were logged (the check above saw them)" \
  grep -q -- '-readpass' "$tmp/command-lines"

# Leave an unsigned release behind, as scripts/package alone would.
scripts/package >>"$log" 2>&1
echo "signing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
