#!/usr/bin/env python3
"""Checks that every #include between the project's folders follows the declared dependencies.

Two things are checked, and every breach is listed with its file and line:

1. Each subsystem declares, once, the subsystems it depends on: the klv_... libraries of the
   klv_subsystem(<name> <deps>...) line in <name>/CMakeLists.txt. A program
   (<subsystem>/main_<program>.cpp) depends on the libraries of its klv_program(<program>
   <libs>...) line. A declaration must stay inside the project's layering, FLOORS below:
   a subsystem depends only on subsystems of lower floors.
2. A file of a subsystem includes only its own subsystem's headers and those of the subsystems
   it declares (and, as they link with it, of theirs in turn). Quoted includes of the project's
   own files name the path from the repository root ("foundation/sync/CriticalSection.h").

tools/, tests/, bench/ and fuzz/ may include any subsystem but the composition root (daemon/),
which only its own files and its tests (tests/daemon/) include. Run from anywhere; the exit
status is 1 when something breaks the rules.
"""
import os
import re
import sys

# The layering, floor by floor from the ground: each subsystem may depend only on
# subsystems of lower floors, so every arrow between them points down and none points up
# or sideways. The daemon's subsystems stand on the process floor (its settings and
# logs) and the web floor (what its web and log servers share); daemon/, the composition
# root of kelvane_server, stands on all of them and nothing depends on it. The two
# companion programs' subsystems stand on the foundation alone.
FLOORS = [
    ("foundation", []),
    ("filter", ["foundation"]),
    ("process", ["foundation"]),
    ("web", ["foundation", "filter", "process"]),
    ("auth", ["foundation", "filter", "process", "web"]),
    ("updates", ["foundation", "filter", "process", "web", "auth"]),
    ("service", ["foundation", "filter", "process", "web", "auth", "updates"]),
    ("admin", ["foundation", "filter", "process", "web", "auth", "updates", "service"]),
    ("daemon", ["foundation", "filter", "process", "web", "auth", "updates", "service", "admin"]),
    ("cluster", ["foundation"]),
    ("cli", ["foundation"]),
]
LAYERS = {name: set(below) for name, below in FLOORS}
FREE = {"tools", "tests", "bench", "fuzz"}
# Composition roots: only the root's own files and its tests (tests/<root>/) include them.
ROOTS = {"daemon"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CALL = re.compile(r"\b(klv_subsystem|klv_program)\s*\(([^)]*)\)", re.S)


def strip_cmake_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_declarations(sub, errors):
    """Returns (library deps, {program: deps}) declared in <sub>/CMakeLists.txt."""
    path = os.path.join(ROOT, sub, "CMakeLists.txt")
    lib, programs = None, {}
    if not os.path.exists(path):
        return set(), programs
    text = strip_cmake_comments(open(path, encoding="utf-8", errors="replace").read())
    for kind, args in CALL.findall(text):
        words = args.split()
        if not words:
            continue
        deps = {w[len("klv_"):] for w in words[1:] if w.startswith("klv_")}
        where = "%s/CMakeLists.txt: %s(%s ...)" % (sub, kind, words[0])
        for d in sorted(deps - set(LAYERS)):
            errors.append("%s names klv_%s, which is no subsystem" % (where, d))
        for d in sorted((deps & set(LAYERS)) - LAYERS[sub] - {sub}):
            errors.append(
                "%s depends on %s, which %s may not use (allowed: %s)"
                % (where, d, sub, ", ".join(sorted(LAYERS[sub] - {sub})) or "nothing"))
        if kind == "klv_subsystem":
            if words[0] != sub:
                errors.append("%s: the library of folder %s/ must be named %s" % (where, sub, sub))
            lib = deps & LAYERS[sub]
        else:
            # A program may link its own folder's library, and with it that library's
            # declared dependencies.
            programs[words[0]] = deps & (LAYERS[sub] | {sub})
    return (lib or set()), programs


def closure(start, declared):
    seen, todo = set(), list(start)
    while todo:
        s = todo.pop()
        if s in seen:
            continue
        seen.add(s)
        todo.extend(declared.get(s, ()))
    return seen


def source_files(folder):
    for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, folder)):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def floor_errors():
    """A subsystem may only stand on subsystems listed before it: no two depend on each
    other, directly or around a circle."""
    errors, seen = [], set()
    for name, below in FLOORS:
        for d in below:
            if d not in seen:
                errors.append("check-deps.py: %s stands on %s, which is not on a lower floor"
                              % (name, d))
        seen.add(name)
    return errors


def main():
    errors = floor_errors()
    top = {d for d in os.listdir(ROOT) if os.path.isdir(os.path.join(ROOT, d))}
    ours = set(LAYERS) | FREE
    declared, programs = {}, {}
    for sub in sorted(set(LAYERS) & top):
        declared[sub], programs[sub] = read_declarations(sub, errors)

    for folder in sorted(ours & top):
        for path in source_files(folder):
            rel = os.path.relpath(path, ROOT)
            name = os.path.basename(path)
            allowed = None
            if folder in LAYERS:
                prog = re.match(r"main_(\w+)\.cpp$", name)
                if prog and prog.group(1) in programs[folder]:
                    start = programs[folder][prog.group(1)]
                else:
                    start = declared[folder]
                allowed = closure(start, declared) | {folder}
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    first = target.split("/", 1)[0]
                    where = "%s:%d: #include \"%s\"" % (rel, number, target)
                    if first not in ours and first not in top:
                        if os.path.exists(os.path.join(os.path.dirname(path), target)):
                            errors.append("%s: name the header with its path from the repository root"
                                          % where)
                        continue
                    if first in ROOTS and folder != first and not rel.startswith(
                            os.path.join("tests", first) + os.sep):
                        errors.append("%s: only %s/ and tests/%s/ include the composition root"
                                      % (where, first, first))
                        continue
                    if allowed is None or first in allowed:
                        continue
                    if first not in LAYERS:
                        errors.append("%s: %s may not include %s/" % (where, folder, first))
                    elif first not in LAYERS[folder]:
                        errors.append("%s: %s may not depend on %s, which is not on a floor "
                                      "below it (allowed: %s)"
                                      % (where, folder, first,
                                         ", ".join(sorted(LAYERS[folder] - {folder})) or "nothing"))
                    else:
                        errors.append("%s: %s does not declare klv_%s in %s/CMakeLists.txt"
                                      % (where, folder, first, folder))
    for e in errors:
        print(e)
    if errors:
        print("check-deps: %d include(s) or declaration(s) break the declared dependencies"
              % len(errors))
        return 1
    print("check-deps: every include follows the declared dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
