#!/usr/bin/env python3
"""Fails on a link between the project's pages that points nowhere.

Reads README.md and every Markdown page under docs/ in the given source
folder (the repository's root by default). Each link or image that is not an
address of its own (https:, mailto:, ...) must name a file that exists,
relative to the page, and an anchor (#...) must name a heading of the page it
leads to, as GitHub makes anchors of headings. Code blocks and code spans are
not links. Prints each link that leads nowhere and exits 1, or 0 when all lead
somewhere.
"""
import os
import re
import sys

# [text](target) and ![alt](target), the target up to white space or ")";
# an optional title after it is ignored.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")


def pages(root):
    found = [os.path.join(root, "README.md")]
    for folder, _, names in os.walk(os.path.join(root, "docs")):
        found += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
    return [p for p in found if os.path.isfile(p)]


def prose_lines(text, spans=False):
    """(line number, line) outside fenced code blocks, code spans blanked
    unless `spans`."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1) == fence:
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        yield number, line if spans else CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor for a heading's text: lower case, markup and punctuation
    other than "-" and "_" dropped, each space a "-"."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = text.replace("`", "").replace("*", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        seen, found = {}, set()
        for _, line in prose_lines(text, spans=True):
            heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not heading:
                continue
            base = slug(heading.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def broken_links(page):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target = match.group(1)
            if not target or SCHEME.match(target):
                continue
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(file):
                yield number, target, "no such file"
            elif anchor and file.endswith(".md") and anchor not in anchors(file):
                yield number, target, f"no heading #{anchor} in {os.path.basename(file)}"


def main(root):
    bad = 0
    for page in pages(root):
        for number, target, why in broken_links(page):
            print(f"{os.path.relpath(page, root)}:{number}: {target}: {why}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
