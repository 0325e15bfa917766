#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks what lands there: the
program, the desktop entry (valid, and carrying the version table that the
build wrote to resources/Version.h), the theme icons, the metainfo, the manual
page and the package's documents.

Run: tarvek_install.py --build DIR --source DIR --version X.Y.Z.W [--cmake PATH] [--program]
"""

import argparse
import configparser
import gzip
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
        cls.table = version_table(os.path.join(OPTIONS.build, "resources", "Version.h"))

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

    def test_desktop_entry_says_what_the_program_does_and_carries_the_version(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.installed("share/applications/tarvek.desktop"), encoding="utf-8")
        values = entry["Desktop Entry"]
        self.assertEqual(values["Name"], "Тарвек")
        self.assertEqual(values["Exec"], "tarvek")
        self.assertEqual(values["Icon"], "tarvek")
        # The menu's tooltip says what the program does; the version table
        # keeps its slogan.
        self.assertEqual(values["Comment"], "Копирует файлы из одной папки в другую под новыми номерными именами")
        self.assertEqual(self.table["Comments"], "Это необходимая человечеству программа доступна для всех!!!")
        self.assertEqual(values["X-Tarvek-FileVersion"], self.table["FileVersion"])
        self.assertEqual(values["X-Tarvek-ProductVersion"], self.table["ProductVersion"])
        # The build's own version is the file version too, and the product
        # version text stays what it has always been.
        self.assertEqual(OPTIONS.version, self.table["FileVersion"])
        self.assertEqual(self.table["ProductVersion"], "1.0.0.0")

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
        for size in (64, 128, 256):
            with open(self.installed(f"share/icons/hicolor/{size}x{size}/apps/tarvek.png"), "rb") as file:
                self.assertEqual(file.read(24)[16:24], size.to_bytes(4, "big") * 2, f"{size}x{size}")

    def test_documents_carry_the_version(self):
        metainfo = self.installed("share/metainfo/org.tarvek.tarvek.metainfo.xml")
        with open(metainfo, encoding="utf-8") as file:
            self.assertIn(f'<release version="{OPTIONS.version}"', file.read())
        with gzip.open(self.installed("share/man/man1/tarvek.1.gz"), "rt", encoding="utf-8") as file:
            self.assertIn(f'"Tarvek {OPTIONS.version}"', file.readline() + file.read())
        with gzip.open(self.installed("share/doc/tarvek/changelog.gz"), "rt", encoding="utf-8") as file:
            self.assertTrue(file.readline().startswith(f"tarvek ({OPTIONS.version}) "))
        self.installed("share/doc/tarvek/copyright")

    def test_program_prints_the_version_table_s_version(self):
        if not OPTIONS.program:
            self.skipTest("no program in this build")
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([self.installed("bin/tarvek"), "--version"], env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, f'{self.table["ProductName"]} {self.table["FileVersion"]}\n', ""))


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
