#!/usr/bin/env python3
"""A Windows kit used as a POS vendor uses it, with nothing but what the zip holds.

Usage: kit_test.py --wine <loader> --sim-wine <64-bit loader> --sim-kit <win64 kit.zip>
                   --key-dir <folder> <kit.zip>

Unpacks the zip into an empty folder and makes a fresh Wine prefix. Starts the service
simulator of the 64-bit kit (bin/gbusiness-sim.exe: the kit itself when it is the 64-bit one;
a 32-bit till rehearses with the 64-bit kit's simulator) under the 64-bit loader, in a prefix
of its own, as on another machine, and trusts its authority in the kit's prefix (as
tools/windows-test.sh does). Then, with the kit's own files only:
  - qvpa-host.exe --key-info names the product key, whose fingerprint is the one in
    KEY-FINGERPRINT.txt and the SHA-256 of the public key of --key-dir (or says there is none);
  - every relative link and path of the kit's documents names a file of the zip;
  - every DLL and EXE carries an Authenticode signature that osslsigncode verifies against
    <key-dir>/sign-cert.pem, the throw-away signing certificate (when the folder holds one);
  - qvpa-host.exe registers a key id with the till's own key (key=own): the key store's file
    in the prefix's ProgramData holds no PEM, --key-info names the own key, and the kit's
    payment, refund and cancel (void) sessions run against the simulator signed with it;
  - qvpa-host.exe registers a key id with the built-in key and pays with it, as every shop
    registered before the own key does; every request's signature accepted. A kit without a
    built-in key (KEY-FINGERPRINT.txt says so) instead makes the own key from two fields, and a
    key id with no key on the computer is refused before anything is sent;
  - the C example is compiled with MinGW-w64 against the kit's header and MinGW import
    library, and pays once under Wine with the kit's DLL beside it.
Every process it starts is stopped by its id, and the prefix's Wine server with it.
"""
import argparse
import hashlib
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_kit  # noqa: E402  the kit's own rules: check_documents

EXAMPLES = ("payment", "refund", "cancel")
GCC = {"win32": "i686-w64-mingw32-gcc", "win64": "x86_64-w64-mingw32-gcc"}


class KitTestError(Exception):
    pass


def log_tail(path, lines=40):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


