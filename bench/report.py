#!/usr/bin/env python3
"""Turns the benchmarks' JSON output into bench/run's table: one line per row.

Standard library only. Figures are medians over the repetitions; the noise column is the ratio's
relative spread, combined from both sides' coefficients of variation.
"""
import json
import re
import statistics
import sys


def load(paths):
    runs = {}
    for path in paths:
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type") != "iteration" or b.get("error_occurred"):
                    continue
                # A fixed iteration count shows in the name; the rows do not care.
                name = re.sub(r"/iterations:\d+$", "", b["run_name"])
                runs.setdefault(name, []).append(b)
    return runs


class Figure:
    """One side of a row: the per-repetition values of one benchmark, in one unit."""

    def __init__(self, values, unit):
        self.values = values
        self.unit = unit

    @property
    def median(self):
        return statistics.median(self.values)

    @property
    def cv(self):
        if len(self.values) < 2 or self.median == 0:
            return 0.0
        return statistics.stdev(self.values) / statistics.mean(self.values)

    def text(self):
        if self.unit == "B":
            return f"{self.median / 1024:.1f} KiB"
        return f"{self.median:.4g} {self.unit}"


def time_in(b, unit):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    return b["cpu_time"] * scale[b["time_unit"]] / scale[unit]


def timed(runs, name, unit):
    return Figure([time_in(b, unit) for b in runs.get(name, [])], unit) if name in runs else None


def per_byte(runs, name):
    if name not in runs:
        return None
    return Figure([time_in(b, "ns") / b["file_bytes"] for b in runs[name]], "ns/B")


def per_thread(runs, threads):
    """The wall time one query takes on each of `threads` threads at once. With several threads,
    Google Benchmark reports wall time over the iterations of all threads together."""
    name = f"c_query_threads/real_time/threads:{threads}"
    if name not in runs:
        return None
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    return Figure([b["real_time"] * scale[b["time_unit"]] * threads for b in runs[name]], "ns")


def counter(runs, name, key, unit):
    if name not in runs:
        return None
    return Figure([b[key] for b in runs[name]], unit)


def bounds(runs):
    """What limits the rows that the table type bounds, as extra lines without a goal of their own.

    load plain bound: expat's floor (load_plain/whole_baseline: the whole file, one final call)
    plus load_plain/table_floor (the document's entries inserted in key order at their final
    size), the least any reader that fills this table can do; load encoded bound: the same fill
    on top of the bare decode. load plain, apart: that parse and then that fill, timed together.
    member query bound: one lower_bound with the network key formed beforehand, the least a
    lookup of this table type costs. store memory bound: the heap any store of this table type
    holds for these entries. Each is shown against its row's baseline.
    """
    rows = []
    base = timed(runs, "load_plain/baseline", "us")
    whole = timed(runs, "load_plain/whole_baseline", "us")
    floor = timed(runs, "load_plain/table_floor", "us")
    if base and whole and floor:
        rows.append(("load plain bound", Figure([whole.median + floor.median], "us"), base, None,
                     "parse floor + least fill"))
    both = timed(runs, "load_plain/parse_then_fill", "us")
    if base and both:
        rows.append(("load plain, apart", both, base, None, "parse, then the fill"))
    encoded = timed(runs, "load_encoded/baseline", "us")
    if encoded and floor:
        rows.append(("load encoded bound", Figure([encoded.median + floor.median], "us"), encoded,
                     None, "decode + least table fill"))
    descent = timed(runs, "member_query/one_descent", "ns")
    two_finds = timed(runs, "member_query/baseline", "ns")
    if descent and two_finds:
        rows.append(("member query bound", descent, two_finds, None, "one descent, key prebuilt"))
    floor_bytes = counter(runs, "store_memory/library", "floor_bytes", "B")
    key_value = counter(runs, "store_memory/library", "key_value_bytes", "B")
    if floor_bytes and key_value:
        rows.append(("store memory bound", floor_bytes, key_value, None, "nodes + fitted strings"))
    return rows


def ratio_of(library, baseline):
    return library.median / baseline.median if library and baseline else None


