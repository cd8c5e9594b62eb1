#!/usr/bin/env python3
"""Checks what actionlint (which knows GitHub's syntax, contexts and runner
labels) and the workflow validator cannot:
- every job runs on a runner GitHub still offers (the list in
  .github/runner-labels.txt; actionlint's table keeps retired labels);
- a job in a container installs git before it checks out, or the checkout
  comes without .git, and marks the workspace safe for git right after it,
  or git refuses a workspace that another user owns;
- on macOS, every CMake configure names the SDK (-DCMAKE_OSX_SYSROOT), which
  CMake 4 otherwise leaves empty;
- a step that reads a secret runs only under an if: on a job variable that
  tests the secrets, the job's variables hold no secret itself, and a step
  with the opposite test says in the job summary what runs without them;
- a step whose script has a pipeline runs it with pipefail (shell: bash, as
  a step, the job's or the workflow's defaults name it, or set -o pipefail):
  GitHub's default, bash -e, lets a failure before the pipe's last command
  pass;
- in a job in a Debian container, every command that a script the job runs
  (bash scripts/<name>.sh) calls comes from a package that an earlier step
  installs by name (apt-get install, or scripts/install-deps.sh, whose
  --print names its packages), or from the image itself (Debian's required
  and essential packages). The packages are this machine's, so the check
  needs a machine where the tests' tools are installed;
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
  workflow is started by pushed tags alone, or the job tests the ref; and in
  such a workflow, the Mac's zip is packaged only under the signing secrets'
  guard (a zip that is not notarized is never released).

    python3 scripts/check_workflows.py <runner labels> <workflow>...

Prints one line per fault and exits 1 if there is any."""
import os
import pathlib
import re
import subprocess
import sys

import yaml

MATRIX = re.compile(r"\$\{\{\s*matrix\.([\w-]+)\s*\}\}")
SAFE_DIRECTORY = re.compile(
    r'git config --global --add safe\.directory "?(\$GITHUB_WORKSPACE|\$\{\{\s*github\.workspace\s*\}\})"?')
SECRET = re.compile(r"\bsecrets\.(\w+)")
SECRET_TEST = re.compile(r"\bsecrets\.\w+\s*!=\s*''")
# A secret's value, not only a test of whether it is set.
SECRET_READ = re.compile(r"\bsecrets\.(\w+)\b(?!\s*!=\s*'')")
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
        used = set(SECRET_READ.findall(str([step.get(key) for key in ("env", "with", "run")]))) - {"GITHUB_TOKEN"}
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
    jobs = document.get("jobs") or {}
    publishing = False
    for name, job in jobs.items():
        publishes = any(PUBLISHES_RELEASE.search(str(step.get("run", ""))) for step in job.get("steps") or [])
        publishing = publishing or publishes
        if publishes and not only_tags(document) and not TAG_TEST.search(str(job.get("if", ""))):
            faults.append(f"{workflow}: job {name} publishes a release but runs on more than version tags")
    for name, job in jobs.items() if publishing else ():
        env = {**(document.get("env") or {}), **(job.get("env") or {})}
        guards = [key for key, value in env.items() if SECRET_TEST.search(str(value))]
        for step in job.get("steps") or []:
            signed = any(re.search(rf"\benv\.{key}\s*==\s*'true'", str(step.get("if", ""))) for key in guards)
            if PACKAGE.search(run_of(step)) and not signed:
                faults.append(f"{workflow}: job {name}, step '{step_label(step)}' packages a Mac zip for a release"
                              " without the signing secrets: it would not be notarized")
    return faults


