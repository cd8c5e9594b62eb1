#!/usr/bin/env python3
"""The shipping path on fresh Debian systems, each a root that
scripts/fresh-root.sh makes and removes again:

- the release workflow's deb job, its steps read from release.yml and run in
  a fresh root of its container's release, with the published release packed
  and signed here and served by a local update server in place of the real one;
- the package that job made, installed with apt-get install ./<package> into
  fresh Debian 12 and 13 roots, where a user installs Tarn Beta with the
  packaged updater, asks it for its status, takes a newer release from the
  update server and hears nothing from --doctor; then the package is removed;
- the README's first command in a fresh Debian 13 root, as root (as the README
  allows), which prints the extension folder; then --doctor.

The checks run side by side: they wait mostly for downloads and the package
manager. Each step's time is printed. Where the machine cannot make roots
every check is skipped, saying why.

Usage (as root): fresh_systems.py <work folder>
Ends with "fresh systems: N passed, N failed, N skipped"; the exit status is
1 when a check failed, 77 when all were skipped, else 0.
"""
import contextlib
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from shipping import (NAME, PACKAGED_UPDATER, SOURCE, Publisher, UpdateServer, ask, name_the_server, server_host,
                      version_in)
from app_driver import installation_root  # noqa: E402 -- on the path that shipping sets

FRESH_ROOT = os.path.join(SOURCE, "scripts", "fresh-root.sh")
SKIPPED = 77
RELEASES = {"Debian 12": "bookworm", "Debian 13": "trixie"}
# Beside the shipping path's own server (package_test.py, 18543), which may run at the same time.
PORT = 18544
HOST = server_host(PORT)
# The server's CA, trusted in each root as a real server's certificate is.
ANCHOR = "/usr/local/share/ca-certificates/tarn-fresh-test.crt"
# Where GitHub's container jobs check out and keep their files.
WORKSPACE = "/__w/tarn/tarn"
RUNNER_TEMP = "/__w/_temp"
USER_HOME = "/home/tester"
APT_ENV = ["env", "DEBIAN_FRONTEND=noninteractive"]

output = threading.Lock()
running = set()
stopping = threading.Event()


def say(text):
    with output:
        print(text, flush=True)


class Skipped(Exception):
    pass


