#!/usr/bin/env python3
"""Checks JSON lines against the loader's schema.

    validate.py SCHEMA (events|station|records) FILE...

Every line of every FILE must be one JSON object that the schema's event
(or record) definition accepts; for events, the last line of each file must
be the "end" event and no other line may be one; for a station's lines, the
last must be "station_end" and every unit's event must carry its unit.
Prints each fault and exits 1 if there was any.
"""
import json
import sys

import jsonschema


def main():
    schema_path, kind, *files = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    definition = {"$ref": "#/$defs/" + ("record" if kind == "records" else "event")}
    last_event = {"events": "end", "station": "station_end"}.get(kind)
    validator = jsonschema.Draft202012Validator({**schema, **definition})
    faults = 0
    for path in files:
        with open(path, "rb") as f:
            raw = f.read()
        lines = raw.split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        else:
            print(f"{path}: does not end with a line feed")
            faults += 1
        if not lines:
            print(f"{path}: no lines")
            faults += 1
        for number, line in enumerate(lines, 1):
            try:
                obj = json.loads(line.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                print(f"{path}:{number}: not JSON: {error}: {line[:120]!r}")
                faults += 1
                continue
            for error in validator.iter_errors(obj):
                print(f"{path}:{number}: {error.message} in {line[:200]!r}")
                faults += 1
            if last_event and (obj.get("event") == last_event) != (number == len(lines)):
                print(f"{path}:{number}: the {last_event} event must be the last line, and only it")
                faults += 1
            if kind == "station" and not obj.get("event", "").startswith("station_") and "unit" not in obj \
                    and obj.get("event") not in ("stopping", "not_in_recovery_mode", "records_waiting"):
                print(f"{path}:{number}: a unit's event without its unit")
                faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
