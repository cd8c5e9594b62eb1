#!/usr/bin/env python3
"""The workflow checker's rules, each against small jobs that keep or break it.

    python3 scripts/check_workflows_test.py"""
import os
import pathlib
import shutil
import tempfile
import textwrap
import unittest

import check_workflows

LABELS = {"ubuntu-latest", "macos-15", "macos-26", "macos-26-intel"}

CONTAINER = """
runs-on: ubuntu-latest
container: debian:bookworm
steps:
  - run: apt-get update && apt-get install -y git
  - uses: actions/checkout@v5
"""

MAC = """
runs-on: macos-15
steps:
  - uses: actions/checkout@v5
"""

SIGNED = """
runs-on: macos-15
env:
  SIGNED: ${{ secrets.P12 != '' && secrets.KEY != '' }}
steps:
  - name: sign
    if: env.SIGNED == 'true'
    env:
      P12: ${{ secrets.P12 }}
    run: sign
  - name: ad hoc
    if: env.SIGNED != 'true'
    run: echo "signed ad hoc" >> "$GITHUB_STEP_SUMMARY"
"""

# (name, job text, the fault expected or None)
CASES = [
    ("workspace marked safe after the checkout",
     CONTAINER + '  - run: git config --global --add safe.directory "$GITHUB_WORKSPACE"\n  - run: bash .ci/run\n', None),
    ("workspace marked safe, as an expression",
     CONTAINER + "  - run: git config --global --add safe.directory ${{ github.workspace }}\n", None),
    ("workspace never marked safe", CONTAINER + "  - run: bash .ci/run\n", "does not mark the workspace safe"),
    ("workspace marked safe only after git ran",
     CONTAINER + '  - run: git ls-files\n  - run: git config --global --add safe.directory "$GITHUB_WORKSPACE"\n',
     "does not mark the workspace safe"),
    ("another folder marked safe", CONTAINER + "  - run: git config --global --add safe.directory /tmp\n",
     "does not mark the workspace safe"),
    ("configure with the SDK", MAC + "  - run: |\n      cmake --preset dev \\\n        -DCMAKE_OSX_SYSROOT=macosx\n", None),
    ("configure without the SDK, over two lines", MAC + "  - run: |\n      cmake --preset dev \\\n        -DX=1\n",
     "cmake configures without -DCMAKE_OSX_SYSROOT"),
    ("configure with an empty SDK", MAC + "  - run: cmake -S . -B build -DCMAKE_OSX_SYSROOT=\n",
     "cmake configures without -DCMAKE_OSX_SYSROOT"),
    ("configure after another command", MAC + "  - run: mkdir -p b && cmake -S . -B b\n",
     "cmake configures without -DCMAKE_OSX_SYSROOT"),
    ("cmake that is installed, builds or runs a tool", MAC
     + "  - run: |\n      brew install cmake ninja\n      cmake --build --preset dev\n      cmake -E echo hi\n", None),
    ("configure on Linux needs no SDK", "runs-on: ubuntu-latest\nsteps:\n  - run: cmake --preset dev\n", None),
    ("signing under the guard, ad hoc said in the summary", SIGNED, None),
    ("a step reads a secret without the guard", SIGNED.replace("    if: env.SIGNED == 'true'\n", ""),
     "step 'sign' reads secrets without an if: on them"),
    ("a step reads a secret under the opposite test", SIGNED.replace("env.SIGNED == 'true'", "env.SIGNED != 'true'"),
     "step 'sign' reads secrets without an if: on them"),
    ("nothing says when the secrets are missing", SIGNED.replace('echo "signed ad hoc" >> "$GITHUB_STEP_SUMMARY"', "true"),
     "no step without the secrets says so in the job summary"),
    ("the job's variable holds a secret itself", SIGNED.replace("secrets.KEY != ''", "secrets.KEY"),
     "variable SIGNED holds a secret, not only a test of one"),
    ("the workflow's own token needs no guard",
     "runs-on: ubuntu-latest\nsteps:\n  - env:\n      TOKEN: ${{ secrets.GITHUB_TOKEN }}\n    run: gh release list\n",
     None),
    ("a step that only tests whether secrets are set",
     "runs-on: ubuntu-latest\nsteps:\n  - env:\n      HAS_KEY: ${{ secrets.KEY != '' }}\n    run: test \"$HAS_KEY\" = true\n",
     None),
]

