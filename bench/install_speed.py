#!/usr/bin/env python3
"""Installing a release of the largest size, against its floor.

Packs and signs a release with tarn-release (about 39 MB of archive, 2,000
files, about 57 MB unpacked, mostly incompressible), serves it from nginx
with TLS on loopback, and installs it with the test variant of the updater
(which trusts the test CA and asks the loopback port). Side by side, in
rounds of one of each:

- the floor that the install's contract implies: curl downloading the two
  files, sha256sum of the archive, and writing the same files (held in
  memory) with an fsync each, on macOS the full flush (F_FULLFSYNC) that the
  updater makes there, since fsync leaves the data in the drive's cache;
- the updater answering "install", timed by peak_memory, which also
  reports its peak resident memory.

Prints the medians and their ratio (goal: at most 1.2x the floor), and the
updater's peak resident memory against the archive size (goal: at most the
archive + 16 MiB). The work folder should be on the disk users install to,
not a tmpfs, where fsync costs nothing. Nothing is removed until the end:
ext4 without a journal skips inodes freed in the last minute when it makes
files, which would slow whichever side came after a removal.
"""

import argparse
import fcntl
import json
import os
import random
import shutil
import socket
import statistics
import struct
import subprocess
import time

MiB = 1024 * 1024
TIME_GOAL = 1.2
MEMORY_GOAL = 16 * MiB


def extension(key, version):
    """The files of an extension that the manifest policy accepts."""
    manifest = json.dumps({"manifest_version": 3, "name": "Tarn Beta", "version": version, "key": key,
                           "permissions": ["nativeMessaging", "storage"],
                           "host_permissions": ["https://www.youtube.com/*"],
                           "background": {"service_worker": "background.js"}}).encode()
    return {"manifest.json": manifest, "background.js": b"// benchmark release\n"}


