#!/usr/bin/env python3
"""The built-in key pair's build rules (satispay/key_pair.cmake) and make dist's refusal.

Usage: key_pair_test.py <cmake> <source folder>

Configures tiny projects that include key_pair.cmake (no compiler needed) and builds their
qvpa_key_pair target:
  - two build folders given the same QVPA_KEY_DIR carry the same public key, named as the
    product key by the SHA-256 of its DER, and configure without a warning;
  - two folders without QVPA_KEY_DIR each generate a development pair of their own, and
    configuring says so;
  - a QVPA_KEY_DIR without the pair stops configuring, and one whose public.pem is not the
    private key's public half stops the build, each naming the file.
Then make dist without a usable QVPA_KEY_DIR stops at once with a message saying what to give.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print(f"FAILED: {message}", file=sys.stderr)


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, check=True).stdout


def make_pair(folder, public_of=None):
    os.makedirs(folder)
    private = os.path.join(folder, "private.pem")
    openssl("genrsa", "-traditional", "-out", private, "1024")
    openssl("rsa", "-in", public_of or private, "-pubout", "-out", os.path.join(folder, "public.pem"))
    return folder


def fingerprint(public_pem):
    return hashlib.sha256(openssl("pkey", "-pubin", "-in", public_pem, "-outform", "DER")).hexdigest()


class Tree:
    """A build folder of a project that only makes the built-in key pair."""

    def __init__(self, cmake, source, project, build, key_dir=None, extra=()):
        self.build = build
        args = [cmake, "-S", project, "-B", build, f"-DQVPA_SOURCE={source}", *extra]
        if key_dir is not None:
            args.append(f"-DQVPA_KEY_DIR={key_dir}")
        self.configure = subprocess.run(args, capture_output=True, text=True)
        self.made = None
        if self.configure.returncode == 0:
            self.made = subprocess.run([cmake, "--build", build, "--target", "qvpa_key_pair"],
                                       capture_output=True, text=True)

    def key_info(self, name="key_info.txt"):
        with open(os.path.join(self.build, "keys", name), encoding="utf-8") as f:
            return tuple(f.read().split())


def test_key_pair(cmake, source, work):
    project = os.path.join(work, "project")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(key_pair_probe NONE)\n"
                "set(QVPA_KEY_BITS 1024)\ninclude(${QVPA_SOURCE}/satispay/key_pair.cmake)\n")
    product = make_pair(os.path.join(work, "product"))
    expected = fingerprint(os.path.join(product, "public.pem"))

    same = [Tree(cmake, source, project, os.path.join(work, f"product-{n}"), product) for n in (1, 2)]
    for tree in same:
        check(tree.made is not None and tree.made.returncode == 0,
              f"{tree.build}: {tree.configure.stderr}{tree.made and tree.made.stdout}")
        check("development key" not in " ".join(tree.configure.stderr.split()),
              f"{tree.build}: a product build warned of a development key")
    if not FAILURES:
        for tree in same:
            check(tree.key_info() == ("QVPA-KEY-INFO", "product", expected),
                  f"{tree.build} names {tree.key_info()}, expected the product key {expected}")

    # Without a built-in key: no pair at all, even with QVPA_KEY_DIR given, and the line says so.
    none = Tree(cmake, source, project, os.path.join(work, "none"), product, ("-DQVPA_BUILTIN_KEY=OFF",))
    check(none.made is not None and none.made.returncode == 0, f"{none.build}: {none.configure.stderr}")
    if none.made is not None and none.made.returncode == 0:
        check(none.key_info("key_info_none.txt") == ("QVPA-KEY-INFO", "none"),
              f"{none.build} names {none.key_info('key_info_none.txt')}")
        check(not os.path.exists(os.path.join(none.build, "keys", "private.pem")),
              f"{none.build}: a private key was made without a built-in key")

    generated = [Tree(cmake, source, project, os.path.join(work, f"dev-{n}")) for n in (1, 2)]
    for tree in generated:
        check(tree.made is not None and tree.made.returncode == 0, f"{tree.build}: {tree.configure.stderr}")
        said = " ".join(tree.configure.stderr.split())
        check("QVPA_KEY_DIR is not set" in said and "development key pair" in said,
              f"{tree.build}: configuring without QVPA_KEY_DIR did not warn:\n{tree.configure.stderr}")
    if all(t.made and t.made.returncode == 0 for t in generated):
        infos = [t.key_info() for t in generated]
        check(all(kind == "development" for _, kind, _ in infos), f"generated pairs named {infos}")
        check(infos[0][2] != infos[1][2], "two folders without QVPA_KEY_DIR generated the same key")
        check(infos[0][2] == fingerprint(os.path.join(generated[0].build, "keys", "public.pem")),
              "a generated pair's fingerprint is not its public key's")

    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    tree = Tree(cmake, source, project, os.path.join(work, "no-pair"), empty)
    said = " ".join(tree.configure.stderr.split())  # CMake wraps its messages
    check(tree.configure.returncode != 0 and f"holds no {empty}/private.pem" in said,
          f"a QVPA_KEY_DIR without the pair was taken:\n{tree.configure.stderr}")

    mismatched = make_pair(os.path.join(work, "mismatched"),
                           public_of=os.path.join(product, "private.pem"))
    tree = Tree(cmake, source, project, os.path.join(work, "mismatch"), mismatched)
    check(tree.made is not None and tree.made.returncode != 0 and
          "is not the public key of" in tree.made.stdout + tree.made.stderr,
          f"a public.pem of another key was taken:\n{tree.made and tree.made.stdout}")


def test_dist_refuses(source, work):
    empty = os.path.join(work, "empty-for-dist")
    os.makedirs(empty)
    for key_dir, says in (("", "QVPA_KEY_DIR is not set"), (empty, f"{empty}/private.pem not found")):
        env = {k: v for k, v in os.environ.items() if not k.startswith("MAKE")}
        started = time.monotonic()
        made = subprocess.run(["make", "-C", source, "dist", f"QVPA_KEY_DIR={key_dir}",
                               f"BUILD={work}/dist-build", f"DIST_DIR={work}/dist"],
                              capture_output=True, text=True, env=env, timeout=60)
        check(made.returncode != 0 and says in made.stderr,
              f"make dist QVPA_KEY_DIR='{key_dir}' exited {made.returncode}:\n{made.stderr}")
        check(time.monotonic() - started < 10 and not os.path.exists(f"{work}/dist-build-dist-win32"),
              f"make dist QVPA_KEY_DIR='{key_dir}' started building before refusing")
        check(not os.path.exists(f"{work}/dist"), "make dist made a kit folder before refusing")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cmake, source = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="qvpa-key-pair-") as work:
        test_key_pair(cmake, source, work)
        test_dist_refuses(source, work)
    if FAILURES:
        return 1
    print("same QVPA_KEY_DIR, same product key in both folders; a development pair of its own "
          "without it, with a warning; a missing or mismatched pair refused; make dist refused "
          "without the product pair")
    return 0


if __name__ == "__main__":
    sys.exit(main())
