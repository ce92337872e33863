#!/usr/bin/env python3
"""The ovelfeature tool's costs, each row a ratio to a baseline measured in the same run.

    python3 bench/tool_bench.py build/tools/ovelfeature [--runs N]

Rows:
  - get, dump and explain against check of the device's base file: a command loads the device
    once, and one load reads the base file into both tables, so 2x to 3x check's time and
    memory (loading twice was 3.6x to 4.1x).
  - check, decode and encode of an input far larger than any feature file against the same
    command on a small one: peak memory must not grow with the input (goal 1.5x at most), and
    the verdict comes from the first bytes, so the time does not either.

Each figure is the median over the runs of a fresh process, timed and measured (peak resident
set) by GNU time. Standard library only.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


GNU_TIME = "/usr/bin/time"


def run(command):
    """Seconds and peak resident KiB of one fresh process of `command`. GNU time starts it: a
    child of this Python process would count Python's pages, which it has until its exec, in
    its peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.monotonic()
        subprocess.run([GNU_TIME, "-o", report.name, "-f", "%e %M"] + command,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - start
        kib = report.read().split()[-1]
    return seconds, int(kib)


def measure(command, runs):
    results = [run(command) for _ in range(runs)]
    return (statistics.median(r[0] for r in results),
            statistics.median(r[1] for r in results))


def write_device(root, entries):
    """A device with the system marker, sales code S and network code N: a base file of
    `entries` features of 30 to 200 bytes each."""
    os.makedirs(f"{root}/system/omc")
    with open(f"{root}/system/omc/SW_Configuration.xml", "w") as f:
        f.write("<m/>")
    os.makedirs(f"{root}/omc/S")
    os.makedirs(f"{root}/omc/N")
    base = f"{root}/omc/S/cscfeature.xml"
    with open(base, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<FeatureSet>\n<Features>\n')
        for i in range(entries):
            f.write(f"  <Tag{i}>{'v' * (30 + i % 171)}</Tag{i}>\n")
        f.write("</Features>\n</FeatureSet>\n")
    with open(f"{root}/omc/N/cscfeature_network.xml", "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<F><Net>1</Net></F>\n')
    with open(f"{root}/props", "w") as f:
        f.write("mdc.omc_root=/omc\nro.csc.sales_code=S\nro.csc.omcnw_code=N\n")
    return base


def row(name, figure, baseline, unit, goal):
    ratio = figure / baseline if baseline else float("inf")
    verdict = "ok" if ratio <= goal else "OVER"
    print(f"{name:<58} {figure:10.3f} {unit:<3} {baseline:10.3f} {unit:<3} "
          f"{ratio:6.2f}x  goal <= {goal}x  {verdict}")
    return ratio <= goal


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--entries", type=int, default=100000)
    args = parser.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"tool_bench: needs GNU time as {GNU_TIME} (Debian: apt-get install time)")
    tool = os.path.abspath(args.tool)
    ok = True
    with tempfile.TemporaryDirectory() as scratch:
        root = f"{scratch}/device"
        base = write_device(root, args.entries)
        size_mb = os.path.getsize(base) / 1e6
        device = [tool, "--root", root, "--props", f"{root}/props"]
        print(f"{'row':<58} {'figure':>14} {'baseline':>14}  ratio")
        check_time, check_memory = measure([tool, "check", base], args.runs)
        # One load reads the base file into both tables, with the recorder keeping each run of
        # text; dump also renders every entry. Two loads were 3.6x (get) and 4.1x (dump).
        for command, goal in ((["get", "Tag7"], 3.0), (["dump"], 4.0), (["explain", "Tag7"], 3.0)):
            seconds, memory = measure(device + command, args.runs)
            name = f"{command[0]} / check, {size_mb:.0f} MB base file"
            ok &= row(name + ": time", seconds, check_time, "s", goal)
            ok &= row(name + ": peak memory", memory / 1024, check_memory / 1024, "MiB", goal)

        # Inputs far larger than any feature file: sparse, so they cost no disk.
        small_xml = f"{scratch}/small.xml"
        with open(small_xml, "w") as f:
            f.write('<?xml version="1.0"?>\n<F><A>1</A></F>\n')
        padded_xml = f"{scratch}/padded.xml"
        with open(padded_xml, "w") as f:
            f.write('<?xml version="1.0"?>\n<F><A>1</A></F>\n')
        os.truncate(padded_xml, 3 << 30)
        small_zero = f"{scratch}/small.zero"
        with open(small_zero, "wb") as f:
            f.write(b"\0" * 4096)
        big_zero = f"{scratch}/big.zero"
        open(big_zero, "wb").close()
        os.truncate(big_zero, 3 << 30)
        out = f"{scratch}/out"
        cases = [
            ("check, 3 GiB of NUL after the document / without", [tool, "check", padded_xml],
             [tool, "check", small_xml]),
            ("decode, 3 GiB zero file / 4 KiB zero file", [tool, "decode", big_zero, out],
             [tool, "decode", small_zero, out]),
            ("encode, 3 GiB zero file / 4 KiB zero file", [tool, "encode", big_zero, out],
             [tool, "encode", small_zero, out]),
        ]
        for name, big, small in cases:
            big_time, big_memory = measure(big, args.runs)
            small_time, small_memory = measure(small, args.runs)
            ok &= row(name + ": peak memory", big_memory / 1024, small_memory / 1024, "MiB", 1.5)
            # A time ratio of tiny figures is mostly noise; the absolute figure shows it does not
            # read gigabytes.
            row(name + ": time", big_time, small_time, "s", 3)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
