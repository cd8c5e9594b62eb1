#!/usr/bin/env python3
"""The real setup app under Xvfb, driven as a user would drive it: real
clicks with xdotool, the real updater, a real confirmation frame.

Starts its own X server. Settings come from the environment:
TARN_SETUP_BUNDLE (the built "Tarn Preview Setup.app"), TARN_EXTENSION_ID,
TARN_X_WINDOW (close requests and the clipboard),
TARN_EXTENSIONS_PAGE, TARN_ARTIFACTS (screenshots).
"""
import os
import select
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

from app_driver import confirm_setup, installation_root, start_app, wait_for
from x_display import XDisplay

BUNDLE = os.environ["TARN_SETUP_BUNDLE"]
EXTENSION_ID = os.environ["TARN_EXTENSION_ID"]
X_WINDOW = os.environ["TARN_X_WINDOW"]
EXTENSIONS_PAGE = os.environ["TARN_EXTENSIONS_PAGE"]
ARTIFACTS = os.environ["TARN_ARTIFACTS"]
APP_NAME = "Tarn Preview Setup.app"
EXECUTABLE = "Contents/MacOS/tarn-preview-setup"
# A test build is a development build, and its window says so.
TITLE = "Tarn Preview Setup (development build)"


class Fifo:
    """A named pipe between the test and a child it starts. The test holds both
    ends, so no open on either side blocks and a line written before the other
    side reads is kept."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path = path
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)

    def close(self):
        os.close(self.fd)

    def say(self):
        os.write(self.fd, b"go\n")

    def wait_for_line(self, what, timeout=60.0):
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        if not poller.poll(timeout * 1000):
            raise AssertionError(f"timed out waiting for {what}")
        return os.read(self.fd, 4096)


def clipboard():
    return subprocess.run([X_WINDOW, "clipboard"], capture_output=True, text=True).stdout


class AppCase(unittest.TestCase):
    """A fresh home with the built app in its download folder."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarn-app-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        self.bundle = os.path.join(self.downloads, APP_NAME)
        shutil.copytree(BUNDLE, self.bundle, symlinks=True)
        self.env = dict(os.environ, HOME=self.home)
        self.root = installation_root(self.home)

    def start(self):
        name = self.id().rsplit(".", 1)[-1]
        self.stdout_path = os.path.join(ARTIFACTS, name + ".stdout")
        app, screen = start_app([os.path.join(self.bundle, EXECUTABLE)], self.env, self.downloads, ARTIFACTS, name,
                                TITLE, X_WINDOW)
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))
        return app, screen