def shell_script_pipes(script):
    """Whether a shell script has a pipe (|, |&) outside quotes and comments."""
    quote = None
    previous = "\n"
    characters = iter(script)
    for character in characters:
        if quote == "'":
            quote = None if character == "'" else quote
        elif character == "\\":
            next(characters, None)
        elif quote == '"':
            quote = None if character == '"' else quote
        elif character in "'\"":
            quote = character
        elif character == "#" and previous.isspace():
            for character in characters:
                if character == "\n":
                    break
        elif character == "|":
            following = next(characters, "")
            if following != "|" and previous != "|":
                return True
            character = following
        previous = character
    return False


PIPEFAIL_SET = re.compile(r"^\s*set\s+-\w*o\s+pipefail\b", re.MULTILINE)


def pipefail_faults(name, job, document):
    """A pipeline's failure fails its step: see the module's text."""
    defaults = [((job.get("defaults") or {}).get("run") or {}).get("shell"),
                ((document.get("defaults") or {}).get("run") or {}).get("shell")]
    faults = []
    for step in job.get("steps") or []:
        if "run" not in step or not shell_script_pipes(run_of(step)):
            continue
        shell = str(next((value for value in [step.get("shell"), *defaults] if value), ""))
        if shell != "bash" and "pipefail" not in shell and not PIPEFAIL_SET.search(run_of(step)):
            faults.append(f"job {name}, step '{step_label(step)}': a pipeline without pipefail, whose failure"
                          " passes unseen (shell: bash)")
    return faults


# Where a Debian container finds commands, without this machine's own additions.
SYSTEM_PATH = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]
SCRIPT_RUN = re.compile(r"\bbash\s+(scripts/[\w.-]+\.sh)\b")
INSTALL_DEPS = re.compile(r"\bscripts/install-deps\.sh((?:[ \t]+--[\w-]+)*)")
APT_INSTALL = re.compile(r"\bapt(?:-get)?\s+install\b([^\n&|;]*)")
SHELL_WORDS = {"!", "{", "}", "(", ")", "[[", "]]", "if", "then", "else", "elif", "fi", "for", "while", "until", "do",
               "done", "case", "esac", "function", "in", "time", "exec", "command", "env"}
HEREDOC = re.compile(r"<<-?\s*['\"]?(\w+)['\"]?[^\n]*\n.*?\n\s*\1\n", re.DOTALL)


def unquoted(text):
    """A shell script's text with each quoted string made one word, Q; the
    commands substituted in a double-quoted string ("$(...)") stay, each on
    a line of its own."""
    out = []
    i = 0
    while i < len(text):
        character = text[i]
        if character == "\\":
            out.append(text[i:i + 2])
            i += 2
        elif character == "'":
            end = text.find("'", i + 1)
            i = len(text) if end < 0 else end + 1
            out.append("Q")
        elif character == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                if text[i] == "\\":
                    i += 2
                elif text.startswith("$(", i):
                    depth, start = 1, i + 2
                    i += 2
                    while i < len(text) and depth:
                        depth += {"(": 1, ")": -1}.get(text[i], 0)
                        i += 1
                    out.append("\n" + unquoted(text[start:i - 1]) + "\n")
                else:
                    i += 1
            i += 1
            out.append("Q")
        else:
            out.append(character)
            i += 1
    return "".join(out)


def called_commands(text):
    """The names of the programs a shell script calls, as far as its text
    tells: the first word of each simple command, past assignments and the
    shell's own words, without here-documents, comments, loops' variables,
    functions it defines and the shell's builtins."""
    text = HEREDOC.sub("\n", text)
    text = "\n".join(re.sub(r"(^|\s)#.*", "", line) for line in text.splitlines())
    functions = set(re.findall(r"^\s*([\w-]+)\s*\(\)", text, re.MULTILINE))
    builtins = set(subprocess.run(["bash", "-c", "compgen -b"], capture_output=True, text=True).stdout.split())
    names = set()
    for words in commands(re.sub(r"\$\(|`|\)", "\n", unquoted(text))):
        words = [word.lstrip("({") for word in words]
        while words and (words[0] in SHELL_WORDS or re.match(r"^\w+(\[[^]]*\])?\+?=", words[0]) or not words[0]):
            if words[0] in ("for", "case"):
                words = []  # the loop's variable and words, the case's word
                break
            words = words[1:]
        if not words or not re.fullmatch(r"\w[\w.+-]*", words[0]) or words[0] == "Q":
            continue  # a variable, a path or a quoted word: not a name to look up
        if words[0] not in functions and words[0] not in builtins:
            names.add(words[0])
    return names


