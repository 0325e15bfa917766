#!/usr/bin/env python3
"""Lists the test cases of end-to-end scripts, as unittest finds them.

Prints one line "SCRIPT CLASS.METHOD" for every case of every script given,
the cases a class takes from its bases included. CMake runs it when it
configures the tree, so that a case without a CTest entry stops the configure.

Run: list_cases.py tests/e2e/tarvek_e2e.py [more scripts]
"""

import importlib
import os
import sys
import unittest

# The scripts are imported from the source tree, which a configure leaves as it was.
sys.dont_write_bytecode = True


def cases_of(path):
    """The cases of the script at path: its own test classes' test methods."""
    folder, file_name = os.path.split(os.path.abspath(path))
    if folder not in sys.path:
        sys.path.insert(0, folder)
    module = importlib.import_module(os.path.splitext(file_name)[0])
    loader = unittest.TestLoader()
    for value in vars(module).values():
        # A test class imported from another script is that script's to list.
        if isinstance(value, type) and issubclass(value, unittest.TestCase) \
                and value.__module__ == module.__name__:
            for method in loader.getTestCaseNames(value):
                yield f"{value.__name__}.{method}"


def main():
    for path in sys.argv[1:]:
        for case in sorted(cases_of(path)):
            print(os.path.basename(path), case)


if __name__ == "__main__":
    main()
