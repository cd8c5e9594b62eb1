#!/usr/bin/env python3
"""scripts/join-macos-app.sh against bundles of small Mach-O programs that
zig links for each architecture, with LLVM's lipo and otool in place of
Apple's.

    ZIG=<zig> LIPO=<llvm-lipo> OTOOL=<llvm-otool> python3 scripts/join_macos_app_test.py"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
JOIN = HERE / "join-macos-app.sh"
ZIG = os.environ["ZIG"]
LIPO = os.environ.get("LIPO", "llvm-lipo-19")
PROGRAMS = ("Tarn Preview Setup", "tarn-updater")
PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key>
  <string>Tarn Preview Setup</string>
  <key>LSMinimumSystemVersion</key>
  <string>13.0</string>
</dict>
</plist>
"""
# A library that no Mac has: a stub under an install name outside the system.
EXTRA_TBD = """--- !tapi-tbd
tbd-version: 4
targets: [ arm64-macos, x86_64-macos ]
install-name: '/usr/local/lib/libextra.dylib'
exports:
  - targets: [ arm64-macos, x86_64-macos ]
    symbols: [ _extra ]
...
"""


def link(work, name, target, extra=False):
    source = work / "main.c"
    if extra:
        source.write_text("int extra(void);\nint main(void) { return extra(); }\n")
    else:
        source.write_text("int main(void) { return 0; }\n")
    output = work / name
    subprocess.run([ZIG, "cc", "-target", target, str(source), "-o", str(output)]
                   + (["-L", str(work), "-lextra"] if extra else []), check=True)
    return output


def bundle(root, programs, files):
    contents = root / "Contents"
    (contents / "MacOS").mkdir(parents=True)
    (contents / "Info.plist").write_text(PLIST)
    for name in PROGRAMS:
        shutil.copy(programs[name], contents / "MacOS" / name)
    for path, data in files.items():
        (contents / path).parent.mkdir(parents=True, exist_ok=True)
        (contents / path).write_bytes(data)
    (contents / "_CodeSignature").mkdir()
    (contents / "_CodeSignature" / "CodeResources").write_text(str(root))
    return root


class JoinMacosApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="tarn-join-"))
        (cls.work / "libextra.tbd").write_text(EXTRA_TBD)
        cls.arm = link(cls.work, "arm", "aarch64-macos.13.0")
        cls.intel = link(cls.work, "intel", "x86_64-macos.13.0")
        cls.intel_later = link(cls.work, "intel-14", "x86_64-macos.14.0")
        cls.arm_extra = link(cls.work, "arm-extra", "aarch64-macos.13.0", extra=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def join(self, name, arm=None, intel=None, arm_files=None, intel_files=None):
        """Joins bundles of the given programs and files: the script's status,
        its error output and the joined bundle."""
        files = {"Resources/ui/index.html": b"<p>page</p>", "Resources/AppIcon.icns": b"icon"}
        root = self.work / name
        shutil.rmtree(root, ignore_errors=True)
        first = bundle(root / "arm64.app", arm or {n: self.arm for n in PROGRAMS}, {**files, **(arm_files or {})})
        second = bundle(root / "x86_64.app", intel or {n: self.intel for n in PROGRAMS},
                        {**files, **(intel_files or {})})
        out = root / "out" / "Tarn Preview Setup.app"
        run = subprocess.run(["bash", str(JOIN), str(first), str(second), str(out)], capture_output=True, text=True,
                             env=dict(os.environ, LIPO=LIPO, OTOOL=os.environ.get("OTOOL", "llvm-otool-19")))
        return run.returncode, run.stderr, out

    def test_both_builds_join_into_one_bundle_of_both_slices(self):
        status, errors, out = self.join("good", arm_files={"Resources/ui/mark.png": b"arm"},
                                        intel_files={"Resources/ui/mark.png": b"intel"})
        self.assertEqual(status, 0, errors)
        for name in PROGRAMS:
            archs = subprocess.run([LIPO, "-archs", out / "Contents/MacOS" / name], capture_output=True, text=True)
            self.assertEqual(sorted(archs.stdout.split()), ["arm64", "x86_64"], name)
        self.assertEqual((out / "Contents/Resources/ui/index.html").read_bytes(), b"<p>page</p>")
        self.assertEqual((out / "Contents/Resources/ui/mark.png").read_bytes(), b"arm", "pictures from the arm64 build")
        self.assertFalse((out / "Contents/_CodeSignature").exists(), "the old seal is gone, signing makes it anew")

    def test_refuses_bundles_that_differ_or_programs_a_mac_would_not_run(self):
        cases = [
            ("the builds swapped", dict(arm={n: self.intel for n in PROGRAMS}, intel={n: self.arm for n in PROGRAMS}),
             "the arm64 build's holds 'x86_64', the x86_64 build's 'arm64'"),
            ("a page file differs", dict(intel_files={"Resources/ui/index.html": b"<p>other</p>"}),
             "Contents/Resources/ui/index.html differs between the two builds"),
            ("a file only one build has", dict(intel_files={"Resources/ui/extra.js": b""}),
             "the two bundles hold different files"),
            ("a slice for a later macOS", dict(intel={"Tarn Preview Setup": self.intel, "tarn-updater": self.intel_later}),
             "tarn-updater (x86_64): its minimum macOS is '14.0', the bundle's 13.0"),
            ("a slice linking outside the system",
             dict(arm={"Tarn Preview Setup": self.arm_extra, "tarn-updater": self.arm}),
             "Tarn Preview Setup (arm64): links /usr/local/lib/libextra.dylib, which not every Mac has"),
        ]
        for name, bundles, expected in cases:
            with self.subTest(name):
                status, errors, out = self.join(name.replace(" ", "-"), **bundles)
                self.assertEqual(status, 1, errors)
                self.assertIn(expected, errors)
                self.assertFalse(out.exists(), "nothing half joined is left")


if __name__ == "__main__":
    unittest.main()
