"""The long form's checks, for check-host.py: a stop in a download, a kill
of the main process, a rotation and an upgrade while units run, the
collector, and node_exporter."""
import glob
import json
import os


def check(out, read, expect, properties, records, journal, stopped_whole):
    for rom in ("download", "killed", "upgraded"):
        device = properties(f"host/{rom}/device")
        expect(device.get("result") == "complete", f"{rom}: the ROM's image: {device}")
    returned = properties("host/returned/device")
    expect(returned.get("data_reports", "0") == "0", f"the board back after the kill was updated again: {returned}")
    stopped_whole("stop_in_download", 0)
    stopped_whole("final_stop", 0)

    restart = properties("after_kill_state")
    expect(restart.get("ActiveState") == "active" and int(restart.get("NRestarts", 0)) >= 1
           and restart.get("MainPID") != read("killed_pid"), f"after kill -9: {restart}")
    expect(read("logrotate_status") == "0", "logrotate -f failed (logrotate.log)")
    expect(read("upgrade_status") == "0", "dpkg -i of the newer package failed (upgrade.log)")
    expect(read("version_after_upgrade") == read("newer_version") != "",
           f"after the upgrade: {read('version_after_upgrade')}, not the newer build's {read('newer_version')}")
    expect(read("active_after_upgrade") == "active", "the service is not active after the upgrade")

    # Every unit once across the rotated log and the new one, none torn.
    logged = [r for name in sorted(glob.glob(os.path.join(out, "long_records.jsonl*")))
              for r in records(os.path.basename(name))]
    # The killed station's unit writes its own record as interrupted; the
    # station started after it must not write a second one from its claim.
    results = sorted(r["result"] for r in logged)
    expect(len(logged) == 6 and results.count("interrupted") == 1,
           f"{len(logged)} records after rotation, results {results}: expected 6 units, each recorded once,"
           " the killed one interrupted")
    expect(len(glob.glob(os.path.join(out, "long_records.jsonl*"))) >= 2, "the rotation left no rotated log")

    collected = journal("collector.json")
    local = [e for e in journal("long_journal.json") if e.get("KESTRUMLOADER_RESULT") == "success"]
    expect(len(collected) >= len(local) > 0, f"the collector has {len(collected)} of {len(local)} successes")

    # Scraped while the unit on port 2 ran, from the file the station
    # writes in the collector's folder.
    served = read("node_exporter.txt").splitlines()
    metrics = [line for line in served if line.startswith("kestrumloader_station_")]
    busy = [line for line in metrics if line.startswith("kestrumloader_station_ports_busy ")]
    expect(busy and float(busy[0].split()[-1]) >= 1,
           f"node_exporter serves no busy port of the station: {metrics or served[-5:]}")
    print(f"host: node_exporter serves {len(metrics)} kestrumloader_station_ lines, such as {busy[:1]}")

    print(f"host: systemctl stop in a download waited {int(read('stop_in_download_ms') or 0) / 1000:.1f} s,"
          f" the upgrade (dpkg -i) {int(read('upgrade_ms') or 0) / 1000:.1f} s")
