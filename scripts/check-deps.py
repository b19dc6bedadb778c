#!/usr/bin/python3
"""Does scripts/install-deps.sh bring everything the project uses?

Maps to its Debian package every header a build read (Ninja's dependency log), every shared
library its programs, libraries, tests and benchmarks load (ldd), the plugins Qt loads at run
time, and every program the scripts declare with `needs` and the tests start. Each package must
be one the install script names, something those pull in (their Depends and Pre-Depends, as
installed), or part of the base system (Essential or Priority required, which every Debian has).
A file that no package owns was put there by hand and fails too. Prints the packages at fault
with a file of each, and exits 1 if there is one.

Usage: scripts/check-deps.py [build folder, default build]
"""
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What the tests start by name (the scripts declare theirs with `needs`): the shell of
# std::system, the private X server, the user switch for root, and PostgreSQL's server programs,
# which Debian keeps outside the search path.
TEST_PROGRAMS = ["sh", "Xvfb", "setpriv"]
TEST_PROGRAM_FILES = ["/usr/lib/postgresql/*/bin/initdb", "/usr/lib/postgresql/*/bin/pg_ctl",
                      "/usr/lib/postgresql/*/bin/postgres"]
# Loaded by Qt when a program starts, never linked: the platforms the tests run on.
RUNTIME_FILES = ["/usr/lib/*/qt6/plugins/platforms/libqoffscreen.so",
                 "/usr/lib/*/qt6/plugins/platforms/libqxcb.so"]


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def headers(build):
    """The system headers every compile of the build read."""
    found = set()
    for line in output("ninja", "-C", build, "-t", "deps").splitlines():
        path = line.strip()
        if path.startswith("/") and not path.startswith((ROOT + "/", os.path.abspath(build))):
            found.add(path)
    return found


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def libraries(build):
    """The shared libraries every program, library, test and benchmark of the build loads."""
    found = set()
    for folder in ("bin", "lib", "tests", "bench"):
        for path in glob.glob(os.path.join(build, folder, "*")):
            if not os.path.isfile(path) or not is_elf(path):
                continue
            text = output("ldd", path)
            if "not found" in text:
                for line in text.splitlines():
                    if "not found" in line:
                        print(f"deps: {path} cannot load {line.split()[0]}")
                        sys.exit(1)
            for match in re.finditer(r"=> (/\S+)", text):
                if not match.group(1).startswith(os.path.abspath(build)):
                    found.add(match.group(1))
    return found


def declared_programs():
    """(script, program, whether the script installs a group of its own) for every program a
    script says it needs."""
    declared = []
    for script in sorted(glob.glob(os.path.join(ROOT, "scripts", "*.sh"))):
        with open(script, encoding="utf-8") as f:
            text = f.read()
        own_group = re.search(r"install-deps\.sh\"?\s+[a-z]", text) is not None
        name = os.path.relpath(script, ROOT)
        for line in text.splitlines():
            match = re.match(r"\s*needs\s+([^;#|&]*)", line)
            if match and "()" not in line:
                declared += [(name, word, own_group) for word in match.group(1).split()]
    return declared


def programs(build):
    found, missing, elsewhere = set(), [], []
    tests = [("tests", p, False) for p in TEST_PROGRAMS]
    for script, program, own_group in declared_programs() + tests:
        path = output("bash", "-c", 'command -v "$1"', "bash", program).strip()
        if path.startswith("/"):
            found.add(path)
        elif own_group:
            elsewhere.append(f"{program} ({script})")
        else:
            missing.append(f"{program} ({script})")
    if elsewhere:
        # Their packages are in install-deps.sh's extra groups, and these scripts install them.
        print("deps: not installed here, brought by the script's own group: " + ", ".join(elsewhere))
    for pattern in TEST_PROGRAM_FILES + RUNTIME_FILES:
        paths = sorted(glob.glob(pattern))
        if paths:
            found.add(paths[-1])
        else:
            missing.append(f"{pattern} (tests)")
    return found, missing


