#!/usr/bin/env python3
"""Turns bench.py's measurements into bench/results.md and the plot's data
(under Wine), or into the Windows workflow's table (on Windows)."""

import argparse
import csv
import datetime
import statistics

UNINSTALL = "uninstall.exe"
REMOVE_ALL = "std::filesystem::remove_all"
RMDIR = "cmd rmdir /s /q"
RM = "rm -rf (Linux)"
HELLO = "hello-world .exe"
APP_SHAPES = ["app-1k", "app-10k", "app-100k"]
LOADS = {
    "idle": "on an idle machine",
    "busy": "with another program keeping one core busy",
}
# What the plot shows: (load, contender).
PLOTTED = [("idle", UNINSTALL), ("busy", UNINSTALL), ("idle", REMOVE_ALL), ("busy", REMOVE_ALL),
           ("idle", RMDIR), ("idle", RM)]


def load(paths):
    """{load: {shape: {contender: row}}}, in the order measured."""
    tables = {}
    for path in paths:
        with open(path) as f:
            for row in csv.DictReader(f, delimiter="\t"):
                row["entries"] = int(row["entries"])
                row["median_s"] = float(row["median_s"])
                row["left"] = int(row["left"])
                row["peak_working_set"] = int(row["peak_working_set"])
                row["peak_private"] = int(row["peak_private"])
                tables.setdefault(row["load"], {}).setdefault(row["shape"], {})[row["contender"]] = row
    return tables


def mib(value):
    return f"{value / 2**20:.2f}"


def times_table(out, table):
    # The Linux floor exists only under Wine.
    floors = any(RM in contenders for contenders in table.values())
    out.append("| shape | entries | contender | median s | runs s | entries/s | uninstall.exe ÷ it "
               + ("| it ÷ rm -rf " if floors else "") + "| left behind |")
    out.append("|---|---:|---|---:|---:|---:|---:|" + ("---:|" if floors else "") + "---:|")
    for shape, contenders in table.items():
        ours = contenders.get(UNINSTALL)
        floor = contenders.get(RM)
        for name, row in contenders.items():
            median = row["median_s"]
            # A contender that gave up part-way did not do the job: its time
            # is shown, but no rate and no ratio is drawn from it.
            done = row["left"] == 0
            rate = (f"{row['entries'] / median:,.0f}"
                    if done and row["entries"] and median > 0 else "–")
            versus = f"{ours['median_s'] / median:.3f}" if done and ours and median > 0 else "–"
            over_floor = (f"{median / floor['median_s']:.1f}"
                          if done and floor and floor["median_s"] > 0 else "–")
            runs = [float(t) for t in row["runs_s"].split()]
            shown = (row["runs_s"] if len(runs) <= 7
                     else f"{len(runs)} runs, {min(runs):.4f} to {max(runs):.4f}")
            left = f"{row['left']:,} (gave up)" if row["left"] else "0"
            out.append(f"| {shape} | {row['entries']:,} | {name} | {median:.3f} | {shown} "
                       f"| {rate} | {versus} | " + (f"{over_floor} | " if floors else "")
                       + f"{left} |")
    out.append("")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tsv", nargs="+", help="bench.py's results, one file per load")
    parser.add_argument("--markdown", required=True)
    parser.add_argument("--plot-data", help="gnuplot's data (under Wine)")
    parser.add_argument("--machine", default="")
    parser.add_argument("--command", default="bash bench/run.sh",
                        help="how the benchmark was run (under Wine)")
    parser.add_argument("--windows", action="store_true",
                        help="the figures are from Windows itself, the Windows workflow's")
    parser.add_argument("--defender", default="unknown",
                        help="on Windows: the state of Defender's real-time protection")
    args = parser.parse_args()
    tables = load(args.tsv)

    out = []
    if args.windows:
        windows_report(out, args.machine, args.defender)
    else:
        wine_report(out, args.machine, args.command)
    for name, table in tables.items():
        out.append(f"## Times {LOADS.get(name, name)}\n")
        times_table(out, table)
    beside = sorted({name for table in tables.values() for contenders in table.values()
                     for name in contenders if name.startswith(UNINSTALL + ", Wine ")})
    for name in beside:
        wine = name[len(UNINSTALL + ", "):]
        out.append(f"`{name}` is the same `uninstall.exe -headless` under a second Wine, in a "
                   "prefix of its own, timed in the same run, interleaved with the other "
                   "contenders: its ratios to them compare the two Wines on equal terms. Wine 10 "
                   "takes the extended disposition (FileDispositionInfoEx), as Windows 10 and 11 "
                   "do on NTFS, and Wine 8 the classic one: there they are the extended branch's "
                   f"cost against the classic one's. `{REMOVE_ALL}, {wine}` runs beside it, "
                   "deleting on close under either Wine; their ratio is the extended "
                   "disposition's cost under the one Wine:\n")
        for load_name, table in tables.items():
            for shape, contenders in table.items():
                ours, peer = contenders.get(name), contenders.get(f"{REMOVE_ALL}, {wine}")
                if ours and peer and peer["median_s"] > 0:
                    out.append(f"- {shape}, {LOADS.get(load_name, load_name)}: "
                               f"`{name}` ÷ `{REMOVE_ALL}, {wine}` = "
                               f"{ours['median_s'] / peer['median_s']:.2f}")
        out.append("")
    baseline_report(out, tables)
    memory_table(out, tables.get("idle", {}), args.windows)
    goals_table(out, tables)

    text = "\n".join(out)
    with open(args.markdown, "w", encoding="utf-8") as f:
        f.write(text)
    print(text)
    if args.plot_data:
        plot_data(args.plot_data, tables)


