#!/usr/bin/env python3
"""Runs a command with every 32-bit x86 program it starts executed by qemu-i386.

Usage: i386_emulation.py --qemu <qemu-i386> -- <command> [args...]

For kernels that refuse to execute 32-bit programs themselves. The command runs in a private
user and mount namespace (every user and group id mapped to itself), which mounts a
binfmt_misc of its own (Linux 6.7 and later allow that in a user namespace) and registers
qemu-i386 there for i386 ELF files, with the F flag: the emulator is opened now, so every
32-bit program started inside, by whatever process, runs under it. Nothing outside the
namespace changes.

Exit status: the command's; 125 with a line on standard error naming the step that failed
when the namespace or the registration cannot be made.
"""
import ctypes
import os
import sys

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
BINFMT = "/proc/sys/fs/binfmt_misc"
# The i386 ELF executable and shared object headers, as Debian's qemu registers them.
MAGIC = (r"\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
         r"\x02\x00\x03\x00")
MASK = (r"\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff"
        r"\xfe\xff\xff\xff")


def fail(step, detail):
    print(f"i386 emulation: {step}: {detail}", file=sys.stderr)
    sys.exit(125)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[0] != "--qemu" or args[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    qemu, command = os.path.abspath(args[1]), args[3:]
    if not os.access(qemu, os.X_OK):
        fail("emulator", f"{qemu} is not an executable file")

    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    # Mapping more than one's own id needs CAP_SETUID in the parent namespace, which this
    # process gives up when it enters the new one: a child left outside writes the maps.
    ready_r, ready_w = os.pipe()
    done_r, done_w = os.pipe()
    mapper = os.fork()
    if mapper == 0:
        os.close(ready_w)
        os.close(done_r)
        parent = os.getppid()
        status = 1
        if os.read(ready_r, 1) == b"u":
            try:
                if uid == 0:
                    write(f"/proc/{parent}/uid_map", "0 0 4294967295\n")
                    write(f"/proc/{parent}/gid_map", "0 0 4294967295\n")
                else:
                    write(f"/proc/{parent}/setgroups", "deny\n")
                    write(f"/proc/{parent}/uid_map", f"{uid} {uid} 1\n")
                    write(f"/proc/{parent}/gid_map", f"{gid} {gid} 1\n")
                status = 0
            except OSError as e:
                print(f"i386 emulation: id mapping: {e}", file=sys.stderr)
        os.write(done_w, b"0" if status == 0 else b"1")
        os._exit(status)
    os.close(ready_r)
    os.close(done_w)
    unshared = libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0
    error = ctypes.get_errno()
    os.write(ready_w, b"u" if unshared else b"x")
    os.close(ready_w)
    mapped = os.read(done_r, 1) == b"0"
    os.close(done_r)
    os.waitpid(mapper, 0)
    if not unshared:
        fail("unshare of a user and mount namespace", os.strerror(error))
    if not mapped:
        fail("id mapping", "the maps could not be written")
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        fail("private mounts", os.strerror(ctypes.get_errno()))
    if libc.mount(b"binfmt_misc", BINFMT.encode(), b"binfmt_misc", 0, None) != 0:
        fail("binfmt_misc of the namespace (Linux 6.7 or later)", os.strerror(ctypes.get_errno()))
    try:
        write(f"{BINFMT}/register", f":qemu-i386:M::{MAGIC}:{MASK}:{qemu}:F")
    except OSError as e:
        fail("registration of qemu-i386", e)
    try:
        os.execvp(command[0], command)
    except OSError as e:
        fail(f"start of {command[0]}", e)
    return 125


if __name__ == "__main__":
    sys.exit(main())