class Session:
    """A fresh prefix, the simulator and the environment the kit's programs run in."""

    def __init__(self, wine, sim_wine, sim_exe, work):
        self.wine = wine
        self.sim_wine = sim_wine
        self.sim_exe = sim_exe
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        self.sim_out = os.path.join(work, "sim.out")
        self.sim = None
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QVPA_SATISPAY_CA_FILE"):
            self.env.pop(name, None)
        if os.path.basename(wine) == "wine64":
            self.env["WINELOADER"] = wine

    def run(self, args, timeout=600, check=True, **env):
        """Runs a program under Wine; its output goes through a file, not a pipe, which Wine's
        helper processes could hold open after it ends."""
        out_file = os.path.join(self.work, "program.out")
        with open(out_file, "wb") as out:
            result = subprocess.run([self.wine] + args, env=dict(self.env, **env), cwd=self.work,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=timeout)
        with open(out_file, encoding="utf-8", errors="replace") as f:
            text = f.read().replace("\r", "")
        if check and result.returncode != 0:
            raise KitTestError(f"{' '.join(args)} exited with {result.returncode}:\n{text}\n"
                               f"simulator:\n{log_tail(self.sim_out)}\n"
                               f"latest device log:\n{self.latest_device_log()}")
        return text

    def latest_device_log(self):
        folder = os.path.join(self.work, "logs", "LogFiles", "Payment")
        logs = [os.path.join(folder, name) for name in os.listdir(folder)] if os.path.isdir(folder) else []
        logs = [path for path in logs if path.endswith(".log")]
        return log_tail(max(logs, key=os.path.getmtime), 25) if logs else "(none)"

    def start(self):
        # A persistent server first, as tools/windows-test.sh does.
        os.makedirs(self.prefix)
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineboot", "-i"], timeout=900)
        # The simulator's own prefix and server: a machine of its own.
        sim_prefix = os.path.join(self.work, "sim-prefix")
        os.makedirs(sim_prefix)
        self.sim_env = dict(self.env, WINEPREFIX=sim_prefix, WINELOADER=self.sim_wine)
        subprocess.run(["wineserver", "-p"], env=self.sim_env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.work, "sim.port")
        with open(self.sim_out, "w") as out:
            self.sim = subprocess.Popen(
                [self.sim_wine, self.sim_exe, "--port", "0", "--port-file", "Z:" + port_file,
                 "--cert-dir", "Z:" + os.path.join(self.work, "sim"), "--token", "KITHOST",
                 "--token", "KITC", "--token", "KITOWN", "--accept-after", "2"],
                env=self.sim_env, cwd=self.work, stdout=out, stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL)
        # Wine prepares a new prefix before the program starts: allow for it.
        for _ in range(1800):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        else:
            raise KitTestError(f"the simulator did not start:\n{log_tail(self.sim_out)}")
        port = open(port_file).read().strip()
        self.wait_until_serving(port, os.path.join(self.work, "sim", "ca.pem"))
        # Wine matches server names against DNS names only, hence localhost.
        self.env.update(QVPA_SATISPAY_HOST=f"localhost:{port}",
                        QVPA_SATISPAY_STAGING_HOST=f"localhost:{port}")
        self.trust(os.path.join(self.work, "sim", "ca.pem"))

    def wait_until_serving(self, port, ca_pem):
        """The simulator answers a control request over TLS before the kit's programs start."""
        context = ssl.create_default_context(cafile=ca_pem)
        last = None
        for _ in range(300):
            try:
                with socket.create_connection(("127.0.0.1", int(port)), timeout=10) as raw:
                    with context.wrap_socket(raw, server_hostname="localhost") as tls:
                        tls.sendall(b"GET /control/stats HTTP/1.1\r\nHost: localhost\r\n"
                                    b"Connection: close\r\n\r\n")
                        if tls.recv(12).startswith(b"HTTP/1.1 200"):
                            return
            except (OSError, ssl.SSLError) as error:
                last = error
            time.sleep(0.1)
        raise KitTestError(f"the simulator does not answer over TLS ({last}):\n{log_tail(self.sim_out)}")

    def trust(self, ca_pem):
        """Adds the authority to the prefix's Root store: SHA-1 hash and DER in one blob."""
        der = subprocess.run(["openssl", "x509", "-in", ca_pem, "-outform", "DER"],
                             capture_output=True, check=True).stdout
        sha1 = hashlib.sha1(der).digest()

        def prop(ident, data):
            return ident.to_bytes(4, "little") + (1).to_bytes(4, "little") + \
                len(data).to_bytes(4, "little") + data

        blob = (prop(3, sha1) + prop(0x20, der)).hex()
        key = ("HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
               sha1.hex().upper())
        self.run(["reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob, "/f"])

    def stop(self):
        for env in (self.env, getattr(self, "sim_env", None)):
            if env is not None:
                subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if self.sim:
            self.sim.terminate()
            try:
                self.sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()


def first_error_text(output):
    found = re.search(r"<ErrorText>([^<]+)</ErrorText>", output)
    return found.group(1) if found else "no error text"


def unpack(zip_path, dest):
    with zipfile.ZipFile(zip_path) as kit:
        kit.extractall(dest)
    roots = os.listdir(dest)
    if len(roots) != 1:
        raise KitTestError(f"{zip_path} holds {roots} at its top, one folder expected")
    return os.path.join(dest, roots[0])


def built_in_key(kit):
    """False for a kit whose DLL carries no key pair, as its KEY-FINGERPRINT.txt says."""
    with open(os.path.join(kit, "KEY-FINGERPRINT.txt"), encoding="utf-8") as f:
        return not f.read().startswith("No built-in key")


def check_no_key(session, kit):
    shown = session.run([os.path.join(kit, "bin", "qvpa-host.exe"), "--key-info"])
    if "no built-in key" not in shown:
        raise KitTestError(f"qvpa-host.exe --key-info: {shown.strip()}; expected no built-in key")
    return "none"


def check_key(session, kit, key_dir):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", os.path.join(key_dir, "public.pem"),
                          "-outform", "DER"], capture_output=True, check=True).stdout
    expected = hashlib.sha256(der).hexdigest()
    with open(os.path.join(kit, "KEY-FINGERPRINT.txt"), encoding="utf-8") as f:
        written = re.findall(r"\b[0-9a-f]{64}\b", f.read())
    shown = session.run([os.path.join(kit, "bin", "qvpa-host.exe"), "--key-info"])
    if written != [expected]:
        raise KitTestError(f"KEY-FINGERPRINT.txt names {written}, the key is {expected}")
    if "product key" not in shown or f"SHA-256 {expected}" not in shown:
        raise KitTestError(f"qvpa-host.exe --key-info: {shown.strip()}; expected the product key {expected}")
    return expected


