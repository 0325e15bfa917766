#!/usr/bin/env python3
"""Builds the Debian package with CPack from a configured and built tree, checks
its control data and contents, unpacks it into a throw-away root and checks
what landed there with the tools a distribution uses: the installed program's
--version, appstreamcli, desktop-file-validate, man and lintian.

Run: tarvek_package.py --build DIR --version X.Y.Z.W [--cpack PATH] [--artifacts DIR]
"""

import argparse
import configparser
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

OPTIONS = None
TIMEOUT = 300

# Packages the program needs at run time that dpkg-shlibdeps cannot see: the
# window's font, Qt's Russian texts and the platform plugins Qt loads itself.
RUN_TIME_PACKAGES = ["fonts-liberation", "qt6-translations-l10n", "qt6-qpa-plugins"]
# Some of what dpkg-shlibdeps has to find in the program's libraries.
LIBRARY_PACKAGES = ["libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libjpeg62-turbo", "libmount1"]

ICON_SIZES = [32, 64, 128, 256]


def run(*command, check=True, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, **options)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed with {result.returncode}:\n"
                             + result.stdout + result.stderr)
    return result


def control_fields(text):
    """The fields of a control paragraph, continuation lines joined."""
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and name:
            fields[name] += "\n" + line
        elif ":" in line:
            name, _, value = line.partition(":")
            name = name.strip()
            fields[name] = value.strip()
    return fields


def dependency_names(depends):
    """Package names of a Depends field, alternatives included."""
    names = set()
    for part in re.split(r"[,|]", depends):
        part = part.strip()
        if part:
            names.add(re.match(r"[a-z0-9][a-z0-9+.-]*", part).group(0))
    return names


class TestPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvek-package-", dir="/tmp")
        try:
            cls.build_package()
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def build_package(cls):
        output = os.path.join(cls.work, "out")
        run(OPTIONS.cpack, "--config", os.path.join(OPTIONS.build, "CPackConfig.cmake"), "-B", output,
            cwd=OPTIONS.build)
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        cls.deb = os.path.join(output, f"tarvek_{OPTIONS.version}_{architecture}.deb")
        if not os.path.isfile(cls.deb):
            raise AssertionError(f"no {os.path.basename(cls.deb)} among {os.listdir(output)}")
        if OPTIONS.artifacts:
            shutil.copy(cls.deb, OPTIONS.artifacts)
        cls.architecture = architecture
        cls.info = control_fields(run("dpkg-deb", "--field", cls.deb).stdout)
        cls.contents = run("dpkg-deb", "--contents", cls.deb).stdout.splitlines()
        cls.root = os.path.join(cls.work, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def installed(self, relative):
        path = os.path.join(self.root, relative)
        self.assertTrue(os.path.isfile(path), f"/{relative} is not in the package")
        return path

    def metainfo(self):
        found = glob.glob(os.path.join(self.root, "usr/share/metainfo/*.metainfo.xml"))
        self.assertEqual(len(found), 1, f"metainfo files: {found}")
        return found[0]

    def test_control_data(self):
        info = self.info
        self.assertEqual(info["Package"], "tarvek")
        self.assertEqual(info["Version"], OPTIONS.version)
        self.assertEqual(info["Architecture"], self.architecture)
        self.assertRegex(info["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertEqual(info["Section"], "utils")
        self.assertIn("\n", info["Description"], "the description has no long part")
        depends = dependency_names(info["Depends"])
        for package in RUN_TIME_PACKAGES + LIBRARY_PACKAGES:
            self.assertIn(package, depends, f"Depends: {info['Depends']}")
        print(f"\nDepends: {info['Depends']}", file=sys.stderr)
        # Every name is a real package: the machine that built and runs the
        # program has them all.
        for package in depends:
            status = run("dpkg-query", "-W", "-f=${db:Status-Status}", package, check=False).stdout
            self.assertEqual(status, "installed", f"{package} of Depends is not an installed package")

    def test_files_are_owned_by_root_and_lie_below_usr(self):
        entries = {}
        for line in self.contents:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path] = (mode, owner)
        for path, (mode, owner) in entries.items():
            self.assertEqual(owner, "root/root", path)
            self.assertTrue(path in ("./", "./usr/") or path.startswith("./usr/"), path)
            self.assertNotIn("/usr/local", path)
            self.assertNotIn("/include/", path)
            self.assertFalse(path.endswith(".a"), path)
        self.assertEqual(entries["./usr/bin/tarvek"][0], "-rwxr-xr-x")
        expected = ["./usr/share/applications/tarvek.desktop",
                    "./usr/share/man/man1/tarvek.1.gz",
                    "./usr/share/doc/tarvek/copyright",
                    "./usr/share/doc/tarvek/changelog.gz"]
        expected += [f"./usr/share/icons/hicolor/{n}x{n}/apps/tarvek.png" for n in ICON_SIZES]
        for path in expected:
            self.assertIn(path, entries)
            self.assertEqual(entries[path][0], "-rw-r--r--", path)

    def test_installed_program_prints_its_version_without_a_display(self):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = run(self.installed("usr/bin/tarvek"), "--version", env=env, check=False)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, f"Tarvek {OPTIONS.version}\n", ""))

    def test_program_is_stripped(self):
        sections = run("readelf", "--section-headers", "--wide", self.installed("usr/bin/tarvek")).stdout
        names = set(re.findall(r"\]\s+(\.\S+)", sections))
        self.assertNotIn(".symtab", names)
        self.assertFalse({name for name in names if name.startswith(".debug")}, names)

    def test_icons_have_their_sizes(self):
        for size in ICON_SIZES:
            with open(self.installed(f"usr/share/icons/hicolor/{size}x{size}/apps/tarvek.png"), "rb") as file:
                header = file.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(header[16:24], size.to_bytes(4, "big") * 2, f"{size}x{size}")

    def test_metainfo_is_valid_and_names_the_desktop_entry_and_version(self):
        path = self.metainfo()
        result = run("appstreamcli", "validate", "--no-net", path, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        identifier = re.search(r"<id>([^<]+)</id>", text).group(1)
        self.assertEqual(os.path.basename(path), identifier + ".metainfo.xml")
        launchable = re.search(r'<launchable type="desktop-id">([^<]+)</launchable>', text).group(1)
        self.installed(f"usr/share/applications/{launchable}")
        self.assertIn(f'<release version="{OPTIONS.version}"', text)
        self.assertIn("<binary>tarvek</binary>", text)

    def test_desktop_entry_is_valid_and_starts_the_installed_program(self):
        path = self.installed("usr/share/applications/tarvek.desktop")
        result = run("desktop-file-validate", path, check=False)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        values = entry["Desktop Entry"]
        self.installed("usr/bin/" + values["Exec"].split()[0])
        self.assertEqual(values["X-Tarvek-FileVersion"], OPTIONS.version)

    def test_manual_page_renders_without_warnings(self):
        path = self.installed("usr/share/man/man1/tarvek.1.gz")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        result = run("man", "--warnings", "-l", path, env=env, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("tarvek - ", result.stdout)
        self.assertIn("--version", result.stdout)
        self.assertIn(OPTIONS.version, result.stdout)

    def test_copyright_is_machine_readable(self):
        with open(self.installed("usr/share/doc/tarvek/copyright"), encoding="utf-8") as file:
            paragraphs = [control_fields(part) for part in file.read().split("\n\n") if part.strip()]
        self.assertEqual(paragraphs[0]["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [paragraph for paragraph in paragraphs if "Files" in paragraph]
        self.assertTrue(files and all("Copyright" in p and "License" in p for p in files), paragraphs)

    def test_lintian_finds_no_errors(self):
        result = run("lintian", "--fail-on", "error", "--display-info", self.deb, check=False)
        print("\nlintian:\n" + (result.stdout + result.stderr or "(nothing)\n"), file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^E: ")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--artifacts")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
