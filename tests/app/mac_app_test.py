#!/usr/bin/env python3
"""The real setup app on macOS, in the desktop session of the machine, driven
as a user with a keyboard drives it: the page gives each step's action the
focus, so the Return key alone installs, copies and finishes. Keys go through
System Events, window positions come from it, screenshots from screencapture;
GitHub's macOS images allow bash and osascript both (actions/runner-images,
images/macos/scripts/build/configure-tccdb-macos.sh).

The app comes as a tester gets it: copied into a Downloads folder with the
quarantine that a browser gives a download, and opened through Launch
Services (open), so that macOS translocates it as it does a fresh download.
Its copy in ~/Applications must keep that quarantine, with the flag that
lets it run in place, and then run from there when opened.

Each key press is repeated until its effect shows (the installed copy, the
clipboard, the app's exit), since a press made before the page has set its
focus is lost; a repeat lands on an element that ignores Return (the busy
note, a step's heading) until the app has moved on.

Settings come from the environment: TARN_SETUP_BUNDLE (the built
"Tarn Preview Setup.app"), TARN_EXTENSION_ID, TARN_EXTENSIONS_PAGE,
TARN_ARTIFACTS (screenshots and the app's output).
"""
import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from app_driver import confirm_setup, installation_root, wait_for

BUNDLE = os.environ["TARN_SETUP_BUNDLE"]
EXTENSION_ID = os.environ["TARN_EXTENSION_ID"]
EXTENSIONS_PAGE = os.environ["TARN_EXTENSIONS_PAGE"]
ARTIFACTS = os.environ["TARN_ARTIFACTS"]
APP_NAME = "Tarn Preview Setup.app"
RETURN_KEY = 36  # System Events' key code

# The quarantine's flags (its first field, in hex). Apple's Security sources
# (SecTranslocate.cpp, SecTranslocateURLShouldRunTranslocated) translocate
# an app whose quarantine has QTN_FLAG_TRANSLOCATE (0x80) unless it has
# QTN_FLAG_DO_NOT_TRANSLOCATE (0x100), which copyfile's COPYFILE_RUN_IN_PLACE
# adds. A browser's download carries 0x0083 (QTN_FLAG_DOWNLOAD 0x1 among
# them; The Eclectic Light Company, "Quarantine", 2022-09-09). This build is
# not notarized, so the download also carries the user's approval (0x40),
# as after Open Anyway: the first-launch prompt cannot be answered here.
QTN_DOWNLOAD = 0x0001
QTN_USER_APPROVED = 0x0040
QTN_TRANSLOCATE = 0x0080
QTN_DO_NOT_TRANSLOCATE = 0x0100
DOWNLOADED = 0x0083 | QTN_USER_APPROVED

# "name|x|y|width|height" of the process's first window, or nothing.
WINDOW = """
on run argv
  tell application "System Events"
    set theProcess to first process whose unix id is ((item 1 of argv) as integer)
    if (count of windows of theProcess) is 0 then return ""
    set theWindow to window 1 of theProcess
    set {x, y} to position of theWindow
    set {w, h} to size of theWindow
    return (name of theWindow) & "|" & x & "|" & y & "|" & w & "|" & h
  end tell
end run
"""

# Brings the process to the front, then presses a key there.
PRESS = """
on run argv
  tell application "System Events"
    set frontmost of (first process whose unix id is ((item 1 of argv) as integer)) to true
    key code ((item 2 of argv) as integer)
  end tell
end run
"""


def osascript(script, *args, report=False):
    """Runs an AppleScript given on standard input ("-", osascript(1)), its
    arguments passed to its run handler; its result, or None."""
    run = subprocess.run(["osascript", "-", *map(str, args)], input=script, capture_output=True, text=True)
    if run.returncode != 0 and report:
        print("osascript:", run.stderr.strip(), file=sys.stderr)
    return run.stdout.strip() if run.returncode == 0 else None


def clipboard():
    return subprocess.run(["pbpaste"], capture_output=True, text=True).stdout


def quarantine_flags(path):
    """The flags of a file's com.apple.quarantine, or None without one."""
    found = subprocess.run(["xattr", "-p", "com.apple.quarantine", path], capture_output=True, text=True)
    return int(found.stdout.split(";")[0], 16) if found.returncode == 0 else None


def running_executable(pid):
    """The executable path that a process was started from (its argv[0],
    which Launch Services sets to the path it runs, translocated or not)."""
    return subprocess.run(["ps", "-o", "command=", "-p", str(pid)], capture_output=True, text=True).stdout.strip()


class Launched:
    """An app that Launch Services started: open -W lives as long as it runs."""

    def __init__(self, opener, pid):
        self.opener = opener
        self.pid = pid

    def poll(self):
        return self.opener.poll()

    @property
    def returncode(self):
        return self.opener.returncode

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.opener.wait()

    def wait(self):
        return self.opener.wait()