def debian_package_of(command):
    """The package of this machine that holds the program a container finds
    under this name, or None."""
    for folder in SYSTEM_PATH:
        path = os.path.join(folder, command)
        if not os.path.isfile(path):
            continue
        # Merged /usr: dpkg may know the file under /bin or under /usr/bin.
        other = path.removeprefix("/usr") if path.startswith("/usr/") else "/usr" + path
        for known in (path, other):
            found = subprocess.run(["dpkg", "-S", known], capture_output=True, text=True)
            lines = [line for line in found.stdout.splitlines() if not line.startswith("diversion ")]
            if found.returncode == 0 and lines:
                return lines[0].split(":")[0].split(",")[0].strip()
        return None
    return None


def image_packages():
    """The packages a Debian image has before any install: its required and
    essential ones, as this machine's dpkg lists them."""
    listed = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Priority} ${Essential}\n"], capture_output=True,
                            text=True).stdout
    return {fields[0] for fields in map(str.split, listed.splitlines())
            if len(fields) >= 2 and (fields[1] == "required" or fields[-1] == "yes")}


def named_packages(script, repository):
    """The packages that a step's script installs by name."""
    packages = set()
    for match in APT_INSTALL.finditer(script):
        packages |= {word for word in match.group(1).split() if not word.startswith("-")}
    for match in INSTALL_DEPS.finditer(script):
        listed = subprocess.run(["bash", str(repository / "scripts/install-deps.sh"), *match.group(1).split(),
                                 "--print"], capture_output=True, text=True, check=True)
        packages |= set(listed.stdout.split())
    return packages


def container_image(job):
    container = job.get("container") or ""
    return str(container.get("image", "") if isinstance(container, dict) else container)


def install_faults(name, job, repository, package_of=debian_package_of, base=image_packages):
    """In a Debian container, what a script calls comes from an install step:
    see the module's text."""
    if not container_image(job).startswith("debian:"):
        return []
    faults = []
    installed = set()
    image = None
    for step in job.get("steps") or []:
        script = run_of(step)
        # A step's own installs come before the scripts it runs after them.
        installed |= named_packages(script, repository)
        for path in SCRIPT_RUN.findall(script):
            if path == "scripts/install-deps.sh":
                continue
            try:
                text = (repository / path).read_text(encoding="utf-8")
            except OSError as error:
                faults.append(f"job {name}: runs {path}, which cannot be read: {error.strerror}")
                continue
            for command in sorted(called_commands(text)):
                package = package_of(command)
                if package is None:
                    faults.append(f"job {name}: {path} calls {command}, which no package of this machine provides")
                    continue
                image = set(base()) if image is None else image
                if package not in installed | image:
                    faults.append(f"job {name}: {path} calls {command} (package {package}), which no step before"
                                  " it installs")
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
        faults += [f"{workflow}: {fault}" for fault in mac + pipefail_faults(name, job, document)]
        faults += [f"{workflow}: {fault}" for fault in install_faults(name, job, repository_of(workflow))]
    faults += check_clusterfuzzlite(workflow, document)
    faults += release_key_faults(workflow, document)
    faults += release_job_faults(workflow, document)
    return faults


def repository_of(workflow):
    """The repository that holds .github/workflows/<workflow>."""
    return pathlib.Path(workflow).resolve().parent.parent.parent


def main(argv):
    labels = read_labels(argv[1])
    faults = [fault for workflow in argv[2:] for fault in check(workflow, labels)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
