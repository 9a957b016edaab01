#!/usr/bin/env python3
"""Checks that every folder includes only folders below it.

Usage: check_include_order.py [SOURCE_ROOT]   (default: the folder above tools/)

Reads the include lines of every C++ file under the source root and resolves
each the way the compiler does (the including file's own folder first, then
the source root). An include of a file in a higher layer is an offence, and so
is a folder of C++ files that the table below does not name. Prints one line
per offence and exits with 1 when there is any, 0 otherwise. Includes that
resolve to no file of the tree (Qt, the standard library, generated files)
are not ours and are skipped. ARCHITECTURE.md describes the same order.
"""

import os
import re
import sys

# The layers from the bottom up. A folder may include its own layer and every
# layer below it. The window folders share one layer: the main window and the
# pages, overlays, dialogs and board finding it owns include one another.
LAYERS = [
    ("platform",),
    ("engine",),
    ("audio",),
    ("recording",),
    ("app", "pages", "overlays", "dialogs", "vision", "icons"),
    ("tests", "bench", "tools"),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

LEVEL = {folder: level for level, layer in enumerate(LAYERS) for folder in layer}


def is_build_folder(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def source_files(root):
    """Yields (top folder, path relative to root) of every C++ file, skipping
    hidden folders and configured build folders."""
    for top in sorted(os.listdir(root)):
        top_path = os.path.join(root, top)
        if top.startswith(".") or not os.path.isdir(top_path) or is_build_folder(top_path):
            continue
        for folder, subfolders, files in os.walk(top_path):
            subfolders[:] = sorted(
                d for d in subfolders
                if not d.startswith(".") and not is_build_folder(os.path.join(folder, d)))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield top, os.path.relpath(os.path.join(folder, name), root)


def included_folder(root, including, kind, target):
    """The top folder of the file an include names, or None when it names no
    file of the tree."""
    candidates = [target]
    if kind == '"':
        candidates.insert(0, os.path.join(os.path.dirname(including), target))
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if candidate.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.split(os.sep)[0]
    # A file that is not there yet still names its folder.
    first = os.path.normpath(target).split(os.sep)[0]
    return first if first in LEVEL else None


def offences(root):
    found = []
    unknown = set()
    for top, path in source_files(root):
        if top not in LEVEL:
            if top not in unknown:
                unknown.add(top)
                found.append(f"{top}/: a folder of C++ files that the include order does not name")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                folder = included_folder(root, path, match.group(1), match.group(2))
                if folder is None or folder == top:
                    continue
                if folder not in LEVEL or LEVEL[folder] > LEVEL[top]:
                    found.append(f"{path}:{number}: {top}/ includes {match.group(2)} ({folder}/ is not below it)")
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = offences(root)
    for offence in found:
        print(offence)
    if found:
        print(f"include order: {len(found)} offence(s); the allowed order is in ARCHITECTURE.md")
        return 1
    print("include order: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
