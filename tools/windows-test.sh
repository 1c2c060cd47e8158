#!/usr/bin/env bash
# The Windows builds under Wine: for each build folder given, its unit tests (ctest; the serial
# suite against pseudo-terminals reached as COM5, see start_serial_peer), a POS
# session of the Windows qvpa-host against the native service simulator (every request
# signed by the DLL and checked by the simulator), the outcomes the till is told when money
# moves under faults (64-bit; tools/windows/outcomes_test.sh), a payment by the C host built against
# the public header (include/QVPA_SATISPAY_10.h), the Pascal host built with Free Pascal
# against include/QVPA_SATISPAY_10.pas (tools/pascal-host: a payment, a verification, refunds
# and out-strings released), the refusal of certificates from an
# unknown authority or for another name, a payment over a kept connection that the simulator
# drops, the library unloaded without CLOSE 100 times, and a host that exits while 4 threads
# keep the library logging, 50 times.
# A 64-bit build runs under Wine's 64-bit loader, started directly. A 32-bit build runs under
# Debian's `wine` wrapper (the 32-bit loader) where this kernel can execute 32-bit programs;
# where it cannot, the same run goes under QEMU's user-mode emulator (qemu-i386, fetched by
# tools/fetch-qemu-i386.sh into <native build>/qemu-user), in a namespace of its own whose
# binfmt_misc hands every 32-bit program to the emulator (tools/windows/i386_emulation.py).
# Only where that cannot be set up either is the run skipped, with a line saying which step
# failed, after the DLL's static checks.
# The spool suites print to a private CUPS queue that a native helper serves on this side.
# On any failure the script stops Wine and every helper it started, by process id, and ends.
# With --kits, the Windows kits of make dist in that folder are then each unpacked into an
# empty folder and a fresh Wine prefix and used as a POS vendor would, with nothing but their
# own files (tools/windows/kit_test.py; --key-dir names the key pair they were built with):
# the 64-bit kit always, the 32-bit kit where 32-bit programs run (under the emulator as above).
# Usage: tools/windows-test.sh [--kits <folder> --key-dir <folder>] <native build> <windows build>...
# Test-only: QVPA_TEST_NO_32BIT_EXEC=1 makes the probe answer "cannot execute", to exercise the
# emulated run (and the skip) on a machine that can run 32-bit code. QVPA_TEST_FAIL_SUITE=<suite>
# runs only that unit suite and makes it fail (base/test_main.cc), to show that a failing run
# ends (tools/windows/failing_run_test.py).
set -euo pipefail
KITS=
KEY_DIR=
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --kits) KITS=$(cd "$2" && pwd); shift 2 ;;
    --key-dir) KEY_DIR=$(cd "$2" && pwd); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -z "$KITS" || -n "$KEY_DIR" ]] || { echo "--kits needs --key-dir" >&2; exit 2; }
NATIVE=$(cd "$1" && pwd)
shift
SIM="$NATIVE/tools/gbusiness-sim/gbusiness-sim"
[[ -x "$SIM" ]] || { echo "missing $SIM: build the native tree first" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all
# Headless but for the windowing suite, which gets a virtual display of its own (run_gui_suite).
unset DISPLAY WAYLAND_DISPLAY
# No Mono or Gecko installer prompts in a headless prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# package_file <package> <name>: the regular file <name> that a Debian package installed.
package_file() {
  local path
  while read -r path; do
    [[ "$path" == */"$2" && -f "$path" && -x "$path" ]] && { echo "$path"; return 0; }
  done < <(dpkg -L "$1" 2>/dev/null)
  return 0
}
# wine64_loader: the 64-bit loader of Debian's wine64 package (elsewhere the one on PATH).
wine64_loader() {
  local path
  path=$(package_file wine64 wine64)
  [[ -n "$path" ]] || path=$(command -v wine64 || true)
  [[ -n "$path" && -x "$path" ]] || { echo "FAILED: no 64-bit Wine loader (make windows-deps)" >&2; exit 1; }
  echo "$path"
}
# can_exec_32bit: asks the 32-bit loader for its version once. Only a kernel's refusal to
# execute it ("Exec format error", exit 126) counts as "cannot"; a missing loader is an error.
# Inside the emulator's namespace the loader runs emulated, whatever the switch says.
can_exec_32bit() {
  if [[ "${QVPA_TEST_NO_32BIT_EXEC:-}" == 1 && -z "${QVPA_I386_EMULATED:-}" ]]; then
    echo "probe forced to 'cannot execute' by QVPA_TEST_NO_32BIT_EXEC (tests only)" >&2
    return 1
  fi
  local loader out rc=0
  loader=$(package_file wine32 wine)
  [[ -n "$loader" ]] || { echo "FAILED: no 32-bit Wine loader (make windows-deps)" >&2; exit 1; }
  out=$("$loader" --version 2>&1) || rc=$?
  [[ $rc -eq 0 ]] && return 0
  if [[ $rc -eq 126 ]] || grep -q 'Exec format error' <<< "$out"; then
    echo "$loader --version: $out" >&2
    return 1
  fi
  echo "FAILED: the 32-bit Wine loader did not answer its version (exit $rc): $out" >&2
  exit 1
}
# pe_bits <file>: 32 or 64, from the machine field of the PE header.
pe_bits() {
  local offset machine
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case "$machine" in
    014c) echo 32 ;;
    8664) echo 64 ;;
    *) echo "FAILED: $1: unknown machine type $machine" >&2; exit 1 ;;
  esac
}
WINE64=$(wine64_loader)
CAN_EXEC_32=
WINE=(wine)

