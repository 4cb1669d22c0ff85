#!/usr/bin/env python3
"""Checks the built manual page.

    check_page.py PAGE SCHEMA

`man --warnings -l PAGE` must say nothing on standard error, and the page it
renders must have a row "STATUS WORD" for each result word of SCHEMA (the
rows that kl_run_endings printed into the page). Prints each fault and exits
1 if there was any.
"""
import json
import os
import re
import subprocess
import sys


def main():
    page, schema_path = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as f:
        words = json.load(f)["$defs"]["result"]["enum"]
    environment = {**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"}
    rendered = subprocess.run(["man", "--warnings", "-l", page], env=environment, capture_output=True, text=True)
    faults = []
    if rendered.returncode != 0 or rendered.stderr:
        faults.append(f"man --warnings -l {page}: status {rendered.returncode}: {rendered.stderr}")
    for word in words:
        if not re.search(rf"^ +[0-9]+ {re.escape(word)}$", rendered.stdout, re.MULTILINE):
            faults.append(f"no row for the result word {word}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