class SetupApp(AppCase):
    def test_first_installation_from_a_download_folder(self):
        app, screen = self.start()
        geometry = subprocess.run(["xdotool", "getwindowgeometry", screen.window], capture_output=True, text=True).stdout
        self.assertIn("Geometry: 680x760", geometry)

        install = wait_for("the install button", screen.focused_primary_button)
        screen.shot("app-1-install")
        screen.click(install)

        installed_app = os.path.join(self.home, "Applications", APP_NAME)
        extension = os.path.join(self.root, "extension")
        wait_for("the installed copy", lambda: os.path.isfile(os.path.join(installed_app, EXECUTABLE)))
        wait_for("the extension folder", lambda: os.path.isfile(os.path.join(extension, "manifest.json")))
        # Step 2 leads with the wide "Copy extensions page address" button.
        load = wait_for("the load step", lambda: (b := screen.primary_button()) and b[2] > 2 * install[2] and b)
        screen.shot("app-2-installed")
        self.assertEqual([n for n in os.listdir(os.path.join(self.home, "Applications")) if n.startswith(".")], [],
                         "no temporary copy is left")
        self.assertTrue(os.access(os.path.join(installed_app, "Contents/MacOS/tarn-updater"), os.X_OK))

        # A FIFO where the confirmation will be: the watcher's ticks meanwhile
        # must neither freeze the window nor wait on it. The updater's
        # confirmation later takes the name from it.
        os.mkfifo(os.path.join(self.root, "setup-confirmed.json"))

        # The copy buttons: a click, then the Return key on the next one.
        screen.click(load)
        wait_for("the extensions page address", lambda: clipboard() == EXTENSIONS_PAGE, timeout=10)
        screen.press_return()
        wait_for("the folder path", lambda: clipboard() == extension, timeout=10)

        # The freshly loaded extension reports to its updater with the probe's token.
        confirm_setup(os.path.join(self.root, "tarn-updater"), f"chrome-extension://{EXTENSION_ID}/", extension,
                      self.env)

        finish = wait_for("the done step", lambda: (b := screen.focused_primary_button()) and b[1] < load[1] - 40 and b)
        screen.shot("app-3-done")
        screen.click(finish)
        self.assertEqual(app.wait(timeout=30), 0)
        with open(self.stdout_path, "rb") as f:
            self.assertEqual(f.read(), b"", "the app writes no log")

    def fifo(self, name):
        fifo = Fifo(os.path.join(self.home, name))
        self.addCleanup(fifo.close)
        return fifo

    def test_closing_is_refused_while_installing(self):
        # An updater that fails like a busy lock, once the test lets it. It says
        # when it has started, and gives up waiting after a long while in case
        # the test is gone.
        started, finish = self.fifo("updater-started"), self.fifo("updater-finish")
        updater = os.path.join(self.bundle, "Contents/MacOS/tarn-updater")
        with open(updater, "w") as f:
            f.write(f"#!/bin/bash\nexec 3<>{shlex.quote(started.path)} 4<>{shlex.quote(finish.path)}\n"
                    "echo started >&3\nread -r -t 300 -u 4 _\n"
                    "echo 'another Tarn update is running; try again shortly' >&2\nexit 1\n")
        os.chmod(updater, 0o755)
        app, screen = self.start()
        screen.click(wait_for("the install button", screen.focused_primary_button))
        started.wait_for_line("the updater to start")
        self.assertTrue(os.path.exists(os.path.join(self.home, "Applications", APP_NAME)))

        self.assertTrue(screen.request_close(), "the window stays open while installing")
        self.assertIsNone(app.poll(), "the app keeps running while installing")

        finish.say()
        wait_for("the error", screen.shows_error, timeout=30)
        screen.shot("app-error")
        self.assertFalse(screen.request_close(), "the window closes once the installation has ended")
        self.assertEqual(app.wait(timeout=30), 0)

    def test_a_missing_page_leaves_the_window_empty(self):
        os.remove(os.path.join(self.bundle, "Contents/Resources/ui/index.html"))
        app, screen = self.start()
        # The web view draws nothing until its load has ended, one way or the
        # other, so its first frame is what the failed load leaves.
        wait_for("the web view's first frame", screen.shows_web_view)
        screen.shot("app-no-page")
        width, height, data = screen.pixels()
        self.assertEqual(len({data[i:i + 3] for i in range(0, len(data), 3)}), 1, "nothing is drawn")
        screen.request_close()
        self.assertEqual(app.wait(timeout=30), 0)

    def test_the_web_view_keeps_to_the_page_and_its_folder(self):
        # The probe page takes the place of the setup page; a PNG lies just
        # outside the page folder, with a link to it from inside.
        resources = os.path.join(self.bundle, "Contents", "Resources")
        ui = os.path.join(resources, "ui")
        probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probe")
        for name in ("index.html", "probe.js"):
            shutil.copy(os.path.join(probe, name), os.path.join(ui, name))
        shutil.copy(os.path.join(ui, "mark.png"), os.path.join(resources, "outside.png"))
        os.symlink("../outside.png", os.path.join(ui, "link.png"))

        for run in (1, 2):
            app, screen = self.start()
            try:
                wait_for(f"the probe's all-clear in run {run}", lambda: clipboard() == EXTENSIONS_PAGE, timeout=60)
            finally:
                screen.shot(f"app-probe-{run}")
            self.assertFalse(os.path.exists(os.path.join(self.home, "Applications")), "no command was mistaken")
            screen.request_close()
            self.assertEqual(app.wait(timeout=30), 0)
            wait_for("the clipboard to empty", lambda: clipboard() == "", timeout=10)


