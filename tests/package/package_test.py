#!/usr/bin/env python3
"""The shipping path, from the publisher to the tester.

First as a publisher: a release key and an extension key made here, the
release tool built with that extension key (in the release build's own tree)
and releases packed and signed with them. Then the tester's Debian package,
made by scripts/package-linux.sh from public values and the published release
only, after the build has refused a release that does not fit its key. The
package is installed as testers install it (apt-get install ./<package>); the
installed app runs the first installation under a private Xvfb with a
temporary HOME; the installed updater takes a newer release from nginx and
refuses one signed with another key and a development build's; nothing of the
development build reaches the package; and the package is removed again.

Usage (as root, or with sudo at hand): package_test.py <dev build folder> <artifacts folder>
"""
import base64
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from app_driver import confirm_setup, installation_root, start_app, wait_for  # noqa: E402
from shipping import (APT, FOLDER, NAME, PACKAGED_UPDATER, Publisher, UpdateServer, as_root, ask, cached,  # noqa: E402
                      claims, run, server_host, version_in)
from x_display import XDisplay  # noqa: E402

METAINFO = "/usr/share/metainfo/com.tarnworks.preview_setup.metainfo.xml"
# The update server of the tester's package: nginx on loopback under a name
# of the hosts file, trusted through the system's store as a real server's
# certificate is.
PORT = 18543
HOST = server_host(PORT)
TEST_ANCHOR = "/usr/local/share/ca-certificates/tarn-package-test.crt"
DEV_BUILD, ARTIFACTS = (os.path.abspath(arg) for arg in sys.argv[1:3])
RELEASE_BUILD = os.path.join(SOURCE, "build", "release")


def public_release_key(pem):
    """The base64 Ed25519 public key of a private key, as the build derives it."""
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], capture_output=True,
                         check=True).stdout
    return base64.b64encode(der[-32:]).decode()


def development_values():
    """What a development build puts into its programs: none of it may ship."""
    return {
        "the development extension key": cached(DEV_BUILD, "TARN_EXTENSION_KEY"),
        "the development extension id": claims(os.path.join(DEV_BUILD, "assets"))["extensionId"],
        "the development release key": public_release_key(os.path.join(DEV_BUILD, "settings", "dev-signing-key.pem")),
        "the development mark": cached(DEV_BUILD, "TARN_DEVELOPMENT_MARK"),
        "the development version": cached(DEV_BUILD, "TARN_PACKAGE_VERSION"),
    }


def package(publisher, published, release_key):
    """scripts/package-linux.sh with the public settings only."""
    env = dict(os.environ, TARN_RELEASE_KEY=release_key, TARN_BUILTIN_RELEASE=published,
               TARN_EXTENSION_KEY=publisher.extension_key, TARN_UPDATE_HOST=HOST)
    return subprocess.run(["bash", os.path.join(SOURCE, "scripts", "package-linux.sh")], env=env,
                          capture_output=True, text=True)


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", NAME], capture_output=True, text=True)
    return status.stdout == "installed"


def remove():
    purged = as_root(*APT, "purge", NAME)
    if purged.returncode != 0 or installed() or os.path.exists(FOLDER) or os.path.lexists(f"/usr/bin/{NAME}"):
        raise AssertionError(f"{NAME} was not removed: {purged.stdout}{purged.stderr}")