PIPED = "runs-on: ubuntu-latest\nsteps:\n  - name: piped\n    run: |\n      { make; } | tee -a \"$GITHUB_STEP_SUMMARY\"\n"
NO_PIPEFAIL = "step 'piped': a pipeline without pipefail"
# (name, job text, the fault expected or None)
PIPE_CASES = [
    ("a pipe under GitHub's default shell", PIPED, NO_PIPEFAIL),
    ("a pipe under shell: bash", PIPED.replace("    run: |", "    shell: bash\n    run: |"), None),
    ("a pipe under the job's default shell", "defaults:\n  run:\n    shell: bash\n" + PIPED, None),
    ("a pipe under sh", PIPED.replace("    run: |", "    shell: sh\n    run: |"), NO_PIPEFAIL),
    ("a pipe that sets pipefail itself", PIPED.replace("      {", "      set -euo pipefail\n      {"), None),
    ("a pipe in a command substitution", PIPED.replace("{ make; } | tee -a \"$GITHUB_STEP_SUMMARY\"",
                                                       "id=$(security find-identity | awk '{ print $2 }')"),
     NO_PIPEFAIL),
    ("only || and quoted or commented bars", PIPED.replace(
        "{ make; } | tee -a \"$GITHUB_STEP_SUMMARY\"",
        "ctest -LE 'browser|desktop' || grep \"a|b\" x # a | b\n      test x \\| y"), None),
]


# A build on both architectures with the Mac-only runs after its unit tests,
# and the one zip of the universal app.
MAC_WORKFLOW = """
build:
  strategy:
    matrix:
      include:
        - runner: macos-26
        - runner: macos-26-intel
  runs-on: ${{ matrix.runner }}
  steps:
    - name: unit
      run: ctest --preset dev -LE 'browser|desktop'
    - name: chromium
      run: echo "TARN_CHROMIUM=$(node -e 'path()')" >> "$GITHUB_ENV"
    - name: browser
      run: ctest --preset dev -L browser
    - name: app
      run: ctest --preset dev -L desktop
    - name: bench
      shell: bash
      run: |
        {
          cmake --build --preset bench --target bench_status_startup
          cmake --build --preset bench --target bench_install
        } | tee -a "$GITHUB_STEP_SUMMARY"
    - name: screenshots
      uses: actions/upload-artifact@v6
      if: always()
      with:
        path: build/dev/tests/app/screenshots
universal:
  needs: build
  runs-on: macos-26
  steps:
    - name: join
      run: bash scripts/join-macos-app.sh arm64.app x86_64.app build/universal/setup-app/app
    - name: keychain
      run: |
        security create-keychain -p x k
        security import id.p12 -k k -f pkcs12
        for certificate in DeveloperIDG2CA.cer DeveloperIDCA.cer; do security import "$certificate" -k k; done
    - name: package
      run: bash scripts/package-macos.sh build/universal zip
    - name: remove keychain
      if: always() && env.TARN_KEYCHAIN != ''
      run: security delete-keychain k
    - name: zip
      uses: actions/upload-artifact@v6
"""

# The universal job of a workflow that publishes releases.
RELEASE_WORKFLOW = MAC_WORKFLOW.replace("universal:\n  needs: build\n  runs-on: macos-26\n", """universal:
  needs: build
  runs-on: macos-26
  env:
    SIGNED: ${{ secrets.P12 != '' }}
""").replace("    - name: package\n", "    - name: package\n      if: env.SIGNED == 'true'\n") + """
publish:
  needs: universal
  if: startsWith(github.ref, 'refs/tags/v')
  runs-on: ubuntu-latest
  steps:
    - run: gh release create "$GITHUB_REF_NAME" --verify-tag dist/*
"""
NOT_NOTARIZED = "step 'package' packages a Mac zip for a release without the signing secrets"

APP_STEP = "    - name: app\n      run: ctest --preset dev -L desktop\n"

