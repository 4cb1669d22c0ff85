#!/usr/bin/env python3
"""The download with its progress told to the views of a --json run, against
the same download told nothing: five runs of each, alternating, and the ratio
of their medians (time per report). A figure, not a test.

    progress_ratio.py DOWNLOAD_BENCH [RUNS]
"""
import json
import statistics
import subprocess
import sys


def time_per_report(bench, told):
    out = subprocess.run([bench, f"--benchmark_filter=BM_Download/{told}/", "--benchmark_format=json",
                          "--benchmark_min_time=0.5"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]["time_per_report"] * 1e9


def main():
    bench = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    times = {0: [], 1: []}
    for _ in range(runs):
        for told in (0, 1):
            times[told].append(time_per_report(bench, told))
    quiet, told = statistics.median(times[0]), statistics.median(times[1])
    print(f"ns per report, median of {runs} alternating runs: told nothing {quiet:.1f}, "
          f"told as with --json {told:.1f}; ratio {told / quiet:.3f}")


if __name__ == "__main__":
    main()