def owners(paths):
    """Path -> packages owning it (dpkg -S), tried as given and as the link's target."""
    candidates = {}
    for path in paths:
        real = os.path.realpath(path)
        names = [path, real]
        # Merged /usr: a package may have shipped /lib/... for what is seen as /usr/lib/...
        for name in (path, real):
            if name.startswith("/usr/"):
                names.append(name[4:])
        candidates[path] = list(dict.fromkeys(names))
    every = sorted({n for names in candidates.values() for n in names})
    owned = {}
    for i in range(0, len(every), 500):
        for line in output("dpkg", "-S", *every[i:i + 500]).splitlines():
            if line.startswith("diversion "):
                continue
            packages, sep, path = line.partition(": ")
            if sep:
                owned.setdefault(path.strip(), set()).update(
                    p.strip().split(":")[0] for p in packages.split(","))
    result = {}
    for path, names in candidates.items():
        result[path] = set().union(*(owned.get(n, set()) for n in names))
    return result


def installed():
    """Package -> (essential or required, its dependencies' alternatives, what it provides)."""
    fields = "${Package}\t${Essential}\t${Priority}\t${Status}\t${Depends}\t${Pre-Depends}\t${Provides}\n"
    packages = {}
    for line in output("dpkg-query", "-W", "-f=" + fields).splitlines():
        parts = line.split("\t")
        if len(parts) != 7 or not parts[3].endswith(" installed"):
            continue
        name, essential, priority, _, depends, predepends, provides = parts
        groups = []
        for clause in filter(None, (depends + "," + predepends).split(",")):
            groups.append([re.split(r"[\s(:]", alt.strip())[0] for alt in clause.split("|")])
        provided = [re.split(r"[\s(:]", p.strip())[0] for p in provides.split(",") if p.strip()]
        packages[name] = (essential == "yes" or priority == "required", groups, provided)
    return packages


def listed():
    text = output("bash", os.path.join(ROOT, "scripts", "install-deps.sh"), "--list")
    names = text.split()
    if not names:
        print("deps: scripts/install-deps.sh --list printed no package")
        sys.exit(1)
    return names


def closure(start, packages):
    """The installed packages that `start` brings, through Depends and Pre-Depends."""
    providers = {}
    for name, (_, _, provided) in packages.items():
        for virtual in provided:
            providers.setdefault(virtual, []).append(name)
    seen, pending = set(), list(start)
    while pending:
        name = pending.pop()
        for real in [name] if name in packages else providers.get(name, []):
            if real in seen:
                continue
            seen.add(real)
            for alternatives in packages[real][1]:
                pending.extend(alternatives)
    return seen


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        print(f"deps: no Ninja build in {build}")
        return 1
    found, missing = programs(build)
    if missing:
        print("deps: not installed: " + ", ".join(missing))
        return 1
    built = headers(build) | libraries(build)
    if not built:
        print(f"deps: FAIL: the build in {build} read no system header and loads no library")
        return 1
    files = built | found
    owned = owners(files)
    unowned = sorted(path for path, packs in owned.items() if not packs)
    packages = installed()
    base = [name for name, (basic, _, _) in packages.items() if basic]
    brought = closure(listed() + base + ["apt"], packages)
    used = {}
    for path, packs in owned.items():
        for pack in packs:
            used.setdefault(pack, path)
    faults = sorted(pack for pack in used if pack not in brought)
    print(f"deps: {len(files)} files of {len(used)} packages; "
          f"install-deps.sh and the base system bring {len(brought)} packages")
    for pack in faults:
        print(f"  not brought by scripts/install-deps.sh: {pack} (for {used[pack]})")
    for path in unowned:
        print(f"  in no package (installed by hand?): {path}")
    if faults or unowned:
        print(f"deps: FAIL: {len(faults)} packages not brought, {len(unowned)} files in no package")
        return 1
    print("deps: ok: every package used is brought by scripts/install-deps.sh")
    return 0


if __name__ == "__main__":
    sys.exit(main())
