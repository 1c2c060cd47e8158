#!/usr/bin/env python3
"""Packs the Windows kit of each build folder given: QVPA_SATISPAY_10-<version>-<arch>.zip.

Usage: make_kit.py --key-dir <folder> --out <folder> <windows build>...

Each zip holds, under one folder of its own name:
  bin/      QVPA_SATISPAY_10.dll, and qvpa-host.exe beside it (it loads the DLL beside it)
  include/  QVPA_SATISPAY_10.h
  lib/      QVPA_SATISPAY_10.def, libQVPA_SATISPAY_10.a (MinGW), QVPA_SATISPAY_10.lib
            (Microsoft's linker)
  examples/ the qvpa-host session scripts, and pay_once.c, a C host built against the header
  include/QVPA_SATISPAY_10.pas, include/QvpaSatispay10.cs and examples/pascal, examples/csharp:
            the bindings for Pascal (Delphi, Free Pascal) and C#, each with its host
  bin/gbusiness-sim.exe (64-bit kit only) the service simulator
  KEY-FINGERPRINT.txt, README-WINDOWS.txt, and the integration guide (docs/integrating.md
  where it exists, else README.md)

Refuses a build whose DLL carries another key than the public key of --key-dir, or a key not
marked as the product key: all kits of a release carry the one product key. The import
libraries are checked before packing: the MSVC-style one by linking a program against it with
clang and lld-link (the program must import every export by its undecorated name), where those
are installed; otherwise by its symbols (llvm-nm), which is said.
Writes <out>/SHA256SUMS for the zips made.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DLL = "QVPA_SATISPAY_10.dll"
KEY_INFO = re.compile(rb"QVPA-KEY-INFO (product|development) ([0-9a-f]{64})(?![0-9a-f])")


# The bindings for other languages and their hosts: (source in the tree, path in the kit).
LANGUAGE_FILES = [
    ("include/QVPA_SATISPAY_10.pas", "include/QVPA_SATISPAY_10.pas"),
    ("include/QvpaSatispay10.cs", "include/QvpaSatispay10.cs"),
    ("tools/pascal-host/pay_host.dpr", "examples/pascal/pay_host.dpr"),
    ("tools/csharp-host/PayHost.cs", "examples/csharp/PayHost.cs"),
]


class KitError(Exception):
    pass


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise KitError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def pe_bits(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    offset = struct.unpack_from("<I", data, 60)[0]
    machine = struct.unpack_from("<H", data, offset + 4)[0]
    return {0x14C: 32, 0x8664: 64}[machine]


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise KitError(f"no project version in {build}/CMakeCache.txt")


def key_fingerprint(key_dir):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", os.path.join(key_dir, "public.pem"),
                          "-outform", "DER"], capture_output=True, check=True).stdout
    return hashlib.sha256(der).hexdigest()


def check_key(dll, fingerprint):
    with open(dll, "rb") as f:
        found = KEY_INFO.search(f.read())
    if not found:
        raise KitError(f"{dll} does not name its built-in key")
    kind, carried = found.group(1).decode(), found.group(2).decode()
    if kind != "product" or carried != fingerprint:
        raise KitError(f"{dll} carries a {kind} key {carried}, not the product key {fingerprint} "
                       "of --key-dir: configure its build with -DQVPA_KEY_DIR")


def export_names(def_file):
    """The export names of a .def file, without stdcall decoration or quotes."""
    names, in_exports = [], False
    with open(def_file, encoding="utf-8") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if line == "EXPORTS":
                in_exports = True
            elif line and in_exports:
                names.append(re.sub(r"@\d+$", "", line.split("=", 1)[0].strip('"')))
    return names


class Arch:
    def __init__(self, bits):
        self.bits = bits
        self.name = f"win{bits}"
        if bits == 32:
            # The DLL exports its stdcall functions undecorated (PAY); a caller's compiler asks
            # for PAY@12. Import libraries made from the decorated .def with -k map one to the other.
            self.def_file = os.path.join(ROOT, "tools", "c-host", "QVPA_SATISPAY_10_stdcall.def")
            self.dlltool = ["i686-w64-mingw32-dlltool", "-k"]
            self.llvm_machine = "i386"
            self.msvc_target = "i686-pc-windows-msvc"
        else:
            self.def_file = os.path.join(ROOT, "driver", "QVPA_SATISPAY_10.def")
            self.dlltool = ["x86_64-w64-mingw32-dlltool"]
            self.llvm_machine = "i386:x86-64"
            self.msvc_target = "x86_64-pc-windows-msvc"


def make_import_libraries(arch, lib_dir):
    run(arch.dlltool + ["-d", arch.def_file, "-l", os.path.join(lib_dir, "libQVPA_SATISPAY_10.a")])
    run(["llvm-dlltool", "-m", arch.llvm_machine, "-d", arch.def_file,
         "-l", os.path.join(lib_dir, "QVPA_SATISPAY_10.lib"), "-k"])


def check_msvc_library(arch, lib, work):
    """Links a program calling every export through the .lib; returns how it was checked."""
    names = export_names(arch.def_file)
    clang, lld_link = shutil.which("clang"), shutil.which("lld-link")
    if clang and lld_link:
        source = os.path.join(work, f"probe{arch.bits}.c")
        with open(source, "w", encoding="utf-8") as f:
            f.write("typedef unsigned short* BSTR;\n")
            for name in names:
                f.write(f"__declspec(dllimport) short __stdcall {name}(BSTR, BSTR*, BSTR*);\n")
            f.write("int __stdcall start(void) {\n  int sum = 0;\n")
            for name in names:
                f.write(f"  sum += {name}(0, 0, 0);\n")
            f.write("  return sum;\n}\n")
        obj, exe = source[:-2] + ".obj", source[:-2] + ".exe"
        run([clang, f"--target={arch.msvc_target}", "-c", source, "-o", obj])
        run([lld_link, "/nologo", "/entry:start", "/subsystem:console", "/nodefaultlib", obj, lib,
             f"/out:{exe}"])
        imports = run(["llvm-readobj", "--coff-imports", exe])
        imported = re.findall(r"Symbol: (\S+)", imports)
        modules = re.findall(r"Name: (\S+)", imports)
        if modules != [DLL] or sorted(imported) != sorted(names):
            raise KitError(f"{lib}: a program linked against it imports {imported} from {modules}, "
                           f"expected {names} from {DLL}")
        return f"linked with clang --target={arch.msvc_target} and lld-link: imports {', '.join(names)}"
    symbols = run(["llvm-nm", lib])
    prefix = "__imp__" if arch.bits == 32 else "__imp_"
    suffix = "@12" if arch.bits == 32 else ""
    missing = [n for n in names if f"{prefix}{n}{suffix}" not in symbols]
    if missing:
        raise KitError(f"{lib} lacks the import symbols of {missing}")
    return "symbols checked with llvm-nm (no clang and lld-link here to link a program)"


def guide():
    integrating = os.path.join(ROOT, "docs", "integrating.md")
    if os.path.exists(integrating):
        return integrating, "docs/integrating.md"
    return os.path.join(ROOT, "README.md"), "README.md"


def readme(arch, version, fingerprint, guide_name):
    with open(os.path.join(ROOT, "tools", "windows", "kit-readme.txt"), encoding="utf-8") as f:
        text = f.read()
    link = {32: "i686-w64-mingw32-gcc", 64: "x86_64-w64-mingw32-gcc"}[arch.bits]
    for key, value in {"VERSION": version, "ARCH": arch.name, "BITS": str(arch.bits),
                       "FINGERPRINT": fingerprint, "GUIDE": guide_name, "MINGW_GCC": link,
                       "MSVC_MACHINE": "X86" if arch.bits == 32 else "X64",
                       "SIMULATOR": "bin\\gbusiness-sim.exe         the payment service's simulator, to rehearse\n"
                                    if arch.bits == 64 else ""}.items():
        text = text.replace("@" + key + "@", value)
    return text.replace("\n", "\r\n")


def make_kit(build, out, fingerprint, work):
    bin_dir = os.path.join(build, "bin")
    dll = os.path.join(bin_dir, DLL)
    arch = Arch(pe_bits(dll))
    check_key(dll, fingerprint)
    version = project_version(build)
    name = f"QVPA_SATISPAY_10-{version}-{arch.name}"
    lib_dir = os.path.join(work, arch.name, "lib")
    os.makedirs(lib_dir)
    make_import_libraries(arch, lib_dir)
    checked = check_msvc_library(arch, os.path.join(lib_dir, "QVPA_SATISPAY_10.lib"), work)
    guide_path, guide_name = guide()
    examples = os.path.join(ROOT, "tools", "qvpa-host", "examples")
    files = [
        (dll, f"bin/{DLL}"),
        (os.path.join(bin_dir, "qvpa-host.exe"), "bin/qvpa-host.exe"),
        (os.path.join(ROOT, "include", "QVPA_SATISPAY_10.h"), "include/QVPA_SATISPAY_10.h"),
        (arch.def_file, "lib/QVPA_SATISPAY_10.def"),
        (os.path.join(lib_dir, "libQVPA_SATISPAY_10.a"), "lib/libQVPA_SATISPAY_10.a"),
        (os.path.join(lib_dir, "QVPA_SATISPAY_10.lib"), "lib/QVPA_SATISPAY_10.lib"),
        (os.path.join(ROOT, "tools", "c-host", "pay_once.c"), "examples/c/pay_once.c"),
        (guide_path, guide_name),
    ]
    files += [(os.path.join(examples, script), f"examples/qvpa-host/{script}")
              for script in sorted(os.listdir(examples)) if script.endswith(".script")]
    files += [(os.path.join(ROOT, source), target) for source, target in LANGUAGE_FILES]
    kit_notes = os.path.join(ROOT, "docs", "windows-kit.md")
    if os.path.exists(kit_notes):
        files.append((kit_notes, "docs/windows-kit.md"))
    if arch.bits == 64:
        # The service simulator, for rehearsing on the till's own PC or another machine.
        files.append((os.path.join(bin_dir, "gbusiness-sim.exe"), "bin/gbusiness-sim.exe"))
    path = os.path.join(out, name + ".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as kit:
        for source, target in files:
            if not os.path.isfile(source):
                raise KitError(f"missing {source}")
            kit.write(source, f"{name}/{target}")
        kit.writestr(f"{name}/KEY-FINGERPRINT.txt",
                     f"SHA-256 of the product public key (DER): {fingerprint}\r\n")
        kit.writestr(f"{name}/README-WINDOWS.txt", readme(arch, version, fingerprint, guide_name))
    print(f"{path}: {arch.name} kit of {version}; {DLL} carries the product key {fingerprint}; "
          f"QVPA_SATISPAY_10.lib {checked}")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--key-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        fingerprint = key_fingerprint(args.key_dir)
        with tempfile.TemporaryDirectory() as work:
            kits = [make_kit(os.path.abspath(b), args.out, fingerprint, work)
                    for b in args.builds]
    except (KitError, OSError, subprocess.CalledProcessError) as error:
        print(f"make_kit: {error}", file=sys.stderr)
        return 1
    with open(os.path.join(args.out, "SHA256SUMS"), "w", encoding="utf-8") as sums:
        for kit in kits:
            with open(kit, "rb") as f:
                sums.write(f"{hashlib.sha256(f.read()).hexdigest()}  {os.path.basename(kit)}\n")
    print(f"{os.path.join(args.out, 'SHA256SUMS')} written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
