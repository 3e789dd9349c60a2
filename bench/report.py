#!/usr/bin/env python3
"""Turns bench.py's measurements into bench/results.md and the plot's data."""

import argparse
import csv
import datetime

UNINSTALL = "uninstall.exe"
REMOVE_ALL = "std::filesystem::remove_all"
RMDIR = "cmd rmdir /s /q"
RM = "rm -rf (Linux)"
HELLO = "hello-world .exe"
PLOTTED = [UNINSTALL, REMOVE_ALL, RMDIR, RM]
APP_SHAPES = ["app-1k", "app-10k", "app-100k"]


def load(path):
    with open(path) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    table = {}
    for row in rows:
        row["entries"] = int(row["entries"])
        row["median_s"] = float(row["median_s"])
        row["left"] = int(row["left"])
        row["peak_working_set"] = int(row["peak_working_set"])
        row["peak_private"] = int(row["peak_private"])
        table.setdefault(row["shape"], {})[row["contender"]] = row
    return table


def mib(value):
    return f"{value / 2**20:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tsv")
    parser.add_argument("markdown")
    parser.add_argument("plot_data")
    parser.add_argument("--machine", default="")
    args = parser.parse_args()
    table = load(args.tsv)

    out = []
    out.append("# Removal benchmark\n")
    out.append(f"Measured {datetime.date.today().isoformat()} by `bash bench/run.sh` "
               f"on {args.machine}.\n")
    out.append("Every contender removed a fresh copy of the same tree at the same place, "
               "interleaved run by run; times are medians, from just before CreateProcessW to the "
               "end of the process (so they include the start of a Windows process, about 10 ms "
               "here), and for `rm -rf` the Linux command itself. `uninstall.exe -headless` ran "
               "with a PATH on which there is no `reg`, so only its removal is timed. The "
               "copies are not synced to disk first: the times are the removers' own work, "
               "not the disk's (with a sync, rm -rf alone takes about 1 s for 10,000 files "
               "here, 14 s for 100,000).\n")

    out.append("## Times\n")
    out.append("| shape | entries | contender | median s | runs s | entries/s | uninstall.exe ÷ it "
               "| it ÷ rm -rf | left behind |")
    out.append("|---|---:|---|---:|---:|---:|---:|---:|---:|")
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
                       f"| {rate} | {versus} | {over_floor} | {left} |")
    out.append("")

    out.append("## Peak memory of the uninstaller\n")
    out.append("From `bench_measure.exe`, the uninstaller's code with one line added at the end "
               "that prints GetProcessMemoryInfo for itself. Under Wine the working set is the "
               "Linux process's resident set at its highest, Wine's own libraries included; the private "
               "figure is the process's anonymous memory at the end of the run, which Wine reports "
               "as the peak (freed heap pages stay with the process, so it stands for the "
               "high-water mark of the heap).\n")
    base = table.get("missing", {}).get(UNINSTALL)
    out.append("| shape | entries | peak working set MiB | private MiB | private above a missing "
               "installation KiB |")
    out.append("|---|---:|---:|---:|---:|")
    for shape, contenders in table.items():
        row = contenders.get(UNINSTALL) or next(iter(contenders.values()))
        above = f"{(row['peak_private'] - base['peak_private']) / 1024:,.0f}" if base else "–"
        out.append(f"| {shape} | {row['entries']:,} | {mib(row['peak_working_set'])} "
                   f"| {mib(row['peak_private'])} | {above} |")
    out.append("")
    deep = table.get("deep-300", {}).get(UNINSTALL)
    if deep and base:
        per_level = (deep["peak_private"] - base["peak_private"]) / 300 / 1024
        out.append(f"The 300-level tree keeps one open listing per level while the walk is "
                   f"below it: {per_level:.1f} KiB a level, most of it the listing buffer of "
                   f"Wine's FindFirstFileExW (8 KiB).\n")

    goals = []
    skipped = []

    def goal(text, value, limit):
        goals.append((text, value, limit, value <= limit))

    for shape, contenders in table.items():
        ours = contenders.get(UNINSTALL)
        if not ours or ours["entries"] < 10_000:
            continue
        for peer, limit in ((REMOVE_ALL, 0.75), (RMDIR, 0.15)):
            if peer not in contenders:
                continue
            if contenders[peer]["left"]:
                skipped.append(f"{shape}: {peer} gave up with {contenders[peer]['left']:,} "
                               "entries left, so there is no ratio to it")
                continue
            goal(f"{shape}: uninstall.exe ÷ {peer}",
                 ours["median_s"] / contenders[peer]["median_s"], limit)
    if all(s in table and UNINSTALL in table[s] for s in ("app-10k", "app-100k")):
        goal("time of app-100k ÷ time of app-10k",
             table["app-100k"][UNINSTALL]["median_s"] / table["app-10k"][UNINSTALL]["median_s"], 11)
    if all(s in table and UNINSTALL in table[s] for s in ("app-1k", "app-100k")):
        goal("peak working set of app-100k ÷ app-1k",
             table["app-100k"][UNINSTALL]["peak_working_set"]
             / table["app-1k"][UNINSTALL]["peak_working_set"], 1.2)
    if all(s in table and UNINSTALL in table[s] for s in ("app-1k", "app-100k")):
        goal("private memory of app-100k ÷ app-1k",
             table["app-100k"][UNINSTALL]["peak_private"]
             / table["app-1k"][UNINSTALL]["peak_private"], 1.2)
    if "missing" in table and HELLO in table["missing"] and UNINSTALL in table["missing"]:
        goal("missing installation: uninstall.exe ÷ hello-world .exe",
             table["missing"][UNINSTALL]["median_s"] / table["missing"][HELLO]["median_s"], 1.1)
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

    text = "\n".join(out)
    with open(args.markdown, "w") as f:
        f.write(text)
    print(text)

    # One block per contender for gnuplot: a title line, then entries and time.
    with open(args.plot_data, "w") as f:
        for name in PLOTTED:
            points = [(table[s][name]["entries"], table[s][name]["median_s"])
                      for s in APP_SHAPES if s in table and name in table[s]]
            f.write(f'"{name}" ""\n')
            for entries, seconds in points:
                f.write(f"{entries} {seconds}\n")
            f.write("\n\n")


if __name__ == "__main__":
    main()
