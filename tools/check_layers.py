#!/usr/bin/env python3
"""Checks that dependencies run one way.

The layer table of docs/architecture.md lists every library folder, lowest
first, with the half it belongs to. A folder may use a folder listed before it
that is shared or of its own half; the start-up wiring may use every folder.
Three things are checked against that order:
  - every #include of a production source,
  - every symbol a library's objects use but do not define, found with nm:
    it must come from the library itself, from a library it may use, from an
    outside library CMakeLists.txt links to that library itself (libgsm), or
    from the system; a declaration written by hand for a higher layer's function,
    or for one only tests define, shows up here,
  - the links CMakeLists.txt declares between libraries.
It also draws the folder view: an arrow from one top folder (pbx/, web/) to
another wherever a library of the first includes or links one of the second.
An arrow to a top folder whose first layer comes later runs back up; only the
ones the text below the table names (`media/` -> `sip/`) may.
Prints every violation and exits 1 when there is any.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def layer_section():
    """The lines of the "## Layers" section of docs/architecture.md."""
    lines = []
    in_section = False
    with open(os.path.join(ROOT, "docs", "architecture.md"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Layers"
            elif in_section:
                lines.append(line)
    return lines


def read_layers():
    """(folder, half) rows of the layer table, lowest first."""
    rows = []
    for line in layer_section():
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        match = re.fullmatch(r"`([a-z0-9_/]+)/`", cells[1]) if len(cells) > 2 else None
        if match:
            rows.append((match.group(1), cells[2]))
    return rows


def read_interleaved():
    """(top folder, top folder) arrows the text of the layer section allows
    to run back up, written `media/` -> `sip/`."""
    text = " ".join(line for line in layer_section() if not line.startswith("|"))
    return set(re.findall(r"`([a-z0-9_]+)/`\s+->\s+`([a-z0-9_]+)/`", text))


def allowed_map(layers):
    order = {folder: i for i, (folder, _) in enumerate(layers)}
    half = dict(layers)

    def may_use(user, used):
        if user == used:
            return True
        if order[used] > order[user]:
            return False
        return half[user] == "top" or half[used] == "shared" or half[used] == half[user]

    return order, may_use


def library_name(folder):
    return folder.replace("/", "_")


def includes(layers):
    """(folder, where, included path) of every #include "..." of a production source."""
    for folder, _ in layers:
        path = os.path.join(ROOT, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                    if match:
                        yield folder, f"{folder}/{name}:{number}", match.group(1)


def check_includes(layers, may_use):
    problems = []
    folders = {folder for folder, _ in layers}
    for folder, where, included in includes(layers):
        target = os.path.dirname(included)
        if target not in folders:
            problems.append(f"{where}: includes {included}, outside every layer folder")
        elif not may_use(folder, target):
            problems.append(f"{where}: includes {included} ({target} may not be used by {folder})")
    return problems


def nm_symbols(path, dynamic=False):
    """(defined, undefined) mangled names, and for undefined the member using each."""
    command = ["nm", "-A", "--format=posix"] + (["-D"] if dynamic else []) + [path]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    defined, undefined = set(), {}
    for line in out.splitlines():
        head, _, rest = line.rpartition(": ")
        parts = rest.split()
        if len(parts) < 2:
            continue
        symbol, kind = parts[0], parts[1]
        if kind == "U":
            member = head[head.find("[") + 1:head.rfind("]")] if "[" in head else head
            undefined.setdefault(symbol, member)
        elif kind not in ("N", "?"):
            defined.add(symbol)
    return defined, undefined


def system_symbols():
    found = set()
    libraries = subprocess.run(["g++", "-print-file-name=libstdc++.so"], capture_output=True, text=True).stdout.strip()
    candidates = [os.path.realpath(libraries)]
    for name in ("libc.so.6", "libm.so.6", "libgcc_s.so.1"):
        out = subprocess.run(["g++", f"-print-file-name={name}"], capture_output=True, text=True).stdout.strip()
        if os.path.isabs(out):
            candidates.append(os.path.realpath(out))
    for directory in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu"):
        for name in ("libc.so.6", "libm.so.6", "libgcc_s.so.1"):
            candidates.append(os.path.join(directory, name))
    for path in candidates:
        if os.path.exists(path):
            found |= nm_symbols(path, dynamic=True)[0]
    # Symbols of the compiler's static runtime and of the linker.
    static = subprocess.run(["g++", "-print-libgcc-file-name"], capture_output=True, text=True).stdout.strip()
    if os.path.exists(static):
        found |= nm_symbols(static)[0]
    # Provided by the linker itself.
    found |= {"__dso_handle", "_GLOBAL_OFFSET_TABLE_", "__ehdr_start", "__executable_start"}
    return {s.split("@")[0] for s in found}


def cmake_text():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.sub(r"#.*", "", f.read())


def outside_library_symbols(layers):
    """folder -> symbols of the outside libraries CMakeLists.txt links to it
    by plain name (target_link_libraries(media_codecs PUBLIC gsm)). Only the
    folder that declares the link may use them, not the folders above it."""
    library_folder = {library_name(folder): folder for folder, _ in layers}
    found = {}
    for match in re.finditer(r"target_link_libraries\(\s*(\w+)([^)]*)\)", cmake_text()):
        user = library_folder.get(match.group(1))
        if not user:
            continue
        for word in match.group(2).split():
            if word in ("PUBLIC", "PRIVATE", "INTERFACE") or word in library_folder or not re.fullmatch(r"[\w+-]+", word):
                continue
            candidates = [subprocess.run(["g++", f"-print-file-name=lib{word}.so"], capture_output=True,
                                         text=True).stdout.strip()]
            candidates += [os.path.join(d, f"lib{word}.so") for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu")]
            for path in candidates:
                if os.path.isabs(path) and os.path.exists(path):
                    symbols = nm_symbols(os.path.realpath(path), dynamic=True)[0]
                    found.setdefault(user, set()).update(s.split("@")[0] for s in symbols)
                    break
    return found


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout.splitlines()
    return dict(zip(names, out))


# Calls that sanitizer and coverage builds insert, answered by their runtimes.
instrumentation = ("__asan_", "__ubsan_", "__tsan_", "__lsan_", "__sanitizer_", "__sancov_", "__gcov_")


def check_symbols(layers, may_use, build):
    problems = []
    defined = {}
    undefined = {}
    for folder, _ in layers:
        archive = os.path.join(build, f"lib{library_name(folder)}.a")
        if os.path.exists(archive):
            defined[folder], undefined[folder] = nm_symbols(archive)
    if not defined:
        return [f"no library archives in {build}: build first"]
    system = system_symbols()
    outside = outside_library_symbols(layers)
    found = []
    for folder, needs in undefined.items():
        for symbol, member in needs.items():
            if symbol in defined[folder] or symbol.split("@")[0] in system or symbol.startswith(instrumentation):
                continue
            if symbol in outside.get(folder, ()):
                continue
            owners = [f for f in defined if symbol in defined[f]]
            if any(may_use(folder, owner) for owner in owners):
                continue
            found.append((folder, member, symbol, owners))
    names = demangle([symbol for _, _, symbol, _ in found])
    for folder, member, symbol, owners in sorted(found):
        where = ", ".join(owners) if owners else "no library (only tests, or nothing, define it)"
        problems.append(f"{folder} ({member}) uses {names.get(symbol, symbol)}, defined in {where}")
    return problems


def declared_links(layers, text):
    """(user folder, linked library) of every link CMakeLists.txt declares
    between library folders; a user folder of None for a library folder the
    layer table does not list (its name in the library's place)."""
    library_folder = {library_name(folder): folder for folder, _ in layers}
    for match in re.finditer(r"vantrel_library\(([^)]*)\)", text):
        words = match.group(1).split()
        if words[0] not in library_folder.values():
            yield None, words[0]
            continue
        for dependency in words[1:]:
            if dependency in library_folder:
                yield words[0], dependency
    for match in re.finditer(r"target_link_libraries\(\s*(\w+)([^)]*)\)", text):
        user = library_folder.get(match.group(1))
        if not user:
            continue
        for dependency in match.group(2).split():
            if dependency in library_folder:
                yield user, dependency


def check_cmake(layers, may_use):
    problems = []
    library_folder = {library_name(folder): folder for folder, _ in layers}
    text = cmake_text()
    if "LINK_INTERFACE_MULTIPLICITY" in text:
        problems.append("CMakeLists.txt: LINK_INTERFACE_MULTIPLICITY repeats a link group to hide a cycle")
    for user, dependency in declared_links(layers, text):
        if user is None:
            problems.append(f"CMakeLists.txt: library folder {dependency} is not in the layer table")
        elif not may_use(user, library_folder[dependency]):
            problems.append(f"CMakeLists.txt: {library_name(user)} links {dependency}")
    return problems


def top_folder(folder):
    return folder.split("/")[0]


def upward_folder_arrows(layers):
    """(top folder, top folder) arrows of the folder view that run back up:
    a library of the first includes or links one of the second, whose first
    layer comes after the first's."""
    first = {}
    for i, (folder, _) in enumerate(layers):
        first.setdefault(top_folder(folder), i)
    folders = {folder for folder, _ in layers}
    library_folder = {library_name(folder): folder for folder, _ in layers}
    uses = {(folder, os.path.dirname(included)) for folder, _, included in includes(layers)}
    uses |= {(user, library_folder[linked]) for user, linked in declared_links(layers, cmake_text()) if user}
    arrows = {(top_folder(user), top_folder(used)) for user, used in uses if used in folders}
    return sorted((user, used) for user, used in arrows if first[used] > first[user])


def check_folder_view(arrows, interleaved):
    return [f"folder view: {user}/ uses {used}/, whose first layer comes later; keep each top folder on one side"
            f" of the folders it uses, or name the arrow below the layer table"
            for user, used in arrows if (user, used) not in interleaved]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="build folder holding the library archives; without it symbols are not checked")
    parser.add_argument("--root", help="source tree to check (default: this checkout)")
    arguments = parser.parse_args()
    global ROOT
    if arguments.root:
        ROOT = os.path.abspath(arguments.root)
    layers = read_layers()
    if not layers:
        print("docs/architecture.md has no layer table")
        return 1
    _, may_use = allowed_map(layers)
    arrows = upward_folder_arrows(layers)
    problems = check_includes(layers, may_use) + check_cmake(layers, may_use)
    problems += check_folder_view(arrows, read_interleaved())
    if arguments.build:
        problems += check_symbols(layers, may_use, arguments.build)
    for problem in problems:
        print(problem)
    print(f"{len(arrows)} arrows of the folder view run back up: "
          + (", ".join(f"{user}/ -> {used}/" for user, used in arrows) or "none"))
    print(f"{len(problems)} dependencies against the layer order")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
