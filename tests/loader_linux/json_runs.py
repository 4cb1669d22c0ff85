#!/usr/bin/env python3
"""The real Linux program with --json, on every exit path that needs no device.

    json_runs.py PROGRAM VALIDATOR SCHEMA

Standard output must be JSON lines only, each valid against the schema, the
start event first and the end event last with the run's exit status and the
word for it. The runs go side by side, the others during the 30 s that one
waits for a device.
Prints each fault and exits 1 if there was any.
"""
import collections
import json
import os
import subprocess
import sys
import tempfile

# The arguments are bytes, as a file name need not be text; `what` says what
# else the events must show, and `holds` tests the list of them for it.
Case = collections.namedtuple("Case", "name args status result what holds", defaults=(None, None))


def named(events, *names):
    """The names of the events that have one of `names`, in order."""
    return [e["event"] for e in events if e["event"] in names]


def has_error_code(code):
    return f"error code {code} in the end event", lambda events: events[-1].get("error", {}).get("code") == code


CASES = [
    Case("usage", [b"/h", b"--json"], 0, "usage"),
    Case("version", [b"/v", b"--json"], 0, "version"),
    Case("list", [b"/l", b"--json"], 0, "listed", "no device event, with no Kestrum on this machine",
         lambda events: named(events, "device") == []),
    Case("missing_image", [b"/f", b"missing.sb", b"-j"], 2, "image-open-failed", *has_error_code(2)),
    Case("empty_image", [b"/f", b"empty.sb", b"/j"], 5, "no-image"),
    Case("directory", [b"/f", b".", b"--json"], 2, "image-open-failed", *has_error_code(5)),
    # A byte that is no UTF-8 is U+FFFD in the JSON text, not a broken line.
    Case("name_not_utf8", [b"/f", b"fw\xff.sb", b"--json"], 2, "image-open-failed", "the image fw\ufffd.sb",
         lambda events: events[0].get("image") == "fw\ufffd.sb"),
    Case("no_device", [b"/q", b"/f", b"fw.sb", b"--json"], 6, "not-found", "one search, then not_found",
         lambda events: named(events, "search", "not_found") == ["search", "not_found"]),
]


def main():
    program, validator, schema = sys.argv[1:]
    faults = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "fw.sb"), "wb") as f:
            f.write(bytes(range(8)))
        open(os.path.join(work, "empty.sb"), "wb").close()
        environment = {**os.environ, "LC_ALL": "C.UTF-8"}
        runs = {}
        for case in CASES:
            with open(os.path.join(work, case.name + ".out"), "wb") as out:
                runs[case.name] = subprocess.Popen([program.encode(), *case.args], cwd=work, env=environment,
                                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        codes = {name: run.wait(timeout=60) for name, run in runs.items()}
        files = [os.path.join(work, case.name + ".out") for case in CASES]
        if subprocess.run([sys.executable, validator, schema, "events", *files]).returncode != 0:
            faults.append("lines not valid against the schema (above)")
        for case in CASES:
            code = codes[case.name]
            if code != case.status:
                faults.append(f"{case.name}: exit status {code}, expected {case.status}")
            with open(os.path.join(work, case.name + ".out"), "rb") as f:
                try:
                    events = [json.loads(line) for line in f.read().splitlines()]
                except ValueError:
                    continue  # the validator said which line
            if not events or events[0]["event"] != "start" or events[-1]["event"] != "end":
                faults.append(f"{case.name}: the lines do not go from a start event to an end event")
            elif (events[-1]["status"], events[-1]["result"]) != (case.status, case.result):
                faults.append(f"{case.name}: the end event says {events[-1]['status']} {events[-1]['result']}")
            elif case.holds and not case.holds(events):
                faults.append(f"{case.name}: not {case.what}")
    for fault in faults:
        print("FAIL", fault)
    if not faults:
        print(f"all {len(CASES)} cases passed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