def largest_release(key, version, files, unpacked, archive):
    """The extension padded to `files` files of `unpacked` bytes in all, each
    random in the share `archive` / `unpacked` and zeros after, so that the
    archive comes out at about `archive` bytes."""
    contents = extension(key, version)
    rng = random.Random(20240601)
    padding = files - len(contents)
    size = unpacked // padding
    noise = size * archive // unpacked
    for i in range(padding):
        contents["assets/part%02d/file%04d.bin" % (i // 100, i)] = rng.randbytes(noise) + bytes(size - noise)
    return contents


def write_files(folder, contents):
    for name, data in contents.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def start_nginx(nginx, prefix, root, pki, port):
    os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                "error_log %s/error.log;\nevents { worker_connections 64; }\n"
                "http {\n  access_log off;\n  client_body_temp_path %s/tmp/body;\n"
                "  proxy_temp_path %s/tmp/proxy;\n  fastcgi_temp_path %s/tmp/fastcgi;\n"
                "  uwsgi_temp_path %s/tmp/uwsgi;\n  scgi_temp_path %s/tmp/scgi;\n"
                "  default_type application/octet-stream;\n  sendfile on;\n"
                "  server {\n    listen 127.0.0.1:%d ssl;\n    server_name localhost;\n"
                "    ssl_certificate %s/localhost.pem;\n    ssl_certificate_key %s/localhost-key.pem;\n"
                "    root %s;\n  }\n}\n" % ((prefix,) * 7 + (port, pki, pki, root)))
    if port_open(port):
        raise SystemExit("port %d is already in use" % port)
    server = subprocess.Popen([nginx, "-p", prefix + "/", "-e", prefix + "/error.log", "-c", conf])
    deadline = time.monotonic() + 10
    while not port_open(port):
        if server.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("nginx did not start")
        time.sleep(0.02)
    return server


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


# sha256sum, or where the system has none (macOS) the same digest by shasum.
SHA256 = ["sha256sum"] if shutil.which("sha256sum") else ["shasum", "-a", "256"]


FLUSH = "F_FULLFSYNC" if hasattr(fcntl, "F_FULLFSYNC") else "fsync"


def flush(fd):
    """Makes a file's data durable as the updater does on this system: the full
    flush where there is one, fsync where the file system refuses it."""
    if FLUSH == "F_FULLFSYNC":
        try:
            fcntl.fcntl(fd, fcntl.F_FULLFSYNC)
            return
        except OSError:
            pass
    os.fsync(fd)


def floor(base_url, ca, contents, work, target):
    """Download both files, hash the archive, write every file with fsync."""
    start = time.perf_counter()
    for name in ("beta-update.json", "tarn-beta-update.zip"):
        subprocess.run(["curl", "-sSf", "--cacert", ca, "-o", os.path.join(work, name), base_url + name], check=True)
    subprocess.run(SHA256 + [os.path.join(work, "tarn-beta-update.zip")], check=True, capture_output=True)
    made = set()
    for name, data in contents.items():
        folder = os.path.dirname(os.path.join(target, name))
        if folder not in made:
            os.makedirs(folder, mode=0o700, exist_ok=True)
            made.add(folder)
        fd = os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        flush(fd)
        os.close(fd)
    return time.perf_counter() - start


def install(measure, updater, origin, key, home, installed_version, new_version):
    """The updater's "install" over an installed older release, run under
    peak_memory: seconds and peak resident bytes."""
    write_files(os.path.join(home, "Library", "Application Support", "Tarn Beta", "extension"),
                extension(key, installed_version))
    body = json.dumps({"action": "install", "runningVersion": installed_version}).encode()
    run = subprocess.run([measure, updater, origin], input=struct.pack("<I", len(body)) + body,
                         env={"HOME": home, "PATH": os.environ.get("PATH", "")}, capture_output=True)
    answer = json.loads(run.stdout[4:]) if len(run.stdout) > 4 else {}
    if run.returncode != 0 or not answer.get("ok") or answer.get("version") != new_version:
        raise SystemExit("install failed: %r %r" % (run.stdout[4:], run.stderr))
    seconds, peak = run.stderr.decode().split()
    return float(seconds), int(peak)


def main():
    parser = argparse.ArgumentParser()
    for name in ("updater", "peak-memory", "release-tool", "signing-key", "origin", "key", "pki", "nginx", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--unpacked", type=int, default=57_000_000)
    parser.add_argument("--archive", type=int, default=39_000_000)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    source, packed, www = (os.path.join(args.work, n) for n in ("source", "release", "www"))
    contents = largest_release(args.key, "9.0.0", args.files, args.unpacked, args.archive)
    write_files(source, contents)
    subprocess.run([args.release_tool, "pack", source, packed, "--signing-key", args.signing_key],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(www, "downloads"))
    for name in ("beta-update.json", "tarn-beta-update.zip"):
        shutil.copy(os.path.join(packed, name), os.path.join(www, "downloads", name))
    archive_bytes = os.path.getsize(os.path.join(packed, "tarn-beta-update.zip"))
    print("release: %d files, %.1f MB unpacked, archive %.1f MB (%.2f MiB)" %
          (len(contents), sum(map(len, contents.values())) / 1e6, archive_bytes / 1e6, archive_bytes / MiB))

    server = start_nginx(args.nginx, os.path.join(args.work, "nginx"), www, args.pki, args.port)
    base_url = "https://localhost:%d/downloads/" % args.port
    floors, installs = [], []
    try:
        for round_ in range(args.rounds):
            home = os.path.join(args.work, "home%d" % round_)
            target = os.path.join(args.work, "floor%d" % round_)
            steps = [lambda: floors.append(floor(base_url, os.path.join(args.pki, "ca.pem"), contents, args.work, target)),
                     lambda: installs.append(install(args.peak_memory, args.updater, args.origin, args.key, home, "1.0.0", "9.0.0"))]
            for step in steps if round_ % 2 == 0 else reversed(steps):
                os.sync()  # the last round's writes do not land on this one
                step()
    finally:
        server.terminate()
        server.wait()

    times = [t for t, _ in installs]
    peak = max(p for _, p in installs)
    ratio = statistics.median(times) / statistics.median(floors)
    print("floor (curl x2, sha256, write + %s each file): median %.3f s  %s" %
          (FLUSH, statistics.median(floors), " ".join("%.3f" % t for t in floors)))
    print("tarn-updater install:%s median %.3f s  %s" %
          (" " * (23 + len(FLUSH)), statistics.median(times), " ".join("%.3f" % t for t in times)))
    print("install time: %.2fx the floor (goal: at most %.1fx) %s" %
          (ratio, TIME_GOAL, "- met" if ratio <= TIME_GOAL else "- NOT MET"))
    print("peak resident memory: %.1f MiB = archive %.1f MiB + %.1f MiB (goal: at most archive + %d MiB) %s" %
          (peak / MiB, archive_bytes / MiB, (peak - archive_bytes) / MiB, MEMORY_GOAL // MiB,
           "- met" if peak - archive_bytes <= MEMORY_GOAL else "- NOT MET"))
    shutil.rmtree(args.work)


if __name__ == "__main__":
    main()
