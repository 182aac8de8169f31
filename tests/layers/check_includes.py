#!/usr/bin/env python3
"""Reads every #include "..." under a source folder and fails on an edge the layer table does
not allow: a file may include its own folder and the folders of lower layers only.

usage: check_includes.py LAYER_TABLE SOURCE_FOLDER
The table names one layer per line, lowest first: "<rank>: <folder> <folder> ...";
"#" starts a comment.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".in"}


def read_table(path):
    ranks = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        rank, _, folders = line.partition(":")
        if not rank.strip().isdigit() or not folders.split():
            sys.exit(f"{path}:{number}: expected '<rank>: <folder> ...'")
        for folder in folders.split():
            if folder in ranks:
                sys.exit(f"{path}:{number}: {folder} is listed twice")
            ranks[folder] = int(rank)
    return ranks


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    table, root = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    ranks = read_table(table)
    problems = []
    files = sorted(p for p in root.rglob("*") if p.is_file() and p.suffix in SOURCES)
    for file in files:
        relative = file.relative_to(root)
        folder = relative.parts[0]
        if folder not in ranks:
            if len(relative.parts) > 1:
                problems.append(f"{relative}: folder {folder} is in no layer of {table.name}")
            continue
        for target in INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace")):
            first = pathlib.PurePosixPath(target).parts[0]
            if first == folder:
                continue
            if first not in ranks:
                # A file beside the includer ("gtk_internal.h", "sdk/EventToken.h").
                if (file.parent / target).exists():
                    continue
                problems.append(f"{relative}: includes \"{target}\", which is in no layer")
            elif ranks[first] >= ranks[folder]:
                problems.append(
                    f"{relative}: includes \"{target}\": {folder} (layer {ranks[folder]}) may not "
                    f"include {first} (layer {ranks[first]})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layer order of {table}")
        return 1
    print(f"{len(files)} files, every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