class Check:
    """One check: its steps' times on the output, their full output in its log."""

    def __init__(self, title, work):
        self.title = title
        self.log = os.path.join(work, "logs", re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-") + ".log")
        self.result = None

    @contextlib.contextmanager
    def step(self, name):
        start = time.monotonic()
        self.write(f"==> {name}\n")
        try:
            yield
        finally:
            say(f"time: {self.title}: {name} took {round(time.monotonic() - start)} s")

    def write(self, text):
        with open(self.log, "a") as f:
            f.write(text)

    def call(self, argv, timeout=3600, what=None):
        """A command whose output goes to the log; returns the output, raises when it fails,
        naming it as `what` (by default the whole command)."""
        what = what or " ".join(argv)
        if stopping.is_set():
            raise AssertionError("stopped")
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        running.add(process)
        try:
            out, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, _ = process.communicate()
            self.write(out.decode(errors="replace"))
            raise AssertionError(f"{what} did not end within {round(timeout)} s")
        finally:
            running.discard(process)
        self.write(out.decode(errors="replace"))
        if process.returncode == SKIPPED and argv[:3] == ["bash", FRESH_ROOT, "make"]:
            raise Skipped(out.decode(errors="replace").strip().splitlines()[-1])
        if process.returncode != 0:
            raise AssertionError(f"{what} ended with status {process.returncode}")
        return out.decode(errors="replace")

    def run(self, function, *args):
        try:
            function(self, *args)
            self.result = ("passed", "")
        except Skipped as skip:
            self.result = ("skipped", str(skip))
        except Exception as fault:  # noqa: BLE001 -- every fault fails the check, with its reason
            self.result = ("failed", f"{type(fault).__name__}: {fault}")
        state, reason = self.result
        tail = ""
        if state == "failed" and os.path.exists(self.log):
            with open(self.log, errors="replace") as f:
                tail = "".join(f.readlines()[-60:])
            tail = f"\n--- the end of {self.log}:\n{tail}---"
        say(f"fresh systems: {state.upper()} {self.title}{': ' + reason if reason else ''}{tail}")


class Root:
    """A fresh root of `release` for a check, removed again on leaving."""

    def __init__(self, check, release):
        self.check = check
        self.release = release
        self.path = None

    def __enter__(self):
        with self.check.step(f"a fresh {self.release} root"):
            self.path = self.check.call(["bash", FRESH_ROOT, "make", self.release]).strip().splitlines()[-1]
        return self

    def __exit__(self, *_):
        if self.path is None:
            return
        done = subprocess.run(["bash", FRESH_ROOT, "remove", self.path], capture_output=True, text=True)
        if done.returncode != 0:
            say(f"fresh systems: the root {self.path} was not removed: {done.stdout}{done.stderr}")

    def at(self, path):
        """A path in the root, seen from the machine."""
        return self.path + path

    def argv(self, argv, user=False):
        return ["bash", FRESH_ROOT, "run"] + (["--user"] if user else []) + [self.path] + list(argv)

    def run(self, argv, user=False, timeout=3600, what=None):
        """A command in the root; a failure names it as `what`, by default as it runs in the root."""
        return self.check.call(self.argv(argv, user), timeout, what or " ".join(argv))

    def place(self, source, path, mode=0o644):
        os.makedirs(os.path.dirname(self.at(path)), exist_ok=True)
        shutil.copyfile(source, self.at(path))
        os.chmod(self.at(path), mode)

    def checkout(self, commit, path):
        """The repository at `commit` in the root, as a checkout has it."""
        folder = self.at(path)
        os.makedirs(folder)
        subprocess.run(["git", "init", "-q", folder], check=True)
        subprocess.run(["git", "-C", SOURCE, "push", "-q", folder, f"{commit}:refs/heads/checkout"], check=True,
                       capture_output=True)
        subprocess.run(["git", "-C", folder, "checkout", "-q", "checkout"], check=True)


def snapshot():
    """The working tree's tracked files as a commit, without touching a branch or the stash."""
    made = subprocess.run(["git", "-C", SOURCE, "stash", "create"], capture_output=True, text=True, check=True)
    return made.stdout.strip() or "HEAD"


class Workflow:
    """A job of a workflow file as GitHub runs it in its container: each step's
    `run` with bash -e (and pipefail under `shell: bash`) in the workspace, the job's environment with the
    repository variables given here. Anything it cannot stand in for fails."""

    STEP_KEYS = {"name", "run", "uses", "with", "env"}

    def __init__(self, path, job, variables):
        import yaml  # python3-yaml, from install-deps.sh --tests

        with open(path) as f:
            workflow = yaml.safe_load(f)
        self.job = workflow["jobs"][job]
        self.variables = variables
        if "services" in self.job:
            raise AssertionError(f"the job {job} has services, which this stand-in does not run")
        # GitHub's own commands for each shell (docs: "Using a specific shell").
        self.shell = "bash -e"
        for defaults in (workflow.get("defaults"), self.job.get("defaults")):
            if defaults is None:
                continue
            if defaults != {"run": {"shell": "bash"}}:
                raise AssertionError(f"the job {job} has defaults {defaults}, which this stand-in does not run")
            self.shell = "bash --noprofile --norc -eo pipefail"
        image = self.job.get("container", "")
        if isinstance(image, dict):
            image = image.get("image", "")
        if not image.startswith("debian:"):
            raise AssertionError(f"the job {job} runs in {image!r}, not a Debian container")
        self.release = image.split(":", 1)[1]
        self.env = {**self.evaluate(workflow.get("env", {})), **self.evaluate(self.job.get("env", {}))}
        self.timeout = 60 * self.job.get("timeout-minutes", 360)

    def evaluate(self, value):
        if isinstance(value, dict):
            return {key: self.evaluate(item) for key, item in value.items()}

        def variable(found):
            expression = found.group(1).strip()
            if not expression.startswith("vars.") or expression[5:] not in self.variables:
                raise AssertionError(f"no stand-in for the expression ${{{{ {expression} }}}}")
            return self.variables[expression[5:]]

        return re.sub(r"\$\{\{(.*?)\}\}", variable, str(value))

    def steps(self):
        for number, step in enumerate(self.job["steps"]):
            unknown = set(step) - self.STEP_KEYS
            if unknown:
                raise AssertionError(f"step {number + 1} has {sorted(unknown)}, which this stand-in does not run")
            yield number, step.get("name") or step.get("uses") or step["run"].splitlines()[0], step


def deb_job(check, publisher, server, published, commit, out):
    """release.yml's deb job in a fresh root of its container's release; the package it uploads lands in `out`."""
    workflow = Workflow(os.path.join(SOURCE, ".github", "workflows", "release.yml"), "deb",
                        {"TARN_RELEASE_KEY": publisher.release_key, "TARN_EXTENSION_KEY": publisher.extension_key,
                         "TARN_UPDATE_HOST": HOST})
    server.publish(published)
    deadline = time.monotonic() + workflow.timeout
    with Root(check, workflow.release) as root:
        root.checkout(commit, WORKSPACE)
        root.place(server.ca, ANCHOR)
        root.run(list(name_the_server("/etc/hosts")))
        commands = f"{RUNNER_TEMP}/_runner_file_commands"
        os.makedirs(root.at(commands))
        os.makedirs(root.at("/github/home"))
        env = dict(workflow.env, CI="true", GITHUB_ACTIONS="true", GITHUB_WORKSPACE=WORKSPACE,
                   GITHUB_REF=f"refs/tags/v{publisher.version}", GITHUB_REF_NAME=f"v{publisher.version}",
                   GITHUB_ENV=f"{commands}/env", GITHUB_PATH=f"{commands}/path", RUNNER_TEMP=RUNNER_TEMP,
                   HOME="/github/home")
        for number, name, step in workflow.steps():
            with check.step(f'step "{name}"'):
                uses = step.get("uses", "")
                if uses.startswith("actions/checkout@"):
                    continue  # the workspace holds the checkout already
                if uses.startswith("actions/upload-artifact@"):
                    found = glob.glob(root.at(f"{WORKSPACE}/{step['with']['path']}"))
                    if not found:
                        raise AssertionError(f"the upload step finds no {step['with']['path']}")
                    for path in found:
                        shutil.copy(path, out)
                    continue
                if uses:
                    raise AssertionError(f"no stand-in for the action {uses}")
                script = f"{RUNNER_TEMP}/step-{number + 1}.sh"
                with open(root.at(script), "w") as f:
                    f.write(workflow.evaluate(step["run"]))
                step_env = dict(env, **workflow.evaluate(step.get("env", {})))
                for path in (env["GITHUB_ENV"], env["GITHUB_PATH"]):
                    open(root.at(path), "w").close()
                root.run(["env"] + [f"{key}={value}" for key, value in step_env.items()]
                         + ["bash", "-c", f'cd "$GITHUB_WORKSPACE" && exec {workflow.shell} "$0"', script],
                         timeout=max(1, deadline - time.monotonic()), what=f'the step "{name}"')
                # What a step hands on to the next ones.
                with open(root.at(env["GITHUB_ENV"])) as f:
                    env.update(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
                with open(root.at(env["GITHUB_PATH"])) as f:
                    for line in f:
                        env["PATH"] = f"{line.strip()}:{env.get('PATH', '/usr/local/bin:/usr/bin:/bin')}"


def installed_package(check, release, deb, publisher, ca, newer):
    """The package from the deb job on a fresh `release`, used by a user and removed again."""
    if not deb:
        raise AssertionError("the deb job made no package")
    with Root(check, release) as root:
        local = f"/tmp/{os.path.basename(deb)}"
        root.place(deb, local)
        root.place(ca, ANCHOR)
        root.run(list(name_the_server("/etc/hosts")))
        with check.step(f"apt-get install ./{os.path.basename(deb)}"):
            root.run(APT_ENV + ["bash", "-ec", f"apt-get update -qq; apt-get install -y -q .{local}"])
            # The package's libcurl brings ca-certificates, whose store takes the anchor in.
            root.run(["update-ca-certificates"])
        tarn = installation_root(USER_HOME)
        with check.step("tarn-updater --install, as a user"):
            root.run([PACKAGED_UPDATER, "--install"], user=True)
            if version_in(root.at(f"{tarn}/extension")) != publisher.version:
                raise AssertionError(f"no extension {publisher.version} in {tarn}/extension")
        updater = root.argv([f"{tarn}/tarn-updater", publisher.origin], user=True)
        with check.step("a status request"):
            reply = ask(updater, {"action": "status", "runningVersion": publisher.version})
            expected = {"ok": True, "version": publisher.version, "installedVersion": publisher.version}
            if reply != expected:
                raise AssertionError(f"status: {reply}, not {expected}")
        with check.step("an update from the update server"):
            reply = ask(updater, {"action": "install", "runningVersion": publisher.version})
            if (reply.get("ok"), reply.get("version")) != (True, newer):
                raise AssertionError(f"install: {reply}")
            found = (version_in(root.at(f"{tarn}/extension")), version_in(root.at(f"{tarn}/previous")))
            if found != (newer, publisher.version):
                raise AssertionError(f"after the update: extension {found[0]}, previous {found[1]}")
        with check.step("tarn-updater --doctor"):
            root.run([f"{tarn}/tarn-updater", "--doctor"], user=True)
        with check.step(f"apt-get remove {NAME}"):
            root.run(APT_ENV + ["apt-get", "remove", "-y", "-q", NAME])
            # dpkg-query fails once dpkg has forgotten the package.
            left = root.run(["bash", "-c", f"dpkg-query -W -f '${{db:Status-Status}}' {NAME} || true"]).strip()
            if left == "installed" or os.path.lexists(root.at(f"/usr/lib/{NAME}")):
                raise AssertionError(f"{NAME} is still installed ({left})")


def readme_first_command(check, release, commit):
    """The README's first command in a fresh root, as root in a checkout in root's home."""
    command = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "readme-commands.sh")], capture_output=True,
                             text=True, check=True).stdout.splitlines()[0]
    with Root(check, release) as root:
        root.checkout(commit, "/root/tarn")
        with check.step(command):
            printed = root.run(["bash", "-c", f"cd /root/tarn && {command}"])
        tarn = installation_root("/root")
        if f"{tarn}/extension" not in printed.splitlines() or not os.path.isfile(root.at(f"{tarn}/extension/manifest.json")):
            raise AssertionError(f"the first command printed no extension folder {tarn}/extension with a manifest")
        with check.step("tarn-updater --doctor"):
            root.run([f"{tarn}/tarn-updater", "--doctor"])


