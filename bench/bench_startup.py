#!/usr/bin/env python3
"""Start-up benchmark: the time from starting the program to its window being
mapped, against a bare Qt 6 window of the same size started the same way on
the same private X server, several runs each, alternating. Prints the medians
and their ratio; fails above 2.0 (the aim is 1.10).

How often the logo is decoded is counted in-process by bench_window.

Run: bench_startup.py --program build/app/tarvek --reference build/bench/bench_startup_reference
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from xharness import TIMEOUT, XConnection, XServer, die_with_parent, make_root, \
    private_environment, stop_process  # noqa: E402

RUNS = 15
LIMIT = 2.0
AIM = 1.10
# After the window is mapped the program paints it; the logo is decoded by
# then at the latest.
SETTLE = 0.5


def start_once(program, env, root, connection, settle):
    """Starts program, waits for its first mapped top-level window, closes it
    and returns the seconds to the map and what the program wrote."""
    log_path = os.path.join(root, "program.log")
    with open(log_path, "wb") as log:
        started = time.perf_counter()
        process = subprocess.Popen([program], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        try:
            window = connection.next_map(TIMEOUT)
            elapsed = time.perf_counter() - started
            if settle:
                time.sleep(settle)
            connection.send_delete_window(window)
            code = process.wait(timeout=TIMEOUT)
        finally:
            stop_process(process)
    with open(log_path, encoding="utf-8", errors="replace") as log:
        output = log.read()
    if code != 0:
        raise SystemExit(f"{program} ended with exit code {code}:\n{output}")
    return elapsed, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--runs", type=int, default=RUNS)
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    options.reference = os.path.abspath(options.reference)
    if not os.path.exists(options.program):
        print(f"bench_startup: {options.program} is not built yet; skipped")
        return 0

    root = make_root()
    env = private_environment(root)
    server = XServer(env, os.path.join(root, "xvfb.log"))
    try:
        env["DISPLAY"] = server.display
        connection = XConnection(server.display)
        connection.watch_top_level_windows()
        # One start of each first, so that both find the libraries and fonts
        # in the page cache.
        start_once(options.reference, env, root, connection, 0)
        start_once(options.program, env, root, connection, SETTLE)

        times = {"reference": [], "tarvek": []}
        for _ in range(options.runs):
            times["reference"].append(start_once(options.reference, env, root, connection, 0)[0])
            times["tarvek"].append(start_once(options.program, env, root, connection, 0)[0])
        connection.close()
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)

    reference = statistics.median(times["reference"])
    tarvek = statistics.median(times["tarvek"])
    ratio = tarvek / reference
    print(f"start-up to window mapped, median of {options.runs}: "
          f"tarvek {tarvek * 1000:.1f} ms, bare Qt window with a label {reference * 1000:.1f} ms, "
          f"ratio {ratio:.2f} (limit {LIMIT}, aim {AIM})")
    return 1 if ratio > LIMIT else 0


if __name__ == "__main__":
    sys.exit(main())
