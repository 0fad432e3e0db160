#!/usr/bin/env python3
"""The JSON record of a run against its schema and against the text of the same run.

Over random trees (names with blanks, quotes, controls and bytes that are no UTF-8; contents with
and without the find text, binary, empty, with CR LF and without a last line end; links, hard
links, FIFOs), each run is made twice, with and without --json: every line of the record must be
valid under doc/pellomarch-json.schema.json, and the result lines, diffs and summary that the text
run wrote must be exactly what the objects say. Then -q, notes, refusals and a stop by a signal.

Usage: json_test.py PROGRAM SCHEMA FAULT_SHIM
"""
import base64
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

from jsonschema import Draft202012Validator

program, schema_path, shim = sys.argv[1:4]
with open(schema_path) as f:
    schema = json.load(f)
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)

failures = []


FAILURE_REASONS = ("not_readable", "locked", "running_program", "open_failed", "not_found")


def check(name, condition, detail=""):
    if not condition:
        failures.append(name)
        print("FAILED:", name, detail)


def run(args, cwd, env=None):
    full = dict(os.environ, **(env or {}))
    done = subprocess.run([program] + args, cwd=cwd, capture_output=True, env=full, timeout=60)
    return done.stdout, done.stderr, done.returncode


def objects_of(name, out):
    """The record's objects; each line is checked against the schema."""
    check(name + ": the record ends with LF", out == b"" or out.endswith(b"\n"))
    objects = []
    for line in out.split(b"\n")[:-1]:
        try:
            obj = json.loads(line)
        except ValueError as error:
            check(name + ": a line is JSON", False, repr(line) + " " + str(error))
            continue
        errors = list(validator.iter_errors(obj))
        check(name + ": a line fits the schema", not errors, repr(line) + " " + str(errors[:1]))
        objects.append(obj)
    return objects


def text_bytes(value):
    if isinstance(value, str):
        return value.encode("utf-8")
    return base64.b64decode(value["bytes"])


def c_quoted(path):
    named = {b'"': b'\\"', b"\\": b"\\\\", b"\a": b"\\a", b"\b": b"\\b", b"\f": b"\\f",
             b"\n": b"\\n", b"\r": b"\\r", b"\t": b"\\t", b"\v": b"\\v"}
    out = b'"'
    for byte in path:
        c = bytes([byte])
        if c in named:
            out += named[c]
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\%03o" % byte
        else:
            out += c
    return out + b'"'


def diff_path(path):
    if any(b in b' "\\' or b < 0x20 or b == 0x7F for b in path):
        return c_quoted(path)
    return path


def diff_result_path(path):
    plain = all(chr(b).isascii() and (chr(b).isalnum() or chr(b) in "._-+/") for b in path)
    if path and plain and path[:1] not in (b"-", b"+") and not path[:1].isdigit():
        return path
    return c_quoted(path)


MESSAGES = {
    "replaced": " %s replacement done.",
    "would_replace": " %s replacement would be done.",
    "nothing": " Nothing to do.",
    "skipped": " File skipped, may not be a text file.",
    "failed": " Replacement failed, file left unchanged.",
    "damaged": " Replacement failed, file may be damaged.",
    "link": " Link not followed.",
    "same_file": " Same file as an earlier path, skipped.",
}


def expected_text(objects, wide, with_diff, preview):
    """What the text run writes to standard output, from the record's objects."""
    out = b""
    for obj in objects:
        if obj["type"] != "file":
            continue
        path = text_bytes(obj["path"])
        message = MESSAGES[obj["outcome"]]
        if "%s" in message:
            message = message % ("UNICODE" if wide else "ASCII")
        out += (diff_result_path(path) if with_diff else path) + message.encode() + b"\n"
        if "hunks" not in obj:
            continue
        shown = diff_path(path)
        if obj.get("binary"):
            out += b"Binary file " + shown + (b" would change" if preview else b" changed") + b"\n"
            continue
        if not obj["hunks"]:
            continue
        tag = b"\t(UTF-16)" if wide else b""
        out += b"--- " + shown + tag + b"\n+++ " + shown + tag + b"\n"
        for hunk in obj["hunks"]:
            def span(start, count):
                return b"%d" % start + (b"" if count == 1 else b",%d" % count)
            out += b"@@ -" + span(hunk["old_start"], hunk["old_lines"]) + b" +" + \
                span(hunk["new_start"], hunk["new_lines"]) + b" @@\n"
            out += b"".join(text_bytes(line) for line in hunk["lines"])
    summary = [o for o in objects if o["type"] == "summary"]
    if summary:
        s = summary[0]
        plural = lambda n: b"s" if n > 0 else b""
        out += b" %d folder%s, %d file%s, %d %s\n" % (
            s["folders"], plural(s["folders"]), s["files"], plural(s["files"]), s["replaced"],
            b"would be replaced" if s["preview"] else b"replaced")
    return out