def main(paths):
    runs = load(paths)
    # The library's time per byte may grow with the document no faster than expat's own does.
    expat_linear = ratio_of(per_byte(runs, "expat_growth/16"), per_byte(runs, "expat_growth/1"))
    rows = [
        ("fresh load 190 KiB", timed(runs, "fresh/190k/library", "us"),
         timed(runs, "fresh/190k/baseline", "us"), 1.3, "bare expat, 1024-byte reads, fresh"),
        ("fresh load 1 MiB", timed(runs, "fresh/1m/library", "us"),
         timed(runs, "fresh/1m/baseline", "us"), 1.3, "bare expat, 1024-byte reads, fresh"),
        ("fresh expat whole 190 KiB", timed(runs, "fresh/190k/whole_baseline", "us"),
         timed(runs, "fresh/190k/baseline", "us"), None, "bare expat, 1024-byte reads, fresh"),
        ("fresh expat whole 1 MiB", timed(runs, "fresh/1m/whole_baseline", "us"),
         timed(runs, "fresh/1m/baseline", "us"), None, "bare expat, 1024-byte reads, fresh"),
        ("load plain, in store", timed(runs, "load_plain/library", "us"),
         timed(runs, "load_plain/baseline", "us"), 1.2, "bare expat, 1024-byte reads"),
        ("load plain, alone", timed(runs, "load_plain/alone", "us"),
         timed(runs, "load_plain/baseline", "us"), 1.25, "bare expat, 1024-byte reads"),
        ("load plain vs floor", timed(runs, "load_plain/library", "us"),
         timed(runs, "load_plain/whole_baseline", "us"), None, "bare expat, one final call"),
        ("load, filled table", timed(runs, "load_plain/filled_table", "us"),
         timed(runs, "load_plain/baseline", "us"), 1.5, "bare expat, 1024-byte reads"),
        ("load encoded, in store", timed(runs, "load_encoded/library", "us"),
         timed(runs, "load_encoded/baseline", "us"), 1.2, "read+unscramble+inflate+expat"),
        ("load encoded, alone", timed(runs, "load_encoded/alone", "us"),
         timed(runs, "load_encoded/baseline", "us"), 1.25, "read+unscramble+inflate+expat"),
        ("append growth 1 MB", per_byte(runs, "append_growth/library/1"),
         per_byte(runs, "append_growth/baseline/1"), 1.5, "many small elements"),
        ("append growth 4 MB", per_byte(runs, "append_growth/library/4"),
         per_byte(runs, "append_growth/baseline/4"), 1.5, "many small elements"),
        ("append linear 4/1 MB", per_byte(runs, "append_growth/library/4"),
         per_byte(runs, "append_growth/library/1"), 1.2, "the 1 MB figure"),
        ("load linear 16/1 MB", per_byte(runs, "append_growth/baseline/16"),
         per_byte(runs, "append_growth/baseline/1"), expat_linear, "many elements, 1 MB"),
        ("expat linear 16/1 MB", per_byte(runs, "expat_growth/16"),
         per_byte(runs, "expat_growth/1"), None, "bare expat, 1 MB"),
        ("long token linear 8/2 MB", per_byte(runs, "long_token/library/8"),
         per_byte(runs, "long_token/library/2"), 1.2, "the 2 MB figure"),
        ("unscramble 200 KB", timed(runs, "unscramble/library", "us"),
         timed(runs, "unscramble/baseline", "us"), None, "memcpy"),
        ("member query", timed(runs, "member_query/library", "ns"),
         timed(runs, "member_query/baseline", "ns"), 0.72, "two map::find"),
        ("C query", timed(runs, "c_query/library", "ns"),
         timed(runs, "member_query/library", "ns"), 1.15, "the member query"),
        ("C query, 2 threads", per_thread(runs, 2), per_thread(runs, 1), None, "1 thread"),
        ("C query, 4 threads", per_thread(runs, 4), per_thread(runs, 1), None, "1 thread"),
        ("C query, 8 threads", per_thread(runs, 8), per_thread(runs, 1), 1.5, "1 thread"),
        ("store memory", counter(runs, "store_memory/library", "heap_bytes", "B"),
         counter(runs, "store_memory/library", "key_value_bytes", "B"), 3.0,
         "key+value bytes"),
        ("boot memory", counter(runs, "boot/first_query", "growth_kB", "kB"),
         counter(runs, "boot/first_query", "floor_kB", "kB"), 1.1, "its tables copied"),
        ("boot memory, query first", counter(runs, "boot/query_first", "growth_kB", "kB"),
         counter(runs, "boot/query_first", "floor_kB", "kB"), 1.1, "its tables copied"),
        ("boot, rebuilt", counter(runs, "boot/first_query", "rebuild_kB", "kB"),
         counter(runs, "boot/first_query", "floor_kB", "kB"), None, "its tables copied"),
        ("boot first query", timed(runs, "boot/first_query", "us"),
         timed(runs, "load_plain/library", "us"), None, "load plain, warm process"),
        # The one key's value grows by doubling from where each load starts it (the first runs
        # at once in the library's, 15 bytes run by run), so its last capacity differs by up to
        # a doubling's rounding: the band goals allow that much.
        ("band, one key 62.9 MB", counter(runs, "band/one_key/library", "room_MiB", "MiB"),
         counter(runs, "band/one_key/run_by_run", "room_MiB", "MiB"), 1.04,
         "least RLIMIT_AS room, run by run"),
        ("band, 350k keys 40 MiB", counter(runs, "band/distinct_keys/library", "room_MiB", "MiB"),
         counter(runs, "band/distinct_keys/run_by_run", "room_MiB", "MiB"), 1.04,
         "least RLIMIT_AS room, run by run"),
        ("rebuild, worst query", counter(runs, "rebuild/latency", "worst_query_us", "us"),
         counter(runs, "rebuild/latency", "rebuild_us", "us"), 0.5,
         "the rebuild, its own time"),
    ]
    rows += bounds(runs)
    print(f"{'row':<28}{'library':>14}{'baseline':>14}{'ratio':>8}  {'goal':<8}{'':<6}"
          f"{'noise':>7}  baseline is")
    missed = 0
    for name, library, baseline, goal, what in rows:
        if library is None or baseline is None:
            print(f"{name:<28}{'(not run)':>14}")
            continue
        ratio = library.median / baseline.median
        noise = (library.cv ** 2 + baseline.cv ** 2) ** 0.5
        goal_text = f"<= {goal:.3g}" if goal is not None else "report"
        if "bound" in name or "apart" in name:
            goal_text = "bound"
        verdict = "" if goal is None else ("ok" if ratio <= goal else "MISS")
        missed += verdict == "MISS"
        print(f"{name:<28}{library.text():>14}{baseline.text():>14}{ratio:>8.2f}  "
              f"{goal_text:<8}{verdict:<6}{100 * noise:>6.1f}%  {what}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
