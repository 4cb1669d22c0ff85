#!/usr/bin/env python3
"""A unit of the real Linux program given its station's image as a memfd.

    sealed_image_units.py PROGRAM

A descriptor that is not open, not sealed, or of another length than the
station gave is refused with status 3 and says why; a sealed one of the right
length is taken without the file, which here does not exist, and its digest is
the station's.
Prints each fault and exits 1 if there was any.
"""
import fcntl
import json
import os
import subprocess
import sys

IMAGE = bytes(range(256)) * 4
DIGEST = "e" * 64
ALL_SEALS = fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SEAL


def memfd(seals):
    fd = os.memfd_create("image", os.MFD_ALLOW_SEALING)
    os.write(fd, IMAGE)
    if seals:
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS, seals)
    return fd


def unit(program, fd, length=len(IMAGE)):
    """The unit's exit status and its JSON events; `fd` becomes its 3. Its
    input ends once it has started with an image, which stops its search."""
    def at_three():
        if fd is None:
            os.closerange(3, 4)
        else:
            os.dup2(fd, 3)
            os.set_inheritable(3, True)
    args = [program, "/p", "1-1", "/f", "/nonexistent/fw.sb", "--unit", "1", "--image-sha256", DIGEST,
            "--image-handle", "3", "--image-length", str(length)]
    with subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=at_three,
                          close_fds=False) as child:
        events = []
        for line in child.stdout:
            events.append(json.loads(line))
            if events[-1]["event"] == "start" and "image_sha256" in events[-1]:
                child.stdin.close()
        return child.wait(timeout=30), events


CASES = [
    # name, descriptor, length given, status, words of the message
    ("closed", None, len(IMAGE), 3, "is not open"),
    ("plain file", os.open("/proc/self/exe", os.O_RDONLY), len(IMAGE), 3, "is not sealed"),
    ("no seals", memfd(0), len(IMAGE), 3, "is not sealed"),
    ("may still grow", memfd(fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SHRINK), len(IMAGE), 3, "is not sealed"),
    ("shorter", memfd(ALL_SEALS), len(IMAGE) - 1, 3, "does not hold"),
    ("longer", memfd(ALL_SEALS), len(IMAGE) + 1, 3, "does not hold"),
]


def main():
    program = sys.argv[1]
    faults = []
    for name, fd, length, status, words in CASES:
        got, events = unit(program, fd, length)
        texts = " ".join(e.get("text", "") for e in events if e["event"] == "message")
        if got != status or words not in texts:
            faults.append(f"{name}: status {got}, messages {texts!r}")
    got, events = unit(program, memfd(ALL_SEALS))
    start = next((e for e in events if e["event"] == "start"), {})
    if start.get("image_sha256") != DIGEST or start.get("image_size") != len(IMAGE):
        faults.append(f"sealed: the start event {start}")
    if events and events[-1].get("result") in ("image-read-failed", "image-open-failed", "image-changed"):
        faults.append(f"sealed: refused, {events[-1]}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
