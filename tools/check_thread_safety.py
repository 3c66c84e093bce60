#!/usr/bin/env python3
"""Checks the lock rules written as annotations (runtime/sync/thread_annotations.h).

Runs clang's thread-safety analysis over every production source of a build
folder, whatever compiler that folder was configured with: each source is
parsed once with its own flags from compile_commands.json (-fsyntax-only,
-Wthread-safety -Werror=thread-safety), with no code generated, so the pass
costs a fraction of a build. --all adds the tests and the benchmarks.

clang 15 or later is needed (std::source_location). Without one the check
exits 77, which ctest reports as skipped; with the CI variable set it fails.
Prints every finding and exits 1 when there is any.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP = 77


def clang_major(program):
    try:
        out = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30).stdout
    except OSError:
        return 0
    match = re.search(r"clang version (\d+)", out)
    return int(match.group(1)) if match else 0


def find_clang(wanted):
    if wanted:
        return wanted if clang_major(wanted) else None
    names = ["clang++"] + ["clang++-%d" % v for v in range(25, 14, -1)]
    for name in names:
        path = shutil.which(name)
        if path and clang_major(path) >= 15:
            return path
    return None


def production(path):
    rel = os.path.relpath(path, ROOT)
    return not rel.startswith(("tests/", "bench/", "fuzz/", "..")) and rel.endswith(".cpp")


def syntax_command(clang, entry):
    """The entry's compile command as a clang parse with the analysis on."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    skip_next = False
    for arg in args[1:]:
        if skip_next:
            skip_next = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if arg in ("-c", "-MD", "-MMD", entry["file"]):
            continue
        # Only the analysis' findings count here; the build itself reports
        # the rest under its own compiler.
        if arg.startswith("-W") or arg.startswith("-fsanitize"):
            continue
        kept.append(arg)
    return [clang, *kept, "-fsyntax-only", "-ferror-limit=0", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety", entry["file"]]


def check(clang, entry):
    result = subprocess.run(syntax_command(clang, entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build folder with compile_commands.json")
    parser.add_argument("--all", action="store_true", help="also the tests and the benchmarks")
    parser.add_argument("--only", help="only the sources whose path matches this regular expression")
    parser.add_argument("--clang", help="the clang++ to use (default: the newest found, 15 or later)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    options = parser.parse_args()

    clang = find_clang(options.clang)
    if not clang:
        print("no clang++ 15 or later found; install clang-16")
        return 1 if os.environ.get("CI") else SKIP
    with open(os.path.join(options.build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    seen = set()
    chosen = []
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if path in seen or not path.startswith(ROOT + os.sep) or not path.endswith(".cpp"):
            continue
        if options.only and not re.search(options.only, path):
            continue
        if options.all or production(path):
            seen.add(path)
            chosen.append(entry)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for path, code, output in pool.map(lambda e: check(clang, e), chosen):
            if code != 0 or output.strip():
                failed += 1
                sys.stdout.write(output)
    print("%s: %d sources parsed, %d with findings" % (os.path.basename(clang), len(chosen), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
