#!/usr/bin/env python3
"""Checks what the workflow validator cannot:
- every job runs on a runner GitHub offers (the list in .github/runner-labels.txt);
- a job in a container installs git before it checks out, or the checkout
  comes without .git, and marks the workspace safe for git right after it,
  or git refuses a workspace that another user owns;
- on macOS, every CMake configure names the SDK (-DCMAKE_OSX_SYSROOT), which
  CMake 4 otherwise leaves empty;
- a step that reads a secret runs only under an if: on a job variable that
  tests the secrets (a step cannot test them itself), the job's variables
  hold no secret itself, and a step with the opposite test says in the job
  summary what runs without them;
- a job with ClusterFuzzLite's actions builds before it runs, for the same
  sanitizer and the language of .clusterfuzzlite/project.yaml, in a mode that
  the workflow's triggers fit;
- a macOS job that runs the unit tests then runs, unskippably, what only a Mac
  can show: the browser tests in a Chromium of their own (TARN_CHROMIUM), the
  setup app in the desktop session, and both benches with their figures in
  the job summary, and keeps the screenshots whatever happened;
- the Mac's zip is made once, from the universal bundle that a job joins from
  builds of both architectures (an Intel runner and an Apple silicon one), and
  uploaded; a Developer ID certificate comes with Apple's intermediates into
  a keychain that a step removes whatever happened.
- the key that signs releases never enters CI: no secret is named like it,
  and nothing signs a release (TARN_SIGNING_KEY, --signing-key, tarn-release
  keygen or pack); builds take the public key and a published release;
- a job that publishes a GitHub release runs on version tags only: the
  workflow is started by pushed tags alone, or the job tests the ref.

    python3 scripts/check_workflows.py <runner labels> <workflow>...

Prints one line per fault and exits 1 if there is any."""
import pathlib
import re
import sys

import yaml

MATRIX = re.compile(r"\$\{\{\s*matrix\.([\w-]+)\s*\}\}")
SAFE_DIRECTORY = re.compile(
    r'git config --global --add safe\.directory "?(\$GITHUB_WORKSPACE|\$\{\{\s*github\.workspace\s*\}\})"?')
SECRET = re.compile(r"\bsecrets\.(\w+)")
SECRET_TEST = re.compile(r"\bsecrets\.\w+\s*!=\s*''")
# cmake's modes that do not configure a build tree.
CMAKE_NOT_CONFIGURE = {"--build", "--install", "-E", "-P", "--version", "--help", "--open"}
INSTALLS_GIT = re.compile(r"\b(apt-get|apt|dnf|yum|microdnf)\b[^\n]*\binstall\b[^\n]*\bgit\b|\bapk\b[^\n]*\badd\b[^\n]*\bgit\b")