def windows_report(out, machine, defender):
    out.append("# Removal benchmark on Windows\n")
    out.append(f"Measured {datetime.date.today().isoformat()} by the Windows workflow's "
               f"benchmark step on {machine}.\n")
    out.append("Every contender removed a fresh copy of the same tree at the same place, "
               "interleaved run by run; times are medians, from just before CreateProcessW to the "
               "end of the process (so they include the start of a Windows process). "
               "`uninstall.exe -headless` ran with a PATH on which there is no `reg`, so only its "
               "removal is timed. The runner was otherwise idle.\n")
    out.append(f"Microsoft Defender's real-time protection: **{defender}**, as the runner "
               "reported it before the run. When it is on, as on most users' machines, it looks "
               "at the files that the removers open, and every contender pays for it.\n")


def wine_report(out, machine, command):
    out.append("# Removal benchmark\n")
    out.append(f"Measured {datetime.date.today().isoformat()} by `{command}` "
               f"on {machine}.\n")
    out.append("Every contender removed a fresh copy of the same tree at the same place, "
               "interleaved run by run; times are medians, from just before CreateProcessW to the "
               "end of the process (so they include the start of a Windows process, about 10 ms "
               "here), and for `rm -rf` the Linux command itself. `uninstall.exe -headless` ran "
               "with a PATH on which there is no `reg`, so only its removal is timed. The "
               "copies are not synced to disk first: the times are the removers' own work, "
               "not the disk's (with a sync, rm -rf alone takes about 1 s for 10,000 files "
               "here, 14 s for 100,000). Everything was measured twice: on an idle machine, "
               "and with another program keeping one core busy (`cmd rmdir` only on the idle "
               "machine, and once for 100,000 entries: it takes six minutes there).\n")
    out.append("Figures from Windows itself are not in this file: the Windows workflow "
               "(`.github/workflows/windows.yml`) times the 10,000-entry and the 300-level trees "
               "on GitHub's `windows-2022` runner, where Defender's real-time protection is on, "
               "and puts its table in each run's job summary and in its `bench-windows` "
               "artifact.\n")


def spread(row):
    """How far the runs lie from their median, as factors of it."""
    runs = [float(t) for t in row["runs_s"].split()]
    median = row["median_s"]
    return f"{min(runs) / median:.2f}–{max(runs) / median:.2f}" if median > 0 else "–"


def baseline_report(out, tables):
    # "uninstall.exe at <commit>" and, under a second Wine, "uninstall.exe at
    # <commit>, Wine N": another build, timed beside today's in the same run.
    names = sorted({name for table in tables.values() for contenders in table.values()
                    for name in contenders if name.startswith(UNINSTALL + " at ")})
    if not names:
        return
    out.append("## Against an earlier build\n")
    out.append("Each `uninstall.exe at <commit>` row is the uninstaller built from that commit "
               "(`BASELINE=<commit> bash bench/run.sh`), timed as one more contender, "
               "interleaved run by run with today's `uninstall.exe` under the same Wine. "
               "1.00 means no cost. The first ratio is today's median over the earlier build's; "
               "the second is the median of the ratios of the two runs of each round, taken "
               "moments apart, so less touched by the machine's swings; each contender's runs "
               "lie within the factors of its own median shown last:\n")
    out.append("| load | shape | today | earlier build | today ÷ earlier | round by round "
               "| today's runs | earlier runs |")
    out.append("|---|---|---|---|---:|---:|---:|---:|")
    for load_name, table in tables.items():
        for shape, contenders in table.items():
            for name in names:
                commit, _, wine = name[len(UNINSTALL + " at "):].partition(", ")
                today = UNINSTALL + (f", {wine}" if wine else "")
                ours, theirs = contenders.get(today), contenders.get(name)
                if not (ours and theirs and theirs["median_s"] > 0):
                    continue
                # A run that left entries behind did not do the job.
                if ours["left"] or theirs["left"]:
                    ratio = paired = "– (left entries)"
                else:
                    ratio = f"{ours['median_s'] / theirs['median_s']:.2f}"
                    rounds = zip(ours["runs_s"].split(), theirs["runs_s"].split())
                    paired = f"{statistics.median(float(a) / float(b) for a, b in rounds):.2f}"
                out.append(f"| {load_name} | {shape} | `{today}` | `{name}` | {ratio} "
                           f"| {paired} | {spread(ours)} | {spread(theirs)} |")
    out.append("")