def check_summary(name, objects, quiet=False):
    check(name + ": the summary is the last object", objects and objects[-1]["type"] == "summary")
    if not objects or objects[-1]["type"] != "summary":
        return
    s = objects[-1]
    files = [o for o in objects if o["type"] == "file"]
    if not quiet:
        check(name + ": a file object for each file", s["files"] == len(files), str(s))
        for outcome in MESSAGES:
            check(name + ": the count of " + outcome,
                  s["outcomes"][outcome] == sum(o["outcome"] == outcome for o in files))
        for key in ("occurrences", "bytes_before", "bytes_after"):
            check(name + ": the sum of " + key, s[key] == sum(o[key] for o in files))
    check(name + ": replaced counts both kinds",
          s["replaced"] == s["outcomes"]["replaced"] + s["outcomes"]["would_replace"])


NAMES = [b"a.txt", b"b c.txt", "é.txt".encode(), b"x\ny", b"\xff\xfe.txt", b"-lead", b"+p",
         b"1num", b'q"uote', b"back\\slash", b"tab\tx", b"\x1b[31mred", b"plain"]
PIECES = [b"old", b"old", b"x", b"\n", b"\r\n", b" ", b"oldold", b"\xff", "é".encode(),
          b"line\n", b"o", b"ld"]


def content(rng):
    kind = rng.random()
    if kind < 0.1:
        return b""
    if kind < 0.2:
        return b"old\x00binary\n"
    return b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, 40)))


def wide_content(rng):
    text = "".join(rng.choice(["old", "x", "\n", "é", "old\n", "\u20ac"]) for _ in range(20))
    return b"\xff\xfe" + text.encode("utf-16-le")


def make_tree(root, rng, wide):
    folders = [root]
    for _ in range(rng.randint(0, 3)):
        parent = rng.choice(folders)
        child = os.path.join(parent, rng.choice(NAMES) + b"_d")
        if not os.path.exists(child):
            os.mkdir(child)
            folders.append(child)
    files = []
    for _ in range(rng.randint(1, 14)):
        path = os.path.join(rng.choice(folders), rng.choice(NAMES))
        if os.path.lexists(path):
            continue
        with open(path, "wb") as f:
            f.write(wide_content(rng) if wide and rng.random() < 0.7 else content(rng))
        files.append(path)
    if files and rng.random() < 0.5:
        os.symlink(os.path.basename(files[0]), os.path.join(os.path.dirname(files[0]), b"link"))
    if files and rng.random() < 0.5:
        try:
            os.link(files[-1], os.path.join(root, b"hard"))
        except FileExistsError:
            pass
    if rng.random() < 0.3:
        os.mkfifo(os.path.join(rng.choice(folders), b"fifo"))


def snapshot(root):
    state = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    state[path] = f.read()
    return state


def restore(state):
    # In place, so that every folder lists its entries in the same order again.
    for path, data in state.items():
        with open(path, "r+b") as f:
            f.write(data)
            f.truncate()


