#!/usr/bin/env python3
"""Checks that no global symbol is defined in two of the build's static libraries.

A program or test that linked both would silently bind one definition and drop the other,
so two libraries never define the same function or object. Inline functions, template
instances and the static locals they own are weak or unique symbols, emitted wherever they
are used, and are left out.

Usage: check_symbols.py --nm NM --libraries LIST
LIST names one static library a line (the build writes it at generate time); a library that
has not been built is skipped. Prints every symbol defined twice and exits 1 when there is one.
"""

import argparse
import os
import subprocess
import sys

# nm's letters for strong definitions: text, initialized and zeroed data, read-only and small
# data, common symbols and indirect functions.
STRONG_TYPES = set("TDBRGSCi")
SANITIZER_PREFIXES = ("__asan", "___asan", "__odr_asan", "__sancov", "__ubsan")


def strong_definitions(nm_output):
    """The names of the strong global definitions in one library's `nm -C --defined-only -g`."""
    names = set()
    for line in nm_output.splitlines():
        fields = line.split(maxsplit=2)
        # Member headers ("object.o:") and blank lines have fewer fields; the value column is
        # empty for some types, so a line may start with the type letter.
        if len(fields) == 3 and len(fields[1]) == 1:
            kind, name = fields[1], fields[2]
        elif len(fields) == 2 and len(fields[0]) == 1:
            kind, name = fields
        else:
            continue
        # The sanitizers' instrumentation gives every object its own bookkeeping globals.
        if kind in STRONG_TYPES and not name.startswith(SANITIZER_PREFIXES):
            names.add(name)
    return names


def clashes(definitions):
    """Each symbol defined by two or more libraries, with those libraries in order."""
    owners = {}
    for library, names in definitions.items():
        for name in names:
            owners.setdefault(name, []).append(library)
    return {name: sorted(libraries) for name, libraries in owners.items() if len(libraries) > 1}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--libraries", required=True)
    args = parser.parse_args()
    with open(args.libraries, encoding="utf-8") as listing:
        libraries = [line.strip() for line in listing if line.strip()]
    definitions = {}
    for library in libraries:
        if not os.path.isfile(library):
            continue
        run = subprocess.run([args.nm, "-C", "--defined-only", "-g", library], capture_output=True, text=True)
        if run.returncode != 0:
            print("%s: %s failed: %s" % (library, args.nm, run.stderr.strip()))
            return 1
        definitions[os.path.basename(library)] = strong_definitions(run.stdout)
    found = clashes(definitions)
    for name in sorted(found):
        print("%s is defined in %s" % (name, ", ".join(found[name])))
    if found:
        print("%d symbols are defined in two libraries" % len(found))
        return 1
    print("no global symbol is defined in two of the %d libraries" % len(definitions))
    return 0


if __name__ == "__main__":
    sys.exit(main())
