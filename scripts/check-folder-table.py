#!/usr/bin/python3
"""Does the README's table of folders name every folder the build adds, and only those?

Follows the build from the top CMakeLists.txt through every ocu_add_folders and
add_subdirectory (behind an option or not) and reads the README's "Folders, targets and what each
may link" table. Each folder the build adds must have a row, and each row's folder must be one the
build adds or a library's own folder inside one (built by that folder's CMakeLists.txt, as
bll/resultfiles is), so that a folder moved or renamed without its row, or a row left behind,
fails.
Prints each fault and exits 1 if there is one.

Usage: scripts/check-folder-table.py [source folder, default the one above this script]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FOLDERS_CALL = re.compile(r"\bocu_add_folders\s*\(([^)]*)\)")
SUBDIRECTORY_CALL = re.compile(r"\badd_subdirectory\s*\(\s*([^\s)]+)")
ROW = re.compile(r"^\|\s*`([^`]+)/`\s*\|")


def without_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def added_folders(root):
    """Every folder below `root` the build adds, relative to it, in the order it adds them."""
    found, pending = [], [""]
    while pending:
        folder = pending.pop(0)
        path = os.path.join(root, folder, "CMakeLists.txt")
        with open(path, encoding="utf-8") as f:
            text = without_comments(f.read())
        children = []
        for match in FOLDERS_CALL.finditer(text):
            words = match.group(1).split()
            # Folders after ELSEWHERE are added by an add_subdirectory of their own.
            children += words[:words.index("ELSEWHERE")] if "ELSEWHERE" in words else words
        children += SUBDIRECTORY_CALL.findall(text)
        for child in children:
            relative = os.path.join(folder, child) if folder else child
            if relative not in found:
                found.append(relative)
                pending.append(relative)
    return found


def table_folders(readme):
    """The folders of the table's rows (the top row, "(top)", is the build itself)."""
    rows, inside = [], False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("### Folders, targets and what each may link"):
                inside = True
            elif inside and line.startswith("#"):
                break
            elif inside:
                match = ROW.match(line)
                if match:
                    rows.append(match.group(1))
    return rows


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    added = added_folders(root)
    rows = table_folders(os.path.join(root, "README.md"))
    if not added or not rows:
        print(f"folders: FAIL: found {len(added)} folders the build adds and {len(rows)} rows")
        return 1
    faults = [f"  {folder}/ is added by the build but has no row" for folder in added
              if folder not in rows]
    for folder in dict.fromkeys(rows):
        if folder in added:
            continue
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            faults.append(f"  {folder}/ has a row but there is no such folder")
        elif os.path.exists(os.path.join(path, "CMakeLists.txt")):
            faults.append(f"  {folder}/ has a row and a CMakeLists.txt, but the build adds it not")
    for fault in faults:
        print(fault)
    if faults:
        print(f"folders: FAIL: {len(faults)} faults in the README's table of folders")
        return 1
    print(f"folders: ok: {len(added)} folders, each with its rows in the README's table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
