#!/usr/bin/env bash
# The commands a newcomer runs, one a line: every line that is not a comment
# in README.md's first sh block under "## Try it".
set -euo pipefail
cd "$(dirname "$0")/.."
awk '/^## Try it/ { section = 1 } section && /^```sh$/ { block = 1; next }
  block && /^```$/ { exit } block && NF && !/^#/' README.md
