#!/usr/bin/env bash
# Makes a throw-away key pair (private.pem, public.pem) in <folder> unless one is there: the
# stand-in for the product pair in tests of the release kits. Never a release's key.
# Usage: tools/windows/make_test_key.sh <folder>
set -euo pipefail
dir=$1
[[ -f "$dir/private.pem" && -f "$dir/public.pem" ]] && exit 0
mkdir -p "$dir"
openssl genrsa -traditional -out "$dir/private.pem" 4096 2> /dev/null
openssl rsa -in "$dir/private.pem" -pubout -out "$dir/public.pem" 2> /dev/null
echo "throw-away key pair for the kit tests in $dir"
