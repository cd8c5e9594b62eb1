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
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from app_driver import confirm_setup, frame, installation_root, start_app, wait_for  # noqa: E402
from x_display import XDisplay  # noqa: E402

NAME = "tarn-preview-setup"
FOLDER = f"/usr/lib/{NAME}"
PACKAGED_UPDATER = f"{FOLDER}/Contents/MacOS/tarn-updater"
METAINFO = "/usr/share/metainfo/com.tarnworks.preview_setup.metainfo.xml"
# The update server of the tester's package: nginx on loopback, trusted
# through the system's store as a real server's certificate is, under a name
# that the system's hosts file gives it for the length of the test (a
# tester's build takes no loopback host).
PORT = 18543
SERVER_NAME = "tarn-package-test.example"
HOST = f"{SERVER_NAME}:{PORT}"
HOSTS_LINE = f"127.0.0.1 {SERVER_NAME}"
TEST_ANCHOR = "/usr/local/share/ca-certificates/tarn-package-test.crt"
DEV_BUILD, ARTIFACTS = (os.path.abspath(arg) for arg in sys.argv[1:3])
RELEASE_BUILD = os.path.join(SOURCE, "build", "release")


def as_root(*argv):
    prefix = [] if os.geteuid() == 0 else ["sudo", "-n"]
    return subprocess.run(prefix + list(argv), capture_output=True, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def run(argv, **options):
    done = subprocess.run(argv, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} ended with status {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def cached(build, name):
    """A value from a build folder's CMake cache."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        found = re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.MULTILINE)
    return found.group(1) if found else None


def public_release_key(pem):
    """The base64 Ed25519 public key of a private key, as the build derives it."""
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], capture_output=True,
                         check=True).stdout
    return base64.b64encode(der[-32:]).decode()


def claims(folder):
    """The release record that a folder's beta-update.json signs."""
    with open(os.path.join(folder, "beta-update.json")) as f:
        return json.loads(base64.b64decode(json.load(f)["payload"]))


def development_values():
    """What a development build puts into its programs: none of it may ship."""
    return {
        "the development extension key": cached(DEV_BUILD, "TARN_EXTENSION_KEY"),
        "the development extension id": claims(os.path.join(DEV_BUILD, "assets"))["extensionId"],
        "the development release key": public_release_key(os.path.join(DEV_BUILD, "settings", "dev-signing-key.pem")),
        "the development mark": cached(DEV_BUILD, "TARN_DEVELOPMENT_MARK"),
        "the development version": cached(DEV_BUILD, "TARN_PACKAGE_VERSION"),
    }


class Publisher:
    """What the project's publisher holds and does, away from any build machine."""

    def __init__(self, work):
        self.work = work
        self.version = cached(DEV_BUILD, "CMAKE_PROJECT_VERSION")
        extension_pem = os.path.join(work, "extension-key.pem")
        run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", extension_pem])
        der = subprocess.run(["openssl", "pkey", "-in", extension_pem, "-pubout", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        self.extension_key = base64.b64encode(der).decode()
        # The release tool checks the manifest policy for the extension key it
        # was built with.
        run(["cmake", "--preset", "release", f"-DTARN_EXTENSION_KEY={self.extension_key}", "-UTARN_RELEASE_KEY",
             "-UTARN_BUILTIN_RELEASE", "-UTARN_SIGNING_KEY", "-UTARN_UPDATE_HOST"], cwd=SOURCE)
        run(["cmake", "--build", "--preset", "release", "--target", "tarn-release", "-j", str(os.cpu_count())],
            cwd=SOURCE)
        self.tool = os.path.join(RELEASE_BUILD, "tools", "release", "tarn-release")
        self.extension_id = run([self.tool, "extension-id", self.extension_key]).strip()
        self.release_key = self.keygen("release-key.pem")
        self.other_key = self.keygen("other-key.pem")

    def keygen(self, name):
        return run([self.tool, "keygen", os.path.join(self.work, name)]).strip()

    def pack(self, version, key, name):
        """The sample extension with the publisher's extension key at `version`,
        packed and signed with `key` into a folder `name`; returns the folder."""
        extension = os.path.join(self.work, name + "-extension")
        shutil.copytree(os.path.join(DEV_BUILD, "sample-extension"), extension)
        with open(os.path.join(extension, "manifest.json")) as f:
            manifest = json.load(f)
        manifest.update(key=self.extension_key, version=version)
        with open(os.path.join(extension, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=2)
        out = os.path.join(self.work, name)
        run([self.tool, "pack", extension, out, "--signing-key", os.path.join(self.work, key)])
        return out


def package(publisher, published, release_key):
    """scripts/package-linux.sh with the public settings only."""
    env = dict(os.environ, TARN_RELEASE_KEY=release_key, TARN_BUILTIN_RELEASE=published,
               TARN_EXTENSION_KEY=publisher.extension_key, TARN_UPDATE_HOST=HOST)
    return subprocess.run(["bash", os.path.join(SOURCE, "scripts", "package-linux.sh")], env=env,
                          capture_output=True, text=True)


def version_in(extension):
    """The version of the extension in a folder, as its manifest says."""
    with open(os.path.join(extension, "manifest.json")) as f:
        return json.load(f)["version"]


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", NAME], capture_output=True, text=True)
    return status.stdout == "installed"


# Waits for another package manager's run to end rather than failing.
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]


def remove():
    purged = as_root(*APT, "purge", NAME)
    if purged.returncode != 0 or installed() or os.path.exists(FOLDER) or os.path.lexists(f"/usr/bin/{NAME}"):
        raise AssertionError(f"{NAME} was not removed: {purged.stdout}{purged.stderr}")


def ask(updater, message, env):
    """One message to an installed updater, started as the browser starts it."""
    reply = subprocess.run([updater, f"chrome-extension://{PUBLISHER.extension_id}/"], env=env,
                           input=frame(message), capture_output=True, timeout=120)
    if reply.returncode != 0:
        raise AssertionError(f"the updater ended with status {reply.returncode}: {reply.stderr!r}")
    return json.loads(reply.stdout[4:])


def port_answers():
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
        return True
    except OSError:
        return False


class UpdateServer:
    """The update server as deployed (deploy/nginx/tarn-beta.conf), on loopback
    with a certificate from a CA that the system trusts for the length of the
    test. The CA's private key is gone once the certificate is made: an anchor
    left behind by a killed run can vouch for nothing else."""

    def __init__(self, work):
        self.prefix = os.path.join(work, "nginx")
        self.downloads = os.path.join(self.prefix, "root", "downloads")
        os.makedirs(self.downloads)
        os.makedirs(os.path.join(self.prefix, "tmp"))
        pki = os.path.join(self.prefix, "pki")
        run(["sh", os.path.join(SOURCE, "tests", "network", "make_pki.sh"), "openssl", pki, SERVER_NAME])
        os.remove(os.path.join(pki, "ca-key.pem"))
        # /etc/hosts is rewritten in place: in a container it is a mount,
        # which a rename cannot replace.
        name_it = f"grep -vxF '{HOSTS_LINE}' /etc/hosts > {self.prefix}/hosts; " \
                  f"echo '{HOSTS_LINE}' >> {self.prefix}/hosts; cat {self.prefix}/hosts > /etc/hosts"
        for step in (("install", "-m", "0644", os.path.join(pki, "ca.pem"), TEST_ANCHOR), ("update-ca-certificates",),
                     ("sh", "-c", name_it)):
            done = as_root(*step)
            if done.returncode != 0:
                self.close()
                raise AssertionError(f"{step[0]}: {done.stdout}{done.stderr}")
        with open(os.path.join(self.prefix, "tarn-beta-site.conf"), "w") as f:
            f.write(f"listen 127.0.0.1:{PORT} ssl;\nserver_name {SERVER_NAME};\n"
                    f"ssl_certificate {pki}/localhost.pem;\nssl_certificate_key {pki}/localhost-key.pem;\n"
                    f"root {self.prefix}/root;\n")
        temps = "".join(f"  {t}_temp_path {self.prefix}/tmp/{t};\n"
                        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(os.path.join(self.prefix, "nginx.conf"), "w") as f:
            f.write(f"daemon off;\nmaster_process off;\nworker_processes 1;\npid {self.prefix}/nginx.pid;\n"
                    f"error_log {self.prefix}/error.log;\nevents {{ worker_connections 64; }}\n"
                    f"http {{\n  access_log off;\n{temps}  default_type application/octet-stream;\n"
                    f"  include {SOURCE}/deploy/nginx/tarn-beta.conf;\n}}\n")
        self.nginx = None
        if port_answers():
            self.close()
            raise AssertionError(f"port {PORT} is in use: another server would answer in place of ours")
        self.nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.prefix + "/",
                                       "-e", f"{self.prefix}/error.log", "-c", f"{self.prefix}/nginx.conf"])
        try:
            wait_for("nginx on its port", lambda: self.nginx.poll() is not None or port_answers(), timeout=30)
            if self.nginx.poll() is not None:
                raise AssertionError("nginx did not start")
        except AssertionError:
            self.close()
            raise

    def publish(self, folder):
        for name in ("beta-update.json", "tarn-beta-update.zip"):
            shutil.copyfile(os.path.join(folder, name), os.path.join(self.downloads, name))

    def close(self):
        if self.nginx and self.nginx.poll() is None:
            self.nginx.kill()
            self.nginx.wait()
        if os.path.exists(TEST_ANCHOR):
            as_root("rm", "-f", TEST_ANCHOR)
            as_root("update-ca-certificates")
        as_root("sh", "-c", f"grep -vxF '{HOSTS_LINE}' /etc/hosts > {self.prefix}/hosts; "
                            f"cat {self.prefix}/hosts > /etc/hosts")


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
        server = UpdateServer(self.home)
        self.addCleanup(server.close)

        refused = {"another release key": NEWER_OTHER_KEY, "a development build": os.path.join(DEV_BUILD, "assets")}
        for what, folder in refused.items():
            with self.subTest(what):
                server.publish(folder)
                reply = ask(updater, {"action": "install", "runningVersion": PUBLISHER.version}, self.env)
                self.assertEqual((reply["ok"], reply.get("error")),
                                 (False, "release signature could not be verified"), reply)
                self.assertEqual(version_in(extension), PUBLISHER.version)

        server.publish(NEWER)
        newer = claims(NEWER)["version"]
        reply = ask(updater, {"action": "install", "runningVersion": PUBLISHER.version}, self.env)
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
        PUBLISHER = Publisher(work)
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
