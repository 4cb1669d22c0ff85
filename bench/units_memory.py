#!/usr/bin/env python3
"""Memory of a station and its units while every unit waits: the sum of Pss.

    units_memory.py PROGRAM [UNITS] [MIB]

Starts the real station (/w, on a port where nothing arrives) and UNITS
units (4) of an image of MIB MiB (16), each started as the station starts
one, twice: with the file, as units were given it before, and with a sealed
memfd, as the station gives it now. A unit without a device searches for
30 s; the figures are taken once the station has told its ports and every
unit its search, so after each has had its image whole. The
units are not given the station's digest, so that each one hashes the image
and so reads every page of it, as a download does.
"""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile

SEALS = fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SEAL


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def sealed_copy(path):
    fd = os.memfd_create("image", os.MFD_ALLOW_SEALING)
    with open(path, "rb") as image:
        os.write(fd, image.read())
    fcntl.fcntl(fd, fcntl.F_ADD_SEALS, SEALS)
    return fd


def measure(program, image, units, sealed):
    """The sum of Pss of the station and its units, and each one's."""
    station = subprocess.Popen([program, "/w", "/q", "/f", image, "/p", "99-9"], stdout=subprocess.PIPE)
    fd = sealed_copy(image) if sealed else None
    running = []
    for unit in range(1, units + 1):
        args = [program, "/p", f"98-{unit}", "/f", image, "/q", "--unit", str(unit)]
        extra = {}
        if sealed:
            args += ["--image-handle", str(fd), "--image-length", str(os.path.getsize(image))]
            extra = {"pass_fds": (fd,)}
        running.append(subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, **extra))
    if fd is not None:
        os.close(fd)
    station.stdout.readline()
    for process in running:
        for line in process.stdout:
            if b'"event":"search"' in line:
                break
    each = [pss_kib(p.pid) for p in [station] + running]
    for process in running:
        process.stdin.close()
    station.send_signal(signal.SIGTERM)
    for process in [station] + running:
        process.wait()
    return sum(each), each


def main():
    program = sys.argv[1]
    units = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "fw.sb")
        with open(image, "wb") as out:
            out.write(os.urandom(mib << 20))
        goal = (mib << 10) + 6144 * (units + 1)
        print(f"{units} units of a {mib} MiB image, sum of Pss of {units + 1} processes "
              f"(goal: the image once + 6 MiB each = {goal} KiB)")
        for name, sealed in (("file", False), ("sealed", True)):
            total, each = measure(program, image, units, sealed)
            print(f"{name:7} {total:7} KiB   station {each[0]} KiB, units {' '.join(str(k) for k in each[1:])} KiB")


if __name__ == "__main__":
    main()
