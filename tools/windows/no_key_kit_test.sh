#!/usr/bin/env bash
# The 64-bit kit without a built-in key (make dist QVPA_NO_BUILTIN_KEY=1), made from the 64-bit
# tree of windows-test and used as a vendor would (tools/windows/kit_test.py). The tree is
# configured without the key pair for it, which relinks only its modules, and configured back
# with it afterwards, whatever happens.
# Usage: tools/windows/no_key_kit_test.sh <64-bit Windows build> <kit test key folder> <out folder>
set -euo pipefail
build=$1
keys=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
restore() { cmake -S "$source_dir" -B "$build" -DQVPA_BUILTIN_KEY=ON > /dev/null; }
trap restore EXIT
cmake -S "$source_dir" -B "$build" -DQVPA_BUILTIN_KEY=OFF > /dev/null
cmake --build "$build" -j "${JOBS:-2}" --target QVPA_SATISPAY_10 qvpa-host gbusiness-sim > /dev/null
rm -rf "$out"
QVPA_SIGN_PFX="$keys/sign.pfx" QVPA_SIGN_PASSWORD_FILE="$keys/sign-password.txt" \
  python3 "$here/make_kit.py" --no-builtin-key --out "$out" "$build"
zip=$(ls "$out"/*-win64.zip)
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
python3 "$here/kit_test.py" --wine "$wine64" --sim-wine "$wine64" --sim-kit "$zip" --key-dir "$keys" "$zip"
