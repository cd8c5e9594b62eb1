#!/usr/bin/env python3
"""check_doc_links.py on small trees of pages: what leads nowhere is named,
what leads somewhere, or is no link, is not."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_doc_links  # noqa: E402

PAGE = """# Tests and fuzzing

## `--doctor` output, step 2 (of 3)

## Usage
## Usage

[here](#usage) [the second](#usage-1) [code](#--doctor-output-step-2-of-3)
![shot](screenshots/a.png) [other page](tests.md#tests-and-fuzzing) [up](../README.md#try-it)
[web](https://example.com/nowhere) [mail](mailto:a@example.com)
A span: `[not a link](gone.md)`.

```sh
echo "[not a link either](gone.md)"
```
"""


class CheckDocLinks(unittest.TestCase):
    def tree(self, readme, page=PAGE):
        root = tempfile.mkdtemp(prefix="tarn-docs-")
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        os.makedirs(os.path.join(root, "docs", "screenshots"))
        with open(os.path.join(root, "docs", "screenshots", "a.png"), "wb"):
            pass
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(readme)
        with open(os.path.join(root, "docs", "tests.md"), "w") as f:
            f.write(page)
        return root

    def run_check(self, root):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_doc_links.main(root)
        return status, out.getvalue().splitlines()

    def test_links_that_lead_somewhere_pass(self):
        status, lines = self.run_check(self.tree("# Tarn\n\n## Try it\n\nSee [tests](docs/tests.md#usage).\n"))
        self.assertEqual((status, lines), (0, []))

    def test_each_link_that_leads_nowhere_is_named(self):
        cases = [
            ("[gone](docs/gone.md)", "README.md:1: docs/gone.md: no such file"),
            ("[gone](docs/tests.md#nothing)", "README.md:1: docs/tests.md#nothing: no heading #nothing in tests.md"),
            ("[third](docs/tests.md#usage-2)", "README.md:1: docs/tests.md#usage-2: no heading #usage-2 in tests.md"),
            ("![shot](docs/screenshots/b.png)", "README.md:1: docs/screenshots/b.png: no such file"),
            ("[self](#nowhere)", "README.md:1: #nowhere: no heading #nowhere in README.md"),
        ]
        for link, expected in cases:
            with self.subTest(link):
                status, lines = self.run_check(self.tree(link + "\n\n## Try it\n"))
                self.assertEqual((status, lines), (1, [expected]))

    def test_a_page_under_docs_is_read_too(self):
        status, lines = self.run_check(self.tree("# Tarn\n\n## Try it\n", PAGE + "\n[gone](../scripts/none.sh)\n"))
        self.assertEqual((status, lines), (1, ["docs/tests.md:17: ../scripts/none.sh: no such file"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
