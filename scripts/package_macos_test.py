#!/usr/bin/env python3
"""scripts/package-macos.sh's signing and notarization steps, with stand-ins
for Apple's tools on PATH that record how they were called and answer as
told: codesign, ditto, spctl, plutil (reading JSON) and xcrun's notarytool
and stapler.

    python3 scripts/package_macos_test.py"""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
UPDATER_ID = "com.tarnworks.preview-setup.tarn-updater"
SUBMISSION = "2efe2717-52ef-43a5-96dc-0797e4ca1041"

STAND_INS = {
    "codesign": 'echo "codesign $*" >>"$CALLS"',
    "spctl": 'echo "spctl $*" >>"$CALLS"',
    "ditto": 'echo "ditto $*" >>"$CALLS"; for last; do :; done; echo zip >"$last"',
    # plutil -extract <key> raw -o - <file>
    "plutil": 'exec python3 -c "import json, sys; print(json.load(open(sys.argv[2]))[sys.argv[1]])" "$2" "$6" 2>/dev/null',
    "xcrun": r'''echo "xcrun $*" >>"$CALLS"
case "$1 $2" in
  "notarytool submit") printf '%s' "$SUBMIT_OUTPUT"; exit "$SUBMIT_STATUS" ;;
  "notarytool log") echo "the notary's log of $3" ;;
esac''',
}


class PackageMacos(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="tarn-package-"))
        self.addCleanup(shutil.rmtree, self.work)
        bin_dir = self.work / "bin"
        bin_dir.mkdir()
        for name, body in STAND_INS.items():
            (bin_dir / name).write_text("#!/bin/bash\n" + body + "\n")
            (bin_dir / name).chmod(0o755)
        self.app = self.work / "build/setup-app/Tarn Preview Setup.app"
        (self.app / "Contents/MacOS").mkdir(parents=True)
        (self.work / "build/CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\n")
        self.env = {"PATH": f"{bin_dir}:{os.environ['PATH']}", "CALLS": str(self.work / "calls"),
                    "SUBMIT_STATUS": "0", "SUBMIT_OUTPUT": ""}

    def package(self, **env):
        run = subprocess.run(["bash", str(HERE / "package-macos.sh"), str(self.work / "build"),
                              str(self.work / "out.zip")], capture_output=True, text=True, env={**self.env, **env})
        calls = (self.work / "calls").read_text().splitlines() if (self.work / "calls").exists() else []
        return run.returncode, run.stderr, calls

    def test_signs_ad_hoc_without_an_identity(self):
        status, errors, calls = self.package()
        self.assertEqual(status, 0, errors)
        self.assertEqual(calls[:2], [
            f"codesign --force --timestamp=none --options runtime --sign - --identifier {UPDATER_ID} "
            f"{self.app}/Contents/MacOS/tarn-updater",
            f"codesign --force --timestamp=none --options runtime --sign - {self.app}"])
        self.assertTrue((self.work / "out.zip").exists())

    def test_notarization(self):
        notary = dict(TARN_SIGN_IDENTITY="ABCDEF", TARN_NOTARY_KEY="-----key-----", TARN_NOTARY_KEY_ID="KEYID",
                      TARN_NOTARY_ISSUER="ISSUER")
        answer = lambda status, id=SUBMISSION: json.dumps({"id": id, "status": status})
        # (name, notarytool's output, its exit status, the script's status,
        #  the submission whose log is printed or None)
        cases = [
            ("accepted", answer("Accepted"), "0", 0, None),
            ("invalid", answer("Invalid"), "1", 1, SUBMISSION),
            ("rejected with a zero exit", answer("Rejected"), "0", 1, SUBMISSION),
            ("no answer at all", "", "69", 1, None),
            ("an id that is no submission's", answer("Invalid", id="$(touch pwned)"), "1", 1, None),
        ]
        for name, output, exited, expected, logged in cases:
            with self.subTest(name):
                (self.work / "calls").unlink(missing_ok=True)
                status, errors, calls = self.package(**notary, SUBMIT_OUTPUT=output, SUBMIT_STATUS=exited)
                self.assertEqual(status, expected, errors)
                self.assertIn(f"codesign --force --timestamp --options runtime --sign ABCDEF {self.app}", calls)
                logs = [call for call in calls if call.startswith("xcrun notarytool log")]
                if logged is None:
                    self.assertEqual(logs, [])
                else:
                    self.assertEqual(len(logs), 1, calls)
                    self.assertTrue(logs[0].startswith(f"xcrun notarytool log {logged} --key "), logs[0])
                    self.assertTrue(logs[0].endswith(" --key-id KEYID --issuer ISSUER"), logs[0])
                    self.assertIn(f"the notary's log of {logged}", errors)
                stapled = any(call.startswith("xcrun stapler staple") for call in calls)
                self.assertEqual(stapled, expected == 0, "staples only an accepted app")
                self.assertNotIn("-----key-----", " ".join(calls), "the key never reaches a command line")


if __name__ == "__main__":
    unittest.main()
