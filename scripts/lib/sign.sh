# shellcheck shell=bash
# Authenticode signatures for Kestrin.exe with osslsigncode, and the
# detached form of a signature that is published beside a release. Sourced.
#
# A detached signature (.p7) is the DER PKCS#7 SignedData that the signed
# program carries. The unsigned program, rebuilt byte for byte from the
# source, plus that file gives the signed program again, byte for byte.
# osslsigncode 2.5 (Debian 12) and newer differ in the files they read and
# write for a signature; both read and write PEM, so PEM is what passes
# between them and this file, and DER is what is published.

# What a signature says about the program.
kestrin_sign_description="Vaskori Kestrin_C0 utility"
# The project's address, shown by Windows with the signature. A placeholder
# under the reserved .example domain until the project has a public home.
kestrin_sign_url="https://kestrin.vaskori.example/"

sign_fail() {  # one line, on standard error
  echo "$*" >&2
  return 1
}

# check_signing_key P12 PASSWORD_FILE WORK: fails with one line unless P12
# opens with the password and holds a certificate for code signing. WORK is
# a private folder for the certificate.
check_signing_key() {
  local p12=$1 password_file=$2 work=$3
  if [ ! -f "$p12" ] || [ ! -r "$p12" ]; then
    sign_fail "cannot read the signing key $p12"
    return 1
  fi
  [ -n "$password_file" ] ||
    { sign_fail "KESTRIN_SIGN_PASSWORD_FILE must name the file with the password of $p12"; return 1; }
  if [ ! -f "$password_file" ] || [ ! -r "$password_file" ]; then
    sign_fail "cannot read the password file $password_file"
    return 1
  fi
  # The password goes to openssl as a file name, never on a command line.
  if ! openssl pkcs12 -in "$p12" -passin "file:$password_file" -nokeys -clcerts \
      -out "$work/signer.pem" >/dev/null 2>&1 &&
     ! openssl pkcs12 -legacy -in "$p12" -passin "file:$password_file" -nokeys \
      -clcerts -out "$work/signer.pem" >/dev/null 2>&1; then
    sign_fail "cannot open $p12 with the password in $password_file (wrong password, or not a PKCS#12 file)"
    return 1
  fi
  if ! openssl x509 -in "$work/signer.pem" -noout -ext extendedKeyUsage 2>/dev/null |
      grep -q 'Code Signing'; then
    sign_fail "the certificate in $p12 is not for code signing (its extended key usage lacks Code Signing)"
    return 1
  fi
}

# sign_program IN OUT P12 PASSWORD_FILE [TIMESTAMP_URL]: signs IN into OUT
# with SHA-256; with an RFC 3161 timestamp from TIMESTAMP_URL if given.
sign_program() {
  local in=$1 out=$2 p12=$3 password_file=$4 timestamp=${5:-} log
  local -a args=(sign -pkcs12 "$p12" -readpass "$password_file" -h sha256
                 -n "$kestrin_sign_description" -i "$kestrin_sign_url")
  [ -z "$timestamp" ] || args+=(-ts "$timestamp")
  rm -f "$out"
  if ! log=$(osslsigncode "${args[@]}" -in "$in" -out "$out" 2>&1) || [ ! -s "$out" ]; then
    rm -f "$out"
    if [ -n "$timestamp" ]; then
      sign_fail "signing $in failed: no timestamp from $timestamp, or the key was refused ($(last_line "$log"))"
    else
      sign_fail "signing $in failed ($(last_line "$log"))"
    fi
    return 1
  fi
}

# extract_signature SIGNED OUT.p7: the detached signature of SIGNED, as DER.
extract_signature() {
  local signed=$1 out=$2 work status=0
  work=$(mktemp -d)
  if ! osslsigncode extract-signature -pem -in "$signed" -out "$work/signature.pem" \
      >/dev/null 2>&1; then
    sign_fail "no signature in $signed"
    status=1
  elif ! sed '/^-----/d' "$work/signature.pem" | base64 -d >"$out" || [ ! -s "$out" ]; then
    sign_fail "cannot read the signature of $signed"
    status=1
  fi
  rm -rf "$work"
  return "$status"
}

# attach_signature UNSIGNED SIGNATURE.p7 OUT: UNSIGNED with the detached
# signature put back. osslsigncode also checks the signer's chain against
# its own CA list and says "failed" for a chain it does not trust (a test
# authority, a corporate one) while still writing the program: trust is for
# Windows to judge; what counts here is the bytes written.
attach_signature() {
  local unsigned=$1 signature=$2 out=$3 work log
  work=$(mktemp -d)
  {
    echo '-----BEGIN PKCS7-----'
    base64 -w 64 "$signature"
    echo '-----END PKCS7-----'
  } >"$work/signature.pem"
  rm -f "$out"
  log=$(osslsigncode attach-signature -sigin "$work/signature.pem" \
        -in "$unsigned" -out "$out" 2>&1) || true
  rm -rf "$work"
  [ -s "$out" ] || { sign_fail "cannot attach $signature ($(last_line "$log"))"; return 1; }
}

last_line() { printf '%s\n' "$1" | grep -v '^[[:space:]]*$' | grep -v '^Failed$' | tail -n 1; }
