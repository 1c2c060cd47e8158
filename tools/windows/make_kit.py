#!/usr/bin/env python3
"""Packs the Windows kit of each build folder given: QVPA_SATISPAY_10-<version>-<arch>.zip.

Usage: make_kit.py (--key-dir <folder> | --no-builtin-key) --out <folder> <windows build>...

Each zip holds, under one folder of its own name:
  bin/      QVPA_SATISPAY_10.dll, and qvpa-host.exe beside it (it loads the DLL beside it)
  include/  QVPA_SATISPAY_10.h
  lib/      QVPA_SATISPAY_10.def, libQVPA_SATISPAY_10.a (MinGW), QVPA_SATISPAY_10.lib
            (Microsoft's linker)
  examples/ the qvpa-host session scripts, and pay_once.c, a C host built against the header
  include/QVPA_SATISPAY_10.pas, include/QvpaSatispay10.cs and examples/pascal, examples/csharp:
            the bindings for Pascal (Delphi, Free Pascal) and C#, each with its host
  bin/gbusiness-sim.exe (64-bit kit only) the service simulator
  docs/      the integration guide, the reference, this kit's page and the simulator's page,
            their links and paths rewritten to name files of the kit
  KEY-FINGERPRINT.txt, README-WINDOWS.txt

Refuses a build whose DLL carries another key than the public key of --key-dir, or a key not
marked as the product key: all kits of a release carry the one product key. With
--no-builtin-key the DLL must carry no key pair at all (each till makes its own key).
With QVPA_SIGN_PFX (a PKCS#12 file holding the code-signing certificate and its key) and
QVPA_SIGN_PASSWORD_FILE (a file holding its password) in the environment, the DLL and the
EXEs are signed with osslsigncode (time-stamped by QVPA_SIGN_TIMESTAMP_URL when it is set);
without them the kits are built unsigned, with a warning that says so.
Every relative link and path the kit's documents name must be a file of the kit: a kit whose
documents name one that is not is refused (check_documents, also run by the kit test). The import
libraries are checked before packing: the MSVC-style one by linking a program against it with
clang and lld-link (the program must import every export by its undecorated name), where those
are installed; otherwise by its symbols (llvm-nm), which is said.
Writes <out>/SHA256SUMS for the zips made.
"""
import argparse
import fnmatch
import hashlib
import os
import posixpath
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DLL = "QVPA_SATISPAY_10.dll"
KEY_INFO = re.compile(rb"QVPA-KEY-INFO (?:(product|development) ([0-9a-f]{64})(?![0-9a-f])|(none)\r?\n)")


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
    """fingerprint: the product key's, or None for a kit without a built-in key."""
    with open(dll, "rb") as f:
        found = KEY_INFO.search(f.read())
    if not found:
        raise KitError(f"{dll} does not name its built-in key")
    if fingerprint is None:
        if found.group(3) != b"none":
            raise KitError(f"{dll} carries a built-in key: configure its build with -DQVPA_BUILTIN_KEY=OFF")
        return
    kind, carried = (found.group(1) or b"none").decode(), (found.group(2) or b"").decode()
    if kind != "product" or carried != fingerprint:
        raise KitError(f"{dll} carries a {kind} key {carried}, not the product key {fingerprint} "
                       "of --key-dir: configure its build with -DQVPA_KEY_DIR")


def signing():
    """(pfx, password file, time-stamp URL) from the environment, or None with a loud warning."""
    pfx, password = os.environ.get("QVPA_SIGN_PFX", ""), os.environ.get("QVPA_SIGN_PASSWORD_FILE", "")
    if not pfx:
        banner = "*" * 78
        print(f"{banner}\n**** make_kit: QVPA_SIGN_PFX is not set: the DLL and EXEs of these kits are NOT\n"
              f"**** SIGNED. A shop cannot tell them from tampered ones. Set QVPA_SIGN_PFX and\n"
              f"**** QVPA_SIGN_PASSWORD_FILE (docs/windows-kit.md) for a kit that goes out.\n{banner}",
              file=sys.stderr)
        return None
    for name, path in (("QVPA_SIGN_PFX", pfx), ("QVPA_SIGN_PASSWORD_FILE", password)):
        if not path or not os.path.isfile(path):
            raise KitError(f"{name} names no file ({path!r}): signing needs both QVPA_SIGN_PFX and "
                           "QVPA_SIGN_PASSWORD_FILE")
    return pfx, password, os.environ.get("QVPA_SIGN_TIMESTAMP_URL", "")