def memory_table(out, idle, windows):
    out.append("## Peak memory of the uninstaller\n")
    out.append("From `bench_measure.exe`, the uninstaller's code with one line added at the end "
               "that prints GetProcessMemoryInfo for itself, on the idle machine. "
               + ("The working set is the process's peak working set, the private figure its "
                  "peak private bytes (PeakPagefileUsage).\n" if windows else
                  "Under Wine the "
                  "working set is the Linux process's resident set at its highest, Wine's own "
                  "libraries included; the private figure is the process's anonymous memory at "
                  "the end of the run, which Wine reports as the peak (freed heap pages stay with "
                  "the process, so it stands for the high-water mark of the heap).\n"))
    base = idle.get("missing", {}).get(UNINSTALL)
    out.append("| shape | entries | peak working set MiB | private MiB | private above a missing "
               "installation KiB |")
    out.append("|---|---:|---:|---:|---:|")
    for shape, contenders in idle.items():
        row = contenders.get(UNINSTALL) or next(iter(contenders.values()))
        above = f"{(row['peak_private'] - base['peak_private']) / 1024:,.0f}" if base else "–"
        out.append(f"| {shape} | {row['entries']:,} | {mib(row['peak_working_set'])} "
                   f"| {mib(row['peak_private'])} | {above} |")
    out.append("")
    deep = idle.get("deep-300", {}).get(UNINSTALL)
    if deep and base:
        per_level = (deep["peak_private"] - base["peak_private"]) / 300 / 1024
        out.append(f"The 300-level tree keeps one open directory per level while the walk is "
                   f"below it: {per_level:.1f} KiB a level (its handle, what is left of its "
                   f"listing, and the walk's record of it).\n")


def goals_table(out, tables):
    idle = tables.get("idle", {})
    goals = []
    skipped = []

    def goal(text, value, limit):
        goals.append((text, value, limit, value <= limit))

    def ours(table, shape):
        return table.get(shape, {}).get(UNINSTALL)

    for name, table in tables.items():
        for shape, contenders in table.items():
            mine = contenders.get(UNINSTALL)
            if not mine or mine["entries"] < 10_000:
                continue
            for peer, limit in ((REMOVE_ALL, 0.65), (RMDIR, 0.10)):
                if peer not in contenders:
                    continue
                if contenders[peer]["left"]:
                    skipped.append(f"{name}, {shape}: {peer} gave up with "
                                   f"{contenders[peer]['left']:,} entries left, so there is no "
                                   "ratio to it")
                    continue
                goal(f"{name}, {shape}: uninstall.exe ÷ {peer}",
                     mine["median_s"] / contenders[peer]["median_s"], limit)
        if ours(table, "app-10k") and ours(table, "app-100k"):
            goal(f"{name}: time of app-100k ÷ time of app-10k",
                 ours(table, "app-100k")["median_s"] / ours(table, "app-10k")["median_s"], 11)
        hello = table.get("missing", {}).get(HELLO)
        if hello and ours(table, "missing"):
            goal(f"{name}: missing installation: uninstall.exe ÷ hello-world .exe",
                 ours(table, "missing")["median_s"] / hello["median_s"], 1.1)
    if ours(idle, "app-1k") and ours(idle, "app-100k"):
        for field, text in (("peak_working_set", "peak working set"),
                            ("peak_private", "private memory")):
            goal(f"{text} of app-100k ÷ app-1k",
                 ours(idle, "app-100k")[field] / ours(idle, "app-1k")[field], 1.2)
    if goals:
        out.append("## Goals\n")
        out.append("| goal | measured | limit | met |")
        out.append("|---|---:|---:|---|")
        for text, value, limit, met in goals:
            out.append(f"| {text} | {value:.3f} | {limit} | {'yes' if met else 'NO'} |")
        out.append("")
        for text in skipped:
            out.append(f"- {text}.")
        out.append("")


def plot_data(path, tables):
    # One block per series for gnuplot: a title line, then entries and time.
    with open(path, "w") as f:
        for name, contender in PLOTTED:
            table = tables.get(name, {})
            points = [(table[s][contender]["entries"], table[s][contender]["median_s"])
                      for s in APP_SHAPES if s in table and contender in table[s]]
            f.write(f'"{contender}, {name}" ""\n')
            for entries, seconds in points:
                f.write(f"{entries} {seconds}\n")
            f.write("\n\n")


if __name__ == "__main__":
    main()
