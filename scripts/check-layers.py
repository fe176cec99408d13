#!/usr/bin/env python3
"""Fails when an include runs against the order of the source folders.

The folders are layers: a file may include files of its own folder and of the
levels below it, never of a level above, nor of another folder on its own level.
Tests mirror the folders: tests/<folder> may include what <folder> may, plus its
own test folder and tests/support. Every folder with sources must appear below,
so a new folder is placed in the order before it can hold code.

Usage: check-layers.py [source root]   (the root defaults to this script's parent)
       check-layers.py --self-test       (checks the checker on a small planted tree)
"""

import os
import re
import sys
import tempfile

# The one statement of the order: levels from the bottom up. Folders on one level
# are independent of each other.
LEVELS = [
    ["platform"],            # our layer over operating-system and library interfaces
    ["framework"],           # the reusable plug-in library; may use platform
    ["downloads"],
    ["processor"],
    ["web"],                 # page protocol, web-view component, editor
    ["ipc"],                 # the Bridge link
    ["standalone", "bridge"],
]

# Test and benchmark folders that mirror no single product folder, and what each may include.
PRODUCT = [folder for level in LEVELS for folder in level]
OTHER_FOLDERS = {
    "tests/support": PRODUCT + ["tests/support"],  # stand-ins shared by every test folder
    "tests/host": ["tests/host", "tests/support"],  # loads the built plug-ins by path, as a host does
    "bench": PRODUCT + ["tests/support", "bench"],
    "tests/fuzz": PRODUCT + ["tests/support", "tests/fuzz"],  # fuzz harnesses, each on any part of the product
}

# Third-party code kept in the tree, with its own include conventions.
SKIPPED = ["platform/vst2sdk"]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def level_of(folder):
    for index, level in enumerate(LEVELS):
        if folder in level:
            return index
    return None


def allowed_for_product(folder):
    level = level_of(folder)
    below = [f for lower in LEVELS[:level] for f in lower]
    return below + [folder]


def allowed_includes(folder):
    """The folders a file in `folder` may include, or None for a folder not in the order."""
    if folder in OTHER_FOLDERS:
        return OTHER_FOLDERS[folder]
    if level_of(folder) is not None:
        return allowed_for_product(folder)
    if folder.startswith("tests/") and level_of(folder[len("tests/"):]) is not None:
        mirrored = folder[len("tests/"):]
        return allowed_for_product(mirrored) + ["tests/" + mirrored, "tests/support"]
    return None


def known_folders():
    folders = set(OTHER_FOLDERS) | set(PRODUCT)
    folders |= {"tests/" + f for f in PRODUCT}
    return folders


def folder_of(relative_path, folders):
    """The longest known folder that holds the path, or its first component."""
    parts = relative_path.split("/")
    for length in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:length])
        if candidate in folders:
            return candidate
    return parts[0] if len(parts) > 1 else None


def resolve(root, including_file, quote, name, folders):
    """The root-relative path an include names when it names a file of the tree."""
    if quote == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(including_file), name))
        if os.path.isfile(beside):
            return os.path.relpath(beside, root).replace(os.sep, "/")
    normalised = os.path.normpath(name).replace(os.sep, "/")
    if folder_of(normalised, folders) in folders:
        return normalised
    return None  # a library, system or generated header


def source_files(root):
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for directory, subdirectories, files in os.walk(os.path.join(root, top)):
            subdirectories.sort()
            relative_directory = os.path.relpath(directory, root).replace(os.sep, "/")
            if any(relative_directory == s or relative_directory.startswith(s + "/") for s in SKIPPED):
                subdirectories.clear()
                continue
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


def check(root):
    folders = known_folders()
    problems = []

    for path in source_files(root):
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        folder = folder_of(relative, folders)
        allowed = allowed_includes(folder) if folder is not None else None

        if allowed is None:
            problems.append(f"{relative}: its folder '{folder}' has no place in the layer order")
            continue

        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1), match.group(2), folders)
                if target is None:
                    continue
                target_folder = folder_of(target, folders)
                if target_folder not in allowed:
                    problems.append(f"{relative}:{number}: includes {target} ({target_folder}), "
                                    f"which {folder} may not include")

    return problems


# A planted tree: each file's includes, and the problems the check must report (by
# file and line), no more and no fewer.
SELF_TEST_TREE = {
    "processor/Engine.cpp": ['"processor/Engine.h"', '"framework/Value.h"', '<juce_core/juce_core.h>',
                             '"Generated.h"', '"web/Editor.h"'],
    "processor/Engine.h": [],
    "processor/Relative.cpp": ['"../web/Editor.h"', '"Engine.h"'],
    "framework/Value.h": ['"platform/Facility.h"'],
    "platform/Facility.h": ['"framework/Value.h"'],
    "platform/vst2sdk/shim.h": ['"web/Editor.h"'],
    "web/Editor.h": ['"processor/Engine.h"', '"downloads/Job.h"'],
    "downloads/Job.h": [],
    "standalone/Window.cpp": ['"bridge/Panel.h"', '"ipc/Link.h"'],
    "bridge/Panel.h": [],
    "ipc/Link.h": ['"web/Editor.h"'],
    "tests/processor/EngineTests.cpp": ['"processor/Engine.h"', '"tests/support/Stand.h"',
                                        '"web/Editor.h"', '"tests/web/Fixture.h"'],
    "tests/support/Stand.h": ['"web/Editor.h"'],
    "tests/web/Fixture.h": [],
    "tests/host/HostTests.cpp": ['"tests/support/Stand.h"', '"processor/Engine.h"'],
    "bench/Bench.cpp": ['"web/Editor.h"', '"tests/support/Stand.h"'],
    "tools/Stray.cpp": [],
}
SELF_TEST_EXPECTED = {
    "processor/Engine.cpp:5", "processor/Relative.cpp:1", "platform/Facility.h:1",
    "standalone/Window.cpp:1", "tests/processor/EngineTests.cpp:3", "tests/processor/EngineTests.cpp:4",
    "tests/host/HostTests.cpp:2", "tools/Stray.cpp",
}


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for relative, includes in SELF_TEST_TREE.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as source:
                source.write("".join(f"#include {name}\n" for name in includes))
        found = {problem.split(": ")[0] for problem in check(root)}

    if found != SELF_TEST_EXPECTED:
        print("missed:", sorted(SELF_TEST_EXPECTED - found))
        print("reported wrongly:", sorted(found - SELF_TEST_EXPECTED))
        return 1

    print("The check finds every planted include against the order, and nothing else.")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()

    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)

    for problem in problems:
        print(problem)

    if problems:
        order = " < ".join(" | ".join(level) for level in LEVELS)
        print(f"\n{len(problems)} include(s) against the layer order ({order}), set in scripts/check-layers.py")
        return 1

    print("Every include keeps the layer order.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
