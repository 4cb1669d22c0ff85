#!/usr/bin/env python3
"""Judges what the real host's scenario left (guest/scenario.sh).

    check-host.py OUT_DIR short|long

Prints its figures (boot time, time to the first unit, the stop's wait)
and each fault; exits 1 if there was any.
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "..", "doc", "kestrumloader-events.schema.json")
VALIDATE = os.path.join(HERE, "..", "..", "json", "validate.py")
LOG_WARNING, LOG_INFO = 4, 6
# The loader's exit statuses of a failed download.
DOWNLOAD_FAILED = {13, 15, 17}
UNIT_FAILED = 18
# A developer's trace: a source file and line at the start of the message.
TRACE = re.compile(r"^\S+\.(cpp|h):\d+:")

out = sys.argv[1]
form = sys.argv[2]
faults = []


def read(name, default=None):
    try:
        with open(os.path.join(out, name), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        if default is None:
            faults.append(f"{name}: missing")
            return ""
        return default


def expect(condition, fault):
    if not condition:
        faults.append(fault)


def properties(name):
    return dict(line.split("=", 1) for line in read(name).splitlines() if "=" in line)


def records(name):
    path = os.path.join(out, name)
    check = subprocess.run([sys.executable, VALIDATE, SCHEMA, "records", path], capture_output=True, text=True)
    expect(check.returncode == 0, f"{name}: {check.stdout.strip()[:300]}")
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def journal(name):
    with open(os.path.join(out, name), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def stopped_whole(step, expected_status):
    """The service stopped by `systemctl stop` after its units' verdicts."""
    state = properties(f"{step}_state")
    expect(state.get("ActiveState") == "inactive" and state.get("Result") == "success"
           and state.get("ExecMainStatus") == str(expected_status),
           f"{step}: the service after the stop: {state}")
    left = read(f"{step}_left", "")
    expect(left == "", f"{step}: processes left: {left}")


def check_short():
    expect(read("install_status") == "0", "apt install of the package failed (install.log)")
    expect(read("active_after_enable") == "active", "the service is not active after enable --now")
    for rom in ("port1", "replug"):
        node = read(f"host/{rom}/node")
        expect(node == "root:plugdev 660", f"{rom}: the hidraw node is {node!r}, not root:plugdev 660")
    ports = [read("host/port1/port", "?"), read("host/port2/port", "?")]
    logged = records("records.jsonl")
    by_result = sorted((r["port"], r["status"]) for r in logged)
    successes = [r for r in logged if r["status"] == 0]
    failures = [r for r in logged if r["status"] in DOWNLOAD_FAILED]
    expect(len(logged) == 3 and len(successes) == 2 and len(failures) == 1
           and {r["port"] for r in successes} == set(ports),
           f"records: {by_result}, expected a success on each port and one failed download")
    for rom in ("port1", "replug"):
        device = properties(f"host/{rom}/device")
        expect(device.get("result") == "complete", f"{rom}: the ROM's image: {device}")
    # The units were pausing when the stop came: it waited for them.
    waited = int(read("stop_in_pause_ms") or 0) / 1000
    expect(waited > 30, f"the stop waited {waited:.1f} s: the units were not pausing")
    stopped_whole("stop_in_pause", UNIT_FAILED)

    entries = journal("journal.json")
    fielded = [e for e in entries if "KESTRUMLOADER_RESULT" in e]
    expect(len(fielded) == len(logged), f"{len(fielded)} records in the journal, {len(logged)} in the log")
    for e in fielded:
        failed = e.get("KESTRUMLOADER_STATUS") != "0"
        expect(e.get("PRIORITY") == str(LOG_WARNING if failed else LOG_INFO),
               f"journal: unit {e.get('KESTRUMLOADER_UNIT')} status {e.get('KESTRUMLOADER_STATUS')}"
               f" at priority {e.get('PRIORITY')}")
        for field in ("KESTRUMLOADER_UNIT", "KESTRUMLOADER_PORT", "KESTRUMLOADER_IMAGE_SHA256"):
            expect(field in e, f"journal: a record without {field}")
    traces = [e["MESSAGE"] for e in entries if isinstance(e.get("MESSAGE"), str) and TRACE.match(e["MESSAGE"])]
    expect(not traces, f"{len(traces)} debug traces in the journal, such as: {traces[:1]}")

    boot = read("boot_time").splitlines()
    print(f"host: boot: {boot[0] if boot else '?'}")
    plugged = int(read("host/port1/plugged_ms") or 0)
    first_data = int(properties("host/port1/device").get("first_data_at_us", 0)) // 1000
    print(f"host: the first unit's first data report {(first_data - plugged) / 1000:.1f} s after its ROM's plug,"
          f" {first_data / 1000:.1f} s after the kernel's start")
    print(f"host: systemctl stop while two units paused waited {waited:.1f} s")
    print(f"host: {len(logged)} records, {len(fielded)} in the journal, {len(traces)} debug traces")
    exposure = re.search(r"Overall exposure level for \S+: ([0-9.]+ \S+)", read("security.txt"))
    expect(exposure, "systemd-analyze security printed no exposure")
    print(f"host: systemd-analyze security: exposure {exposure.group(1) if exposure else '?'}")


check_short()
if form == "long":
    sys.path.insert(0, HERE)
    import check_long  # beside this file
    check_long.check(out, read, expect, properties, records, journal, stopped_whole)
for fault in faults:
    print(f"FAIL: {fault}")
print(f"host ({form}): {'FAILED' if faults else 'passed'}")
sys.exit(1 if faults else 0)
