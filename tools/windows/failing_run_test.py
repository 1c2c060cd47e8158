#!/usr/bin/env python3
"""Shows that a failing Windows run ends with its failure, at once, and leaves nothing behind.

Usage: failing_run_test.py <native build> <windows build>

Runs tools/windows-test.sh on <windows build> with QVPA_TEST_FAIL_SUITE set, which makes one
unit suite fail on purpose after Wine, the print queue, the serial peer and the HTTP peer are
all up. Passes when the script exits non-zero within 60 s of its failure line, names the
failing suite, and no process it started (found by a marker in their environment) is left.
"""
import os
import signal
import subprocess
import sys
import threading
import time
import uuid

SUITE = "base_text_test"
AFTER_FAILURE = 60  # seconds the script may take to end after it reports the failure
OVERALL = 900       # a fresh Wine prefix is made first; this only bounds a broken run


def marked_processes(marker):
    """Pids of the processes whose environment holds marker, this one aside."""
    found = []
    needle = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if needle in environ.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "(gone)"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    native, windows = sys.argv[1], sys.argv[2]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows-test.sh")
    marker = f"qvpa-failing-run-{uuid.uuid4()}"
    env = dict(os.environ, QVPA_TEST_FAIL_SUITE=SUITE, QVPA_FAILING_RUN_MARKER=marker)
    started = time.monotonic()
    run = subprocess.Popen(["bash", script, native, windows], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    lines, failed_at = [], []

    def read():
        for raw in run.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            lines.append(line)
            print(f"  | {line}", flush=True)
            if line.startswith("FAILED: ") and not failed_at:
                failed_at.append(time.monotonic())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    problems = []
    while run.poll() is None:
        now = time.monotonic()
        if failed_at and now - failed_at[0] > AFTER_FAILURE:
            problems.append(f"still running {AFTER_FAILURE} s after its failure line")
            break
        if now - started > OVERALL:
            problems.append(f"still running after {OVERALL} s, with no failure line")
            break
        time.sleep(0.2)
    if run.poll() is None:
        os.killpg(run.pid, signal.SIGKILL)
    run.wait()
    ended = time.monotonic()
    reader.join(timeout=5)

    if run.returncode == 0:
        problems.append("exited with 0")
    if not failed_at:
        problems.append("printed no FAILED line")
    if not any(SUITE in line and "Failed" in line for line in lines):
        problems.append(f"did not name the failing suite {SUITE}")
    time.sleep(1)  # a process ended by SIGKILL in the clean-up may take a moment to go
    left = marked_processes(marker)
    for pid in left:
        problems.append(f"left process {pid} behind: {describe(pid)}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if problems:
        print("FAILED: a failing Windows run: " + "; ".join(problems), file=sys.stderr)
        return 1
    print(f"a failing Windows run ended {ended - failed_at[0]:.1f} s after its failure line "
          f"(exit {run.returncode}), naming {SUITE}, with no process left")
    return 0


if __name__ == "__main__":
    sys.exit(main())
