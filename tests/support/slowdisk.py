#!/usr/bin/python3
"""A folder passed through FUSE whose writes take as long as a slow medium's.

Usage: slowdisk.py BACKING MOUNTPOINT RATE_FILE [SPOIL_FILE]

Every write waits until a medium writing RATE_FILE's number of bytes per
second would have taken it (0 or a missing file: no wait), one write after
another, as one device does. A loop device over an image file in here puts the
kernel's page cache in front of a slow disk, as it is in front of a USB stick.
Files are opened with direct_io, so that no page cache of this file system
sits between the loop device and what is stored: a read gets what the medium
holds. While SPOIL_FILE holds 1, the medium stores data wrongly, as a failing
or counterfeit stick does: the byte after each SPOIL_MARK in a write is
stored changed, and the write is still answered as done in full.
The server goes into the background once mounted and ends when unmounted.
"""

import errno
import os
import sys
import threading
import time

import fuse

fuse.fuse_python_api = (0, 2)


SPOIL_MARK = b"SPOILME!"


def watched_number(path, cache):
    """The number in path, read again only once the file has changed."""
    try:
        changed = os.stat(path).st_mtime_ns
    except OSError:
        return 0.0
    if changed != cache.get("changed"):
        try:
            with open(path) as f:
                cache["value"] = float(f.read().strip() or 0)
        except (OSError, ValueError):
            cache["value"] = 0.0
        cache["changed"] = changed
    return cache["value"]


class Medium:
    """The one device all writes queue for."""

    def __init__(self, rate_file, spoil_file):
        self.rate_file = rate_file
        self.spoil_file = spoil_file
        self.spoil_cache = {}
        self.lock = threading.Lock()
        self.free_at = 0.0
        self.rate_cache = {}

    def rate(self):
        # Looked at again only when it may have changed: a test sets it
        # between its steps, not within one write.
        return watched_number(self.rate_file, self.rate_cache)

    def take(self, size):
        rate = self.rate()
        if rate <= 0:
            return
        with self.lock:
            now = time.monotonic()
            start = max(now, self.free_at)
            self.free_at = start + size / rate
            done = self.free_at
        delay = done - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def store(self, data):
        """What the medium keeps of data."""
        if not self.spoil_file or watched_number(self.spoil_file, self.spoil_cache) != 1:
            return data
        at = data.find(SPOIL_MARK)
        if at < 0:
            return data
        kept = bytearray(data)
        while at >= 0:
            spot = at + len(SPOIL_MARK)
            if spot < len(kept):
                kept[spot] ^= 0x5A
            at = data.find(SPOIL_MARK, spot)
        return bytes(kept)


def make_server(backing, medium):
    def real(path):
        return os.path.join(backing, path.lstrip("/"))

    class OpenFile:
        def __init__(self, path, flags, *mode):
            self.fd = os.open(real(path), flags, *mode)

        def read(self, length, offset):
            return os.pread(self.fd, length, offset)

        def write(self, data, offset):
            medium.take(len(data))
            os.pwrite(self.fd, medium.store(data), offset)
            return len(data)

        def fgetattr(self):
            return os.fstat(self.fd)

        def ftruncate(self, size):
            os.ftruncate(self.fd, size)

        def fsync(self, datasync):
            os.fsync(self.fd)

        def flush(self):
            pass

        def release(self, flags):
            os.close(self.fd)

    class SlowDisk(fuse.Fuse):
        def getattr(self, path):
            return os.lstat(real(path))

        def readdir(self, path, offset):
            for name in [".", ".."] + os.listdir(real(path)):
                yield fuse.Direntry(name)

        def truncate(self, path, size):
            os.truncate(real(path), size)

        def unlink(self, path):
            os.unlink(real(path))

        def utimens(self, path, accessed, modified):
            os.utime(real(path), ns=(accessed.tv_sec * 10**9 + accessed.tv_nsec,
                                     modified.tv_sec * 10**9 + modified.tv_nsec))

        def chmod(self, path, mode):
            os.chmod(real(path), mode)

        def statfs(self):
            return os.statvfs(backing)

    SlowDisk.file_class = OpenFile
    return SlowDisk(version="%prog " + fuse.__version__, dash_s_do="setsingle")


def main():
    if len(sys.argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    backing, mountpoint, rate_file = sys.argv[1:4]
    spoil_file = sys.argv[4] if len(sys.argv) == 5 else None
    server = make_server(os.path.abspath(backing), Medium(rate_file, spoil_file))
    # Writes as large as the kernel will send, so that the server's own
    # cost per write stays far below the medium's.
    server.parse(args=[mountpoint, "-o", "big_writes,max_write=1048576,direct_io"], errex=1)
    server.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
