#!/usr/bin/env python3
"""The include order check on small trees planted for each case: it passes a
tree that keeps the order and names every upward include of one that breaks it.

Usage: test_check_include_order.py PATH_TO_check_include_order.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

# A tree that keeps the order: each folder includes its own files and the
# folders below it; the window folders include one another; tests include
# anything; an include of a file that is not ours is skipped.
ORDERED = {
    "platform/clock.h": '#include <chrono>\n',
    "platform/clock.cpp": '#include "platform/clock.h"\n',
    "engine/diagnostics.h": '#include "platform/clock.h"\n',
    "audio/encoder.h": '#include "engine/diagnostics.h"\n#include "platform/clock.h"\n',
    "audio/encoder.cpp": '#include "encoder.h"\n#include <QString>\n',
    "recording/worker.h": '#include "audio/encoder.h"\n#include "engine/diagnostics.h"\n',
    "app/main_window.h": '#include "pages/page.h"\n#include "recording/worker.h"\n',
    "pages/page.h": '#include "app/main_window.h"\n#include "page.moc"\n',
    "tests/app/test_main_window.cpp": '#include "app/main_window.h"\n#include "support/fake.h"\n',
    "tests/support/fake.h": '#include "recording/worker.h"\n',
    "bench/bench_worker.cpp": '#include "pages/page.h"\n',
}

# (case, files planted over ORDERED, offending lines the check must name).
CASES = [
    ("sound engine includes the recording engine",
     {"audio/plant.cpp": '#include "audio/encoder.h"\n#include "recording/worker.h"\n'},
     ["audio/plant.cpp:2:"]),
    ("shared engine part includes the application folder",
     {"engine/plant.cpp": '\n#include "app/main_window.h"\n'},
     ["engine/plant.cpp:2:"]),
    ("platform includes the engine",
     {"platform/plant.h": '#include "engine/diagnostics.h"\n'},
     ["platform/plant.h:1:"]),
    ("recording engine includes a window folder, in angle brackets",
     {"recording/plant.cpp": '#include <pages/page.h>\n'},
     ["recording/plant.cpp:1:"]),
    ("a path that climbs out of its own folder",
     {"audio/plant.cpp": '#include "../recording/worker.h"\n'},
     ["audio/plant.cpp:1:"]),
    ("a header not written yet still names its folder",
     {"engine/plant.h": '  #  include "recording/later.h"\n'},
     ["engine/plant.h:1:"]),
    ("every offence of a file is listed",
     {"audio/plant.cpp": '#include "recording/worker.h"\n#include "platform/clock.h"\n#include "app/main_window.h"\n'},
     ["audio/plant.cpp:1:", "audio/plant.cpp:3:"]),
    ("a folder the order does not name",
     {"widgets/plant.cpp": '#include "platform/clock.h"\n'},
     ["widgets/:"]),
]


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def check(files):
    with tempfile.TemporaryDirectory() as root:
        plant(root, files)
        run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()


class IncludeOrder(unittest.TestCase):
    def test_ordered_tree_passes(self):
        code, lines = check(ORDERED)
        self.assertEqual(lines, ["include order: ok"])
        self.assertEqual(code, 0)

    def test_planted_offences_are_named(self):
        for case, planted, expected in CASES:
            with self.subTest(case):
                code, lines = check({**ORDERED, **planted})
                self.assertEqual(code, 1)
                named = [line.split(" ")[0] for line in lines[:-1]]
                self.assertEqual(named, expected)
                self.assertRegex(lines[-1], rf"^include order: {len(expected)} offence\(s\)")

    def test_build_and_hidden_folders_are_not_read(self):
        code, lines = check({**ORDERED,
                             "build-x/CMakeCache.txt": "",
                             "build-x/moc_plant.cpp": '#include "app/main_window.h"\n',
                             ".cache/plant.cpp": '#include "app/main_window.h"\n'})
        self.assertEqual((code, lines), (0, ["include order: ok"]))


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
