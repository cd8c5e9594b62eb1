"""A private X server for the app tests.

Xvfb writes its display number to -displayfd only once it accepts
connections, so nothing has to poll for it. -noreset keeps the server as it
is when its last client leaves: a reset then makes the next client's
connection race the server's regeneration. The server takes only local,
authenticated connections, and its own output is kept with the artifacts.
"""
import os
import secrets
import struct
import subprocess
import tempfile

COOKIE_NAME = b"MIT-MAGIC-COOKIE-1"
FAMILY_WILD = 0xFFFF


def _auth_entry(cookie):
    # An Xauthority entry for any host and any display number: the number is
    # not known until the server has chosen it.
    def counted(data):
        return struct.pack(">H", len(data)) + data
    return struct.pack(">H", FAMILY_WILD) + counted(b"") + counted(b"") + counted(COOKIE_NAME) + counted(cookie)


class XDisplay:
    def __init__(self, screen, log_path):
        self.folder = tempfile.mkdtemp(prefix="tarn-x-")
        auth = os.path.join(self.folder, "Xauthority")
        with open(os.open(auth, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(_auth_entry(secrets.token_bytes(16)))
        os.makedirs(os.path.dirname(log_path), exist_ok=True)
        reader, writer = os.pipe()
        with open(log_path, "wb") as log:
            self.server = subprocess.Popen(
                [os.environ.get("TARN_XVFB", "Xvfb"), "-displayfd", str(writer), "-noreset", "-nolisten", "tcp", "-auth", auth, "-screen", "0",
                 screen], pass_fds=(writer,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader, "rb") as ready:
            number = ready.readline().strip()
        if not number:
            self.close()
            raise RuntimeError(f"Xvfb did not start; its output is in {log_path}")
        self.name = ":" + number.decode()
        self.auth = auth

    def environment(self):
        return {"DISPLAY": self.name, "XAUTHORITY": self.auth}

    def close(self):
        if self.server.poll() is None:
            self.server.terminate()
            self.server.wait()
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)
