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
    expect("+rig" in read("version_after_upgrade"), f"after the upgrade: {read('version_after_upgrade')}")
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

    if read("knows_metrics", "") == "yes":
        metrics = [line for line in read("node_exporter.txt").splitlines() if line.startswith("kestrumloader_")]
        expect(metrics, "node_exporter serves no kestrumloader_ metrics")
        print(f"host: node_exporter serves {len(metrics)} kestrumloader_ lines")
    else:
        expect("node_" in read("node_exporter.txt"), "node_exporter does not answer on 9100")
        print("host: node_exporter answers; SKIPPED its station metrics: the program has no --metrics yet")

    print(f"host: systemctl stop in a download waited {int(read('stop_in_download_ms') or 0) / 1000:.1f} s,"
          f" the upgrade (dpkg -i) {int(read('upgrade_ms') or 0) / 1000:.1f} s")
