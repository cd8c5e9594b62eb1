#!/usr/bin/env python3
"""Start-up cost of a "status" request, against a bare C host.

The browser starts the host once per message, so its start-up is paid by
every request. The yardstick is a C program that reads the frame and writes
a fixed reply: what a process costs at all. The goal is the updater at most
1.3 times that. A third column loads libcurl at start (LD_PRELOAD, on macOS
DYLD_INSERT_LIBRARIES, stands in for linking it) to show what opening it on
the first download saves; it is left out where the system refuses to insert it.

The variants run side by side in one loop, one of each per round in a
rotating order, so that a busy machine hurts all alike.

Usage: status_startup.py --updater PATH --bare-host PATH --origin ORIGIN --key EXTENSION_KEY [--rounds N]
Use a release build without sanitizers. When valgrind is installed it also
counts the instructions of one run of each, which does not depend on load.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GOAL = 1.3
# The libcurl that the updater opens on its first download
# (updater/system_libraries_<platform>.cc), loaded at start instead.
PRELOAD = {"darwin": {"DYLD_INSERT_LIBRARIES": "/usr/lib/libcurl.4.dylib"}}.get(
    sys.platform, {"LD_PRELOAD": "libcurl.so.4"})


def install_extension(home, key):
    folder = os.path.join(home, "Library", "Application Support", "Tarn Beta", "extension")
    os.makedirs(folder, mode=0o700)
    manifest = {"manifest_version": 3, "name": "Tarn Beta", "version": "1.0.1", "key": key,
                "permissions": ["nativeMessaging"], "host_permissions": ["https://www.youtube.com/*"]}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def spawn_once(argv, env, frame, devnull):
    """One start with the frame already waiting on standard input: the time
    from spawn to reaping, and the reply."""
    in_r, in_w = os.pipe()
    out_r, out_w = os.pipe()
    os.write(in_w, frame)
    os.close(in_w)
    actions = [(os.POSIX_SPAWN_DUP2, in_r, 0), (os.POSIX_SPAWN_DUP2, out_w, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.close(in_r)
    os.close(out_w)
    chunks = []
    while chunk := os.read(out_r, 65536):
        chunks.append(chunk)
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter() - start) * 1000
    os.close(out_r)
    if status != 0:
        raise SystemExit("%s exited with status %d" % (argv[0], status))
    return elapsed, b"".join(chunks)[4:].decode()


def instructions(argv, env, frame):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         input=frame, env=env, capture_output=True).stderr.decode()
    found = re.search(r"Collected : (\d+)", out)
    return int(found.group(1)) if found else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--bare-host", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rounds", type=int, default=400)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        install_extension(home, args.key)
        body = json.dumps({"action": "status", "runningVersion": "1.0.1"}).encode()
        frame = struct.pack("<I", len(body)) + body
        base = {"HOME": home, "PATH": os.environ.get("PATH", "")}
        updater = [args.updater, args.origin]
        variants = [("bare C host (yardstick)", [args.bare_host], base),
                    ("tarn-updater status (as built)", updater, base),
                    ("tarn-updater, libcurl loaded at start", updater, dict(base, **PRELOAD))]
        devnull = os.open(os.devnull, os.O_WRONLY)
        for argv, env in ((v[1], v[2]) for v in variants[:2]):
            spawn_once(argv, env, frame, devnull)  # warm the caches
        try:
            spawn_once(variants[2][1], variants[2][2], frame, devnull)
        except SystemExit as refused:
            print("libcurl loaded at start: left out, %s" % refused)
            variants.pop()
        times = {name: [] for name, _, _ in variants}
        replies = {}
        for round_ in range(args.rounds):
            shift = round_ % len(variants)
            for name, argv, env in variants[shift:] + variants[:shift]:
                elapsed, replies[name] = spawn_once(argv, env, frame, devnull)
                times[name].append(elapsed)
        os.close(devnull)

        print("status reply:", replies[variants[1][0]])
        yardstick = statistics.median(times[variants[0][0]])
        for name, _, _ in variants:
            median = statistics.median(times[name])
            print("%-40s median %.3f ms  mean %.3f ms  %.2fx the C host  (%d runs)" %
                  (name, median, statistics.mean(times[name]), median / yardstick, len(times[name])))
        ratio = statistics.median(times[variants[1][0]]) / yardstick
        print("status start-up: %.2fx the bare C host (goal: at most %.1fx) %s" %
              (ratio, GOAL, "- met" if ratio <= GOAL else "- NOT MET"))
        if shutil.which("valgrind"):
            for name, argv, env in variants:
                print("%-40s %s instructions" % (name, instructions(argv, env, frame)))


if __name__ == "__main__":
    main()
