#!/usr/bin/env python3
"""Prints the include and link graph between the hosted platform's system
libraries and the debug runtime, and fails on an edge that goes up the order
below or on a circle.

    tools/layers.py [--report] [build-dir]      (default: build/hosted)

The order, lowest first; a library may use only what lies below it:

    host      POSIX helpers that belong to no system library (whole reads
              and writes, descriptor passing, ELF, wait statuses); uses
              nothing of the platform
    ntdll     the debug services, the thread block, the formatter's core
              and the character conversions that everything above builds on
    ucrtbase  the C runtime: formatted output, the standard streams, the
              program's start-up state
    kernel32  the Windows calls proper
    user32    the string table         } side by side: neither may use
    shell32   shell execution          } the other
    velkcrt0  the debug runtime that the program links; it binds to the
              platform and the platform never calls it
    entry     the host's main() (platform/ucrtbase/entry.cpp, outside the
              libraries): the loader's part, which starts the libraries and
              enters the program

An include edge is a source or header of one library that includes a
<hosted/...> header of another. A header belongs to the library whose folder
holds the source of its name (shell_NAME.h to shell32's NAME.cpp); a header
without such a source (types and inline code only) belongs to none and makes
no edge, and a name that two libraries hold fails, as does a folder of
platform/ that the order does not place. A link edge is a symbol that one library's objects use and another's
define, as nm reads the objects that the build listed in
compile_commands.json. Symbols that every user defines for itself (inline
functions, templates: nm's weak and unique kinds) make no edge.

The build holds the link order as well: each system library's layer check
(cmake/hosted.cmake) links all of its objects against the libraries below
it alone, so that a call upwards is an undefined reference. This script
also sees the include lines and the edges to the debug runtime.

With --report the graph is printed and the script succeeds whatever it
shows."""

import json
import os
import re
import subprocess
import sys
from collections import defaultdict

LEVELS = [["host"], ["ntdll"], ["ucrtbase"], ["kernel32"], ["user32", "shell32"],
          ["velkcrt0", "entry"]]