work = tempfile.mkdtemp(prefix="pellomarch_json_")
try:
    for seed in range(40):
        rng = random.Random(seed)
        root = os.path.join(work.encode(), b"t%d" % seed)
        os.mkdir(root)
        wide = seed % 4 == 3
        make_tree(root, rng, wide)
        before = snapshot(root)
        for switches in (["-n"], ["-n", "-d"], [], ["-d"], ["-n", "-q"], ["-q", "-d"]):
            args = [".", "old", "new", "-s"] + switches + (["-u"] if wide else [])
            name = "seed %d %s" % (seed, " ".join(args[4:]))
            json_out, json_err, json_status = run(args + ["--json"], root)
            after_json = snapshot(root)
            restore(before)
            text_out, text_err, text_status = run(args, root)
            check(name + ": both runs change the files alike", snapshot(root) == after_json)
            restore(before)
            objects = objects_of(name, json_out)
            quiet = "-q" in switches
            check_summary(name, objects, quiet)
            expected = expected_text(objects, wide, "-d" in switches, "-n" in switches)
            check(name + ": the objects say what the result lines say", expected == text_out,
                  "\n%r\n%r" % (expected, text_out))
            check(name + ": the same standard error", json_err == text_err, repr(json_err))
            check(name + ": the same exit status", json_status == text_status)
            if quiet:
                full, _, _ = run([a for a in args if a != "-q"] + ["--json"], root)
                restore(before)
                # Files that failed the run: their replacement, or their open or read.
                # The notes -q leaves out (the skip line, hints) are tested with the text runs.
                kept = [o for o in objects_of(name, full)
                        if o["type"] == "summary" or o["type"] == "file" and (
                            o["outcome"] in ("replaced", "would_replace", "failed", "damaged")
                            or o["reason"] in FAILURE_REASONS)]
                check(name + ": -q leaves out the objects of the lines it leaves out",
                      kept == [o for o in objects if o["type"] in ("file", "summary")])

    # The notes on standard error are objects too, in their order among the files'.
    root = os.path.join(work, "notes")
    os.mkdir(root)
    with open(os.path.join(root, "a.txt"), "w") as f:
        f.write("old")
    out, err, status = run(["*.zzz", "old", "new", "--json"], root)
    objects = objects_of("no match", out)
    check("a note for no match", [o["type"] for o in objects] == ["note", "summary"] and
          b"pellomarch: " + text_bytes(objects[0]["text"]) + b"\n" == err, repr(out))

    faults = {"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0"}
    out, err, status = run(["a.txt", "old", "new", "--json"], root,
                           dict(faults, PELLOMARCH_FAULT_PWRITE="f*"))
    objects = objects_of("a failed file", out)
    notes = [o for o in objects if o["type"] == "note"]
    check("a failed file's object and its note",
          [o["type"] for o in objects] == ["file", "note", "summary"] and
          objects[0]["outcome"] == "failed" and
          b"".join(b"pellomarch: " + text_bytes(n["text"]) + b"\n" for n in notes) == err,
          repr(out) + repr(err))

    out, err, status = run(["missing", "old", "new", "--json"], root)
    objects = objects_of("a refused path", out)
    check("a refusal is the one object",
          [o["type"] for o in objects] == ["refusal"] and status == 255 and
          b"pellomarch: " + text_bytes(objects[0]["text"]) + b"\n" == err, repr(out))
    out, err, status = run(["a.txt", "old", "new", "--bogus", "--json"], root)
    check("a refused switch is a refusal object",
          [o["type"] for o in objects_of("a refused switch", out)] == ["refusal"])

    # A signal ends the run after the file being written: a stopped object, and no summary.
    os.mkdir(os.path.join(root, "many"))
    for i in range(5):
        with open(os.path.join(root, "many", "f%d.txt" % i), "w") as f:
            f.write("old")
    out, err, status = run(["many", "old", "new", "--json", "-j", "1"], root,
                           dict(faults, PELLOMARCH_FAULT_SIGNAL="15"))
    objects = objects_of("a stop", out)
    check("a stop ends the record with its object",
          objects and objects[-1]["type"] == "stopped" and objects[-1]["signal"] == "SIGTERM" and
          objects[-1]["replaced"] == sum(o.get("outcome") == "replaced" for o in objects) and
          b"pellomarch: " + text_bytes(objects[-1]["text"]) + b"\n" == err.split(b"\n")[-2] +
          b"\n" and status == -15, repr(out) + repr(err))
finally:
    subprocess.run(["chmod", "-R", "u+rwx", work])
    shutil.rmtree(work)

print("json: %d failed" % len(failures))
sys.exit(1 if failures else 0)