def shipping(checks, work, commit):
    """The publisher, the deb job, then the package on each release side by side."""
    job, installs = checks[0], checks[1:]
    keys = tempfile.mkdtemp(prefix="tarn-fresh-publisher-")
    server = None
    deb = []
    try:
        with job.step("the publisher's keys, release tool and releases"):
            publisher = Publisher(keys, os.path.join(work, "publisher"), preset="updater")
            published = publisher.pack(publisher.version, "release-key.pem", "published")
            newer = publisher.version + ".1"
            newer_release = publisher.pack(newer, "release-key.pem", "newer")
            server = UpdateServer(keys, PORT)
        out = os.path.join(work, "deb")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        job.run(deb_job, publisher, server, published, commit, out)
        deb = glob.glob(os.path.join(out, f"{NAME}_*.deb"))
        server.publish(newer_release)
        threads = [threading.Thread(target=check.run,
                                    args=(installed_package, RELEASES[check.title.split(",")[0]], deb[0] if deb else None,
                                          publisher, server.ca, newer)) for check in installs]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    except Exception as fault:  # noqa: BLE001 -- the publisher's fault fails all three
        for check in checks:
            if check.result is None:
                check.result = ("failed", f"the publisher: {fault}")
                say(f"fresh systems: FAILED {check.title}: the publisher: {fault}")
    finally:
        if server:
            server.close()
        shutil.rmtree(keys, ignore_errors=True)


