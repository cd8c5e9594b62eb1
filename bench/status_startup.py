#!/usr/bin/env python3
"""Start-up cost of a "status" request, against a bare C host.

The browser starts the host once per message, so its start-up is paid by
every request. The yardstick is a C program that reads the frame and writes
a fixed reply: what a process costs at all. The goal is the updater's median
at most 1.15 times the yardstick's. A third column loads libcurl at start
(LD_PRELOAD, on macOS DYLD_INSERT_LIBRARIES, stands in for linking it) to show
what opening it on the first download saves; it is left out where the system
refuses to insert it.

The variants run side by side in one loop, one of each per round in a
rotating order, so that a busy machine hurts all alike. A small C driver
(startup_timer.c) starts them and times each from its execve to its exit, so
that no spawner's own cost sits in both sides of the ratio.

Usage: status_startup.py --updater PATH --bare-host PATH --timer PATH --origin ORIGIN --key EXTENSION_KEY [--rounds N]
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

GOAL = 1.15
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


def timed_runs(timer, rounds, frame_file, variants, env):
    """The times in milliseconds of each variant's runs, as the timer took
    them, and each variant's last reply; None and the timer's complaint when
    a run failed."""
    argv = [timer, str(rounds), frame_file]
    for i, (_, command, added) in enumerate(variants):
        argv += (["--"] if i else []) + ["%s=%s" % item for item in added.items()] + command
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        return None, done.stderr.strip()
    times = [[] for _ in variants]
    replies = [""] * len(variants)
    for line in done.stdout.splitlines():
        kind, index, value = line.split(" ", 2)
        if kind == "run":
            times[int(index)].append(int(value) / 1e6)
        else:
            replies[int(index)] = value
    return times, replies


def instructions(argv, env, frame_file):
    with open(frame_file, "rb") as frame:
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                             stdin=frame, env=env, capture_output=True).stderr.decode()
    found = re.search(r"Collected : (\d+)", out)
    return int(found.group(1)) if found else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--bare-host", required=True)
    parser.add_argument("--timer", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rounds", type=int, default=1000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        install_extension(home, args.key)
        body = json.dumps({"action": "status", "runningVersion": "1.0.1"}).encode()
        frame_file = os.path.join(home, "frame")
        with open(frame_file, "wb") as f:
            f.write(struct.pack("<I", len(body)) + body)
        updater = [args.updater, args.origin]
        variants = [("bare C host (yardstick)", [args.bare_host], {}),
                    ("tarn-updater status (as built)", updater, {}),
                    ("tarn-updater, libcurl loaded at start", updater, PRELOAD)]
        base = {"HOME": home, "PATH": os.environ.get("PATH", "")}
        refused, why = timed_runs(args.timer, 0, frame_file, variants[2:], base)
        if refused is None:
            print("libcurl loaded at start: left out, %s" % why)
            variants.pop()
        times, replies = timed_runs(args.timer, args.rounds, frame_file, variants, base)
        if times is None:
            raise SystemExit(replies)

        print("status reply:", replies[1])
        medians = [statistics.median(runs) for runs in times]
        for (name, _, _), runs, median in zip(variants, times, medians):
            print("%-40s median %.3f ms  mean %.3f ms  %.2fx the C host  (%d runs)" %
                  (name, median, statistics.mean(runs), median / medians[0], len(runs)))
        ratio = medians[1] / medians[0]
        print("status start-up: %.2fx the bare C host, %.3f ms against its %.3f ms (goal: at most %.2fx) %s" %
              (ratio, medians[1], medians[0], GOAL, "- met" if ratio <= GOAL else "- NOT MET"))
        if shutil.which("valgrind"):
            for name, argv, added in variants:
                print("%-40s %s instructions" % (name, instructions(argv, dict(base, **added), frame_file)))


if __name__ == "__main__":
    main()
