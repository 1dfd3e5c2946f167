#!/usr/bin/env python3
"""Fails when the last ctest run of a build folder left a test out: skipped or not run.

A skipped test is a test that did not run, and scripts/setup.sh installs everything the
tests need, so the test command treats a skip as a failure of the run. This reads the
log that ctest writes of every run, <build>/Testing/Temporary/LastTest.log, and lists
each test that

- GoogleTest skipped (its output holds "[  SKIPPED ]"; ctest shows such a test as
  "Skipped"), with the reason the test gave, or
- ctest did not run at all (disabled, or its program was not found: "Not Run"), whose
  command is empty in the log.

Usage: check-skips.py BUILD_DIR. The exit status is 1 when any test is listed, 0 when
none is. On a developer's own machine KLV_ALLOW_SKIPS=1 lists them and exits 0.
"""
import os
import re
import sys

START = re.compile(r"^\d+/\d+ Testing: (.*)$")
END = re.compile(r'^"(.*)" time elapsed: ')
# GoogleTest's skip: "<file>:<line>: Skipped", then the message, until the test's result.
SKIP_AT = re.compile(r"^.*:\d+: Skipped$")


def blocks(log):
    """(test name, lines of its block) for every test of the log, in order."""
    name, lines = None, []
    for line in log.splitlines():
        m = START.match(line)
        if m:
            name, lines = m.group(1), []
            continue
        if name is None:
            continue
        lines.append(line)
        if END.match(line):
            yield name, lines
            name, lines = None, []


def why_left_out(lines):
    """The reason a test's block shows it did not run or was skipped; None when it ran."""
    if 'Command: ""' in lines:
        return "not run (disabled, or its program was not found)"
    if not any(line.startswith("[  SKIPPED ] ") for line in lines):
        return None
    reason = []
    for i, line in enumerate(lines):
        if SKIP_AT.match(line):
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]") or text.startswith("[       OK ]"):
                    break
                reason.append(text.strip())
            break
    return "skipped: " + (" ".join(r for r in reason if r) or "no reason given")


def main():
    if len(sys.argv) != 2:
        print("usage: check-skips.py BUILD_DIR", file=sys.stderr)
        return 2
    path = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError as e:
        print(f"check-skips: cannot read {path}: {e}", file=sys.stderr)
        return 1
    left_out = []
    seen = set()
    for name, lines in blocks(log):
        why = why_left_out(lines)
        if why and (name, why) not in seen:
            seen.add((name, why))
            left_out.append((name, why))
    if not left_out:
        return 0
    allowed = os.environ.get("KLV_ALLOW_SKIPS") == "1"
    print(f"check-skips: {len(left_out)} test(s) of {sys.argv[1]} did not run"
          + (" (allowed by KLV_ALLOW_SKIPS=1):" if allowed else ":"))
    for name, why in left_out:
        print(f"  {name}: {why}")
    if allowed:
        return 0
    print("check-skips: scripts/setup.sh installs everything the tests need; a test that does "
          "not run fails the run (KLV_ALLOW_SKIPS=1 lets a developer's own machine go on)")
    return 1


if __name__ == "__main__":
    sys.exit(main())