class MacSetupApp(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarn-app-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        os.makedirs(ARTIFACTS, exist_ok=True)
        # As it comes out of the zip: ditto keeps the signature's extended
        # attributes, and the browser's quarantine marks every file, as
        # Archive Utility passes the zip's on (xattr(1): -w, -r).
        self.bundle = os.path.join(self.downloads, APP_NAME)
        subprocess.run(["ditto", BUNDLE, self.bundle], check=True)
        quarantine = f"{DOWNLOADED:04x};{int(time.time()):08x};Safari;{str(uuid.uuid4()).upper()}"
        subprocess.run(["xattr", "-w", "-r", "com.apple.quarantine", quarantine, self.bundle], check=True)
        with open(os.path.join(self.bundle, "Contents", "Info.plist"), "rb") as f:
            self.executable = plistlib.load(f)["CFBundleExecutable"]
        self.env = dict(os.environ, HOME=self.home)
        self.root = installation_root(self.home)

    def start(self, name, bundle=None):
        """Opens the bundle as a double-click does, through Launch Services
        (open(1): -n a new instance, -W wait for it to end, --env, --stdout
        and --stderr), with the test's home folder."""
        running = f"{re.escape(APP_NAME)}/Contents/MacOS/{re.escape(self.executable)}$"
        before = set(subprocess.run(["pgrep", "-f", running], capture_output=True, text=True).stdout.split())
        opener = subprocess.Popen(["open", "-n", "-W", "--env", f"HOME={self.home}",
                                   "--stdout", os.path.join(ARTIFACTS, name + ".stdout"),
                                   "--stderr", os.path.join(ARTIFACTS, name + ".stderr"), bundle or self.bundle])

        def started():
            found = subprocess.run(["pgrep", "-f", running], capture_output=True, text=True).stdout.split()
            new = [pid for pid in found if pid not in before]
            return int(new[0]) if new else None
        app = Launched(opener, wait_for("the app's process", started))

        def end():
            if app.poll() is None:
                self.shot_screen(name + "-left-running")
                app.kill()
                app.wait()
        self.addCleanup(end)
        return app

    def window(self, app):
        if app.poll() is not None:
            raise AssertionError(f"the app ended with status {app.returncode}")
        found = osascript(WINDOW, app.pid)
        if not found:
            return None
        title, *box = found.split("|")
        return title, [int(float(v)) for v in box]

    def shot(self, app, name):
        _, (x, y, w, h) = self.window(app)
        subprocess.run(["screencapture", "-x", f"-R{x},{y},{w},{h}", os.path.join(ARTIFACTS, name + ".png")],
                       check=True)

    def shot_screen(self, name):
        subprocess.run(["screencapture", "-x", os.path.join(ARTIFACTS, name + ".png")])

    def press_return_until(self, app, what, done, timeout=60.0, before=lambda: None):
        """Presses Return, then waits a while for `done`; again until the
        timeout. `before` runs before each press."""
        def pressed():
            before()
            osascript(PRESS, app.pid, RETURN_KEY, report=True)
            try:
                return wait_for(what, done, timeout=5)
            except AssertionError:
                return None
        return wait_for(what, pressed, timeout=timeout)

    def test_first_installation_from_a_download_folder(self):
        app = self.start("mac-app")
        # A quarantined download runs translocated, from a random read-only path.
        self.assertIn("/AppTranslocation/", running_executable(app.pid))
        title, (_, _, width, _) = wait_for("the window", lambda: self.window(app))
        self.assertEqual(title, "Tarn Preview Setup")
        self.assertEqual(width, 680)
        self.shot(app, "mac-app-1-install")

        installed_app = os.path.join(self.home, "Applications", APP_NAME)
        extension = os.path.join(self.root, "extension")
        self.press_return_until(app, "the installed copy",
                                lambda: os.path.isfile(os.path.join(installed_app, "Contents/MacOS", self.executable)))
        wait_for("the extension folder", lambda: os.path.isfile(os.path.join(extension, "manifest.json")))
        self.assertTrue(os.access(os.path.join(installed_app, "Contents/MacOS/tarn-updater"), os.X_OK))
        # The load step leads with "Copy extensions page address", then "Copy folder path".
        self.press_return_until(app, "the extensions page address", lambda: clipboard() == EXTENSIONS_PAGE)
        self.shot(app, "mac-app-2-load")
        self.press_return_until(app, "the folder path", lambda: clipboard() == extension)

        # The freshly loaded extension reports to its updater with the probe's token.
        confirm_setup(os.path.join(self.root, "tarn-updater"), f"chrome-extension://{EXTENSION_ID}/", extension,
                      self.env)

        # Return on "I've loaded it" shows the waiting step; the confirmation
        # then gives "Finish" the focus, and Return there ends the app. The
        # window before the last press is the done step.
        self.press_return_until(app, "the app to finish", lambda: app.poll() is not None,
                                before=lambda: self.shot(app, "mac-app-3-done"))
        with open(os.path.join(ARTIFACTS, "mac-app.stdout"), "rb") as f:
            self.assertEqual(f.read(), b"", "the app writes no log")

        # The copy is still in quarantine, so Gatekeeper has its say, with
        # the flag that lets it run where it is; opened, it runs from there.
        flags = quarantine_flags(installed_app)
        self.assertIsNotNone(flags, "the copy in ~/Applications lost its quarantine")
        self.assertTrue(flags & QTN_DOWNLOAD and flags & QTN_DO_NOT_TRANSLOCATE, f"quarantine flags {flags:04x}")
        again = self.start("mac-app-installed", installed_app)
        self.assertEqual(running_executable(again.pid), os.path.join(installed_app, "Contents/MacOS", self.executable))
        wait_for("the installed copy's window", lambda: self.window(again))
        again.kill()


if __name__ == "__main__":
    unittest.main()