# Chromium's managed policy folder on Linux lies in this folder, which the test
# hides under one of its own in a mount namespace of the app's alone: the
# machine's /etc is never touched.
CHROMIUM_ETC = "/etc/chromium"
BLOCKING_POLICY = '{"NativeMessagingUserLevelHosts": false}\n'


def private_mounts_unavailable():
    """Why the app cannot run in a mount namespace of its own here, or None."""
    if os.geteuid() != 0:
        return "needs root to mount"
    if not os.path.isdir(CHROMIUM_ETC):
        return f"needs {CHROMIUM_ETC} to mount over"
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True)
    return None if probe.returncode == 0 else "no mount namespace of our own: " + probe.stderr.strip()


class WaitingStep(AppCase):
    """While the app waits for the confirmation that does not come, its page
    says what the updater's doctor found."""

    def start_with_policies(self, policies):
        laid = os.path.join(self.home, "etc-chromium")
        os.makedirs(os.path.join(laid, "policies", "managed"))
        for name, content in policies.items():
            with open(os.path.join(laid, "policies", "managed", name), "w") as f:
                f.write(content)
        name = self.id().rsplit(".", 1)[-1]
        # unshare and sh both exec: the app keeps the process id it started with.
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$1" "$2" && exec "$3"', "sh", laid, CHROMIUM_ETC,
                os.path.join(self.bundle, EXECUTABLE)]
        app, screen = start_app(argv, self.env, self.downloads, ARTIFACTS, name, TITLE, X_WINDOW)
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))
        return app, screen

    def wait_for_the_doctor(self, screen):
        """Installs, goes on to the waiting step and returns the page's text once
        the doctor's answer shows, within 30 s of the installation."""
        screen.click(wait_for("the install button", screen.focused_primary_button))
        load = wait_for("the load step", lambda: (b := screen.primary_button()) and b[2] > 200 and b)
        waiting_since = time.monotonic()
        screen.click(load)  # copy the address; the Return key then copies the folder and goes on
        wait_for("the extensions page address", lambda: clipboard() == EXTENSIONS_PAGE, timeout=10)
        screen.press_return()
        wait_for("the folder path", lambda: clipboard() == os.path.join(self.root, "extension"), timeout=10)
        screen.press_return()
        text = wait_for("the doctor's answer", lambda: (t := screen.page_text()) and "Setup checked" in t and t,
                        timeout=30 - (time.monotonic() - waiting_since), every=1.0)
        self.assertIn("Waiting for Tarn to start", text)
        return text

    def test_a_policy_that_blocks_user_level_hosts_is_named(self):
        reason = private_mounts_unavailable()
        if reason:
            self.skipTest(reason)
        app, screen = self.start_with_policies({"block.json": BLOCKING_POLICY})
        text = self.wait_for_the_doctor(screen)
        screen.shot("app-doctor-policy")
        self.assertIn("Chromium's managed policy NativeMessagingUserLevelHosts is false (set in "
                      f"{CHROMIUM_ETC}/policies/managed/block.json)", text)
        self.assertIn("What to do: ask your administrator to allow user-level native messaging hosts", text)
        self.assertNotIn("is whole", text)
        screen.request_close()
        self.assertEqual(app.wait(timeout=30), 0)

    def test_without_a_policy_the_installation_is_whole(self):
        reason = private_mounts_unavailable()
        if reason:
            self.skipTest(reason)
        app, screen = self.start_with_policies({})
        text = self.wait_for_the_doctor(screen)
        screen.shot("app-doctor-whole")
        self.assertIn("it is whole", text)
        self.assertIn("Chrome has not started the extension yet", text)
        self.assertNotIn("What to do", text)
        screen.request_close()
        self.assertEqual(app.wait(timeout=30), 0)


if __name__ == "__main__":
    display = XDisplay("1280x900x24", os.path.join(ARTIFACTS, "xvfb.log"))
    os.environ.update(display.environment())
    try:
        unittest.main(verbosity=2)
    finally:
        display.close()