# (name, workflow's jobs, a fault expected or None)
MAC_CASES = [
    ("the Mac-only runs after the tests, one universal zip", MAC_WORKFLOW, None),
    ("no browser tests", MAC_WORKFLOW.replace("ctest --preset dev -L browser", "true"),
     "job build: no browser tests after the unit tests"),
    ("the app run before the unit tests", MAC_WORKFLOW.replace(APP_STEP, "").replace(
        "    - name: unit\n", APP_STEP + "    - name: unit\n"), "job build: no setup app run after the unit tests"),
    ("the app run may fail unseen", MAC_WORKFLOW.replace("run: ctest --preset dev -L desktop",
                                                          "continue-on-error: true\n      run: ctest --preset dev -L desktop"),
     "job build: the setup app run may be skipped or fail unseen"),
    ("a bench skipped", MAC_WORKFLOW.replace("    - name: bench\n", "    - name: bench\n      if: false\n"),
     "job build: the status start-up bench may be skipped or fail unseen"),
    ("the figures not in the summary", MAC_WORKFLOW.replace(' | tee -a "$GITHUB_STEP_SUMMARY"', ""),
     "job build: the status start-up bench leaves its figures out of the job summary"),
    ("the browser tests with the system's Chromium", MAC_WORKFLOW.replace("TARN_CHROMIUM=", "CHROME="),
     "job build: the browser tests get no Chromium of their own (TARN_CHROMIUM)"),
    ("screenshots only of passing runs", MAC_WORKFLOW.replace("      if: always()\n      with:", "      with:"),
     "job build: keeps no screenshots when a test fails"),
    ("the zip of one build's bundle", MAC_WORKFLOW.replace("bash scripts/join-macos-app.sh", "cp -R"),
     "job universal: packages a bundle that is not the universal one"),
    ("builds of one architecture", MAC_WORKFLOW.replace("        - runner: macos-26-intel\n", ""),
     "job universal: needs no builds of both an Intel and an Apple silicon runner"),
    ("the zip not uploaded", MAC_WORKFLOW.replace("    - name: zip\n      uses: actions/upload-artifact@v6\n", ""),
     "job universal: uploads no zip after packaging"),
    ("a certificate without Apple's intermediates",
     MAC_WORKFLOW.replace('for certificate in DeveloperIDG2CA.cer DeveloperIDCA.cer; do security import "$certificate" -k k; done',
                          "true"), "imports a Developer ID certificate without Apple's intermediates"),
    ("a release's zip packaged only under the signing guard", RELEASE_WORKFLOW, None),
    ("a release's zip packaged without the secrets", RELEASE_WORKFLOW.replace("      if: env.SIGNED == 'true'\n", ""),
     NOT_NOTARIZED),
    ("a keychain left when a step failed", MAC_WORKFLOW.replace("if: always() && env.TARN_KEYCHAIN != ''",
                                                              "if: env.TARN_KEYCHAIN != ''"),
     "step 'keychain': no later step removes its keychain whatever happened"),
]


PUBLISH = """
runs-on: ubuntu-latest
permissions:
  contents: write
steps:
  - run: gh release create "$GITHUB_REF_NAME" --verify-tag build/*.deb
"""

# (name, the workflow's triggers, job text, the fault expected or None)
WORKFLOW_CASES = [

    ("the release key's public half from a variable", "push",
     'runs-on: ubuntu-latest\nsteps:\n  - run: cmake --preset release -DTARN_RELEASE_KEY="${{ vars.TARN_RELEASE_KEY }}"\n',
     None),
    ("a secret named like the release key", "push",
     SIGNED.replace("secrets.P12 }}", "secrets.TARN_RELEASE_PRIVATE_KEY }}"),
     "reads the secret TARN_RELEASE_PRIVATE_KEY; the key that signs releases stays offline"),
    ("a release packed and signed in CI", "push",
     "runs-on: ubuntu-latest\nsteps:\n  - name: pack\n    run: build/release/tools/release/tarn-release pack e out"
     " --signing-key k.pem\n", "job job signs a release (tarn-release pack)"),
    ("a build that signs its own release", "push",
     "runs-on: ubuntu-latest\nsteps:\n  - name: build\n    env:\n      TARN_SIGNING_KEY: key.pem\n"
     "    run: bash scripts/package-linux.sh\n", "job job signs a release (TARN_SIGNING_KEY)"),
    ("a release published from version tags", "\n  push:\n    tags: ['v*']", PUBLISH, None),
    ("a release published from any push", "push", PUBLISH, "job job publishes a release but runs on more than version tags"),
    ("a release published from branches and tags", "\n  push:\n    branches: [main]\n    tags: ['v*']", PUBLISH,
     "publishes a release but runs on more than version tags"),
    ("a release published by hand, from tags only", "\n  push:\n    tags: ['v*']\n  workflow_dispatch:",
     PUBLISH.replace("runs-on:", "if: startsWith(github.ref, 'refs/tags/v')\nruns-on:"), None),
]


