#!/usr/bin/env bash
# Makes a throw-away key pair (private.pem, public.pem) in <folder> unless one is there: the
# stand-in for the product pair in tests of the release kits. Never a release's key. Beside it,
# a throw-away code-signing certificate: sign.pfx (certificate and key, PKCS#12), its password
# in sign-password.txt, the certificate alone in sign-cert.pem, which the kit test checks
# every signature against.
# Usage: tools/windows/make_test_key.sh <folder>
set -euo pipefail
dir=$1
mkdir -p "$dir"
if [[ ! -f "$dir/private.pem" || ! -f "$dir/public.pem" ]]; then
  openssl genrsa -traditional -out "$dir/private.pem" 4096 2> /dev/null
  openssl rsa -in "$dir/private.pem" -pubout -out "$dir/public.pem" 2> /dev/null
  echo "throw-away key pair for the kit tests in $dir"
fi
if [[ ! -f "$dir/sign.pfx" || ! -f "$dir/sign-password.txt" || ! -f "$dir/sign-cert.pem" ]]; then
  (umask 077; openssl rand -hex 16 > "$dir/sign-password.txt")
  key=$(mktemp)
  trap 'rm -f "$key"' EXIT
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$key" -out "$dir/sign-cert.pem" -days 3650 \
    -subj "/CN=QVPA kit test signer (throw-away)" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=digitalSignature" -addext "basicConstraints=critical,CA:FALSE" 2> /dev/null
  openssl pkcs12 -export -inkey "$key" -in "$dir/sign-cert.pem" -out "$dir/sign.pfx" \
    -passout "file:$dir/sign-password.txt"
  echo "throw-away code-signing certificate for the kit tests in $dir"
fi
