#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks what lands there: the
program, the desktop entry (valid, and carrying the version table of
resources/Version.h) and the theme icon.

Run: tarvek_install.py --build DIR --source DIR --version X.Y.Z.W [--cmake PATH] [--program]
"""

import argparse
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

OPTIONS = None


def version_table(header):
    """The string constants of Version.h, by name."""
    with open(header, encoding="utf-8") as file:
        text = file.read()
    return dict(re.findall(r'constexpr std::string_view (\w+) = "([^"]*)";', text))


class TestInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tarvek-install-", dir="/tmp")
        result = subprocess.run([OPTIONS.cmake, "--install", OPTIONS.build, "--prefix", cls.prefix],
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
        cls.table = version_table(os.path.join(OPTIONS.source, "resources", "Version.h"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def installed(self, relative):
        path = os.path.join(self.prefix, relative)
        self.assertTrue(os.path.isfile(path), f"{relative} is not installed")
        return path

    def test_program(self):
        if not OPTIONS.program:
            self.skipTest("no program in this build")
        self.assertTrue(os.access(self.installed("bin/tarvek"), os.X_OK))

    def test_desktop_entry_carries_the_version_table(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.installed("share/applications/tarvek.desktop"), encoding="utf-8")
        values = entry["Desktop Entry"]
        self.assertEqual(values["Name"], "Тарвек")
        self.assertEqual(values["Exec"], "tarvek")
        self.assertEqual(values["Icon"], "tarvek")
        self.assertEqual(values["Comment"], self.table["Comments"])
        self.assertEqual(values["X-Tarvek-FileVersion"], self.table["FileVersion"])
        self.assertEqual(values["X-Tarvek-ProductVersion"], self.table["ProductVersion"])
        # The build's own version is the file version too.
        self.assertEqual(OPTIONS.version, self.table["FileVersion"])

    def test_desktop_entry_is_valid(self):
        if shutil.which("desktop-file-validate") is None:
            self.skipTest("desktop-file-validate is not installed (package desktop-file-utils)")
        result = subprocess.run(["desktop-file-validate", self.installed("share/applications/tarvek.desktop")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_icon_is_the_program_icon(self):
        with open(self.installed("share/icons/hicolor/32x32/apps/tarvek.png"), "rb") as file:
            installed = file.read()
        with open(os.path.join(OPTIONS.source, "resources", "window", "mainicon.png"), "rb") as file:
            self.assertEqual(installed, file.read())
        self.assertEqual(installed[16:24], (32).to_bytes(4, "big") * 2)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--program", action="store_true")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