def register(session, host, parameters):
    out = session.run([host, "GENERATE_KEYID", "--text", parameters])
    match = re.search(r"^--- GENERATE_KEYID\n(\S+)\n", out, re.M)
    if not match or "--- result: 1" not in out:
        raise KitTestError(f"no key id registered ({parameters}):\n{out}")
    return match.group(1)


def check_own_key(session, kit, host, key_id):
    """The key store's file of key_id in the prefix, and what qvpa-host says of it."""
    store = os.path.join(session.prefix, "drive_c", "ProgramData", "QVPA_SATISPAY_10", "keys", f"{key_id}.key")
    if not os.path.isfile(store):
        raise KitTestError(f"no key store file {store}")
    with open(store, "rb") as f:
        stored = f.read()
    if b"-----BEGIN" in stored or b"PRIVATE" in stored or b"sealing dpapi-machine\n" not in stored:
        raise KitTestError(f"{store} is not a sealed key file: {stored[:200]!r}")
    shown = session.run([host, "--key-info", key_id])
    if f"KeyID {key_id}: the till's own key" not in shown:
        raise KitTestError(f"qvpa-host.exe --key-info {key_id}: {shown.strip()}")


def run_sessions(session, kit):
    host = os.path.join(kit, "bin", "qvpa-host.exe")
    logs = os.path.join(session.work, "logs")
    os.makedirs(logs)
    session.env["QVPA_LOG_DIR"] = "Z:" + logs
    with_built_in_key = built_in_key(kit)
    # Without a built-in key, two fields make the till's own key too.
    own_key_id = register(session, host, "token=KITOWN|staging=false" + ("|key=own" if with_built_in_key else ""))
    check_own_key(session, kit, host, own_key_id)
    sessions = [(name, own_key_id) for name in EXAMPLES]
    if with_built_in_key:
        sessions.append(("payment", register(session, host, "token=KITHOST|staging=false")))
    else:
        # A key id with no key on this computer fails before anything is sent.
        refused = session.run([host, "--script", os.path.join(kit, "examples", "qvpa-host", "payment.script")],
                              check=False, KEYID="registered-elsewhere", REFERENCE="KIT-NO-KEY")
        if "No signing key for KeyID registered-elsewhere" not in refused or \
                "<Outcome>not-sent</Outcome>" not in refused:
            raise KitTestError(f"a key id without a key here was not refused before sending:\n{refused}")
    for name, key_id in sessions:
        script = os.path.join(kit, "examples", "qvpa-host", f"{name}.script")
        for attempt in (1, 2):
            try:
                session.run([host, "--script", script], KEYID=key_id,
                            REFERENCE=f"KIT-{name}-{attempt}-{time.strftime('%H%M%S')}")
                break
            except KitTestError as error:
                # A request that never reached the service (the connection refused or reset
                # while connecting; seen now and then under the 32-bit emulator) is what a till
                # repeats: the session runs once more. Anything else fails at once.
                if attempt == 2 or "<Outcome>not-sent</Outcome>" not in str(error):
                    raise
                print(f"{name}.script: a request was not sent ({first_error_text(str(error))}); "
                      "running the session once more", flush=True)
    with open(session.sim_out, encoding="utf-8", errors="replace") as f:
        answered = f.read()
    if "-> 401" in answered:
        raise KitTestError(f"a signature did not verify:\n{log_tail(session.sim_out)}")
    return len(re.findall(r"-> \d", answered))


