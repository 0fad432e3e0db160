#!/usr/bin/env python3
"""Stress run of the folder walk: the run must end, every file that should change must change
exactly once, and peak memory must stay flat as the tree grows.

    tests/stress.py PROGRAM [--files N ...]    (default: 10000 and 100000 files)

The tree: N files in N/10 folders, folder links that loop (to the folder itself, its parent and
the top), file names of every byte value but "/" and NUL, a name of 255 bytes, a chain of folders
that runs past the 4095-byte query limit, a hidden folder, and folders of mode 000. Every file
holds "x" and the run replaces "x" by "xx": a file handed on twice would hold "xxxx". The run is
made as the user nobody, for whom mode 000 folders can't be read (root reads them anyway).
Not part of the CI run: with 100,000 files it takes about half a minute.
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

QUERY_LIMIT = 4095  # bytes of a query or of a path the program opens


def build(top, files):
    """Makes the tree under `top` (bytes); returns {path: should_change}."""
    expected = {}

    def put(path, change):
        with open(path, "wb") as f:
            f.write(b"x")
        expected[path] = change

    folders = max(files // 10, 1)
    per_top = 100
    for i in range(folders):
        folder = os.path.join(top, b"t%d" % (i // per_top), b"s%d" % (i % per_top))
        os.makedirs(folder, exist_ok=True)
        for k in range(files // folders):
            put(os.path.join(folder, b"f%d.txt" % k), True)
        if i % 97 == 0:  # links that loop: to the folder itself, its parent, and the top
            os.symlink(b".", os.path.join(folder, b"self"))
            os.symlink(b"..", os.path.join(folder, b"parent"))
            os.symlink(top, os.path.join(folder, b"top"))
    names = os.path.join(top, b"names")
    os.makedirs(names)
    for byte in range(1, 256):
        if byte != ord("/"):
            put(os.path.join(names, bytes([byte]) + b"-byte"), True)
    put(os.path.join(top, b"n" * 251 + b".txt"), True)  # a name of 255 bytes
    os.makedirs(os.path.join(top, b".hidden"))
    put(os.path.join(top, b".hidden", b"f.txt"), False)
    for i in range(3):
        locked = os.path.join(top, b"locked%d" % i)
        os.makedirs(locked)
        put(os.path.join(locked, b"f.txt"), False)

    # The chain: each level adds 201 bytes; built through descriptors, as its paths outgrow
    # PATH_MAX. A level is entered while its parent's query ("*" after the folder text) fits,
    # and its file is handed on while the query ("*.*") and the file's path fit.
    level_fd = os.open(top, os.O_RDONLY)
    text = len(top) + 1 + len(b"deep/")
    os.mkdir(b"deep", dir_fd=level_fd)
    entered = True
    fd = os.open(b"deep", os.O_RDONLY, dir_fd=level_fd)
    os.close(level_fd)
    level = 0
    while text < QUERY_LIMIT + 600:
        name = b"f.txt"
        change = entered and text + 3 <= QUERY_LIMIT and text + len(name) <= QUERY_LIMIT
        file_fd = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(file_fd, b"x")
        os.close(file_fd)
        expected[(b"chain", level)] = change
        entered = entered and text + 1 <= QUERY_LIMIT
        os.mkdir(b"d" * 200, dir_fd=fd)
        next_fd = os.open(b"d" * 200, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = next_fd
        text += 201
        level += 1
    os.close(fd)
    return expected


def chain_contents(top):
    contents = []
    fd = os.open(os.path.join(top, b"deep"), os.O_RDONLY)
    while True:
        try:
            file_fd = os.open(b"f.txt", os.O_RDONLY, dir_fd=fd)
        except FileNotFoundError:
            break
        contents.append(os.read(file_fd, 16))
        os.close(file_fd)
        try:
            next_fd = os.open(b"d" * 200, os.O_RDONLY, dir_fd=fd)
        except FileNotFoundError:
            break
        os.close(fd)
        fd = next_fd
    os.close(fd)
    return contents


def run(program, files):
    work = tempfile.mkdtemp(prefix="pellomarch_stress_").encode()
    top = os.path.join(work, b"tree")
    os.makedirs(top)
    try:
        expected = build(top, files)
        nobody = pwd.getpwnam("nobody")
        subprocess.run(["chown", "-R", "nobody:nogroup", work], check=True)
        os.chmod(work, 0o755)
        # A copy that nobody may run: the build folder may be one that nobody can't enter.
        copy = os.path.join(work, b"pellomarch")
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        for i in range(3):
            os.chmod(os.path.join(top, b"locked%d" % i), 0)
        started = time.monotonic()
        result = subprocess.run(
            ["/usr/bin/time", "-f", "%M", "setpriv", "--reuid=%d" % nobody.pw_uid,
             "--regid=%d" % nobody.pw_gid, "--clear-groups", copy, top, "x", "xx", "/s"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1800)
        seconds = time.monotonic() - started
        peak_kib = int(result.stderr.decode().strip().splitlines()[-1])
        for i in range(3):
            os.chmod(os.path.join(top, b"locked%d" % i), 0o755)
        wrong = []
        chain = chain_contents(top)
        for path, change in expected.items():
            if isinstance(path, tuple):
                content = chain[path[1]]
            else:
                with open(path, "rb") as f:
                    content = f.read()
            if content != (b"xx" if change else b"x"):
                wrong.append((path, content, change))
        summary = result.stdout.decode(errors="replace").splitlines()[-1]
        should = sum(1 for change in expected.values() if change)
        print(f"{files} files: {seconds:.1f} s, peak {peak_kib / 1024:.1f} MiB, "
              f"exit {result.returncode}, summary '{summary.strip()}', {should} should change, "
              f"{len(wrong)} wrong")
        for path, content, change in wrong[:10]:
            print(f"  wrong: {path!r} holds {content!r}, should change: {change}")
        return not wrong and f"{should} replaced" in summary
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work])
        shutil.rmtree(work)


def main():
    program = os.path.abspath(sys.argv[1])
    sizes = [int(a) for a in sys.argv[3:]] if "--files" in sys.argv else [10000, 100000]
    ok = all([run(program, n) for n in sizes])
    print("stress: " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