LEVEL = {lib: n for n, libs in enumerate(LEVELS) for lib in libs}
ORDER = [lib for libs in LEVELS for lib in libs]

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]hosted/([A-Za-z0-9_./-]+)[>"]', re.M)


def library_of(path):
    """The library a source or header of the tree belongs to, or None."""
    rel = os.path.relpath(os.path.abspath(path), ROOT).replace(os.sep, "/")
    parts = rel.split("/")
    if rel.startswith("dlls/velkcrt0/"):
        return "velkcrt0"
    if rel == "platform/ucrtbase/entry.cpp":
        return "entry"
    if len(parts) >= 3 and parts[0] == "platform" and parts[1] in LEVEL:
        return parts[1]
    if len(parts) >= 4 and parts[:3] == ["platform", "include", "hosted"]:
        return header_owner(parts[3])
    return None


_owners = {}


def header_owner(name):
    """The library of hosted/NAME.h: the one whose folder holds NAME.cpp
    (shell_NAME.h: shell32's NAME.cpp). None when no library holds such a
    source; a name that two libraries hold is a fault of its own."""
    if name in _owners:
        return _owners[name]
    stem = name[:-2] if name.endswith(".h") else name
    if stem.startswith("shell_"):
        found = ["shell32"] if source_exists("shell32", stem[len("shell_"):]) else []
    else:
        found = [lib for lib in ORDER if source_exists(lib, stem)]
    if len(found) > 1:
        _ambiguous[name] = found
    owner = found[0] if found else None
    _owners[name] = owner
    return owner


_ambiguous = {}


def source_exists(lib, stem):
    return os.path.exists(os.path.join(ROOT, "platform", lib, stem + ".cpp"))


def unplaced_folders():
    """Folders of platform/ that are neither a library of the order nor
    one of the known others."""
    others = {"include", "consolehelper"}
    return sorted(d for d in os.listdir(os.path.join(ROOT, "platform"))
                  if os.path.isdir(os.path.join(ROOT, "platform", d))
                  and d not in LEVEL and d not in others)


def tree_files():
    """Every source and header that belongs to a library."""
    files = []
    for top in ("platform", "dlls/velkcrt0"):
        for base, _, names in os.walk(os.path.join(ROOT, top)):
            for n in names:
                if n.endswith((".cpp", ".h")):
                    path = os.path.join(base, n)
                    if library_of(path):
                        files.append(path)
    return sorted(files)


def include_edges():
    edges = defaultdict(set)
    for path in tree_files():
        lib = library_of(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in INCLUDE_RE.findall(text):
            owner = header_owner(header)
            if owner and owner != lib:
                edges[(lib, owner)].add(
                    "%s: hosted/%s" % (os.path.relpath(path, ROOT), header))
    return edges


def objects(build):
    """Each library's objects, from the build's compile commands."""
    path = os.path.join(build, "compile_commands.json")
    try:
        with open(path) as f:
            commands = json.load(f)
    except OSError as e:
        sys.exit("layers: %s: %s (configure the build first)" % (path, e.strerror))
    objs = defaultdict(set)
    for entry in commands:
        lib = library_of(os.path.join(entry["directory"], entry["file"]))
        if not lib:
            continue
        out = entry.get("output")
        if not out:
            words = entry.get("command", "").split() or entry.get("arguments", [])
            if "-o" in words:
                out = words[words.index("-o") + 1]
        if not out:
            continue
        out = os.path.join(entry["directory"], out)
        # A source that two targets compile (the console helper's copy)
        # is one library's code either way; one object is enough.
        if os.path.exists(out):
            objs[lib].add((entry["file"], out))
    return objs


def symbols(obj):
    """The object's strong definitions and its undefined references."""
    run = subprocess.run(["nm", "-P", obj], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("layers: nm %s: %s" % (obj, run.stderr.strip()))
    defined, used = set(), set()
    for line in run.stdout.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            used.add(name)
        elif kind in "TDBRGS":
            defined.add(name)
    return defined, used


def demangle(names):
    run = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    if run.returncode != 0:
        return names
    return run.stdout.splitlines()


def link_edges(build):
    objs = objects(build)
    defs, uses = defaultdict(set), defaultdict(dict)
    for lib, pairs in objs.items():
        seen = set()
        for source, obj in sorted(pairs):
            if source in seen:
                continue
            seen.add(source)
            defined, used = symbols(obj)
            defs[lib] |= defined
            for name in used:
                uses[lib].setdefault(name, set()).add(os.path.relpath(source, ROOT))
    definer = {}
    for lib in ORDER:
        for name in defs.get(lib, ()):
            definer.setdefault(name, lib)
    edges = defaultdict(set)
    for lib, used in uses.items():
        for name, sources in used.items():
            owner = definer.get(name)
            if owner and owner != lib and name not in defs[lib]:
                edges[(lib, owner)].add(name)
    return edges, sorted(objs)


def circles(edges):
    """The strongly connected sets of more than one library."""
    graph = defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group, key=ORDER.index))

    for v in sorted(graph, key=ORDER.index):
        if v not in index:
            visit(v)
    return found


def allowed(a, b):
    return LEVEL[b] < LEVEL[a]


def print_graph(title, edges, detail):
    print("%s:" % title)
    if not edges:
        print("  (none)")
    for a, b in sorted(edges, key=lambda e: (ORDER.index(e[0]), ORDER.index(e[1]))):
        mark = "" if allowed(a, b) else "   <-- UPWARD"
        items = sorted(edges[(a, b)])
        print("  %s -> %s (%d)%s" % (a, b, len(items), mark))
        for item in detail(items):
            print("      " + item)


def main(argv):
    report = "--report" in argv
    args = [a for a in argv if a != "--report"]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "hosted"))

    print("order, lowest first: " + " < ".join("/".join(libs) for libs in LEVELS))
    includes = include_edges()
    links, libs = link_edges(build)
    print("libraries with objects in %s: %s" % (os.path.relpath(build, ROOT), " ".join(
        sorted(libs, key=ORDER.index))))
    print_graph("include edges", includes, lambda items: items)
    print_graph("link edges", links, demangle)

    bad = []
    for kind, edges in (("include", includes), ("link", links)):
        for a, b in edges:
            if not allowed(a, b):
                bad.append("%s edge %s -> %s goes up" % (kind, a, b))
        for group in circles(edges):
            bad.append("%s circle: %s" % (kind, " <-> ".join(group)))
    for name, libs in sorted(_ambiguous.items()):
        bad.append("hosted/%s: %s each hold its source" % (name, " and ".join(libs)))
    for folder in unplaced_folders():
        bad.append("platform/%s: a library that the order does not place" % folder)
    # A build of another checkout, or none, has no objects of this tree: an
    # empty link graph would pass for a clean one.
    for lib in ORDER:
        if lib not in libs:
            bad.append("%s: no objects of this tree in %s" % (lib, os.path.relpath(build, ROOT)))
    if bad:
        print("violations:")
        for line in sorted(set(bad)):
            print("  " + line)
        if not report:
            return 1
    else:
        print("no circle, no upward edge")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
