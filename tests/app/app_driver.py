"""The setup app's window as the app tests drive it: its pixels, the page's
primary button, clicks and keys, screenshots, and the native-messaging frame
and "ready" step that stand in for the extension."""
import json
import os
import re
import struct
import subprocess
import time

ACCENT = (0x15, 0x65, 0x6D)  # the page's primary buttons
ERROR_PANEL = (0xFD, 0xF0, 0xF0)
FOCUS_RING = (0xF0, 0xA3, 0x0A)  # drawn once the page's script has set up its buttons
PAGE_BACKGROUND = (0xFF, 0xFF, 0xFF)  # the web view's own, where no page draws; the window's is grey
PROGRESS_BOTTOM = 160  # window rows above this hold the progress bar, also in the accent colour


def installation_root(home):
    """Where the updater installs for the user whose home is `home`, on every platform."""
    return os.path.join(home, "Library", "Application Support", "Tarn Beta")


def wait_for(what, check, timeout=60.0, every=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what}")


class Screen:
    """The app's window: its pixels, and the primary button on them."""

    def __init__(self, window, artifacts, x_window=None):
        self.window = window
        self.artifacts = artifacts
        self.x_window = x_window

    def pixels(self):
        ppm = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        # "P6 <width> <height> 255" and exactly one white-space byte before the pixels.
        fields, at = [], 0
        while len(fields) < 4:
            end = at
            while ppm[end:end + 1] not in (b" ", b"\n", b"\t", b"\r"):
                end += 1
            fields.append(ppm[at:end])
            at = end + 1
        width, height = int(fields[1]), int(fields[2])
        return width, height, ppm[at:]

    def primary_button(self):
        """(x, y, width, height) of the filled accent-coloured button below the progress bar, or None.
        A pixel counts when a 4 x 4 square from it is all accent: borders and text are thinner."""
        width, height, data = self.pixels()
        accent = bytes(ACCENT)

        def at(x, y):
            i = (y * width + x) * 3
            return data[i:i + 3] == accent

        xs, ys = [], []
        for y in range(PROGRESS_BOTTOM, height - 3):
            for x in range(0, width - 3):
                if at(x, y) and at(x + 3, y) and at(x, y + 3) and at(x + 3, y + 3):
                    xs.append(x)
                    ys.append(y)
        if len(xs) < 400:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 4, max(ys) - min(ys) + 4

    def focused_primary_button(self):
        """The primary button once the script has given a button the focus, or None."""
        box = self.primary_button()
        if box is None:
            return None
        width, height, data = self.pixels()
        return box if data.count(bytes(FOCUS_RING)) > 100 else None

    def shows_web_view(self):
        width, height, data = self.pixels()
        return data[:3] == bytes(PAGE_BACKGROUND)

    def shows_error(self):
        width, height, data = self.pixels()
        return data.count(bytes(ERROR_PANEL)) > 2000

    def click(self, box):
        x, y, w, h = box
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x + w // 2), str(y + h // 2),
                        "click", "1"], check=True)

    def shot(self, name):
        os.makedirs(self.artifacts, exist_ok=True)
        subprocess.run(["import", "-window", self.window, os.path.join(self.artifacts, name + ".png")], check=True)

    def request_close(self):
        """Asks the window to close; True when the app has answered and kept it open."""
        answer = subprocess.run([self.x_window, "close", self.window], check=True, capture_output=True, text=True).stdout
        return answer.strip() == "open"

    def press_return(self):
        subprocess.run(["xdotool", "key", "Return"], check=True)

    def page_text(self):
        """The page's text as a user copies it: everything selected, then copied
        to the clipboard (which the text replaces); a click on the page's
        empty top corner then drops the selection. Calls less than a second
        apart would make that click a double click, which selects a word."""
        subprocess.run(["xdotool", "key", "ctrl+a", "ctrl+c"], check=True)
        text = subprocess.run([self.x_window, "clipboard"], capture_output=True, text=True).stdout
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "4", "4", "click", "1"], check=True)
        return text


def start_app(argv, env, cwd, artifacts, name, title, x_window=None):
    """Starts the app with its output kept as <name>.stdout and <name>.stderr
    among the artifacts; returns the process and its window once shown with
    exactly `title`."""
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, name + ".stdout"), "wb") as out, \
            open(os.path.join(artifacts, name + ".stderr"), "wb") as err:
        app = subprocess.Popen(argv, env=env, cwd=cwd, stdout=out, stderr=err)

    def window():
        if app.poll() is not None:
            raise AssertionError(f"the app ended with status {app.returncode} before showing its window")
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid),
                              "--name", f"^{re.escape(title)}$"], capture_output=True, text=True).stdout.split()
        return ids[0] if ids else None

    try:
        return app, Screen(wait_for("the window", window), artifacts, x_window)
    except BaseException:
        if app.poll() is None:
            app.kill()
            app.wait()
        raise


def frame(body):
    data = json.dumps(body).encode()
    return struct.pack("<I", len(data)) + data


def confirm_setup(updater, origin, extension, env):
    """What the freshly loaded extension does: reads the probe file in its
    folder and sends "ready" with the probe's token to the installed updater,
    started as the browser starts it. Raises AssertionError unless the updater
    confirms the probe's version."""
    with open(os.path.join(extension, "setup-probe.json")) as f:
        probe = json.load(f)
    reply = subprocess.run([updater, origin], env=env, capture_output=True, timeout=60,
                           input=frame({"action": "ready", "runningVersion": probe["version"],
                                        "setupToken": probe["token"]}))
    if reply.returncode != 0:
        raise AssertionError(f"the updater ended with status {reply.returncode}: {reply.stderr!r}")
    answer = json.loads(reply.stdout[4:])
    if answer != {"ok": True, "version": probe["version"]}:
        raise AssertionError(f"the updater did not confirm version {probe['version']}: {answer}")
