#!/usr/bin/python3
"""Does the README's table of folders, targets and links say what the build does?

Reads every CMakeLists.txt the build adds (from the top one, through ocu_add_folders and
add_subdirectory, whatever the options) and the table under "Folders, targets and what each may
link", and checks that
- every folder the build adds has a row, and the rows follow the order in which it adds them;
  a row's folder is one the build adds or a library's own folder inside one (without a
  CMakeLists.txt of its own, built by the one above it);
- every library and program a folder defines has a row in that folder, and every target a row
  names is defined there;
- a library's or program's row lists exactly the project's targets it links (what comes before
  the ";" of "May link");
- a row of tests, benchmarks or fuzz harnesses lists exactly the project's targets that those the
  folder adds link, together (how many there are is the reader's: one program may run as several
  tests).
Packages (after the ";") are the reader's, not checked. Prints each disagreement and exits 1 if
there is one.

Usage: scripts/check-folder-table.py [source folder, default the one above this script]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if len(sys.argv) > 1:
    ROOT = os.path.abspath(sys.argv[1])
HEADING = "### Folders, targets and what each may link"
# The helpers of cmake/OcuHelpers.cmake that add one program of a kind, with the word the table
# counts them by.
KINDS = {"ocu_add_test": "test", "ocu_add_test_program": "test", "ocu_add_bench": "benchmark",
         "ocu_add_fuzz": "fuzz harness"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE"}


def commands(path):
    """(name, [arguments]) of every command in a CMake file, comments dropped, quotes kept off."""
    with open(path, encoding="utf-8") as f:
        text = "\n".join(re.sub(r"(^|\s)#.*$", "", line) for line in f.read().splitlines())
    found = []
    for match in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, at = 1, match.end()
        while at < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        body = text[match.end():at - 1]
        found.append((match.group(1).lower(), re.findall(r'"[^"]*"|[^\s()]+', body)))
    return [(name, [a.strip('"') for a in args]) for name, args in found]


def added_folders(folder):
    """The folder and every folder below it that the build adds, in the order it adds them."""
    order = [folder]
    for name, args in commands(os.path.join(ROOT, folder, "CMakeLists.txt")):
        if name == "ocu_add_folders":
            children = [a for a in args if a != "ELSEWHERE"]
        elif name == "add_subdirectory":
            children = args[:1]
        else:
            continue
        for child in children:
            path = os.path.normpath(os.path.join(folder, child))
            if path not in order:
                order += added_folders(path)
    return order


def option_values(args, option, options):
    """The values after `option` in a helper's arguments, up to the next of `options`."""
    values, taking = [], False
    for a in args:
        if a in options:
            taking = a == option
        elif taking:
            values.append(a)
    return values


def linked_names(args):
    """The names a link list links, keywords dropped and "$<LINK_LIBRARY:feature,names>" opened."""
    names = []
    for a in args:
        wrapped = re.fullmatch(r"\$<LINK_LIBRARY:[^,>]+,([^>]+)>", a)
        if wrapped:
            names += wrapped.group(1).split(",")
        elif a not in LINK_KEYWORDS:
            names.append(a)
    return names


def build_graph(folders):
    """Per folder: {target: kind} of its libraries and programs, {kind: [(name, links)]} of its
    tests, benchmarks and harnesses; and {target: [linked names]} of every target."""
    targets, programs, links = {}, {}, {}
    for folder in folders:
        targets[folder], programs[folder] = {}, {}
        for name, args in commands(os.path.join(ROOT, folder, "CMakeLists.txt")):
            if name in ("add_library", "add_executable") and args:
                if "ALIAS" in args or "IMPORTED" in args:
                    continue
                targets[folder][args[0]] = name
                links.setdefault(args[0], [])
            elif name == "target_link_libraries" and args:
                links.setdefault(args[0], []).extend(linked_names(args[1:]))
            elif name in KINDS:
                helper_options = {"NAME", "SOURCES", "LIBS", "LABELS", "ENV"}
                own = option_values(args, "NAME", helper_options)
                libs = linked_names(option_values(args, "LIBS", helper_options))
                programs[folder].setdefault(KINDS[name], []).append((own[0] if own else "?", libs))
    return targets, programs, links


