"""What the shipping-path tests share: the publisher with keys and releases
made here, the update server as deployed (nginx on loopback), and asking an
installed updater as the browser does."""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from app_driver import frame, wait_for  # noqa: E402

NAME = "tarn-preview-setup"
FOLDER = f"/usr/lib/{NAME}"
PACKAGED_UPDATER = f"{FOLDER}/Contents/MacOS/tarn-updater"
# Waits for another package manager's run to end rather than failing.
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
# The update server of a tester's package: a tester's build takes no loopback
# host, so the tests serve under a name that a hosts file gives loopback.
SERVER_NAME = "tarn-package-test.example"
HOSTS_LINE = f"127.0.0.1 {SERVER_NAME}"


def server_host(port):
    return f"{SERVER_NAME}:{port}"


def name_the_server(hosts, remove=False):
    """Adds the server's line to the hosts file `hosts`, or takes it out, in
    place: in a container /etc/hosts is a mount, which a rename cannot
    replace."""
    text = f"grep -vxF '{HOSTS_LINE}' {hosts} > {hosts}.tarn || true; "
    if not remove:
        text += f"echo '{HOSTS_LINE}' >> {hosts}.tarn; "
    return ("sh", "-c", text + f"cat {hosts}.tarn > {hosts}; rm -f {hosts}.tarn")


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


def claims(folder):
    """The release record that a folder's beta-update.json signs."""
    with open(os.path.join(folder, "beta-update.json")) as f:
        return json.loads(base64.b64decode(json.load(f)["payload"]))


def version_in(extension):
    """The version of the extension in a folder, as its manifest says."""
    with open(os.path.join(extension, "manifest.json")) as f:
        return json.load(f)["version"]


class Publisher:
    """What the project's publisher holds and does, away from any build machine:
    an extension key, release keys, and the release tool built with that
    extension key in `build` (configured from `preset`), which packs the
    sample extension of `sample_build` (by default the same build)."""

    def __init__(self, work, build, preset="release", sample_build=None):
        self.work = work
        self.sample = os.path.join(sample_build or build, "sample-extension")
        extension_pem = os.path.join(work, "extension-key.pem")
        run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", extension_pem])
        der = subprocess.run(["openssl", "pkey", "-in", extension_pem, "-pubout", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        self.extension_key = base64.b64encode(der).decode()
        # The release tool checks the manifest policy for the extension key it
        # was built with.
        run(["cmake", "--preset", preset, "-B", build, f"-DTARN_EXTENSION_KEY={self.extension_key}",
             "-UTARN_RELEASE_KEY", "-UTARN_BUILTIN_RELEASE", "-UTARN_SIGNING_KEY", "-UTARN_UPDATE_HOST"], cwd=SOURCE)
        run(["cmake", "--build", build, "--target", "tarn-release", "-j", str(len(os.sched_getaffinity(0)))], cwd=SOURCE)
        self.version = cached(sample_build or build, "CMAKE_PROJECT_VERSION")
        self.tool = os.path.join(build, "tools", "release", "tarn-release")
        self.extension_id = run([self.tool, "extension-id", self.extension_key]).strip()
        self.origin = f"chrome-extension://{self.extension_id}/"
        self.release_key = self.keygen("release-key.pem")
        self.other_key = self.keygen("other-key.pem")

    def keygen(self, name):
        return run([self.tool, "keygen", os.path.join(self.work, name)]).strip()

    def pack(self, version, key, name):
        """The sample extension with the publisher's extension key at `version`,
        packed and signed with `key` into a folder `name`; returns the folder."""
        extension = os.path.join(self.work, name + "-extension")
        shutil.copytree(self.sample, extension)
        with open(os.path.join(extension, "manifest.json")) as f:
            manifest = json.load(f)
        manifest.update(key=self.extension_key, version=version)
        with open(os.path.join(extension, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=2)
        out = os.path.join(self.work, name)
        run([self.tool, "pack", extension, out, "--signing-key", os.path.join(self.work, key)])
        return out


def ask(argv, message, env=None):
    """One message to an installed updater, started as the browser starts it:
    `argv` is the updater and the extension's origin (behind whatever runs it)."""
    reply = subprocess.run(argv, env=env, input=frame(message), capture_output=True, timeout=120)
    if reply.returncode != 0:
        raise AssertionError(f"the updater ended with status {reply.returncode}: {reply.stderr!r}")
    return json.loads(reply.stdout[4:])


def port_answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class UpdateServer:
    """The update server as deployed (deploy/nginx/tarn-beta.conf), on loopback
    under SERVER_NAME with a certificate from a CA made here, `self.ca`. With
    `anchor` the system trusts that CA for the length of the test, through that
    file in its store, and its hosts file names the server. The CA's private
    key is gone once the certificate is made: an anchor left behind by a
    killed run can vouch for nothing else."""

    def __init__(self, work, port, anchor=None):
        self.prefix = os.path.join(work, "nginx")
        self.anchor = anchor
        self.downloads = os.path.join(self.prefix, "root", "downloads")
        os.makedirs(self.downloads)
        os.makedirs(os.path.join(self.prefix, "tmp"))
        pki = os.path.join(self.prefix, "pki")
        run(["sh", os.path.join(SOURCE, "tests", "network", "make_pki.sh"), "openssl", pki, SERVER_NAME])
        os.remove(os.path.join(pki, "ca-key.pem"))
        self.ca = os.path.join(pki, "ca.pem")
        steps = (("install", "-m", "0644", self.ca, anchor), ("update-ca-certificates",), name_the_server("/etc/hosts"))
        for step in steps if anchor else ():
            done = as_root(*step)
            if done.returncode != 0:
                self.close()
                raise AssertionError(f"{step[0]}: {done.stdout}{done.stderr}")
        with open(os.path.join(self.prefix, "tarn-beta-site.conf"), "w") as f:
            f.write(f"listen 127.0.0.1:{port} ssl;\nserver_name {SERVER_NAME};\n"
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
        if port_answers(port):
            self.close()
            raise AssertionError(f"port {port} is in use: another server would answer in place of ours")
        self.nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.prefix + "/",
                                       "-e", f"{self.prefix}/error.log", "-c", f"{self.prefix}/nginx.conf"])
        try:
            wait_for("nginx on its port", lambda: self.nginx.poll() is not None or port_answers(port), timeout=30)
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
        if self.anchor and os.path.exists(self.anchor):
            as_root("rm", "-f", self.anchor)
            as_root("update-ca-certificates")
        if self.anchor:
            as_root(*name_the_server("/etc/hosts", remove=True))
