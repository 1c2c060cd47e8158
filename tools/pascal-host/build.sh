#!/usr/bin/env bash
# Builds the Pascal host for Windows with Free Pascal (Debian's fp-compiler and fpc-source),
# with FPC's internal assembler and linker: no Windows or Delphi needed.
# Usage: tools/pascal-host/build.sh <native build> <win32|win64> <output .exe> [unit folder]
# The unit folder (default: include/) holds the QVPA_SATISPAY_10.pas the host is built with.
# Built once in <native build>/fpc and reused by every later call:
#   win64: the win64 RTL units, from fpc-source's rtl folder, by the host's ppcx64;
#   win32: ppcross386, the 32-bit compiler, from fpc-source's compiler folder (its message
#          include made by msg2inc from fp-compiler's errore.msg), then the win32 RTL.
# The host itself is compiled on every call (about a second).
set -euo pipefail
NATIVE=$(cd "$1" && pwd)
TARGET=$2
OUT=$3
HERE=$(cd "$(dirname "$0")" && pwd)
UNIT_DIR=$(cd "${4:-$HERE/../../include}" && pwd)
VERSION=$(ppcx64 -iV)
SRC=/usr/share/fpcsrc/$VERSION
[[ -d $SRC/rtl && -d $SRC/compiler ]] || { echo "no Free Pascal sources in $SRC (make windows-deps)" >&2; exit 1; }
FPC_DIR=$NATIVE/fpc/$VERSION
QUIET=(-vw-n-h-i-)

# The compiler's own messages, generated; the compiler itself, built natively.
build_ppcross386() {
  local work=$FPC_DIR/ppcross386.work rtl
  rm -rf "$work"
  mkdir -p "$work/msg" "$work/units"
  rtl=$(dirname "$(find /usr/lib/*/fpc/"$VERSION"/units/x86_64-linux/rtl -name system.ppu | head -n 1)")
  (cd "$work/msg" && fpc "${QUIET[@]}" -FE. -FU. "$SRC/compiler/utils/msg2inc.pp" > /dev/null &&
    ./msg2inc "$(find /usr/lib/*/fpc/"$VERSION"/msg -name errore.msg | head -n 1)" msg msg > /dev/null)
  (cd "$SRC/compiler" && ppcx64 -n "${QUIET[@]}" -Fu"$rtl" -O2 -Xs -di386 -dGDB -dBROWSERLOG \
    -Fu. -Fui386 -Fusystems -Fux86 -Fii386 -Fix86 -Fi"$work/msg" -FU"$work/units" \
    -o"$work/ppcross386" pp.pas > "$work/build.log") || { cat "$work/build.log" >&2; exit 1; }
  mv "$work/ppcross386" "$FPC_DIR/ppcross386"
  rm -rf "$work"
}

# build_rtl <compiler> <os> <cpu> <folder>: the RTL units that a console program needs, in
# the order of rtl/<os>/Makefile.fpc.
build_rtl() {
  local compiler=$1 os=$2 cpu=$3 out=$4 work=$4.work
  rm -rf "$work"
  mkdir -p "$work"
  local c=("$compiler" -n "${QUIET[@]}" -T"$os" -P"$cpu" -Ur -Xs -O2 -FE"$work" -FU"$work" -Fu"$work"
           -Fi../inc -Fi../"$cpu" -Fu../inc -Fu../"$cpu" -Fu../common -Fu../win)
  (
    set -e
    cd "$SRC/rtl/$os"
    "${c[@]}" -Us -Sg system.pp -Fi../win
    "${c[@]}" ../inc/heaptrc.pp
    "${c[@]}" ../inc/uuchar.pp
    "${c[@]}" -I../objpas ../objpas/objpas.pp
    "${c[@]}" -Fi../objpas/sysutils -Fi../objpas/classes -I../win -I../objpas -I../win/wininc \
      -Fu../win/wininc -Fu../objpas buildrtl.pp
    "${c[@]}" ../inc/iso7185.pp
    "${c[@]}" ../inc/lineinfo.pp
    "${c[@]}" ../inc/lnfodwrf.pp
  ) > "$work.log" 2>&1 || { cat "$work.log" >&2; exit 1; }
  rm -rf "$out" "$work.log"
  mv "$work" "$out"
}

mkdir -p "$FPC_DIR"
case $TARGET in
  win64) COMPILER=ppcx64; OS=win64; CPU=x86_64 ;;
  win32)
    [[ -x $FPC_DIR/ppcross386 ]] || build_ppcross386
    COMPILER=$FPC_DIR/ppcross386; OS=win32; CPU=i386 ;;
  *) echo "unknown target $TARGET (win32 or win64)" >&2; exit 2 ;;
esac
RTL=$FPC_DIR/rtl-$OS
[[ -f $RTL/buildrtl.ppu ]] || build_rtl "$COMPILER" "$OS" "$CPU" "$RTL"

UNITS=$(mktemp -d)
trap 'rm -rf "$UNITS"' EXIT
"$COMPILER" -n "${QUIET[@]}" -T"$OS" -P"$CPU" -Mdelphi -O2 -Xs -Fu"$RTL" -Fu"$UNIT_DIR" \
  -FU"$UNITS" -o"$OUT" "$HERE/pay_host.dpr"