def stop(*_):
    """The test command stops early: every process in a root ends, and the roots go."""
    stopping.set()
    for process in list(running):
        process.kill()


def main():
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(os.path.join(work, "logs"), ignore_errors=True)
    os.makedirs(os.path.join(work, "logs"))
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    start = time.monotonic()
    shipping_checks = [Check("Debian 12, the release workflow's deb job", work),
                       Check("Debian 12, the package installed, used and removed", work),
                       Check("Debian 13, the package installed, used and removed", work)]
    readme = Check("Debian 13, the README's first command", work)
    checks = shipping_checks + [readme]

    unable = subprocess.run(["bash", FRESH_ROOT, "check"], capture_output=True, text=True)
    if unable.returncode != 0:
        for check in checks:
            check.result = ("skipped", unable.stderr.strip())
            say(f"fresh systems: SKIPPED {check.title}: {unable.stderr.strip()}")
    else:
        commit = snapshot()
        threads = [threading.Thread(target=shipping, args=(shipping_checks, work, commit)),
                   threading.Thread(target=readme.run, args=(readme_first_command, RELEASES["Debian 13"], commit))]
        for thread in threads:
            thread.start()
        for thread in threads:
            while thread.is_alive():
                thread.join(1)
    say(f"time: the fresh systems took {round(time.monotonic() - start)} s")
    counts = {state: sum(check.result[0] == state for check in checks) for state in ("passed", "failed", "skipped")}
    say(f"fresh systems: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    if counts["failed"]:
        return 1
    return SKIPPED if not counts["passed"] else 0


if __name__ == "__main__":
    sys.exit(main())
