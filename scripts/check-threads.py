#!/usr/bin/env python3
"""Clang's thread-safety analysis over every translation unit, without building.

    python3 scripts/check-threads.py BUILD_DIR [PATH-REGEX]

BUILD_DIR is a CMake build folder configured with clang (its compile_commands.json lists
the translation units). The precompiled headers are built first, as the build would; then
each unit is compiled with -fsyntax-only -Wthread-safety -Werror, as many at a time as the
process may use cores, and no object is written. The analysis reads the
annotations of foundation/sync/ThreadSafety.h: a member read or written without the lock
that guards it, a "Locked" helper called without the lock it requires, or a lock left held
at a function's end is an error. With PATH-REGEX only the units whose path matches it are
checked. The exit status is 1 when any unit fails.
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

EXTRA = ["-fsyntax-only", "-Wthread-safety", "-Werror"]


def syntax_only(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c" or a.startswith("-o"):
            continue
        out.append(a)
    return out[:1] + EXTRA + out[1:]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    with open(os.path.join(sys.argv[1], "compile_commands.json")) as f:
        entries = json.load(f)
    # One translation unit can appear once per target that compiles it.
    seen, headers, units = set(), [], []
    for e in entries:
        key = (e["file"], e.get("command", " ".join(e.get("arguments", []))))
        if key in seen:
            continue
        seen.add(key)
        if e["file"].endswith("cmake_pch.hxx.cxx"):
            headers.append(e)
        elif e["file"].endswith((".cpp", ".cc", ".c")):
            if len(sys.argv) < 3 or re.search(sys.argv[2], e["file"]):
                units.append(e)

    def run(entry, command):
        p = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr

    jobs = len(os.sched_getaffinity(0))
    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        as_built = lambda e: e["arguments"] if "arguments" in e else shlex.split(e["command"])
        for code, text in pool.map(lambda e: run(e, as_built(e)), headers):
            if code != 0:
                sys.stdout.write(text)
                print("check-threads: a precompiled header failed")
                return 1
        for code, text in pool.map(lambda e: run(e, syntax_only(e)), units):
            if code != 0:
                failed += 1
                sys.stdout.write(text)
    print("check-threads: %d translation units, %d failed" % (len(units), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
