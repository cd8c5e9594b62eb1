#!/usr/bin/env python3
"""Which builds configure makes: a tester's build only from a published
release with nothing of a developer's machine in it, whatever the build type
is called; a published release with a development value is refused, naming
it; any other build is a development build.

Each case configures the real project in a folder of its own. Configure
checks only that the pair's files are there (the build step checks the pair
itself), so the pair here is two empty files. What comes after the build
settings (the libraries) is not this test's: only the settings' own lines
are read.
"""
import base64
import os
import subprocess
import tempfile
import unittest

ENV = os.environ
SOURCE = ENV["TARN_SOURCE_DIR"]
SHIPPING = "-- Tarn build: shipping"
DEVELOPMENT = "-- Tarn build: development build, version "
# As CMake spells them and as it also takes them.
BUILD_TYPES = ("Release", "release", "Debug", "", "MinSizeRel")
REFUSED = "a build from the published release in TARN_BUILTIN_RELEASE is a tester's build and takes no development value: "


class BuildSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tarn-settings-")
        work = cls.work.name
        cls.pair = os.path.join(work, "published")
        os.mkdir(cls.pair)
        for name in ("beta-update.json", "tarn-beta-update.zip"):
            open(os.path.join(cls.pair, name), "w").close()
        pem = os.path.join(work, "extension.pem")
        subprocess.run([ENV["TARN_OPENSSL"], "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", pem], check=True, capture_output=True)
        der = subprocess.run([ENV["TARN_OPENSSL"], "pkey", "-in", pem, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        cls.extension_key = base64.b64encode(der).decode()
        cls.anchor = os.path.join(work, "ca.pem")
        open(cls.anchor, "w").close()
        cls.signing_key = os.path.join(work, "signing.pem")
        subprocess.run([ENV["TARN_OPENSSL"], "genpkey", "-algorithm", "ed25519", "-out", cls.signing_key], check=True)
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def configure(self, **settings):
        """The settings' lines of one configure run, and the error it stops with."""
        BuildSettings.count += 1
        build = os.path.join(self.work.name, f"build-{self.count}")
        argv = [ENV["TARN_CMAKE"], "-S", SOURCE, "-B", build, "-G", ENV["TARN_GENERATOR"],
                f"-DCMAKE_MAKE_PROGRAM={ENV['TARN_MAKE_PROGRAM']}", f"-DCMAKE_C_COMPILER={ENV['TARN_C_COMPILER']}",
                f"-DCMAKE_CXX_COMPILER={ENV['TARN_CXX_COMPILER']}", f"-DTARN_OPENSSL={ENV['TARN_OPENSSL']}",
                "-DBUILD_TESTING=OFF", "-DTARN_BUILD_SETUP_APP=OFF"]
        argv += [f"-D{name}={value}" for name, value in settings.items()]
        done = subprocess.run(argv, capture_output=True, text=True)
        output = done.stdout + done.stderr
        build_line = next((line for line in done.stdout.splitlines() if line.startswith("-- Tarn build: ")), None)
        error = None
        if "Build setting: " in output:
            # "CMake Error at ... (message):\n  Build setting: <text>\nCall Stack ...", the text wrapped.
            text = output.split("Build setting: ", 1)[1].split("\n\n", 1)[0].split("Call Stack", 1)[0]
            error = " ".join(text.split())
        return build_line, error

    def published(self, **settings):
        """A tester's settings: the published pair, its release key, the real extension key."""
        return dict({"TARN_BUILTIN_RELEASE": self.pair, "TARN_RELEASE_KEY": "A" * 43 + "=",
                     "TARN_EXTENSION_KEY": self.extension_key}, **settings)

    def test_a_published_release_with_nothing_else_is_a_testers_build_whatever_the_build_type(self):
        hosts = ("beta.tarnworks.com", "updates.example.org:8443", "172.32.0.1", "8.8.8.8", "tarn-local.example")
        for build_type, host in zip(BUILD_TYPES, hosts):
            with self.subTest(build_type=build_type, host=host):
                line, error = self.configure(**self.published(CMAKE_BUILD_TYPE=build_type, TARN_UPDATE_HOST=host))
                self.assertIsNone(error)
                self.assertTrue(line and line.startswith(SHIPPING), line)

    def test_a_published_release_refuses_every_development_value_whatever_the_build_type(self):
        cases = {
            "a test trust anchor": ({"TARN_TEST_CA_FILE": self.anchor}, "TARN_TEST_CA_FILE (a test trust anchor)"),
            "a signing key": ({"TARN_SIGNING_KEY": self.signing_key},
                              "TARN_SIGNING_KEY (a signing key at build time)"),
            "the development extension key": ({"TARN_EXTENSION_KEY": ""},
                                              "TARN_EXTENSION_KEY (the development extension key)"),
        }
        for host in ("localhost:18543", "LocalHost", "updates.localhost", "tarn.local", "tarn.internal",
                     "tarn.home.arpa", "127.0.0.1", "127.8.9.10:443", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                     "192.168.1.20", "169.254.1.1", "100.64.0.1", "0.0.0.0"):
            cases[host] = ({"TARN_UPDATE_HOST": host}, f"TARN_UPDATE_HOST {host} (a loopback or private host)")
        # The test anchor under every build type; the others each under one.
        runs = [("a test trust anchor", build_type) for build_type in BUILD_TYPES]
        runs += [(name, BUILD_TYPES[i % len(BUILD_TYPES)]) for i, name in enumerate(cases)]
        for name, build_type in runs:
            settings, named = cases[name]
            with self.subTest(build_type=build_type, case=name):
                given = self.published(CMAKE_BUILD_TYPE=build_type, **settings)
                if settings.get("TARN_EXTENSION_KEY") == "":
                    del given["TARN_EXTENSION_KEY"]
                line, error = self.configure(**given)
                self.assertEqual(error, REFUSED + named)
                self.assertIsNone(line)
        # Several are named together.
        line, error = self.configure(**self.published(TARN_TEST_CA_FILE=self.anchor, TARN_UPDATE_HOST="localhost"))
        self.assertEqual(error, REFUSED + "TARN_TEST_CA_FILE (a test trust anchor), "
                                          "TARN_UPDATE_HOST localhost (a loopback or private host)")

    def test_an_address_is_written_so_that_its_machine_can_be_told(self):
        for host in ("127.1", "0x7f.0.0.1", "2130706433", "127.000.0.1", "256.1.1.1", "1.2.3.4.5"):
            with self.subTest(host=host):
                _, error = self.configure(TARN_UPDATE_HOST=host)
                self.assertEqual(error, f"TARN_UPDATE_HOST must write an address as four numbers 0..255, got '{host}'")

    def test_without_a_published_release_every_build_is_a_development_build(self):
        cases = ({}, {"TARN_TEST_CA_FILE": self.anchor}, {"TARN_UPDATE_HOST": "localhost:18443"},
                 {"TARN_EXTENSION_KEY": self.extension_key}, {"TARN_SIGNING_KEY": self.signing_key})
        for build_type, settings in zip(BUILD_TYPES, cases):
            with self.subTest(build_type=build_type, settings=settings):
                line, error = self.configure(CMAKE_BUILD_TYPE=build_type, **settings)
                self.assertIsNone(error)
                self.assertTrue(line and line.startswith(DEVELOPMENT), line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
