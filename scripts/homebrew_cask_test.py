#!/usr/bin/env python3
"""The Homebrew cask that scripts/homebrew-cask.sh prints, read by Ruby as brew
reads it (a stand-in for the cask DSL records each stanza), and its zap
command run against a home folder of its own. What only brew itself checks
(brew style, brew audit --cask, the install into ~/Applications) needs a Mac.

    python3 scripts/homebrew_cask_test.py"""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE / "homebrew-cask.sh"
RELEASES = "https://github.com/tarnworks/beta/releases/download"

# Records the stanzas in order; `version` without an argument answers the
# version, as the url's #{version} asks it.
DSL = r"""
require "json"
class Stanzas
  attr_reader :calls
  def initialize = @calls = []
  def version(value = nil)
    return @version if value.nil?
    @version = value
    @calls << ["version", [value], {}]
  end
  def method_missing(name, *args, **options) = @calls << [name.to_s, args, options]
  def respond_to_missing?(*) = true
end
def cask(token, &block)
  stanzas = Stanzas.new
  stanzas.instance_eval(&block)
  puts JSON.generate({ "token" => token, "calls" => stanzas.calls })
end
load ARGV[0]
"""

# Homebrew's Cask Cookbook, "Stanza order", for the stanzas a cask of an app uses.
ORDER = ["version", "sha256", "url", "name", "desc", "homepage", "depends_on", "app", "zap"]


def make_cask(folder, version="1.0.1", releases=RELEASES, zip_name=None):
    zip_path = folder / (zip_name or f"Tarn-Preview-Setup-{version}.zip")
    zip_path.write_bytes(b"PK zip of " + version.encode())
    return subprocess.run(["bash", str(SCRIPT), version, releases, str(zip_path)], capture_output=True, text=True)


def read_cask(folder, text):
    cask = folder / "tarn-preview-setup.rb"
    cask.write_text(text)
    (folder / "dsl.rb").write_text(DSL)
    syntax = subprocess.run(["ruby", "-c", str(cask)], capture_output=True, text=True)
    if syntax.returncode != 0:
        raise AssertionError(syntax.stderr)
    read = subprocess.run(["ruby", str(folder / "dsl.rb"), str(cask)], capture_output=True, text=True, check=True)
    document = json.loads(read.stdout)
    return document["token"], [(name, args, options) for name, args, options in document["calls"]]


def stanza(calls, name):
    found = [(args, options) for called, args, options in calls if called == name]
    assert len(found) == 1, (name, found)
    return found[0]


class HomebrewCaskTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("ruby") is None:
            self.fail("no ruby to read the cask with (bash scripts/install-deps.sh --tests installs it)")
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def cask(self, version="1.0.1"):
        made = make_cask(self.folder, version)
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout

    def test_stanzas_in_the_cookbooks_order(self):
        token, calls = read_cask(self.folder, self.cask())
        self.assertEqual(token, "tarn-preview-setup")  # the published file's name
        self.assertEqual([name for name, _, _ in calls], ORDER)
        digest = stanza(calls, "sha256")[0][0]
        self.assertRegex(digest, r"^[0-9a-f]{64}$")
        self.assertEqual(stanza(calls, "depends_on")[1], {"macos": ">= :ventura"})

    def test_lines_fit_brew_style(self):
        # Homebrew's Library/.rubocop.yml: Layout/LineLength, Max 118, url lines
        # excepted; no trailing blanks, two-space indents.
        for line in self.cask().splitlines():
            with self.subTest(line):
                self.assertTrue(len(line) <= 118 or line.lstrip().startswith("url "), len(line))
                self.assertEqual(line, line.rstrip())
                self.assertEqual((len(line) - len(line.lstrip())) % 2, 0)

    def test_url_follows_the_version(self):
        text = self.cask()
        for version in ["1.0.1", "2.3"]:
            with self.subTest(version):
                _, calls = read_cask(self.folder, text.replace('version "1.0.1"', f'version "{version}"'))
                args, options = stanza(calls, "url")
                self.assertEqual(args, [f"{RELEASES}/v{version}/Tarn-Preview-Setup-{version}.zip"])
                self.assertTrue(args[0].removeprefix("https://").startswith(options["verified"]), options)

    def test_one_copy_in_the_folder_the_app_runs_from(self):
        _, calls = read_cask(self.folder, self.cask())
        self.assertEqual(stanza(calls, "app"), (["Tarn Preview Setup.app"],
                                                {"target": "~/Applications/Tarn Preview Setup.app"}))

    def test_zap_runs_the_installed_updaters_uninstall(self):
        _, calls = read_cask(self.folder, self.cask())
        script = stanza(calls, "zap")[1]["script"]
        home = self.folder / "home"
        root = home / "Library/Application Support/Tarn Beta"
        environment = {**os.environ, "HOME": str(home)}
        run = [script["executable"], *script["args"]]
        home.mkdir()
        # Never installed: nothing to remove, and nothing fails.
        self.assertEqual(subprocess.run(run, env=environment).returncode, 0)
        root.mkdir(parents=True)
        updater = root / "tarn-updater"
        updater.write_text('#!/bin/sh\necho "$@" >"$HOME/called"\nexit 3\n')
        updater.chmod(0o700)
        self.assertEqual(subprocess.run(run, env=environment).returncode, 3)  # its failure is brew's
        self.assertEqual((home / "called").read_text(), "--uninstall\n")

    def test_refusals(self):
        cases = [
            ("another zip's name", dict(zip_name="Tarn-Preview-Setup.zip"), "no file named Tarn-Preview-Setup-1.0.1.zip"),
            ("a plain http address", dict(releases="http://github.com/a/b/releases/download"), "not an https address"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                made = make_cask(self.folder, **arguments)
                self.assertNotEqual(made.returncode, 0)
                self.assertIn(message, made.stderr)


if __name__ == "__main__":
    unittest.main()