def sign(source, work, signer):
    """A signed copy of the binary in work; the binary itself when unsigned."""
    if signer is None:
        return source
    pfx, password, timestamp = signer
    signed = os.path.join(work, "signed", os.path.basename(os.path.dirname(os.path.dirname(source))) + "-" +
                          os.path.basename(source))
    os.makedirs(os.path.dirname(signed), exist_ok=True)
    command = ["osslsigncode", "sign", "-pkcs12", pfx, "-readpass", password, "-h", "sha256",
               "-n", "QVPA_SATISPAY_10", "-in", source, "-out", signed]
    if timestamp:
        command[2:2] = ["-ts", timestamp]
    run(command)
    return signed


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


# The documents of the kit: (source, place in the kit).
DOCUMENTS = [
    ("docs/integrating.md", "docs/integrating.md"),
    ("docs/reference.md", "docs/reference.md"),
    ("docs/windows-kit.md", "docs/windows-kit.md"),
    ("tools/gbusiness-sim/README.md", "docs/simulator.md"),
]
# What the documents name in the source tree, and what it is in the kit. Links to the sources'
# own pages (the project README, the maintainers' notes) become plain text.
KIT_NAMES = [
    ("](../README.md)", "](../README-WINDOWS.txt)"),
    ("(`tools/gbusiness-sim/README.md`)", "(`docs/simulator.md`)"),
    ("`tools/gbusiness-sim` (see its README)", "`bin/gbusiness-sim.exe` (see [its page](simulator.md))"),
    ("(see [Windows builds and test runs](maintaining.md#windows-builds-and-test-runs))",
     "(see the maintainers' notes of the source tree, docs/maintaining.md)"),
    ("[Windows builds and test runs](maintaining.md#windows-builds-and-test-runs)",
     "the maintainers' notes of the source tree (docs/maintaining.md, Windows builds and test runs)"),
    ("`tools/c-host/pay_once.c`", "`examples/c/pay_once.c`"),
    ("`tools/pascal-host/pay_host.dpr`", "`examples/pascal/pay_host.dpr`"),
    ("`tools/csharp-host/PayHost.cs`", "`examples/csharp/PayHost.cs`"),
    ("tools/c-host/QVPA_SATISPAY_10_stdcall.def", "lib/QVPA_SATISPAY_10.def"),
    ("`tools/qvpa-host/examples/refund.script`", "`examples/qvpa-host/refund.script`"),
    ("`tools/qvpa-host/examples/`", "`examples/qvpa-host/`"),
    ("`tools/qvpa-host/examples/payment.script`", "`examples/qvpa-host/payment.script`"),
    ("build/tools/qvpa-host/qvpa-host", "bin/qvpa-host.exe"),
    ("build/tools/gbusiness-sim/gbusiness-sim", "bin/gbusiness-sim.exe"),
    ("`build-win64/bin/`; also in the 64-bit kit", "`bin/gbusiness-sim.exe` of the 64-bit kit"),
    ("`driver/dll_main_win.cc`", "the DLL's entry point"),
    ("a throw-away key pair (`build/kit-test-key`)", "a throw-away key pair"),
    (" `make demo` runs a whole\nsession and prints each request before its result.", ""),
    ("(gathered in `shared/gbusiness-api-notes.md`)", "(gathered in the source tree)"),
    ("`contract_test.cc` holds", "Its contract test (in the source tree) holds"),
]