WORK=$(mktemp -d)
SIM_PIDS=()
PREFIXES=()
# stop_pids <pid>...: SIGTERM to each, up to 5 s for all to go, then SIGKILL; only then waited
# for, so that no clean-up step waits on a process that does not end.
stop_pids() {
  local pid left
  [[ $# -gt 0 ]] || return 0
  kill "$@" 2> /dev/null || true
  for _ in $(seq 50); do
    left=0
    for pid in "$@"; do kill -0 "$pid" 2> /dev/null && left=1; done
    [[ $left -eq 0 ]] && break
    sleep 0.1
  done
  kill -9 "$@" 2> /dev/null || true
  for pid in "$@"; do wait "$pid" 2> /dev/null || true; done
}
# On every exit: Wine first (the server of every prefix used, which ends its processes), then
# the helpers by process id, then the work folder. An authority a failed run left in a
# prefix's Root store is harmless: its key goes with the work folder.
cleanup() {
  local prefix
  for prefix in "${PREFIXES[@]}"; do WINEPREFIX=$prefix timeout 20 wineserver -k 2> /dev/null || true; done
  stop_pids "${SIM_PIDS[@]}" ${PRINT_QUEUE_PID:+"$PRINT_QUEUE_PID"}
  PRINT_QUEUE_PID=
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# run_gui_suite <build dir>: the windowing suites (base_windowing_gui_test, and
# driver_dll_window_test for the DLLs' wait window) on an Xvfb display of their own, on a
# free display number that Xvfb picks itself; DISPLAY is set for these suites alone, and the
# display is stopped afterwards. A PNG of the display with the wait window
# shown is left in <build dir>/wait-window.png. Wine's desktop process takes the display it
# starts with, so the suite gets a fresh Wine server, and the next steps a headless one again.
run_gui_suite() {
  local build=$1 started=$SECONDS display xvfb rc=0 shot
  command -v Xvfb > /dev/null || fail "no Xvfb (make windows-deps)"
  rm -f "$WORK/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$WORK/xvfb.display" 2> "$WORK/xvfb.out" &
  xvfb=$!
  SIM_PIDS+=("$xvfb")
  for _ in $(seq 100); do [[ -s "$WORK/xvfb.display" ]] && break; sleep 0.1; done
  [[ -s "$WORK/xvfb.display" ]] || { cat "$WORK/xvfb.out" >&2; fail "Xvfb did not start"; }
  display=":$(head -n 1 "$WORK/xvfb.display")"
  wineserver -k 2> /dev/null || true
  local suite
  for suite in base_windowing_gui_test driver_dll_window_test; do
    DISPLAY=$display timeout 900 "${WINE[@]}" "$build/bin/$suite.exe" > "$WORK/gui.out" 2>&1 || rc=$?
    tr -d '\r' < "$WORK/gui.out" | grep -E '^\[  (PASSED|FAILED|SKIPPED) ' || true
    [[ $rc -eq 0 ]] || { cat "$WORK/gui.out"; fail "$suite on display $display (exit $rc)"; }
  done
  # The picture: the suite's screenshot case keeps the wait window up while the marker exists.
  shot="$WORK/screenshot.marker"
  rm -f "$shot"
  QVPA_SCREENSHOT_MARKER="Z:$shot" DISPLAY=$display "${WINE[@]}" "$build/bin/base_windowing_gui_test.exe" \
    --gtest_filter='*WaitWindowForAScreenshot' > "$WORK/shot.out" 2>&1 &
  local shooter=$!
  for _ in $(seq 300); do [[ -e "$shot" ]] && break; sleep 0.1; done
  [[ -e "$shot" ]] || { kill "$shooter" 2> /dev/null; cat "$WORK/shot.out"; fail "the wait window was not shown for the screenshot"; }
  sleep 0.5
  DISPLAY=$display xwd -root -silent -out "$WORK/screen.xwd" || fail "xwd on $display"
  rm -f "$shot"
  wait "$shooter" || { cat "$WORK/shot.out"; fail "screenshot case"; }
  python3 "$HERE/windows/xwd_to_png.py" "$WORK/screen.xwd" "$build/wait-window.png" || fail "PNG of the display"
  wineserver -k 2> /dev/null || true
  kill "$xvfb" 2> /dev/null || true
  wait "$xvfb" 2> /dev/null || true
  wineserver -p > /dev/null 2>&1 || true
  "${WINE[@]}" cmd /c exit > /dev/null 2>&1 || true
  echo "windowing suites passed on Xvfb $display in $((SECONDS - started)) s; display saved as $build/wait-window.png"
}

# start_sim <name> <args...>: starts a simulator, sets SIM_PORT.
start_sim() {
  local name=$1
  shift
  "$SIM" --port 0 --port-file "$WORK/$name.port" "$@" > "$WORK/$name.out" 2>&1 &
  SIM_PIDS+=($!)
  for _ in $(seq 100); do [[ -s "$WORK/$name.port" ]] && break; sleep 0.1; done
  [[ -s "$WORK/$name.port" ]] || { cat "$WORK/$name.out" >&2; fail "simulator $name did not start"; }
  SIM_PORT=$(cat "$WORK/$name.port")
}

# start_print_queue: the spool suites' private CUPS scheduler (io/cups_test_server.h), run
# on this side by its native helper; Wine's spooler reaches printers through CUPS. Sets
# CUPS_SERVER and QVPA_TEST_SPOOL_DIR (the queue's output folder) for the Windows suites.
# The helper serves until it is sent SIGTERM (stop_print_queue), then stops the scheduler:
# nothing else holds a descriptor that it waits on.
PRINT_QUEUE_PID=
start_print_queue() {
  local helper="$NATIVE/io/qvpa_cups_test_server"
  [[ -x "$helper" ]] || fail "missing $helper: build the native tree first"
  "$helper" < /dev/null > "$WORK/cups.out" 2> "$WORK/cups.err" &
  PRINT_QUEUE_PID=$!
  for _ in $(seq 200); do
    [[ $(wc -l < "$WORK/cups.out") -ge 2 ]] && break
    kill -0 "$PRINT_QUEUE_PID" 2>/dev/null || break
    sleep 0.1
  done
  [[ $(wc -l < "$WORK/cups.out") -ge 2 ]] || { cat "$WORK/cups.err" >&2; fail "the print queue did not start"; }
  export CUPS_SERVER=$(sed -n 1p "$WORK/cups.out")
  export QVPA_TEST_SPOOL_DIR="Z:$(sed -n 2p "$WORK/cups.out")"
  echo "print queue Receipt on $CUPS_SERVER"
}

# Registry key and value of a certificate in the prefix's Root store: the blob holds the
# SHA-1 hash (property 3) and the DER encoding (property 0x20), each as id, 1, length, bytes.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
root_key() {
  local sha1
  sha1=$(openssl x509 -in "$1" -outform DER | sha1sum | cut -c1-40 | tr a-f A-F)
  echo "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1"
}
trust_ca() {
  local der sha1 blob
  der=$(openssl x509 -in "$1" -outform DER | od -An -v -tx1 | tr -d ' \n')
  sha1=$(openssl x509 -in "$1" -outform DER | sha1sum | cut -c1-40)
  blob="$(le32 3)$(le32 1)$(le32 20)$sha1$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der"
  "${WINE[@]}" reg add "$(root_key "$1")" /v Blob /t REG_BINARY /d "$blob" /f > /dev/null 2>&1 ||
    fail "cannot add $1 to the Root store"
}
# A certificate already removed with its work folder was distrusted when the folder went.
distrust_ca() {
  [[ -f "$1" ]] || return 0
  "${WINE[@]}" reg delete "$(root_key "$1")" /f > /dev/null 2>&1 || true
}

# start_serial_peer: the device end of COM5 for the serial suite (io_handler_serial_test).
# \\.\COM5 is found only through the prefix's port table (HKLM\Software\Wine\Ports), which
# Wine's device manager turns into dosdevices/com5 and a serial device when the prefix starts:
# a bare dosdevices/com5 link is not found (status c0000034). COM5 leads to a link in the work
# folder, which tools/windows/serial_peer_test_server.py points at a new pseudo-terminal for
# each device a test asks for; the test reaches the server through QVPA_TEST_SERIAL_PEER.
start_serial_peer() {
  local link="$WORK/serial/com5"
  mkdir -p "$WORK/serial"
  rm -f "$WORK/serial.port"
  python3 "$HERE/windows/serial_peer_test_server.py" --link "$link" > "$WORK/serial.port" &
  SIM_PIDS+=($!)
  for _ in $(seq 100); do [[ -s "$WORK/serial.port" ]] && break; sleep 0.1; done
  [[ -s "$WORK/serial.port" ]] || fail "the serial peer server did not start"
  export QVPA_TEST_SERIAL_PEER=$(head -n 1 "$WORK/serial.port")
  "${WINE[@]}" reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$link" /f > /dev/null 2>&1 ||
    fail "cannot register COM5 in the prefix"
  wineserver -k 2>/dev/null || true  # the prefix starts again with COM5
  wineserver -p > /dev/null 2>&1 || true
  "${WINE[@]}" cmd /c exit > /dev/null 2>&1 || true
  [[ "$(readlink "$WINEPREFIX/dosdevices/com5")" == "$link" ]] ||
    fail "Wine did not map COM5 to $link ($(readlink "$WINEPREFIX/dosdevices/com5" || echo no link))"
  echo "COM5 leads to the serial peer's pseudo-terminals (control port $QVPA_TEST_SERIAL_PEER)"
}

# Certificates of a second authority (trusted) for a name the test never uses.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=qvpa-test-ca-2 -days 2 \
  -keyout "$WORK/ca2-key.pem" -out "$WORK/ca2.pem" 2> /dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=wrong.example -keyout "$WORK/wrong-key.pem" \
  -out "$WORK/wrong.csr" 2> /dev/null
printf 'subjectAltName=DNS:wrong.example\n' > "$WORK/wrong.ext"
openssl x509 -req -in "$WORK/wrong.csr" -CA "$WORK/ca2.pem" -CAkey "$WORK/ca2-key.pem" \
  -CAcreateserial -days 2 -extfile "$WORK/wrong.ext" -out "$WORK/wrong.pem" 2> /dev/null

# run_emulated <32-bit build>: the whole run of that build again, by this script, inside
# tools/windows/i386_emulation.py's namespace, where qemu-i386 executes every 32-bit program.
# Skipped, with a line naming the step that failed, only where the emulator cannot be fetched
# or the namespace and its binfmt_misc cannot be made (Linux before 6.7, namespaces refused).
run_emulated() {
  local build=$1 started=$SECONDS qemu loader out rc=0
  skip() {
    echo "**** 32-bit Windows tests skipped: this kernel cannot execute 32-bit programs, and $1 ($build built and statically checked) ****"
  }
  if ! qemu=$(bash "$HERE/fetch-qemu-i386.sh" "$NATIVE/qemu-user" 2> "$WORK/qemu-fetch.err"); then
    cat "$WORK/qemu-fetch.err" >&2
    skip "the emulator could not be fetched (tools/fetch-qemu-i386.sh)"
    return 0
  fi
  loader=$(package_file wine32 wine)
  out=$(python3 "$HERE/windows/i386_emulation.py" --qemu "$qemu" -- "$loader" --version 2>&1) || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "$out" >&2
    [[ $rc -eq 125 ]] || fail "the 32-bit Wine loader did not answer its version under $qemu (exit $rc)"
    skip "the emulator's namespace could not be made ($(tail -n 1 <<< "$out"))"
    return 0
  fi
  echo "---- 32-bit programs run under $("$qemu" --version | head -n 1), in a namespace of their own ($out)"
  # The helpers of this run are its own; the inner run starts and stops its own.
  QVPA_I386_EMULATED="qemu-i386" python3 "$HERE/windows/i386_emulation.py" --qemu "$qemu" -- \
    bash "$HERE/windows-test.sh" "$NATIVE" "$build" || fail "32-bit run of $build under qemu-i386"
  echo "32-bit run under emulation passed in $((SECONDS - started)) s"
}

# test_kits: each kit of $KITS through tools/windows/kit_test.py, under the loader of its
# architecture; a 32-bit kit under the emulator where the kernel cannot execute it.
test_kits() {
  local zip qemu SIM_KIT
  # The simulator every kit rehearses against: the Windows program of the 64-bit kit.
  SIM_KIT=$(ls "$KITS"/*-win64.zip | head -n 1)
  for zip in "$KITS"/*-win64.zip "$KITS"/*-win32.zip; do
    [[ -f "$zip" ]] || fail "no kit matching $zip"
    echo "---- $(basename "$zip"), unpacked and used with its own files only"
    if [[ $zip == *-win64.zip ]]; then
      python3 "$HERE/windows/kit_test.py" --wine "$WINE64" --sim-wine "$WINE64" --sim-kit "$SIM_KIT" --key-dir "$KEY_DIR" "$zip" ||
        fail "kit $(basename "$zip")"
      continue
    fi
    if [[ -z "$CAN_EXEC_32" ]]; then
      if can_exec_32bit; then CAN_EXEC_32=yes; else CAN_EXEC_32=no; fi
    fi
    if [[ $CAN_EXEC_32 == yes ]]; then
      python3 "$HERE/windows/kit_test.py" --wine wine --sim-wine "$WINE64" --sim-kit "$SIM_KIT" --key-dir "$KEY_DIR" "$zip" ||
        fail "kit $(basename "$zip")"
    elif qemu=$(bash "$HERE/fetch-qemu-i386.sh" "$NATIVE/qemu-user" 2> "$WORK/qemu-fetch.err"); then
      echo "(every 32-bit program under $("$qemu" --version | head -n 1))"
      python3 "$HERE/windows/i386_emulation.py" --qemu "$qemu" -- \
        python3 "$HERE/windows/kit_test.py" --wine wine --sim-wine "$WINE64" --sim-kit "$SIM_KIT" --key-dir "$KEY_DIR" "$zip" ||
        fail "kit $(basename "$zip") under qemu-i386"
    else
      cat "$WORK/qemu-fetch.err" >&2
      echo "**** $(basename "$zip") not run: this kernel cannot execute 32-bit programs and the emulator could not be fetched (its import libraries were checked by make dist) ****"
    fi
  done
}

[[ $# -gt 0 ]] && start_print_queue
for BUILD_DIR in "$@"; do
  BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
  BIN="$BUILD_DIR/bin"
  echo "==== $BUILD_DIR"
  BITS=$(pe_bits "$BIN/QVPA_SATISPAY_10.dll")
  if [[ $BITS == 64 ]]; then
    WINE=("$WINE64")
    export WINELOADER="$WINE64"
  else
    if [[ -z "$CAN_EXEC_32" ]]; then
      if can_exec_32bit; then CAN_EXEC_32=yes; else CAN_EXEC_32=no; fi
    fi
    if [[ $CAN_EXEC_32 == no ]]; then
      # The DLL's static checks (machine, exports, stdcall mapping, imports) need no Wine.
      (cd "$BUILD_DIR" && ctest -R '^driver_exports' --output-on-failure) ||
        fail "static checks of $BUILD_DIR"
      run_emulated "$BUILD_DIR"
      continue
    fi
    WINE=(wine)
    unset WINELOADER
  fi
  BUILD_STARTED=$SECONDS
  echo "---- $BITS-bit, under ${WINE[*]}${QVPA_I386_EMULATED:+ (every 32-bit program under $QVPA_I386_EMULATED)}"
  export WINEPREFIX="$BUILD_DIR/wine"
  PREFIXES+=("$WINEPREFIX")
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    "${WINE[@]}" wineboot -i > /dev/null 2>&1 || fail "wineboot"
  fi
  # A persistent server, started before any process whose output is captured: the first
  # Wine process's helpers would otherwise hold that output open.
  wineserver -p > /dev/null 2>&1 || true  # already running: fine
  "${WINE[@]}" cmd /c exit > /dev/null 2>&1 || true

  echo "---- unit tests"
  start_serial_peer
  # The HTTP channel's client needs a plain-HTTP server with Basic and Digest credentials.
  python3 "$HERE/windows/http_auth_server.py" > "$WORK/http.port" &
  SIM_PIDS+=($!)
  for _ in $(seq 100); do [[ -s "$WORK/http.port" ]] && break; sleep 0.1; done
  export QVPA_TEST_HTTP_URL="http://localhost:$(head -n 1 "$WORK/http.port")"
  if [[ -n "${QVPA_TEST_FAIL_SUITE:-}" ]]; then
    # Test-only: that one suite, failing on purpose; the run must end here, at once.
    (cd "$BUILD_DIR" && ctest --output-on-failure -R "^${QVPA_TEST_FAIL_SUITE}\$") ||
      fail "unit tests of $BUILD_DIR"
    fail "QVPA_TEST_FAIL_SUITE=$QVPA_TEST_FAIL_SUITE did not make a suite of $BUILD_DIR fail"
  fi
  (cd "$BUILD_DIR" && ctest --output-on-failure -j 2) || fail "unit tests of $BUILD_DIR"

  echo "---- windowing on a virtual display"
  run_gui_suite "$BUILD_DIR"

  echo "---- POS session against the simulator"
  start_sim "sim" --cert-dir "$WORK/sim" --token WINTEST --token WINCHOST --accept-after 2
  trust_ca "$WORK/sim/ca.pem"
  LOGS="$WORK/logs-$(basename "$BUILD_DIR")"
  mkdir -p "$LOGS"
  export QVPA_LOG_DIR="Z:$LOGS"
  # Wine matches server names against DNS names only, hence localhost.
  export QVPA_SATISPAY_HOST="localhost:$SIM_PORT" QVPA_SATISPAY_STAGING_HOST="localhost:$SIM_PORT"
  export REFERENCE="WIN-$(date +%H%M%S)"
  "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" \
    --script "Z:$HERE/windows/session.script" > "$WORK/session.out" 2>&1 ||
    { cat "$WORK/session.out"; fail "POS session"; }
  signed=$(grep -c -- '-> ' "$WORK/sim.out" || true)
  grep -q -- '-> 401' "$WORK/sim.out" && { cat "$WORK/sim.out"; fail "a signature did not verify"; }
  [[ $signed -ge 9 ]] || { cat "$WORK/sim.out"; fail "only $signed requests reached the simulator"; }
  echo "$signed requests answered, none refused for its signature"
  # The session's verification read the payment by the id its journal kept.
  ls "$LOGS"/LogFiles/Payment/QVPA_SATISPAY_10_Journal_*.db > /dev/null 2>&1 || fail "no payment journal in $LOGS"
  grep -rqs --include='*.log' "from the journal" "$LOGS/LogFiles/Payment" ||
    fail "VERIFYTRAN did not find the payment through the journal"
  echo "payment journal kept and used"

  # The 64-bit build only: the driver's outcomes do not depend on the word size, and the
  # 32-bit run may go under the emulator, where each of the step's 9 host runs is slow.
  if [[ $BITS == 64 ]]; then
    echo "---- what the till is told when money moves under faults"
    started_oc=$SECONDS
    start_sim "outcomes" --cert-dir "$WORK/outcomes-sim" --token WINOUTCOMES --accept-after 1
    trust_ca "$WORK/outcomes-sim/ca.pem"
    bash "$HERE/windows/outcomes_test.sh" "$WORK/outcomes-sim/ca.pem" "$SIM_PORT" WINOUTCOMES "$BIN" \
      "$WORK/outcomes-$(basename "$BUILD_DIR")" "${WINE[@]}" || fail "outcomes under faults"
    distrust_ca "$WORK/outcomes-sim/ca.pem"
    echo "outcomes as the integrator's guide says ($((SECONDS - started_oc)) s)"
  fi

  echo "---- the C host, built against the public header, pays once"
  "${WINE[@]}" "$BIN/pay_once.exe" WINCHOST "CHOST-$(date +%H%M%S)" > "$WORK/c-host.out" 2>&1 ||
    { cat "$WORK/c-host.out"; fail "C host session"; }
  grep -q '^>>> CLOSE' "$WORK/c-host.out" || { cat "$WORK/c-host.out"; fail "C host session"; }
  echo "key, open, payment and close through the public header's declarations"

  echo "---- the Pascal host, built with Free Pascal against QVPA_SATISPAY_10.pas"
  pascal_started=$SECONDS
  bash "$HERE/pascal-host/build.sh" "$NATIVE" "win$BITS" "$BIN/pay_host_pascal.exe" ||
    fail "building the Pascal host"
  pascal_built=$((SECONDS - pascal_started))
  # A simulator of its own: the host checks the day's totals, which the sessions above add to.
  start_sim "pascal" --cert-dir "$WORK/pascal-sim" --token WINPASCAL --accept-after 2
  trust_ca "$WORK/pascal-sim/ca.pem"
  QVPA_SATISPAY_HOST="localhost:$SIM_PORT" QVPA_SATISPAY_STAGING_HOST="localhost:$SIM_PORT" \
    "${WINE[@]}" "$BIN/pay_host_pascal.exe" WINPASCAL "PAS-$BITS-$(date +%H%M%S)" > "$WORK/pascal-host.out" 2>&1 ||
    { tr -d '\r' < "$WORK/pascal-host.out"; fail "Pascal host"; }
  distrust_ca "$WORK/pascal-sim/ca.pem"
  tr -d '\r' < "$WORK/pascal-host.out" | grep -E '^(ok|FAIL) |private memory' || true
  echo "the $BITS-bit Pascal host's checks: $(tr -d '\r' < "$WORK/pascal-host.out" | tail -n 1); built in $pascal_built s, run in $((SECONDS - pascal_started - pascal_built)) s"

  echo "---- certificates of an unknown authority and for another name are refused"
  KEYID=$(tr -d '\r' < "$WORK/session.out" | sed -n '/^--- GENERATE_KEYID$/{n;p}')
  start_sim "other-ca" --cert-dir "$WORK/other-ca"
  export QVPA_SATISPAY_HOST="localhost:$SIM_PORT" QVPA_SATISPAY_STAGING_HOST="localhost:$SIM_PORT"
  "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" GENERATE_KEYID \
    --text "token=WINTEST|staging=false" > "$WORK/other-ca.txt" 2>&1 || true
  grep -q "TLS failure" "$WORK/other-ca.txt" || { cat "$WORK/other-ca.txt"; fail "unknown authority accepted"; }
  trust_ca "$WORK/ca2.pem"
  start_sim "wrong-name" --cert "$WORK/wrong.pem" --key "$WORK/wrong-key.pem"
  export QVPA_SATISPAY_HOST="localhost:$SIM_PORT" QVPA_SATISPAY_STAGING_HOST="localhost:$SIM_PORT"
  "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" GENERATE_KEYID \
    --text "token=WINTEST|staging=false" > "$WORK/wrong-name.txt" 2>&1 || true
  distrust_ca "$WORK/ca2.pem"
  grep -q "TLS failure" "$WORK/wrong-name.txt" || { cat "$WORK/wrong-name.txt"; fail "wrong name accepted"; }
  echo "both refused"

  echo "---- a kept connection dropped under a payment creation"
  # The device's first request leaves its connection kept; the simulator then drops that
  # connection under the creation, unanswered: before storing the payment (close) or after
  # (close_after). BEGIN must still succeed, with exactly one payment made. Who sent the
  # creation again is read from the device log: a kSATISPAY.Retry line is the driver's own
  # resend; two creations without one are WinHTTP's.
  export QVPA_SATISPAY_HOST="localhost:$(cat "$WORK/sim.port")"
  export QVPA_SATISPAY_STAGING_HOST="$QVPA_SATISPAY_HOST"
  CONTROL="https://127.0.0.1:$(cat "$WORK/sim.port")/control"
  control() { curl -sS --fail --cacert "$WORK/sim/ca.pem" "$@"; }
  for kind in close close_after; do
    KEPT_LOGS="$WORK/kept-$kind-$(basename "$BUILD_DIR")"
    mkdir -p "$KEPT_LOGS"
    reference="KEPT-$kind-$(date +%H%M%S)"
    control -X DELETE "$CONTROL/requests" > /dev/null
    control -d "{\"kind\":\"$kind\",\"method\":\"POST\",\"path\":\"/g_business/v1/payments\"}" \
      "$CONTROL/faults" > /dev/null
    QVPA_LOG_DIR="Z:$KEPT_LOGS" QVPA_KEYID="$KEYID" REFERENCE="$reference" \
      "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" \
      --script "Z:$HERE/windows/kept_connection.script" > "$WORK/kept-$kind.out" 2>&1 ||
      { cat "$WORK/kept-$kind.out"; fail "payment over a dropped kept connection ($kind)"; }
    [[ $(control "$CONTROL/faults") == '{"faults":[]}' ]] || fail "the $kind fault was never used"
    created=$(control "$CONTROL/payments" | python3 -c \
      'import json, sys; print(sum(p.get("external_code") == sys.argv[1] for p in json.load(sys.stdin)["data"]))' \
      "$reference")
    [[ $created -eq 1 ]] || fail "$created payments made for $reference ($kind), one expected"
    # Every creation sent carries the same Idempotency-Key.
    read -r sent keys < <(control "$CONTROL/requests" | python3 -c '
import json, sys
posts = [r for r in json.load(sys.stdin)["requests"]
         if r["method"] == "POST" and r["target"] == "/g_business/v1/payments"]
print(len(posts), len({tuple(r["headers"].get("idempotency-key", [])) for r in posts}))')
    [[ $sent -eq 2 && $keys -eq 1 ]] ||
      fail "$sent creations with $keys Idempotency-Keys reached the simulator ($kind), 2 with one key expected"
    if grep -rqs --include='*.log' 'kSATISPAY.Retry:' "$KEPT_LOGS/LogFiles/Payment"; then
      resent_by="the driver (WinHTTP reported the drop: $(grep -rhs --include='*.log' 'kSATISPAY.ExecuteRequest:' \
        "$KEPT_LOGS/LogFiles/Payment" | head -n 1 | sed 's/.*kSATISPAY.ExecuteRequest://' | tr -d '\r'))"
    else
      resent_by="WinHTTP itself"
    fi
    echo "$kind: one payment, its creation sent twice with one Idempotency-Key, resent by $resent_by"
  done

  echo "---- unload without CLOSE, 100 times"
  export QVPA_SATISPAY_HOST="localhost:$(cat "$WORK/sim.port")"
  export QVPA_SATISPAY_STAGING_HOST="$QVPA_SATISPAY_HOST"
  UNLOAD_LOGS="$WORK/unload-$(basename "$BUILD_DIR")"
  mkdir -p "$UNLOAD_LOGS"
  export QVPA_LOG_DIR="Z:$UNLOAD_LOGS" QVPA_KEYID="$KEYID"
  timeout 900 "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" --repeat 100 \
    --script "Z:$HERE/windows/unload.script" > "$WORK/unload.out" 2>&1 ||
    { tail -n 30 "$WORK/unload.out"; tail -n 5 "$WORK/sim.out"; fail "unload rounds (hang or crash)"; }
  # Each round's payment request and answer are logged before FreeLibrary; all must be there.
  requests=$(cat "$UNLOAD_LOGS"/LogFiles/Payment/*.log | grep -c 'kSATISPAY.Request:' || true)
  answers=$(cat "$UNLOAD_LOGS"/LogFiles/Payment/*.log | grep -c 'kSATISPAY.Response:' || true)
  [[ $requests -eq 100 && $answers -eq 100 ]] ||
    fail "device logs hold $requests requests and $answers answers, 100 of each expected"
  echo "100 rounds, 100 requests and 100 answers in the device logs"

  # A standard user's till may not write the configured folder (beside a program in the
  # program folders; here a drive that does not exist): the logs and the journal go to the
  # machine folder (C:\ProgramData\QVPA_SATISPAY_10 of the prefix; Wine sets ProgramData
  # itself), and a till restarted after a crash finds its payment through the journal there.
  echo "---- a log folder that cannot be written"
  FALLBACK="$WINEPREFIX/drive_c/ProgramData/QVPA_SATISPAY_10/LogFiles"
  rm -rf "$WINEPREFIX/drive_c/ProgramData/QVPA_SATISPAY_10"
  export REFERENCE="CRASH-$(date +%H%M%S)"
  started_lf=$SECONDS
  QVPA_LOG_DIR='Q:\no\such' "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" \
    --script "Z:$HERE/windows/begin_only.script" > "$WORK/begin.out" 2>&1 ||
    { cat "$WORK/begin.out"; fail "payment begun with a log folder that cannot be written"; }
  QVPA_LOG_DIR='Q:\no\such' "${WINE[@]}" "$BIN/qvpa-host.exe" --library "$BIN/QVPA_SATISPAY_10.dll" \
    --script "Z:$HERE/windows/verify_only.script" > "$WORK/verify.out" 2>&1 ||
    { cat "$WORK/verify.out"; fail "verification with a log folder that cannot be written"; }
  ls "$FALLBACK"/Payment/QVPA_SATISPAY_10_Journal_*.db > /dev/null 2>&1 || fail "no journal in $FALLBACK"
  grep -qs "cannot be written: logs and the journal go to" "$FALLBACK"/qvpa-host.log ||
    fail "the program's log in $FALLBACK does not name the folder it fell back from"
  grep -rqs --include='*CRASHED*.log' "from the journal" "$FALLBACK/Payment" ||
    { tail -n 20 "$FALLBACK"/Payment/*CRASHED*.log; fail "the restarted till did not find its payment through the journal in $FALLBACK"; }
  echo "logs and journal in the machine folder; the restarted till found its payment through the journal there ($((SECONDS - started_lf)) s for both hosts)"

  # 4 threads keep a device logging when the host returns from main: the system ends them
  # wherever they are before the library's detach, which must neither wait for them nor
  # crash. About 3 s a round. A process still there after 30 s is read by
  # exit_hang_probe.py: Wine 8's ntdll spins for ever at times in the wait-on-address code
  # of a bucket whose spin lock an ended thread held (alloc_burst.exe, without the library,
  # is caught in the same place); such a round is counted and ended. Any other hang fails.
  echo "---- exit mid-burst of logging, without CLOSE or FreeLibrary, 50 times"
  BURST_LOGS="$WORK/burst-$(basename "$BUILD_DIR")"
  mkdir -p "$BURST_LOGS"
  wine_spins=0
  # Under the emulator a process takes longer, and gdb cannot read its registers: the probe
  # then tells a single spinning thread (the spin above, seen from outside) from the rest.
  burst_wait=300
  probe=("$HERE/windows/exit_hang_probe.py")
  spin_verdict=wine-wake-address-spin
  if [[ -n "${QVPA_I386_EMULATED:-}" ]]; then
    burst_wait=600
    probe+=(--emulated)
    spin_verdict=emulated-single-spin
  fi
  for round in $(seq 50); do
    rc=0
    QVPA_LOG_DIR="Z:$BURST_LOGS" "${WINE[@]}" "$BIN/exit_burst.exe" \
      "$BIN/QVPA_SATISPAY_10.dll" 200 > "$WORK/burst.out" 2>&1 &
    burst=$!
    for _ in $(seq $burst_wait); do kill -0 "$burst" 2> /dev/null || break; sleep 0.1; done
    if kill -0 "$burst" 2> /dev/null; then
      python3 "${probe[@]}" "$burst" > "$WORK/probe.out" 2>&1 || true
      kill -9 "$burst" 2> /dev/null || true
      wait "$burst" 2> /dev/null || true
      [[ $(tail -n 1 "$WORK/probe.out") == "$spin_verdict" ]] ||
        { cat "$WORK/burst.out" "$WORK/probe.out"; fail "exit mid-burst, round $round: the process did not end within $((burst_wait / 10)) s"; }
      wine_spins=$((wine_spins + 1))
      echo "round $round: left spinning in Wine's ntdll under LdrShutdownProcess ($(sed -n 1p "$WORK/probe.out")), ended"
    else
      wait "$burst" || rc=$?
      [[ $rc -eq 0 ]] || { cat "$WORK/burst.out"; fail "exit mid-burst, round $round: exit code $rc"; }
    fi
    grep -q '^calls [1-9]' "$WORK/burst.out" ||
      { cat "$WORK/burst.out"; fail "exit mid-burst, round $round: no call made before the exit"; }
  done
  ls "$BURST_LOGS"/LogFiles/Payment/QVPA_SATISPAY_10_BURST_*.log > /dev/null 2>&1 || fail "no device log of the bursts"
  echo "50 exits mid-burst: $((50 - wine_spins)) ended by themselves with code 0, $wine_spins left in Wine's exit spin"

  distrust_ca "$WORK/sim/ca.pem"
  for pid in "${SIM_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  SIM_PIDS=()
  rm -rf "$WORK/sim" "$WORK/other-ca" "$WORK"/*.port
  wineserver -k 2>/dev/null || true
  echo "$BITS-bit run passed in $((SECONDS - BUILD_STARTED)) s"
done
if [[ -n "$KITS" ]]; then
  echo "==== the kits in $KITS"
  test_kits
fi
echo "Windows tests passed"