def read_labels(path):
    with open(path, encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")}


def runner_labels(job):
    """The labels a job may run on: its runs-on, with a matrix value expanded
    to every value the matrix gives it."""
    runs_on = job.get("runs-on")
    values = runs_on if isinstance(runs_on, list) else [runs_on]
    matrix = (job.get("strategy") or {}).get("matrix") or {}
    for value in values:
        match = MATRIX.fullmatch(str(value).strip())
        if not match:
            yield str(value)
            continue
        key = match.group(1)
        found = list(matrix.get(key) or [])
        found += [entry[key] for entry in matrix.get("include") or [] if key in entry]
        if not found:
            yield str(value)  # an expression with no value to check: refused
        yield from (str(v) for v in found)


def git_before_checkout(job):
    for step in job.get("steps") or []:
        if str(step.get("uses", "")).startswith("actions/checkout@"):
            return False
        if INSTALLS_GIT.search(str(step.get("run", ""))):
            return True
    return True  # no checkout at all


def step_label(step):
    return step.get("name") or step.get("uses") or str(step.get("run", "")).split("\n")[0]


def checkout_index(steps):
    return next((i for i, step in enumerate(steps) if str(step.get("uses", "")).startswith("actions/checkout@")), None)


def safe_after_checkout(job):
    """The first command after the checkout marks the workspace safe."""
    steps = job.get("steps") or []
    start = checkout_index(steps)
    if start is None:
        return True
    runs = [str(step["run"]) for step in steps[start + 1 :] if "run" in step]
    return bool(runs) and SAFE_DIRECTORY.search(runs[0]) is not None


def commands(script):
    """The simple commands of a shell script, as lists of words."""
    joined = re.sub(r"\\\n", " ", script)
    for command in re.split(r"&&|\|\||[;|\n]", joined):
        words = command.split()
        if words:
            yield words


def configures_without_sysroot(job):
    for step in job.get("steps") or []:
        for words in commands(str(step.get("run", ""))):
            if words[0].rsplit("/", 1)[-1] != "cmake" or (len(words) > 1 and words[1] in CMAKE_NOT_CONFIGURE):
                continue
            if not any(re.fullmatch(r"-DCMAKE_OSX_SYSROOT(:\w+)?=\S+", word) for word in words):
                yield step_label(step)


def secret_faults(name, job, workflow_env):
    """The secrets' guard: see the module's text."""
    env = {**(workflow_env or {}), **(job.get("env") or {})}
    guards = {key for key, value in env.items() if SECRET.search(str(value))}
    faults = [f"job {name}: variable {key} holds a secret, not only a test of one" for key in sorted(guards)
              if len(SECRET.findall(str(env[key]))) != len(SECRET_TEST.findall(str(env[key])))]
    steps = job.get("steps") or []
    guarded = False
    for step in steps:
        used = set(SECRET.findall(str([step.get(key) for key in ("env", "with", "run")]))) - {"GITHUB_TOKEN"}
        tested = any(re.search(rf"\benv\.{key}\s*==", str(step.get("if", ""))) for key in guards)
        if used and not tested:
            faults.append(f"job {name}: step '{step_label(step)}' reads secrets without an if: on them")
        guarded = guarded or bool(used)
    said = any(
        any(re.search(rf"\benv\.{key}\s*!=", str(step.get("if", ""))) for key in guards)
        and "GITHUB_STEP_SUMMARY" in str(step.get("run", "")) for step in steps)
    if guarded and not said:
        faults.append(f"job {name}: no step without the secrets says so in the job summary")
    return faults


RELEASE_KEY_SECRET = re.compile(r"RELEASE|SIGNING_KEY|PRIVATE_KEY|ED25519", re.IGNORECASE)
SIGNS_RELEASE = re.compile(r"\bTARN_SIGNING_KEY\b|--signing-key\b|\btarn-release(-e2e)?\s+(pack|keygen)\b")
PUBLISHES_RELEASE = re.compile(r"\bgh\s+release\s+(create|upload|edit)\b")
TAG_TEST = re.compile(r"startsWith\(\s*github\.ref\s*,\s*'refs/tags/")


def release_key_faults(workflow, document):
    """The release key's guard: see the module's text."""
    text = yaml.safe_dump(document)
    faults = [f"{workflow}: reads the secret {name}; the key that signs releases stays offline, never in CI"
              for name in sorted(set(SECRET.findall(text))) if RELEASE_KEY_SECRET.search(name)]
    places = [("its variables", document.get("env"))] + [(f"job {name}", job)
                                                          for name, job in (document.get("jobs") or {}).items()]
    for place, content in places:
        found = SIGNS_RELEASE.search(yaml.safe_dump(content)) if content else None
        if found:
            faults.append(f"{workflow}: {place} signs a release ({found.group(0)}); CI builds take the public"
                          " release key and a published release")
    return faults


def only_tags(document):
    """Whether only pushed tags start the workflow."""
    on = document.get("on", document.get(True))
    if not isinstance(on, dict) or set(on) != {"push"}:
        return False
    push = on["push"] or {}
    return bool(push.get("tags")) and not any(key in push for key in ("branches", "branches-ignore"))


def release_job_faults(workflow, document):
    faults = []
    for name, job in (document.get("jobs") or {}).items():
        publishes = any(PUBLISHES_RELEASE.search(str(step.get("run", ""))) for step in job.get("steps") or [])
        if publishes and not only_tags(document) and not TAG_TEST.search(str(job.get("if", ""))):
            faults.append(f"{workflow}: job {name} publishes a release but runs on more than version tags")
    return faults


CFLITE_ACTIONS = "google/clusterfuzzlite/actions/"
# The modes of run_fuzzers, and the trigger each needs: code-change fuzzing
# compares a change with its base, the others run on a schedule.
CFLITE_MODE_TRIGGERS = {"code-change": "pull_request", "batch": "schedule", "prune": "schedule", "coverage": "schedule"}


def triggers(document):
    """The workflow's events; YAML 1.1 reads the key `on` as true."""
    on = document.get("on", document.get(True))
    if isinstance(on, str):
        return {on}
    return set(on or ())


def cflite_steps(job, action):
    return [step for step in job.get("steps") or [] if str(step.get("uses", "")).startswith(CFLITE_ACTIONS + action + "@")]


def cflite_language(workflow):
    """The language of .clusterfuzzlite/project.yaml beside .github/."""
    project = pathlib.Path(workflow).resolve().parent.parent.parent / ".clusterfuzzlite" / "project.yaml"
    try:
        with open(project, encoding="utf-8") as f:
            return (yaml.safe_load(f) or {}).get("language")
    except OSError:
        return None


def check_clusterfuzzlite(workflow, document):
    faults = []
    events = triggers(document)
    for name, job in (document.get("jobs") or {}).items():
        builds, runs = cflite_steps(job, "build_fuzzers"), cflite_steps(job, "run_fuzzers")
        if not builds and not runs:
            continue
        where = f"{workflow}: job {name}"
        steps = job.get("steps") or []
        if len(builds) != 1 or len(runs) != 1 or steps.index(builds[0]) > steps.index(runs[0]):
            faults.append(f"{where} must build the fuzz targets once, then run them")
            continue
        build, run = builds[0].get("with") or {}, runs[0].get("with") or {}
        if build.get("sanitizer") != run.get("sanitizer"):
            faults.append(f"{where} builds with one sanitizer and runs with another")
        language = cflite_language(workflow)
        if build.get("language") != language:
            faults.append(f"{where} builds for '{build.get('language')}', .clusterfuzzlite/project.yaml says '{language}'")
        mode = run.get("mode")
        if mode not in CFLITE_MODE_TRIGGERS:
            faults.append(f"{where} runs in mode '{mode}', which ClusterFuzzLite does not know")
        elif CFLITE_MODE_TRIGGERS[mode] not in events:
            faults.append(f"{where} runs in mode '{mode}' without a {CFLITE_MODE_TRIGGERS[mode]} trigger")
        seconds = run.get("fuzz-seconds")
        if mode in ("code-change", "batch") and not (isinstance(seconds, int) and seconds > 0):
            faults.append(f"{where} fuzzes for '{seconds}' seconds")
    return faults


UNIT_TESTS = re.compile(r"\bctest\b[^\n]*\s-LE\s")
# What only a Mac can show, each after the unit tests: (what, its command).
MAC_ROAD = [
    ("browser tests", re.compile(r"\bctest\b[^\n]*\s-L\s+'?browser\b")),
    ("setup app run", re.compile(r"\bctest\b[^\n]*\s-L\s+'?desktop\b")),
    ("status start-up bench", re.compile(r"--target\s+bench_status_startup\b")),
    ("install bench", re.compile(r"--target\s+bench_install\b")),
]
JOIN = re.compile(r"\bscripts/join-macos-app\.sh\b")
PACKAGE = re.compile(r"\bscripts/package-macos\.sh\b")
# GitHub's x64 macOS labels; the other macOS labels are Apple silicon
# (actions/runner-images, README, "Available Images").
INTEL_LABEL = re.compile(r"macos-.*-(intel|large)")


def run_of(step):
    return str(step.get("run", ""))


def first_index(steps, predicate, start=0):
    return next((i for i in range(start, len(steps)) if predicate(steps[i])), None)


def uploads(step):
    return str(step.get("uses", "")).startswith("actions/upload-artifact@")


def always(step):
    return "always()" in str(step.get("if", ""))


def mac_road_faults(name, job):
    """The Mac-only runs after a macOS job's unit tests: see the module's text."""
    steps = job.get("steps") or []
    unit = first_index(steps, lambda step: UNIT_TESTS.search(run_of(step)))
    if unit is None or not any(label.startswith("macos") for label in runner_labels(job)):
        return []
    faults = []
    for what, command in MAC_ROAD:
        at = first_index(steps, lambda step: command.search(run_of(step)), unit + 1)
        if at is None:
            faults.append(f"job {name}: no {what} after the unit tests")
            continue
        step = steps[at]
        if "if" in step or step.get("continue-on-error"):
            faults.append(f"job {name}: the {what} may be skipped or fail unseen")
        if what.endswith("bench") and "GITHUB_STEP_SUMMARY" not in run_of(step):
            faults.append(f"job {name}: the {what} leaves its figures out of the job summary")
        if what == "browser tests" and "TARN_CHROMIUM" not in str(step.get("env", "")) and not any(
                "TARN_CHROMIUM=" in run_of(before) and "GITHUB_ENV" in run_of(before) for before in steps[:at]):
            faults.append(f"job {name}: the browser tests get no Chromium of their own (TARN_CHROMIUM)")
    if not any(uploads(step) and always(step) and "screenshots" in str((step.get("with") or {}).get("path", ""))
               for step in steps[unit + 1:]):
        faults.append(f"job {name}: keeps no screenshots when a test fails (upload-artifact under always())")
    return faults


def zip_faults(name, job, jobs):
    """The Mac's one zip: packaged after the join of builds of both
    architectures, then uploaded."""
    steps = job.get("steps") or []
    package = first_index(steps, lambda step: PACKAGE.search(run_of(step)))
    if package is None:
        return []
    faults = []
    join = first_index(steps, lambda step: JOIN.search(run_of(step)))
    if join is None or join > package:
        faults.append(f"job {name}: packages a bundle that is not the universal one (join-macos-app.sh first)")
    needs = job.get("needs") or []
    built_on = [label for need in ([needs] if isinstance(needs, str) else needs)
                for label in runner_labels(jobs.get(need) or {}) if label.startswith("macos")]
    intel = [label for label in built_on if INTEL_LABEL.fullmatch(label)]
    if not intel or len(intel) == len(built_on):
        faults.append(f"job {name}: needs no builds of both an Intel and an Apple silicon runner")
    if first_index(steps, uploads, package + 1) is None:
        faults.append(f"job {name}: uploads no zip after packaging")
    return faults


def keychain_faults(name, job):
    """A Developer ID certificate comes with Apple's intermediates, into a
    keychain that a later step removes whatever happened."""
    steps = job.get("steps") or []
    faults = []
    for at, step in enumerate(steps):
        script = run_of(step)
        if "security import" in script and "pkcs12" in script and "DeveloperIDG2CA.cer" not in script:
            faults.append(f"job {name}, step '{step_label(step)}': imports a Developer ID certificate"
                          " without Apple's intermediates (DeveloperIDG2CA.cer)")
        if "security create-keychain" in script and not any(
                "security delete-keychain" in run_of(later) and always(later) for later in steps[at + 1:]):
            faults.append(f"job {name}, step '{step_label(step)}': no later step removes its keychain"
                          " whatever happened (under always())")
    return faults


def check(workflow, labels):
    with open(workflow, encoding="utf-8") as f:
        document = yaml.safe_load(f)
    faults = []
    for name, job in (document.get("jobs") or {}).items():
        for label in runner_labels(job):
            if label not in labels:
                faults.append(f"{workflow}: job {name} runs on '{label}', which GitHub does not offer")
        if job.get("container") and not git_before_checkout(job):
            faults.append(f"{workflow}: job {name} runs in a container and checks out before it installs git")
        if job.get("container") and not safe_after_checkout(job):
            faults.append(f"{workflow}: job {name} runs in a container and does not mark the workspace safe"
                          " for git right after the checkout")
        if any(label.startswith("macos") for label in runner_labels(job)):
            for step in configures_without_sysroot(job):
                faults.append(f"{workflow}: job {name}, step '{step}': cmake configures without -DCMAKE_OSX_SYSROOT")
        faults += [f"{workflow}: {fault}" for fault in secret_faults(name, job, document.get("env"))]
        mac = mac_road_faults(name, job) + zip_faults(name, job, document["jobs"]) + keychain_faults(name, job)
        faults += [f"{workflow}: {fault}" for fault in mac]
    faults += check_clusterfuzzlite(workflow, document)
    faults += release_key_faults(workflow, document)
    faults += release_job_faults(workflow, document)
    return faults


def main(argv):
    labels = read_labels(argv[1])
    faults = [fault for workflow in argv[2:] for fault in check(workflow, labels)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