def kit_document(source, bits):
    """The document's text as the kit carries it: paths and links named as files of the kit
    (paths in code from the kit's root). The 32-bit kit names the 64-bit kit's simulator as
    plain text: it is not one of its files."""
    with open(os.path.join(ROOT, source), encoding="utf-8") as f:
        text = f.read()
    for tree_name, kit_name in KIT_NAMES:
        text = text.replace(tree_name, kit_name)
    if bits == 32:
        text = re.sub(r"`((?:bin/)?gbusiness-sim\.exe)`", r"\1", text)
    return text


LINK = re.compile(r"\]\(([^)\s]+)\)")
CODE_PATH = re.compile(r"`((?:\.\./)*(?:tools|build[\w-]*|docs|examples|bin|include|lib|driver|satispay|base|io|"
                       r"request|payment|cmake|fuzz)/[^`\s]*|[\w./-]+\.(?:md|txt|script|c|h|cc|def|lib|a|exe|dll))`")


def unresolved_names(names, text, document):
    """The relative links and code paths of a document (at `document` in the kit) that name no
    file or folder of the kit; names: every path in the kit."""
    folder = posixpath.dirname(document)
    found = []
    for pattern in (LINK, CODE_PATH):
        for match in pattern.finditer(text):
            target = match.group(1).split("#", 1)[0]
            if not target or re.match(r"^[a-z]+:", target) or target.startswith("/"):
                continue
            if "<" in target or "{" in target:
                continue
            target = target.replace("\\", "/")
            candidates = [posixpath.normpath(posixpath.join(folder, target)), posixpath.normpath(target)]
            bare = "/" not in target.rstrip("/")
            if bare and pattern is CODE_PATH and any(posixpath.basename(n) == target for n in names):
                continue  # a file of the kit named by its name alone
            if not any(fnmatch.filter(names, c) or any(n.startswith(c.rstrip("/") + "/") for n in names)
                       for c in candidates):
                found.append(match.group(1))
    return found


def check_documents(zip_path):
    """Every relative link and path of the kit's documents names a file of the kit; raises
    KitError listing those that do not."""
    with zipfile.ZipFile(zip_path) as kit:
        root = kit.namelist()[0].split("/", 1)[0]
        names = [n.split("/", 1)[1] for n in kit.namelist() if "/" in n and not n.endswith("/")]
        problems = []
        for name in names:
            if not name.endswith((".md", ".txt")):
                continue
            text = kit.read(f"{root}/{name}").decode("utf-8")
            problems += [f"{name}: {target}" for target in unresolved_names(names, text, name)]
    if problems:
        raise KitError(f"{zip_path}: documents name what the kit does not hold:\n  " + "\n  ".join(problems))


def readme(arch, version, fingerprint, signed):
    with open(os.path.join(ROOT, "tools", "windows", "kit-readme.txt"), encoding="utf-8") as f:
        text = f.read()
    link = {32: "i686-w64-mingw32-gcc", 64: "x86_64-w64-mingw32-gcc"}[arch.bits]
    if fingerprint:
        key_line = "the fingerprint of the product key built into the library"
        key_section = (
            "The product key\n---------------\n"
            "Registered with two fields (token=...|staging=...), a shop's key id signs with the product\n"
            "key built into the library, so every release carries the same key: \"qvpa-host --key-info\"\n"
            "must print \"product key\" and the fingerprint in KEY-FINGERPRINT.txt. Registered with\n"
            "key=own, the key id signs with a key made on the till that never leaves it (the guide's\n"
            "\"The till's own key\"): prefer it for every new till.\n")
    else:
        key_line = "says that this library carries no built-in key"
        key_section = (
            "No built-in key\n---------------\n"
            "This library carries no key pair. GENERATE_KEYID makes a key pair on each till and keeps\n"
            "its private half in the computer's key store; a device whose key id has no key on this\n"
            "computer fails before it sends anything (the guide's \"The till's own key\").\n")
    for key, value in {"VERSION": version, "ARCH": arch.name, "BITS": str(arch.bits),
                       "MINGW_GCC": link, "KEY_LINE": key_line, "KEY_SECTION": key_section,
                       "MSVC_MACHINE": "X86" if arch.bits == 32 else "X64",
                       "SIGNED": ("The DLL and the EXEs carry an Authenticode signature (docs\\windows-kit.md says how\n"
                                  "to check it and SHA256SUMS)." if signed else
                                  "UNSIGNED: the DLL and the EXEs of this kit carry no Authenticode signature."),
                       "SIMULATOR": "bin\\gbusiness-sim.exe        the payment service's simulator, to rehearse\n"
                                    "docs\\simulator.md            the simulator's resources, controls and faults"
                                    if arch.bits == 64 else
                                    "docs\\simulator.md            the simulator of the 64-bit kit"}.items():
        text = text.replace("@" + key + "@", value)
    return text.replace("\n", "\r\n")