def table_rows():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find(HEADING)
    if start < 0:
        sys.exit(f"folder table: README.md has no section {HEADING!r}")
    rows = []
    for line in text[start:].splitlines()[1:]:
        if line.startswith("#"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4 or cells[0] in ("Folder", "") or set(cells[0]) <= set("-"):
            continue
        rows.append(cells)
    if not rows:
        sys.exit("folder table: the README's table has no rows")
    return rows


def built_by(row_folder, targets):
    """The added folder whose CMakeLists.txt builds what a row's folder holds: the folder itself,
    or for a library's own folder inside one, the nearest added folder above it."""
    if not os.path.isdir(os.path.join(ROOT, row_folder)):
        return None
    folder = row_folder
    while folder not in targets:
        if folder in (".", "") or os.path.exists(os.path.join(ROOT, folder, "CMakeLists.txt")):
            return None
        folder = os.path.dirname(folder) or "."
    return folder


def folder_of(cell):
    if cell == "(top)":
        return "."
    match = re.fullmatch(r"`([^`]+)/`", cell)
    return os.path.normpath(match.group(1)) if match else None


def ticked(cell):
    return re.findall(r"`([^`]+)`", cell)


def main():
    folders = added_folders(".")
    targets, programs, links = build_graph(folders)
    project = {t for ts in targets.values() for t in ts}
    project |= {n for ps in programs.values() for kind in ps.values() for n, _ in kind}
    faults = []
    rows_of = {}
    for folder_cell, target_cell, _, link_cell in table_rows():
        folder = folder_of(folder_cell)
        if folder is None:
            faults.append(f"row {folder_cell} | {target_cell}: the folder is not written `path/`")
            continue
        rows_of.setdefault(folder, []).append((target_cell, link_cell))
    for folder in folders:
        if folder not in rows_of:
            faults.append(f"{folder}/: the build adds it, the table has no row for it")
    # The rows follow the order in which the build adds the folders.
    in_table = [f for f in rows_of if f in folders]
    in_build = [f for f in folders if f in rows_of]
    for table_folder, build_folder in zip(in_table, in_build):
        if table_folder != build_folder:
            faults.append(f"{table_folder}/: its rows stand where the build adds {build_folder}/")
            break
    named_in = {}
    for row_folder, rows in rows_of.items():
        folder = built_by(row_folder, targets)
        if folder is None:
            faults.append(f"{row_folder}/: has a row, the build does not add it")
            continue
        named = named_in.setdefault(folder, set())
        for target_cell, link_cell in rows:
            listed = sorted(set(ticked(link_cell.split(";")[0])))
            counted = re.fullmatch(r"(\d+) (test|benchmark|fuzz harness)(?:s|es)?", target_cell)
            if counted:
                kind = counted.group(2)
                found = programs[folder].get(kind, [])
                # A helper's program may link more in a target_link_libraries of its own.
                linked = sorted({lib for n, libs in found for lib in libs + links.get(n, [])
                                 if lib in project})
                if linked != listed:
                    faults.append(f"{folder}/ {target_cell}: the row lists {listed}, they link "
                                  f"{linked}")
                named.add(kind)
                continue
            names = ticked(target_cell)
            if target_cell in ("—", "-") or not names:
                continue
            target = names[0]
            named.add(target)
            if target not in targets[folder]:
                faults.append(f"{folder}/ `{target}`: has a row, the folder defines no such target")
                continue
            linked = sorted({lib for lib in links.get(target, []) if lib in project})
            if linked != listed:
                faults.append(f"{folder}/ `{target}`: the row lists {listed}, it links {linked}")
    for folder in folders:
        named = named_in.get(folder, set())
        for target in targets[folder]:
            if target not in named:
                faults.append(f"{folder}/ `{target}`: defined there, the table has no row for it")
        for kind, found in programs[folder].items():
            if found and kind not in named:
                faults.append(f"{folder}/: adds {len(found)} {kind}(s), the table has no row for "
                              "them")
    for fault in faults:
        print(f"folder table: {fault}")
    if faults:
        sys.exit(1)
    print(f"folder table: {len(folders)} folders, "
          f"{sum(len(t) for t in targets.values())} libraries and programs as the README says")


if __name__ == "__main__":
    main()