def ask_installed(updater, message, env):
    """One message to an installed updater, started as the browser starts it."""
    return ask([updater, PUBLISHER.origin], message, env)


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if installed():
            raise unittest.SkipTest(f"{NAME} is installed already; the test would remove it")
        cls.addClassCleanup(remove)
        # As testers install it: the package and what it depends on.
        done = as_root(*APT, "install", "--no-install-recommends", DEB)
        if done.returncode != 0 or not installed():
            raise AssertionError(f"{NAME} did not install: {done.stdout}{done.stderr}")

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarn-package-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.root = installation_root(self.home)
        self.env = dict(os.environ, HOME=self.home)

    def test_the_build_refused_a_release_that_does_not_fit_its_key(self):
        self.assertNotEqual(MISFIT.returncode, 0)
        self.assertIn("the published release does not fit this build: it is not signed by the release key "
                      + PUBLISHER.other_key, MISFIT.stdout + MISFIT.stderr)

    def test_places_the_app_the_launcher_the_menu_entry_and_the_metainfo(self):
        self.assertEqual(shutil.which(NAME), f"/usr/bin/{NAME}")
        self.assertEqual(os.path.realpath(f"/usr/bin/{NAME}"), f"{FOLDER}/Contents/MacOS/{NAME}")
        for path in (PACKAGED_UPDATER, f"{FOLDER}/Contents/Resources/ui/index.html",
                     f"{FOLDER}/Contents/Resources/ui/mark.png", f"/usr/share/applications/{NAME}.desktop",
                     f"/usr/share/icons/hicolor/48x48/apps/{NAME}.png",
                     f"/usr/share/icons/hicolor/scalable/apps/{NAME}.svg", METAINFO):
            self.assertTrue(os.path.isfile(path), path)
        run(["appstreamcli", "validate", "--no-net", METAINFO])

    def test_carries_the_published_release_and_no_development_value(self):
        query = ["dpkg-query", "-W", "-f", "${Version}", NAME]
        self.assertEqual(run(query), PUBLISHER.version)
        with open(PACKAGED_UPDATER, "rb") as f:
            updater = f.read()
        with open(os.path.join(PUBLISHED, "beta-update.json"), "rb") as f:
            self.assertIn(f.read(), updater, "the published metadata, byte for byte")
        self.assertIn(PUBLISHER.release_key.encode(), updater)

        files = [path for path in run(["dpkg", "-L", NAME]).splitlines()
                 if os.path.isfile(path) and not os.path.islink(path)]
        for what, value in development_values().items():
            self.assertTrue(value, what)
            for path in files:
                with open(path, "rb") as f:
                    self.assertNotIn(value.encode(), f.read(), f"{what} in {path}")

        # What a person reads first.
        self.assertTrue(run([PACKAGED_UPDATER, "--help"]).startswith("usage: tarn-updater "))
        doctor = subprocess.run([PACKAGED_UPDATER, "--doctor"], env=self.env, capture_output=True, text=True)
        self.assertTrue(doctor.stdout.startswith("problem: Tarn Beta is not installed"), doctor.stdout)

    def test_installed_updater_takes_a_newer_release_signed_with_the_same_key_only(self):
        run([PACKAGED_UPDATER, "--install"], env=self.env)
        updater = os.path.join(self.root, "tarn-updater")
        extension = os.path.join(self.root, "extension")
        server = UpdateServer(self.home, PORT, TEST_ANCHOR)
        self.addCleanup(server.close)

        refused = {"another release key": NEWER_OTHER_KEY, "a development build": os.path.join(DEV_BUILD, "assets")}
        for what, folder in refused.items():
            with self.subTest(what):
                server.publish(folder)
                reply = ask_installed(updater, {"action": "install", "runningVersion": PUBLISHER.version}, self.env)
                self.assertEqual((reply["ok"], reply.get("error")),
                                 (False, "release signature could not be verified"), reply)
                self.assertEqual(version_in(extension), PUBLISHER.version)

        server.publish(NEWER)
        newer = claims(NEWER)["version"]
        reply = ask_installed(updater, {"action": "install", "runningVersion": PUBLISHER.version}, self.env)
        self.assertEqual((reply["ok"], reply.get("version")), (True, newer), reply)
        self.assertEqual(version_in(extension), newer)
        self.assertEqual(version_in(os.path.join(self.root, "previous")), PUBLISHER.version)

    def test_first_installation_runs_from_the_installed_folder(self):
        app, screen = start_app([NAME], self.env, self.home, ARTIFACTS, "package-app", "Tarn Preview Setup")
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
        self.assertTrue(filecmp.cmp(updater, PACKAGED_UPDATER, shallow=False))
        manifest = os.path.join(self.home, ".config", "chromium", "NativeMessagingHosts",
                                "com.tarnworks.beta_updater.json")
        with open(manifest) as f:
            host = json.load(f)
        self.assertEqual(host["path"], updater)
        confirm_setup(updater, host["allowed_origins"][0], extension, self.env)

        finish = wait_for("the done step", lambda: (b := screen.focused_primary_button()) and b[1] < load[1] - 40 and b)
        screen.shot("package-done")
        screen.click(finish)
        self.assertEqual(app.wait(timeout=30), 0)


if __name__ == "__main__":
    work = tempfile.mkdtemp(prefix="tarn-publisher-")
    try:
        PUBLISHER = Publisher(work, RELEASE_BUILD, sample_build=DEV_BUILD)
        PUBLISHED = PUBLISHER.pack(PUBLISHER.version, "release-key.pem", "published")
        newer_version = PUBLISHER.version + ".1"
        NEWER = PUBLISHER.pack(newer_version, "release-key.pem", "newer")
        NEWER_OTHER_KEY = PUBLISHER.pack(newer_version, "other-key.pem", "newer-other-key")
        # A release key that the published release does not fit, then the right one.
        MISFIT = package(PUBLISHER, PUBLISHED, PUBLISHER.other_key)
        built = package(PUBLISHER, PUBLISHED, PUBLISHER.release_key)
        if built.returncode != 0:
            raise SystemExit(f"scripts/package-linux.sh failed:\n{built.stdout}{built.stderr}")
        DEB = built.stdout.strip().splitlines()[-1]
        display = XDisplay("1280x900x24", os.path.join(ARTIFACTS, "xvfb.log"))
        os.environ.update(display.environment())
        try:
            unittest.main(argv=sys.argv[:1], verbosity=2)
        finally:
            display.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
