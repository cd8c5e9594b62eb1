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