def make_kit(build, out, fingerprint, work, signer):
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
    examples = os.path.join(ROOT, "tools", "qvpa-host", "examples")
    binaries = [(dll, f"bin/{DLL}"), (os.path.join(bin_dir, "qvpa-host.exe"), "bin/qvpa-host.exe")]
    if arch.bits == 64:
        # The service simulator, for rehearsing on the till's own PC or another machine.
        binaries.append((os.path.join(bin_dir, "gbusiness-sim.exe"), "bin/gbusiness-sim.exe"))
    for source, _ in binaries:
        if not os.path.isfile(source):
            raise KitError(f"missing {source}")
    files = [(sign(source, work, signer), target) for source, target in binaries] + [
        (os.path.join(ROOT, "include", "QVPA_SATISPAY_10.h"), "include/QVPA_SATISPAY_10.h"),
        (arch.def_file, "lib/QVPA_SATISPAY_10.def"),
        (os.path.join(lib_dir, "libQVPA_SATISPAY_10.a"), "lib/libQVPA_SATISPAY_10.a"),
        (os.path.join(lib_dir, "QVPA_SATISPAY_10.lib"), "lib/QVPA_SATISPAY_10.lib"),
        (os.path.join(ROOT, "tools", "c-host", "pay_once.c"), "examples/c/pay_once.c"),
    ]
    files += [(os.path.join(examples, script), f"examples/qvpa-host/{script}")
              for script in sorted(os.listdir(examples)) if script.endswith(".script")]
    files += [(os.path.join(ROOT, source), target) for source, target in LANGUAGE_FILES]
    path = os.path.join(out, name + ".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as kit:
        for source, target in files:
            if not os.path.isfile(source):
                raise KitError(f"missing {source}")
            kit.write(source, f"{name}/{target}")
        for source, target in DOCUMENTS:
            kit.writestr(f"{name}/{target}", kit_document(source, arch.bits))
        kit.writestr(f"{name}/KEY-FINGERPRINT.txt",
                     f"SHA-256 of the product public key (DER): {fingerprint}\r\n" if fingerprint else
                     "No built-in key: this library carries no key pair; each till makes its own"
                     " (GENERATE_KEYID).\r\n")
        kit.writestr(f"{name}/README-WINDOWS.txt", readme(arch, version, fingerprint, signer is not None))
    check_documents(path)
    key = f"carries the product key {fingerprint}" if fingerprint else "carries no built-in key"
    print(f"{path}: {arch.name} kit of {version}; {DLL} {key}; "
          f"{'signed' if signer else 'UNSIGNED'}; QVPA_SATISPAY_10.lib {checked}")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    keys = parser.add_mutually_exclusive_group(required=True)
    keys.add_argument("--key-dir")
    keys.add_argument("--no-builtin-key", action="store_true")
    parser.add_argument("--out", required=True)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        fingerprint = None if args.no_builtin_key else key_fingerprint(args.key_dir)
        signer = signing()
        with tempfile.TemporaryDirectory() as work:
            kits = [make_kit(os.path.abspath(b), args.out, fingerprint, work, signer)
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
