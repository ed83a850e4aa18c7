#!/usr/bin/env python3
"""Checks that the tree keeps its one-way dependencies.

lib/ is the library, programs/<name>/ one program each. Nothing under lib/ may include a header
under programs/ or link a program's target, and no program may include another program's files
or link its targets. bench/ and hostile/ may use any program. A module folder name may appear
under one include root only, or an include would mean two files.

Usage: check_layout.py --source SOURCE_DIR --targets TARGET_TABLE
TARGET_TABLE has one line per CMake target: name, source directory, linked libraries (";"),
separated by tabs; the build writes it at configure time. Prints every breach and exits 1 when
there is one.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".h")


def owner_of(path, source):
    """"lib", "programs/<name>" or None for a path inside the source tree."""
    rel = os.path.relpath(path, source)
    parts = rel.split(os.sep)
    if parts[0] == "lib":
        return "lib"
    if parts[0] == "programs" and len(parts) > 2:
        return "programs/" + parts[1]
    return None


def include_roots(source):
    roots = [os.path.join(source, "lib")]
    programs = os.path.join(source, "programs")
    for name in sorted(os.listdir(programs)):
        if os.path.isdir(os.path.join(programs, name)):
            roots.append(os.path.join(programs, name))
    return roots


def module_name_clashes(roots):
    seen = {}
    breaches = []
    for root in roots:
        for name in sorted(os.listdir(root)):
            if not os.path.isdir(os.path.join(root, name)):
                continue
            if name in seen:
                breaches.append("module folder %s/ is under two include roots: %s and %s" % (name, seen[name], root))
            seen[name] = root
    return breaches


def resolve(include, including_file, roots):
    """Every file an include could name: beside the including file, then under each root."""
    found = []
    beside = os.path.join(os.path.dirname(including_file), include)
    if os.path.isfile(beside):
        found.append(os.path.normpath(beside))
    for root in roots:
        candidate = os.path.join(root, include)
        if os.path.isfile(candidate):
            found.append(os.path.normpath(candidate))
    return found


def include_breaches(source, roots):
    breaches = []
    for top in ("lib", "programs"):
        for folder, _, files in os.walk(os.path.join(source, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                owner = owner_of(path, source)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        for target in resolve(match.group(1), path, roots):
                            target_owner = owner_of(target, source)
                            if target_owner is None or target_owner == owner or target_owner == "lib":
                                continue
                            breaches.append("%s:%d includes %s" % (os.path.relpath(path, source), number,
                                                                  os.path.relpath(target, source)))
    return breaches


def link_breaches(source, table_path):
    owners = {}
    links = {}
    with open(table_path, encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3:
                continue
            name, directory, libraries = fields
            owners[name] = owner_of(os.path.join(directory, "x"), source)
            links[name] = [lib for lib in libraries.split(";") if lib]
    breaches = []
    for name in sorted(links):
        owner = owners[name]
        if owner is None:
            continue
        for lib in links[name]:
            lib_owner = owners.get(lib)
            if lib_owner is None or lib_owner == owner or lib_owner == "lib":
                continue
            breaches.append("target %s (%s) links %s (%s)" % (name, owner, lib, lib_owner))
    return breaches


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--targets", required=True)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    roots = include_roots(source)
    breaches = module_name_clashes(roots) + include_breaches(source, roots) + link_breaches(source, args.targets)
    for breach in breaches:
        print(breach)
    if breaches:
        print("%d layout breaches: lib/ uses no program, and no program uses another" % len(breaches))
        return 1
    print("layout holds: lib/ uses no program, and no program uses another")
    return 0


if __name__ == "__main__":
    sys.exit(main())
