#!/usr/bin/env python3
"""Power cuts at every step of the updater's work.

Runs the loopback test variant of the updater under strace through the life
of an installation (--install on a fresh HOME and over an installation, two
online installs of releases with nested folders, --setup, "ready",
--uninstall), and records every write, flush, creation, rename, exchange and
removal under its HOME. The operations are replayed on a model of a disk that
can lose power. For the cut after each operation the disks that a crash could
leave are written out into a fresh HOME, and the recovery runs there:
"status", then --doctor, then an "install" from nginx. What they leave is
judged after each step.

The disk model is the POSIX minimum, what fsync(2) promises on a file and on
its folder, and nothing that one file system adds:
- a file's data and length last once the file is flushed. Until then a cut
  keeps none of what was written since the last flush, a part (a prefix of
  the writes, the last one cut short, with or without the new length filled
  with zeros), or all of it;
- an entry of a folder (a creation, rename, exchange, removal) lasts once that
  folder is flushed. Until then a cut keeps any subset of the folder's changes
  since its last flush, in their order; nothing orders one folder's changes
  against another folder's or against file data;
- a rename or exchange within one folder is one change of that folder, kept
  whole or not at all; across folders it is one change of each.
Journals (ext4's ordered mode, APFS's transactions) keep more; code that holds
under this model holds on them.

Each cut yields the state that keeps nothing unflushed, the one that keeps
everything (what a killed process leaves), and --random states drawn from the
rest with a fixed seed. Identical states are tried once. Exit status 77 means
skipped, with the reason on stdout.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
ROOT = os.path.join("Library", "Application Support", "Tarn Beta")
HOST_MANIFEST = "com.tarnworks.beta_updater.json"
SETUP_PROBE = "setup-probe.json"
# The setup's probe in the extension folder, and what a cut during its
# replacement leaves beside it: neither belongs to a release.
NOT_RELEASED = (SETUP_PROBE, SETUP_PROBE + ".new")
SETUP_IN_ROOT = ("setup-pending.json", "setup-confirmed.json")
NOT_INSTALLED = "run Tarn Beta Setup to install the updater"
TRACED = ("openat,?open,?creat,write,pwrite64,ftruncate,fsync,fdatasync,"
          "rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir")

# -xx prints every string and path in hex, so none can hold a quote, a comma
# or a ") = " of its own.
LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)")
TOKEN = re.compile(r'"((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?|(-?\w+)<((?:\\x[0-9a-f]{2})*)>|([^,\s][^,]*)')


def unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


# --- recording -------------------------------------------------------------

def tokens(args):
    """Each argument as ("s", bytes), ("fd", number, path) or ("w", word)."""
    out = []
    for m in TOKEN.finditer(args):
        if m.group(1) is not None:
            out.append(("s", unhex(m.group(1))))
        elif m.group(2) is not None:
            out.append(("fd", m.group(2), os.fsdecode(unhex(m.group(3)))))
        else:
            out.append(("w", m.group(4).strip()))
    return out


def joined(base, name):
    name = os.fsdecode(name)
    return os.path.normpath(name if name.startswith("/") else os.path.join(base[2], name))


def parse_trace(text, home):
    """The modelled operations under `home`, in order: (kind, ...) tuples, and
    ("reply", bytes) for what the program wrote to its standard output."""
    ops, offsets, held = [], {}, {}
    inside = lambda p: p == home or p.startswith(home + "/")
    for raw in text.splitlines():
        pid = raw.split(" ", 1)[0]
        if raw.endswith("<unfinished ...>"):
            held[pid] = raw[: -len("<unfinished ...>")]
            continue
        if "resumed>" in raw and pid in held:
            raw = held.pop(pid) + raw.split("resumed>", 1)[1]
        m = LINE.match(raw)
        if not m or int(m.group(4)) < 0:
            continue
        name, args, ret = m.group(2), tokens(m.group(3)), int(m.group(4))
        ret_path = re.search(r"= -?\d+<((?:\\x[0-9a-f]{2})*)>", raw[m.start(4) - 3:])
        if name in ("openat", "open", "creat"):
            if not ret_path:
                continue
            path = os.fsdecode(unhex(ret_path.group(1)))
            flags = next((t[1] for t in args if t[0] == "w" and "O_" in t[1]), "O_WRONLY|O_CREAT|O_TRUNC")
            offsets[(pid, ret)] = 0
            if inside(path) and "O_CREAT" in flags:
                mode = next((int(t[1], 8) for t in args if t[0] == "w" and t[1].startswith("0")), 0o600)
                ops.append(("open", path, mode, "O_TRUNC" in flags))
            elif inside(path) and "O_TRUNC" in flags:
                ops.append(("trunc", path, 0))
        elif name in ("write", "pwrite64"):
            fd = args[0]
            data = args[1][1][:ret]
            if fd[1] == "1" and not inside(fd[2]):
                ops.append(("reply", data))
            elif inside(fd[2]) and not fd[2].endswith(" (deleted)"):
                key = (pid, int(fd[1]))
                at = int(args[3][1]) if name == "pwrite64" else offsets.get(key, 0)
                if name == "write":
                    offsets[key] = at + ret
                ops.append(("write", fd[2], at, data))
        elif name == "ftruncate" and inside(args[0][2]):
            ops.append(("trunc", args[0][2], int(args[1][1])))
        elif name in ("fsync", "fdatasync") and inside(args[0][2]):
            ops.append(("fsync", args[0][2]))
        elif name in ("mkdir", "mkdirat"):
            path = joined(("fd", 0, "/"), args[0][1]) if name == "mkdir" else joined(args[0], args[1][1])
            if inside(path):
                ops.append(("mkdir", path, int(args[-1][1], 8)))
        elif name in ("unlink", "rmdir", "unlinkat"):
            path = joined(("fd", 0, "/"), args[0][1]) if name != "unlinkat" else joined(args[0], args[1][1])
            if inside(path):
                ops.append(("remove", path))
        elif name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                a, b = joined(("fd", 0, "/"), args[0][1]), joined(("fd", 0, "/"), args[1][1])
            else:
                a, b = joined(args[0], args[1][1]), joined(args[2], args[3][1])
            exchange = name == "renameat2" and "RENAME_EXCHANGE" in args[4][1]
            if inside(a) or inside(b):
                ops.append(("exchange" if exchange else "rename", a, b))
    return ops


def traced(command, env, stdin, work):
    """Runs `command` under strace: its result and the raw trace."""
    log = os.path.join(work, "trace.txt")
    # LeakSanitizer cannot stop a traced process's threads to scan them; the
    # recovery runs, not traced, still check for leaks.
    env = dict(env, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    run = subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", "67108864", "-e", "signal=none",
                          "-e", "trace=" + TRACED, "-o", log] + command,
                         env=env, input=stdin, capture_output=True)
    with open(log) as f:
        text = f.read()
    os.unlink(log)
    return run, text


# --- the disk model --------------------------------------------------------

class Node:
    def __init__(self, kind, mode, data=b""):
        self.kind, self.mode = kind, mode
        if kind == "f":
            self.dur = self.cur = data
        else:
            self.dur, self.cur = {}, {}
        self.pend = []  # files: ("w", at, bytes) / ("t", size); folders: {name: node id or None}


class Disk:
    """What the program sees (`cur`) and what has reached the medium (`dur`,
    plus the changes `pend` since the last flush) of every file and folder."""

    def __init__(self, home):
        self.home, self.nodes, self.next = home, {}, 0
        self.top = self.scan(home)

    def add(self, node):
        self.next += 1
        self.nodes[self.next] = node
        return self.next

    def scan(self, path):
        """A real tree as it stands, all of it flushed."""
        if os.path.isdir(path) and not os.path.islink(path):
            node = Node("d", 0o700)
            for name in sorted(os.listdir(path)):
                node.cur[name] = self.scan(os.path.join(path, name))
            node.dur = dict(node.cur)
            return self.add(node)
        with open(path, "rb") as f:
            return self.add(Node("f", os.stat(path).st_mode & 0o777, f.read()))

    def parent(self, path):
        rel = os.path.relpath(path, self.home)
        node = self.nodes[self.top]
        parts = rel.split("/")
        for part in parts[:-1]:
            node = self.nodes[node.cur[part]]
        return node, parts[-1]

    def lookup(self, path):
        if path == self.home:
            return self.nodes[self.top]
        folder, name = self.parent(path)
        return self.nodes[folder.cur[name]]

    def change(self, folder, names):
        for name, node in names.items():
            if node is None:
                folder.cur.pop(name, None)
            else:
                folder.cur[name] = node
        folder.pend.append(dict(names))

    def apply(self, op):
        kind = op[0]
        if kind == "open":
            folder, name = self.parent(op[1])
            if name not in folder.cur:
                self.change(folder, {name: self.add(Node("f", op[2]))})
            elif op[3]:
                self.apply(("trunc", op[1], 0))
        elif kind == "write":
            node, at, data = self.lookup(op[1]), op[2], op[3]
            node.cur = node.cur[:at].ljust(at, b"\0") + data + node.cur[at + len(data):]
            node.pend.append(("w", at, data))
        elif kind == "trunc":
            node = self.lookup(op[1])
            node.cur = node.cur[: op[2]].ljust(op[2], b"\0")
            node.pend.append(("t", op[2]))
        elif kind == "fsync":
            node = self.lookup(op[1])
            node.dur = dict(node.cur) if node.kind == "d" else node.cur
            node.pend = []
        elif kind == "mkdir":
            folder, name = self.parent(op[1])
            self.change(folder, {name: self.add(Node("d", op[2]))})
        elif kind == "remove":
            folder, name = self.parent(op[1])
            self.change(folder, {name: None})
        elif kind in ("rename", "exchange"):
            fa, na = self.parent(op[1])
            fb, nb = self.parent(op[2])
            ia, ib = fa.cur[na], fb.cur.get(nb)
            after_a = ib if kind == "exchange" else None
            if fa is fb:
                self.change(fa, {na: after_a, nb: ia})
            else:
                self.change(fa, {na: after_a})
                self.change(fb, {nb: ia})

    def crash(self, rng, keep):
        """The tree a cut leaves: `keep` is "none", "all", or "random" (each
        folder change and each file's unflushed data drawn from `rng`)."""
        def folder(node):
            entries = dict(node.dur)
            for names in node.pend:
                if keep == "all" or (keep == "random" and rng.random() < 0.5):
                    for name, target in names.items():
                        if target is None:
                            entries.pop(name, None)
                        else:
                            entries[name] = target
            return entries

        def data(node):
            if not node.pend or keep == "none":
                return node.dur
            if keep == "all":
                return node.cur
            choice = rng.randrange(3)
            if choice == 0:
                return node.dur
            if choice == 2:
                return node.cur
            stop = rng.randrange(len(node.pend))
            out = node.dur
            for i, step in enumerate(node.pend[: stop + 1]):
                if step[0] == "t":
                    out = out[: step[1]].ljust(step[1], b"\0")
                    continue
                piece = step[2] if i < stop else step[2][: rng.randrange(len(step[2]) + 1)]
                out = out[: step[1]].ljust(step[1], b"\0") + piece + out[step[1] + len(piece):]
            if rng.random() < 0.5:
                out = out.ljust(len(node.cur), b"\0")  # the length reached the medium, the data did not
            return out

        def tree(ident, depth=0):
            node = self.nodes[ident]
            if node.kind == "f":
                return ("f", node.mode, data(node))
            if depth > 64:
                return ("d", {})
            return ("d", {name: tree(child, depth + 1) for name, child in sorted(folder(node).items())})

        return tree(self.top)


def materialise(tree, path):
    if tree[0] == "f":
        with open(path, "wb") as f:
            f.write(tree[2])
        os.chmod(path, tree[1])
        return
    os.makedirs(path, mode=0o700, exist_ok=True)
    for name, child in tree[1].items():
        materialise(child, os.path.join(path, name))


def files_of(tree, prefix=""):
    """path -> bytes of every file below a ("d", ...) tree."""
    out = {}
    for name, child in tree[1].items():
        if child[0] == "f":
            out[prefix + name] = child[2]
        else:
            out.update(files_of(child, prefix + name + "/"))
    return out


def read_tree(path):
    if os.path.isdir(path) and not os.path.islink(path):
        return ("d", {n: read_tree(os.path.join(path, n)) for n in sorted(os.listdir(path))})
    if os.path.islink(path):
        return ("l", 0, os.readlink(path).encode())
    with open(path, "rb") as f:
        return ("f", os.stat(path).st_mode & 0o777, f.read())


def digest(tree):
    """A short name for a tree, to try each state once."""
    h = hashlib.sha256()

    def walk(node):
        if node[0] == "d":
            h.update(b"d%d(" % len(node[1]))
            for name, sub in node[1].items():
                h.update(name.encode() + b"\0")
                walk(sub)
            h.update(b")")
        else:
            h.update(b"%s%o:" % (node[0].encode(), node[1]) + hashlib.sha256(node[2]).digest())

    walk(tree)
    return h.digest()


def child(tree, *names):
    for name in names:
        if tree is None or tree[0] != "d":
            return None
        tree = tree[1].get(name)
    return tree


# --- what recovery must find -----------------------------------------------

class World:
    """The releases, the updater's bytes and how to talk to it."""

    def __init__(self, args):
        self.args = args
        self.releases = {}  # version -> {path: bytes}
        with open(args.updater, "rb") as f:
            self.copy = f.read()

    def env(self, home):
        keep = {name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS") if name in os.environ}
        return dict(keep, HOME=home, PATH=os.environ.get("PATH", "/usr/bin:/bin"))

    def ask(self, home, action, running, extra=None, program=None):
        body = dict({"action": action, "runningVersion": running}, **(extra or {}))
        data = json.dumps(body).encode()
        return subprocess.run([program or self.args.updater, self.args.origin],
                              input=struct.pack("<I", len(data)) + data, env=self.env(home), capture_output=True)

    def reply(self, run):
        try:
            return json.loads(run.stdout[4:])
        except ValueError:
            return {"unreadable": run.stdout[:200].decode(errors="replace")}

    def which(self, files):
        files = {p: d for p, d in files.items() if p not in NOT_RELEASED}
        return next((v for v, f in self.releases.items() if f == files), None)

    def mixture(self, files):
        """Why `files` is no release: against the closest one."""
        files = {p: d for p, d in files.items() if p not in NOT_RELEASED}
        best = min(self.releases.items(), key=lambda kv: len(set(kv[1].items()) ^ set(files.items())))
        missing = sorted(set(best[1]) - set(files))
        wrong = sorted(p for p in files if p in best[1] and files[p] != best[1][p])
        extra = sorted(set(files) - set(best[1]))
        return "closest to %s: missing %s, differing %s, extra %s" % (best[0], missing[:4], wrong[:4], extra[:4])


def problems(world, phase, tree, after, promised):
    """What is wrong with the HOME `tree` after the recovery step `after`."""
    out = []
    root = child(tree, *ROOT.split("/"))
    if root is not None and root[0] != "d":
        return ["the root is not a folder"]
    ext = child(root, "extension")
    if ext is None:
        if phase.before is not None and not phase.removes:
            out.append("extension is missing while %s was installed" % phase.before)
    elif ext[0] != "d":
        out.append("extension is not a folder")
    else:
        version = world.which(files_of(ext))
        if version is None:
            out.append("extension holds a mixture (%s)" % world.mixture(files_of(ext)))
        elif promised and version != phase.target:
            out.append("extension holds %s after %s was answered" % (version, phase.target))
        elif version not in (phase.before, phase.target) and after == "status":
            out.append("extension holds %s, neither %s nor %s" % (version, phase.before, phase.target))
        probe = child(ext, SETUP_PROBE)
        if probe is not None and not whole_json(probe):
            out.append("extension/%s is torn" % SETUP_PROBE)
    prev = child(root, "previous")
    if prev is not None and (prev[0] != "d" or world.which(files_of(prev)) is None):
        out.append("previous is not a whole release")
    copy_ = child(root, "tarn-updater")
    if copy_ is None:
        if phase.had_copy and not phase.removes:
            out.append("the updater's copy is missing")
    elif copy_[0] != "f" or copy_[2] != world.copy:
        out.append("the updater's copy is torn (%d of %d bytes)" % (len(copy_[2]), len(world.copy)))
    for name in SETUP_IN_ROOT:
        entry = child(root, name)
        if entry is not None and not whole_json(entry):
            out.append("%s is torn" % name)
    config = child(tree, ".config")
    for browser, folder in sorted(config[1].items()) if config and config[0] == "d" else []:
        manifest = child(folder, "NativeMessagingHosts", HOST_MANIFEST)
        if manifest is not None and not whole_json(manifest):
            out.append("the host manifest of %s is torn" % browser)
    return out


def whole_json(entry):
    try:
        return entry[0] == "f" and isinstance(json.loads(entry[2]), dict)
    except ValueError:
        return False


def recover(world, phase, state):
    """Runs status, --doctor and install on one crash state: its problems."""
    home = tempfile.mkdtemp(prefix="state-", dir=world.args.work)
    try:
        materialise(state.tree, home)
        found = []
        ext = child(state.tree, *ROOT.split("/"), "extension")
        running = (world.which(files_of(ext)) if ext and ext[0] == "d" else None) or phase.before or "1.0.0"
        status = world.reply(world.ask(home, "status", running))
        tree = read_tree(home)
        installed = child(tree, *ROOT.split("/"), "extension") is not None
        if not status.get("ok") and not (status.get("error") == NOT_INSTALLED and not installed):
            found.append("status answered %s" % json.dumps(status))
        found += ["after status: " + p for p in problems(world, phase, tree, "status", state.promised)]
        doctor = subprocess.run([world.args.updater, "--doctor"], env=world.env(home), capture_output=True)
        if doctor.returncode not in (0, 1):
            found.append("--doctor ended with %d: %s" % (doctor.returncode, doctor.stderr.decode()[-200:]))
        if read_tree(home) != tree:
            found.append("--doctor changed the HOME")
        install = world.reply(world.ask(home, "install", running))
        tree = read_tree(home)
        found += ["after install: " + p for p in problems(world, phase, tree, "install", False)]
        ext = child(tree, *ROOT.split("/"), "extension")
        if installed:
            reached = world.which(files_of(ext)) if ext and ext[0] == "d" else None
            if not install.get("ok") or reached != world.latest:
                found.append("the next install did not reach %s: %s, extension %s" %
                             (world.latest, json.dumps(install), reached))
        return found
    finally:
        shutil.rmtree(home, ignore_errors=True)


# --- the phases ------------------------------------------------------------

class Phase:
    def __init__(self, name, before, target, had_copy, removes=False):
        self.name, self.before, self.target, self.had_copy, self.removes = name, before, target, had_copy, removes
        self.ops = []
        self.disk = None


class State:
    def __init__(self, phase, cut, keep, tree, promised):
        self.phase, self.cut, self.keep, self.tree, self.promised = phase, cut, keep, tree, promised


def describe(op, home):
    short = lambda p: os.path.relpath(p, home)
    if op[0] in ("rename", "exchange"):
        return "%s %s -> %s" % (op[0], short(op[1]), short(op[2]))
    if op[0] == "reply":
        return "reply %r" % op[1][:80]
    if op[0] == "write":
        return "write %d bytes at %d to %s" % (len(op[3]), op[2], short(op[1]))
    return "%s %s" % (op[0], short(op[1]))


def nested_release(base, version):
    files = dict(base)
    manifest = json.loads(files["manifest.json"])
    manifest["version"] = version
    manifest["default_locale"] = "en"
    files["manifest.json"] = (json.dumps(manifest, indent=2) + "\n").encode()
    for size in (16, 48, 128):
        files["icons/icon%d.png" % size] = ("icon %d of %s\n" % (size, version)).encode() * size
    for locale in ("en", "de"):
        files["_locales/%s/messages.json" % locale] = json.dumps(
            {"name": {"message": "Tarn Beta %s %s" % (locale, version)}}).encode()
    return files


def publish(args, files, version):
    source = os.path.join(args.work, "src-" + version)
    out = os.path.join(args.work, "release-" + version)
    for path, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
        with open(os.path.join(source, path), "wb") as f:
            f.write(data)
    subprocess.run([args.release_tool, "pack", source, out, "--signing-key", args.signing_key],
                   check=True, stdout=subprocess.DEVNULL)
    www = os.path.join(args.work, "www", "downloads")
    os.makedirs(www, exist_ok=True)
    for name in ("beta-update.json", "tarn-beta-update.zip"):
        shutil.copy(os.path.join(out, name), os.path.join(www, name + ".tmp"))
        os.replace(os.path.join(www, name + ".tmp"), os.path.join(www, name))


def record(world, home):
    """Runs every phase for real on `home`, one after the other, each from a
    disk with everything flushed: the phases with their operations."""
    args = world.args
    env = world.env(home)
    phases = []

    def run(phase, command, stdin=b"", ok=lambda run: run.returncode == 0):
        phase.disk = Disk(home)
        result, text = traced(command, env, stdin, args.work)
        if not ok(result):
            raise SystemExit("%s failed: %r %r" % (phase.name, result.stdout[-300:], result.stderr[-300:]))
        phase.ops = parse_trace(text, home)
        phases.append(phase)
        return result

    def frame(body):
        data = json.dumps(body).encode()
        return struct.pack("<I", len(data)) + data

    def answered(run):
        return run.returncode == 0 and world.reply(run).get("ok")

    run(Phase("--install on a fresh HOME", None, "built-in", False), [args.updater, "--install"])
    builtin = files_of(read_tree(os.path.join(home, ROOT, "extension")))
    v0 = json.loads(builtin["manifest.json"])["version"]
    world.releases[v0] = builtin
    phases[0].target = v0
    run(Phase("--install over an installation", v0, v0, True), [args.updater, "--install"])
    major = int(v0.split(".")[0]) + 1
    before = v0
    for version in ("%d.0.0" % major, "%d.0.1" % major):
        world.releases[version] = nested_release(builtin, version)
        publish(args, world.releases[version], version)
        run(Phase("online install of %s" % version, before, version, True), [args.updater, args.origin],
            frame({"action": "install", "runningVersion": before}), answered)
        before = version
    world.latest = before
    setup = run(Phase("--setup", before, before, True), [args.updater, "--setup"])
    line = json.loads(setup.stdout)
    copy_ = os.path.join(home, ROOT, "tarn-updater")
    run(Phase("ready", before, before, True), [copy_, args.origin],
        frame({"action": "ready", "setupToken": line["token"], "runningVersion": line["version"]}), answered)
    run(Phase("--uninstall", before, before, True, removes=True), [args.updater, "--uninstall"])
    return phases


def states(world, phases, extra, seed):
    """Every cut of every phase, each as the states above; identical ones once."""
    seen = set()
    for phase in phases:
        disk = phase.disk
        # The first answer of a phase that replaces an installed release: a
        # cut after it must keep the new release.
        commits = phase.before is not None and phase.target != phase.before
        reinstall = phase.name.startswith("--install over")
        reply_at = next((i for i, op in enumerate(phase.ops) if op[0] == "reply"), None)
        for cut in range(len(phase.ops) + 1):
            if cut > 0:
                disk.apply(phase.ops[cut - 1])
            promised = (commits or reinstall) and reply_at is not None and cut > reply_at
            rng = random.Random("%d/%s/%d" % (seed, phase.name, cut))
            for keep in ["none", "all"] + ["random"] * extra:
                tree = disk.crash(rng, keep)
                key = (phase.name, promised, digest(tree))
                if key in seen:
                    continue
                seen.add(key)
                yield State(phase, cut, keep, tree, promised)


def skip_reason(args):
    if not shutil.which("strace"):
        return "strace is not installed (apt-get install strace)"
    if not os.path.exists(args.nginx or ""):
        return "nginx is not installed"
    probe = subprocess.run(["strace", "-f", "-qq", "-e", "trace=none", "true"], capture_output=True)
    if probe.returncode != 0:
        return "strace cannot trace here: " + probe.stderr.decode().strip()[-200:]
    return None


def main():
    parser = argparse.ArgumentParser()
    for name in ("updater", "release-tool", "signing-key", "origin", "pki", "nginx", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--random", type=int, default=int(os.environ.get("TARN_POWERCUT_RANDOM", "6")),
                        help="random states per cut beside the two fixed ones")
    parser.add_argument("--seed", type=int, default=int(os.environ.get("TARN_POWERCUT_SEED", "1")))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    args = parser.parse_args()

    reason = skip_reason(args)
    if reason:
        print("powercut: skipped: " + reason)
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
    from install_speed import start_nginx

    world = World(args)
    os.makedirs(os.path.join(args.work, "www", "downloads"))
    server = start_nginx(args.nginx, os.path.join(args.work, "nginx"), os.path.join(args.work, "www"),
                         args.pki, args.port)
    try:
        home = os.path.join(args.work, "home")
        os.makedirs(home)
        phases = record(world, home)
        tried, failed = {}, {}
        reports = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = [(s, pool.submit(recover, world, s.phase, s)) for s in states(world, phases, args.random, args.seed)]
            for state, job in jobs:
                name = state.phase.name
                tried[name] = tried.get(name, 0) + 1
                found = job.result()
                if found:
                    failed[name] = failed.get(name, 0) + 1
                    op = describe(state.phase.ops[state.cut - 1], home) if state.cut else "its start"
                    reports.append("FAILED %s, cut after operation %d of %d (%s), %s kept: %s" %
                                   (name, state.cut, len(state.phase.ops), op, state.keep, "; ".join(found)))
    finally:
        server.terminate()
        server.wait()
    for line in reports[:40]:
        print(line)
    if len(reports) > 40:
        print("... and %d more" % (len(reports) - 40))
    for phase in phases:
        print("%-32s %4d operations, %4d states, %4d failed" %
              (phase.name, len(phase.ops), tried.get(phase.name, 0), failed.get(phase.name, 0)))
    total, bad = sum(tried.values()), sum(failed.values())
    print("powercut: %d states tried, %d failed" % (total, bad))
    shutil.rmtree(args.work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