def check_signatures(kit, key_dir):
    """Every DLL and EXE of the kit verifies against the throw-away signing certificate."""
    certificate = os.path.join(key_dir, "sign-cert.pem")
    if not os.path.isfile(certificate):
        return "not signed (no signing certificate in the key folder)"
    binaries = sorted(os.path.join(folder, name) for folder, _, names in os.walk(kit)
                      for name in names if name.lower().endswith((".dll", ".exe")))
    for binary in binaries:
        verified = subprocess.run(["osslsigncode", "verify", "-in", binary, "-CAfile", certificate],
                                  capture_output=True, text=True)
        if verified.returncode != 0 or "Signature verification: ok" not in verified.stdout:
            raise KitTestError(f"{os.path.relpath(binary, kit)}: its signature does not verify:\n"
                               f"{verified.stdout}{verified.stderr}")
    return f"{len(binaries)} signatures verified"


def build_and_run_c_example(session, kit, arch):
    app = os.path.join(session.work, "app")
    os.makedirs(app)
    exe = os.path.join(app, "pay_once.exe")
    compiled = subprocess.run(
        [GCC[arch], "-std=c99", "-Wall", "-Werror", "-I", os.path.join(kit, "include"),
         os.path.join(kit, "examples", "c", "pay_once.c"), "-L", os.path.join(kit, "lib"),
         "-lQVPA_SATISPAY_10", "-loleaut32", "-o", exe], capture_output=True, text=True)
    if compiled.returncode != 0:
        raise KitTestError(f"the C example does not build against the kit:\n{compiled.stderr}")
    shutil.copy(os.path.join(kit, "bin", "QVPA_SATISPAY_10.dll"), app)
    out = session.run([exe, "KITC", f"KIT-C-{time.strftime('%H%M%S')}"])
    if not re.search(r"^>>> CLOSE", out, re.M):
        raise KitTestError(f"the C example did not pay and close:\n{out}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--sim-wine", required=True)
    parser.add_argument("--sim-kit", required=True)
    parser.add_argument("--key-dir", required=True)
    parser.add_argument("zip")
    args = parser.parse_args()
    arch = re.search(r"-(win32|win64)\.zip$", args.zip)
    if not arch:
        sys.exit(f"{args.zip}: not a kit (…-win32.zip or …-win64.zip)")
    arch = arch.group(1)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix=f"qvpa-kit-{arch}-") as work:
        sim_exe = os.path.join(work, "sim-kit", "gbusiness-sim.exe")
        session = Session(args.wine, args.sim_wine, sim_exe, work)
        try:
            make_kit.check_documents(args.zip)
            kit = unpack(args.zip, os.path.join(work, "kit"))
            signatures = check_signatures(kit, args.key_dir)
            sim_kit = kit if os.path.samefile(args.zip, args.sim_kit) else \
                unpack(args.sim_kit, os.path.join(work, "sim-kit-unpacked"))
            if not os.path.isfile(os.path.join(sim_kit, "bin", "gbusiness-sim.exe")):
                raise KitTestError(f"{args.sim_kit} holds no bin/gbusiness-sim.exe")
            os.makedirs(os.path.dirname(sim_exe))
            shutil.copy(os.path.join(sim_kit, "bin", "gbusiness-sim.exe"), sim_exe)
            session.start()
            fingerprint = check_key(session, kit, args.key_dir) if built_in_key(kit) else check_no_key(session, kit)
            answered = run_sessions(session, kit)
            build_and_run_c_example(session, kit, arch)
        except (KitTestError, make_kit.KitError, OSError, subprocess.SubprocessError) as error:
            print(f"FAILED: kit {os.path.basename(args.zip)}: {error}", file=sys.stderr)
            return 1
        finally:
            session.stop()
    key = f"product key {fingerprint[:16]}..." if fingerprint != "none" else "no built-in key"
    print(f"{os.path.basename(args.zip)}: documents' links resolved; {signatures}; {key} "
          f"shown by qvpa-host.exe; a key id with the till's own key (sealed in the key store), its "
          f"payment, refund and void, and a payment with the built-in key (without one: a key id "
          f"with no key here refused before sending), "
          f"by qvpa-host.exe against the kit's gbusiness-sim.exe "
          f"({answered} requests answered, "
          f"none refused for its signature); the C example built with {GCC[arch]} against the "
          f"kit paid once; {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
