#!/usr/bin/env python3
"""The translation units of the macOS build, from a configured build of the
macOS sources on Linux (the mac-on-linux preset) and its compile database.

    macos_sources.py <source folder> <build folder> <assets folder> <output folder>

Writes <output>/jobs, one line "<id> <source>" per translation unit, with its
preprocessor flags in <output>/flags/<id>, one a line; and <output>/updater,
the ids of those that tarn-updater links. The build on Linux differs from
the Mac's in three ways, each mended here by rule rather than by a list:
  - the stand-in (tests/mac_standin) is Linux code: left out, with its
    include folders;
  - a "_linux" file that the build takes outside macOS is left out, or gives
    its place to its "_mac" twin beside it (for a generated file: the twin of
    its template, filled in with the assets folder);
  - a "_mac" file that the stand-in cannot build (Objective-C++, the app's
    shell) is taken from the folder of the build's own sources, with the
    flags of a neighbour that is not a test.
"""

import json
import os
import re
import shlex
import subprocess
import sys

STANDIN = "tests/mac_standin"
MAC_FILE = re.compile(r"_mac\.(cc|mm)$")


def read_command(words, source_dir, build_dir):
    """The object that a compile command writes, and its -D, -I, -isystem,
    -iquote and -include flags without the stand-in's and the system's
    folders."""
    flags = []
    output = None
    index = 0
    while index < len(words):
        word = words[index]
        index += 1
        if word == "-o":
            output = words[index]
            index += 1
        for prefix in ("-D", "-I", "-isystem", "-iquote", "-include"):
            if not word.startswith(prefix):
                continue
            value = word[len(prefix):]
            if not value:
                value = words[index]
                index += 1
            if prefix == "-D":
                if not value.startswith("TARN_MAC_STANDIN"):
                    flags.append("-D" + value)
            elif prefix == "-include":
                flags += ["-include", value]
            elif inside(value, build_dir) or (
                    inside(value, source_dir) and not inside(value, os.path.join(source_dir, STANDIN))):
                flags += [prefix, value]
            break
    return output, flags


def inside(path, folder):
    return os.path.commonpath([os.path.abspath(path), folder]) == folder


def mac_twin(path):
    """The "_mac" name of a "_linux" file, or None."""
    stem, dot, extension = os.path.basename(path).partition(".")
    if not stem.endswith("_linux"):
        return None
    return os.path.join(os.path.dirname(path), stem[: -len("_linux")] + "_mac" + dot + extension)


def link_inputs(build_dir, target):
    """The objects and the build's own static libraries that `target` links,
    as ninja knows them."""
    text = subprocess.run(["ninja", "-C", build_dir, "-t", "query", target],
                          check=True, capture_output=True, text=True).stdout
    inputs = text.split("  input: ", 1)[1].split("\n  outputs:", 1)[0].splitlines()
    rule, explicit = inputs[0], [line.strip() for line in inputs[1:] if not line.strip().startswith("|")]
    implicit = [line.strip()[2:] for line in inputs[1:] if line.strip().startswith("| ")]
    if rule == "phony":
        return link_inputs(build_dir, explicit[0])
    libraries = [library for library in implicit if library.endswith(".a") and not os.path.isabs(library)]
    return explicit, libraries


def main():
    source_dir, build_dir, assets_dir, out_dir = (os.path.abspath(argument) for argument in sys.argv[1:5])
    with open(os.path.join(build_dir, "compile_commands.json")) as database:
        entries = json.load(database)
    os.makedirs(os.path.join(out_dir, "flags"), exist_ok=True)
    os.makedirs(os.path.join(out_dir, "generated"), exist_ok=True)

    jobs = {}  # (source, flags) -> id
    job_of_output = {}  # object in the build folder -> id

    def add(source, flags, output=None):
        key = (source, tuple(flags))
        if key not in jobs:
            jobs[key] = len(jobs)
            with open(os.path.join(out_dir, "flags", str(jobs[key])), "w") as file:
                file.write("".join(flag + "\n" for flag in flags))
        if output:
            job_of_output[output] = jobs[key]

    neighbours = {}  # folder -> flags of its first source that is not a test
    for entry in sorted(entries, key=lambda entry: entry["file"]):
        source = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if inside(source, os.path.join(source_dir, STANDIN)):
            continue
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output, flags = read_command(words, source_dir, build_dir)
        twin = mac_twin(source)
        if twin is None:
            add(source, flags, output)
            if not source.endswith("_test.cc"):
                neighbours.setdefault(os.path.dirname(source), flags)
            continue
        if inside(source, build_dir):
            # A generated file: its template beside the build's sources.
            template = os.path.join(source_dir, os.path.relpath(twin, build_dir)) + ".in"
            if os.path.exists(template):
                with open(template) as file:
                    text = file.read().replace("@TARN_ASSETS_DIR@", assets_dir)
                if re.search(r"@[A-Za-z_]+@", text):
                    sys.exit(f"{template}: a value to fill in other than TARN_ASSETS_DIR")
                generated = os.path.join(out_dir, "generated", os.path.basename(twin))
                with open(generated, "w") as file:
                    file.write(text)
                add(generated, flags, output)
        elif os.path.exists(twin):
            add(twin, flags, output)

    built = {source for source, _ in jobs}
    for folder, flags in sorted(neighbours.items()):
        if not inside(folder, source_dir):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if MAC_FILE.search(name) and path not in built:
                add(path, flags)

    objects, libraries = link_inputs(build_dir, "tarn-updater")
    for library in libraries:
        objects += link_inputs(build_dir, library)[0]
    updater = sorted({job_of_output[item] for item in objects if item in job_of_output})
    missing = [item for item in objects if item not in job_of_output and STANDIN not in item]
    if missing:
        sys.exit("tarn-updater links objects without a compile command: " + " ".join(missing))

    with open(os.path.join(out_dir, "jobs"), "w") as file:
        for (source, _), number in sorted(jobs.items(), key=lambda item: item[1]):
            file.write(f"{number} {os.path.relpath(source, source_dir) if inside(source, source_dir) else source}\n")
    with open(os.path.join(out_dir, "updater"), "w") as file:
        file.write("".join(f"{number}\n" for number in updater))


if __name__ == "__main__":
    main()
