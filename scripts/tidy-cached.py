#!/usr/bin/env python3
"""Runs clang-tidy over the project's files in a build's compile_commands.json, skipping each file
whose clean verdict is cached.

A verdict is keyed by what clang-tidy would see: the file's preprocessed text (comments kept, for
NOLINT), its compile flags, the .clang-tidy files of its folder and of every folder above it (the
only ones clang-tidy reads for it) and clang-tidy's version. The checkout's
own folder is taken out of all of them, so a clone in another folder reuses the verdicts. Only clean verdicts are
kept: a file with findings is checked again on every run.

usage: tidy-cached.py BUILD_DIR CACHE_DIR JOBS PATH_REGEX
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

TIDY = "clang-tidy-14"
# Verdicts nobody asked for in this long are dropped, so the folder stays small.
KEEP_SECONDS = 30 * 24 * 3600


def preprocess_command(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-E", "-C", "-o", "-"]


def configs_of(path, root, configs):
    """The configurations clang-tidy reads for |path|: its folder's and every one above it."""
    folder = os.path.dirname(os.path.relpath(path, root))
    chain = b""
    while True:
        name = os.path.join(folder, ".clang-tidy")
        if name in configs:
            chain += name.encode() + b"\0" + configs[name] + b"\0"
        if not folder:
            return chain
        folder = os.path.dirname(folder)


def key_of(entry, root, base_hash, configs):
    cmd = preprocess_command(entry)
    run = subprocess.run(cmd, cwd=entry["directory"], capture_output=True)
    if run.returncode != 0:
        return None  # let clang-tidy itself say what is wrong
    h = hashlib.sha256(base_hash)
    h.update(configs_of(entry["file"], root, configs))
    flags = " ".join(a for a in cmd if a != entry["file"])
    h.update(flags.replace(root, "@ROOT@").encode())
    h.update(b"\0")
    h.update(os.path.relpath(entry["file"], root).encode())
    h.update(b"\0")
    h.update(run.stdout.replace(root.encode(), b"@ROOT@"))
    return h.hexdigest()


def tidy(build, path):
    run = subprocess.run([TIDY, "-p", build, "--quiet", path], capture_output=True, text=True)
    findings = [l for l in (run.stdout + run.stderr).splitlines()
                if re.search(r"(error|warning):", l)]
    return run.returncode == 0 and not findings, run.stdout + run.stderr


def main():
    build, cache, jobs, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    root = os.getcwd()
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if re.search(pattern, e["file"])]
    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True).stdout
    # A folder's own .clang-tidy governs the files below it; each file's key takes its chain.
    base = version.encode() + b"\0"
    names = subprocess.run(["git", "ls-files", "-z", "--", ".clang-tidy", "*/.clang-tidy"],
                           capture_output=True, check=True).stdout.split(b"\0")
    configs = {}
    for name in (n.decode() for n in names if n):
        with open(name, "rb") as f:
            configs[name] = f.read()
    os.makedirs(cache, exist_ok=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        keys = list(pool.map(lambda e: key_of(e, root, base, configs), entries))
        todo = []
        for entry, key in zip(entries, keys):
            marker = os.path.join(cache, key) if key else None
            if marker and os.path.exists(marker):
                os.utime(marker)
            else:
                todo.append((entry["file"], marker))
        print(f"=== style: clang-tidy: {len(entries) - len(todo)} of {len(entries)} files "
              f"unchanged since a clean check, {len(todo)} to check", flush=True)
        failed = []
        for (path, marker), (clean, output) in zip(
                todo, pool.map(lambda t: tidy(build, t[0]), todo)):
            if clean:
                if marker:
                    with open(marker, "w") as f:
                        f.write(os.path.relpath(path, root) + "\n")
            else:
                failed.append(path)
                sys.stdout.write(output)
    now = time.time()
    for name in os.listdir(cache):
        p = os.path.join(cache, name)
        if now - os.path.getmtime(p) > KEEP_SECONDS:
            os.remove(p)
    if failed:
        print(f"=== style: clang-tidy found problems in {len(failed)} file(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
