#!/usr/bin/env python3
"""The workflow checker's rules, each against small jobs that keep or break it.

    python3 scripts/check_workflows_test.py"""
import os
import tempfile
import textwrap
import unittest

import check_workflows

LABELS = {"ubuntu-latest", "macos-15"}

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
    text = f"on: {on}\njobs:\n  job:\n" + textwrap.indent(textwrap.dedent(job), "    ")
    with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
        f.write(text)
    try:
        return check_workflows.check(f.name, LABELS)
    finally:
        os.unlink(f.name)


class CheckWorkflowsTest(unittest.TestCase):
    def test_cases(self):
        for name, on, job, expected in [(name, "push", job, expected) for name, job, expected in CASES] + WORKFLOW_CASES:
            with self.subTest(name):
                faults = faults_of(job, on)
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(expected, faults[0])


if __name__ == "__main__":
    unittest.main()
