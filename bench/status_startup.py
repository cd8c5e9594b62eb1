#!/usr/bin/env python3
"""Start-up cost of a "status" request, with and without libcurl loaded.

The browser starts the host once per message, so its start-up is paid by
every request. The updater opens libcurl itself on the first download; this
compares that with loading it at start (LD_PRELOAD stands in for linking it:
the same libraries are mapped and relocated before main).

Usage: status_startup.py --updater PATH --origin ORIGIN --key EXTENSION_KEY [--runs N]
Use a build without sanitizers. When valgrind is installed it also counts the
instructions of one run of each, which does not depend on the machine's load.
"""

import argparse
import re
import shutil
import json
import os
import statistics
import struct
import subprocess
import tempfile
import time


def install_extension(home, key):
    folder = os.path.join(home, "Library", "Application Support", "Tarn Beta", "extension")
    os.makedirs(folder, mode=0o700)
    manifest = {"manifest_version": 3, "name": "Tarn Beta", "version": "1.0.1", "key": key,
                "permissions": ["nativeMessaging"], "host_permissions": ["https://www.youtube.com/*"]}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def time_runs(argv, env, frame, runs):
    times = []
    reply = b""
    for _ in range(runs):
        start = time.perf_counter()
        reply = subprocess.run(argv, input=frame, env=env, capture_output=True, check=True).stdout
        times.append((time.perf_counter() - start) * 1000)
    return times, reply[4:].decode()


def instructions(argv, env, frame):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         input=frame, env=env, capture_output=True).stderr.decode()
    found = re.search(r"Collected : (\d+)", out)
    return int(found.group(1)) if found else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--runs", type=int, default=300)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        install_extension(home, args.key)
        body = json.dumps({"action": "status", "runningVersion": "1.0.1"}).encode()
        frame = struct.pack("<I", len(body)) + body
        base = {"HOME": home, "PATH": os.environ.get("PATH", "")}
        variants = [("libcurl opened on first download (as built)", base),
                    ("libcurl loaded at start (as if linked)", dict(base, LD_PRELOAD="libcurl.so.4"))]
        subprocess.run([args.updater, args.origin], input=frame, env=base, capture_output=True)  # warm caches
        results = {name: [] for name, _ in variants}
        # Interleaved rounds, so that a busy machine hurts both alike.
        for _ in range(10):
            for name, env in variants:
                times, reply = time_runs([args.updater, args.origin], env, frame, args.runs // 10)
                results[name] += times
        print("status reply:", reply)
        for name, times in results.items():
            print("%-46s median %.2f ms  mean %.2f ms  (%d runs)" %
                  (name, statistics.median(times), statistics.mean(times), len(times)))
        if shutil.which("valgrind"):
            for name, env in variants:
                print("%-46s %s instructions" % (name, instructions([args.updater, args.origin], env, frame)))


if __name__ == "__main__":
    main()