def faults_of(job, on="push"):
    return faults_of_jobs("job:\n" + textwrap.indent(textwrap.dedent(job), "  "), on)


def faults_of_jobs(jobs, on="push"):
    text = f"on: {on}\njobs:\n" + textwrap.indent(textwrap.dedent(jobs), "  ")
    with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
        f.write(text)
    try:
        return check_workflows.check(f.name, LABELS)
    finally:
        os.unlink(f.name)


class CheckWorkflowsTest(unittest.TestCase):
    def test_cases(self):
        cases = [(name, "push", job, expected) for name, job, expected in CASES + PIPE_CASES] + WORKFLOW_CASES
        for name, on, job, expected in cases:
            with self.subTest(name):
                faults = faults_of(job, on)
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(expected, faults[0])

    def test_mac_cases(self):
        for name, jobs, expected in MAC_CASES:
            with self.subTest(name):
                faults = faults_of_jobs(jobs)
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertTrue(any(expected in fault for fault in faults), faults)


# A script run in a Debian container, and the packages of its commands.
PACKAGE_SCRIPT = """#!/usr/bin/env bash
set -euo pipefail
build() { cmake --build b; }
for name in a b; do
  build && strip "b/$name"  # then lintian
done
version=$(sed -n 's/x/y/p' cache)
cat <<EOF
Depends: libzip4
EOF
lintian --fail-on error "$(ls b/*.deb)"
"""
PACKAGES = {"cmake": "cmake", "strip": "binutils", "sed": "sed", "lintian": "lintian", "ls": "coreutils",
            "cat": "coreutils"}
IMAGE = {"sed", "coreutils"}
DEBIAN_JOB = """
runs-on: ubuntu-latest
container: debian:bookworm
steps:
  - run: apt-get update && apt-get install -y git cmake binutils
  - uses: actions/checkout@v5
  - run: bash scripts/package.sh
"""
LINTIAN_MISSING = "job deb: scripts/package.sh calls lintian (package lintian), which no step before it installs"


class InstallStepTest(unittest.TestCase):
    def setUp(self):
        self.repository = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.repository)
        (self.repository / "scripts").mkdir()
        (self.repository / "scripts/package.sh").write_text(PACKAGE_SCRIPT)

    def faults(self, job, packages=PACKAGES):
        document = check_workflows.yaml.safe_load(textwrap.dedent(job))
        return check_workflows.install_faults("deb", document, self.repository, package_of=packages.get,
                                              base=lambda: IMAGE)

    def test_commands_of_a_script(self):
        # Not the loop's variable, the function, builtins, words of comments
        # or of the here-document; what runs inside $(...) counts.
        self.assertEqual(check_workflows.called_commands(PACKAGE_SCRIPT),
                         {"cmake", "strip", "sed", "lintian", "ls", "cat"})

    def test_install_steps(self):
        cases = [
            ("lintian not installed", DEBIAN_JOB, [LINTIAN_MISSING]),
            ("all installed before", DEBIAN_JOB.replace("cmake binutils", "cmake binutils lintian"), []),
            ("installed only after the script", DEBIAN_JOB + "  - run: apt-get install -y lintian\n", [LINTIAN_MISSING]),
            ("installed in the script's own step, first",
             DEBIAN_JOB.replace("bash scripts/package.sh", "apt-get install -y lintian && bash scripts/package.sh"), []),
            ("not in a Debian container", DEBIAN_JOB.replace("container: debian:bookworm\n", ""), []),
        ]
        for name, job, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults(job), expected)

    def test_a_command_no_package_provides(self):
        packages = {key: value for key, value in PACKAGES.items() if key != "strip"}
        self.assertEqual(self.faults(DEBIAN_JOB.replace("cmake binutils", "cmake binutils lintian"), packages),
                         ["job deb: scripts/package.sh calls strip, which no package of this machine provides"])

    def test_install_deps_modes_name_their_packages(self):
        # The release's deb job: its install step brings what package-linux.sh runs.
        repository = pathlib.Path(check_workflows.__file__).resolve().parent.parent
        named = check_workflows.named_packages("bash scripts/install-deps.sh --package", repository)
        self.assertTrue({"cmake", "librsvg2-bin", "lintian", "desktop-file-utils", "appstream"} <= named, named)
        self.assertFalse({"lintian", "libgtk-3-dev"} & check_workflows.named_packages(
            "bash scripts/install-deps.sh", repository))


if __name__ == "__main__":
    unittest.main()
