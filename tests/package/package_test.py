#!/usr/bin/env python3
"""The Debian package as a tester gets it: installed with dpkg (apt-get -f
only when dependencies are missing), the installed app started from the
PATH under a private Xvfb and driven through the first installation with a
temporary HOME, then the package removed again.

Usage (as root, or with sudo at hand): package_test.py <package.deb> <artifacts folder>
"""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from app_driver import confirm_setup, installation_root, start_app, wait_for  # noqa: E402
from x_display import XDisplay  # noqa: E402

NAME = "tarn-preview-setup"
FOLDER = f"/usr/lib/{NAME}"
DEB, ARTIFACTS = sys.argv[1], sys.argv[2]


def as_root(*argv):
    prefix = [] if os.geteuid() == 0 else ["sudo", "-n"]
    return subprocess.run(prefix + list(argv), capture_output=True, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", NAME], capture_output=True, text=True)
    return status.stdout == "installed"


def remove():
    purged = as_root("dpkg", "--purge", NAME)
    if purged.returncode != 0 or installed() or os.path.exists(FOLDER) or os.path.lexists(f"/usr/bin/{NAME}"):
        raise AssertionError(f"{NAME} was not removed: {purged.stdout}{purged.stderr}")


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if installed():
            raise unittest.SkipTest(f"{NAME} is installed already; the test would remove it")
        cls.addClassCleanup(remove)
        first = as_root("dpkg", "-i", DEB)
        if first.returncode != 0:
            fixed = as_root("apt-get", "-f", "install", "-y", "-q")
            if fixed.returncode != 0:
                raise AssertionError(first.stderr + fixed.stdout + fixed.stderr)
        if not installed():
            raise AssertionError(f"{NAME} did not install: {first.stderr}")

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarn-package-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.root = installation_root(self.home)

    def test_places_the_app_the_launcher_and_the_menu_entry(self):
        self.assertEqual(shutil.which(NAME), f"/usr/bin/{NAME}")
        self.assertEqual(os.path.realpath(f"/usr/bin/{NAME}"), f"{FOLDER}/Contents/MacOS/{NAME}")
        for path in (f"{FOLDER}/Contents/MacOS/tarn-updater", f"{FOLDER}/Contents/Resources/ui/index.html",
                     f"{FOLDER}/Contents/Resources/ui/mark.png", f"/usr/share/applications/{NAME}.desktop",
                     f"/usr/share/icons/hicolor/48x48/apps/{NAME}.png",
                     f"/usr/share/icons/hicolor/scalable/apps/{NAME}.svg"):
            self.assertTrue(os.path.isfile(path), path)

    def test_depends_on_exactly_the_packages_of_the_libraries_loaded(self):
        # What the programs link, and the sonames the updater opens by itself.
        loaded = set()
        for program in (NAME, "tarn-updater"):
            path = f"{FOLDER}/Contents/MacOS/{program}"
            dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
            loaded |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
        with open(f"{FOLDER}/Contents/MacOS/tarn-updater", "rb") as f:
            texts = {name.decode() for name in re.findall(rb"lib[a-z0-9+_-]+\.so\.[0-9]+(?=\0)", f.read())}
        self.assertEqual(texts - loaded, {"libcurl.so.4", "libzip.so.4", "libcrypto.so.3"})
        loaded |= texts

        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        owners = set()
        for soname in loaded:
            found = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True, text=True).stdout
            owners |= {line.split(":")[0] for line in found.splitlines() if line.split(": ")[0].endswith(f":{arch}")}
        depends = subprocess.run(["dpkg-query", "-W", "-f", "${Depends}", NAME], capture_output=True, text=True).stdout
        named = {item.split()[0] for item in depends.split(", ")}
        self.assertEqual(named, owners)

    def test_first_installation_runs_from_the_installed_folder(self):
        env = dict(os.environ, HOME=self.home)
        app, screen = start_app([NAME], env, self.home, ARTIFACTS, "package-app")
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))
        install = wait_for("the install button", screen.focused_primary_button)
        screen.click(install)
        extension = os.path.join(self.root, "extension")
        wait_for("the extension folder", lambda: os.path.isfile(os.path.join(extension, "setup-probe.json")))
        load = wait_for("the load step", lambda: (b := screen.primary_button()) and b[2] > 2 * install[2] and b)
        screen.shot("package-installed")

        # The app stays where the package manager put it; its updater copied
        # itself into the root.
        self.assertFalse(os.path.exists(os.path.join(self.home, "Applications")))
        updater = os.path.join(self.root, "tarn-updater")
        self.assertTrue(filecmp.cmp(updater, f"{FOLDER}/Contents/MacOS/tarn-updater", shallow=False))
        manifest = os.path.join(self.home, ".config", "chromium", "NativeMessagingHosts",
                                "com.tarnworks.beta_updater.json")
        with open(manifest) as f:
            self.assertEqual(json.load(f)["path"], updater)

        with open(manifest) as f:
            origin = json.load(f)["allowed_origins"][0]
        confirm_setup(updater, origin, extension, env)

        finish = wait_for("the done step", lambda: (b := screen.focused_primary_button()) and b[1] < load[1] - 40 and b)
        screen.shot("package-done")
        screen.click(finish)
        self.assertEqual(app.wait(timeout=30), 0)


if __name__ == "__main__":
    display = XDisplay("1280x900x24", os.path.join(ARTIFACTS, "xvfb.log"))
    os.environ.update(display.environment())
    try:
        unittest.main(argv=sys.argv[:1], verbosity=2)
    finally:
        display.close()
