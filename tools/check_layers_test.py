#!/usr/bin/env python3
"""The layer check finds what it must: an upward include, an upward link in
CMakeLists.txt, a hand-written declaration of a higher layer's function and
one of a function only tests define, a use of an outside library by a
folder that does not link it, and a top folder whose layers enclose another's
without the text naming the arrow; and it passes a tree without them."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

ARCHITECTURE = """# Architecture

## Layers

| # | Folder | Half | Holds |
|---|--------|------|-------|
| 1 | `low/` | shared | the lower layer |
| 2 | `high/` | engine | the higher layer |
| 3 | `side/` | control | the other half |
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def archive(root, build, library, sources):
    objects = []
    for source in sources:
        target = os.path.join(build, os.path.basename(source) + ".o")
        subprocess.run(["g++", "-c", "-I", root, os.path.join(root, source), "-o", target], check=True)
        objects.append(target)
    subprocess.run(["ar", "rcs", os.path.join(build, f"lib{library}.a")] + objects, check=True)


class layer_check(unittest.TestCase):
    def run_check(self, files, libraries):
        with tempfile.TemporaryDirectory() as root:
            write(root, "docs/architecture.md", ARCHITECTURE)
            for path, text in files.items():
                write(root, path, text)
            build = os.path.join(root, "build")
            os.makedirs(build)
            for library, sources in libraries.items():
                archive(root, build, library, sources)
            result = subprocess.run([sys.executable, CHECK, "--root", root, "--build", build],
                                    capture_output=True, text=True)
            return result.returncode, result.stdout

    def test_a_clean_tree_passes(self):
        files = {
            "CMakeLists.txt": "vantrel_library(low)\nvantrel_library(high low)\n",
            "low/low.h": "int low_value();\n",
            "low/low.cpp": '#include "low/low.h"\nint low_value() { return 1; }\n',
            "high/high.cpp": '#include "low/low.h"\nint high_value() { return low_value() + 1; }\n',
        }
        code, out = self.run_check(files, {"low": ["low/low.cpp"], "high": ["high/high.cpp"]})
        self.assertEqual(code, 0, out)
        self.assertIn("0 dependencies", out)

    def test_upward_and_sideways_uses_are_listed(self):
        files = {
            "CMakeLists.txt": "vantrel_library(low high)\nvantrel_library(high low)\n"
                              "target_link_libraries(high PUBLIC side)\n",
            "low/low.cpp": '#include "high/high.h"\nint high_value();\nint only_in_tests();\n'
                           "int low_value() { return high_value() + only_in_tests(); }\n",
            "high/high.h": "int high_value();\n",
            "high/high.cpp": '#include "side/side.h"\nint high_value() { return 2; }\n',
            "side/side.h": "int side_value();\n",
        }
        code, out = self.run_check(files, {"low": ["low/low.cpp"], "high": ["high/high.cpp"]})
        self.assertEqual(code, 1, out)
        self.assertIn("low/low.cpp:1: includes high/high.h", out)
        self.assertIn("high/high.cpp:1: includes side/side.h", out)
        self.assertIn("CMakeLists.txt: low links high", out)
        self.assertIn("CMakeLists.txt: high links side", out)
        self.assertIn("uses high_value(), defined in high", out)
        self.assertIn("uses only_in_tests(), defined in no library", out)

    def test_an_outside_library_serves_only_the_folder_that_links_it(self):
        declaration = 'extern "C" int gsm_option(void*, int, int*);\n'
        files = {
            "CMakeLists.txt": "vantrel_library(low)\ntarget_link_libraries(low PUBLIC gsm)\nvantrel_library(high low)\n",
            "low/low.cpp": declaration + "int low_value() { return gsm_option(nullptr, 0, nullptr); }\n",
            "high/high.cpp": declaration + "int high_value() { return gsm_option(nullptr, 1, nullptr); }\n",
        }
        code, out = self.run_check(files, {"low": ["low/low.cpp"], "high": ["high/high.cpp"]})
        self.assertEqual(code, 1, out)
        self.assertNotIn("low (low.cpp.o) uses gsm_option", out)
        self.assertIn("high (high.cpp.o) uses gsm_option, defined in no library", out)

    def test_an_arrow_back_up_the_folder_view_passes_only_when_named(self):
        # low/top/ sits above high/, so the top folder low/ reaches up to high/.
        layers = ARCHITECTURE.replace("| 3 | `side/` | control | the other half |\n",
                                      "| 3 | `low/top/` | engine | above the higher layer |\n")
        files = {
            "CMakeLists.txt": "vantrel_library(low)\nvantrel_library(high low)\nvantrel_library(low/top high)\n",
            "high/high.h": "int high_value();\n",
            "high/high.cpp": '#include "high/high.h"\nint high_value() { return 2; }\n',
            "low/top/top.cpp": '#include "high/high.h"\nint top_value() { return high_value(); }\n',
        }
        libraries = {"high": ["high/high.cpp"], "low_top": ["low/top/top.cpp"]}
        for named, code in (("", 1), ("\nThe folders `low/` -> `high/` interleave.\n", 0)):
            with self.subTest(named=bool(named)):
                files["docs/architecture.md"] = layers + named
                result, out = self.run_check(files, libraries)
                self.assertEqual(result, code, out)
                self.assertIn("1 arrows of the folder view run back up: low/ -> high/", out)
                self.assertEqual("folder view: low/ uses high/" in out, not named, out)


if __name__ == "__main__":
    unittest.main()
